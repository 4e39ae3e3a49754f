/*
 * A stand-in for bluetoothd on a private system bus, fast enough to send
 * advertisements as quickly as dbus-daemon takes them.
 *
 * It owns org.bluez and serves, through org.freedesktop.DBus.ObjectManager at
 * "/", one powered adapter /org/bluez/hci0 and up to N iBeacon devices under
 * it, as bluetoothd 5.66 does with a discovery filter that asks for duplicate
 * data: advertisements are heard only while some client is discovering; a
 * device's first one creates its object, announced by one InterfacesAdded
 * carrying that advertisement's RSSI and ManufacturerData; each later one is
 * PropertiesChanged(org.bluez.Device1, {RSSI, ManufacturerData}, []). When the
 * last client stops discovering, every device heard has its RSSI invalidated
 * and, having been seen only while discovering, its object removed
 * (InterfacesRemoved); then Discovering turns false. Powered off (Set
 * Powered false), the devices are removed first, with no RSSI invalidation,
 * then one PropertiesChanged turns Powered and Discovering false.
 *
 * It is driven over stdin/stdout by bench/process/run.py, one line each way:
 *
 *   stdin:  send <count> <period-us> <devices>   count advertisements, round
 *                                                robin over the first devices;
 *                                                period 0 sends as fast as the
 *                                                bus takes them
 *   stdout: ready | discovering 0|1 | scan restarted (a discovering client
 *           set a new filter) |
 *           done sent=.. seconds=.. paused=.. cpu_us=.. invalidated=..
 *           (invalidated: devices dropped at scan stops during the run)
 *
 * End of stdin ends the program, so it never outlives its runner.
 *
 * Build: cc -O2 fake_bluetoothd.c $(pkg-config --cflags --libs libsystemd)
 */

#define _GNU_SOURCE
#include <errno.h>
#include <inttypes.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <systemd/sd-bus.h>
#include <systemd/sd-event.h>

#define ADAPTER_PATH         "/org/bluez/hci0"
#define ADAPTER_IFACE        "org.bluez.Adapter1"
#define DEVICE_IFACE         "org.bluez.Device1"
#define PROPERTIES_IFACE     "org.freedesktop.DBus.Properties"
#define OBJECT_MANAGER_IFACE "org.freedesktop.DBus.ObjectManager"
#define APPLE_COMPANY_ID     0x004C
#define PAYLOAD_SIZE         23 /* 02 15, UUID, major, minor, measured power */
#define MAX_CLIENTS          16
/* Advertisements sent between two flushes in blast mode: small enough that
 * incoming method calls (StopDiscovery) are answered promptly, large enough
 * that the loop's own overhead is negligible. */
#define BLAST_CHUNK 64

struct device {
    char path[64];
    char address[18];
    char name[32];
    uint8_t payload[PAYLOAD_SIZE];
    bool present; /* its object exists: heard since discovery started */
    bool rssi_valid;
    int16_t rssi;
};

struct run {
    bool active;
    uint64_t count;
    uint64_t period_us;
    unsigned devices;
    uint64_t sent;
    uint64_t next_due; /* CLOCK_MONOTONIC µs of the next advertisement (spread mode) */
    uint64_t started;
    uint64_t paused_since; /* 0 while not paused */
    uint64_t paused_total;
    uint64_t invalidated;
    uint64_t cpu_start;
};

static sd_bus *bus;
static sd_event *event;
static sd_event_source *blast_source;
static sd_event_source *tick_source;
static struct device *devices;
static unsigned device_count;
static bool powered = true;
/* Unique names of the clients discovering; the adapter discovers while any does. */
static char *clients[MAX_CLIENTS];
static unsigned client_count;
static struct run run;
static uint64_t advert_seq;

static const uint8_t kDesignatedUuid[16] = {0x5D, 0x50, 0x5A, 0x78, 0xD7, 0x73, 0x43, 0x41,
                                            0x86, 0x3A, 0x12, 0xF7, 0x57, 0xD5, 0xC2, 0xFB};
