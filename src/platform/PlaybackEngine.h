#pragma once

// The audio player the book's player store drives: an engine made by a
// factory from an asset (the opened file). The engine plays the file from a
// position at a rate, stops by itself at an optional forward end time and
// reports when its item becomes ready, fails or plays to its end. Rate 0
// means paused. An engine may also take another file in place of its own
// (keeping its sound output open) and go on with a planned next item without
// a pause. Used on the main thread.

#include <QDateTime>
#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

// The part of a file's decoded sound that is its audio, as the file itself
// declares it: `leadIn` seconds of encoder delay or priming come first, then
// `length` seconds of audio, then the encoder's padding. An engine plays
// only the audio, and counts positions, end times and the file's length in
// it, whether or not its decoders leave the rest out themselves.
struct PlaybackAudioSpan {
    // Where the file declares it: an encoder's header in the stream (an
    // MP3's gapless header), or the container's edit list (MP4).
    enum class Declared { inStream, byContainer };
    double leadIn = 0;
    double length = 0;
    Declared declared = Declared::inStream;
};

// An opened file, made once and reused for later loads of the same file.
class PlaybackAsset {
public:
    explicit PlaybackAsset(QUrl url) : m_url(std::move(url)) {}
    virtual ~PlaybackAsset() = default;
    const QUrl& url() const { return m_url; }
    const std::optional<PlaybackAudioSpan>& audioSpan() const { return m_audioSpan; }
    void setAudioSpan(std::optional<PlaybackAudioSpan> span) { m_audioSpan = span; }
    // The file's modification date when it was opened (none when it could
    // not be read): a file changed since then is opened anew.
    const std::optional<QDateTime>& modificationDate() const { return m_modificationDate; }
    void setModificationDate(std::optional<QDateTime> date) { m_modificationDate = std::move(date); }

private:
    QUrl m_url;
    std::optional<PlaybackAudioSpan> m_audioSpan;
    std::optional<QDateTime> m_modificationDate;
};

// What to play: a file from `start` (none: its beginning) to `end` (none:
// its end), in seconds from the start of the file.
struct PlaybackItem {
    std::shared_ptr<PlaybackAsset> asset;
    std::optional<double> start;
    std::optional<double> end;
};

class PlaybackEngine : public QObject {
    Q_OBJECT
public:
    enum class Status { unknown, readyToPlay, failed };

    using QObject::QObject;
    ~PlaybackEngine() override = default;

    // The asset of the loaded item (none when the engine holds no item).
    virtual std::shared_ptr<PlaybackAsset> asset() const = 0;
    virtual Status status() const = 0;

    // Where playback stops by itself (seconds from the start of the file);
    // none plays to the end of the file and removes an earlier end.
    virtual void setForwardEndTime(std::optional<double> seconds) = 0;
    virtual std::optional<double> forwardEndTime() const = 0;

    // Moves to `seconds`; `completion` is called once the move is done (true)
    // or was given up (false), possibly on another turn of the event loop.
    virtual void seek(double seconds, std::function<void(bool finished)> completion) = 0;

    // Plays at `rate` when it is above 0, pauses at 0.
    virtual void setRate(float rate) = 0;
    virtual float rate() const = 0;
    void pause() { setRate(0); }

    // Position and length of the loaded file in seconds; the length is not a
    // finite number before the item is ready.
    virtual double currentTime() const = 0;
    virtual double itemDuration() const = 0;

    // Loads `asset` in place of the loaded item, as a new engine of it would
    // be: paused at its start, status unknown until statusChanged reports it
    // ready or failed; seeks and ends of the earlier item are dropped. False
    // when this engine cannot; the caller then makes a new engine.
    virtual bool replaceItem(const std::shared_ptr<PlaybackAsset>& /*asset*/, std::optional<double> /*forwardEndTime*/)
    {
        return false;
    }

    // What is to play when the loaded item ends (none: nothing). An engine
    // that can prepares it and goes on with it without a pause, emitting
    // advancedToNextItem when its sound starts; from then on the engine holds
    // that item (asset, forward end time, position and length are its own).
    // Otherwise the item ends as it would without one.
    virtual void setNextItem(std::optional<PlaybackItem> /*next*/) {}

    // Ends the engine's sound and the engine: an engine that can fades the
    // sound out first, so it does not stop with a click, and deletes itself
    // once the fade has been heard. Reports sent meanwhile carry no meaning.
    virtual void fadeOutAndDelete()
    {
        pause();
        delete this;
    }

signals:
    // The item's status changed (the first value is not reported).
    void statusChanged(PlaybackEngine::Status status);
    // The item played to its end or to its forward end time.
    void playedToEnd();
    // The next item (setNextItem) took over from the loaded one, which had
    // played to its end: its sound is heard from now on.
    void advancedToNextItem();
};

class PlaybackEngineFactory {
public:
    virtual ~PlaybackEngineFactory() = default;
    virtual std::shared_ptr<PlaybackAsset> makeAsset(const QUrl& url) = 0;
    // A new engine holding a new item of `asset`, paused at the start.
    virtual std::unique_ptr<PlaybackEngine> makeEngine(const std::shared_ptr<PlaybackAsset>& asset,
                                                       std::optional<double> forwardEndTime) = 0;
    // Whether there is an audio output to play to (a sound device reached
    // through the sound server); without one nothing would be heard.
    virtual bool hasAudioOutput() { return true; }
};

// The engine of this platform: a GStreamer pipeline that keeps the pitch at
// every speed (Qt Multimedia's media player when GStreamer's elements are
// missing).
std::shared_ptr<PlaybackEngineFactory> makeDefaultPlaybackEngineFactory();
