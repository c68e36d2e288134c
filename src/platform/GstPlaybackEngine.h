#pragma once

// The playback engine over a GStreamer pipeline of our own: a playbin that
// decodes only the audio and passes it through "scaletempo", so every speed
// keeps the voice's pitch (time-domain stretching, as a listener expects of a
// spoken-word player). A speed change is a flushing seek to the position being
// heard with the new rate, so the position never jumps.
//
// GStreamer is started (gst_init) when the first engine is made, not at the
// application's start. Bus messages arrive on GStreamer's threads and are
// passed to the engine's thread. The forward end time is the stop of every
// seek's segment, so the pipeline itself ends there (no timer, no polling).

#include "platform/PlaybackEngine.h"

#include <functional>
#include <memory>
#include <vector>

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

// Where an engine's sound goes. By default the desktop's sound output
// (GStreamer's automatic audio sink). With `capture` set, the sound is
// instead converted to mono 32-bit float samples at `captureRate` and handed
// to `capture`, in real time, on a GStreamer thread: the seam through which
// tests hear what the engine plays.
struct GstPlaybackOutput {
    std::function<void(const float* samples, int count)> capture;
    int captureRate = 44100;
};

class GstPlaybackEngine : public PlaybackEngine {
    Q_OBJECT
public:
    GstPlaybackEngine(std::shared_ptr<PlaybackAsset> asset, std::optional<double> forwardEndTime,
                      GstPlaybackOutput output = {}, QObject* parent = nullptr);
    ~GstPlaybackEngine() override;

    std::shared_ptr<PlaybackAsset> asset() const override { return m_asset; }
    Status status() const override { return m_status; }
    void setForwardEndTime(std::optional<double> seconds) override;
    std::optional<double> forwardEndTime() const override { return m_forwardEnd; }
    void seek(double seconds, std::function<void(bool finished)> completion) override;
    void setRate(float rate) override;
    float rate() const override { return m_rate; }
    double currentTime() const override;
    double itemDuration() const override;

    // Whether GStreamer and the elements this engine needs (playbin,
    // scaletempo) can be had on this machine; starts GStreamer on first use.
    static bool available();

private:
    friend struct GstPlaybackEngineAccess;
    void handleMessage(GstMessage* message);
    void becomeReady();
    void fail(const QString& why);
    void setStatus(Status status);
    // A flushing seek to `seconds` at `rate`; false when GStreamer refuses it.
    bool seekPipeline(double seconds, double rate);
    void finishSeeks(bool finished);
    void applyRate();
    void reachEnd();

    std::shared_ptr<PlaybackAsset> m_asset;
    GstPlaybackOutput m_output;
    GstElement* m_pipeline = nullptr;
    Status m_status = Status::unknown;
    std::optional<double> m_forwardEnd;
    float m_rate = 0;
    // The rate of the pipeline's current segment (what it plays at when running).
    double m_segmentRate = 1.0;
    double m_duration = 0;
    // While a seek is under way the position is its target.
    std::optional<double> m_seekTarget;
    // A seek asked for before the item was ready, done once it is.
    std::optional<double> m_seekBeforeReady;
    std::vector<std::function<void(bool)>> m_seekCompletions;
    mutable double m_lastPosition = 0;
    // The segment's stop: the forward end time when the segment began.
    std::optional<double> m_segmentStop;
    // Played to the end: the position is that end (the sink's last position
    // may fall short of it by what the stretching holds back).
    std::optional<double> m_endPosition;
    bool m_endReported = false;
    // A seek made while playing paused the pipeline; it plays on when done.
    bool m_resumeAfterSeek = false;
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
