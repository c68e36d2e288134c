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
    fade = Fade::none;
    fadedIn = 0;
    injecting = false;
    passing = false;
    stretch.setSpeed(desiredRate);
    stretch.reset();
    marks.clear();
    outputSegmentSent = false;
    discontinuity = false;
    hush = Hush::none;
    hushed = 0;
    overwritten = false;
    silencing = false;
    tailFrames = 0;
    tailEnd = 0;
    finishing = false;
    fadeInAfterFlush = false;
    hushDrops = keepOutput = catchUp = announceSought = holdAfterFlush = false;
    outputBuffer = 0;
    overwriteLead = 0;
    sentLately.clear();
    overwriting = false;
    paceSampled = paceRunning = false;
    paceAfter = sentSinceStart = 0;
    starvedTold = false;
    releaseHeld(true);
    heldDropped = false;
    outputEnded = false;
    running = false;
    soundOut = false;
    leadIn = 0;
    audioLength = 0;
    lastEnd = GST_CLOCK_TIME_NONE;
    haveUpstream = false;
    runningEnd = spanBase = framesOut = 0;
    spans.clear();
    gst_segment_init(&outSegment, GST_FORMAT_UNDEFINED);
    format = nullptr;
    formatFixed = false;
}

void GstPlaybackEngine::Flow::addSpan(const Span& span)
{
    spans.push_back(span);
    if (spans.size() > 64)
        spans.erase(spans.begin());
}

void GstPlaybackEngine::Flow::forgetSpansFrom(guint64 running)
{
    spans.erase(std::remove_if(spans.begin(), spans.end(),
                               [running](const Span& span) { return span.runningStart >= running; }),
                spans.end());
}

