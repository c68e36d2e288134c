// GstPlaybackEngine's fades before a jump, a pause and a stop: the sound
// heard fades out first, and what waits for it runs once the fade has been
// heard, or, for a jump (a seek, another file) that finds the output holding
// sound enough, once the fade has gone out, to be heard in place: the
// output plays on through the jump's flush. The pipeline's control is in
// GstPlaybackEngine.cpp, the work on the sound in GstPlaybackFlow.cpp.

#include "platform/GstPlaybackEngine.h"

#include "platform/GstPlaybackFlow.h"

#include <gst/gst.h>

#include <mutex>
#include <utility>

using namespace gst_playback;

namespace {

// After the running time of the fade's end, the wait also covers this
// before the sound output counts as having played it.
constexpr int hushMarginMs = 15;

} // namespace

void GstPlaybackEngine::hushThen(std::function<void()> action, bool jump)
{
    if (!m_pipeline || !m_playing) {
        // Nothing is heard.
        m_afterHush = {};
        m_hushWatch.stop();
        action();
        return;
    }
    if (jump && holdsNewSound()) {
        // Nothing of the file switched to is heard yet, and what the output
        // holds has faded out already.
        m_afterHush = {};
        m_hushWatch.stop();
        m_jumpInPlace = true;
        action();
        m_jumpInPlace = false;
        return;
    }
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        if (m_flow->hush == Flow::Hush::none) {
            m_flow->hush = Flow::Hush::fading;
            m_flow->hushed = 0;
            m_flow->overwritten = false;
        }
        m_flow->hushDrops = jump;
        m_flow->released.notify_all();
    }
    m_hushIsJump = jump;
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
    bool inPlace = false;
    if (!heard) {
        std::optional<guint64> silentFrom;
        bool overwritten = false;
        {
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            if (m_flow->hush == Flow::Hush::silent) {
                silentFrom = m_flow->silentFrom;
                overwritten = m_flow->overwritten;
            }
        }
        if (silentFrom) {
            // The output plays a sound its latency after its running time.
            const GstClockTime latency = gst_pipeline_get_latency(GST_PIPELINE(m_pipeline));
            const guint64 due = *silentFrom + (GST_CLOCK_TIME_IS_VALID(latency) ? latency : 0) +
                                static_cast<guint64>(hushMarginMs) * GST_MSECOND;
            const auto now = runningTimeNow();
            heard = now && *now >= due;
            // A jump goes on once the fade has gone out, while the output
            // still holds the sound before it (or the silence after a fade
            // written over it): it is heard after that.
            if (!heard && m_hushIsJump && now && (overwritten || *silentFrom >= *now + inPlaceLeadMs * GST_MSECOND)
                && canJumpInPlace())
                heard = inPlace = true;
        }
    }
    if (!heard)
        return;
    m_hushWatch.stop();
    const auto action = std::exchange(m_afterHush, {});
    m_jumpInPlace = inPlace;
    action();
    m_jumpInPlace = false;
}

void GstPlaybackEngine::reachEndOnceHeard()
{
    if (m_endReported)
        return;
    m_endFor.start();
    m_endWatch.start();
    checkEndHeard();
}

void GstPlaybackEngine::checkEndHeard()
{
    // A seek or another item since the end took it back.
    if (!m_endPosition || m_endReported) {
        m_endWatch.stop();
        return;
    }
    bool heard = !m_pipeline || !m_playing || m_endFor.elapsed() >= hushWaitLimitMs;
    if (!heard) {
        guint64 soundEnd = 0;
        {
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            soundEnd = m_flow->runningEnd;
        }
        // The output plays a sound its latency after its running time.
        const GstClockTime latency = gst_pipeline_get_latency(GST_PIPELINE(m_pipeline));
        const guint64 due = soundEnd + (GST_CLOCK_TIME_IS_VALID(latency) ? latency : 0) +
                            static_cast<guint64>(hushMarginMs) * GST_MSECOND;
        const auto now = runningTimeNow();
        heard = !now || *now >= due;
    }
    if (!heard)
        return;
    m_endWatch.stop();
    reachEnd();
}

std::optional<quint64> GstPlaybackEngine::hushFadeStart() const
{
    const std::lock_guard<std::mutex> hold(m_flow->lock);
    if (m_flow->hush != Flow::Hush::silent)
        return std::nullopt;
    const auto fade = static_cast<guint64>(fadeMilliseconds) * GST_MSECOND;
    return m_flow->silentFrom > fade ? m_flow->silentFrom - fade : 0;
}

bool GstPlaybackEngine::canJumpInPlace() const
{
    if (!m_pipeline || !m_playing || !m_stretchIn)
        return false;
    const std::lock_guard<std::mutex> hold(m_flow->lock);
    return !m_flow->outputEnded && m_flow->ending != Flow::Ending::eosDue &&
           m_flow->ending != Flow::Ending::eosSent;
}

bool GstPlaybackEngine::seekUpstream(GstEvent* event, bool inPlace)
{
    if (!inPlace)
        return gst_element_send_event(m_pipeline, event);
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->keepOutput = true;
    }
    // Sent from the stretching's input, the seek's flush comes back to it
    // and goes no further.
    const bool sent = gst_pad_push_event(m_stretchIn, event);
    if (!sent) {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->keepOutput = false;
    }
    return sent;
}

void GstPlaybackEngine::seekLanded()
{
    if (!m_switch && m_seekTarget && m_afterHush == nullptr)
        finishSeeks(true);
}

bool GstPlaybackEngine::holdsNewSound() const
{
    const std::lock_guard<std::mutex> hold(m_flow->lock);
    return m_flow->holdNew || m_flow->holdAfterFlush;
}
