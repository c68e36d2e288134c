#include "platform/GstPlaybackEngine.h"

#include "platform/GstPlaybackFlow.h"
#include "platform/Log.h"
#include "platform/SoundPriority.h"

#include <gst/gst.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <utility>

using namespace gst_playback;

namespace {

// playbin's "flags": decode the audio only, so a cover picture stored as a
// video stream opens no window and costs no decoding.
constexpr guint playAudioOnly = 1u << 1;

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

// The bus messages, which arrive on GStreamer's threads.
struct GstPlaybackEngineAccess {
    using Flow = GstPlaybackEngine::Flow;

    struct BusContext {
        GstPlaybackEngine* engine;
        quint64 run;
    };

    static GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data)
    {
        switch (GST_MESSAGE_TYPE(message)) {
        case GST_MESSAGE_ERROR:
        case GST_MESSAGE_EOS:
        case GST_MESSAGE_ASYNC_DONE:
        case GST_MESSAGE_DURATION_CHANGED: {
            const auto* context = static_cast<const BusContext*>(data);
            GstPlaybackEngine* engine = context->engine;
            const quint64 run = context->run;
            std::shared_ptr<GstMessage> held(gst_message_ref(message), gst_message_unref);
            // Dropped unrun, with the message freed, when the engine is gone first.
            QMetaObject::invokeMethod(
                engine, [engine, held, run] { engine->handleMessage(held.get(), run); }, Qt::QueuedConnection);
            break;
        }
        case GST_MESSAGE_STREAM_STATUS: {
            // Told by each streaming thread as it starts its work.
            GstStreamStatusType type = GST_STREAM_STATUS_TYPE_CREATE;
            GstElement* owner = nullptr;
            gst_message_parse_stream_status(message, &type, &owner);
            if (type == GST_STREAM_STATUS_TYPE_ENTER)
                raiseSoundPriority();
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
        for (const char* name : {"playbin", "identity"}) {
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
    : PlaybackEngine(parent), m_flow(std::make_shared<Flow>()), m_output(std::move(output))
{
    m_flow->engine = this;
    m_flow->self = m_flow;
    m_flow->followerWaitMs = m_output.followerWaitMs;
    m_flow->followerWait = m_output.followerWait;
    m_flow->decoded = m_output.decoded;
    m_flow->outputGrown = m_output.largerOutput;
    m_item = makeItem(std::move(asset), std::nullopt, forwardEndTime);
    m_switchDeadline.setSingleShot(true);
    connect(&m_switchDeadline, &QTimer::timeout, this, &GstPlaybackEngine::rebuildForSwitch);
    m_boundaryTimer.setSingleShot(true);
    m_boundaryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_boundaryTimer, &QTimer::timeout, this, [this] { checkBoundaries(); });
    // Reading the position is what checks the clock.
    m_clockWatch.setInterval(500);
    connect(&m_clockWatch, &QTimer::timeout, this, [this] { currentTime(); });
    m_hushWatch.setInterval(5);
    m_hushWatch.setTimerType(Qt::PreciseTimer);
    connect(&m_hushWatch, &QTimer::timeout, this, &GstPlaybackEngine::checkHush);
    m_endWatch.setInterval(5);
    m_endWatch.setTimerType(Qt::PreciseTimer);
    connect(&m_endWatch, &QTimer::timeout, this, &GstPlaybackEngine::checkEndHeard);
    m_outputWatch.setInterval(outputLookIntervalMs);
    connect(&m_outputWatch, &QTimer::timeout, this, &GstPlaybackEngine::lookForOutput);
    buildPipeline();
}

GstPlaybackEngine::~GstPlaybackEngine()
{
    destroyPipeline();
    // Like any work queued for an object that is gone, an unfinished seek's
    // completion is dropped: its caller has moved on to another item.
    m_seekCompletions.clear();
}

void GstPlaybackEngine::buildPipeline()
{
    const auto failLater = [this](const QString& why) {
        // Reported on the next turn, as a caller connects after making the engine.
        QTimer::singleShot(0, this, [this, why] { fail(why); });
    };
    ++m_run;
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->reset(Flow::of(m_item.id, m_item.asset, m_item.start, m_item.end));
    }
    m_playing = false;
    if (!available() || !m_item.asset) {
        failLater(QStringLiteral("no player pipeline"));
        return;
    }
    m_pipeline = gst_element_factory_make("playbin", nullptr);
    GError* error = nullptr;
    GstElement* output = makeOutputBin(m_output, &error);
    if (!m_pipeline || !output) {
        if (output)
            gst_object_unref(gst_object_ref_sink(output));
        if (m_pipeline) {
            gst_object_unref(gst_object_ref_sink(m_pipeline));
            m_pipeline = nullptr;
        }
        failLater(QStringLiteral("the player pipeline could not be made%1")
                      .arg(error ? QStringLiteral(": ") + QString::fromUtf8(error->message) : QString()));
        if (error)
            g_error_free(error);
        return;
    }
    gst_object_ref_sink(m_pipeline);
    if (m_output.clock) {
        if (GstClock* clock = m_output.clock()) {
            gst_pipeline_use_clock(GST_PIPELINE(m_pipeline), clock);
            gst_object_unref(clock);
        }
    }
    if (GstElement* format = gst_bin_get_by_name(GST_BIN(output), "format")) {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->format = format;
        gst_object_unref(format);
    }
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->pipeline = m_pipeline;
    }
    if (GstElement* stretch = gst_bin_get_by_name(GST_BIN(output), "stretch")) {
        if (GstPad* in = gst_element_get_static_pad(stretch, "sink")) {
            m_stretchIn = GST_PAD(gst_object_ref(in));
            gst_pad_add_probe(in,
                              static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                           GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                           GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                              &gst_playback::onStretchIn, m_flow.get(), nullptr);
            gst_object_unref(in);
        }
        if (GstPad* out = gst_element_get_static_pad(stretch, "src")) {
            gst_pad_add_probe(out,
                              static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                           GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                              &gst_playback::onStretchOut, m_flow.get(), nullptr);
            gst_object_unref(out);
        }
        gst_object_unref(stretch);
    }
    if (!m_output.capture)
        g_signal_connect(m_pipeline, "deep-element-added", G_CALLBACK(onElementAdded), m_flow.get());
    if (m_output.capture) {
        if (GstElement* capture = gst_bin_get_by_name(GST_BIN(output), "capture")) {
            g_signal_connect(capture, "handoff", G_CALLBACK(onCaptureHandoff), &m_output);
            gst_object_unref(capture);
        }
    }
    const QByteArray uri = m_item.asset->url().toEncoded();
    g_object_set(m_pipeline, "uri", uri.constData(), "flags", playAudioOnly, "audio-sink", output, nullptr);
    g_signal_connect(m_pipeline, "about-to-finish", G_CALLBACK(&gst_playback::onAboutToFinish),
                     m_flow.get());

    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(
        bus, &GstPlaybackEngineAccess::onBusMessage, new GstPlaybackEngineAccess::BusContext{this, m_run},
        [](gpointer context) { delete static_cast<GstPlaybackEngineAccess::BusContext*>(context); });
    gst_object_unref(bus);

    // The sound output's own threads start meanwhile.
    const ThreadsStartedWithSoundPriority priority;
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->soundPriority = priority.raised();
    }
    if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        failLater(QStringLiteral("the file could not be opened for playing"));
}

void GstPlaybackEngine::destroyPipeline()
{
    if (!m_pipeline)
        return;
    releaseFollowerWait();
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->releaseAll();
    }
    // Stops and joins GStreamer's threads; after it no message comes.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    if (m_stretchIn) {
        gst_object_unref(m_stretchIn);
        m_stretchIn = nullptr;
    }
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->format = nullptr;
        m_flow->pipeline = nullptr;
    }
    m_playing = false;
    m_playingFor.invalidate();
    m_clockWatch.stop();
    m_clockLeapt = false;
}

