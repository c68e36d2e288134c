#pragma once

// Plays sound faster or slower without changing its pitch, as a listener of
// spoken word expects: time-domain stretching by overlapping strides. Each
// stride of the output is a stretch of the input as it is, taken where it
// best continues the stride before (within a short search), blended into it
// over its whole length; the input moves on by the stride times the speed.
//
// Everything it holds is its own to say: the output is a straight line over
// the input (output frame f plays input frame f times the speed, from where
// the speed last changed), what it holds can be let go at once (reset), and
// the end of the input is played out exactly to its last frame and faded
// (finish). At 1x the output is the input, frame for frame, a little later.
//
// Interleaved 32-bit float frames; not thread-safe (one streaming thread).

#include <cstddef>
#include <cstdint>
#include <vector>

class TempoStretch {
public:
    // Lengths of a stride, of its blend into the one before, and of the
    // search for where it continues best.
    // The blend is the whole stride (each frame of the output is a blend of
    // two places of the input, as in overlap-add with a raised cosine
    // window of twice the stride).
    static constexpr int strideMilliseconds = 32;
    static constexpr int overlapMilliseconds = 32;
    static constexpr int searchMilliseconds = 12;
    // The first sound after a reset fades in over this.
    static constexpr int startFadeMilliseconds = 6;
    // The end of the input fades out over this much of the output.
    static constexpr int endFadeMilliseconds = 5;

    // Something the output has reached: an input frame marked (mark) or a
    // change of speed taking hold. `outputFrame` counts the frames given out
    // since the last reset; `inputFrame` is the input frame played there.
    struct Reached {
        enum class Kind { mark, speed };
        Kind kind = Kind::mark;
        std::uint64_t tag = 0;
        std::uint64_t outputFrame = 0;
        double inputFrame = 0;
        double speed = 1;
    };

    // Takes sound of this rate and number of channels; forgets what it held.
    void configure(int sampleRate, int channels);
    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }

    // The speeds it plays, those the player offers and some more: one
    // outside them is taken as the nearest.
    static constexpr double minimumSpeed = 0.5;
    static constexpr double maximumSpeed = 3.0;

    // The speed from the next stride on (finish: from where the output
    // stands), within minimumSpeed and maximumSpeed.
    void setSpeed(double speed);
    double speed() const { return m_speed; }

    // Forgets all it holds: what comes next is played afresh, from its first
    // frame, and fades in over startFadeMilliseconds.
    void reset();

    // Input frames taken and output frames given since the last reset.
    std::uint64_t received() const { return m_received; }
    std::uint64_t emitted() const { return m_emitted; }

    // Tells, once the output reaches it, when input frame `inputFrame`
    // (counted as received() counts) is played.
    void mark(std::uint64_t inputFrame, std::uint64_t tag);

    // Takes `frames` frames of input and appends the output made to `out`;
    // what the output reached meanwhile is appended to `reached`.
    void push(const float* in, std::size_t frames, std::vector<float>& out, std::vector<Reached>& reached);

    // The input has ended: appends the rest of the output, up to where the
    // last input frame is played, its last moments faded out; then as after
    // reset().
    void finish(std::vector<float>& out, std::vector<Reached>& reached);

private:
    struct Marked {
        std::uint64_t inputFrame = 0;
        std::uint64_t tag = 0;
    };

    std::size_t queued() const { return m_queue.size() / static_cast<std::size_t>(m_channels) - m_head; }
    const float* front() const { return m_queue.data() + m_head * static_cast<std::size_t>(m_channels); }
    // A speed asked for since the last stride takes hold from where the output stands.
    void takeSpeed(std::vector<Reached>& reached);
    // Makes strides while the queue holds enough for one; with `until` set,
    // stops once that many frames have been made since the reset.
    void makeStrides(std::vector<float>& made, std::vector<Reached>& reached, double until = -1);
    void makeStride(std::vector<float>& made);
    std::size_t bestOffset() const;
    // How many frames back the queued sound's end repeats itself best in
    // `channel` (a cycle of its wave, or a whole number of them): what goes
    // on past the end of the input.
    std::size_t endCycle(std::size_t channel) const;
    // Hands on what was made, keeping the last endFadeMilliseconds back.
    void handOn(std::vector<float>& made, std::vector<float>& out);
    // Reports the marks of input frames before `input` (where the output stands).
    void reportUpTo(double input, std::vector<Reached>& reached);

    int m_rate = 44100;
    int m_channels = 1;
    std::size_t m_stride = 0;
    std::size_t m_overlap = 0;
    std::size_t m_search = 0;
    std::size_t m_fade = 0;
    std::size_t m_startFade = 0;
    // The weight of the stride blended in, over the blend.
    std::vector<float> m_blend;

    double m_speed = 1;
    // The speed of the strides being made, and whether a change waits.
    double m_strideSpeed = 1;

    // Input not yet passed over; its first frame is input frame m_front
    // (whole frames; m_slideError is the fraction still to pass over).
    std::vector<float> m_queue;
    // Frames at the queue's start already passed over (m_front is the one after them).
    std::size_t m_head = 0;
    // The end of the input has come (finish): the queue's end is its last cycle repeated.
    bool m_playingOut = false;
    std::uint64_t m_front = 0;
    double m_slideError = 0;
    // Input frames still to pass over before the queue fills again (a
    // speed whose slide reaches past what is queued).
    std::uint64_t m_skip = 0;
    std::uint64_t m_received = 0;

    // The input that continues the last stride, blended into the next one;
    // zeros after a reset. Whether it continues the queue's front as it is
    // (so the next stride needs no blend, and no search).
    std::vector<float> m_tail;
    bool m_primed = false;
    bool m_tailContinues = false;

    // Where the output stands: frames made, and where the current straight
    // line began (output frame, input frame, speed).
    std::uint64_t m_made = 0;
    std::uint64_t m_emitted = 0;
    std::uint64_t m_lineOutput = 0;
    double m_lineInput = 0;
    // Made but held back, for the fade at the end.
    std::vector<float> m_held;

    std::vector<Marked> m_marks;
};
