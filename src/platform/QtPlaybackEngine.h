#pragma once

// The playback engine over Qt Multimedia: a QMediaPlayer with its own
// QAudioOutput per loaded file. Qt reports no forward end time, so a 50 ms
// timer watches the position while an end is set and the player runs.

#include "platform/PlaybackEngine.h"

#include <QTimer>

class QAudioOutput;
class QMediaPlayer;

class QtPlaybackEngine : public PlaybackEngine {
    Q_OBJECT
public:
    QtPlaybackEngine(std::shared_ptr<PlaybackAsset> asset, std::optional<double> forwardEndTime,
                     QObject* parent = nullptr);
    ~QtPlaybackEngine() override;

    std::shared_ptr<PlaybackAsset> asset() const override { return m_asset; }
    Status status() const override { return m_status; }
    void setForwardEndTime(std::optional<double> seconds) override;
    std::optional<double> forwardEndTime() const override { return m_forwardEnd; }
    void seek(double seconds, std::function<void(bool finished)> completion) override;
    void setRate(float rate) override;
    float rate() const override { return m_rate; }
    double currentTime() const override;
    double itemDuration() const override;

    // How often the forward end time is checked while playing.
    static constexpr int endWatchIntervalMs = 50;

private:
    void setStatus(Status status);
    void checkForwardEnd();
    void reachEnd();
    void updateEndWatch();

    std::shared_ptr<PlaybackAsset> m_asset;
    QMediaPlayer* m_player = nullptr;
    QAudioOutput* m_output = nullptr;
    Status m_status = Status::unknown;
    std::optional<double> m_forwardEnd;
    float m_rate = 0;
    bool m_endReported = false;
    QTimer m_endWatch;
};

class QtPlaybackEngineFactory : public PlaybackEngineFactory {
public:
    std::shared_ptr<PlaybackAsset> makeAsset(const QUrl& url) override;
    std::unique_ptr<PlaybackEngine> makeEngine(const std::shared_ptr<PlaybackAsset>& asset,
                                               std::optional<double> forwardEndTime) override;
    bool hasAudioOutput() override;
};
