#include "platform/SoundPriority.h"

#include <cerrno>
#include <sys/resource.h>

// On Linux the nice level is each thread's own (PRIO_PROCESS with 0: the
// calling thread), and a thread inherits its starter's.

bool raiseSoundPriority()
{
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    if (errno != 0)
        return false;
    return own <= soundNiceLevel || setpriority(PRIO_PROCESS, 0, soundNiceLevel) == 0;
}

ThreadsStartedWithSoundPriority::ThreadsStartedWithSoundPriority()
{
    errno = 0;
    m_own = getpriority(PRIO_PROCESS, 0);
    m_raised = errno == 0 && raiseSoundPriority();
}

ThreadsStartedWithSoundPriority::~ThreadsStartedWithSoundPriority()
{
    // Lowering one's own priority again is always allowed.
    if (m_raised)
        setpriority(PRIO_PROCESS, 0, m_own);
}
