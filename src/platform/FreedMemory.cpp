/*
 * Gives freed heap pages back through glibc's malloc_trim on background work, with one flag
 * merging release() calls that come before the pending one starts.
 */
#include "platform/FreedMemory.h"

#include "platform/BackgroundWork.h"

#include <atomic>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

std::atomic<bool> waiting = false;

} // namespace

namespace FreedMemory {

void release()
{
    if (waiting.exchange(true))
        return;
    BackgroundWork::detach([] {
        // Work freed after this point is for the next call.
        waiting = false;
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });
}

void releaseAfter(std::function<void()> freeing)
{
    BackgroundWork::detach([freeing = std::move(freeing)]() mutable {
        freeing();
        // Destroys the callable with its captures before the trim, so their memory can be returned
        // too.
        freeing = nullptr;
#if defined(__GLIBC__)
        malloc_trim(0);
#endif
    });
}

} // namespace FreedMemory