void GstPlaybackEngine::handleMessage(GstMessage* message, quint64 run)
{
    if (run != m_run || !m_pipeline || m_status == Status::failed)
        return;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
        if (!holdForLostOutput(message))
            fail(errorText(message));
        break;
    case GST_MESSAGE_EOS: {
        // An end posted before a seek or a switch that is still under way is
        // of the old position (the flush has taken it back).
        if (m_seekTarget || m_switch || m_afterHush)
            break;
        // A sink whose clock leapt ahead lets the sound through at once and
        // ends it early: the pipeline built anew plays on instead.
        runningTimeNow();
        if (m_clockLeapt)
            break;
        // Every item whose sound has started is the one that ended.
        checkBoundaries(true);
        bool cut = false;
        double cutAt = 0;
        {
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            cut = m_flow->data.id == m_item.id && m_flow->ending != Flow::Ending::none;
            cutAt = m_flow->endedAt;
        }
        // At the forward end time (where the sound was cut) or the file's end.
        m_endPosition = cut && (m_duration <= 0 || cutAt < m_duration) ? cutAt : m_duration;
        reachEndOnceHeard();
        break;
    }
    case GST_MESSAGE_ASYNC_DONE: {
        // After the output went away: a pipeline built anew while none
        // answered plays to nothing; one that has an output has it back.
        if (m_outputLostFor.isValid()) {
            if (playsToNothing()) {
                if (holdForOutput())
                    break;
            } else {
                m_outputLostFor.invalidate();
            }
        }
        // A switch is done when the sound of its file has come (a new
        // pipeline: when it is ready).
        if (m_switch) {
            if (m_switch->rebuilt)
                switchArrived(m_switch->itemId);
            break;
        }
        // The item is ready, or the seeks made so far are done (a seek made
        // while playing then plays on).
        const bool resume = std::exchange(m_resumeAfterSeek, false);
        if (m_status == Status::unknown)
            becomeReady();
        else
            finishSeeks(true);
        if (resume && m_rate > 0 && m_status == Status::readyToPlay)
            setPlaying(true);
        break;
    }
    case GST_MESSAGE_DURATION_CHANGED:
        if (!m_switch) {
            if (const double length = queryDuration(); length > 0)
                m_duration = length;
        }
        break;
    default:
        break;
    }
}

