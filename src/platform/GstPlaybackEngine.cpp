#include "platform/GstPlaybackEngine.h"

#include "platform/Log.h"
#include "platform/QtPlaybackEngine.h"

#include <gst/gst.h>

#include <QAudioDevice>
#include <QMediaDevices>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

namespace {

// playbin's "flags": decode the audio only, so a cover picture stored as a
// video stream opens no window and costs no decoding.
constexpr guint playAudioOnly = 1u << 1;

constexpr double nanosecondsPerSecond = 1e9;

gint64 toClockTime(double seconds)
{
    return static_cast<gint64>(std::llround(std::max(0.0, seconds) * nanosecondsPerSecond));
}

// The test seam's sink: mono float samples at a fixed rate, handed out in
// real time.
GstElement* makeCaptureSink(int rate, GError** error)
{
    const QByteArray description =
        QByteArrayLiteral("audioconvert ! audioresample ! audio/x-raw,format=F32LE,channels=1,layout=interleaved,rate=") +
        QByteArray::number(rate) + QByteArrayLiteral(" ! fakesink name=capture sync=true signal-handoffs=true");
    return gst_parse_bin_from_description(description.constData(), TRUE, error);
}

void onCaptureHandoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data)
{
    const auto* capture = static_cast<const std::function<void(const float*, int)>*>(data);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    (*capture)(reinterpret_cast<const float*>(map.data), static_cast<int>(map.size / sizeof(float)));
    gst_buffer_unmap(buffer, &map);
}

QString errorText(GstMessage* message)
{
    GError* error = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &error, &debug);
    QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("unknown error");
    if (debug)
        text += QStringLiteral(" (") + QString::fromUtf8(debug) + QLatin1Char(')');
    if (error)
        g_error_free(error);
    g_free(debug);
    return text;
}

} // namespace

// Hands the bus's messages, which arrive on GStreamer's threads, to the
// engine's own thread.
struct GstPlaybackEngineAccess {
    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data)
    {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_DURATION_CHANGED: {
            auto* engine = static_cast<GstPlaybackEngine*>(data);
            std::shared_ptr<GstMessage> held(gst_message_ref(message), gst_message_unref);
            // Dropped unrun, with the message freed, when the engine is gone first.
            QMetaObject::invokeMethod(
                engine, [engine, held] { engine->handleMessage(held.get()); }, Qt::QueuedConnection);
            break;
        }
        default:
            break;
        }
        return GST_BUS_DROP;
    }
};

bool GstPlaybackEngine::available()
{
    static std::once_flag once;
    static bool usable = false;
    std::call_once(once, [] {
        GError* error = nullptr;
        if (!gst_init_check(nullptr, nullptr, &error)) {
            Log::warning(QStringLiteral("Player"), QStringLiteral("GStreamer could not start: %1")
                                                       .arg(error ? QString::fromUtf8(error->message) : QString()));
            if (error)
                g_error_free(error);
            return;
        }
        for (const char* name : {"playbin", "scaletempo"}) {
            GstElementFactory* factory = gst_element_factory_find(name);
            if (!factory) {
                Log::warning(QStringLiteral("Player"),
                             QStringLiteral("the GStreamer element \"%1\" is missing").arg(QString::fromLatin1(name)));
                return;
            }
            gst_object_unref(factory);
        }
        usable = true;
    });
    return usable;
}

GstPlaybackEngine::GstPlaybackEngine(std::shared_ptr<PlaybackAsset> asset, std::optional<double> forwardEndTime,
                                     GstPlaybackOutput output, QObject* parent)
    : PlaybackEngine(parent), m_asset(std::move(asset)), m_output(std::move(output)), m_forwardEnd(forwardEndTime)
{
    const auto failLater = [this](const QString& why) {
        // Reported on the next turn, as a caller connects after making the engine.
        QTimer::singleShot(0, this, [this, why] { fail(why); });
    };
    if (!available() || !m_asset) {
        failLater(QStringLiteral("no player pipeline"));
        return;
    }
    m_pipeline = gst_element_factory_make("playbin", nullptr);
    GstElement* stretch = gst_element_factory_make("scaletempo", nullptr);
    if (!m_pipeline || !stretch) {
        if (stretch)
            gst_object_unref(gst_object_ref_sink(stretch));
        failLater(QStringLiteral("the player pipeline could not be made"));
        return;
    }
    gst_object_ref_sink(m_pipeline);
    const QByteArray uri = m_asset->url().toEncoded();
    g_object_set(m_pipeline, "uri", uri.constData(), "flags", playAudioOnly, "audio-filter", stretch, nullptr);

    if (m_output.capture) {
        GError* error = nullptr;
        GstElement* sink = makeCaptureSink(m_output.captureRate, &error);
        if (!sink) {
            failLater(QStringLiteral("the capture sink could not be made: %1")
                          .arg(error ? QString::fromUtf8(error->message) : QString()));
            if (error)
                g_error_free(error);
            return;
        }
        if (GstElement* capture = gst_bin_get_by_name(GST_BIN(sink), "capture")) {
            g_signal_connect(capture, "handoff", G_CALLBACK(onCaptureHandoff), &m_output.capture);
            gst_object_unref(capture);
        }
        g_object_set(m_pipeline, "audio-sink", sink, nullptr);
    }

    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, &GstPlaybackEngineAccess::onBusMessage, this, nullptr);
    gst_object_unref(bus);

    if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        failLater(QStringLiteral("the file could not be opened for playing"));
}

