#include "platform/GstPlaybackFlow.h"

#include <QFile>
#include <QThreadPool>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>

using namespace gst_playback;

namespace {

// A segment of a file's decoded sound as one of its audio, which begins
// `seconds` later (what lies before is not played).
void shiftBack(GstSegment& segment, double seconds)
{
    const auto by = static_cast<guint64>(toClockTime(seconds));
    const auto back = [by](guint64 value) {
        return value == GST_CLOCK_TIME_NONE ? value : value > by ? value - by : 0;
    };
    segment.start = back(segment.start);
    segment.stop = back(segment.stop);
    segment.time = back(segment.time);
    segment.position = back(segment.position);
}

} // namespace

void GstPlaybackEngine::Flow::reset(Item item)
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
    hasStretched = false;
    ratePending = false;
    fade = Fade::none;
    fadedIn = 0;
    injecting = false;
    hush = Hush::none;
    hushed = 0;
    fadeInAfterFlush = false;
    hushDrops = keepOutput = catchUp = announceSought = holdAfterFlush = false;
    outputBuffer = 0;
    starvedTold = false;
    releaseHeld(true);
    heldDropped = false;
    outputEnded = false;
    leadIn = 0;
    audioLength = 0;
    lastEnd = GST_CLOCK_TIME_NONE;
    haveUpstream = false;
    runningEnd = spanBase = framesOut = 0;
    spans.clear();
    gst_segment_init(&outSegment, GST_FORMAT_UNDEFINED);
    heldAtSwitch = 0;
    format = nullptr;
    formatFixed = false;
    recentIn.clear();
    drainFrom.reset();
    drainSilent = 0;
    drainedOut = false;
}

void GstPlaybackEngine::Flow::addSpan(const Span& span)
{
    spans.push_back(span);
    if (spans.size() > 64)
        spans.erase(spans.begin());
}

double GstPlaybackEngine::Flow::positionAt(guint64 running) const
{
    if (spans.empty())
        return 0;
    const Span& s = spans.back();
    return s.position
        + (static_cast<double>(running) - static_cast<double>(s.runningStart)) / nanosecondsPerSecond * s.rate;
}

guint64 GstPlaybackEngine::Flow::runningAt(double position) const
{
    if (spans.empty())
        return runningEnd;
    const Span& s = spans.back();
    const double delta = std::max(0.0, position - s.position) / std::max(1e-6, s.rate);
    return s.runningStart + static_cast<guint64>(delta * nanosecondsPerSecond);
}

void GstPlaybackEngine::Flow::resolveSpan(double decodedLength, const GstSegment& segment)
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

double GstPlaybackEngine::Flow::streamTime(guint64 timestamp) const
{
    // The end of the last buffer can lie a little past the stop a demuxer
    // gives (Ogg, Matroska): the time runs on from the stop, where GStreamer
    // would have no time for it.
    if (upstream.stop != GST_CLOCK_TIME_NONE && timestamp != GST_CLOCK_TIME_NONE && timestamp > upstream.stop)
        return streamTime(upstream.stop) + toSeconds(timestamp - upstream.stop) * std::abs(upstream.applied_rate);
    const guint64 t = gst_segment_to_stream_time(&upstream, GST_FORMAT_TIME, timestamp);
    return t == GST_CLOCK_TIME_NONE ? 0 : toSeconds(t);
}

std::optional<guint64> GstPlaybackEngine::Flow::runningNow() const
{
    GstClock* clock = pipeline ? gst_element_get_clock(pipeline) : nullptr;
    if (!clock)
        return std::nullopt;
    const GstClockTime now = gst_clock_get_time(clock);
    const GstClockTime base = gst_element_get_base_time(pipeline);
    gst_object_unref(clock);
    return now > base ? now - base : 0;
}

void GstPlaybackEngine::Flow::releaseAll()
{
    releaseHeld(true);
    hushDrops = false;
    released.notify_all();
}