double GstPlaybackEngine::queryDuration() const
{
    // A file that declares its audio is as long as that.
    if (m_item.asset && m_item.asset->audioSpan() && m_item.asset->audioSpan()->length > 0)
        return m_item.asset->audioSpan()->length;
    gint64 length = 0;
    if (m_pipeline && gst_element_query_duration(m_pipeline, GST_FORMAT_TIME, &length) && length > 0)
        return static_cast<double>(length) / nanosecondsPerSecond;
    return 0;
}

void GstPlaybackEngine::fadeOutAndDelete()
{
    // Nothing more is reported; what waited goes with the engine.
    blockSignals(true);
    m_seekCompletions.clear();
    m_boundaryTimer.stop();
    m_switchDeadline.stop();
    m_clockWatch.stop();
    m_outputWatch.stop();
    // No plan of what follows comes any more.
    releaseFollowerWait();
    hushThen([this] { deleteLater(); });
}

void GstPlaybackEngine::becomeReady()
{
    if (const double length = queryDuration(); length > 0)
        m_duration = length;
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        if (m_duration > 0)
            m_flow->dataDuration = m_duration;
    }
    setStatus(Status::readyToPlay);
    // A file switched to in place: its sound waits while the output plays
    // out what it holds, until it is played or sought.
    const bool held = holdsNewSound();
    if (m_seekBeforeReady) {
        // A seek asked for while loading.
        const double target = *std::exchange(m_seekBeforeReady, std::nullopt);
        m_jumpInPlace = held;
        const bool sent = seekPipeline(target);
        m_jumpInPlace = false;
        if (!sent)
            finishSeeks(false);
    }
    if (!held || m_rate > 0)
        applyRate();
}

void GstPlaybackEngine::fail(const QString& why)
{
    if (m_status == Status::failed)
        return;
    Log::warning(QStringLiteral("Player"),
                 QStringLiteral("cannot play %1: %2")
                     .arg(m_item.asset ? m_item.asset->url().toDisplayString() : QString(), why));
    m_seekTarget.reset();
    m_seekBeforeReady.reset();
    m_resumeAt.reset();
    m_resumeAfterSeek = false;
    m_switch.reset();
    m_switchDeadline.stop();
    m_boundaryTimer.stop();
    m_afterHush = {};
    m_hushWatch.stop();
    m_outputWatch.stop();
    m_outputLostFor.invalidate();
    if (m_pipeline) {
        releaseFollowerWait();
        {
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            m_flow->releaseAll();
        }
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        m_playing = false;
    }
    setStatus(Status::failed);
    finishSeeks(false);
}

