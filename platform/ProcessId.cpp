/*
 * Returns the calling process's id from getpid, cast to an unsigned 32-bit number.
 */
#include "platform/ProcessId.h"

#include <unistd.h>

namespace platform {

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

}  // namespace platform
