#pragma once

// The playback engine over a GStreamer pipeline of our own: one playbin that
// decodes only the audio, with a sink of ours in which the engine stretches
// the sound itself (TempoStretch), so every speed keeps the voice's pitch
// (time-domain stretching, as a listener expects of a spoken-word player).
//
// One pipeline, and so one stream to the sound server, serves every file the
// engine plays: a sound server can take a second or more to start a new
// stream, and each file of a book would otherwise begin after a silence.
// - The next item (setNextItem) follows without a pause: a piece of the same
//   file that begins where the current one ends simply plays on; another file
//   is handed to playbin when it asks for one ("about-to-finish"), so its
//   sound follows the last sound of the current file in the same stream.
// - Another file asked for at once (replaceItem, and a seek to the file that
//   is ending while the next one is already under way) is had the same way,
//   after a flushing seek to the end of what plays.
// - The speed is the stretching's: a change while playing takes hold at its
//   next stride, in place, without a flush or a fade, and the stretching
//   goes on from the sound it was playing. It holds a few tens of
//   milliseconds of what it was given: a flush lets go of them, the end of
//   the stream plays them out to the very end of the sound and fades it,
//   and the next file's sound is heard once they have played.
// - The forward end time is kept by the engine as the sound passes: what lies
//   beyond is cut off and the stream ends there.
// - Each file plays exactly its audio. Where the file declares an encoder's
//   delay or priming and padding (PlaybackAudioSpan) that GStreamer's
//   decoders do not leave out, the engine leaves them out as the sound
//   passes and counts times in the audio; where the demuxer drops a file's
//   last, shorter frame, the engine decodes the file's end apart (libav)
//   and passes the missing sound on before the stream ends. A book cut
//   from one recording so plays as one.
// - A jump (a seek, another file), a pause and a stop while sound is heard
//   first fade the sound out over a few milliseconds. The desktop's output
//   is kept holding no more than it needs to ride out a busy machine, and
//   the fade is written over what it holds, some tens of milliseconds after
//   what is heard now, so it is heard that soon after it was asked for;
//   silence follows it there. A jump's flush then stops before the
//   stretching, the output plays on, and what follows the jump fades in
//   right after the fade. Where the output holds too little for that (and at
//   the test seam, which holds nothing), the sound on its way fades instead;
//   a pause or a stop waits until the fade has been heard, a flush then cuts
//   silence, and what follows fades in after a few tens of milliseconds of
//   silence (a sound server that read ahead of the stream before the jump
//   passes over that much of what comes next).
// - What the desktop's output holds always ends faded out over a few
//   milliseconds, and the sound that follows in time writes that end over as
//   it was: an output that runs dry (a machine too busy for the sound to be
//   had in time) is heard to fade out, and what comes after the silence
//   fades in.
//
// The engine maps the pipeline's running time (what the listener hears now)
// to items and positions from the segments it wrote, so the position is that
// of the sound being heard, also while the decoders are already on the next
// item; the switch to the next item is reported when its sound starts.
//
// The running time comes from the output's clock (the sound server's). A
// starved sound server has been seen to report a time centuries ahead, which
// the clock then holds: the positions would leap to the end and the sink
// would wait for ever before it reports the end. The engine takes no reading
// that runs ahead of the time passed while playing, and a pipeline whose
// clock has leapt is built anew, to play on from the last position heard.
//
// A desktop output that goes away while an item is ready (the sound server
// stopped or was restarted) ends its pipeline with an error of the sink.
// The engine then holds the position heard and looks for the output again
// for a few seconds: once one answers, a pipeline built anew plays on from
// there (or stays paused there); when none comes back, the item fails, as
// any unplayable item does. A pipeline built meanwhile (another file asked
// for) finds no sink that opens and gets the automatic sink's fake one,
// which plays to nothing: it is held the same way.
//
// The pipeline's control is in GstPlaybackEngine.cpp, the items (what
// follows, the switches to another file) in GstPlaybackQueue.cpp, the fades
// before a jump, a pause and a stop in GstPlaybackHush.cpp, the sound
// output (its bin, its buffer sizes, its going away) and the factory in
// GstPlaybackOutput.cpp,
// and the work on the sound itself, on GStreamer's streaming threads, in
// GstPlaybackFlow.h/.cpp.
//
// GStreamer is started (gst_init) when the first engine is made, not at the
// application's start. Bus messages and the reports of the streaming threads
// arrive on GStreamer's threads and are passed to the engine's thread.

