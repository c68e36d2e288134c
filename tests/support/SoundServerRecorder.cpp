/*
 * Records what a sound server device plays and measures the recording for gaps, clicks and shifts
 * in time. A GStreamer pipeline hands its buffers to a callback that appends them under a lock, so
 * a test can note size() as a mark and later take the samples from there on. ControlStream plays a
 * steady tone beside its own recorder, so a gap in it shows that the sound server itself faltered.
 * The analysis functions work on plain sample vectors and need no pipeline.
 */
#include "SoundServerRecorder.h"

#include <gst/gst.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>

struct SoundServerRecorder::State {
    int latencyMs = 90;
    QByteArray device;
    // Guards samples, which the pipeline's streaming thread appends to while the test's thread
    // reads.
    mutable std::mutex lock;
    QVector<float> samples;
    GstElement* pipeline = nullptr;

    static void handoff(GstElement*, GstBuffer* buffer, GstPad*, gpointer data)
    {
        auto* self = static_cast<State*>(data);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_READ))
            return;
        const auto* f = reinterpret_cast<const float*>(map.data);
        const std::lock_guard<std::mutex> hold(self->lock);
        // The caps set in start() fix the buffers to mono 32-bit floats, so bytes divided by the
        // float size is the number of samples.
        self->samples.append(QVector<float>(f, f + map.size / sizeof(float)));
        gst_buffer_unmap(buffer, &map);
    }
};

SoundServerRecorder::SoundServerRecorder(int latencyMs, const char* device) : m_state(std::make_unique<State>())
{
    m_state->latencyMs = latencyMs;
    m_state->device = device;
}

SoundServerRecorder::~SoundServerRecorder()
{
    if (m_state->pipeline) {
        // Going to NULL stops the streaming thread, so no handoff can touch the State that is
        // freed after this body.
        gst_element_set_state(m_state->pipeline, GST_STATE_NULL);
        gst_object_unref(m_state->pipeline);
    }
}