static const uint8_t kSecondDesignatedUuid[16] = {0xCC, 0x46, 0x30, 0x44, 0x05, 0x44, 0x48, 0x65,
                                                  0x8C, 0x7C, 0x75, 0xFD, 0xF2, 0x3B, 0xDA, 0xD8};
static const uint8_t kOtherUuid[16] = {0xE2, 0xC5, 0x6D, 0xB5, 0xDF, 0xFB, 0x48, 0xD2,
                                       0xB0, 0x60, 0xD0, 0xF5, 0xA7, 0x10, 0x96, 0xE0};

static void report(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
    putchar('\n');
    fflush(stdout);
}

static uint64_t now_us(clockid_t clock)
{
    struct timespec ts;
    clock_gettime(clock, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

static uint64_t own_cpu_us(void)
{
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return (uint64_t)(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
           (uint64_t)(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

/* Both kinds of the system's own beacons and ordinary ones, so that every
 * scanner under test goes through its designated-UUID handling as well. */
static void make_devices(unsigned count)
{
    devices = calloc(count, sizeof *devices);
    if (devices == NULL) {
        perror("calloc");
        exit(1);
    }
    device_count = count;
    for (unsigned i = 0; i < count; ++i) {
        struct device *d = &devices[i];
        const uint8_t a = (uint8_t)(i >> 8), b = (uint8_t)i;
        snprintf(d->address, sizeof d->address, "C0:00:00:00:%02X:%02X", a, b);
        snprintf(d->path, sizeof d->path, ADAPTER_PATH "/dev_C0_00_00_00_%02X_%02X", a, b);
        snprintf(d->name, sizeof d->name, "Beacon %u", i);
        const uint8_t *uuid = i % 4 == 0 ? kDesignatedUuid : i % 4 == 1 ? kSecondDesignatedUuid : kOtherUuid;
        const uint16_t major = (uint16_t)(1 + i / 256), minor = (uint16_t)i;
        uint8_t *p = d->payload;
        p[0] = 0x02;
        p[1] = 0x15;
        memcpy(p + 2, uuid, 16);
        p[18] = (uint8_t)(major >> 8);
        p[19] = (uint8_t)major;
        p[20] = (uint8_t)(minor >> 8);
        p[21] = (uint8_t)minor;
        p[22] = (uint8_t)(int8_t)-59;
    }
}

static struct device *device_at(const char *path)
{
    static const char prefix[] = ADAPTER_PATH "/dev_C0_00_00_00_";
    unsigned a, b;
    if (strncmp(path, prefix, sizeof prefix - 1) != 0 || sscanf(path + sizeof prefix - 1, "%2X_%2X", &a, &b) != 2) {
        return NULL;
    }
    const unsigned i = a << 8 | b;
    return i < device_count && devices[i].present && strcmp(devices[i].path, path) == 0 ? &devices[i] : NULL;
}

/* ---- properties ---------------------------------------------------------
 * One table per interface; each entry appends its value as a variant, so
 * Get, GetAll, GetManagedObjects and PropertiesChanged share it. */

struct property {
    const char *name;
    int (*append)(sd_bus_message *m, const void *object);
    bool (*present)(const void *object); /* NULL: always present */
};

/* A property whose value is the same for every object of the interface. */
#define SHARED_PROPERTY(function, type, value)                                                                         \
    static int function(sd_bus_message *m, const void *object)                                                         \
    {                                                                                                                  \
        (void)object;                                                                                                  \
        return sd_bus_message_append(m, "v", type, value);                                                             \
    }

/* A property read from the device record. */
#define DEVICE_PROPERTY(function, type, field)                                                                         \
    static int function(sd_bus_message *m, const void *object)                                                         \
    {                                                                                                                  \
        return sd_bus_message_append(m, "v", type, ((const struct device *)object)->field);                            \
    }

SHARED_PROPERTY(adapter_address, "s", "00:AA:01:00:00:01")
SHARED_PROPERTY(adapter_address_type, "s", "public")
SHARED_PROPERTY(adapter_name, "s", "bench")
SHARED_PROPERTY(adapter_class, "u", 0x7c010cu)
SHARED_PROPERTY(adapter_powered, "b", powered)
SHARED_PROPERTY(adapter_discovering, "b", client_count > 0)
SHARED_PROPERTY(adapter_timeout, "u", 180u)
SHARED_PROPERTY(always_false, "b", 0)
SHARED_PROPERTY(no_uuids, "as", 0)

static const struct property adapter_properties[] = {
    {"Address", adapter_address, NULL},
    {"AddressType", adapter_address_type, NULL},
    {"Name", adapter_name, NULL},
    {"Alias", adapter_name, NULL},
    {"Class", adapter_class, NULL},
    {"Powered", adapter_powered, NULL},
    {"Discoverable", always_false, NULL},
    {"DiscoverableTimeout", adapter_timeout, NULL},
    {"Pairable", always_false, NULL},
    {"PairableTimeout", adapter_timeout, NULL},
    {"Discovering", adapter_discovering, NULL},
    {"UUIDs", no_uuids, NULL},
    {NULL, NULL, NULL},
};

DEVICE_PROPERTY(device_address, "s", address)
DEVICE_PROPERTY(device_name, "s", name)
DEVICE_PROPERTY(device_rssi, "n", rssi)
SHARED_PROPERTY(device_address_type, "s", "random")
SHARED_PROPERTY(device_adapter, "o", ADAPTER_PATH)

static bool device_has_rssi(const void *o)
{
    return ((const struct device *)o)->rssi_valid;
}

/* a{qv} holding one entry, 0x004C: ay, as bluetoothd's ManufacturerData. */
static int device_manufacturer_data(sd_bus_message *m, const void *o)
{
    const struct device *d = o;
    int r;
    if ((r = sd_bus_message_open_container(m, 'v', "a{qv}")) < 0 ||
        (r = sd_bus_message_open_container(m, 'a', "{qv}")) < 0 ||
        (r = sd_bus_message_open_container(m, 'e', "qv")) < 0 ||
        (r = sd_bus_message_append(m, "q", (uint16_t)APPLE_COMPANY_ID)) < 0 ||
        (r = sd_bus_message_open_container(m, 'v', "ay")) < 0 ||
        (r = sd_bus_message_append_array(m, 'y', d->payload, PAYLOAD_SIZE)) < 0) {
        return r;
    }
    for (int i = 0; i < 4; ++i) {
        if ((r = sd_bus_message_close_container(m)) < 0) {
            return r;
        }
    }
    return 0;
}

static const struct property device_properties[] = {
    {"Address", device_address, NULL},
    {"AddressType", device_address_type, NULL},
    {"Name", device_name, NULL},
    {"Alias", device_name, NULL},
    {"Paired", always_false, NULL},
    {"Trusted", always_false, NULL},
    {"Blocked", always_false, NULL},
    {"LegacyPairing", always_false, NULL},
    {"Connected", always_false, NULL},
    {"ServicesResolved", always_false, NULL},
    {"UUIDs", no_uuids, NULL},
    {"Adapter", device_adapter, NULL},
    {"RSSI", device_rssi, device_has_rssi},
    {"ManufacturerData", device_manufacturer_data, NULL},
    {NULL, NULL, NULL},
};

static bool is_present(const struct property *p, const void *object)
{
    return p->present == NULL || p->present(object);
}

static int append_entry(sd_bus_message *m, const struct property *p, const void *object)
{
    int r;
    if ((r = sd_bus_message_open_container(m, 'e', "sv")) < 0 || (r = sd_bus_message_append(m, "s", p->name)) < 0 ||
        (r = p->append(m, object)) < 0) {
        return r;
    }
    return sd_bus_message_close_container(m);
}

/* a{sv} of every present property of the table. */
static int append_all(sd_bus_message *m, const struct property *table, const void *object)
{
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const struct property *p = table; r >= 0 && p->name != NULL; ++p) {
        if (is_present(p, object)) {
            r = append_entry(m, p, object);
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(m);
}

/* The interface's property table of the object at path, if it has that interface. */
static const struct property *properties_of(const char *path, const char *interface, const void **object)
{
    if (strcmp(path, ADAPTER_PATH) == 0 && strcmp(interface, ADAPTER_IFACE) == 0) {
        *object = NULL;
        return adapter_properties;
    }
    const struct device *d = device_at(path);
    if (d != NULL && strcmp(interface, DEVICE_IFACE) == 0) {
        *object = d;
        return device_properties;
    }
    return NULL;
}

static int append_interface(sd_bus_message *m, const char *interface, const struct property *table, const void *object)
{
    int r;
    if ((r = sd_bus_message_open_container(m, 'e', "sa{sv}")) < 0 ||
        (r = sd_bus_message_append(m, "s", interface)) < 0 || (r = append_all(m, table, object)) < 0) {
        return r;
    }
    return sd_bus_message_close_container(m);
}

/* o a{sa{sv}}: the path and its interfaces with their properties, as in
 * GetManagedObjects and InterfacesAdded; gdbus lists the standard interfaces
 * of the object too, without properties. */
static int append_path_and_interfaces(sd_bus_message *m, const char *path, const char *interface,
                                      const struct property *table, const void *object)
{
    static const struct property none[] = {{NULL, NULL, NULL}};
    int r;
    if ((r = sd_bus_message_append(m, "o", path)) < 0 || (r = sd_bus_message_open_container(m, 'a', "{sa{sv}}")) < 0 ||
        (r = append_interface(m, "org.freedesktop.DBus.Introspectable", none, NULL)) < 0 ||
        (r = append_interface(m, interface, table, object)) < 0 ||
        (r = append_interface(m, PROPERTIES_IFACE, none, NULL)) < 0) {
        return r;
    }
    return sd_bus_message_close_container(m);
}

static int append_object(sd_bus_message *m, const char *path, const char *interface, const struct property *table,
                         const void *object)
{
    int r;
    if ((r = sd_bus_message_open_container(m, 'e', "oa{sa{sv}}")) < 0 ||
        (r = append_path_and_interfaces(m, path, interface, table, object)) < 0) {
        return r;
    }
    return sd_bus_message_close_container(m);
}

/* ---- signals ------------------------------------------------------------ */

static int send_properties_changed(const char *path, const char *interface, const struct property *table,
                                   const void *object, const char *const *changed, const char *invalidated)
{
    sd_bus_message *m = NULL;
    int r = sd_bus_message_new_signal(bus, &m, path, PROPERTIES_IFACE, "PropertiesChanged");
    if (r >= 0)
        r = sd_bus_message_append(m, "s", interface);
    if (r >= 0)
        r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (const char *const *name = changed; r >= 0 && *name != NULL; ++name) {
        for (const struct property *p = table; r >= 0 && p->name != NULL; ++p) {
            if (strcmp(p->name, *name) == 0) {
                r = append_entry(m, p, object);
            }
        }
    }
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    if (r >= 0)
        r = invalidated ? sd_bus_message_append(m, "as", 1, invalidated) : sd_bus_message_append(m, "as", 0);
    if (r >= 0)
        r = sd_bus_send(bus, m, NULL);
    sd_bus_message_unref(m);
    return r;
}

static int send_object_signal(const char *member, const struct device *d)
{
    sd_bus_message *m = NULL;
    int r = sd_bus_message_new_signal(bus, &m, "/", OBJECT_MANAGER_IFACE, member);
    if (r >= 0 && strcmp(member, "InterfacesAdded") == 0)
        r = append_path_and_interfaces(m, d->path, DEVICE_IFACE, device_properties, d);
    else if (r >= 0)
        r = sd_bus_message_append(m, "oas", d->path, 3, "org.freedesktop.DBus.Properties",
                                  "org.freedesktop.DBus.Introspectable", DEVICE_IFACE);
    if (r >= 0)
        r = sd_bus_send(bus, m, NULL);
    sd_bus_message_unref(m);
    return r;
}

/* One advertisement of device i: its first while discovering creates the
 * object (one InterfacesAdded with everything, RSSI and manufacturer data
 * included); each later one signals a fresh RSSI and the manufacturer data,
 * the two properties bluetoothd signals for every report while discovering
 * with DuplicateData. */
static int advertise(unsigned i)
{
    static const char *const changed[] = {"RSSI", "ManufacturerData", NULL};
    struct device *d = &devices[i];
    d->rssi = (int16_t)(-45 - (int)((advert_seq * 7 + i * 3) % 50));
    d->rssi_valid = true;
    ++advert_seq;
    if (!d->present) {
        d->present = true;
        return send_object_signal("InterfacesAdded", d);
    }
    return send_properties_changed(d->path, DEVICE_IFACE, device_properties, d, changed, NULL);
}

/* ---- discovery and the advertisement run ---------------------------------- */

static void update_run_sources(void);

static bool discovering(void)
{
    return client_count > 0;
}

/* bluetoothd's end of discovery (src/adapter.c, discovery_cleanup): what it
 * heard loses its signal strength, and the devices it only knows from this
 * discovery (temporary, not connectable: every iBeacon) lose their objects;
 * a device is announced anew when it is next heard. */
static void remove_device(struct device *d)
{
    send_object_signal("InterfacesRemoved", d);
    d->present = false;
    d->rssi_valid = false;
}

static void drop_heard_devices(void)
{
    for (unsigned i = 0; i < device_count; ++i) {
        struct device *d = &devices[i];
        if (!d->present) {
            continue;
        }
        if (d->rssi_valid) {
            d->rssi_valid = false;
            send_properties_changed(d->path, DEVICE_IFACE, device_properties, d, (const char *const[]){NULL}, "RSSI");
        }
        remove_device(d);
        if (run.active) {
            ++run.invalidated;
        }
    }
}

/* bluetoothd's power-off (src/adapter.c): the temporary devices go first,
 * with no RSSI invalidation (property_set_mode, remove_temporary_devices);
 * once the kernel has powered down, adapter_stop ends every discovery and one
 * PropertiesChanged carries Powered and Discovering. */
static void power_off(void)
{
    static const char *const changed[] = {"Powered", "Discovering", NULL};
    for (unsigned i = 0; i < device_count; ++i) {
        if (devices[i].present) {
            remove_device(&devices[i]);
        }
    }
    powered = false;
    const bool was_discovering = discovering();
    while (client_count > 0) {
        free(clients[--client_count]);
    }
    send_properties_changed(ADAPTER_PATH, ADAPTER_IFACE, adapter_properties, NULL, changed, NULL);
    if (was_discovering) {
        report("discovering 0");
        update_run_sources();
    }
}

static void discovery_changed(void)
{
    static const char *const changed[] = {"Discovering", NULL};
    if (!discovering()) {
        drop_heard_devices();
    }
    send_properties_changed(ADAPTER_PATH, ADAPTER_IFACE, adapter_properties, NULL, changed, NULL);
    report("discovering %d", discovering() ? 1 : 0);
    update_run_sources();
}

static int client_index(const char *sender)
{
    for (unsigned i = 0; i < client_count; ++i) {
        if (strcmp(clients[i], sender) == 0) {
            return (int)i;
        }
    }
    return -1;
}

static int start_discovery(sd_bus_message *m)
{
    const char *sender = sd_bus_message_get_sender(m);
    if (!powered) {
        return sd_bus_reply_method_errorf(m, "org.bluez.Error.NotReady", "Resource Not Ready");
    }
    if (client_index(sender) >= 0) {
        return sd_bus_reply_method_errorf(m, "org.bluez.Error.InProgress", "Operation already in progress");
    }
    if (client_count == MAX_CLIENTS) {
        return sd_bus_reply_method_errorf(m, "org.bluez.Error.Failed", "Too many clients");
    }
    clients[client_count++] = strdup(sender);
    int r = sd_bus_reply_method_return(m, NULL);
    if (client_count == 1) {
        discovery_changed();
    }
    return r;
}

static void remove_client(int i)
{
    free(clients[i]);
    clients[i] = clients[--client_count];
    if (client_count == 0) {
        discovery_changed();
    }
}

static int stop_discovery(sd_bus_message *m)
{
    const int i = client_index(sd_bus_message_get_sender(m));
    if (!powered) {
        return sd_bus_reply_method_errorf(m, "org.bluez.Error.NotReady", "Resource Not Ready");
    }
    if (i < 0) {
        return sd_bus_reply_method_errorf(m, "org.bluez.Error.Failed", "No discovery started");
    }
    /* Like bluetoothd: the answer first, then the adapter's changes. */
    const int r = sd_bus_reply_method_return(m, NULL);
    remove_client(i);
    return r;
}

/* A client that leaves the bus ends its discovery, as with bluetoothd. */
static int on_name_owner_changed(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    (void)userdata;
    (void)error;
    const char *name, *old_owner, *new_owner;
    if (sd_bus_message_read(m, "sss", &name, &old_owner, &new_owner) < 0 || *new_owner != '\0') {
        return 0;
    }
    const int i = client_index(name);
    if (i >= 0) {
        remove_client(i);
    }
    return 0;
}

static void finish_run(void)
{
    const uint64_t now = now_us(CLOCK_MONOTONIC);
    report("done sent=%" PRIu64 " seconds=%.6f paused=%.6f cpu_us=%" PRIu64 " invalidated=%" PRIu64, run.sent,
           (double)(now - run.started) / 1e6, (double)run.paused_total / 1e6, own_cpu_us() - run.cpu_start,
           run.invalidated);
    run.active = false;
}

static int send_next(void)
{
    const int r = advertise((unsigned)(run.sent % run.devices));
    if (r < 0) {
        fprintf(stderr, "fake_bluetoothd: cannot send: %s\n", strerror(-r));
        sd_event_exit(event, 1);
        return r;
    }
    ++run.sent;
    return 0;
}

static int on_blast(sd_event_source *s, void *userdata)
{
    (void)s;
    (void)userdata;
    for (unsigned n = 0; n < BLAST_CHUNK && run.sent < run.count; ++n) {
        if (send_next() < 0) {
            return 0;
        }
    }
    /* Blocks until dbus-daemon has read the chunk: what it has not read
     * yet stays in our queue, so we send exactly as fast as it takes them. */
    sd_bus_flush(bus);
    if (run.sent == run.count) {
        finish_run();
        update_run_sources();
    }
    return 0;
}

static int on_tick(sd_event_source *s, uint64_t usec, void *userdata)
{
    (void)usec;
    (void)userdata;
    const uint64_t now = now_us(CLOCK_MONOTONIC);
    /* One per period on average: a late tick sends what is due. */
    while (run.sent < run.count && run.next_due <= now) {
        if (send_next() < 0) {
            return 0;
        }
        run.next_due += run.period_us;
    }
    sd_bus_flush(bus);
    if (run.sent == run.count) {
        finish_run();
        update_run_sources();
        return 0;
    }
    sd_event_source_set_time(s, run.next_due);
    return 0;
}

/* Advertisements flow only while the adapter discovers; a pause moves the
 * spread schedule on instead of catching up in a burst afterwards. */
static void update_run_sources(void)
{
    const bool flowing = run.active && discovering();
    const uint64_t now = now_us(CLOCK_MONOTONIC);
    if (run.active && !flowing && run.paused_since == 0) {
        run.paused_since = now;
    } else if (flowing && run.paused_since != 0) {
        run.paused_total += now - run.paused_since;
        run.next_due += now - run.paused_since;
        run.paused_since = 0;
    }
    const bool spread = run.period_us > 0;
    sd_event_source_set_enabled(blast_source, flowing && !spread ? SD_EVENT_ON : SD_EVENT_OFF);
    if (flowing && spread) {
        sd_event_source_set_time(tick_source, run.next_due);
    }
    sd_event_source_set_enabled(tick_source, flowing && spread ? SD_EVENT_ON : SD_EVENT_OFF);
}

static void start_run(uint64_t count, uint64_t period_us, unsigned count_devices)
{
    const uint64_t now = now_us(CLOCK_MONOTONIC);
    run = (struct run){
        .active = true,
        .count = count,
        .period_us = period_us,
        .devices = count_devices,
        .next_due = now,
        .started = now,
        .cpu_start = own_cpu_us(),
    };
    if (count == 0) {
        finish_run();
    }
    update_run_sources();
}

/* ---- method calls ---------------------------------------------------------- */

static int properties_call(sd_bus_message *m, const char *member, const char *path)
{
    const char *interface = NULL;
    int r = sd_bus_message_read(m, "s", &interface);
    if (r < 0) {
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "Invalid arguments");
    }
    const void *object = NULL;
    const struct property *table = properties_of(path, interface, &object);
    if (table == NULL) {
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_INTERFACE, "No such interface '%s'", interface);
    }
    sd_bus_message *reply = NULL;
    if (strcmp(member, "GetAll") == 0) {
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0)
            r = append_all(reply, table, object);
    } else {
        const char *name = NULL;
        if (sd_bus_message_read(m, "s", &name) < 0) {
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "Invalid arguments");
        }
        const struct property *p = table;
        while (p->name != NULL && !(strcmp(p->name, name) == 0 && is_present(p, object))) {
            ++p;
        }
        if (p->name == NULL) {
            return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_UNKNOWN_PROPERTY, "No such property '%s'", name);
        }
        if (strcmp(member, "Set") == 0) {
            int value = 0;
            if (table != adapter_properties || strcmp(name, "Powered") != 0 ||
                sd_bus_message_read(m, "v", "b", &value) < 0) {
                return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_PROPERTY_READ_ONLY, "Property '%s' is not settable",
                                                  name);
            }
            r = sd_bus_reply_method_return(m, NULL);
            if (powered && value == 0) {
                power_off();
            } else if (!powered && value != 0) {
                static const char *const changed[] = {"Powered", NULL};
                powered = true;
                send_properties_changed(ADAPTER_PATH, ADAPTER_IFACE, adapter_properties, NULL, changed, NULL);
            }
            return r;
        }
        r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0)
            r = p->append(reply, object);
    }
    if (r >= 0)
        r = sd_bus_send(NULL, reply, NULL);
    sd_bus_message_unref(reply);
    return r;
}