#include "platform/PlaybackEngine.h"

#include <QElapsedTimer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

typedef struct _GstClock GstClock;
typedef struct _GstElement GstElement;
typedef struct _GstEvent GstEvent;
typedef struct _GstPad GstPad;
typedef struct _GstMessage GstMessage;

// Where an engine's sound goes. By default the desktop's sound output
// (GStreamer's automatic audio sink). With `capture` set, the sound is
// instead converted to mono 32-bit float samples at `captureRate` and handed
// to `capture`, in real time, on a GStreamer thread: the seam through which
// tests hear what the engine plays.
// `clock`, when set, gives each pipeline the engine builds its clock (a new
// reference), in place of the one the output provides.
// `captureStamps`, when set, is told with each captured buffer the running
// time it is stamped to be heard at (nanoseconds) and its sample count.
// `followerWaitMs`: how long playbin's request for the next file waits for
// the plan of what follows once the sound of the file it read to its end is
// heard (it waits as long as that sound is still to come, within a limit);
// `followerWait`, when set, is told on the streaming thread as such a wait
// begins (true) and ends (false).
// `outputReturnMs`: how long a desktop output that went away is looked for
// before the item fails.
// `largerOutput`: the desktop's output holds its larger buffer from the
// start, as on a machine busy when it is made.
// `decoded`, when set, is told on the streaming thread of each piece of the
// decoded sound on its way into the stretching, with its time in its file
// (seconds); the thread goes on once it returns: the seam through which
// tests keep the sound from coming, as a busy machine would.
struct GstPlaybackOutput {
    std::function<void(const float* samples, int count)> capture;
    int captureRate = 44100;
    std::function<void(quint64 running, int count)> captureStamps;
    std::function<GstClock*()> clock;
    int followerWaitMs = 500;
    std::function<void(bool waiting)> followerWait;
    int outputReturnMs = 6000;
    bool largerOutput = false;
    std::function<void(double seconds)> decoded;
};

class GstPlaybackEngine : public PlaybackEngine {
    Q_OBJECT
public:
    GstPlaybackEngine(std::shared_ptr<PlaybackAsset> asset, std::optional<double> forwardEndTime,
                      GstPlaybackOutput output = {}, QObject* parent = nullptr);
    ~GstPlaybackEngine() override;

    std::shared_ptr<PlaybackAsset> asset() const override { return m_item.asset; }
    Status status() const override { return m_status; }
    void setForwardEndTime(std::optional<double> seconds) override;
    std::optional<double> forwardEndTime() const override { return m_item.end; }
    void seek(double seconds, std::function<void(bool finished)> completion) override;
    void setRate(float rate) override;
    float rate() const override { return m_rate; }
    double currentTime() const override;
    double itemDuration() const override;
    bool replaceItem(const std::shared_ptr<PlaybackAsset>& asset, std::optional<double> forwardEndTime) override;
    void setNextItem(std::optional<PlaybackItem> next) override;
    void fadeOutAndDelete() override;

    // Whether GStreamer and the elements this engine needs (playbin,
    // identity) can be had on this machine; starts GStreamer on first use.
    static bool available();

    // How long a switch to another file may take before the pipeline is
    // built anew for it.
    static constexpr int switchDeadlineMs = 4000;

    // How far the running time may run ahead of the time passed since the
    // pipeline was set playing before its clock counts as having leapt.
    static constexpr double clockLeapSeconds = 10.0;

