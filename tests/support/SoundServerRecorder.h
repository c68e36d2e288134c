#pragma once

// What the private sound server's output plays (TestSoundServer), recorded
// from its monitor through GStreamer as mono float samples at 44.1 kHz, from
// start() until the recorder goes away. The recorder asks the server for
// `latencyMs`: a null output that nothing asks for less runs at a latency of
// 2 s, and every stream started or resumed would then wait that long, far
// longer than on a sound card. A recorder lags the output by about its
// latency; take marks with size() and read what came after with from().

#include <QVector>

#include <memory>

class SoundServerRecorder {
public:
    static constexpr int sampleRate = 44100;

    explicit SoundServerRecorder(int latencyMs = 90);
    ~SoundServerRecorder();

    // False when GStreamer cannot record from the server.
    bool start();
    qsizetype size() const;
    QVector<float> from(qsizetype start) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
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

} // namespace SoundAnalysis
