// GstPlaybackEngine's items: the plans of what follows the item heard, each
// next item reported as its sound starts, and the changes to another file in
// the running pipeline (a new item, a switch, a pipeline built anew for it).
// The pipeline's control is in GstPlaybackEngine.cpp, the work on the sound
// in GstPlaybackFlow.cpp.

#include "platform/GstPlaybackEngine.h"

#include "platform/GstPlaybackFlow.h"
#include "platform/Log.h"

#include <gst/gst.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

using namespace gst_playback;

namespace {

// A position past the end of any file.
constexpr double pastEveryEnd = 1e7;

} // namespace

GstPlaybackEngine::Item GstPlaybackEngine::makeItem(std::shared_ptr<PlaybackAsset> asset, std::optional<double> start,
                                                    std::optional<double> end)
{
    return Item{++m_lastItemId, std::move(asset), start, end};
}

void GstPlaybackEngine::setNextItem(std::optional<PlaybackItem> next)
{
    const std::lock_guard<std::mutex> hold(m_flow->lock);
    m_flow->decidedFor = m_item.id;
    m_flow->followerDecided.notify_all();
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
    m_flow->next = Flow::of(m_next->id, m_next->asset, m_next->start, m_next->end);
}

void GstPlaybackEngine::checkBoundaries(bool all)
{
    m_boundaryTimer.stop();
    if (!m_pipeline || m_status != Status::readyToPlay || m_switch)
        return;
    auto now = all ? std::optional<quint64>(std::numeric_limits<quint64>::max()) : runningTimeNow();
    if (!now)
        return;
    // While the sound fades out for a pause or a jump nothing after the fade
    // is heard: an item whose sound would start after the fade's start is
    // not reached.
    if (m_afterHush && !all) {
        const std::optional<quint64> faded = hushFadeStart();
        if (!faded) {
            // Looked at again once the fade is out.
            if (m_playing)
                m_boundaryTimer.start(fadeMilliseconds);
            return;
        }
        now = std::min(*now, *faded);
    }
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
            if (upcoming && m_playing) {
                int wait = std::max(1, static_cast<int>((*upcoming - *now) / 1000000));
                // While a fade waits, what it waits for may move the sound
                // on (a jump heard in place): looked at again soon.
                if (m_afterHush)
                    wait = std::min(wait, 20);
                m_boundaryTimer.start(wait);
            }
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
        hushThen([this] { startSwitch(std::nullopt, true); }, true);
    } else {
        // Nothing plays that could hand over its output: a pipeline of its own.
        destroyPipeline();
        buildPipeline();
    }
    return true;
}

void GstPlaybackEngine::startSwitch(std::optional<double> seekTo, bool announceReady)
{
    // Heard in place, the output plays on, and the new file's sound waits
    // before it until the file is played.
    const bool inPlace = m_jumpInPlace && canJumpInPlace();
    if (!inPlace)
        setPlaying(false);
    m_resumeAfterSeek = false;
    m_switch = Switch{m_item.id, seekTo, announceReady, false, inPlace};
    {
        const std::lock_guard<std::mutex> hold(m_flow->lock);
        m_flow->switchTo = Flow::of(m_item.id, m_item.asset, m_item.start, m_item.end);
        m_flow->next.reset();
        m_flow->afterFlush.reset();
        m_flow->holdAfterFlush = inPlace;
    }
    releaseFollowerWait();
    // A flushing seek past the end of what plays: playbin then asks for its
    // next file, and the switch's file follows in the same stream.
    const bool sent = seekUpstream(gst_event_new_seek(1.0, GST_FORMAT_TIME, GST_SEEK_FLAG_FLUSH, GST_SEEK_TYPE_SET,
                                                      toClockTime(pastEveryEnd), GST_SEEK_TYPE_NONE, -1),
                                   inPlace);
    if (!sent) {
        {
            const std::lock_guard<std::mutex> hold(m_flow->lock);
            m_flow->releaseHeld(true);
        }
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
            m_flow->next = Flow::of(m_next->id, m_next->asset, m_next->start, m_next->end);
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
        // The file's first sound, held, is dropped by the seek's flush.
        m_jumpInPlace = done.inPlace;
        const bool sent = seekPipeline(*done.seekTo);
        m_jumpInPlace = false;
        if (!sent)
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