void GstPlaybackEngine::setStatus(Status status)
{
    // A failed item stays failed; ready is reported once per item.
    if (m_status == status || m_status == Status::failed)
        return;
    m_status = status;
    emit statusChanged(status);
}

void GstPlaybackEngine::setForwardEndTime(std::optional<double> seconds)
{
    // Kept as the sound passes: it holds for what is played from now on (a
    // seek follows when what plays has already gone past it).
    m_item.end = seconds;
    m_endReported = false;
    const std::lock_guard<std::mutex> hold(m_flow->lock);
    if (m_flow->data.id == m_item.id)
        m_flow->data.end = seconds;
    if (m_flow->afterFlush && m_flow->afterFlush->id == m_item.id)
        m_flow->afterFlush->end = seconds;
}

void GstPlaybackEngine::releaseFollowerWait()
{
    const std::lock_guard<std::mutex> hold(m_flow->lock);
    ++m_flow->waitGeneration;
    m_flow->followerDecided.notify_all();
}

bool GstPlaybackEngine::seekPipeline(double seconds)
{
    const double target = m_duration > 0 ? std::min(seconds, m_duration) : seconds;
    // Paused for the seek and played again once it is done: the sound server
    // then has the sound from the new position before it plays on, rather
    // than dropping what comes late after a flush.
    // Heard in place, the seek keeps the output playing.
    const bool inPlace = m_jumpInPlace && canJumpInPlace();
    const bool pauseForSeek = !inPlace && m_rate > 0 && !m_resumeAfterSeek;
    if (pauseForSeek)
        setPlaying(false);
    double leadIn = 0;
    {
        // After the flush the sound is this item's again, and the planned
        // next item is still to come.
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->afterFlush = Flow::of(m_item.id, m_item.asset, m_item.start, m_item.end);
        if (m_next)
            m_flow->next = Flow::of(m_next->id, m_next->asset, m_next->start, m_next->end);
        const auto known = m_flow->leadIns.find(m_item.asset ? m_item.asset->url().toEncoded() : QByteArray());
        if (known != m_flow->leadIns.end())
            leadIn = known->second;
        m_flow->announceSought = inPlace;
    }
    releaseFollowerWait();
    // The decoders count in the file's decoded sound, the engine in its audio.
    const bool sent = seekUpstream(
        gst_event_new_seek(1.0, GST_FORMAT_TIME, static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                           GST_SEEK_TYPE_SET, toClockTime(target + leadIn), GST_SEEK_TYPE_NONE, -1),
        inPlace);
    if (!sent) {
        {
            // No flush ends a hush: the sound comes back.
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            m_flow->announceSought = false;
            if (m_flow->hush != Flow::Hush::none) {
                m_flow->hush = Flow::Hush::none;
                m_flow->releaseAll();
                m_flow->fade = Flow::Fade::fadingIn;
                m_flow->fadedIn = 0;
            }
        }
        if (pauseForSeek)
            setPlaying(true);
        return false;
    }
    m_resumeAfterSeek = m_resumeAfterSeek || pauseForSeek;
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

bool GstPlaybackEngine::readsAnotherFile() const
{
    const std::lock_guard<std::mutex> hold(m_flow->lock);
    const QByteArray uri = m_item.asset ? m_item.asset->url().toEncoded() : QByteArray();
    return !m_flow->committed.empty() || m_flow->data.uri != uri;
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
    if (m_switch) {
        // The switch under way goes there once its file has come.
        m_switch->seekTo = target;
        m_seekTarget = target;
        return;
    }
    // The sound heard fades out before the jump; meanwhile the position is
    // the one sought.
    m_seekTarget = target;
    m_resumeAt.reset();
    hushThen([this, target] {
        // A pause whose fade this took the place of.
        if (m_rate <= 0 && m_playing)
            setPlaying(false);
        if (readsAnotherFile()) {
            // playbin is already on the next file, whose sound is not heard
            // yet: the file that is heard is loaded again.
            startSwitch(target, false);
            return;
        }
        if (!seekPipeline(target))
            QTimer::singleShot(0, this, [this] { finishSeeks(false); });
    }, true);
}

void GstPlaybackEngine::setRate(float rate)
{
    m_rate = rate > 0 && std::isfinite(rate) ? rate : 0;
    if (m_status == Status::readyToPlay)
        applyRate();
}

void GstPlaybackEngine::setPlaying(bool playing)
{
    if (!m_pipeline)
        return;
    if (playing && !m_playing) {
        // Paused, the running time stands at the start time; from here it
        // goes on with the clock.
        const GstClockTime start = gst_element_get_start_time(m_pipeline);
        m_runningAtPlay = GST_CLOCK_TIME_IS_VALID(start) ? start : 0;
        m_playingFor.start();
        m_clockWatch.start();
    } else if (!playing) {
        m_playingFor.invalidate();
        m_clockWatch.stop();
    }
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->running = playing;
        if (playing)
            m_flow->releaseHeld(false);
    }
    gst_element_set_state(m_pipeline, playing ? GST_STATE_PLAYING : GST_STATE_PAUSED);
    m_playing = playing;
    if (playing)
        checkBoundaries();
    else
        m_boundaryTimer.stop();
}

