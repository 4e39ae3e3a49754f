/*
 * Switches a terminal to unbuffered, silent input and watches it on the run loop for a quit key.
 * The old settings are saved before the switch and put back on destruction. Without a terminal
 * nothing is saved or watched, so there is nothing to restore.
 */
#include "companion/watch/KeyboardInput.h"

#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "core/RunLoop.h"

KeyboardInput::KeyboardInput(int fd, std::function<void()> onQuit) : fd_(fd), onQuit_(std::move(onQuit))
{
    termios settings{};
    if (::isatty(fd_) != 1 || ::tcgetattr(fd_, &settings) != 0) {
        return;
    }
    saved_ = settings;
    settings.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    ::tcsetattr(fd_, TCSANOW, &settings);
    source_ = platform::RunLoop::current().addFdSource(fd_, [this](short) { readKeys(); });
}

KeyboardInput::~KeyboardInput()
{
    source_.cancel();
    if (saved_) {
        ::tcsetattr(fd_, TCSANOW, &*saved_);
    }
}

void KeyboardInput::readKeys()
{
    std::array<char, 64> keys{};
    const auto count = ::read(fd_, keys.data(), keys.size());
    if (count < 0 && errno == EINTR) {
        return;
    }
    if (count <= 0) {
        // The terminal has gone (or cannot be read): stop watching it rather
        // than wake up for it again and again.
        source_.cancel();
        return;
    }
    // Up to 64 bytes arrive in one read; the first q ends the scan, so "qq" read together calls
    // onQuit_ once.
    for (ssize_t i = 0; i < count; ++i) {
        if (keys[static_cast<std::size_t>(i)] == 'q' || keys[static_cast<std::size_t>(i)] == 'Q') {
            onQuit_();
            return;
        }
    }
}