static int get_managed_objects(sd_bus_message *m)
{
    sd_bus_message *reply = NULL;
    int r = sd_bus_message_new_method_return(m, &reply);
    if (r >= 0)
        r = sd_bus_message_open_container(reply, 'a', "{oa{sa{sv}}}");
    if (r >= 0)
        r = append_object(reply, ADAPTER_PATH, ADAPTER_IFACE, adapter_properties, NULL);
    for (unsigned i = 0; r >= 0 && i < device_count; ++i) {
        if (devices[i].present) {
            r = append_object(reply, devices[i].path, DEVICE_IFACE, device_properties, &devices[i]);
        }
    }
    if (r >= 0)
        r = sd_bus_message_close_container(reply);
    if (r >= 0)
        r = sd_bus_send(NULL, reply, NULL);
    sd_bus_message_unref(reply);
    return r;
}

/* Every method call to any of our objects comes here; returning 0 lets sd-bus
 * answer with UnknownObject/UnknownMethod. */
static int on_method_call(sd_bus_message *m, void *userdata, sd_bus_error *error)
{
    (void)userdata;
    (void)error;
    const char *path = sd_bus_message_get_path(m);
    const char *interface = sd_bus_message_get_interface(m);
    const char *member = sd_bus_message_get_member(m);
    if (interface == NULL || member == NULL) {
        return 0;
    }
    if (strcmp(interface, PROPERTIES_IFACE) == 0 &&
        (strcmp(member, "Get") == 0 || strcmp(member, "GetAll") == 0 || strcmp(member, "Set") == 0)) {
        return properties_call(m, member, path);
    }
    if (strcmp(path, "/") == 0 && strcmp(interface, OBJECT_MANAGER_IFACE) == 0 &&
        strcmp(member, "GetManagedObjects") == 0) {
        return get_managed_objects(m);
    }
    if (strcmp(path, ADAPTER_PATH) != 0 || strcmp(interface, ADAPTER_IFACE) != 0) {
        return 0;
    }
    if (strcmp(member, "StartDiscovery") == 0) {
        return start_discovery(m);
    }
    if (strcmp(member, "StopDiscovery") == 0) {
        return stop_discovery(m);
    }
    if (strcmp(member, "SetDiscoveryFilter") == 0) {
        /* Its content is ignored: every client gets the same stream, which is
         * what lets two scanners be compared on it. A discovering client's
         * new filter restarts the kernel's scan in bluetoothd, a new scan
         * without a stop, which the runner is told of. */
        if (strcmp(sd_bus_message_get_signature(m, true), "a{sv}") != 0) {
            return sd_bus_reply_method_errorf(m, "org.bluez.Error.InvalidArguments", "Invalid arguments");
        }
        const int r = sd_bus_reply_method_return(m, NULL);
        if (client_index(sd_bus_message_get_sender(m)) >= 0) {
            report("scan restarted");
        }
        return r;
    }
    if (strcmp(member, "GetDiscoveryFilters") == 0) {
        return sd_bus_reply_method_return(m, "as", 4, "UUIDs", "RSSI", "Transport", "DuplicateData");
    }
    return 0;
}

