#pragma once

// The sound side of GstPlaybackEngine, on GStreamer's streaming threads: the
// state they share with the engine (Flow), and their work on the sound as it
// passes into and out of the stretching: the files' own audio cut out of
// their decoded sound, the forward end time, the speed (TempoStretch, which
// the engine drives itself, so it knows what it holds), the fades of a jump,
// a pause and a stop, a file's end made good, the end of the stream, and the
// next file handed to playbin. The pipeline's control stays with the engine
// (GstPlaybackEngine.cpp).

#include "platform/DecodedAudio.h"
#include "platform/GstPlaybackEngine.h"
#include "platform/TempoStretch.h"

#include <gst/gst.h>

#include <QByteArray>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace gst_playback {

inline constexpr double nanosecondsPerSecond = 1e9;

// A piece of the same file that begins within this of where the current one
// ends follows it without a seek; an end this close to the end of its file
// is the file's end.
inline constexpr double continuityTolerance = 0.1;

// The fades of a jump, a pause and a stop, and of the sound after them.
inline constexpr int fadeMilliseconds = 5;

// The stretching's output goes on in pieces of at most this much: the
// streaming thread, which waits in the desktop's sound output while that is
// full, comes by between them, so a fade written over what the output holds
// (overwriteLead) is had within this much of being asked for.
inline constexpr int outputPieceMilliseconds = 10;

// A sound server mixes what a stream sends ahead of what is heard, by up to
// its own latency (GstPlaybackOutput.cpp keeps it short). What lies past
// that, and this much more, can still be written over. On a machine busy
// enough for the larger output, the threads that write it (the streaming
// thread, the sound client's own) can be kept from running for tens of
// milliseconds between looking at the clock and the write reaching the
// server: a fade that came too late there would be cut into, so it is
// written further ahead.
inline constexpr guint64 overwriteMargin = 20 * GST_MSECOND;
inline constexpr guint64 busyOverwriteMargin = 60 * GST_MSECOND;

// The longest wait of playbin's request for the next file for the plan of
// what follows, however long the sound read ahead plays.
inline constexpr int followerWaitLimitMs = 30000;

// A decoder that trims a file's declared delay and padding itself tells the
// audio's length as the file's, within this.
inline constexpr double trimmedLengthTolerance = 0.002;

// The sound that follows a jump starts this far into the running time, so
// that the sound output holds this much silence before it. A sound server
// that had read ahead of the stream before it was held goes on from there
// when the stream is let go again (tens of milliseconds were seen); what it
// passes over is then silence rather than the fade in of the new sound.
inline constexpr guint64 restartLead = 60 * GST_MSECOND;

// After the fade of a jump, silence is written this far past the first
// moment the output can still take, over the sound it held before the jump.
inline constexpr guint64 silenceLead = 150 * GST_MSECOND;

// A file's end that its demuxer leaves out (qtdemux drops an AAC file's
// last frame when it is shorter than the others): at most this much is made
// good from the file's own end, decoded apart.
inline constexpr double tailSeconds = 0.15;

inline gint64 toClockTime(double seconds)
{
    return static_cast<gint64>(std::llround(std::max(0.0, seconds) * nanosecondsPerSecond));
}

inline double toSeconds(guint64 nanoseconds)
{
    return static_cast<double>(nanoseconds) / nanosecondsPerSecond;
}

// The sound reaches the stretching as interleaved 32-bit floats of this
// machine, so the engine can stretch it, fade it and cut it at an end.
inline constexpr const char* nativeFloat = G_BYTE_ORDER == G_LITTLE_ENDIAN ? "F32LE" : "F32BE";

// The one format of the sound the engine handles (`rate` 0: any rate): the
// first file's rate is kept for the whole queue, and every file is
// resampled and remixed to it before its crossing, so the output never
// changes its format (a sound output that does starts a new stream, a
// silence of tens of milliseconds) and a crossing between files of
// different rates or channel counts passes as one sound.
inline QByteArray outputFormat(int rate)
{
    QByteArray caps = QByteArrayLiteral("audio/x-raw,layout=interleaved,channels=2,format=") + nativeFloat;
    if (rate > 0)
        caps += QByteArrayLiteral(",rate=") + QByteArray::number(rate);
    return caps;
}

// The output bin after playbin (GstPlaybackOutput.cpp).
GstElement* makeOutputBin(const GstPlaybackOutput& output, GError** error);
// Gives the desktop's sound output its buffer sizes as the automatic sink
// makes it (`flow`: the engine's Flow).
void onElementAdded(GstBin* bin, GstBin* parent, GstElement* element, gpointer flow);
// Hands the test seam's sound to its capture function.
void onCaptureHandoff(GstElement* sink, GstBuffer* buffer, GstPad* pad, gpointer output);

// The streaming threads' callbacks; `flow` is the engine's Flow. The
// stretching is an element that passes the sound on as it comes (identity):
// the engine stretches it itself as it goes in.
// playbin has read a file to the end and asks what to play next.
void onAboutToFinish(GstElement* playbin, gpointer flow);
// The sound and the events going into the stretching.
GstPadProbeReturn onStretchIn(GstPad* pad, GstPadProbeInfo* info, gpointer flow);
// The sound leaving it.
GstPadProbeReturn onStretchOut(GstPad* pad, GstPadProbeInfo* info, gpointer flow);

} // namespace gst_playback