    // The longest wait for the fade before a jump or a stop to be heard; a
    // sound output whose clock does not move meanwhile is cut after it.
    static constexpr int hushWaitLimitMs = 400;

    // How often an output that went away is looked for.
    static constexpr int outputLookIntervalMs = 250;

    // A jump is heard in place when the output still holds at least this
    // much sound (milliseconds) once its fade has gone out; else it waits
    // for the fade to be heard and flushes the output.
    static constexpr int inPlaceLeadMs = 60;

    // The state shared with GStreamer's streaming threads.
    struct Flow;

private:
    friend struct GstPlaybackEngineAccess;
    friend struct GstPlaybackFlowAccess;

    struct Item {
        quint64 id = 0;
        std::shared_ptr<PlaybackAsset> asset;
        std::optional<double> start;
        std::optional<double> end;
    };
    // A change to another file under way in the running pipeline.
    struct Switch {
        quint64 itemId = 0;
        std::optional<double> seekTo;
        // A new item (replaceItem): ready is reported once it is there.
        bool announceReady = false;
        // The running pipeline could not switch: a new one was built for it.
        bool rebuilt = false;
        // Heard in place: the output played on.
        bool inPlace = false;
    };

    Item makeItem(std::shared_ptr<PlaybackAsset> asset, std::optional<double> start, std::optional<double> end);
    // Builds the pipeline (anew) for `m_item`, paused at its start.
    void buildPipeline();
    void destroyPipeline();
    void handleMessage(GstMessage* message, quint64 run);
    void becomeReady();
    void fail(const QString& why);
    void setStatus(Status status);
    // A flushing seek of the file that plays to `seconds`; false when
    // GStreamer refuses it.
    bool seekPipeline(double seconds);
    void finishSeeks(bool finished);
    void applyRate();
    void reachEnd();
    // The stream has ended: the end is reported once the output has played
    // what it holds, so that a caller that stops the engine then does not
    // cut the last sound off.
    void reachEndOnceHeard();
    void checkEndHeard();
    void setPlaying(bool playing);
    // Plays `m_item`'s file in the running pipeline (or a new one, when that
    // cannot be had): the sound of what plays ends at once.
    void startSwitch(std::optional<double> seekTo, bool announceReady);
    void switchArrived(quint64 itemId);
    void rebuildForSwitch();
    // Reports each next item whose sound has started by now.
    void checkBoundaries(bool all = false);
    // The pipeline's running time of what is heard now, in nanoseconds;
    // nothing while the clock has leapt.
    std::optional<quint64> runningTimeNow() const;
    // Builds the pipeline anew after its clock leapt, at the last position heard.
    void replaceLeapingClock();
    // The desktop output ran short of sound: it is made anew with the larger
    // buffer, once, to play on where the sound was (where the sound's
    // threads run at a raised priority, the output made next has it).
    void outputStarved();
    // An error of the desktop output's sink (`message`) while the item is
    // ready or a switch is under way: holdForOutput; false for any other error.
    bool holdForLostOutput(GstMessage* message);
    // Whether the pipeline's desktop output is the automatic sink's fake one,
    // which it takes where no sink opens (it plays to nothing).
    bool playsToNothing() const;
    // The position heard (or the switch under way) is held, the pipeline
    // stopped, and the output looked for again (true); false once the
    // output stayed away too long.
    bool holdForOutput();
    // Builds the pipeline anew once an output answers again; fails the item
    // once it has been away too long.
    void lookForOutput();
    double queryDuration() const;
    // The position of `m_item` heard at the pipeline's running time
    // `running`, by the segments written; none before its sound.
    std::optional<double> positionAt(quint64 running) const;
    // Fades out the sound that is heard and runs `action` once the fade has
    // reached the listener (at once when nothing is heard): a flush or a
    // stop then cuts silence, not the sound. A later call's action takes the
    // place of one still waiting. A `jump` (a seek, another file) that
    // finds the output holding sound enough runs once the fade has gone out,
    // and is heard in place: the output plays on through its flush.
    void hushThen(std::function<void()> action, bool jump = false);
    // A seek heard in place has reached the stretching: it is done.
    void seekLanded();
    // Sends `event` (a flushing seek) upstream from the stretching; with
    // `inPlace` its flush stops there, and the output plays on.
    bool seekUpstream(GstEvent* event, bool inPlace);
    // Ends a wait of playbin's request for the next file for the plan of
    // what follows: a seek, a pause or a stop waits for that thread.
    void releaseFollowerWait();
    void checkHush();
    // The running time at which the fade of a hush began, once it has gone
    // out (none before).
    std::optional<quint64> hushFadeStart() const;
    // Whether playbin reads a file other than the item's (the next one, or
    // one switched to), so that a seek of what it reads would not be the item's.
    bool readsAnotherFile() const;
    // Whether the flush of a jump now can be kept from the output.
    bool canJumpInPlace() const;
    // Whether the first sound of a file switched to in place waits.
    bool holdsNewSound() const;

