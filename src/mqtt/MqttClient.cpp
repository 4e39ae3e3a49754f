#include "mqtt/MqttClient.h"

#include <poll.h>

#include <cerrno>
#include <system_error>

#include <mosquitto.h>

#include <fmt/format.h>

namespace platform {

namespace {

// Waits between the library's housekeeping (keep-alive pings, resends).
constexpr double kHousekeepingSeconds = 1.0;

// Refusals that no retry can mend: the broker rejects who we are.
bool isSettingsRefusal(int code)
{
    return code == 2 || code == 4 || code == 5;
}

void destroy(mosquitto* handle)
{
    if (handle != nullptr) {
        mosquitto_destroy(handle);
    }
}

// The library's own set-up, once per process; it is never undone, as the
// process ends with the bridge.
void initialiseLibrary()
{
    static const int once = mosquitto_lib_init();
    (void)once;
}

std::string reasonOf(int code)
{
    if (code == MOSQ_ERR_ERRNO) {
        return std::system_category().message(errno);
    }
    return mosquitto_strerror(code);
}

}  // namespace

MqttClient::MqttClient(RunLoop& loop, Settings settings, Events events)
    : loop_(loop),
      settings_(std::move(settings)),
      events_(std::move(events)),
      handle_(nullptr, &destroy),
      queue_(settings_.queueCapacity)
{
}

MqttClient::~MqttClient()
{
    if (retry_) {
        retry_->invalidate();
    }
    // Leaving without a goodbye makes the broker publish the will, so the
    // node reads offline when it ends for whatever reason.
    if (handle_ && connected_) {
        mosquitto_loop_write(handle_.get(), 1);
    }
}

std::optional<std::string> MqttClient::start()
{
    initialiseLibrary();
    const char* id = settings_.clientId.empty() ? nullptr : settings_.clientId.c_str();
    handle_.reset(mosquitto_new(id, true, this));
    if (!handle_) {
        return std::string("cannot make an MQTT client: ") + reasonOf(MOSQ_ERR_ERRNO);
    }
    if (auto problem = configure()) {
        return problem;
    }
    attempt();
    return std::nullopt;
}

std::optional<std::string> MqttClient::configure()
{
    mosquitto* m = handle_.get();
    mosquitto_int_option(m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(m, [](mosquitto*, void* self, int code) {
        static_cast<MqttClient*>(self)->connectAnswered(code);
    });
    const auto& will = settings_.will;
    if (!will.topic.empty() && mosquitto_will_set(m, will.topic.c_str(), static_cast<int>(will.payload.size()),
                                                  will.payload.data(), settings_.qos, will.retain) != MOSQ_ERR_SUCCESS) {
        return "the availability topic " + will.topic + " is not a valid topic";
    }
    if (settings_.user &&
        mosquitto_username_pw_set(m, settings_.user->c_str(),
                                  settings_.password ? settings_.password->c_str() : nullptr) != MOSQ_ERR_SUCCESS) {
        return std::string("the user name is not valid UTF-8");
    }
    if (!settings_.url.tls()) {
        return std::nullopt;
    }
    if (settings_.caFile.empty()) {
        mosquitto_int_option(m, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        return std::nullopt;
    }
    if (mosquitto_tls_set(m, settings_.caFile.c_str(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
        return "cannot read the CA file " + settings_.caFile;
    }
    return std::nullopt;
}

void MqttClient::attempt()
{
    mosquitto* m = handle_.get();
    const int code = attempted_ ? mosquitto_reconnect_async(m)
                                : mosquitto_connect_async(m, settings_.url.host().c_str(), settings_.url.port(),
                                                          settings_.keepAliveSeconds);
    attempted_ = true;
    if (code != MOSQ_ERR_SUCCESS) {
        lost(code);
        return;
    }
    watchSocket();
}

void MqttClient::watchSocket()
{
    const int fd = mosquitto_socket(handle_.get());
    if (fd < 0) {
        lost(MOSQ_ERR_NO_CONN);
        return;
    }
    socket_ = loop_.addFdSource(fd, [this](short revents) { serve(revents); }, [this] { return pollRequest(); });
}

RunLoop::PollRequest MqttClient::pollRequest() const
{
    const bool writing = mosquitto_want_write(handle_.get());
    return {static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), loop_.now() + toDuration(kHousekeepingSeconds)};
}

void MqttClient::serve(short revents)
{
    mosquitto* m = handle_.get();
    int code = MOSQ_ERR_SUCCESS;
    if ((revents & (POLLIN | POLLERR | POLLHUP)) != 0) {
        code = mosquitto_loop_read(m, 1);
    }
    if (code == MOSQ_ERR_SUCCESS && mosquitto_want_write(m)) {
        code = mosquitto_loop_write(m, 1);
    }
    if (code == MOSQ_ERR_SUCCESS) {
        code = mosquitto_loop_misc(m);
    }
    if (failed_) {
        return;
    }
    if (code != MOSQ_ERR_SUCCESS || mosquitto_socket(m) < 0) {
        lost(code == MOSQ_ERR_SUCCESS ? MOSQ_ERR_CONN_LOST : code);
    }
}

void MqttClient::connectAnswered(int code)
{
    if (code != 0) {
        const std::string reason = mosquitto_connack_string(code);
        if (isSettingsRefusal(code)) {
            giveUp("the broker " + settings_.url.text() + " refused the connection: " + reason);
        }
        return;
    }
    connected_ = true;
    everConnected_ = true;
    backoff_.reset();
    if (events_.note) {
        events_.note("connected to " + settings_.url.text());
    }
    if (!settings_.online.topic.empty()) {
        send(settings_.online);
    }
    flushQueue();
}

void MqttClient::flushQueue()
{
    if (const auto dropped = queue_.takeDropped(); dropped > 0 && events_.note) {
        events_.note(fmt::format("{} message{} dropped while the broker was away (the queue holds {})", dropped,
                                 dropped == 1 ? "" : "s", settings_.queueCapacity));
    }
    while (auto message = queue_.pop()) {
        if (!send(*message)) {
            queue_.push(std::move(*message));
            return;
        }
    }
}

void MqttClient::lost(int code)
{
    socket_.cancel();
    const bool wasConnected = std::exchange(connected_, false);
    if (failed_) {
        return;
    }
    if (code == MOSQ_ERR_TLS && !everConnected_) {
        giveUp("TLS with " + settings_.url.text() + " failed (is the CA file the broker's authority, and the host "
               "the name in its certificate?)");
        return;
    }
    retryLater(wasConnected ? "lost the broker " + settings_.url.text() + ": " + reasonOf(code)
                            : "cannot reach the broker " + settings_.url.text() + ": " + reasonOf(code));
}

void MqttClient::retryLater(const std::string& reason)
{
    const double delay = backoff_.nextDelay();
    if (events_.note) {
        events_.note(fmt::format("{}; trying again in {:g} s", reason, delay));
    }
    retry_ = loop_.scheduleTimer(delay, false, [this](Timer&) { attempt(); });
}

void MqttClient::publish(MqttMessage message)
{
    if (!connected_ || !send(message)) {
        queue_.push(std::move(message));
    }
}

bool MqttClient::send(const MqttMessage& message)
{
    return mosquitto_publish(handle_.get(), nullptr, message.topic.c_str(), static_cast<int>(message.payload.size()),
                             message.payload.data(), settings_.qos, message.retain) == MOSQ_ERR_SUCCESS;
}

void MqttClient::giveUp(const std::string& reason)
{
    failed_ = true;
    connected_ = false;
    socket_.cancel();
    if (events_.fatal) {
        events_.fatal(reason);
    }
}

}  // namespace platform