void GstPlaybackEngine::applyRate()
{
    if (!m_pipeline || m_status != Status::readyToPlay || m_switch) {
        // What comes next carries the speed.
        if (m_rate > 0) {
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            m_flow->desiredRate = m_rate;
        }
        return;
    }
    if (m_rate <= 0) {
        m_resumeAfterSeek = false;
        // A pause does not hold up playbin's request for the next file:
        // playing on from where the sound faded reads the file's end again.
        if (m_playing)
            releaseFollowerWait();
        if (m_playing && !m_seekTarget && !m_afterHush) {
            // The sound fades out before the output is held; what plays on
            // meanwhile is silenced, and is played again after the pause,
            // from where the fade began.
            m_resumeAt = currentTime();
            hushThen([this] {
                if (const auto fadeStart = hushFadeStart())
                    if (const auto faded = positionAt(*fadeStart))
                        m_resumeAt = m_duration > 0 ? std::min(*faded, m_duration) : *faded;
                setPlaying(false);
            });
            return;
        }
        setPlaying(false);
        return;
    }
    if (m_resumeAt) {
        // Played on after a pause whose fade went out: from where it faded,
        // and in again.
        const double at = *std::exchange(m_resumeAt, std::nullopt);
        m_afterHush = {};
        m_hushWatch.stop();
        {
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            m_flow->desiredRate = m_rate;
        }
        // Paused in a file's last sound, playbin may be reading the next
        // file already: the file heard is loaded again, to play on from there.
        if (readsAnotherFile()) {
            startSwitch(at, false);
            return;
        }
        if (seekPipeline(at))
            return;
    }
    bool flushForRate = false;
    {
        // While sound is heard the speed changes in place, at the
        // stretching's next stride; while paused nothing is heard, and the
        // sound held ready is taken again at the new speed (a seek under
        // way brings it anyway).
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->desiredRate = m_rate;
        // Sound that waits for the engine to play has not been stretched yet.
        if (!m_flow->soundOut)
            m_flow->appliedRate = m_rate;
        flushForRate = std::abs(m_flow->appliedRate - m_rate) > 1e-6 && !m_playing && !m_seekTarget && !m_endPosition
            && m_flow->haveUpstream;
    }
    if (flushForRate && !seekPipeline(currentTime()))
        Log::warning(QStringLiteral("Player"), QStringLiteral("the speed %1 was refused").arg(m_rate));
    if (!m_resumeAfterSeek)
        setPlaying(true);
}

