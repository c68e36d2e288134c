// The sound output of GstPlaybackEngine's pipelines: the bin after playbin
// (the one format, the stretching, the desktop's output or the test seam),
// the desktop output's buffer sizes, and the engine factory.

#include "platform/GstPlaybackEngine.h"

#include "platform/GstPlaybackFlow.h"
#include "platform/Log.h"
#include "platform/QtPlaybackEngine.h"
#include "platform/SoundPriority.h"

#include <gst/gst.h>

#include <QAudioDevice>
#include <QMediaDevices>
#include <QThread>

#include <algorithm>
#include <functional>
#include <mutex>

using namespace gst_playback;

namespace {

// How much sound the desktop's sound output is kept holding ahead of what is
// heard, in microseconds. It rides out a busy machine that keeps the player
// or the sound server from running for a while; a change of speed is heard
// once it has played. A jump, a pause and a stop fade out over it soon after
// they are asked for (overwriteMargin), not after it.
// The threads that carry the sound to the output run at a raised priority
// where the system allows it (SoundPriority.h): with three busy processes per
// processor beside it, a fifth of a second then lost nothing
// (bench/playback_under_load), where at the ordinary priority it lost
// 0.2-1.3 s a minute in cuts of up to 0.7 s, and only two fifths held.
// At that load it still ran short now and then (a cut of 60 ms in two
// minutes, and the output made anew), so the larger buffer is had from the
// start where the machine is that busy when the output is made, or where
// the priority cannot be raised and the machine has more work than
// processors (MachineLoad: work that competes with the player; a build's
// encoders, below it, are not counted). A machine that becomes busy later is found out as the output
// runs short (Flow::outputBuffer): at the ordinary priority the output is
// then made anew with the larger buffer, at the raised one (where it runs
// short seldom and briefly, and making it anew cuts more) the output made
// next has it.
constexpr gint64 outputBufferMicroseconds = 200000;
constexpr gint64 busyOutputBufferMicroseconds = 400000;

// The stream asked of the sound server: a sound server mixes what it is sent
// ahead of what is heard by up to its own latency, which PulseAudio takes
// from the stream's buffer ("buffer-time") and the size of the pieces it asks
// for ("latency-time"): half the buffer less two pieces. That is kept this
// short, so what the output holds past it can be written over; the stream's
// buffer then holds the sound kept ahead and a piece more, and the engine
// sends no more than it keeps (Flow::outputBuffer), so the server always has
// room and the streaming thread waits with the engine, not in the server.
constexpr gint64 mixedAheadMicroseconds = 20000;

struct StreamSizes {
    gint64 buffer = 0;
    gint64 piece = 0;
};

StreamSizes streamSizes(gint64 kept)
{
    const gint64 piece = kept + outputPieceMilliseconds * 1000 - 2 * mixedAheadMicroseconds;
    return {2 * mixedAheadMicroseconds + 2 * piece, piece};
}

} // namespace

namespace gst_playback {

// The engine's sink: the sound in its one format (outputFormat), the place
// of the stretching (after playbin's own queue, so a change of speed is
// heard as soon as the sound before it has played; the engine stretches the
// sound itself as it goes in), then the desktop's output or the test seam's
// sink (mono floats at a fixed rate, handed out in real time).
GstElement* makeOutputBin(const GstPlaybackOutput& output, GError** error)
{
    QByteArray description = QByteArrayLiteral("audioconvert ! audioresample ! capsfilter name=format caps=")
        + outputFormat(0) + QByteArrayLiteral(" ! identity name=stretch silent=true ! audioconvert ! audioresample ! ");
    if (output.capture)
        description += QByteArrayLiteral("audio/x-raw,channels=1,layout=interleaved,format=") + nativeFloat +
                       QByteArrayLiteral(",rate=") + QByteArray::number(output.captureRate) +
                       QByteArrayLiteral(" ! fakesink name=capture sync=true signal-handoffs=true");
    else
        description += QByteArrayLiteral("autoaudiosink");
    return gst_parse_bin_from_description(description.constData(), TRUE, error);
}

// The desktop's sound output, once the automatic sink has chosen it: an
// audio sink with a buffer of its own gets the engine's sizes, the larger
// one on a busy machine or once a smaller one ran short (`data`: the Flow).
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer data)
{
    if (!GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK))
        return;
    GObjectClass* type = G_OBJECT_GET_CLASS(element);
    if (!g_object_class_find_property(type, "buffer-time") || !g_object_class_find_property(type, "latency-time"))
        return;
    auto& flow = *static_cast<GstPlaybackEngine::Flow*>(data);
    const std::lock_guard<std::mutex> hold(flow.lock);
    flow.outputGrown = flow.outputGrown || machineBusyForSound(QThread::idealThreadCount(), flow.soundPriority);
    const gint64 buffer = flow.outputGrown ? busyOutputBufferMicroseconds : outputBufferMicroseconds;
    flow.outputBuffer = static_cast<guint64>(buffer) * GST_USECOND;
    flow.overwriteLead = static_cast<guint64>(mixedAheadMicroseconds) * GST_USECOND
        + (flow.outputGrown ? busyOverwriteMargin : overwriteMargin);
    const StreamSizes sizes = streamSizes(buffer);
    // The stream starts once it holds its buffer; its clock runs a little after.
    flow.paceAfter = static_cast<guint64>(sizes.buffer) * GST_USECOND + 120 * GST_MSECOND;
    g_object_set(element, "buffer-time", sizes.buffer, "latency-time", sizes.piece, nullptr);
}