GstPlaybackEngine::~GstPlaybackEngine()
{
    if (m_pipeline) {
        // Stops and joins GStreamer's threads; after it no message comes.
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        GstBus* bus = gst_element_get_bus(m_pipeline);
        gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
        gst_object_unref(bus);
        gst_object_unref(m_pipeline);
        m_pipeline = nullptr;
    }
    // Like any work queued for an object that is gone, an unfinished seek's
    // completion is dropped: its caller has moved on to another item.
    m_seekCompletions.clear();
}

void GstPlaybackEngine::handleMessage(GstMessage* message)
{
    if (!m_pipeline || m_status == Status::failed)
        return;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        fail(errorText(message));
        break;
    case GST_MESSAGE_EOS:
        // An end posted before a seek that is still under way is of the old
        // position (the seek's flush has taken it back).
        if (m_seekTarget)
            break;
        // At the segment's stop (the forward end time) or the file's end.
        m_endPosition = m_segmentStop && (m_duration <= 0 || *m_segmentStop < m_duration) ? *m_segmentStop : m_duration;
        reachEnd();
        break;
    case GST_MESSAGE_ASYNC_DONE: {
        // The item is ready, or the seeks made so far are done (a seek made
        // while playing then plays on).
        const bool resume = std::exchange(m_resumeAfterSeek, false);
        if (m_status == Status::unknown)
            becomeReady();
        else
            finishSeeks(true);
        if (resume && m_rate > 0 && m_status == Status::readyToPlay)
            gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        break;
    }
    case GST_MESSAGE_DURATION_CHANGED: {
        gint64 length = 0;
        if (gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &length) && length > 0)
            m_duration = static_cast<double>(length) / nanosecondsPerSecond;
        break;
    }
    default:
        break;
    }
}

void GstPlaybackEngine::becomeReady()
{
    gint64 length = 0;
    if (gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &length) && length > 0)
        m_duration = static_cast<double>(length) / nanosecondsPerSecond;
    setStatus(Status::readyToPlay);
    if (m_seekBeforeReady || m_forwardEnd) {
        // A seek asked for while loading, or the stop at the forward end time.
        const double target = m_seekBeforeReady.value_or(0);
        m_seekBeforeReady.reset();
        if (!seekPipeline(target, m_rate > 0 ? m_rate : m_segmentRate))
            finishSeeks(false);
    }
    applyRate();
}

