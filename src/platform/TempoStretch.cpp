#include "platform/TempoStretch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

void TempoStretch::configure(int sampleRate, int channels)
{
    m_rate = std::max(1, sampleRate);
    m_channels = std::max(1, channels);
    const auto frames = [this](int milliseconds) {
        return std::max<std::size_t>(1,
                                     static_cast<std::size_t>(m_rate) * static_cast<std::size_t>(milliseconds) / 1000);
    };
    m_stride = frames(strideMilliseconds);
    m_overlap = std::min(frames(overlapMilliseconds), m_stride);
    m_search = frames(searchMilliseconds);
    m_fade = frames(endFadeMilliseconds);
    m_startFade = std::min(frames(startFadeMilliseconds), m_stride);
    // The blend's weights: raised cosine, the stride before fading out as
    // this one fades in (their sum is 1 everywhere).
    m_blend.resize(m_overlap);
    for (std::size_t i = 0; i < m_overlap; ++i)
        m_blend[i] = static_cast<float>(
            0.5 - 0.5 * std::cos(std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(m_overlap)));
    reset();
}

void TempoStretch::setSpeed(double speed)
{
    if (std::isfinite(speed))
        m_speed = std::clamp(speed, minimumSpeed, maximumSpeed);
}

void TempoStretch::reset()
{
    m_queue.clear();
    m_head = 0;
    m_playingOut = false;
    m_front = 0;
    m_slideError = 0;
    m_skip = 0;
    m_received = 0;
    m_tail.assign(m_overlap * static_cast<std::size_t>(m_channels), 0.0f);
    m_primed = false;
    m_tailContinues = false;
    m_made = 0;
    m_emitted = 0;
    m_lineOutput = 0;
    m_lineInput = 0;
    m_strideSpeed = m_speed;
    m_held.clear();
    m_marks.clear();
}

void TempoStretch::mark(std::uint64_t inputFrame, std::uint64_t tag)
{
    m_marks.push_back({inputFrame, tag});
}

void TempoStretch::push(const float* in, std::size_t frames, std::vector<float>& out, std::vector<Reached>& reached)
{
    const auto channels = static_cast<std::size_t>(m_channels);
    m_received += frames;
    // Input the slide passed over before it came.
    const std::size_t skipped = static_cast<std::size_t>(std::min<std::uint64_t>(m_skip, frames));
    m_skip -= skipped;
    m_queue.insert(m_queue.end(), in + skipped * channels, in + frames * channels);
    std::vector<float> made;
    makeStrides(made, reached);
    handOn(made, out);
}

void TempoStretch::finish(std::vector<float>& out, std::vector<Reached>& reached)
{
    const auto channels = static_cast<std::size_t>(m_channels);
    // A speed set since the last stride holds for what is still to come.
    takeSpeed(reached);
    // Where the last input frame is played.
    const double end =
        static_cast<double>(m_lineOutput) + (static_cast<double>(m_received) - m_lineInput) / m_strideSpeed;
    const auto until = static_cast<std::uint64_t>(std::max(0.0, std::round(end)));
    std::vector<float> made;
    if (until > m_made) {
        // Strides need input past the end (below 1x the last one plays on
        // past it before the end is reached): the last cycle of the sound
        // goes on over and over from its last frame, as a held sound would,
        // where the sound turned back on itself would break its wave there.
        const std::size_t real = queued();
        const std::size_t strides = (until - m_made) / m_stride + 1;
        const std::size_t padding =
            m_search + m_overlap + m_stride + static_cast<std::size_t>(std::ceil(strides * m_stride * m_strideSpeed));
        std::vector<float> pad(padding * channels, 0.0f);
        if (real > 0) {
            // Each channel by its own cycle: channels of different sounds
            // (a surround mix) share none.
            for (std::size_t c = 0; c < channels; ++c) {
                const std::size_t period = endCycle(c);
                for (std::size_t i = 0; i < padding; ++i)
                    pad[i * channels + c] = front()[(real - period + i % period) * channels + c];
            }
        }
        m_queue.insert(m_queue.end(), pad.begin(), pad.end());
        m_playingOut = true;
        makeStrides(made, reached, static_cast<double>(until));
    }
    m_held.insert(m_held.end(), made.begin(), made.end());
    // What was made past the end and is still held is left out.
    const std::uint64_t heldFrames = m_held.size() / channels;
    const std::uint64_t over = std::min<std::uint64_t>(m_made > until ? m_made - until : 0, heldFrames);
    m_held.resize(static_cast<std::size_t>((heldFrames - over) * channels));
    reportUpTo(static_cast<double>(m_received) + 1, reached);
    // The last moments fade out to silence.
    const std::size_t kept = m_held.size() / channels;
    const std::size_t fade = std::min(m_fade, kept);
    for (std::size_t i = 0; i < fade; ++i) {
        const float gain = static_cast<float>(fade - 1 - i) / static_cast<float>(fade);
        for (std::size_t c = 0; c < channels; ++c)
            m_held[(kept - fade + i) * channels + c] *= gain;
    }
    out.insert(out.end(), m_held.begin(), m_held.end());
    reset();
}

