/*
 * Wakes the loop through one nonblocking eventfd: each write adds one, and a read clears the
 * count.
 */
#include "platform/wake.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace platform {

int WakeDescriptor() {
    // Made on first use; a failure stays -1.
    static const int descriptor = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    return descriptor;
}

void WakeUp() {
    const uint64_t one = 1;
    if (WakeDescriptor() >= 0) (void)!::write(WakeDescriptor(), &one, sizeof one);
}

void TakeWakeUps() {
    uint64_t count = 0;
    if (WakeDescriptor() >= 0) (void)!::read(WakeDescriptor(), &count, sizeof count);
}

}  // namespace platform