void GstPlaybackEngine::fail(const QString& why)
{
    if (m_status == Status::failed)
        return;
    Log::warning(QStringLiteral("Player"), QStringLiteral("cannot play %1: %2")
                                               .arg(m_asset ? m_asset->url().toDisplayString() : QString(), why));
    m_seekTarget.reset();
    m_seekBeforeReady.reset();
    m_resumeAfterSeek = false;
    if (m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
    setStatus(Status::failed);
    finishSeeks(false);
}

void GstPlaybackEngine::setStatus(Status status)
{
    // A failed item stays failed; ready is reported once.
    if (m_status == status || m_status == Status::failed)
        return;
    m_status = status;
    emit statusChanged(status);
}

void GstPlaybackEngine::setForwardEndTime(std::optional<double> seconds)
{
    m_forwardEnd = seconds;
    m_endReported = false;
    // The pipeline stops by itself at its segment's stop: a new end takes a
    // seek to where the listener is, carrying the new stop.
    if (m_pipeline && m_status == Status::readyToPlay && m_segmentStop != seconds)
        seekPipeline(currentTime(), m_rate > 0 ? m_rate : m_segmentRate);
}

bool GstPlaybackEngine::seekPipeline(double seconds, double rate)
{
    const double target = m_duration > 0 ? std::min(seconds, m_duration) : seconds;
    // Paused for the seek and played again once it is done: the sound server
    // then has the sound from the new position before it plays on, rather
    // than dropping what comes late after a flush.
    const bool pauseForSeek = m_rate > 0 && !m_resumeAfterSeek;
    if (pauseForSeek)
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    // The segment stops at the forward end time (at once when the target is
    // past it), so the end is exact whatever the load of this thread.
    const std::optional<double> stop =
        m_forwardEnd ? std::optional<double>(std::max(*m_forwardEnd, target)) : std::nullopt;
    const bool sent = gst_element_seek(m_pipeline, rate, GST_FORMAT_TIME,
                                       static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                       GST_SEEK_TYPE_SET, toClockTime(target), GST_SEEK_TYPE_SET,
                                       stop ? toClockTime(*stop) : gint64(GST_CLOCK_TIME_NONE));
    if (!sent) {
        if (pauseForSeek)
            gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
        return false;
    }
    m_resumeAfterSeek = m_resumeAfterSeek || pauseForSeek;
    m_segmentRate = rate;
    m_segmentStop = stop;
    m_endPosition.reset();
    m_seekTarget = target;
    m_lastPosition = target;
    return true;
}

void GstPlaybackEngine::finishSeeks(bool finished)
{
    m_seekTarget.reset();
    auto completions = std::exchange(m_seekCompletions, {});
    for (auto& completion : completions)
        if (completion)
            completion(finished);
}

void GstPlaybackEngine::seek(double seconds, std::function<void(bool finished)> completion)
{
    const double target = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    m_endReported = false;
    if (m_status == Status::failed || !m_pipeline) {
        QTimer::singleShot(0, this, [completion = std::move(completion)] {
            if (completion)
                completion(false);
        });
        return;
    }
    m_seekCompletions.push_back(std::move(completion));
    if (m_status == Status::unknown) {
        m_seekBeforeReady = target;
        m_lastPosition = target;
        return;
    }
    if (!seekPipeline(target, m_rate > 0 ? m_rate : m_segmentRate)) {
        QTimer::singleShot(0, this, [this] { finishSeeks(false); });
        return;
    }
}

void GstPlaybackEngine::setRate(float rate)
{
    m_rate = rate > 0 && std::isfinite(rate) ? rate : 0;
    if (m_status == Status::readyToPlay)
        applyRate();
}

void GstPlaybackEngine::applyRate()
{
    if (!m_pipeline || m_status != Status::readyToPlay)
        return;
    if (m_rate <= 0) {
        m_resumeAfterSeek = false;
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
        return;
    }
    // The new speed starts where the listener is: a seek to the position
    // being heard, at the new rate (it resumes playing once done).
    if (std::abs(m_segmentRate - m_rate) > 1e-6 && !seekPipeline(currentTime(), m_rate))
        Log::warning(QStringLiteral("Player"), QStringLiteral("the speed %1 was refused").arg(m_rate));
    if (!m_resumeAfterSeek)
        gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

double GstPlaybackEngine::currentTime() const
{
    if (m_seekTarget)
        return *m_seekTarget;
    if (m_endPosition)
        return *m_endPosition;
    if (m_pipeline && m_status == Status::readyToPlay) {
        gint64 position = 0;
        if (gst_element_query_position(m_pipeline, GST_FORMAT_TIME, &position) && position >= 0)
            m_lastPosition = static_cast<double>(position) / nanosecondsPerSecond;
    }
    return m_duration > 0 ? std::min(m_lastPosition, m_duration) : m_lastPosition;
}

double GstPlaybackEngine::itemDuration() const
{
    if (m_status != Status::readyToPlay || m_duration <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    return m_duration;
}

void GstPlaybackEngine::reachEnd()
{
    if (m_endReported)
        return;
    m_endReported = true;
    // Like a player that stops at its end time: it stays paused there.
    m_rate = 0;
    if (m_pipeline)
        gst_element_set_state(m_pipeline, GST_STATE_PAUSED);
    emit playedToEnd();
}

std::shared_ptr<PlaybackAsset> GstPlaybackEngineFactory::makeAsset(const QUrl& url)
{
    return std::make_shared<PlaybackAsset>(url);
}

std::unique_ptr<PlaybackEngine> GstPlaybackEngineFactory::makeEngine(const std::shared_ptr<PlaybackAsset>& asset,
                                                                     std::optional<double> forwardEndTime)
{
    if (GstPlaybackEngine::available())
        return std::make_unique<GstPlaybackEngine>(asset, forwardEndTime, m_output);
    // Without GStreamer's elements Qt Multimedia still plays, though a speed
    // other than 1x then changes the pitch.
    return std::make_unique<QtPlaybackEngine>(asset, forwardEndTime);
}

bool GstPlaybackEngineFactory::hasAudioOutput()
{
    if (m_output.capture)
        return true;
    // Empty when no sound server answers, as on a machine without a sound device.
    return !QMediaDevices::audioOutputs().isEmpty();
}

std::shared_ptr<PlaybackEngineFactory> makeDefaultPlaybackEngineFactory()
{
    return std::make_shared<GstPlaybackEngineFactory>();
}
