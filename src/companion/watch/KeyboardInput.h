#pragma once

#include <termios.h>

#include <functional>
#include <optional>

#include "core/Registration.h"

// Single keys typed at the terminal on a file descriptor (standard input):
// 'q' calls onQuit. While this lives the terminal delivers each key at once
// and does not echo it; Ctrl-C still raises SIGINT. The terminal's settings
// are restored when it ends. On anything but a terminal it does nothing.
class KeyboardInput {
public:
    KeyboardInput(int fd, std::function<void()> onQuit);
    ~KeyboardInput();
    KeyboardInput(const KeyboardInput&) = delete;
    KeyboardInput& operator=(const KeyboardInput&) = delete;

private:
    void readKeys();

    int fd_;
    std::function<void()> onQuit_;
    std::optional<termios> saved_;
    platform::Registration source_;
};