void TempoStretch::makeStrides(std::vector<float>& made, std::vector<Reached>& reached, double until)
{
    for (;;) {
        if (until >= 0 && static_cast<double>(m_made) >= until)
            return;
        takeSpeed(reached);
        // A stride reads past its start by the search, the stride and the
        // blend after it, and the input moves on by the stride at the speed:
        // it waits for both, so the output never runs ahead of the input.
        const bool search = m_primed && !m_tailContinues;
        const auto slide =
            static_cast<std::size_t>(std::ceil(static_cast<double>(m_stride) * m_strideSpeed + m_slideError));
        if (queued() < std::max(m_stride + m_overlap + (search ? m_search : 0), slide) || m_skip > 0)
            return;
        makeStride(made);
        reportUpTo(static_cast<double>(m_front) + m_slideError, reached);
    }
}

void TempoStretch::takeSpeed(std::vector<Reached>& reached)
{
    // A change of speed takes hold at a stride: a new straight line from here.
    if (m_speed == m_strideSpeed)
        return;
    if (m_speed == 1.0)
        m_slideError = 0;
    m_lineOutput = m_made;
    m_lineInput = static_cast<double>(m_front) + m_slideError;
    m_strideSpeed = m_speed;
    reached.push_back({Reached::Kind::speed, 0, m_made, m_lineInput, m_strideSpeed});
}

void TempoStretch::makeStride(std::vector<float>& made)
{
    const auto channels = static_cast<std::size_t>(m_channels);
    const bool search = m_primed && !m_tailContinues;
    const std::size_t offset = search ? bestOffset() : 0;
    const float* q = front() + offset * channels;
    const std::size_t at = made.size();
    made.resize(at + m_stride * channels);
    float* o = made.data() + at;
    if (m_tailContinues) {
        std::copy_n(q, m_stride * channels, o);
    } else if (!m_primed) {
        // The first sound after a reset fades in from silence, quickly.
        std::copy_n(q, m_stride * channels, o);
        for (std::size_t i = 0; i < m_startFade; ++i) {
            const float in = (static_cast<float>(i) + 0.5f) / static_cast<float>(m_startFade);
            for (std::size_t c = 0; c < channels; ++c)
                o[i * channels + c] *= in;
        }
    } else {
        // Blended in from the sound before over the blend's length: a long,
        // smooth blend spreads what two places that do not quite match
        // leave (a sweep, two tones) least over other frequencies.
        for (std::size_t i = 0; i < m_overlap; ++i) {
            const float in = m_blend[i];
            for (std::size_t c = 0; c < channels; ++c)
                o[i * channels + c] = m_tail[i * channels + c] * (1.0f - in) + q[i * channels + c] * in;
        }
        std::copy_n(q + m_overlap * channels, (m_stride - m_overlap) * channels, o + m_overlap * channels);
    }
    std::copy_n(q + m_stride * channels, m_overlap * channels, m_tail.begin());
    m_primed = true;
    const double strideStart = static_cast<double>(m_front) + m_slideError;

    // The input moves on by the stride at the speed. At 1x it moves on to
    // where the stride was taken, so the next one continues it as it is.
    std::uint64_t slide = 0;
    if (m_strideSpeed == 1.0) {
        slide = m_stride + offset;
        m_tailContinues = true;
        if (offset > 0) {
            m_lineOutput = m_made;
            m_lineInput = strideStart + static_cast<double>(offset);
        }
    } else {
        const double exact = static_cast<double>(m_stride) * m_strideSpeed + m_slideError;
        slide = static_cast<std::uint64_t>(exact);
        m_slideError = exact - static_cast<double>(slide);
        m_tailContinues = false;
    }
    if (slide <= queued()) {
        // Passed over by moving the queue's head; what lies before it is
        // let go of once it is as much as what follows, so a push costs in
        // proportion to its length.
        m_head += slide;
        if (m_head * 2 >= m_queue.size() / channels) {
            m_queue.erase(m_queue.begin(), m_queue.begin() + static_cast<std::ptrdiff_t>(m_head * channels));
            m_head = 0;
        }
    } else {
        m_skip = slide - queued();
        m_queue.clear();
        m_head = 0;
    }
    m_front += slide;
    m_made += m_stride;
}

