// Observes the notification names given on the command line on the session
// bus's distributed center and, for each notification received, prints one
// line with its typed userInfo and posts the same userInfo back under
// "<name>.echo". Commands on standard input: "post <name>" posts a sample
// userInfo holding every kind of value; "watch <name>" prints "owner <name>
// yes|no" now and at each change of the name's owner, until "unwatch"; "quit"
// (or end of input) exits 0. Prints "ready" once every observer is registered.

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "core/RunLoop.h"
#include "notify/dbus/DBusNotificationCenter.h"

namespace {

using platform::Dictionary;
using platform::Value;

// Longer texts print as their length in bytes: 200 still prints whole, 201 as text(length 201).
constexpr std::size_t kLongText = 200;

// Declared ahead because the two overloads call each other for nested values.
std::string typed(const Value& value);

std::string typed(const Dictionary& dictionary)
{
    std::string out = "{";
    for (const auto& [key, value] : dictionary) {
        out += fmt::format("{}={};", key, typed(value));
    }
    return out + "}";
}

std::string typed(const Value& value)
{
    // Each value prints with its type, so the integer 2 and the text 2 stay apart. Without if
    // constexpr each branch would have to compile for the types of the others as well.
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                return fmt::format("bool({})", v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                return fmt::format("int({})", v);
            } else if constexpr (std::is_same_v<T, double>) {
                return fmt::format("double({})", v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v.size() > kLongText ? fmt::format("text(length {})", v.size()) : fmt::format("text({})", v);
            } else if constexpr (std::is_same_v<T, platform::Bytes>) {
                return fmt::format("bytes({:02x})", fmt::join(v, ""));
            } else if constexpr (std::is_same_v<T, platform::List>) {
                std::string out = "list[";
                for (const auto& element : v) {
                    out += typed(element) + ",";
                }
                return out + "]";
            } else {
                return typed(v);
            }
        },
        value.storage());
}

void printLine(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    // Standard output is block buffered on a pipe, so without the flush a waiting reader would not
    // see the line.
    std::fflush(stdout);
}

void echo(platform::NotificationCenter* center, const void*, const std::string& name,
          const std::optional<std::string>& object, const std::optional<Dictionary>& userInfo)
{
    printLine(fmt::format("received name={} object={} userInfo={}", name, object.value_or("(none)"),
                          userInfo ? typed(*userInfo) : "(none)"));
    // Object and userInfo go back as they came. The new name is not observed here unless it was
    // given on the command line too, so an echo does not normally set off another.
    center->postNotification(name + ".echo", object, userInfo, true);
}

// Holds one entry for each branch of typed(); a new kind of value needs an entry here as well.
Dictionary sample()
{
    return Dictionary{
        {"text", Value("hello 'world'")},
        {"integer", Value(std::int64_t{-42})},
        {"double", Value(2.5)},
        {"flag", Value(true)},
        {"bytes", Value(platform::Bytes{0x01, 0xab})},
        {"list", Value(platform::List{Value(1), Value("two")})},
        {"nested", Value(Dictionary{{"inner", Value(false)}})},
    };
}

// Keeps references to the loop and the center and hands its own address to the input callback, so
// it must be destroyed before both and never moved.
class CommandReader {
public:
    CommandReader(platform::RunLoop& loop, platform::DBusNotificationCenter& center) : loop_(loop), center_(center)
    {
        registration_ = loop.addFdSource(STDIN_FILENO, [this](short) { readCommands(); });
    }

private:
    void readCommands()
    {
        char chunk[4096];
        const auto n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        // Zero is end of input and a negative result an error; both end the program. The source is
        // cancelled because a closed input stays readable and would call back again. A last line
        // without its newline is dropped.
        if (n <= 0) {
            loop_.stop();
            registration_.cancel();
            return;
        }
        buffer_.append(chunk, static_cast<std::size_t>(n));
        // A read may hold several commands or part of one: "po" stays in buffer_ until "st x" and
        // a newline complete it.
        for (auto end = buffer_.find('\n'); end != std::string::npos; end = buffer_.find('\n')) {
            run(buffer_.substr(0, end));
            buffer_.erase(0, end + 1);
        }
    }

    void run(const std::string& command)
    {
        if (command == "quit") {
            loop_.stop();
        } else if (command.starts_with("post ")) {
            center_.postNotification(command.substr(5), std::nullopt, sample(), true);
            printLine("posted " + command.substr(5));
        } else if (command.starts_with("watch ")) {
            // The name is captured by value, since command is gone by the time the owner changes.
            // One registration is held, so a second watch takes the place of the first.
            watch_ = center_.names().watchName(command.substr(6), [name = command.substr(6)](bool hasOwner) {
                printLine(fmt::format("owner {} {}", name, hasOwner ? "yes" : "no"));
            });
        } else if (command == "unwatch") {
            watch_.cancel();
            printLine("unwatched");
        }
    }

    platform::RunLoop& loop_;
    platform::DBusNotificationCenter& center_;
    std::string buffer_;
    platform::Registration registration_;
    platform::Registration watch_;
};

}  // namespace

int main(int argc, char** argv)
{
    auto& loop = platform::RunLoop::main();
    auto center = platform::DBusNotificationCenter::connectToSessionBus(loop);
    for (int i = 1; i < argc; ++i) {
        center->addObserver(nullptr, &echo, argv[i], std::nullopt,
                            platform::NotificationSuspensionBehavior::DeliverImmediately);
    }
    CommandReader commands(loop, *center);
    printLine("ready");
    // Each pass waits without limit for something to handle; stop(), called on quit or at the end
    // of input, ends the loop.
    while (loop.runOnce(platform::RunLoop::distantFuture()) != platform::RunResult::Stopped) {
    }
    return 0;
}
