/*
 * Keeps the table that says which commands exist, which options each takes and what runs it. The
 * parser looks a word up with named(), checks the options against the row's bits and keeps a
 * pointer to the row; the app later calls through that row's function. all() gives the same rows
 * in table order for the usage text. The rows are constant and live as long as the program, so
 * pointers to them stay valid and can be compared to tell commands apart.
 */
#include "tools/beacon-companion/CompanionCommand.h"

#include <algorithm>
#include <array>

#include "tools/beacon-companion/CompanionApp.h"

namespace {

// The usage texts below spell the defaults out as 3 and 12 seconds, so a change of either constant
// must be made there as well.
constexpr double kDefaultTimeout = CompanionOptions::kDefaultTimeout;
constexpr double kDefaultOnceTimeout = CompanionOptions::kDefaultOnceTimeout;

using Option = CompanionCommand::Option;

// The size is part of the type: a new row needs a higher count, and a count left too high would
// add an empty row whose run is null. The option bits are or-ed together: watch has 1 + 4 + 2 + 8
// = 15, ping 1 + 2 = 3. watch needs kTimeout beside kTimeoutWithOnce, because the option check
// tests both. The lambdas capture nothing, which is what lets them be stored as plain function
// pointers. Each usage text ends with a newline, since the texts are joined as they are.
const std::array<CompanionCommand, 6> kCommands = {{
    {"watch", Option::kJson | Option::kOnce | Option::kTimeout | Option::kTimeoutWithOnce, kDefaultOnceTimeout,
     "  watch [--json] [--once [--timeout S]]\n"
     "                   show the beacons of every publication, with a sparkline of each\n"
     "                   one's RSSI, and the Bluetooth state; answer the scanner's liveness\n"
     "                   requests and Bluetooth-off reports as the companion does; runs\n"
     "                   until q, SIGINT, SIGTERM or SIGHUP, waiting for a lost session bus\n"
     "                   and then for a scanner. --json prints every message as one\n"
     "                   compact JSON line; --once prints the first publication and exits\n"
     "                   (1 when none comes within S seconds, default 12)\n",
     [](CompanionApp& app) { return app.watch(); }},
    {"ping", Option::kJson | Option::kTimeout, kDefaultTimeout,
     "  ping [--json] [--timeout S]\n"
     "                   ask the scanner whether it is alive; status 0 when it answers within\n"
     "                   S seconds (default 3), 1 otherwise (at once when none runs)\n",
     [](CompanionApp& app) { return app.ping(); }},
    {"exit", Option::kTimeout, kDefaultTimeout,
     "  exit [--timeout S]\n"
     "                   ask the scanner to exit and wait up to S seconds (default 3) for it\n"
     "                   to leave the session bus; status 0 when it did, 1 when it did not\n"
     "                   or none was running\n",
     [](CompanionApp& app) { return app.requestExit(); }},
    {"status", Option::kJson, kDefaultTimeout,
     "  status [--json]  show what the running scanner says about itself: its version,\n"
     "                   the Bluetooth state, the beacons in its list, its last\n"
     "                   publication, whether the companion answered its last liveness\n"
     "                   check; status 1 when no scanner runs or another process holds\n"
     "                   its bus name. --json prints it as one JSON line\n",
     [](CompanionApp& app) { return app.status(); }},
    {"mqtt", Option::kBridge, kDefaultTimeout,
     "  mqtt [--broker URL] [--room NAME] [--prefix P] [--client-id ID] [--user NAME]\n"
     "       [--password-file F] [--ca-file F] [--cert-file F --key-file F] [--qos 0|1]\n"
     "       [--away S] [--forget S] [--min-interval S] [--min-change M]\n"
     "       [--fcmin HZ] [--beta B] [--dcutoff HZ] [--include IDS] [--exclude IDS] [--discovery]\n"
     "                   forward what the scanner hears to an MQTT broker as a room-presence\n"
     "                   node (topics <prefix>/devices/<id>/<room>, <prefix>/rooms/<room>/...),\n"
     "                   answering the scanner as watch does. URL mqtt://host[:port] or\n"
     "                   mqtts://host[:port] (default mqtt://localhost); room: the host name,\n"
     "                   slugged as ESPresense does; prefix espresense; the password from the\n"
     "                   file or BEACON_MQTT_PASSWORD; with mqtts://, --cert-file and --key-file\n"
     "                   log in with a client certificate (PEM);\n"
     "                   every fresh report is forwarded, or, with --min-interval or\n"
     "                   --min-change (--max-interval: the older name), once S seconds passed\n"
     "                   or it moved M metres; the distance is 1-euro filtered (--fcmin 0.005,\n"
     "                   --beta 0.02, --dcutoff 0.05); a beacon is away S seconds after it was\n"
     "                   heard (120) and its retained topics emptied after --forget (86400);\n"
     "                   --include/--exclude: comma-separated ids or id prefixes; --discovery\n"
     "                   announces Home Assistant sensors. Runs until SIGINT, SIGTERM or\n"
     "                   SIGHUP, waiting for a lost session bus with the broker connection\n"
     "                   kept; status 2 when the broker refuses the settings\n",
     [](CompanionApp& app) { return app.mqtt(); }},
    {"help", 0, kDefaultTimeout, "  help             show this text\n", [](CompanionApp& app) { return app.help(); }},
}};

}  // namespace

std::span<const CompanionCommand> CompanionCommand::all()
{
    // A view of the static array, not a copy, so the caller may keep it.
    return kCommands;
}

// The whole word must match, case included: "watch" finds its row, while "wat" and "Watch" give
// null.
const CompanionCommand* CompanionCommand::named(std::string_view name)
{
    const auto it = std::find_if(kCommands.begin(), kCommands.end(),
                                 [name](const CompanionCommand& command) { return command.name == name; });
    // Gives the address of the row itself. setCommand() compares these addresses, so "watch watch"
    // passes as one command and "watch ping" does not.
    return it == kCommands.end() ? nullptr : &*it;
}