std::size_t TempoStretch::endCycle(std::size_t channel) const
{
    const auto channels = static_cast<std::size_t>(m_channels);
    const std::size_t real = queued();
    // The channel's end against itself as many frames before, each by its
    // own level: the best of 2 to 40 ms, over two strides's length (a shorter
    // window leaves the cycle a fraction of a frame off, a step each time it
    // repeats).
    const std::size_t window = std::min(2 * m_stride, real / 2);
    const std::size_t shortest = std::max<std::size_t>(1, static_cast<std::size_t>(m_rate) / 500);
    const std::size_t longest = std::min(static_cast<std::size_t>(m_rate) / 25, real - window);
    if (window == 0 || longest < shortest)
        return real;
    const float* x = front() + channel;
    const auto at = [x, channels](std::size_t i) { return double(x[i * channels]); };
    const std::size_t end = real - window;
    double endEnergy = 0;
    for (std::size_t i = 0; i < window; ++i)
        endEnergy += at(end + i) * at(end + i);
    std::size_t best = real;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::size_t period = shortest; period <= longest; ++period) {
        double dot = 0;
        double energy = 0;
        for (std::size_t i = 0; i < window; ++i) {
            dot += at(end + i) * at(end - period + i);
            energy += at(end - period + i) * at(end - period + i);
        }
        const double score = dot / std::sqrt(std::max(energy * endEnergy, 1e-24));
        if (score > bestScore) {
            bestScore = score;
            best = period;
        }
    }
    return best;
}

std::size_t TempoStretch::bestOffset() const
{
    const auto channels = static_cast<std::size_t>(m_channels);
    // Each channel on its own (their sum would cancel out channels in
    // antiphase): the tail, weighted to its middle, against each place the
    // stride could begin, summed over the channels.
    const std::size_t samples = m_overlap * channels;
    std::vector<float> tail(samples);
    for (std::size_t i = 0; i < m_overlap; ++i) {
        const auto weight = static_cast<float>((i + 1) * (m_overlap - i));
        for (std::size_t c = 0; c < channels; ++c)
            tail[i * channels + c] = m_tail[i * channels + c] * weight;
    }
    // Each place by its own level, under the same weight: a louder place is
    // no better for it, and a steady tone's best lies where its phase does.
    // Past the end of the input (its last cycle repeated, a fraction of a
    // frame off its own) the level counts evenly: the place found then
    // lies where the repeats join most smoothly.
    std::size_t best = 0;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k <= m_search; ++k) {
        const float* q = front() + k * channels;
        double dot = 0;
        double energy = 0;
        for (std::size_t i = 0; i < m_overlap; ++i) {
            const auto weight = static_cast<double>((i + 1) * (m_overlap - i));
            for (std::size_t c = 0; c < channels; ++c) {
                const double v = q[i * channels + c];
                dot += double(tail[i * channels + c]) * v;
                energy += (m_playingOut ? 1.0 : weight) * v * v;
            }
        }
        const double score = dot / std::sqrt(std::max(energy, 1e-12));
        if (score > bestScore) {
            bestScore = score;
            best = k;
        }
    }
    return best;
}

void TempoStretch::handOn(std::vector<float>& made, std::vector<float>& out)
{
    const auto channels = static_cast<std::size_t>(m_channels);
    m_held.insert(m_held.end(), made.begin(), made.end());
    const std::size_t heldFrames = m_held.size() / channels;
    if (heldFrames <= m_fade)
        return;
    const std::size_t given = heldFrames - m_fade;
    out.insert(out.end(), m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(given * channels));
    m_held.erase(m_held.begin(), m_held.begin() + static_cast<std::ptrdiff_t>(given * channels));
    m_emitted += given;
}

void TempoStretch::reportUpTo(double input, std::vector<Reached>& reached)
{
    // Marks before `input`, in the order they were made, on the current line.
    auto passed = std::stable_partition(m_marks.begin(), m_marks.end(),
                                        [input](const Marked& m) { return static_cast<double>(m.inputFrame) < input; });
    for (auto it = m_marks.begin(); it != passed; ++it) {
        const double at =
            static_cast<double>(m_lineOutput) + (static_cast<double>(it->inputFrame) - m_lineInput) / m_strideSpeed;
        const auto frame = static_cast<std::uint64_t>(
            std::clamp(std::round(at), static_cast<double>(m_lineOutput), static_cast<double>(m_made)));
        reached.push_back({Reached::Kind::mark, it->tag, frame, static_cast<double>(it->inputFrame), m_strideSpeed});
    }
    m_marks.erase(m_marks.begin(), passed);
}
