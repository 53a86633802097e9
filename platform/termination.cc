#include "platform/termination.h"

#include <atomic>

namespace platform {
namespace {
// Lock-free, so a signal handler may set it.
std::atomic<bool> requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

bool TerminationRequested() { return requested.load(std::memory_order_relaxed); }
void RequestTermination() { requested.store(true, std::memory_order_relaxed); }
void ClearTerminationRequest() { requested.store(false, std::memory_order_relaxed); }

}  // namespace platform
