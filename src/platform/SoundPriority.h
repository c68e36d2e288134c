#pragma once

// The priority of the threads that carry the player's sound to the output:
// raised where the system allows it (the superuser, or a user whose limits
// allow a lower nice level, as desktops give the members of their audio
// groups), so that a busy machine does not keep them from running until the
// output runs short.

// The nice level they run at: that of a sound server's own threads.
inline constexpr int soundNiceLevel = -11;

// The nice level of a build's own work, below the player's sound and the
// desktop: its threads and the encoders it starts.
inline constexpr int belowPlaybackNiceLevel = 10;

// Lowers the calling thread to `belowPlaybackNiceLevel` (one already lower
// stays), and with it the threads and the children it starts from then on.
// Always allowed; a thread so lowered stays there (an ordinary user may not
// raise it again). Safe in a forked child before it runs its program.
void lowerBelowPlayback();

// Raises the calling thread's priority to the sound's; false where the
// system does not allow it. Where the system refuses it, the desktop's
// real-time service (RealtimeKit, on the system bus) is asked to raise it;
// a machine without the service is not asked again.
bool raiseSoundPriority();

// Lets the next raise ask the real-time service again, reaching the system
// bus anew (tests that start one).
void forgetRealtimeServiceForTesting();

// While it lives, the calling thread runs at the sound's priority where the
// system allows it, so that the threads it starts meanwhile (a sound
// server's connection) inherit it; `raised()` tells whether it could. The
// thread's own priority comes back after.
class ThreadsStartedWithSoundPriority {
public:
    ThreadsStartedWithSoundPriority();
    ~ThreadsStartedWithSoundPriority();
    ThreadsStartedWithSoundPriority(const ThreadsStartedWithSoundPriority&) = delete;
    ThreadsStartedWithSoundPriority& operator=(const ThreadsStartedWithSoundPriority&) = delete;
    bool raised() const { return m_raised; }

private:
    int m_own = 0;
    bool m_raised = false;
};
