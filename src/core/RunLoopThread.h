#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace platform {

class RunLoop;

// A thread that serves a run loop of its own until it is destroyed. Work
// reaches it only through post(), so whatever lives on that thread needs no
// lock. Closures posted before destruction still run; the destructor waits.
class RunLoopThread {
public:
    RunLoopThread();
    ~RunLoopThread();
    RunLoopThread(const RunLoopThread&) = delete;
    RunLoopThread& operator=(const RunLoopThread&) = delete;

    // Thread-safe.
    void post(std::function<void()> block);

private:
    std::shared_ptr<RunLoop> loop_;
    std::thread thread_;
};

}  // namespace platform
