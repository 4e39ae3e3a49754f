#pragma once

#include <functional>
#include <utility>

namespace platform {

// Move-only handle of an observer, a file-descriptor source or a subscription:
// destroying it (or calling cancel) removes what it registered.
class Registration {
public:
    Registration() = default;
    explicit Registration(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Registration(Registration&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Registration& operator=(Registration&& other) noexcept
    {
        if (this != &other) {
            cancel();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { cancel(); }

    void cancel()
    {
        if (auto f = std::exchange(cancel_, {})) {
            f();
        }
    }
    bool active() const { return static_cast<bool>(cancel_); }

private:
    std::function<void()> cancel_;
};

}  // namespace platform
