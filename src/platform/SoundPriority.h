#pragma once

#include <QString>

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

// The work that competes with the player's sound for the processors. Work
// placed below the player (a build's encoders, anyone's at a higher nice
// level) takes little from it, and is not counted.
struct MachineLoad {
    // The last minute's average of runnable tasks, of every priority.
    double average = 0;
    // Tasks runnable now at the player's priority or above it, and below
    // it, of other processes; and the player's own (the thread that reads
    // the table among them).
    int competingNow = 0;
    int belowNow = 0;
    int ownNow = 0;

    // What runs now at the player's priority or above, or the last minute's
    // average less what runs below it and the player's own now, whichever is
    // more: the player does not compete with itself.
    double competing() const;

    // Whether the sound output wants the larger buffer of a busy machine
    // from the start: with more competing work than `processors`, or more
    // than twice as much where the sound threads run at the raised priority.
    bool busyForSound(int processors, bool soundPriorityRaised) const;
};

// Read from the system (Linux's /proc under `procRoot`): the player's
// priority is the nice level `playerNiceLevel`, its process `ownProcess`
// (this one where not given).
MachineLoad readMachineLoad(int playerNiceLevel, const QString& procRoot = QStringLiteral("/proc"), long ownProcess = 0);

// Whether the sound output wants the larger buffer of a busy machine
// (MachineLoad::busyForSound), at this process's own nice level. The table
// of threads is read only where the machine's whole load would make it so.
bool machineBusyForSound(int processors, bool soundPriorityRaised);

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