    std::shared_ptr<Flow> m_flow;
    GstPlaybackOutput m_output;
    GstElement* m_pipeline = nullptr;
    // Counts the pipelines built; messages of an earlier one are stale.
    quint64 m_run = 0;
    Status m_status = Status::unknown;
    Item m_item;
    // The planned next item, and the plans given since the item was loaded
    // (the pipeline may already be on an earlier one).
    std::optional<Item> m_next;
    std::vector<Item> m_plans;
    quint64 m_lastItemId = 0;
    float m_rate = 0;
    bool m_playing = false;
    double m_duration = 0;
    // While a seek is under way the position is its target.
    std::optional<double> m_seekTarget;
    // A seek asked for before the item was ready, done once it is.
    std::optional<double> m_seekBeforeReady;
    // Paused while sound was heard: the sound faded out there, and what
    // followed the fade was not heard, so playing on starts there again.
    std::optional<double> m_resumeAt;
    std::vector<std::function<void(bool)>> m_seekCompletions;
    mutable double m_lastPosition = 0;
    // Played to the end: the position is where the sound ended.
    std::optional<double> m_endPosition;
    bool m_endReported = false;
    // A seek made while playing paused the pipeline; it plays on when done.
    bool m_resumeAfterSeek = false;
    std::optional<Switch> m_switch;
    QTimer m_switchDeadline;
    // Fires when the sound of the next item is due.
    QTimer m_boundaryTimer;
    // Since the pipeline was last set playing, and its running time then;
    // the clock is read now and then while it plays.
    QElapsedTimer m_playingFor;
    quint64 m_runningAtPlay = 0;
    mutable bool m_clockLeapt = false;
    QTimer m_clockWatch;
    // What waits for the fade of the sound to be heard, and since when.
    std::function<void()> m_afterHush;
    QTimer m_hushWatch;
    // Since the output went away (invalid while it is there), and the
    // looks for it meanwhile.
    QElapsedTimer m_outputLostFor;
    QTimer m_outputWatch;
    // Waits for the last sound of the stream to be heard.
    QTimer m_endWatch;
    QElapsedTimer m_endFor;
    QElapsedTimer m_hushFor;
    bool m_hushIsJump = false;
    // The jump being made (a hush's action, or the seek that follows a
    // switch heard in place) keeps the output playing.
    bool m_jumpInPlace = false;
    // Where the stretching takes the sound in (a reference).
    GstPad* m_stretchIn = nullptr;
};

class GstPlaybackEngineFactory : public PlaybackEngineFactory {
public:
    explicit GstPlaybackEngineFactory(GstPlaybackOutput output = {}) : m_output(std::move(output)) {}
    std::shared_ptr<PlaybackAsset> makeAsset(const QUrl& url) override;
    std::unique_ptr<PlaybackEngine> makeEngine(const std::shared_ptr<PlaybackAsset>& asset,
                                               std::optional<double> forwardEndTime) override;
    bool hasAudioOutput() override;

private:
    GstPlaybackOutput m_output;
};
