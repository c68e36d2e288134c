#include "platform/GstPlaybackEngine.h"

#include "platform/DecodedAudio.h"
#include "platform/Log.h"
#include "platform/QtPlaybackEngine.h"

#include <gst/gst.h>

#include <QAudioDevice>
#include <QMediaDevices>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <utility>

namespace {

// playbin's "flags": decode the audio only, so a cover picture stored as a
// video stream opens no window and costs no decoding.
constexpr guint playAudioOnly = 1u << 1;

constexpr double nanosecondsPerSecond = 1e9;

// A piece of the same file that begins within this of where the current one
// ends follows it without a seek; an end this close to the end of its file
// is the file's end.
constexpr double continuityTolerance = 0.1;

// A position past the end of any file.
constexpr double pastEveryEnd = 1e7;

// The fades around a change of speed while playing. scaletempo keeps what it
// held when it last stretched, and plays that first when it stretches again
// after playing 1x through: the fade in then lasts as long as that sound.
constexpr int fadeMilliseconds = 5;
constexpr int longFadeMilliseconds = 30;

// A decoder that trims a file's declared delay and padding itself tells the
// audio's length as the file's, within this.
constexpr double trimmedLengthTolerance = 0.002;

// After the running time of the fade's end, the wait also covers this
// before the sound output counts as having played it.
constexpr int hushMarginMs = 15;

// What the desktop's sound output holds (GStreamer's "buffer-time") and the
// size of each piece written to it ("latency-time"), in microseconds. The
// buffer rides out a busy machine that keeps the player or the sound server
// from running for a while: with three busy processes per processor beside
// it, a tenth of a second lost 0.2-0.7 s a minute in cuts of up to 0.3 s,
// 0.15 s still lost some, 0.2 s nothing (bench/playback_under_load; raising
// the streaming threads' priority did not help, the server is kept waiting
// as well). A jump, a stop and a change of speed wait for the sound in it,
// so it is kept no longer than that: Next is heard 0.2-0.35 s after the key
// (0.25-0.45 s on a machine three times busier than it has processors).
constexpr gint64 outputBufferMicroseconds = 200000;
constexpr gint64 outputLatencyMicroseconds = 10000;

// The sound that follows a jump starts this far into the running time, so
// that the sound output holds this much silence before it. A sound server
// that had read ahead of the stream before it was held goes on from there
// when the stream is let go again (tens of milliseconds were seen); what it
// passes over is then silence rather than the fade in of the new sound.
constexpr guint64 restartLead = 60 * GST_MSECOND;

// A file's end that its demuxer leaves out (qtdemux drops an AAC file's
// last frame when it is shorter than the others): at most this much is made
// good from the file's own end, decoded apart.
constexpr double tailSeconds = 0.15;

// The silence given to the stretching at the end of the stream, so that it
// plays out the sound it holds (some 50 ms at most).
constexpr int drainMilliseconds = 150;

gint64 toClockTime(double seconds)
{
    return static_cast<gint64>(std::llround(std::max(0.0, seconds) * nanosecondsPerSecond));
}

double toSeconds(guint64 nanoseconds)
{
    return static_cast<double>(nanoseconds) / nanosecondsPerSecond;
}

// A segment of a file's decoded sound as one of its audio, which begins
// `seconds` later (what lies before is not played).
void shiftBack(GstSegment& segment, double seconds)
{
    const auto by = static_cast<guint64>(toClockTime(seconds));
    const auto back = [by](guint64 value) { return value == GST_CLOCK_TIME_NONE ? value : value > by ? value - by : 0; };
    segment.start = back(segment.start);
    segment.stop = back(segment.stop);
    segment.time = back(segment.time);
    segment.position = back(segment.position);
}

// The sound reaches scaletempo as interleaved 32-bit floats of this machine,
// so the engine can fade it and cut it at an end.
constexpr const char* nativeFloat = G_BYTE_ORDER == G_LITTLE_ENDIAN ? "F32LE" : "F32BE";

// The one format of the sound the engine handles (`rate` 0: any rate): the
// first file's rate is kept for the whole queue, and every file is
// resampled and remixed to it before its crossing, so the output never
// changes its format (a sound output that does starts a new stream, a
// silence of tens of milliseconds) and a crossing between files of
// different rates or channel counts passes as one sound.
QByteArray outputFormat(int rate)
{
    QByteArray caps = QByteArrayLiteral("audio/x-raw,layout=interleaved,channels=2,format=") + nativeFloat;
    if (rate > 0)
        caps += QByteArrayLiteral(",rate=") + QByteArray::number(rate);
    return caps;
}

// The engine's sink: the sound in its one format (outputFormat), the stretching (after playbin's own queue, so a change
// of speed is heard as soon as the sound before it has played), then the
// desktop's output or the test seam's sink (mono floats at a fixed rate,
// handed out in real time).
GstElement* makeOutputBin(const GstPlaybackOutput& output, GError** error)
{
    QByteArray description = QByteArrayLiteral("audioconvert ! audioresample ! capsfilter name=format caps=") +
                             outputFormat(0) +
                             QByteArrayLiteral(" ! scaletempo name=stretch ! audioconvert ! audioresample ! ");
    if (output.capture)
        description += QByteArrayLiteral("audio/x-raw,channels=1,layout=interleaved,format=") + nativeFloat +
                       QByteArrayLiteral(",rate=") + QByteArray::number(output.captureRate) +
                       QByteArrayLiteral(" ! fakesink name=capture sync=true signal-handoffs=true");
    else
        description += QByteArrayLiteral("autoaudiosink");
    return gst_parse_bin_from_description(description.constData(), TRUE, error);
}

// The desktop's sound output, once the automatic sink has chosen it: an
// audio sink with a buffer of its own gets the engine's sizes.
void onElementAdded(GstBin*, GstBin*, GstElement* element, gpointer)
{
    if (!GST_OBJECT_FLAG_IS_SET(element, GST_ELEMENT_FLAG_SINK))
        return;
    GObjectClass* type = G_OBJECT_GET_CLASS(element);
    if (g_object_class_find_property(type, "buffer-time") && g_object_class_find_property(type, "latency-time"))
        g_object_set(element, "buffer-time", outputBufferMicroseconds, "latency-time", outputLatencyMicroseconds,
                     nullptr);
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

// What the engine's thread and GStreamer's streaming threads share, under
// `lock`. The streaming threads see the sound where it enters scaletempo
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
    enum class Fade { none, fadedOut, fadingIn };
    // Sound ending for a jump or a stop: asked, fading out, then silent
    // until the flush that ends it.
    enum class Hush { none, fading, silent };

    std::mutex lock;
    GstPlaybackEngine* engine = nullptr;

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

    // The speed asked for and the one the last segment carries; a change
    // while playing waits for the fade out.
    double desiredRate = 1.0;
    double appliedRate = 1.0;
    bool ratePending = false;
    Fade fade = Fade::none;
    gsize fadedIn = 0;
    int fadeInMilliseconds = fadeMilliseconds;
    bool injecting = false;

    Hush hush = Hush::none;
    gsize hushed = 0;
    // Running time where the sound has faded out.
    guint64 silentFrom = 0;
    // What follows the flush that ends a hush fades in.
    bool fadeInAfterFlush = false;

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

    // The last segment from upstream (rate 1, the file's times) and where
    // the sound that left scaletempo ends in running time.
    GstSegment upstream{};
    bool haveUpstream = false;
    guint64 runningEnd = 0;
    guint64 spanBase = 0;
    guint64 framesOut = 0;
    int sampleRate = 44100;
    int channels = 1;
    std::vector<Span> spans;
    // The output bin's format filter (the pipeline's), and whether its rate
    // has been fixed by the first file's.
    GstElement* format = nullptr;
    bool formatFixed = false;
    // The stream ends: the sound ends here (seconds in the file's audio),
    // silence follows it into the stretching.
    std::optional<double> drainFrom;

    void reset(Item item)
    {
        data = std::move(item);
        next.reset();
        switchTo.reset();
        committed.clear();
        afterFlush.reset();
        ending = Ending::none;
        endedAt = 0;
        dataDuration = 0;
        newStream = false;
        announceArrival = false;
        appliedRate = desiredRate;
        ratePending = false;
        fade = Fade::none;
        fadedIn = 0;
        injecting = false;
        hush = Hush::none;
        hushed = 0;
        fadeInAfterFlush = false;
        leadIn = 0;
        audioLength = 0;
        lastEnd = GST_CLOCK_TIME_NONE;
        haveUpstream = false;
        runningEnd = spanBase = framesOut = 0;
        spans.clear();
        format = nullptr;
        formatFixed = false;
        drainFrom.reset();
    }

    void addSpan(const Span& span)
    {
        spans.push_back(span);
        if (spans.size() > 64)
            spans.erase(spans.begin());
    }

    // Where the sound that reaches `running` is, by the last span.
    double positionAt(guint64 running) const
    {
        if (spans.empty())
            return 0;
        const Span& s = spans.back();
        return s.position + (static_cast<double>(running) - static_cast<double>(s.runningStart)) /
                                nanosecondsPerSecond * s.rate;
    }

    // When the sound of `position` is heard, by the last span.
    guint64 runningAt(double position) const
    {
        if (spans.empty())
            return runningEnd;
        const Span& s = spans.back();
        const double delta = std::max(0.0, position - s.position) / std::max(1e-6, s.rate);
        return s.runningStart + static_cast<guint64>(delta * nanosecondsPerSecond);
    }

    // The audio of `data`, from what the decoders make of the file: a
    // parser that honours an encoder's header tells the audio's length as
    // the file's, and a demuxer that honours the edit list starts the
    // stream's time at the audio (its segment begins that much into the
    // media); otherwise the sound before the audio is left out here.
    void resolveSpan(double decodedLength, const GstSegment& segment)
    {
        leadIn = 0;
        audioLength = 0;
        if (data.span && data.span->length > 0) {
            audioLength = data.span->length;
            dataDuration = audioLength;
            bool trimmed = false;
            if (data.span->declared == PlaybackAudioSpan::Declared::inStream) {
                trimmed = decodedLength > 0 && std::abs(decodedLength - data.span->length) <= trimmedLengthTolerance;
            } else if (segment.start != GST_CLOCK_TIME_NONE && segment.time != GST_CLOCK_TIME_NONE) {
                const double offset = toSeconds(segment.start) - toSeconds(segment.time);
                trimmed = std::abs(offset - data.span->leadIn) <= trimmedLengthTolerance;
            }
            leadIn = trimmed ? 0 : std::max(0.0, data.span->leadIn);
        }
        leadIns[data.uri] = leadIn;
    }

    double streamTime(guint64 timestamp) const
    {
        const guint64 t = gst_segment_to_stream_time(&upstream, GST_FORMAT_TIME, timestamp);
        return t == GST_CLOCK_TIME_NONE ? 0 : toSeconds(t);
    }
};

// The engine's callbacks from GStreamer's threads: bus messages, playbin's
// request for the next file, and the sound going into and out of scaletempo.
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
        default:
            break;
        }
        return GST_BUS_DROP;
    }

    static void post(Flow& flow, std::function<void(GstPlaybackEngine&)> work)
    {
        GstPlaybackEngine* engine = flow.engine;
        QMetaObject::invokeMethod(
            engine, [engine, work = std::move(work)] { work(*engine); }, Qt::QueuedConnection);
    }

    // playbin has read a file to the end and asks what to play next: the
    // file of a switch, else the planned next file when it starts at its
    // beginning and the current item ends with its file. Nothing else: a
    // stream that ends without one ends the playing.
    static void onAboutToFinish(GstElement* playbin, gpointer data)
    {
        auto& flow = *static_cast<Flow*>(data);
        QByteArray uri;
        {
            const std::lock_guard<std::mutex> hold(flow.lock);
            std::optional<Flow::Item> given;
            if (flow.switchTo) {
                given = std::exchange(flow.switchTo, std::nullopt);
            } else if (flow.next && flow.ending != Flow::Ending::eosDue && flow.ending != Flow::Ending::eosSent &&
                       flow.next->start.value_or(0) <= continuityTolerance) {
                given = std::exchange(flow.next, std::nullopt);
            }
            if (given) {
                uri = given->uri;
                flow.committed.push_back(std::move(*given));
            }
        }
        if (!uri.isEmpty())
            g_object_set(playbin, "uri", uri.constData(), nullptr);
    }

    // Runs `change` over the probed buffer's interleaved float samples, made writable.
    template <typename Change>
    static void changeSamples(GstPadProbeInfo* info, const Flow& flow, Change&& change)
    {
        GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READWRITE))
            return;
        const int channels = std::max(1, flow.channels);
        change(reinterpret_cast<float*>(map.data), channels, map.size / sizeof(float) / static_cast<gsize>(channels));
        gst_buffer_unmap(buffer, &map);
    }

    static void fade(GstPadProbeInfo* info, Flow& flow, bool out)
    {
        changeSamples(info, flow, [&flow, out](float* samples, int channels, gsize frames) {
            const gsize length = static_cast<gsize>(
                std::max(1, flow.sampleRate * (out ? fadeMilliseconds : flow.fadeInMilliseconds) / 1000));
            if (out) {
                // The last `length` frames go down to silence.
                const gsize from = frames > length ? frames - length : 0;
                for (gsize i = from; i < frames; ++i) {
                    const float gain = static_cast<float>(frames - 1 - i) / static_cast<float>(length);
                    for (int c = 0; c < channels; ++c)
                        samples[i * channels + c] *= gain;
                }
            } else {
                for (gsize i = 0; i < frames && flow.fadedIn < length; ++i, ++flow.fadedIn) {
                    const float gain = static_cast<float>(flow.fadedIn) / static_cast<float>(length);
                    for (int c = 0; c < channels; ++c)
                        samples[i * channels + c] *= gain;
                }
            }
        });
    }

    // The sound of a jump or a stop, on its way out: it fades out over
    // `length` frames, and silence follows until the flush that ends it.
    static void hush(GstPadProbeInfo* info, Flow& flow, gsize length)
    {
        changeSamples(info, flow, [&flow, length](float* samples, int channels, gsize frames) {
            gsize i = 0;
            for (; i < frames && flow.hushed < length; ++i, ++flow.hushed) {
                const float gain = 1.0f - static_cast<float>(flow.hushed + 1) / static_cast<float>(length);
                for (int c = 0; c < channels; ++c)
                    samples[i * channels + c] *= gain;
            }
            if (flow.hush == Flow::Hush::fading && flow.hushed >= length) {
                flow.hush = Flow::Hush::silent;
                flow.silentFrom = flow.spanBase + gst_util_uint64_scale(flow.framesOut + i, GST_SECOND,
                                                                        static_cast<guint64>(flow.sampleRate));
            }
            std::fill(samples + i * channels, samples + frames * channels, 0.0f);
        });
    }

    // The sound leaving scaletempo: the fades of a change of speed, and
    // where in running time the sound sent on ends.
    static GstPadProbeReturn onStretchOut(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto& flow = *static_cast<Flow*>(data);
        const std::lock_guard<std::mutex> hold(flow.lock);
        const gsize frameBytes = sizeof(float) * static_cast<gsize>(std::max(1, flow.channels));
        gsize frames = gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)) / frameBytes;
        const auto fadeLength = [&](int milliseconds) {
            return static_cast<gsize>(std::max(1, flow.sampleRate * milliseconds / 1000));
        };
        if (flow.hush == Flow::Hush::none && frames > 0 && std::exchange(flow.fadeInAfterFlush, false)) {
            // The first sound after a hush, whichever segment brought it.
            flow.fade = Flow::Fade::fadingIn;
            flow.fadedIn = 0;
            flow.fadeInMilliseconds = fadeMilliseconds;
        }
        if (flow.hush != Flow::Hush::none) {
            hush(info, flow, fadeLength(fadeMilliseconds));
        } else if (flow.ratePending && flow.fade == Flow::Fade::none && frames >= fadeLength(fadeMilliseconds)) {
            fade(info, flow, true);
            flow.fade = Flow::Fade::fadedOut;
        } else if (flow.fade == Flow::Fade::fadingIn && frames > 0) {
            fade(info, flow, false);
            if (flow.fadedIn >= fadeLength(flow.fadeInMilliseconds))
                flow.fade = Flow::Fade::none;
        }
        if (flow.drainFrom) {
            // Past the end of the sound only the silence given to drain the
            // stretching comes: it is not sent on.
            const double left = (*flow.drainFrom - flow.positionAt(flow.runningEnd)) / std::max(1e-6, flow.appliedRate);
            const auto kept =
                static_cast<gsize>(std::clamp(std::round(left * flow.sampleRate), 0.0, static_cast<double>(frames)));
            if (kept == 0)
                return GST_PAD_PROBE_DROP;
            if (kept < frames) {
                GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
                gst_buffer_resize(buffer, 0, static_cast<gssize>(kept * frameBytes));
                GST_BUFFER_DURATION(buffer) =
                    gst_util_uint64_scale(kept, GST_SECOND, static_cast<guint64>(flow.sampleRate));
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
            }
            frames = kept;
        }
        flow.framesOut += frames;
        flow.runningEnd =
            flow.spanBase + gst_util_uint64_scale(flow.framesOut, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        return GST_PAD_PROBE_OK;
    }

    // Decodes the last moments of the audio of `data`, which ends at `end`
    // (seconds), apart from the pipeline, once per file.
    static void requestTail(Flow& flow, double end)
    {
        if (flow.tails.count(flow.data.uri))
            return;
        flow.tails[flow.data.uri] = nullptr;
        const QString path = QUrl::fromEncoded(flow.data.uri).toLocalFile();
        if (path.isEmpty() || !(end > 0))
            return;
        QThreadPool::globalInstance()->start([weak = flow.self, uri = flow.data.uri, path, end] {
            std::optional<DecodedAudio> tail = DecodedAudio::read(path, std::max(0.0, end - tailSeconds), end);
            const std::shared_ptr<Flow> flow = weak.lock();
            if (!tail || !flow)
                return;
            const std::lock_guard<std::mutex> hold(flow->lock);
            flow->tails[uri] = std::make_shared<const DecodedAudio>(std::move(*tail));
        });
    }

    // Where the stream of `data` ends before the end its segment gives, the
    // missing sound is taken from the file's end decoded apart and passed on
    // ahead of the event that ends the stream.
    static void fillTail(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold)
    {
        if (!flow.haveUpstream || flow.ending != Flow::Ending::none || flow.leadIn > 0 ||
            flow.lastEnd == GST_CLOCK_TIME_NONE || flow.upstream.stop == GST_CLOCK_TIME_NONE)
            return;
        const double heardTo = flow.streamTime(flow.lastEnd);
        double until = flow.streamTime(flow.upstream.stop);
        if (flow.data.end)
            until = std::min(until, *flow.data.end);
        const auto known = flow.tails.find(flow.data.uri);
        const std::shared_ptr<const DecodedAudio> tail = known != flow.tails.end() ? known->second : nullptr;
        // A mono file's end is spread over the channels; another rate is not made good.
        if (!tail || tail->sampleRate != flow.sampleRate ||
            (tail->channels != flow.channels && tail->channels != 1) || until - heardTo > tailSeconds)
            return;
        const qsizetype first = std::llround((heardTo - tail->from) * flow.sampleRate);
        const qsizetype count =
            std::min<qsizetype>(std::llround((until - heardTo) * flow.sampleRate), tail->frames() - first);
        if (first < 0 || count <= 0)
            return;
        std::vector<float> sound(static_cast<std::size_t>(count * flow.channels));
        for (qsizetype i = 0; i < count; ++i)
            for (int c = 0; c < flow.channels; ++c)
                sound[static_cast<std::size_t>(i * flow.channels + c)] =
                    tail->samples[static_cast<std::size_t>((first + i) * tail->channels +
                                                           std::min(c, tail->channels - 1))];
        const gsize frameBytes = sizeof(float) * static_cast<gsize>(flow.channels);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, static_cast<gsize>(count) * frameBytes, nullptr);
        gst_buffer_fill(buffer, 0, sound.data(), static_cast<gsize>(count) * frameBytes);
        GST_BUFFER_PTS(buffer) = flow.lastEnd;
        GST_BUFFER_DURATION(buffer) =
            gst_util_uint64_scale(static_cast<guint64>(count), GST_SECOND, static_cast<guint64>(flow.sampleRate));
        flow.lastEnd += GST_BUFFER_DURATION(buffer);
        flow.injecting = true;
        hold.unlock();
        gst_pad_chain(pad, buffer);
        hold.lock();
        flow.injecting = false;
    }

    // Before the stream ends: stretching holds back the last moments it was
    // given until more comes, so it is given silence after them; it then
    // plays them out, fading into that silence.
    // `end` is where the sound ends (seconds in the file's audio); what the
    // stretching makes of the silence after it is not sent on.
    static void drainStretch(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold, double end)
    {
        if (std::abs(flow.appliedRate - 1.0) <= 1e-9 || !flow.haveUpstream)
            return;
        flow.drainFrom = end;
        const auto frames = static_cast<gsize>(flow.sampleRate * drainMilliseconds / 1000);
        const gsize bytes = frames * sizeof(float) * static_cast<gsize>(std::max(1, flow.channels));
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_memset(buffer, 0, 0, bytes);
        if (flow.lastEnd != GST_CLOCK_TIME_NONE)
            GST_BUFFER_PTS(buffer) = flow.lastEnd;
        GST_BUFFER_DURATION(buffer) =
            gst_util_uint64_scale(frames, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        flow.lastEnd = GST_CLOCK_TIME_NONE;
        const bool injecting = std::exchange(flow.injecting, true);
        hold.unlock();
        gst_pad_chain(pad, buffer);
        hold.lock();
        flow.injecting = injecting;
    }

    static GstPadProbeReturn onStretchIn(GstPad* pad, GstPadProbeInfo* info, gpointer data)
    {
        auto& flow = *static_cast<Flow*>(data);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER)
            return onBufferIn(pad, info, flow);
        return onEventIn(pad, info, flow);
    }

    static GstPadProbeReturn onEventIn(GstPad* pad, GstPadProbeInfo* info, Flow& flow)
    {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        std::unique_lock<std::mutex> hold(flow.lock);
        if (flow.injecting)
            return GST_PAD_PROBE_OK;
        switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_FLUSH_STOP:
            // Running time starts again at 0 with what comes after the flush.
            if (flow.afterFlush)
                flow.data = *std::exchange(flow.afterFlush, std::nullopt);
            flow.spans.clear();
            flow.runningEnd = flow.spanBase = flow.framesOut = 0;
            flow.ending = Flow::Ending::none;
            flow.fade = Flow::Fade::none;
            flow.haveUpstream = false;
            flow.drainFrom.reset();
            // The silence a hush left ends here; what comes fades in.
            if (flow.hush != Flow::Hush::none) {
                flow.hush = Flow::Hush::none;
                flow.fadeInAfterFlush = true;
                flow.runningEnd = flow.spanBase = restartLead;
            }
            break;
        case GST_EVENT_EOS:
            fillTail(pad, flow, hold);
            if (flow.lastEnd != GST_CLOCK_TIME_NONE)
                drainStretch(pad, flow, hold, flow.streamTime(flow.lastEnd));
            break;
        case GST_EVENT_STREAM_START:
            fillTail(pad, flow, hold);
            flow.lastEnd = GST_CLOCK_TIME_NONE;
            // playbin's next stream: the file it was given.
            if (!flow.committed.empty()) {
                flow.data = std::move(flow.committed.front());
                flow.committed.pop_front();
            }
            flow.newStream = true;
            flow.announceArrival = true;
            flow.ending = Flow::Ending::none;
            flow.drainFrom.reset();
            break;
        case GST_EVENT_CAPS: {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            if (const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr) {
                gst_structure_get_int(s, "rate", &flow.sampleRate);
                gst_structure_get_int(s, "channels", &flow.channels);
                flow.sampleRate = std::max(1, flow.sampleRate);
                flow.channels = std::max(1, flow.channels);
                if (flow.format && !std::exchange(flow.formatFixed, true)) {
                    GstCaps* fixed = gst_caps_from_string(outputFormat(flow.sampleRate).constData());
                    g_object_set(flow.format, "caps", fixed, nullptr);
                    gst_caps_unref(fixed);
                }
            }
            break;
        }
        case GST_EVENT_SEGMENT: {
            GstSegment segment;
            gst_event_copy_segment(event, &segment);
            if (segment.format != GST_FORMAT_TIME)
                break;
            const bool started = std::exchange(flow.newStream, false);
            const quint64 itemId = flow.data.id;
            // The file's length, asked of the decoders upstream (not under the lock).
            hold.unlock();
            gint64 length = 0;
            const bool known = gst_pad_peer_query_duration(pad, GST_FORMAT_TIME, &length) && length > 0;
            hold.lock();
            if (flow.data.id == itemId) {
                if (known)
                    flow.dataDuration = toSeconds(static_cast<guint64>(length));
                flow.resolveSpan(known ? toSeconds(static_cast<guint64>(length)) : 0.0, segment);
            }
            // Times from here on are the audio's: the sound before it is
            // left out as it passes.
            if (flow.leadIn > 0)
                shiftBack(segment, flow.leadIn);
            // The segment scaletempo sees carries the speed, and continues
            // the running time of what went out before it.
            flow.upstream = segment;
            flow.haveUpstream = true;
            flow.lastEnd = GST_CLOCK_TIME_NONE;
            if (flow.leadIn <= 0 && segment.stop != GST_CLOCK_TIME_NONE)
                requestTail(flow, flow.streamTime(segment.stop));
            segment.rate = flow.desiredRate;
            segment.base = flow.runningEnd;
            flow.appliedRate = flow.desiredRate;
            flow.ratePending = false;
            flow.fade = flow.fade == Flow::Fade::fadedOut ? Flow::Fade::fadingIn : Flow::Fade::none;
            flow.fadedIn = 0;
            flow.fadeInMilliseconds = fadeMilliseconds;
            flow.spanBase = flow.runningEnd;
            flow.framesOut = 0;
            flow.addSpan({flow.runningEnd, flow.data.id, flow.streamTime(segment.start), flow.appliedRate,
                          flow.dataDuration});
            GstEvent* replaced = gst_event_new_segment(&segment);
            gst_event_set_seqnum(replaced, gst_event_get_seqnum(event));
            gst_event_unref(event);
            GST_PAD_PROBE_INFO_DATA(info) = replaced;
            if (started)
                post(flow, [](GstPlaybackEngine& engine) { engine.checkBoundaries(); });
            break;
        }
        default:
            break;
        }
        return GST_PAD_PROBE_OK;
    }

    // Ends the stream here: the buffer in hand is dropped and upstream told
    // the stream is over.
    static GstPadProbeReturn endStream(GstPad* pad, GstPadProbeInfo* info, Flow& flow,
                                       std::unique_lock<std::mutex>& hold)
    {
        flow.ending = Flow::Ending::eosSent;
        drainStretch(pad, flow, hold, flow.endedAt);
        flow.injecting = true;
        hold.unlock();
        gst_pad_send_event(pad, gst_event_new_eos());
        hold.lock();
        flow.injecting = false;
        gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = nullptr;
        GST_PAD_PROBE_INFO_FLOW_RETURN(info) = GST_FLOW_EOS;
        return GST_PAD_PROBE_HANDLED;
    }

    static GstPadProbeReturn onBufferIn(GstPad* pad, GstPadProbeInfo* info, Flow& flow)
    {
        std::unique_lock<std::mutex> hold(flow.lock);
        // The engine's own sound (a file's end it made good) passes as it is.
        if (flow.injecting)
            return GST_PAD_PROBE_OK;
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (std::exchange(flow.announceArrival, false)) {
            const quint64 itemId = flow.data.id;
            post(flow, [itemId](GstPlaybackEngine& engine) { engine.switchArrived(itemId); });
        }
        switch (flow.ending) {
        case Flow::Ending::none:
            break;
        case Flow::Ending::eosDue:
            return endStream(pad, info, flow, hold);
        case Flow::Ending::eosSent:
        case Flow::Ending::droppingTail:
            return GST_PAD_PROBE_DROP;
        }
        if (!flow.haveUpstream || !GST_BUFFER_PTS_IS_VALID(buffer))
            return GST_PAD_PROBE_OK;
        const gsize frameBytes = sizeof(float) * static_cast<gsize>(std::max(1, flow.channels));
        gsize frames = gst_buffer_get_size(buffer) / frameBytes;
        // Sound a decoder made only to start up (an AAC file's priming,
        // before the start its edit list gives), handed on stamped as
        // lasting next to nothing: it is not part of the audio.
        if (GST_BUFFER_DURATION_IS_VALID(buffer) && frames > 0 &&
            GST_BUFFER_DURATION(buffer) * 2 <
                gst_util_uint64_scale(frames, GST_SECOND, static_cast<guint64>(flow.sampleRate)))
            return GST_PAD_PROBE_DROP;
        if (flow.leadIn > 0) {
            // The sound before the audio is left out, and the rest is timed
            // from the audio's start.
            const guint64 by = static_cast<guint64>(toClockTime(flow.leadIn));
            const guint64 at = GST_BUFFER_PTS(buffer);
            if (at < by) {
                const gsize skip = static_cast<gsize>(std::llround(toSeconds(by - at) * flow.sampleRate));
                if (skip >= frames)
                    return GST_PAD_PROBE_DROP;
                GstBuffer* rest =
                    gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, skip * frameBytes, (frames - skip) * frameBytes);
                frames -= skip;
                GST_BUFFER_PTS(rest) = 0;
                GST_BUFFER_DURATION(rest) =
                    gst_util_uint64_scale(frames, GST_SECOND, static_cast<guint64>(flow.sampleRate));
                gst_buffer_unref(buffer);
                buffer = rest;
            } else {
                buffer = gst_buffer_make_writable(buffer);
                GST_BUFFER_PTS(buffer) = at - by;
            }
            GST_PAD_PROBE_INFO_DATA(info) = buffer;
        }
        const guint64 pts = GST_BUFFER_PTS(buffer);
        flow.lastEnd = pts + gst_util_uint64_scale(frames, GST_SECOND, static_cast<guint64>(flow.sampleRate));

        // A change of speed while playing, once the sound before it has faded out.
        if (flow.ratePending && flow.fade == Flow::Fade::fadedOut && pts >= flow.upstream.start) {
            const double heard = flow.positionAt(flow.runningEnd);
            guint64 start = pts;
            // Stretching holds some sound back; the new segment takes it on
            // from where the sound sent out ends. At 1x scaletempo lets the
            // sound through as it comes, so the segment starts here.
            if (std::abs(flow.desiredRate - 1.0) > 1e-9) {
                const double backAt = toSeconds(flow.upstream.start) + heard - toSeconds(flow.upstream.time);
                const guint64 back = static_cast<guint64>(std::max(0.0, backAt) * nanosecondsPerSecond);
                if (back >= flow.upstream.start && back < pts)
                    start = back;
            }
            GstSegment segment = flow.upstream;
            segment.rate = flow.desiredRate;
            segment.base = flow.runningEnd;
            segment.time = flow.upstream.time + (start - flow.upstream.start);
            segment.start = start;
            segment.position = start;
            const bool stretchesAgain = std::abs(flow.appliedRate - 1.0) <= 1e-9;
            flow.appliedRate = flow.desiredRate;
            flow.ratePending = false;
            flow.fade = Flow::Fade::fadingIn;
            flow.fadedIn = 0;
            flow.fadeInMilliseconds = stretchesAgain ? longFadeMilliseconds : fadeMilliseconds;
            flow.spanBase = flow.runningEnd;
            flow.framesOut = 0;
            flow.addSpan({flow.runningEnd, flow.data.id, toSeconds(segment.time), flow.appliedRate, flow.dataDuration});
            flow.injecting = true;
            hold.unlock();
            gst_pad_send_event(pad, gst_event_new_segment(&segment));
            hold.lock();
            flow.injecting = false;
        }

        // The forward end time, or the end of the audio where the file
        // declares padding after it.
        std::optional<double> endAt = flow.data.end;
        if (flow.audioLength > 0 && (!endAt || *endAt > flow.audioLength))
            endAt = flow.audioLength;
        if (!endAt)
            return GST_PAD_PROBE_OK;
        const double end = *endAt;
        const double position = flow.streamTime(pts);
        if (position + static_cast<double>(frames) / flow.sampleRate <= end + 1e-9)
            return GST_PAD_PROBE_OK;
        if (flow.next && flow.next->uri == flow.data.uri &&
            std::abs(flow.next->start.value_or(0) - end) <= continuityTolerance) {
            // The next piece of this file begins here: it plays on.
            const guint64 at = flow.runningAt(end);
            flow.data = *std::exchange(flow.next, std::nullopt);
            flow.addSpan({at, flow.data.id, end, flow.appliedRate, flow.dataDuration});
            post(flow, [](GstPlaybackEngine& engine) { engine.checkBoundaries(); });
            return GST_PAD_PROBE_OK;
        }
        // Cut at the end. When the file ends about there too, or playbin
        // already has the next file, the rest of this one is dropped and the
        // stream goes on; otherwise it ends after what is kept.
        const gsize kept = static_cast<gsize>(std::clamp(std::round((end - position) * flow.sampleRate), 0.0,
                                                         static_cast<double>(frames)));
        flow.endedAt = std::max(end, position);
        const bool tail =
            !flow.committed.empty() || (flow.dataDuration > 0 && end >= flow.dataDuration - continuityTolerance);
        if (kept == 0) {
            if (tail) {
                flow.ending = Flow::Ending::droppingTail;
                return GST_PAD_PROBE_DROP;
            }
            return endStream(pad, info, flow, hold);
        }
        GstBuffer* cut = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, 0, kept * frameBytes);
        GST_BUFFER_DURATION(cut) = gst_util_uint64_scale(kept, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        gst_buffer_unref(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = cut;
        flow.ending = tail ? Flow::Ending::droppingTail : Flow::Ending::eosDue;
        return GST_PAD_PROBE_OK;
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
    : PlaybackEngine(parent), m_flow(std::make_shared<Flow>()), m_output(std::move(output))
{
    m_flow->engine = this;
    m_flow->self = m_flow;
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
    buildPipeline();
}

GstPlaybackEngine::~GstPlaybackEngine()
{
    destroyPipeline();
    // Like any work queued for an object that is gone, an unfinished seek's
    // completion is dropped: its caller has moved on to another item.
    m_seekCompletions.clear();
}

GstPlaybackEngine::Item GstPlaybackEngine::makeItem(std::shared_ptr<PlaybackAsset> asset, std::optional<double> start,
                                                    std::optional<double> end)
{
    return Item{++m_lastItemId, std::move(asset), start, end};
}

namespace {

GstPlaybackEngine::Flow::Item flowItem(quint64 id, const std::shared_ptr<PlaybackAsset>& asset,
                                       std::optional<double> start, std::optional<double> end)
{
    return {id, asset ? asset->url().toEncoded() : QByteArray(), start, end,
            asset ? asset->audioSpan() : std::nullopt};
}

} // namespace

void GstPlaybackEngine::buildPipeline()
{
    const auto failLater = [this](const QString& why) {
        // Reported on the next turn, as a caller connects after making the engine.
        QTimer::singleShot(0, this, [this, why] { fail(why); });
    };
    ++m_run;
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->reset(flowItem(m_item.id, m_item.asset, m_item.start, m_item.end));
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
    if (GstElement* stretch = gst_bin_get_by_name(GST_BIN(output), "stretch")) {
        if (GstPad* in = gst_element_get_static_pad(stretch, "sink")) {
            gst_pad_add_probe(in,
                              static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER |
                                                           GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                           GST_PAD_PROBE_TYPE_EVENT_FLUSH),
                              &GstPlaybackEngineAccess::onStretchIn, m_flow.get(), nullptr);
            gst_object_unref(in);
        }
        if (GstPad* out = gst_element_get_static_pad(stretch, "src")) {
            gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, &GstPlaybackEngineAccess::onStretchOut, m_flow.get(),
                              nullptr);
            gst_object_unref(out);
        }
        gst_object_unref(stretch);
    }
    if (!m_output.capture)
        g_signal_connect(m_pipeline, "deep-element-added", G_CALLBACK(onElementAdded), nullptr);
    if (m_output.capture) {
        if (GstElement* capture = gst_bin_get_by_name(GST_BIN(output), "capture")) {
            g_signal_connect(capture, "handoff", G_CALLBACK(onCaptureHandoff), &m_output.capture);
            gst_object_unref(capture);
        }
    }
    const QByteArray uri = m_item.asset->url().toEncoded();
    g_object_set(m_pipeline, "uri", uri.constData(), "flags", playAudioOnly, "audio-sink", output, nullptr);
    g_signal_connect(m_pipeline, "about-to-finish", G_CALLBACK(&GstPlaybackEngineAccess::onAboutToFinish),
                     m_flow.get());

    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(
        bus, &GstPlaybackEngineAccess::onBusMessage, new GstPlaybackEngineAccess::BusContext{this, m_run},
        [](gpointer context) { delete static_cast<GstPlaybackEngineAccess::BusContext*>(context); });
    gst_object_unref(bus);

    if (gst_element_set_state(m_pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
        failLater(QStringLiteral("the file could not be opened for playing"));
}

void GstPlaybackEngine::destroyPipeline()
{
    if (!m_pipeline)
        return;
    // Stops and joins GStreamer's threads; after it no message comes.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    GstBus* bus = gst_element_get_bus(m_pipeline);
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
    m_pipeline = nullptr;
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->format = nullptr;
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
        reachEnd();
        break;
    }
    case GST_MESSAGE_ASYNC_DONE: {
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

void GstPlaybackEngine::hushThen(std::function<void()> action)
{
    if (!m_pipeline || !m_playing) {
        // Nothing is heard.
        m_afterHush = {};
        m_hushWatch.stop();
        action();
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        if (m_flow->hush == Flow::Hush::none) {
            m_flow->hush = Flow::Hush::fading;
            m_flow->hushed = 0;
        }
    }
    m_afterHush = std::move(action);
    if (!m_hushWatch.isActive()) {
        m_hushFor.start();
        m_hushWatch.start();
    }
}

void GstPlaybackEngine::checkHush()
{
    if (!m_afterHush) {
        m_hushWatch.stop();
        return;
    }
    bool heard = !m_pipeline || !m_playing || m_hushFor.elapsed() >= hushWaitLimitMs;
    if (!heard) {
        std::optional<guint64> silentFrom;
        {
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            if (m_flow->hush == Flow::Hush::silent)
                silentFrom = m_flow->silentFrom;
        }
        if (silentFrom) {
            // The output plays a sound its latency after its running time.
            const GstClockTime latency = gst_pipeline_get_latency(GST_PIPELINE(m_pipeline));
            const guint64 due = *silentFrom + (GST_CLOCK_TIME_IS_VALID(latency) ? latency : 0) +
                                static_cast<guint64>(hushMarginMs) * GST_MSECOND;
            const auto now = runningTimeNow();
            heard = now && *now >= due;
        }
    }
    if (!heard)
        return;
    m_hushWatch.stop();
    const auto action = std::exchange(m_afterHush, {});
    action();
}

void GstPlaybackEngine::fadeOutAndDelete()
{
    // Nothing more is reported; what waited goes with the engine.
    blockSignals(true);
    m_seekCompletions.clear();
    m_boundaryTimer.stop();
    m_switchDeadline.stop();
    m_clockWatch.stop();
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
    if (m_seekBeforeReady) {
        // A seek asked for while loading.
        const double target = *std::exchange(m_seekBeforeReady, std::nullopt);
        if (!seekPipeline(target))
            finishSeeks(false);
    }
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
    if (m_pipeline) {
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

void GstPlaybackEngine::setNextItem(std::optional<PlaybackItem> next)
{
    const std::lock_guard<std::mutex> hold(m_flow->lock);
    if (!next || !next->asset) {
        m_next.reset();
        m_flow->next.reset();
        return;
    }
    // Earlier plans stay known: the pipeline may already be on one of them.
    m_next = makeItem(next->asset, next->start, next->end);
    m_plans.push_back(*m_next);
    if (m_plans.size() > 8)
        m_plans.erase(m_plans.begin());
    m_flow->next = flowItem(m_next->id, m_next->asset, m_next->start, m_next->end);
}

bool GstPlaybackEngine::seekPipeline(double seconds)
{
    const double target = m_duration > 0 ? std::min(seconds, m_duration) : seconds;
    // Paused for the seek and played again once it is done: the sound server
    // then has the sound from the new position before it plays on, rather
    // than dropping what comes late after a flush.
    const bool pauseForSeek = m_rate > 0 && !m_resumeAfterSeek;
    if (pauseForSeek)
        setPlaying(false);
    double leadIn = 0;
    {
        // After the flush the sound is this item's again, and the planned
        // next item is still to come.
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->afterFlush = flowItem(m_item.id, m_item.asset, m_item.start, m_item.end);
        if (m_next)
            m_flow->next = flowItem(m_next->id, m_next->asset, m_next->start, m_next->end);
        const auto known = m_flow->leadIns.find(m_item.asset ? m_item.asset->url().toEncoded() : QByteArray());
        if (known != m_flow->leadIns.end())
            leadIn = known->second;
    }
    // The decoders count in the file's decoded sound, the engine in its audio.
    const bool sent = gst_element_seek(m_pipeline, 1.0, GST_FORMAT_TIME,
                                       static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                       GST_SEEK_TYPE_SET, toClockTime(target + leadIn), GST_SEEK_TYPE_NONE, -1);
    if (!sent) {
        {
            // No flush ends a hush: the sound comes back.
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            if (m_flow->hush != Flow::Hush::none) {
                m_flow->hush = Flow::Hush::none;
                m_flow->fade = Flow::Fade::fadingIn;
                m_flow->fadedIn = 0;
                m_flow->fadeInMilliseconds = fadeMilliseconds;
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
        bool elsewhere = false;
        {
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            const QByteArray uri = m_item.asset->url().toEncoded();
            elsewhere = !m_flow->committed.empty() || m_flow->data.uri != uri;
        }
        if (elsewhere) {
            // playbin is already on the next file, whose sound is not heard
            // yet: the file that is heard is loaded again.
            startSwitch(target, false);
            return;
        }
        if (!seekPipeline(target))
            QTimer::singleShot(0, this, [this] { finishSeeks(false); });
    });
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
        if (m_playing && !m_seekTarget && !m_afterHush) {
            // The sound fades out before the output is held; what plays on
            // meanwhile is silenced, and is played again after the pause,
            // from where the fade began.
            m_resumeAt = currentTime();
            hushThen([this] {
                std::optional<guint64> silentFrom;
                {
                    const std::lock_guard<std::mutex> hold(m_flow->lock);
                    if (m_flow->hush == Flow::Hush::silent)
                        silentFrom = m_flow->silentFrom;
                }
                const auto fade = static_cast<guint64>(fadeMilliseconds) * GST_MSECOND;
                if (silentFrom)
                    if (const auto faded = positionAt(*silentFrom > fade ? *silentFrom - fade : 0))
                        m_resumeAt = *faded;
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
        if (seekPipeline(at))
            return;
    }
    bool flushForRate = false;
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->desiredRate = m_rate;
        if (std::abs(m_flow->appliedRate - m_rate) > 1e-6) {
            // While sound is heard the speed changes in place; while paused
            // nothing is heard, and the sound held ready is taken again at
            // the new speed (a seek under way brings it anyway).
            if (m_playing && !m_seekTarget)
                m_flow->ratePending = true;
            else
                flushForRate = !m_seekTarget && !m_endPosition && m_flow->haveUpstream;
        } else if (std::exchange(m_flow->ratePending, false) && m_flow->fade == Flow::Fade::fadedOut) {
            // Back to the speed that plays before the change was made: the
            // sound faded out for it comes back.
            m_flow->fade = Flow::Fade::fadingIn;
            m_flow->fadedIn = 0;
            m_flow->fadeInMilliseconds = fadeMilliseconds;
        }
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

void GstPlaybackEngine::checkBoundaries(bool all)
{
    m_boundaryTimer.stop();
    if (!m_pipeline || m_status != Status::readyToPlay || m_switch)
        return;
    const auto now = all ? std::optional<quint64>(std::numeric_limits<quint64>::max()) : runningTimeNow();
    if (!now)
        return;
    for (;;) {
        std::optional<Flow::Span> due;
        std::optional<guint64> upcoming;
        {
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            for (const Flow::Span& span : m_flow->spans) {
                if (span.itemId == m_item.id)
                    continue;
                const bool planned = std::any_of(m_plans.begin(), m_plans.end(),
                                                 [&](const Item& plan) { return plan.id == span.itemId; });
                if (!planned)
                    continue;
                if (span.runningStart <= *now)
                    due = span;
                else
                    upcoming = span.runningStart;
                break;
            }
        }
        if (!due) {
            if (upcoming && m_playing)
                m_boundaryTimer.start(std::max(1, static_cast<int>((*upcoming - *now) / 1000000)));
            return;
        }
        // The next item's sound has started: the engine holds it now.
        const auto plan = std::find_if(m_plans.begin(), m_plans.end(),
                                       [&](const Item& item) { return item.id == due->itemId; });
        m_item = *plan;
        m_plans.erase(m_plans.begin(), plan + 1);
        if (m_next && m_next->id == m_item.id)
            m_next.reset();
        const double length = due->duration > 0 ? due->duration : queryDuration();
        if (length > 0)
            m_duration = length;
        m_lastPosition = due->position;
        m_endPosition.reset();
        m_endReported = false;
        emit advancedToNextItem();
    }
}

bool GstPlaybackEngine::replaceItem(const std::shared_ptr<PlaybackAsset>& asset, std::optional<double> forwardEndTime)
{
    if (!asset)
        return false;
    // The earlier item's seeks and planned items go with it.
    m_seekCompletions.clear();
    m_seekTarget.reset();
    m_seekBeforeReady.reset();
    m_resumeAt.reset();
    m_endPosition.reset();
    m_endReported = false;
    m_resumeAfterSeek = false;
    m_next.reset();
    m_plans.clear();
    m_boundaryTimer.stop();
    m_switch.reset();
    m_switchDeadline.stop();
    const bool running = m_pipeline && m_status == Status::readyToPlay;
    m_afterHush = {};
    m_item = makeItem(asset, std::nullopt, forwardEndTime);
    m_status = Status::unknown;
    m_duration = 0;
    m_lastPosition = 0;
    m_rate = 0;
    if (running) {
        // The sound heard fades out before the new file is had.
        hushThen([this] { startSwitch(std::nullopt, true); });
    } else {
        // Nothing plays that could hand over its output: a pipeline of its own.
        destroyPipeline();
        buildPipeline();
    }
    return true;
}

void GstPlaybackEngine::startSwitch(std::optional<double> seekTo, bool announceReady)
{
    setPlaying(false);
    m_resumeAfterSeek = false;
    m_switch = Switch{m_item.id, seekTo, announceReady};
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->switchTo = flowItem(m_item.id, m_item.asset, m_item.start, m_item.end);
        m_flow->next.reset();
        m_flow->afterFlush.reset();
    }
    // A flushing seek past the end of what plays: playbin then asks for its
    // next file, and the switch's file follows in the same stream.
    const bool sent = gst_element_seek(m_pipeline, 1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET,
                                       toClockTime(pastEveryEnd), GST_SEEK_TYPE_NONE, -1);
    if (!sent) {
        rebuildForSwitch();
        return;
    }
    m_switchDeadline.start(switchDeadlineMs);
}

void GstPlaybackEngine::rebuildForSwitch()
{
    if (!m_switch)
        return;
    Log::info(QStringLiteral("Player"), QStringLiteral("a new player pipeline for %1")
                                            .arg(m_item.asset ? m_item.asset->url().toDisplayString() : QString()));
    m_switchDeadline.stop();
    m_switch->rebuilt = true;
    destroyPipeline();
    buildPipeline();
}

void GstPlaybackEngine::switchArrived(quint64 itemId)
{
    if (!m_switch || m_switch->itemId != itemId)
        return;
    const Switch done = *std::exchange(m_switch, std::nullopt);
    m_switchDeadline.stop();
    if (const double length = queryDuration(); length > 0)
        m_duration = length;
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        if (m_duration > 0)
            m_flow->dataDuration = m_duration;
        if (m_next)
            m_flow->next = flowItem(m_next->id, m_next->asset, m_next->start, m_next->end);
        // What passed before the file came (a stream flushed on its way) is not heard.
        auto last = std::find_if(m_flow->spans.rbegin(), m_flow->spans.rend(),
                                 [&](const Flow::Span& span) { return span.itemId == itemId; });
        if (last != m_flow->spans.rend())
            m_flow->spans.erase(m_flow->spans.begin(), std::prev(last.base()));
    }
    if (done.announceReady) {
        becomeReady();
        return;
    }
    if (done.seekTo && *done.seekTo > 0) {
        if (!seekPipeline(*done.seekTo))
            finishSeeks(false);
        return;
    }
    finishSeeks(true);
    applyRate();
}

void GstPlaybackEngine::reachEnd()
{
    if (m_endReported)
        return;
    m_endReported = true;
    // Like a player that stops at its end time: it stays paused there.
    m_rate = 0;
    setPlaying(false);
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
