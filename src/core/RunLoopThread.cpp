#include "core/RunLoopThread.h"

#include "core/MonotonicClock.h"
#include "core/RunLoop.h"

namespace platform {

RunLoopThread::RunLoopThread()
    : loop_(std::make_shared<RunLoop>(std::make_shared<MonotonicClock>())),
      thread_([loop = loop_] { RunLoop::adopt(loop).run(); })
{
}

RunLoopThread::~RunLoopThread()
{
    // The closures queued before the stop still run (RunLoop::run).
    loop_->stop();
    thread_.join();
}

void RunLoopThread::post(std::function<void()> block)
{
    loop_->post(std::move(block));
}

}  // namespace platform