std::optional<quint64> GstPlaybackEngine::runningTimeNow() const
{
    if (!m_pipeline)
        return std::nullopt;
    GstState state = GST_STATE_VOID_PENDING;
    if (gst_element_get_state(m_pipeline, &state, nullptr, 0) == GST_STATE_CHANGE_FAILURE)
        return std::nullopt;
    if (state != GST_STATE_PLAYING) {
        const GstClockTime paused = gst_element_get_start_time(m_pipeline);
        return GST_CLOCK_TIME_IS_VALID(paused) ? std::optional<quint64>(paused) : std::nullopt;
    }
    GstClock* clock = gst_element_get_clock(m_pipeline);
    if (!clock)
        return std::nullopt;
    const GstClockTime now = gst_clock_get_time(clock);
    const GstClockTime base = gst_element_get_base_time(m_pipeline);
    gst_object_unref(clock);
    const quint64 running = now > base ? now - base : 0;
    if (m_playingFor.isValid() &&
        toSeconds(running) > toSeconds(m_runningAtPlay) + m_playingFor.elapsed() / 1000.0 + clockLeapSeconds) {
        if (!std::exchange(m_clockLeapt, true)) {
            auto* self = const_cast<GstPlaybackEngine*>(this);
            QMetaObject::invokeMethod(self, [self] { self->replaceLeapingClock(); }, Qt::QueuedConnection);
        }
        return std::nullopt;
    }
    return running;
}

void GstPlaybackEngine::outputStarved()
{
    if (!m_pipeline || m_status != Status::readyToPlay || m_switch || !m_playing || m_afterHush || m_seekTarget)
        return;
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        if (std::exchange(m_flow->outputGrown, true))
            return;
        // With the raised priority the output runs short seldom and briefly
        // (a cut of some 50 ms now and then with three busy processes per
        // processor), where making it anew cuts 0.15-0.35 s: the output made
        // next has the larger buffer.
        if (m_flow->soundPriority) {
            Log::info(QStringLiteral("Player"),
                      QStringLiteral("the sound output ran short; the next one made gets a larger buffer"));
            return;
        }
    }
    const double at = currentTime();
    Log::info(QStringLiteral("Player"),
              QStringLiteral("the sound output ran short; it gets a larger buffer, playing on from %1 s").arg(at));
    // The sound fades out first; the output is then made anew, with the
    // larger buffer, and plays on from where the fade began.
    hushThen([this, at] {
        m_resumeAfterSeek = false;
        m_endPosition.reset();
        m_boundaryTimer.stop();
        m_switch = Switch{m_item.id, at, false};
        rebuildForSwitch();
    });
}

void GstPlaybackEngine::replaceLeapingClock()
{
    if (!std::exchange(m_clockLeapt, false) || !m_pipeline || m_status != Status::readyToPlay || m_switch)
        return;
    const double at = m_duration > 0 ? std::min(m_lastPosition, m_duration) : m_lastPosition;
    Log::warning(QStringLiteral("Player"),
                 QStringLiteral("the sound output's clock leapt ahead; playing on from %1 s").arg(at));
    // Built anew paused, sought to where the sound was, and played on at
    // the speed asked for (unless paused meanwhile).
    m_resumeAfterSeek = false;
    m_endPosition.reset();
    m_boundaryTimer.stop();
    m_switch = Switch{m_item.id, at, false};
    rebuildForSwitch();
}

double GstPlaybackEngine::currentTime() const
{
    if (m_seekTarget)
        return *m_seekTarget;
    if (m_resumeAt)
        return *m_resumeAt;
    if (m_switch)
        return m_switch->seekTo.value_or(0);
    if (m_endPosition)
        return *m_endPosition;
    if (m_pipeline && m_status == Status::readyToPlay) {
        if (const auto now = runningTimeNow())
            if (const auto position = positionAt(*now))
                m_lastPosition = *position;
    }
    return m_duration > 0 ? std::min(m_lastPosition, m_duration) : m_lastPosition;
}

std::optional<double> GstPlaybackEngine::positionAt(quint64 running) const
{
    const std::lock_guard<std::mutex> hold(m_flow->lock);
    const Flow::Span* heard = nullptr;
    for (const Flow::Span& span : m_flow->spans)
        if (span.itemId == m_item.id && span.runningStart <= running)
            heard = &span;
    if (!heard)
        return std::nullopt;
    double position = heard->position +
                      (static_cast<double>(running) - static_cast<double>(heard->runningStart)) /
                          nanosecondsPerSecond * heard->rate;
    // The sound stops at the item's end.
    if (m_item.end && heard->position <= *m_item.end)
        position = std::min(position, *m_item.end);
    return position;
}

double GstPlaybackEngine::itemDuration() const
{
    if (m_status != Status::readyToPlay || m_duration <= 0)
        return std::numeric_limits<double>::quiet_NaN();
    return m_duration;
}
