#pragma once

namespace platform {

// The syslog priorities the log uses, with their syslog values.
enum class LogPriority : int { Warning = 4, Info = 6, Debug = 7 };

}  // namespace platform
