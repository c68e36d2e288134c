/*
 * Plays one asset through a QMediaPlayer and turns Qt's reports into the engine's status and a
 * single end report. Loading and errors lead to setStatus. The end can come by two routes, Qt's
 * EndOfMedia and the timer that watches the forward end time, and both meet in reachEnd, where
 * m_endReported lets only the first through. A seek or a new end time clears that flag. Callers
 * deal in seconds, the player in milliseconds.
 */
#include "platform/QtPlaybackEngine.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaPlayer>

#include <cmath>
#include <limits>

QtPlaybackEngine::QtPlaybackEngine(std::shared_ptr<PlaybackAsset> asset, std::optional<double> forwardEndTime,
                                   QObject* parent)
    : PlaybackEngine(parent), m_asset(std::move(asset)), m_forwardEnd(forwardEndTime)
{
    m_player = new QMediaPlayer(this);
    m_output = new QAudioOutput(this);
    m_player->setAudioOutput(m_output);
    // The timer is only set up here, even when a forward end is given: the rate is still 0, and
    // setRate starts the watch.
    m_endWatch.setInterval(endWatchIntervalMs);
    connect(&m_endWatch, &QTimer::timeout, this, &QtPlaybackEngine::checkForwardEnd);

    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        switch (status) {
        case QMediaPlayer::LoadedMedia:
        case QMediaPlayer::BufferingMedia:
        case QMediaPlayer::BufferedMedia:
            setStatus(Status::readyToPlay);
            break;
        case QMediaPlayer::InvalidMedia:
            setStatus(Status::failed);
            break;
        case QMediaPlayer::EndOfMedia:
            reachEnd();
            break;
        default:
            break;
        }
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
        if (error != QMediaPlayer::NoError)
            setStatus(Status::failed);
    });
    // Comes after the connections, so that a status or error raised while the source is being set
    // finds its handler.
    m_player->setSource(m_asset ? m_asset->url() : QUrl());
}

QtPlaybackEngine::~QtPlaybackEngine()
{
    m_endWatch.stop();
    if (m_player) {
        // Disconnected before the stop, so that signals it raises cannot reach handlers of an
        // engine being destroyed. The player itself is a child object and is deleted by QObject's
        // destructor.
        m_player->disconnect(this);
        m_player->stop();
    }
}

void QtPlaybackEngine::setStatus(Status status)
{
    // A failed item stays failed; ready is reported once.
    if (m_status == status || m_status == Status::failed)
        return;
    m_status = status;
    if (status == Status::failed)
        m_endWatch.stop();
    emit statusChanged(status);
}

void QtPlaybackEngine::setForwardEndTime(std::optional<double> seconds)
{
    m_forwardEnd = seconds;
    // Lets the new end be reported even if an earlier one already was.
    m_endReported = false;
    updateEndWatch();
}

void QtPlaybackEngine::seek(double seconds, std::function<void(bool finished)> completion)
{
    // Infinite, NaN and negative positions all become 0; 1.2346 s becomes 1235 ms. This engine
    // never answers false, but the completion is dropped if the engine is destroyed before the
    // timer fires.
    const double target = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    m_player->setPosition(static_cast<qint64>(std::llround(target * 1000.0)));
    m_endReported = false;
    // Qt tells nothing when a seek is done; the position is taken at once,
    // so the completion follows on the next turn of the event loop.
    QTimer::singleShot(0, this, [completion = std::move(completion)] {
        if (completion)
            completion(true);
    });
}

void QtPlaybackEngine::setRate(float rate)
{
    // Negative and NaN rates fail the comparison and count as a pause.
    m_rate = rate > 0 ? rate : 0;
    if (m_rate > 0) {
        m_player->setPlaybackRate(m_rate);
        m_player->play();
    } else {
        m_player->pause();
    }
    updateEndWatch();
}

double QtPlaybackEngine::currentTime() const
{
    return static_cast<double>(m_player->position()) / 1000.0;
}

double QtPlaybackEngine::itemDuration() const
{
    // NaN rather than 0 for an unknown length, also when the player is ready but gives no positive
    // duration.
    if (m_status != Status::readyToPlay)
        return std::numeric_limits<double>::quiet_NaN();
    const qint64 ms = m_player->duration();
    return ms > 0 ? static_cast<double>(ms) / 1000.0 : std::numeric_limits<double>::quiet_NaN();
}

void QtPlaybackEngine::updateEndWatch()
{
    // Must be called after a change of the end time or the rate, since the timer runs only while
    // both call for it.
    if (m_forwardEnd && m_rate > 0 && m_status != Status::failed)
        m_endWatch.start();
    else
        m_endWatch.stop();
}

void QtPlaybackEngine::checkForwardEnd()
{
    if (!m_forwardEnd || m_endReported)
        return;
    // Playback can run past the end by about one interval: at rate 2, 50 ms cover 0.1 s of the
    // file, so with an end of 12.0 a check at 11.95 passes and the next, near 12.05, stops it.
    if (currentTime() >= *m_forwardEnd)
        reachEnd();
}

void QtPlaybackEngine::reachEnd()
{
    if (m_endReported)
        return;
    // Set before the pause, so that anything the pause sets off cannot report the end twice.
    m_endReported = true;
    // Like a player that stops at its end time: it stays paused there.
    m_rate = 0;
    m_player->pause();
    m_endWatch.stop();
    // Emitted last, so a listener may seek or set a rate from its slot without the lines above
    // undoing it.
    emit playedToEnd();
}

std::shared_ptr<PlaybackAsset> QtPlaybackEngineFactory::makeAsset(const QUrl& url)
{
    return std::make_shared<PlaybackAsset>(url);
}

std::unique_ptr<PlaybackEngine> QtPlaybackEngineFactory::makeEngine(const std::shared_ptr<PlaybackAsset>& asset,
                                                                    std::optional<double> forwardEndTime)
{
    return std::make_unique<QtPlaybackEngine>(asset, forwardEndTime);
}

bool QtPlaybackEngineFactory::hasAudioOutput()
{
    // Empty when no sound server answers, as on a machine without a sound device.
    return !QMediaDevices::audioOutputs().isEmpty();
}