// What the engine's thread and GStreamer's streaming threads share, under
// `lock`. The streaming threads see the sound where it enters the stretching
// (some 0.2 s before it is heard) and where it leaves it.
struct GstPlaybackEngine::Flow {
    struct Item {
        quint64 id = 0;
        QByteArray uri;
        std::optional<double> start;
        std::optional<double> end;
        std::optional<PlaybackAudioSpan> span;
    };
    // From `runningStart` (the pipeline's running time) the sound heard is
    // item `itemId`'s at `position` (seconds in its file), going at `rate`.
    struct Span {
        guint64 runningStart = 0;
        quint64 itemId = 0;
        double position = 0;
        double rate = 1;
        double duration = 0; // of the item's file, 0 when unknown
    };
    // How the sound of `data` ends at its forward end time.
    enum class Ending {
        none,
        eosDue,      // cut there; the stream ends with the next buffer
        eosSent,     // the stream has ended
        droppingTail // the rest of the file is dropped; what follows is the next file or the file's own end
    };
    enum class Fade { none, fadingIn };
    // Sound ending for a jump or a stop: asked, fading out, then silent
    // until the flush that ends it.
    enum class Hush { none, fading, silent };

    std::mutex lock;
    GstPlaybackEngine* engine = nullptr;

    // The engine's item whose follower was last planned (setNextItem, also
    // when nothing follows), told to a wait for it in about-to-finish; a new
    // generation ends such a wait (before a seek or a change of state, which
    // the waiting thread would hold up).
    std::condition_variable followerDecided;
    quint64 decidedFor = 0;
    quint64 waitGeneration = 0;
    int followerWaitMs = 500;
    std::function<void(bool waiting)> followerWait;
    // Told of each piece of decoded sound before it is stretched (the test
    // seam's GstPlaybackOutput::decoded); called outside the lock.
    std::function<void(double seconds)> decoded;

    // The item whose sound passes now, the one planned to follow it, the one
    // a switch is to load, the ones playbin was given for its next streams
    // (in order; a stream may still come after a flush), and the one the
    // sound belongs to after the coming flush.
    Item data;
    std::optional<Item> next;
    std::optional<Item> switchTo;
    std::deque<Item> committed;
    std::optional<Item> afterFlush;
    Ending ending = Ending::none;
    double endedAt = 0;
    double dataDuration = 0;
    bool newStream = false;
    bool announceArrival = false;

    // The speed asked for, and the one the stretching's output plays now.
    // A change takes hold at the stretching's next stride, in place.
    double desiredRate = 1.0;
    double appliedRate = 1.0;
    Fade fade = Fade::none;
    gsize fadedIn = 0;
    // Sound or events of the engine's own on their way in: sound not yet
    // stretched (a file's end made good) and events pass the input's work;
    // the stretching's own output (`passing`) passes everything as it is.
    bool injecting = false;
    bool passing = false;

    // The stretching, and the places in what it was given that are still
    // to come out of it: each becomes a span once its output is made.
    struct Marked {
        quint64 itemId = 0;
        double position = 0;
        double duration = 0;
        // The first sound of a file playbin went on to by itself.
        bool started = false;
    };
    TempoStretch stretch;
    std::map<std::uint64_t, Marked> marks;
    std::uint64_t lastMark = 0;
    // The segment the stretching's output is timed in has gone on since the
    // output was last flushed; the next buffer sent on is placed by its time
    // rather than after the one before (a jump to later running time).
    bool outputSegmentSent = false;
    bool discontinuity = false;

    Hush hush = Hush::none;
    gsize hushed = 0;
    // Running time where the sound has faded out.
    guint64 silentFrom = 0;
    // What follows the flush that ends a hush fades in.
    bool fadeInAfterFlush = false;

