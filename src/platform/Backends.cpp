#include "platform/Backends.h"

namespace platform {

void Backends::installProductBackends() {}

}  // namespace platform
