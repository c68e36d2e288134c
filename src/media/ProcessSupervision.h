#pragma once

#include "platform/SoundPriority.h"

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <chrono>
#include <functional>

// The common way this application drives a child process: the child is created
// and watched on the calling worker thread, which blocks until it has ended.
namespace ProcessSupervision {

// How a child is scheduled beside the application: as its starter is, or
// below it (the encoders of a build, which would otherwise take the
// processors from the player's sound on a busy machine).
enum class ChildPriority { ordinary, belowPlayback };

// The nice level of a child that runs below playback.
inline constexpr int belowPlaybackNiceLevel = ::belowPlaybackNiceLevel;

// Standard input on the null device, and the kernel asked to kill the child
// when the thread that started it goes away (the application died). The
// child's start is counted (see startedCount).
void prepareChild(QProcess& process, ChildPriority priority = ChildPriority::ordinary);

// Children started in this process after prepareChild: all of them, or those
// of one program (its file name, "ffmpeg"), or those of one program given an
// option among their arguments ("-version").
int startedCount();
int startedCount(const QString& programName);
int startedCount(const QString& programName, const QString& option);

struct Hooks {
    // New bytes from either stream, in the order they were read.
    std::function<void(const QByteArray&)> onStdout;
    std::function<void(const QByteArray&)> onStderr;
    // Asked on every 100 ms tick until it answers true once; then the child
    // gets SIGTERM, and SIGKILL on every tick from 5 seconds later while it
    // still runs.
    std::function<bool()> shouldTerminate;
    // Run the first tick at once instead of after 100 ms.
    bool tickAtStart = false;
};

// Drives an already started process until it has ended.
void superviseUntilFinished(QProcess& process, const Hooks& hooks);

// Drives a started process and asks it to stop once `limit` has passed since
// now (SIGKILL follows 5 seconds later). True when the limit stopped it.
bool superviseWithTimeLimit(QProcess& process, std::chrono::milliseconds limit, Hooks hooks);

// Appends `chunk` to `buffer`, keeping only the last `cap` bytes.
void appendCapped(QByteArray& buffer, const QByteArray& chunk, qsizetype cap);

// Strict UTF-8 decoding of a kept tail: when the tail was cut, a character
// split by the cut is skipped; any other invalid sequence gives empty text.
QString decodeTail(const QByteArray& bytes, bool wasCut);

} // namespace ProcessSupervision
