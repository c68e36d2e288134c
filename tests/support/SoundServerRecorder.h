#pragma once

// What the private sound server's output plays (TestSoundServer), recorded
// from its monitor through GStreamer as mono float samples at 44.1 kHz, from
// start() until the recorder goes away. The recorder asks the server for
// `latencyMs`: a null output that nothing asks for less runs at a latency of
// 2 s, and every stream started or resumed would then wait that long, far
// longer than on a sound card. A recorder lags the output by about its
// latency; take marks with size() and read what came after with from().
// `device` is the source recorded: the monitor of the output "tests" unless
// told otherwise.

#include <QVector>

#include <memory>

typedef struct _GstElement GstElement;

class SoundServerRecorder {
public:
    static constexpr int sampleRate = 44100;

    explicit SoundServerRecorder(int latencyMs = 90, const char* device = "tests.monitor");
    ~SoundServerRecorder();

    // False when GStreamer cannot record from the server.
    bool start();
    qsizetype size() const;
    QVector<float> from(qsizetype start) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A plain player beside the one under test: a steady 440 Hz tone (amplitude
// 1/8) played through the same sound server to its second output,
// "control", with a two-second buffer as a simple player keeps, and
// recorded from that output's monitor. A busy machine that starves the
// server itself cuts this stream as well; a silence in the player's sound
// while the control plays on is the player's own. Plays from start() until
// it goes away.
class ControlStream {
public:
    ControlStream();
    ~ControlStream();

    // False when GStreamer cannot play to or record from the server.
    bool start();
    // Samples recorded so far (a mark for dropouts()).
    qsizetype size() const;
    QVector<float> from(qsizetype mark) const { return m_recorder.from(mark); }
    // Whether the control was cut for `minMs` or more in what was recorded
    // since `mark` (what the server dropped by itself meanwhile).
    bool droppedSince(qsizetype mark, int minMs = 20) const;

private:
    GstElement* m_pipeline = nullptr;
    SoundServerRecorder m_recorder {90, "control.monitor"};
};

namespace SoundAnalysis {

// A run of samples, from `at`, `length` long.
struct Run {
    qsizetype at = 0;
    qsizetype length = 0;
};

// The first and the last sample at or above `threshold` (none: both -1).
Run heard(const QVector<float>& samples, float threshold);

// The runs below `threshold` between the first and the last sound, at least
// `minLength` long, in order.
QVector<Run> quietRuns(const QVector<float>& samples, float threshold, qsizetype minLength);

// The longest run below `threshold` between the first and the last sound.
qsizetype longestQuiet(const QVector<float>& samples, float threshold);

// The largest difference between two consecutive samples, and where it is.
struct Step {
    qsizetype at = 0;
    float size = 0;
};
Step largestStep(const QVector<float>& samples, qsizetype from, qsizetype to);

// The largest bend in the wave of a tone of `frequency` (in cycles per
// sample), and where it is: how far a sample is from going on from the two
// before it as the tone does, 0 at any level and phase. A wave turned back
// on itself, or broken off in one, shows here where a step can stay under
// the tone's own.
Step largestBend(const QVector<float>& samples, double frequency, qsizetype from, qsizetype to);

// How many samples a tone of `frequency` (in cycles per sample) is late in
// the `length` samples from `after` against the `length` samples from
// `before`: 0 where the two lie on one unbroken tone, positive where sound
// was added between them, negative where sound was dropped. Told within
// half the tone's period either way.
double samplesAdded(const QVector<float>& samples, double frequency, qsizetype before, qsizetype after,
                    qsizetype length);

} // namespace SoundAnalysis