std::optional<GstPlaybackEngine::Flow::Span> GstPlaybackEngine::Flow::spanAt(guint64 running) const
{
    const auto after = std::find_if(spans.rbegin(), spans.rend(),
                                    [running](const Span& span) { return span.runningStart <= running; });
    if (after == spans.rend())
        return std::nullopt;
    Span at = *after;
    at.position +=
        (static_cast<double>(running) - static_cast<double>(at.runningStart)) / nanosecondsPerSecond * at.rate;
    at.runningStart = running;
    return at;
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
            // heard yet, and whose follower is planned once it is: a short
            // file is read to its end as soon as its sound goes on, a second
            // or more before it is heard. The plan is waited for as the
            // sound read ahead plays on (this thread only reads the file),
            // until the file's sound has been heard for followerWaitMs (a
            // main thread kept waiting on a busy machine), and no longer
            // than followerWaitLimitMs in all.
            const quint64 asked = flow.committed.empty() ? flow.data.id : flow.committed.back().id;
            const quint64 generation = flow.waitGeneration;
            const auto decided = [&] {
                return flow.switchTo || flow.next || flow.decidedFor == asked || flow.waitGeneration != generation;
            };
            if (!decided()) {
                if (flow.followerWait)
                    flow.followerWait(true);
                const auto limit = std::chrono::steady_clock::now()
                    + std::chrono::milliseconds(std::max(flow.followerWaitMs, followerWaitLimitMs));
                const auto waitFor = static_cast<guint64>(flow.followerWaitMs) * GST_MSECOND;
                const guint64 began = flow.runningNow().value_or(0);
                const auto heardLongEnough = [&] {
                    const auto heard = std::find_if(flow.spans.begin(), flow.spans.end(),
                                                    [&](const Flow::Span& span) { return span.itemId == asked; });
                    const auto now = flow.runningNow();
                    return heard != flow.spans.end() && now
                        && *now >= std::max(began, heard->runningStart) + waitFor;
                };
                while (!decided() && !heardLongEnough() && std::chrono::steady_clock::now() < limit)
                    flow.followerDecided.wait_for(hold, std::chrono::milliseconds(outputPieceMilliseconds), decided);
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

    static gsize fadeFrames(const Flow& flow)
    {
        return static_cast<gsize>(std::max(1, flow.sampleRate * fadeMilliseconds / 1000));
    }

    // The sound after a jump, a pause or a stop comes in from silence.
    static void fadeIn(GstPadProbeInfo* info, Flow& flow)
    {
        changeSamples(info, flow, [&flow](float* samples, int channels, gsize frames) {
            const gsize length = fadeFrames(flow);
            for (gsize i = 0; i < frames && flow.fadedIn < length; ++i, ++flow.fadedIn) {
                const float gain = static_cast<float>(flow.fadedIn) / static_cast<float>(length);
                for (int c = 0; c < channels; ++c)
                    samples[i * channels + c] *= gain;
            }
        });
        if (flow.fadedIn >= fadeFrames(flow))
            flow.fade = Flow::Fade::none;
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

    // The output is stamped where the sound sent so far ends, so it plays
    // on without a gap or an overlap; after a jump to later running time
    // (catchUp) the sink is told to place it by its time.
    static void stampContiguous(GstPadProbeInfo* info, Flow& flow)
    {
        if (flow.outSegment.format != GST_FORMAT_TIME || flow.runningEnd < flow.outSegment.base)
            return;
        const guint64 at =
            gst_segment_position_from_running_time(&flow.outSegment, GST_FORMAT_TIME, flow.runningEnd);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        const bool discont = std::exchange(flow.discontinuity, false);
        if (at == GST_CLOCK_TIME_NONE || !buffer || (GST_BUFFER_PTS(buffer) == at && !discont))
            return;
        buffer = gst_buffer_make_writable(buffer);
        GST_BUFFER_PTS(buffer) = at;
        if (discont)
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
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

    // Whether the output's clock runs on with the time passing: a sound
    // server's stream that waits to start (until it holds enough), or one
    // that was held, keeps its clock still, or tells no time at all.
    static bool clockRuns(Flow& flow, guint64 now)
    {
        const auto wall = std::chrono::steady_clock::now();
        const bool sampled = flow.paceSampled;
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(wall - flow.paceWall).count();
        const guint64 before = flow.paceNow;
        if (!sampled || since >= 10'000'000) {
            flow.paceSampled = true;
            flow.paceWall = wall;
            flow.paceNow = now;
        }
        if (!sampled || now > flow.runningEnd + flow.outputBuffer)
            return false;
        // Sampled too lately to tell: as it was found then.
        if (since < 10'000'000)
            return flow.paceRunning;
        flow.paceRunning = now > before && static_cast<double>(now - before) >= 0.5 * static_cast<double>(since);
        return flow.paceRunning;
    }

    // The desktop's output is sent no more than it is to hold ahead of what
    // is heard: the sound server then always has room for it, and the
    // streaming thread waits here, where a jump, a pause or a stop wakes it
    // at once. While the output's clock stands still (a stream that waits
    // to start until it holds enough) it is sent what it takes; so it is
    // after a start or a flush until it has been sent paceAfter of sound:
    // asked meanwhile, as the stream starts, the sound server's clock was
    // seen to leap ahead for good, some one start in twenty.
    static void keepPace(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold)
    {
        if (flow.overwriteLead == 0 || flow.outputBuffer == 0 || flow.sentSinceStart < flow.paceAfter)
            return;
        while (flow.hush == Flow::Hush::none && !GST_PAD_IS_FLUSHING(pad) && flow.pipeline
               && GST_STATE(flow.pipeline) == GST_STATE_PLAYING
               && GST_STATE_PENDING(flow.pipeline) == GST_STATE_VOID_PENDING) {
            const auto now = flow.runningNow();
            if (!now || !clockRuns(flow, *now) || flow.runningEnd <= *now + flow.outputBuffer)
                return;
            const guint64 ahead = flow.runningEnd - *now - flow.outputBuffer;
            flow.released.wait_for(hold, std::chrono::nanoseconds(std::min<guint64>(ahead, 10 * GST_MSECOND)));
        }
    }

    // What the desktop's output was sent lately: as much as it holds, and
    // some more.
    static void keepSent(GstPadProbeInfo* info, Flow& flow)
    {
        if (flow.overwriteLead == 0)
            return;
        GstMapInfo map;
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        const auto* samples = reinterpret_cast<const float*>(map.data);
        flow.sentLately.insert(flow.sentLately.end(), samples, samples + map.size / sizeof(float));
        gst_buffer_unmap(buffer, &map);
        const auto keep =
            static_cast<std::size_t>(gst_util_uint64_scale(flow.outputBuffer + flow.overwriteLead,
                                                           static_cast<guint64>(flow.sampleRate), GST_SECOND)
                                     * static_cast<guint64>(std::max(1, flow.channels)));
        // Let go of in steps, not at every buffer.
        if (flow.sentLately.size() > keep + keep / 2)
            flow.sentLately.erase(flow.sentLately.begin(), flow.sentLately.end() - static_cast<std::ptrdiff_t>(keep));
    }

    // Sends sound of the engine's own on to the output as it is, stamped
    // `at` in running time and placed there.
    static GstFlowReturn sendOwn(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold,
                                 const std::vector<float>& sound, guint64 at)
    {
        GstBuffer* buffer = stretchedBuffer(flow, sound.data(), sound.size());
        GST_BUFFER_PTS(buffer) = gst_segment_position_from_running_time(&flow.outSegment, GST_FORMAT_TIME, at);
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        flow.overwriting = true;
        hold.unlock();
        const GstFlowReturn written = gst_pad_push(pad, buffer);
        hold.lock();
        flow.overwriting = false;
        return written;
    }

    // The fade of a hush written over what the desktop's output holds,
    // from the first moment it can still take (overwriteLead from now): the
    // sound sent there, faded out. What follows goes on right after the
    // fade, over what the output holds beyond it: the silence of a pause or
    // a stop, or that of a jump (silenceUntilFlush) and then its sound.
    // False where the output holds too little past that moment, or cannot
    // be written over: the buffer in hand fades then.
    static bool overwrite(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold)
    {
        const auto now = flow.runningNow();
        if (flow.overwriteLead == 0 || !now || flow.outSegment.format != GST_FORMAT_TIME)
            return false;
        const auto channels = static_cast<std::size_t>(std::max(1, flow.channels));
        const auto rate = static_cast<guint64>(flow.sampleRate);
        const std::size_t held = flow.sentLately.size() / channels;
        const guint64 heldFor = gst_util_uint64_scale(held, GST_SECOND, rate);
        const guint64 from = *now + flow.overwriteLead;
        if (flow.runningEnd < heldFor || from < flow.runningEnd - heldFor)
            return false;
        const auto first =
            static_cast<std::size_t>(gst_util_uint64_scale(from - (flow.runningEnd - heldFor), rate, GST_SECOND));
        const std::size_t fade = fadeFrames(flow);
        if (first + fade >= held)
            return false;
        std::vector<float> sound(flow.sentLately.begin() + static_cast<std::ptrdiff_t>(first * channels),
                                 flow.sentLately.begin() + static_cast<std::ptrdiff_t>((first + fade) * channels));
        for (std::size_t i = 0; i < fade; ++i) {
            const float gain = 1.0f - static_cast<float>(i + 1) / static_cast<float>(fade);
            for (std::size_t c = 0; c < channels; ++c)
                sound[i * channels + c] *= gain;
        }
        const guint64 at = flow.runningEnd - heldFor + gst_util_uint64_scale(first, GST_SECOND, rate);
        if (sendOwn(pad, flow, hold, sound, at) != GST_FLOW_OK)
            return false;
        flow.sentLately.clear();
        flow.tailFrames = 0;
        flow.forgetSpansFrom(at);
        flow.overwritten = true;
        flow.hush = Flow::Hush::silent;
        flow.hushed = fade;
        flow.silentFrom = at + gst_util_uint64_scale(fade, GST_SECOND, rate);
        flow.runningEnd = flow.spanBase = flow.silentFrom;
        flow.framesOut = 0;
        flow.discontinuity = true;
        flow.silencing = flow.hushDrops;
        return true;
    }

    // Until the flush of a jump whose fade was written over what the
    // desktop's output holds, silence goes on over the rest of it (some
    // 10 ms at a time, as the output takes it), just ahead of what the
    // output still takes; the sound after the jump follows it.
    static void silenceUntilFlush(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold)
    {
        while (flow.hush == Flow::Hush::silent && flow.hushDrops) {
            if (const std::optional<bool> sent = silenceAhead(pad, flow, hold); !sent)
                return;
            else if (*sent)
                continue;
            flow.released.wait_for(hold, std::chrono::milliseconds(outputPieceMilliseconds / 2));
        }
    }

    // After the fade of a jump written over what the desktop's output
    // holds, and until the sound after the jump goes on, silence is written
    // over the sound before the jump a piece at a time, silenceLead ahead
    // of the first moment the output can still take: waits of the jump's
    // flush, of the new file's first sound held until it plays, and of its
    // decoding on a busy machine then leave silence, not the sound before
    // the jump, however long they take up to that; the sound after the jump
    // is written over that silence from the first moment it can be
    // (catchUp). A piece sent: true; none needed: false; the output took
    // no more: none.
    static std::optional<bool> silenceAhead(GstPad* src, Flow& flow, std::unique_lock<std::mutex>& hold)
    {
        const auto channels = static_cast<std::size_t>(std::max(1, flow.channels));
        const auto piece = static_cast<std::size_t>(std::max(1, flow.sampleRate * outputPieceMilliseconds / 1000));
        const auto now = flow.runningNow();
        // No further than the output holds sound ahead.
        const guint64 pieceFor = gst_util_uint64_scale(piece, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        const guint64 ahead = flow.outputBuffer > flow.overwriteLead + silenceLead
            ? silenceLead
            : std::max(2 * pieceFor, flow.outputBuffer > flow.overwriteLead ? flow.outputBuffer - flow.overwriteLead : 0);
        if (!now || flow.runningEnd >= *now + flow.overwriteLead + ahead)
            return false;
        const std::vector<float> silence(piece * channels, 0.0f);
        const bool placed = std::exchange(flow.discontinuity, false);
        if (sendOwn(src, flow, hold, silence, flow.runningEnd) != GST_FLOW_OK) {
            flow.discontinuity = placed;
            return std::nullopt;
        }
        flow.framesOut += piece;
        flow.runningEnd =
            flow.spanBase + gst_util_uint64_scale(flow.framesOut, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        return true;
    }

    // The sound leaving the stretching: the fades of a jump, a pause and a
    // stop and of the sound after them, and where in running time the sound
    // sent on ends.
    static GstPadProbeReturn onStretchOut(GstPad* pad, GstPadProbeInfo* info, gpointer data)
    {
        auto& flow = *static_cast<Flow*>(data);
        std::unique_lock<std::mutex> hold(flow.lock);
        if (info->type & GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM) {
            GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
            if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT)
                gst_event_copy_segment(event, &flow.outSegment);
            return GST_PAD_PROBE_OK;
        }
        if (flow.overwriting)
            return GST_PAD_PROBE_OK;
        keepPace(pad, flow, hold);
        const gsize frameBytes = sizeof(float) * static_cast<gsize>(std::max(1, flow.channels));
        gsize frames = gst_buffer_get_size(GST_PAD_PROBE_INFO_BUFFER(info)) / frameBytes;
        // A jump, a pause or a stop fades out over what the output holds,
        // soon after it was asked for; after the fade of a jump nothing more
        // goes on until its flush.
        if (flow.hush == Flow::Hush::fading && flow.hushed == 0)
            overwrite(pad, flow, hold);
        if (flow.hush == Flow::Hush::none && frames > 0 && std::exchange(flow.fadeInAfterFlush, false)) {
            // The first sound after a hush, whichever segment brought it.
            flow.fade = Flow::Fade::fadingIn;
            flow.fadedIn = 0;
        }
        if (flow.hush == Flow::Hush::silent && flow.hushDrops) {
            // The jump's flush comes: the file is read no further meanwhile.
            if (flow.overwriteLead > 0 && flow.hushed > 0)
                silenceUntilFlush(pad, flow, hold);
            flow.released.wait(hold, [&flow] { return flow.hush != Flow::Hush::silent || !flow.hushDrops; });
            return GST_PAD_PROBE_DROP;
        }
        if (flow.hush == Flow::Hush::none && frames > 0)
            resumeAfterUnderrun(flow);
        // The faded end of what the output holds is written over, also by
        // the sound a fade begins in.
        const bool fadeBegins = flow.hush == Flow::Hush::fading && flow.hushed == 0;
        const gsize restore = frames > 0 && (flow.hush == Flow::Hush::none || fadeBegins) ? restoredTail(flow) : 0;
        flow.tailFrames = 0;
        if (flow.hush != Flow::Hush::none) {
            // After the fade of a jump the output is sent nothing more.
            const std::optional<gsize> faded = hush(info, flow, fadeFrames(flow));
            if (faded && flow.hushDrops && *faded < frames) {
                if (*faded == 0)
                    return GST_PAD_PROBE_DROP;
                keepFrames(info, flow, *faded);
                frames = *faded;
            }
        } else if (flow.fade == Flow::Fade::fadingIn && frames > 0) {
            fadeIn(info, flow);
        }
        if (frames > 0)
            flow.soundOut = true;
        // Placed by the clock as it leaves, not as it came in: the sound in
        // between (what the stretching takes before its first stride) can
        // take long to decode on a busy machine, and a sink drops the start
        // of what comes late, its fade in with it.
        if (flow.catchUp && frames > 0 && flow.hush == Flow::Hush::none) {
            flow.catchUp = false;
            catchUp(flow);
        }
        stampContiguous(info, flow);
        keepSent(info, flow);
        if (restore > 0)
            writeTailOver(info, flow, restore, frames);
        flow.sentSinceStart += gst_util_uint64_scale(frames, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        flow.framesOut += frames;
        flow.runningEnd =
            flow.spanBase + gst_util_uint64_scale(flow.framesOut, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        if (frames > 0)
            fadeTail(info, flow);
        return GST_PAD_PROBE_OK;
    }

    // The faded end of what the desktop's output holds is written over as
    // it was by the sound that follows it, while the output can still take
    // it: the frames to write over (0: none). Once it cannot, the end may
    // have been heard faded (the output all but ran dry): the sound that
    // follows comes in from the fade instead, and a fade out about to
    // begin has been heard already.
    static gsize restoredTail(Flow& flow)
    {
        const gsize tail = std::exchange(flow.tailFrames, 0);
        if (tail == 0 || flow.discontinuity || flow.catchUp || flow.runningEnd != flow.tailEnd)
            return 0;
        const auto channels = static_cast<std::size_t>(std::max(1, flow.channels));
        const guint64 tailFor = gst_util_uint64_scale(tail, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        const auto now = flow.runningNow();
        if (now && *now + flow.overwriteLead + tailFor <= flow.runningEnd && flow.sentLately.size() >= tail * channels
            && flow.framesOut >= tail)
            return tail;
        if (flow.hush == Flow::Hush::fading) {
            flow.hushed = fadeFrames(flow);
        } else {
            flow.fade = Flow::Fade::fadingIn;
            flow.fadedIn = 0;
        }
        return 0;
    }

    // The probed buffer, already kept in sentLately, goes on after the last
    // `tail` frames sent before it as they were, over their faded sound.
    static void writeTailOver(GstPadProbeInfo* info, Flow& flow, gsize tail, gsize frames)
    {
        const auto channels = static_cast<std::size_t>(std::max(1, flow.channels));
        if (flow.sentLately.size() < (frames + tail) * channels)
            return;
        const std::size_t from = flow.sentLately.size() - (frames + tail) * channels;
        GstBuffer* buffer = stretchedBuffer(flow, flow.sentLately.data() + from, (frames + tail) * channels);
        const guint64 at = flow.spanBase
            + gst_util_uint64_scale(flow.framesOut - tail, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        GST_BUFFER_PTS(buffer) = gst_segment_position_from_running_time(&flow.outSegment, GST_FORMAT_TIME, at);
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        gst_buffer_unref(GST_PAD_PROBE_INFO_BUFFER(info));
        GST_PAD_PROBE_INFO_DATA(info) = buffer;
    }

    // The end of what goes on to the desktop's output fades out (see
    // Flow::tailFrames), over the last fadeFrames of the probed buffer,
    // which may begin with the end sent before it written over.
    static void fadeTail(GstPadProbeInfo* info, Flow& flow)
    {
        if (flow.overwriteLead == 0 || flow.outputBuffer == 0 || flow.finishing || flow.outputEnded
            || flow.hush != Flow::Hush::none || flow.outSegment.format != GST_FORMAT_TIME)
            return;
        gsize tail = 0;
        changeSamples(info, flow, [&flow, &tail](float* samples, int channels, gsize frames) {
            tail = std::min(fadeFrames(flow), frames);
            for (gsize i = 0; i < tail; ++i) {
                const float gain = static_cast<float>(tail - 1 - i) / static_cast<float>(tail);
                for (int c = 0; c < channels; ++c)
                    samples[(frames - tail + i) * static_cast<gsize>(channels) + static_cast<gsize>(c)] *= gain;
            }
        });
        flow.tailFrames = tail;
        flow.tailEnd = flow.runningEnd;
    }

    // The desktop's output ran dry while playing (a machine so busy that
    // the sound could not be had in time, since it last started): what goes
    // on now is placed a little after now, where the output still takes it
    // whole, and fades in, rather than coming back at full level wherever
    // the output's clock has got to. The engine is told (checkStarved).
    static void resumeAfterUnderrun(Flow& flow)
    {
        checkStarved(flow);
        if (flow.outputBuffer == 0 || !flow.soundOut || flow.sentSinceStart < flow.paceAfter || !flow.pipeline
            || GST_STATE(flow.pipeline) != GST_STATE_PLAYING || GST_STATE_PENDING(flow.pipeline) != GST_STATE_VOID_PENDING)
            return;
        const auto now = flow.runningNow();
        if (!now || *now <= flow.runningEnd)
            return;
        const guint64 at = *now + flow.overwriteLead;
        // The places reached in what goes on now go with it.
        const guint64 moved = at - flow.runningEnd;
        for (Flow::Span& span : flow.spans)
            if (span.runningStart >= flow.runningEnd)
                span.runningStart += moved;
        flow.runningEnd = flow.spanBase = at;
        flow.framesOut = 0;
        flow.sentLately.clear();
        flow.discontinuity = true;
        flow.fade = Flow::Fade::fadingIn;
        flow.fadedIn = 0;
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

    // What the stretching's output has reached: each place marked in its
    // input becomes a span, and so does each change of speed taking hold.
    // `before`: the frames it had given out when the output began (made
    // from runningEnd on).
    static void took(Flow& flow, std::uint64_t before, const std::vector<TempoStretch::Reached>& reached)
    {
        for (const TempoStretch::Reached& r : reached) {
            const double offset = (static_cast<double>(r.outputFrame) - static_cast<double>(before)) / flow.sampleRate
                * nanosecondsPerSecond;
            const auto running = static_cast<guint64>(std::max(0.0, static_cast<double>(flow.runningEnd) + offset));
            flow.appliedRate = r.speed;
            if (r.kind == TempoStretch::Reached::Kind::speed) {
                if (std::optional<Flow::Span> at = flow.spanAt(running)) {
                    at->rate = r.speed;
                    flow.addSpan(*at);
                }
                continue;
            }
            const auto marked = flow.marks.find(r.tag);
            if (marked == flow.marks.end())
                continue;
            flow.addSpan({running, marked->second.itemId, marked->second.position, r.speed, marked->second.duration});
            if (marked->second.started)
                post(flow, [](GstPlaybackEngine& engine) { engine.checkBoundaries(); });
            flow.marks.erase(marked);
        }
    }

    // The stretching's output, in a buffer of its own.
    static GstBuffer* stretchedBuffer(const Flow& flow, const float* samples, std::size_t count)
    {
        const gsize bytes = count * sizeof(float);
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        gst_buffer_fill(buffer, 0, samples, bytes);
        const auto frames = static_cast<guint64>(count / static_cast<std::size_t>(std::max(1, flow.channels)));
        // Stamped where it follows the sound sent before it (stampContiguous).
        GST_BUFFER_PTS(buffer) = 0;
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(frames, GST_SECOND, static_cast<guint64>(flow.sampleRate));
        return buffer;
    }

    // Sends the stretching's output on in pieces of outputPieceMilliseconds,
    // each through the stretching's input, which lets it pass as it is; with
    // `info`, the last piece takes the place of the probed buffer instead.
    // What the output answered when it took no more.
    static GstFlowReturn passOn(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold,
                                const std::vector<float>& out, GstPadProbeInfo* info)
    {
        const auto channels = static_cast<std::size_t>(std::max(1, flow.channels));
        const std::size_t piece =
            static_cast<std::size_t>(std::max(1, flow.sampleRate * outputPieceMilliseconds / 1000)) * channels;
        std::size_t at = 0;
        while (at < out.size()) {
            const std::size_t count = std::min(piece, out.size() - at);
            GstBuffer* buffer = stretchedBuffer(flow, out.data() + at, count);
            at += count;
            if (info && at == out.size()) {
                GST_PAD_PROBE_INFO_DATA(info) = buffer;
                break;
            }
            const bool passing = std::exchange(flow.passing, true);
            hold.unlock();
            const GstFlowReturn sent = gst_pad_chain(pad, buffer);
            hold.lock();
            flow.passing = passing;
            if (sent != GST_FLOW_OK)
                return sent;
        }
        return GST_FLOW_OK;
    }

    // The sound going into the stretching is stretched here, at the speed
    // asked for: what comes out takes the buffer's place (nothing comes out
    // until the stretching holds enough).
    static GstPadProbeReturn stretchIn(GstPad* pad, GstPadProbeInfo* info, Flow& flow)
    {
        std::unique_lock<std::mutex> hold(flow.lock);
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (!buffer || !gst_buffer_map(buffer, &map, GST_MAP_READ))
            return GST_PAD_PROBE_OK;
        const auto channels = static_cast<std::size_t>(std::max(1, flow.channels));
        std::vector<float> out;
        std::vector<TempoStretch::Reached> reached;
        const std::uint64_t before = flow.stretch.emitted();
        flow.stretch.setSpeed(flow.desiredRate);
        flow.stretch.push(reinterpret_cast<const float*>(map.data), map.size / sizeof(float) / channels, out, reached);
        gst_buffer_unmap(buffer, &map);
        took(flow, before, reached);
        if (out.empty())
            return GST_PAD_PROBE_DROP;
        gst_buffer_unref(buffer);
        GST_PAD_PROBE_INFO_DATA(info) = nullptr;
        const GstFlowReturn sent = passOn(pad, flow, hold, out, info);
        if (sent == GST_FLOW_OK)
            return GST_PAD_PROBE_OK;
        // The output takes no more (a flush, the end): the last piece goes with the buffer.
        if (GstBuffer* last = GST_PAD_PROBE_INFO_BUFFER(info))
            gst_buffer_unref(last);
        GST_PAD_PROBE_INFO_DATA(info) = nullptr;
        GST_PAD_PROBE_INFO_FLOW_RETURN(info) = sent;
        return GST_PAD_PROBE_HANDLED;
    }

    // The stream ends: the stretching plays out what it holds, exactly up to
    // the end of the sound it was given, and fades it out; that passes on
    // ahead of the end of the stream.
    static void finishStretch(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold)
    {
        std::vector<float> out;
        std::vector<TempoStretch::Reached> reached;
        const std::uint64_t before = flow.stretch.emitted();
        flow.stretch.finish(out, reached);
        took(flow, before, reached);
        flow.finishing = true;
        passOn(pad, flow, hold, out, nullptr);
        flow.finishing = false;
    }

    static GstPadProbeReturn onStretchIn(GstPad* pad, GstPadProbeInfo* info, gpointer data)
    {
        auto& flow = *static_cast<Flow*>(data);
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            std::function<void(double)> decoded;
            {
                // The stretching's own output passes as it is.
                const std::lock_guard<std::mutex> hold(flow.lock);
                if (flow.passing)
                    return GST_PAD_PROBE_OK;
                if (!flow.injecting)
                    decoded = flow.decoded;
            }
            if (GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info); decoded && GST_BUFFER_PTS_IS_VALID(buffer))
                decoded(toSeconds(GST_BUFFER_PTS(buffer)));
            const GstPadProbeReturn passed = onBufferIn(pad, info, flow);
            if (passed != GST_PAD_PROBE_OK)
                return passed;
            return stretchIn(pad, info, flow);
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
            // What the stretching held belongs to the sound before the flush.
            flow.stretch.reset();
            flow.marks.clear();
            flow.soundOut = false;
            flow.tailFrames = 0;
            if (std::exchange(flow.keepOutput, false)) {
                // The output plays on; running time goes on from the end of the
                // fade, and what was sent past that is never heard.
                flow.forgetSpansFrom(flow.runningEnd);
                flow.spanBase = flow.runningEnd;
                flow.framesOut = 0;
                flow.hush = Flow::Hush::none;
                flow.hushDrops = false;
                flow.fadeInAfterFlush = true;
                flow.catchUp = true;
                flow.holdNew = std::exchange(flow.holdAfterFlush, false);
                flow.heldDropped = false;
                return GST_PAD_PROBE_DROP;
            }
            // Running time starts again at 0 with what comes after the flush,
            // in a segment of its own.
            flow.silencing = false;
            flow.outputEnded = false;
            flow.outputSegmentSent = false;
            flow.sentLately.clear();
            flow.paceSampled = flow.paceRunning = false;
            flow.sentSinceStart = 0;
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
            finishStretch(pad, flow, hold);
            break;
        case GST_EVENT_STREAM_START:
            // The stretching goes on into the next file's sound: that is heard
            // once what it still holds of this one has played (its mark).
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
                if (flow.sampleRate != rate || flow.channels != channels || flow.stretch.sampleRate() != flow.sampleRate
                    || flow.stretch.channels() != flow.channels) {
                    flow.stretch.configure(flow.sampleRate, flow.channels);
                    flow.marks.clear();
                }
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
            flow.upstream = segment;
            flow.haveUpstream = true;
            flow.lastEnd = GST_CLOCK_TIME_NONE;
            if (flow.leadIn <= 0 && segment.stop != GST_CLOCK_TIME_NONE)
                requestTail(flow, flow.streamTime(segment.stop));
            // Where this sound begins is heard once the stretching plays it:
            // at once after a flush, else after what it still holds.
            const std::uint64_t tag = ++flow.lastMark;
            flow.marks[tag] = {flow.data.id, flow.streamTime(segment.start), flow.dataDuration, started};
            flow.stretch.mark(flow.stretch.received(), tag);
            if (std::exchange(flow.announceSought, false))
                post(flow, [](GstPlaybackEngine& engine) { engine.seekLanded(); });
            // The stretching's output is timed in a segment of its own, in
            // running time from where the output was last flushed, at 1x
            // (the same one each time, which a flush kept from the output
            // leaves as it was).
            if (!std::exchange(flow.outputSegmentSent, true)) {
                flow.spanBase = flow.runningEnd;
                flow.framesOut = 0;
            }
            GstSegment output;
            gst_segment_init(&output, GST_FORMAT_TIME);
            GstEvent* replaced = gst_event_new_segment(&output);
            gst_event_set_seqnum(replaced, gst_event_get_seqnum(event));
            gst_event_unref(event);
            GST_PAD_PROBE_INFO_DATA(info) = replaced;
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
        finishStretch(pad, flow, hold);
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
    static void catchUp(Flow& flow)
    {
        // Where the output can be written over, no earlier than what it
        // still takes from now; elsewhere a little after now.
        const guint64 lead = flow.overwriteLead > 0 ? flow.overwriteLead : restartLead;
        const auto now = flow.runningNow();
        if (!now || flow.framesOut > 0)
            return;
        // Over the silence written after the fade, from the first moment the
        // output can still take (never before the fade's end).
        guint64 at = *now + lead;
        if (std::exchange(flow.silencing, false))
            at = std::max(at, flow.silentFrom);
        else if (at <= flow.runningEnd)
            return;
        if (at == flow.runningEnd)
            return;
        // The places the stretching reached in what it now sends on go with it.
        const auto moved = static_cast<gint64>(at) - static_cast<gint64>(flow.runningEnd);
        for (Flow::Span& span : flow.spans)
            if (span.runningStart >= flow.runningEnd)
                span.runningStart = static_cast<guint64>(static_cast<gint64>(span.runningStart) + moved);
        flow.runningEnd = flow.spanBase = at;
        flow.sentLately.clear();
        flow.discontinuity = true;
    }

    // While the engine does not play, the output is prerolled with a gap
    // where the sound would go on, and the sound in hand waits for it there
    // (a sink waits in its preroll until it plays): it goes into the
    // stretching once the engine plays. False when a flush came meanwhile:
    // the sound in hand is of before it.
    static bool prerollWithGap(GstPad* pad, Flow& flow, std::unique_lock<std::mutex>& hold)
    {
        GstClockTime at = 0;
        if (flow.outSegment.format == GST_FORMAT_TIME) {
            const guint64 position =
                gst_segment_position_from_running_time(&flow.outSegment, GST_FORMAT_TIME, flow.runningEnd);
            at = position != GST_CLOCK_TIME_NONE ? position : flow.outSegment.start;
        }
        hold.unlock();
        const bool prerolled = gst_pad_send_event(pad, gst_event_new_gap(at, 0));
        hold.lock();
        return prerolled && !GST_PAD_IS_FLUSHING(pad);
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
            GstPad* src = gst_element_get_static_pad(GST_ELEMENT(GST_OBJECT_PARENT(pad)), "src");
            while (flow.holdNew) {
                if (flow.silencing && src && silenceAhead(src, flow, hold).value_or(false))
                    continue;
                flow.released.wait_for(hold, std::chrono::milliseconds(outputPieceMilliseconds / 2));
            }
            if (src)
                gst_object_unref(src);
            if (std::exchange(flow.heldDropped, false))
                return GST_PAD_PROBE_DROP;
        }
        if (!flow.running) {
            if (!prerollWithGap(pad, flow, hold))
                return GST_PAD_PROBE_DROP;
            // Played now: the sound in hand is stretched only now, on a busy
            // machine some time after the moment it was stamped for. It is
            // placed by the clock as it leaves (catchUp), not where the
            // output's sink would drop its start, its fade in with it.
            flow.catchUp = true;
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
            // The next piece of this file begins here: it plays on, and is
            // heard once the stretching plays this frame.
            const auto into = static_cast<std::uint64_t>(
                std::clamp(std::round((end - position) * flow.sampleRate), 0.0, static_cast<double>(frames)));
            flow.data = *std::exchange(flow.next, std::nullopt);
            const std::uint64_t tag = ++flow.lastMark;
            flow.marks[tag] = {flow.data.id, end, flow.dataDuration, true};
            flow.stretch.mark(flow.stretch.received() + into, tag);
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