void GstPlaybackEngine::Flow::releaseHeld(bool drop)
{
    if (!holdNew)
        return;
    holdNew = false;
    heldDropped = drop;
    released.notify_all();
}

// The streaming threads' work, with the engine's inside view: what they
// find out is handed to the engine's thread.
struct GstPlaybackFlowAccess {
    using Flow = GstPlaybackEngine::Flow;

    static void post(Flow& flow, std::function<void(GstPlaybackEngine&)> work)
    {
        GstPlaybackEngine* engine = flow.engine;
        QMetaObject::invokeMethod(
            engine, [engine, work = std::move(work)] { work(*engine); }, Qt::QueuedConnection);
    }

    // Whether the planned next file can still be opened. One that went away
    // or became unreadable since it was planned is not handed to playbin,
    // whose failure to open it would end the playing at once, dropping the
    // sound of the current file still on its way: the stream ends after
    // that sound instead, and the caller learns of the file when it loads it.
    static bool canBeRead(const QByteArray& uri)
    {
        const QUrl url = QUrl::fromEncoded(uri);
        if (!url.isLocalFile())
            return true;
        QFile file(url.toLocalFile());
        return file.open(QIODevice::ReadOnly);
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
            std::unique_lock<std::mutex> hold(flow.lock);
            // The file read to its end may be one whose sound has not been
            // heard yet, and whose follower is planned once it is (a short
            // file at a high speed, a main thread kept waiting on a busy
            // machine): the plan is waited for a while, as the sound read
            // ahead plays on.
            const quint64 asked = flow.committed.empty() ? flow.data.id : flow.committed.back().id;
            const quint64 generation = flow.waitGeneration;
            const auto decided = [&] {
                return flow.switchTo || flow.next || flow.decidedFor == asked || flow.waitGeneration != generation;
            };
            if (!decided()) {
                if (flow.followerWait)
                    flow.followerWait(true);
                flow.followerDecided.wait_for(hold, std::chrono::milliseconds(flow.followerWaitMs), decided);
                if (flow.followerWait)
                    flow.followerWait(false);
            }
            std::optional<Flow::Item> given;
            if (flow.switchTo) {
                given = std::exchange(flow.switchTo, std::nullopt);
            } else if (flow.next && flow.ending != Flow::Ending::eosDue && flow.ending != Flow::Ending::eosSent
                       && flow.next->start.value_or(0) <= continuityTolerance && canBeRead(flow.next->uri)) {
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
    template <typename Change> static void changeSamples(GstPadProbeInfo* info, const Flow& flow, Change&& change)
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
    // Returns the frames up to the end of the fade when it ends in this buffer.
    static std::optional<gsize> hush(GstPadProbeInfo* info, Flow& flow, gsize length)
    {
        std::optional<gsize> faded;
        changeSamples(info, flow, [&flow, length, &faded](float* samples, int channels, gsize frames) {
            gsize i = 0;
            for (; i < frames && flow.hushed < length; ++i, ++flow.hushed) {
                const float gain = 1.0f - static_cast<float>(flow.hushed + 1) / static_cast<float>(length);
                for (int c = 0; c < channels; ++c)
                    samples[i * channels + c] *= gain;
            }
            if (flow.hush == Flow::Hush::fading && flow.hushed >= length) {
                flow.hush = Flow::Hush::silent;
                faded = i;
                flow.silentFrom = flow.spanBase
                    + gst_util_uint64_scale(flow.framesOut + i, GST_SECOND, static_cast<guint64>(flow.sampleRate));
            }
            std::fill(samples + i * channels, samples + frames * channels, 0.0f);
        });
        return faded;
    }

    // The stretching stamps its output from the input that made it, though
    // it plays out first what it still held: after a new file or speed the
    // stamps run up to a stride ahead of the sound, and a sink that keeps to
    // them leaves a gap or skips. Its output is stamped where the sound sent
    // so far ends instead.
    static void stampContiguous(GstPadProbeInfo* info, const Flow& flow)
    {
        if (flow.outSegment.format != GST_FORMAT_TIME || flow.runningEnd < flow.outSegment.base)
            return;
        const guint64 at =
            gst_segment_position_from_running_time(&flow.outSegment, GST_FORMAT_TIME, flow.runningEnd);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (at == GST_CLOCK_TIME_NONE || !buffer || GST_BUFFER_PTS(buffer) == at)
            return;
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = at;
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }

    // Cuts the probed buffer down to its first `kept` frames.
    static void keepFrames(GstPadProbeInfo* info, const Flow& flow, gsize kept)
    {
        const gsize frameBytes = sizeof(float) * static_cast<gsize>(std::max(1, flow.channels));
        GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
        gst_buffer_resize(buffer, 0, static_cast<gssize>(kept * frameBytes));
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(kept, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }

    // The sound leaving scaletempo: the fades of a change of speed, and
    // where in running time the sound sent on ends.
    static GstPadProbeReturn onStretchOut(GstPad*, GstPadProbeInfo* info, gpointer data)
    {
        auto& flow = *static_cast<Flow*>(data);
        std::unique_lock<std::mutex> hold(flow.lock);
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT)
                gst_event_copy_segment(event, &flow.outSegment);
            return GST_PAD_PROBE_OK;
        }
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
        if (flow.hush == Flow::Hush::silent && flow.hushDrops) {
            // The jump's flush comes: the file is read no further meanwhile.
            flow.released.wait(hold, [&flow] { return flow.hush != Flow::Hush::silent || !flow.hushDrops; });
            return GST_PAD_PROBE_DROP;
        }
        if (flow.hush != Flow::Hush::none) {
            // After the fade of a jump the output is sent nothing more.
            const std::optional<gsize> faded = hush(info, flow, fadeLength(fadeMilliseconds));
            if (faded && flow.hushDrops && *faded < frames) {
                if (*faded == 0)
                    return GST_PAD_PROBE_DROP;
                keepFrames(info, flow, *faded);
                frames = *faded;
            }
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
            if (kept == 0 || flow.drainedOut)
                return GST_PAD_PROBE_DROP;
            const gsize silentEnd = endsInSilence(info, flow, kept, left * flow.sampleRate);
            if (silentEnd == 0)
                return GST_PAD_PROBE_DROP;
            if (silentEnd < frames)
                keepFrames(info, flow, silentEnd);
            frames = silentEnd;
            // The stretching's last sound is cut where the sound ends: it
            // fades out over the last moments before, so the end of the
            // stream is not heard as a click.
            const double endFrames = left * flow.sampleRate;
            const auto fadeFrames = static_cast<double>(fadeLength(fadeMilliseconds));
            if (endFrames - static_cast<double>(frames) < fadeFrames)
                changeSamples(info, flow, [endFrames, fadeFrames](float* samples, int channels, gsize count) {
                    for (gsize i = 0; i < count; ++i) {
                        const double remaining = endFrames - static_cast<double>(i) - 1;
                        if (remaining >= fadeFrames)
                            continue;
                        const auto gain = static_cast<float>(std::clamp(remaining / fadeFrames, 0.0, 1.0));
                        for (int c = 0; c < channels; ++c)
                            samples[i * static_cast<gsize>(channels) + static_cast<gsize>(c)] *= gain;
                    }
                });
        }
        stampContiguous(info, flow);
        checkStarved(flow);
        flow.framesOut += frames;
        flow.runningEnd =
            flow.spanBase + gst_util_uint64_scale(flow.framesOut, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        return GST_PAD_PROBE_OK;
    }

    // Where the stretching's output ends near the end of the sound: the first
    // `frames` of the buffer are to be sent, `endFrames` reach the sound's
    // end. Within the last moments a silence of drainSilenceMilliseconds
    // ends it (the silence itself is kept); returns the frames to send.
    static gsize endsInSilence(GstPadProbeInfo* info, Flow& flow, gsize frames, double endFrames)
    {
        const double zone = static_cast<double>(flow.sampleRate) * drainEndZoneMilliseconds / 1000;
        const auto enough = static_cast<gsize>(std::max(1, flow.sampleRate * drainSilenceMilliseconds / 1000));
        gsize sent = frames;
        GstMapInfo map;
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return sent;
        const auto* samples = reinterpret_cast<const float*>(map.data);
        const auto channels = static_cast<gsize>(std::max(1, flow.channels));
        for (gsize i = 0; i < frames; ++i) {
            if (endFrames - static_cast<double>(i) > zone)
                continue;
            bool silent = true;
            for (gsize c = 0; c < channels && silent; ++c)
                silent = std::abs(samples[i * channels + c]) <= 1e-6f;
            flow.drainSilent = silent ? flow.drainSilent + 1 : 0;
            if (flow.drainSilent >= enough) {
                sent = i + 1;
                flow.drainedOut = true;
                break;
            }
        }
        gst_buffer_unmap(buffer, &map);
        return sent;
    }

    // The sound output has run out: what it is sent now was due already
    // (a second into steady playing). The engine is told once.
    static void checkStarved(Flow& flow)
    {
        if (flow.outputBuffer == 0 || flow.outputGrown || flow.starvedTold || flow.hush != Flow::Hush::none
            || flow.framesOut < static_cast<guint64>(flow.sampleRate) || !flow.pipeline
            || GST_STATE(flow.pipeline) != GST_STATE_PLAYING || GST_STATE_PENDING(flow.pipeline) != GST_STATE_VOID_PENDING)
            return;
        const auto now = flow.runningNow();
        if (!now || *now <= flow.runningEnd)
            return;
        flow.starvedTold = true;
        post(flow, [](GstPlaybackEngine& engine) { engine.outputStarved(); });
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
        if (!flow.haveUpstream || flow.ending != Flow::Ending::none || flow.leadIn > 0
            || flow.lastEnd == GST_CLOCK_TIME_NONE || flow.upstream.stop == GST_CLOCK_TIME_NONE)
            return;
        const double heardTo = flow.streamTime(flow.lastEnd);
        double until = flow.streamTime(flow.upstream.stop);
        if (flow.data.end)
            until = std::min(until, *flow.data.end);
        const auto known = flow.tails.find(flow.data.uri);
        const std::shared_ptr<const DecodedAudio> tail = known != flow.tails.end() ? known->second : nullptr;
        // A mono file's end is spread over the channels; another rate is not made good.
        if (!tail || tail->sampleRate != flow.sampleRate || (tail->channels != flow.channels && tail->channels != 1)
            || until - heardTo > tailSeconds)
            return;
        const qsizetype first = std::llround((heardTo - tail->from) * flow.sampleRate);
        const qsizetype count =
            std::min<qsizetype>(std::llround((until - heardTo) * flow.sampleRate), tail->frames() - first);
        if (first < 0 || count <= 0)
            return;
        std::vector<float> sound(static_cast<std::size_t>(count * flow.channels));
        for (qsizetype i = 0; i < count; ++i)
            for (int c = 0; c < flow.channels; ++c)
                sound[static_cast<std::size_t>(i * flow.channels + c)] = tail->samples[static_cast<std::size_t>(
                    (first + i) * tail->channels + std::min(c, tail->channels - 1))];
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

    // Keeps the end of the sound given to the stretching, for its drain
    // (at 1x there is none: the sound passes through as it comes, and what
    // was kept before no longer leads to the end).
    static void remember(Flow& flow, GstBuffer* buffer)
    {
        const std::lock_guard<std::mutex> hold(flow.lock);
        if (std::abs(flow.appliedRate - 1.0) <= 1e-9) {
            flow.recentIn.clear();
            return;
        }
        GstMapInfo map;
        if (flow.drainFrom || !buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        const auto channels = static_cast<gsize>(std::max(1, flow.channels));
        const gsize keep = static_cast<gsize>(flow.sampleRate * drainMilliseconds / 1000) * channels;
        const gsize count = map.size / sizeof(float) / channels * channels;
        const auto* samples = reinterpret_cast<const float*>(map.data);
        flow.recentIn.insert(flow.recentIn.end(), samples, samples + count);
        if (flow.recentIn.size() > keep)
            flow.recentIn.erase(flow.recentIn.begin(),
                                flow.recentIn.end() - static_cast<std::ptrdiff_t>(keep));
        gst_buffer_unmap(buffer, &map);
    }

    // Before the stream ends: stretching holds back the last moments it was
    // given until more comes, so it is given the sound before them played
    // backwards (silence where there was too little); it then plays them
    // out to the end and on into that.
    // `end` is where the sound ends (seconds in the file's audio); what the
    // stretching makes of the drain after it is not sent on.
    static void drainStretch(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold, double end)
    {
        if (std::abs(flow.appliedRate - 1.0) <= 1e-9 || !flow.haveUpstream)
            return;
        flow.drainFrom = end;
        const auto frames = static_cast<gsize>(flow.sampleRate * drainMilliseconds / 1000);
        const auto channels = static_cast<gsize>(std::max(1, flow.channels));
        std::vector<float> drain(frames * channels, 0.0f);
        const gsize had = std::min(frames, flow.recentIn.size() / channels);
        for (gsize i = 0; i < had; ++i)
            std::copy_n(flow.recentIn.end() - static_cast<std::ptrdiff_t>((i + 1) * channels), channels,
                        drain.begin() + static_cast<std::ptrdiff_t>(i * channels));
        const gsize bytes = drain.size() * sizeof(float);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_fill(buffer, 0, drain.data(), bytes);
        if (flow.lastEnd != GST_CLOCK_TIME_NONE)
            GST_BUFFER_PTS(buffer) = flow.lastEnd;
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        flow.lastEnd = GST_CLOCK_TIME_NONE;
        // The silence lies past the end the stream's segment gives (a
        // demuxer stops it at the file's end): the stretching would drop it,
        // and hold back its last sound for good.
        if (flow.sent.stop != GST_CLOCK_TIME_NONE && GST_BUFFER_PTS_IS_VALID(buffer)
            && GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer) > flow.sent.stop) {
            GstSegment open = flow.sent;
            open.stop = GST_CLOCK_TIME_NONE;
            sendSegment(pad, flow, hold, open);
        }
        const bool injecting = std::exchange(flow.injecting, true);
        hold.unlock();
        gst_pad_chain(pad, buffer);
        hold.lock();
        flow.injecting = injecting;
    }

    static GstPadProbeReturn onStretchIn(GstPad* pad, GstPadProbeInfo* info, gpointer data)
    {
        auto& flow = *static_cast<Flow*>(data);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            const GstPadProbeReturn passed = onBufferIn(pad, info, flow);
            if (passed == GST_PAD_PROBE_OK)
                remember(flow, GST_PAD_PROBE_INFO_BUFFER(info));
            return passed;
        }
        return onEventIn(pad, info, flow);
    }

    static GstPadProbeReturn onEventIn(GstPad* pad, GstPadProbeInfo* info, Flow& flow)
    {
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        std::unique_lock<std::mutex> hold(flow.lock);
        if (flow.injecting)
            return GST_PAD_PROBE_OK;
        switch (GST_EVENT_TYPE(event)) {
        case GST_EVENT_FLUSH_START:
            flow.releaseAll();
            if (flow.keepOutput)
                return GST_PAD_PROBE_DROP;
            break;
        case GST_EVENT_FLUSH_STOP:
            if (flow.afterFlush)
                flow.data = *std::exchange(flow.afterFlush, std::nullopt);
            flow.ending = Flow::Ending::none;
            flow.fade = Flow::Fade::none;
            flow.haveUpstream = false;
            flow.recentIn.clear();
            flow.drainFrom.reset();
            flow.drainSilent = 0;
            flow.drainedOut = false;
            if (std::exchange(flow.keepOutput, false)) {
                // The output plays on; running time goes on from the end of the fade.
                flow.hush = Flow::Hush::none;
                flow.hushDrops = false;
                flow.fadeInAfterFlush = true;
                flow.catchUp = true;
                flow.holdNew = std::exchange(flow.holdAfterFlush, false);
                flow.heldDropped = false;
                return GST_PAD_PROBE_DROP;
            }
            // Running time starts again at 0 with what comes after the flush.
            flow.outputEnded = false;
            flow.spans.clear();
            flow.runningEnd = flow.spanBase = flow.framesOut = 0;
            // The silence a hush left ends here; what comes fades in.
            if (flow.hush != Flow::Hush::none) {
                flow.hush = Flow::Hush::none;
                flow.hushDrops = false;
                flow.fadeInAfterFlush = true;
                flow.runningEnd = flow.spanBase = restartLead;
            }
            break;
        case GST_EVENT_EOS:
            flow.outputEnded = true;
            fillTail(pad, flow, hold);
            if (flow.lastEnd != GST_CLOCK_TIME_NONE) {
                // Where the file's padding was dropped, the sound ends where it was cut.
                double end = flow.streamTime(flow.lastEnd);
                if (flow.ending == Flow::Ending::droppingTail)
                    end = std::min(end, flow.endedAt);
                drainStretch(pad, flow, hold, end);
            }
            break;
        case GST_EVENT_STREAM_START:
            fillTail(pad, flow, hold);
            // Stretching holds back the last moments of the file before and
            // plays them out ahead of the next file's sound.
            flow.heldAtSwitch = 0;
            if (std::abs(flow.appliedRate - 1.0) > 1e-9 && flow.haveUpstream && flow.lastEnd != GST_CLOCK_TIME_NONE
                && !flow.spans.empty()) {
                // Where the file's padding was dropped, the sound given ended where it was cut.
                double given = flow.streamTime(flow.lastEnd);
                if (flow.ending != Flow::Ending::none)
                    given = std::min(given, flow.endedAt);
                const double held = given - flow.positionAt(flow.runningEnd);
                if (held > 0)
                    flow.heldAtSwitch = static_cast<guint64>(held / flow.appliedRate * nanosecondsPerSecond);
            }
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
            flow.drainSilent = 0;
            flow.drainedOut = false;
            break;
        case GST_EVENT_CAPS: {
            GstCaps* caps = nullptr;
            gst_event_parse_caps(event, &caps);
            if (const GstStructure* s = caps ? gst_caps_get_structure(caps, 0) : nullptr) {
                const int rate = flow.sampleRate, channels = flow.channels;
                gst_structure_get_int(s, "rate", &flow.sampleRate);
                gst_structure_get_int(s, "channels", &flow.channels);
                flow.sampleRate = std::max(1, flow.sampleRate);
                flow.channels = std::max(1, flow.channels);
                if (flow.sampleRate != rate || flow.channels != channels)
                    flow.recentIn.clear();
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
            flow.hasStretched = flow.hasStretched || std::abs(flow.appliedRate - 1.0) > 1e-9;
            flow.ratePending = false;
            flow.fade = flow.fade == Flow::Fade::fadedOut ? Flow::Fade::fadingIn : Flow::Fade::none;
            flow.fadedIn = 0;
            flow.fadeInMilliseconds = fadeMilliseconds;
            flow.spanBase = flow.runningEnd;
            flow.framesOut = 0;
            const guint64 held = started ? std::exchange(flow.heldAtSwitch, 0) : 0;
            flow.addSpan({flow.runningEnd + held, flow.data.id, flow.streamTime(segment.start), flow.appliedRate,
                          flow.dataDuration});
            flow.sent = segment;
            if (std::exchange(flow.announceSought, false))
                post(flow, [](GstPlaybackEngine& engine) { engine.seekLanded(); });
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
        flow.outputEnded = true;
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

    // The first sound after a jump heard in place follows the end of the
    // fade in running time; should the output have played all it held by
    // now, it starts a little after now instead, and not a moment of it is
    // dropped as late.
    static void catchUp(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold)
    {
        const auto now = flow.runningNow();
        if (!now || *now + restartLead <= flow.runningEnd || flow.framesOut > 0)
            return;
        flow.runningEnd = flow.spanBase = *now + restartLead;
        if (!flow.spans.empty())
            flow.spans.back().runningStart = flow.runningEnd;
        GstSegment segment = flow.sent;
        segment.base = flow.runningEnd;
        sendSegment(pad, flow, hold, segment);
    }

    // Sends a segment of the engine's own into the stretching.
    static void sendSegment(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold, const GstSegment& segment)
    {
        flow.sent = segment;
        flow.injecting = true;
        hold.unlock();
        gst_pad_send_event(pad, gst_event_new_segment(&segment));
        hold.lock();
        flow.injecting = false;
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
        if (flow.holdNew) {
            flow.released.wait(hold, [&flow] { return !flow.holdNew; });
            if (std::exchange(flow.heldDropped, false))
                return GST_PAD_PROBE_DROP;
        }
        if (flow.catchUp && flow.haveUpstream) {
            flow.catchUp = false;
            catchUp(pad, flow, hold);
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
        if (GST_BUFFER_DURATION_IS_VALID(buffer) && frames > 0
            && GST_BUFFER_DURATION(buffer) * 2
                < gst_util_uint64_scale(frames, GST_SECOND, static_cast<guint64>(flow.sampleRate)))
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
                GstBuffer* rest = gst_buffer_copy_region(buffer, GST_BUFFER_COPY_ALL, skip * frameBytes,
                                                         (frames - skip) * frameBytes);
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
            // Only a stretching that has stretched before holds sound of
            // its own to play first; the first change starts it afresh.
            const bool stretchesAgain = std::abs(flow.appliedRate - 1.0) <= 1e-9 && flow.hasStretched;
            flow.appliedRate = flow.desiredRate;
            flow.hasStretched = flow.hasStretched || std::abs(flow.appliedRate - 1.0) > 1e-9;
            flow.ratePending = false;
            flow.fade = Flow::Fade::fadingIn;
            flow.fadedIn = 0;
            flow.fadeInMilliseconds = stretchesAgain ? longFadeMilliseconds : fadeMilliseconds;
            flow.spanBase = flow.runningEnd;
            flow.framesOut = 0;
            flow.addSpan({flow.runningEnd, flow.data.id, toSeconds(segment.time), flow.appliedRate, flow.dataDuration});
            sendSegment(pad, flow, hold, segment);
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
        if (flow.next && flow.next->uri == flow.data.uri
            && std::abs(flow.next->start.value_or(0) - end) <= continuityTolerance) {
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
        const gsize kept = static_cast<gsize>(
            std::clamp(std::round((end - position) * flow.sampleRate), 0.0, static_cast<double>(frames)));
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

namespace gst_playback {

void onAboutToFinish(GstElement* playbin, gpointer flow)
{
    GstPlaybackFlowAccess::onAboutToFinish(playbin, flow);
}

GstPadProbeReturn onStretchIn(GstPad* pad, GstPadProbeInfo* info, gpointer flow)
{
    return GstPlaybackFlowAccess::onStretchIn(pad, info, flow);
}

GstPadProbeReturn onStretchOut(GstPad* pad, GstPadProbeInfo* info, gpointer flow)
{
    return GstPlaybackFlowAccess::onStretchOut(pad, info, flow);
}

} // namespace gst_playback