void onCaptureHandoff(GstElement*, GstBuffer* buffer, GstPad* pad, gpointer data)
{
    const auto& output = *static_cast<const GstPlaybackOutput*>(data);
    GstMapInfo map;
    if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
        return;
    const int count = static_cast<int>(map.size / sizeof(float));
    output.capture(reinterpret_cast<const float*>(map.data), count);
    gst_buffer_unmap(buffer, &map);
    if (!output.captureStamps || !GST_BUFFER_PTS_IS_VALID(buffer))
        return;
    if (GstEvent* event = gst_pad_get_sticky_event(pad, GST_EVENT_SEGMENT, 0)) {
        GstSegment segment;
        gst_event_copy_segment(event, &segment);
        gst_event_unref(event);
        const guint64 running = gst_segment_to_running_time(&segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
        if (running != GST_CLOCK_TIME_NONE)
            output.captureStamps(running, count);
    }
}

} // namespace gst_playback

namespace {

// Whether the desktop's sound output can be opened now: the automatic sink
// finds a sink that opens (a sound server's sink connects to the server).
// Where none opens, the automatic sink takes a fake one that plays to nothing.
bool desktopOutputAnswers()
{
    GstElement* sink = gst_element_factory_make("autoaudiosink", nullptr);
    if (!sink)
        return false;
    gst_object_ref_sink(sink);
    bool opened = gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE;
    if (opened) {
        GstIterator* children = gst_bin_iterate_elements(GST_BIN(sink));
        GValue child = G_VALUE_INIT;
        while (gst_iterator_next(children, &child) == GST_ITERATOR_OK) {
            GstElementFactory* factory = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&child)));
            if (!factory || g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), "fakesink") == 0)
                opened = false;
            g_value_reset(&child);
        }
        g_value_unset(&child);
        gst_iterator_free(children);
    }
    gst_element_set_state(sink, GST_STATE_NULL);
    gst_object_unref(sink);
    return opened;
}

} // namespace

bool GstPlaybackEngine::holdForLostOutput(GstMessage* message)
{
    GstObject* source = GST_MESSAGE_SRC(message);
    // A file that cannot be read fails in its source or its decoder, never
    // in the sink.
    if (!source || !GST_IS_ELEMENT(source) || !GST_OBJECT_FLAG_IS_SET(source, GST_ELEMENT_FLAG_SINK))
        return false;
    return holdForOutput();
}

bool GstPlaybackEngine::playsToNothing() const
{
    // The test seam's sink is a fake one by design.
    if (m_output.capture || !m_pipeline)
        return false;
    const auto madeBy = [](GstObject* object, const char* name) {
        GstElementFactory* factory = object && GST_IS_ELEMENT(object) ? gst_element_get_factory(GST_ELEMENT(object))
                                                                      : nullptr;
        return factory && g_strcmp0(gst_plugin_feature_get_name(GST_PLUGIN_FEATURE(factory)), name) == 0;
    };
    bool fake = false;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(m_pipeline));
    GValue element = G_VALUE_INIT;
    while (gst_iterator_next(elements, &element) == GST_ITERATOR_OK) {
        auto* object = GST_OBJECT(g_value_get_object(&element));
        if (madeBy(object, "fakesink") && madeBy(GST_OBJECT_PARENT(object), "autoaudiosink"))
            fake = true;
        g_value_reset(&element);
    }
    g_value_unset(&element);
    gst_iterator_free(elements);
    return fake;
}

bool GstPlaybackEngine::holdForOutput()
{
    // The test seam's sink has no device to lose; an engine on its way out
    // has nothing to play on. An item's first pipeline that never had an
    // output is not held; one that was playing when another item was asked
    // for (a switch under way, or its fade) is.
    if (m_output.capture || !m_pipeline || signalsBlocked()
        || (m_status != Status::readyToPlay && !m_switch && !m_afterHush))
        return false;
    if (m_outputLostFor.isValid() && m_outputLostFor.elapsed() >= m_output.outputReturnMs)
        return false;
    // Where the sound was when the output went (a switch or a seek under
    // way: where it goes); the pipeline built anew plays on from there.
    const double at = currentTime();
    if (!m_switch)
        m_switch = m_status == Status::readyToPlay ? Switch {m_item.id, at, false}
                                                   : Switch {m_item.id, std::nullopt, true};
    m_lastPosition = at;
    if (!m_outputLostFor.isValid()) {
        m_outputLostFor.start();
        Log::warning(QStringLiteral("Player"),
                     QStringLiteral("the sound output went away at %1 s; looking for it again").arg(at));
    }
    // Nothing of the pipeline plays on; it is built anew once an output answers.
    m_resumeAt.reset();
    m_resumeAfterSeek = false;
    m_endPosition.reset();
    m_afterHush = {};
    m_hushWatch.stop();
    m_boundaryTimer.stop();
    m_switchDeadline.stop();
    releaseFollowerWait();
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->releaseAll();
    }
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    m_playing = false;
    m_playingFor.invalidate();
    m_clockWatch.stop();
    if (!m_outputWatch.isActive())
        m_outputWatch.start();
    return true;
}

void GstPlaybackEngine::lookForOutput()
{
    if (!m_switch || !m_outputLostFor.isValid()) {
        m_outputWatch.stop();
        return;
    }
    if (desktopOutputAnswers()) {
        m_outputWatch.stop();
        Log::info(QStringLiteral("Player"),
                  QStringLiteral("the sound output is back; playing on from %1 s").arg(m_switch->seekTo.value_or(0)));
        rebuildForSwitch();
        return;
    }
    if (m_outputLostFor.elapsed() >= m_output.outputReturnMs)
        fail(QStringLiteral("the sound output went away and did not come back"));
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