// GStreamer takes both times in microseconds: a latency of 90 ms becomes 90000, and the buffer is
// the larger of 4 x 90 and 2000 ms, so 2000000.
bool SoundServerRecorder::start()
{
    if (!gst_init_check(nullptr, nullptr, nullptr))
        return false;
    // Two seconds of room, so a recorder kept waiting on a busy machine loses nothing.
    const QByteArray description =
        "pulsesrc device=" + m_state->device + " latency-time=" + QByteArray::number(m_state->latencyMs * 1000) +
        " buffer-time=" + QByteArray::number(std::max(m_state->latencyMs * 4, 2000) * 1000) +
        " ! audioconvert ! audioresample ! audio/x-raw,format=F32LE,channels=1,rate=" +
        QByteArray::number(sampleRate) + " ! fakesink name=capture sync=false signal-handoffs=true";
    GError* error = nullptr;
    m_state->pipeline = gst_parse_launch(description.constData(), &error);
    if (!m_state->pipeline) {
        std::fprintf(stderr, "no recorder: %s\n", error ? error->message : "");
        if (error)
            g_error_free(error);
        return false;
    }
    GstElement* capture = gst_bin_get_by_name(GST_BIN(m_state->pipeline), "capture");
    // Connected before the pipeline plays, so the first buffer is recorded too. The lookup by name
    // gave a reference of its own, which is dropped next; the pipeline keeps the element alive.
    g_signal_connect(capture, "handoff", G_CALLBACK(&State::handoff), m_state.get());
    gst_object_unref(capture);
    return gst_element_set_state(m_state->pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

qsizetype SoundServerRecorder::size() const
{
    const std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->samples.size();
}

QVector<float> SoundServerRecorder::from(qsizetype start) const
{
    const std::lock_guard<std::mutex> hold(m_state->lock);
    return m_state->samples.mid(start);
}

ControlStream::ControlStream() = default;

ControlStream::~ControlStream()
{
    if (m_pipeline) {
        gst_element_set_state(m_pipeline, GST_STATE_NULL);
        gst_object_unref(m_pipeline);
    }
}

bool ControlStream::start()
{
    // The recorder starts first, so it is already set going when the tone begins.
    if (!m_recorder.start())
        return false;
    GError* error = nullptr;
    // A client name of its own: the sound server's sinks of one process
    // share one connection per client name, and this stream, were it to
    // share the player's, would keep a connection to a server that was
    // killed in the player's way once the server starts again.
    m_pipeline = gst_parse_launch("audiotestsrc wave=sine freq=440 volume=0.125 ! "
                                  "audio/x-raw,format=F32LE,channels=1,rate=44100 ! "
                                  "pulsesink device=control client-name=control-stream buffer-time=2000000 "
                                  "latency-time=100000",
                                  &error);
    if (!m_pipeline) {
        std::fprintf(stderr, "no control stream: %s\n", error ? error->message : "");
        if (error)
            g_error_free(error);
        return false;
    }
    return gst_element_set_state(m_pipeline, GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE;
}

qsizetype ControlStream::size() const
{
    return m_recorder.size();
}

bool ControlStream::droppedSince(qsizetype mark, int minMs) const
{
    const QVector<float> samples = m_recorder.from(mark);
    // Only quiet with sound on both sides counts, so a tone that has stopped and not come back is
    // no drop here. The 440 Hz sine of peak 0.125 is below 0.01 for only about 0.06 ms at each
    // zero crossing, far less than a gap of several milliseconds.
    return !SoundAnalysis::quietRuns(samples, 0.01f, SoundServerRecorder::sampleRate * minMs / 1000).isEmpty();
}

namespace SoundAnalysis {

Run heard(const QVector<float>& samples, float threshold)
{
    qsizetype first = 0;
    while (first < samples.size() && std::abs(samples[first]) < threshold)
        ++first;
    // Nothing reaches the threshold, or there are no samples at all; quietRuns() tests for this
    // negative position.
    if (first == samples.size())
        return {-1, -1};
    qsizetype last = samples.size() - 1;
    while (last > first && std::abs(samples[last]) < threshold)
        --last;
    return {first, last - first + 1};
}

// Looks only between the first and last loud samples, so leading and trailing silence is left out
// and a loud sample closes each run. With threshold 0.1, the samples 0, 0.5, 0, 0, 0.5, 0 give one
// run at 2 of length 2. minLength must be at least 1, or loud samples would record empty runs.
QVector<Run> quietRuns(const QVector<float>& samples, float threshold, qsizetype minLength)
{
    QVector<Run> runs;
    const Run sound = heard(samples, threshold);
    qsizetype run = 0;
    for (qsizetype i = sound.at; sound.at >= 0 && i < sound.at + sound.length; ++i) {
        if (std::abs(samples[i]) < threshold) {
            ++run;
            continue;
        }
        if (run >= minLength)
            runs.append({i - run, run});
        run = 0;
    }
    return runs;
}

qsizetype longestQuiet(const QVector<float>& samples, float threshold)
{
    qsizetype longest = 0;
    for (const Run& run : quietRuns(samples, threshold, 1))
        longest = std::max(longest, run.length);
    return longest;
}

Step largestStep(const QVector<float>& samples, qsizetype from, qsizetype to)
{
    Step step;
    // Starts at 1 or later because each sample is compared with the one before it; the position
    // kept is the later of the two, and the first of equal steps wins.
    for (qsizetype i = std::max<qsizetype>(from, 1); i < std::min(to, samples.size()); ++i) {
        const float size = std::abs(samples[i] - samples[i - 1]);
        if (size > step.size)
            step = {i, size};
    }
    return step;
}

Step largestBend(const QVector<float>& samples, double frequency, qsizetype from, qsizetype to)
{
    // The frequency is in cycles per sample. In a pure tone of any level and phase, the next
    // sample plus the previous one equals this factor times the middle one, so what remains is a
    // break in the tone. At 0.25 the factor is 0: 0, 1, 0, -1 leaves nothing, while 0, 1, -1
    // leaves 1.
    const double twiceCosine = 2 * std::cos(2 * M_PI * frequency);
    Step bend;
    for (qsizetype i = std::max<qsizetype>(from, 1); i + 1 < std::min(to, samples.size()); ++i) {
        const auto size = static_cast<float>(
            std::abs(double(samples[i + 1]) - twiceCosine * double(samples[i]) + double(samples[i - 1])));
        if (size > bend.size)
            bend = {i, size};
    }
    return bend;
}

namespace {

// The phase (radians) of a tone of `frequency` in `length` samples from
// `from`, taken at `from`, by its correlation with a cosine and a sine.
double phaseAt(const QVector<float>& samples, double frequency, qsizetype from, qsizetype length)
{
    double c = 0, s = 0;
    const double step = 2 * M_PI * frequency;
    for (qsizetype i = 0; i < length && from + i < samples.size(); ++i) {
        c += samples[from + i] * std::cos(step * double(i));
        s += samples[from + i] * std::sin(step * double(i));
    }
    // For a sine of phase p, over whole cycles, c is proportional to sin p and s to cos p, so
    // their level cancels out.
    return std::atan2(c, s);
}

} // namespace

double samplesAdded(const QVector<float>& samples, double frequency, qsizetype before, qsizetype after,
                    qsizetype length)
{
    const double expected = 2 * M_PI * frequency * double(after - before);
    // Samples put in between make the tone at `after` lag behind the expected phase. At frequency
    // 0.01, with the places 1000 apart and 5 samples inserted, the phase has advanced by only 995
    // samples, which gives 5; lost samples give a negative number.
    double lag = phaseAt(samples, frequency, before, length) + expected - phaseAt(samples, frequency, after, length);
    // Phase repeats every cycle, so the result is known only within half a period either way: at
    // frequency 0.01 that is 50 samples, and 60 added would read as -40.
    lag = std::remainder(lag, 2 * M_PI);
    return lag / (2 * M_PI * frequency);
}

} // namespace SoundAnalysis