/* ---- control channel ---------------------------------------------------- */

static int on_stdin(sd_event_source *s, int fd, uint32_t revents, void *userdata)
{
    (void)s;
    (void)revents;
    (void)userdata;
    static char buffer[1024];
    static size_t used;
    const ssize_t n = read(fd, buffer + used, sizeof buffer - 1 - used);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return 0;
        }
        sd_event_exit(event, 0);
        return 0;
    }
    used += (size_t)n;
    buffer[used] = '\0';
    char *line = buffer, *end;
    while ((end = strchr(line, '\n')) != NULL) {
        *end = '\0';
        uint64_t count, period;
        unsigned first;
        if (sscanf(line, "send %" SCNu64 " %" SCNu64 " %u", &count, &period, &first) == 3 && first >= 1 &&
            first <= device_count && !run.active) {
            start_run(count, period, first);
        } else if (*line != '\0') {
            report("error bad command: %s", line);
        }
        line = end + 1;
    }
    used = (size_t)(buffer + used - line);
    memmove(buffer, line, used);
    if (used == sizeof buffer - 1) {
        used = 0; /* a line that long is no command */
    }
    return 0;
}

int main(int argc, char **argv)
{
    const unsigned count = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 200;
    if (count == 0 || count > 65536) {
        fprintf(stderr, "usage: %s [devices 1..65536]\n", argv[0]);
        return 2;
    }
    make_devices(count);

    int r;
    if ((r = sd_event_default(&event)) < 0 || (r = sd_bus_open_system(&bus)) < 0 ||
        (r = sd_bus_attach_event(bus, event, SD_EVENT_PRIORITY_NORMAL)) < 0 ||
        (r = sd_bus_add_fallback(bus, NULL, "/", on_method_call, NULL)) < 0 ||
        (r = sd_bus_match_signal(bus, NULL, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                 "NameOwnerChanged", on_name_owner_changed, NULL)) < 0 ||
        (r = sd_event_add_io(event, NULL, STDIN_FILENO, EPOLLIN, on_stdin, NULL)) < 0 ||
        (r = sd_event_add_defer(event, &blast_source, on_blast, NULL)) < 0 ||
        (r = sd_event_add_time(event, &tick_source, CLOCK_MONOTONIC, 0, 1, on_tick, NULL)) < 0) {
        fprintf(stderr, "fake_bluetoothd: setup failed: %s\n", strerror(-r));
        return 1;
    }
    sd_event_source_set_enabled(blast_source, SD_EVENT_OFF);
    sd_event_source_set_enabled(tick_source, SD_EVENT_OFF);
    /* The objects are served before the name is taken, so a client that sees
     * org.bluez appear finds them. */
    if ((r = sd_bus_request_name(bus, "org.bluez", 0)) < 0) {
        fprintf(stderr, "fake_bluetoothd: cannot own org.bluez: %s\n", strerror(-r));
        return 1;
    }
    report("ready");
    r = sd_event_loop(event);
    sd_bus_flush_close_unref(bus);
    sd_event_unref(event);
    return r < 0 ? 1 : r;
}