    // A jump heard in place: the output plays on through it. Once the fade
    // of a jump has gone out nothing more is sent on (`hushDrops`), the
    // jump's flush stops before the stretching (`keepOutput`), and what
    // follows it is sent on in running time right after the fade, so it is
    // heard as soon as the output has played what it holds; had that run
    // out meanwhile, it starts a little after now (`catchUp`). The first
    // segment after such a flush ends a seek (`announceSought`). Until the
    // flush comes, the sound after the fade waits at the stretching's
    // output, so the file is read no further. The first
    // sound of a file a jump switched to waits (`holdNew`) until the engine
    // plays it, or is dropped by the flush of a seek into it.
    bool hushDrops = false;
    bool keepOutput = false;
    bool catchUp = false;
    bool announceSought = false;
    bool holdAfterFlush = false;
    bool holdNew = false;
    bool heldDropped = false;
    std::condition_variable released;
    // Whether the engine has the pipeline playing. While it has not, no
    // sound goes into the stretching: the output is prerolled with a gap
    // instead, and the sound waits in the output's preroll until it plays,
    // so it is stretched at the speed asked for by then (a speed chosen
    // while stopped or paused needs no flush), and its start fades in as the
    // stretching's first sound.
    bool running = false;
    // Sound has left the stretching since the output was last flushed.
    bool soundOut = false;
    // An end of stream has gone on to the output, which then takes no more
    // sound until it is flushed.
    bool outputEnded = false;
    // The pipeline whose clock gives the running time now.
    GstElement* pipeline = nullptr;
    // What the desktop's sound output holds (0 at the test seam), whether it
    // has the larger size (kept for the pipelines built after), and whether
    // the output running short has been told.
    guint64 outputBuffer = 0;
    bool outputGrown = false;
    // How far ahead of now what the desktop's output holds can still be
    // written over (0: not at all, as at the test seam), and what it was
    // sent lately, up to runningEnd, to write a fade over: a jump, a pause
    // and a stop then fade out soon after they are asked for, not once the
    // output has played all it holds. The sound written over it passes the
    // output's probe as it is (`overwriting`).
    guint64 overwriteLead = 0;
    std::vector<float> sentLately;
    bool overwriting = false;
    // The fade of the hush was written over what the output holds, and
    // silence is written over the rest until the jump's flush.
    bool overwritten = false;
    // Silence is written ahead over what the output holds after the fade
    // of a jump, until the sound after the jump goes on (silenceAhead).
    bool silencing = false;
    // What the desktop's output holds ends faded out, so that a machine too
    // busy to send the sound after it in time (the output runs dry) is heard
    // to fade out rather than to stop at full level: the last `tailFrames`
    // of what was sent went out faded, ending at `tailEnd` (running time),
    // and the sound that follows in time first writes them over as they
    // were (their unfaded sound is the end of sentLately). The stretching's
    // last sound at the end of the stream fades by itself (`finishing`).
    gsize tailFrames = 0;
    guint64 tailEnd = 0;
    bool finishing = false;
    // The output's clock as last looked at for the pace kept with it, and
    // whether it ran on then.
    bool paceSampled = false;
    bool paceRunning = false;
    guint64 paceNow = 0;
    std::chrono::steady_clock::time_point paceWall;
    // The pace is kept once the output has been sent this much sound since
    // it last started (the pipeline built, or the output flushed).
    guint64 paceAfter = 0;
    guint64 sentSinceStart = 0;
    // The threads that carry the sound run at a raised priority.
    bool soundPriority = false;
    bool starvedTold = false;

    // The audio of the file whose sound passes: the decoded sound before it
    // that is left out here, and its length (0: the file's own). Decided at
    // each segment, and kept by file for the seeks into it.
    double leadIn = 0;
    double audioLength = 0;
    std::map<QByteArray, double> leadIns;

    std::weak_ptr<Flow> self;
    // Where the last buffer of `data` that passed ends (the timestamp of
    // the sound after it).
    guint64 lastEnd = GST_CLOCK_TIME_NONE;
    // The ends of files, decoded apart once per file (empty while under way
    // or when the end cannot be had).
    std::map<QByteArray, std::shared_ptr<const DecodedAudio>> tails;

    // The last segment from upstream (the file's times) and where the sound
    // that left the stretching ends in running time.
    GstSegment upstream {};
    bool haveUpstream = false;
    guint64 runningEnd = 0;
    guint64 spanBase = 0;
    guint64 framesOut = 0;
    int sampleRate = 44100;
    int channels = 1;
    std::vector<Span> spans;
    // The segment the stretching's output is timed in.
    GstSegment outSegment {};
    // The output bin's format filter (the pipeline's), and whether its rate
    // has been fixed by the first file's.
    GstElement* format = nullptr;
    bool formatFixed = false;

    void reset(Item item);

    void addSpan(const Span& span);
    // The sound from `running` on is not to be heard (written over, or
    // passed over by a jump): its spans go.
    void forgetSpansFrom(guint64 running);

    // Where the sound that reaches `running` is, by the last span before it
    // (none without one).
    std::optional<Span> spanAt(guint64 running) const;

    // The audio of `data`, from what the decoders make of the file: a
    // parser that honours an encoder's header tells the audio's length as
    // the file's, and a demuxer that honours the edit list starts the
    // stream's time at the audio (its segment begins that much into the
    // media); otherwise the sound before the audio is left out here.
    void resolveSpan(double decodedLength, const GstSegment& segment);

    double streamTime(guint64 timestamp) const;

    // The item of an engine's item (its file, its times and its audio).
    static Item of(quint64 id, const std::shared_ptr<PlaybackAsset>& asset, std::optional<double> start,
                   std::optional<double> end)
    {
        return {id, asset ? asset->url().toEncoded() : QByteArray(), start, end,
                asset ? asset->audioSpan() : std::nullopt};
    }

    // The pipeline's running time now; none without a clock.
    std::optional<guint64> runningNow() const;

    // Lets the first sound of a switched-to file go on, or drops it.
    void releaseHeld(bool drop);
    // Lets every streaming thread waiting here go on (a flush, a stop).
    void releaseAll();
};
