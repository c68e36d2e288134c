#pragma once
// A playback engine driven by the test: it becomes ready, fails or reaches
// its end when told to, records seeks and rates, and finishes seeks at once.
// It records the next item it is told of and goes on with it when told to;
// with `replaceable` it takes other files in place of its own. It adds no
// signals of its own, so it needs no meta-object of its own.

#include "platform/PlaybackEngine.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>

#include <cmath>
#include <limits>

class FakePlaybackEngine : public PlaybackEngine {
public:
    FakePlaybackEngine(std::shared_ptr<PlaybackAsset> asset, std::optional<double> end)
        : m_asset(std::move(asset)), m_end(end)
    {
    }

    std::shared_ptr<PlaybackAsset> asset() const override { return m_asset; }
    Status status() const override { return m_status; }
    void setForwardEndTime(std::optional<double> seconds) override { m_end = seconds; }
    std::optional<double> forwardEndTime() const override { return m_end; }
    void seek(double seconds, std::function<void(bool)> completion) override
    {
        seeks.append(seconds);
        position = seconds;
        if (holdSeeks)
            heldCompletions.append(std::move(completion));
        else if (completion)
            completion(true);
    }
    void setRate(float r) override { m_rate = r; }
    float rate() const override { return m_rate; }
    double currentTime() const override { return position; }
    double itemDuration() const override
    {
        return m_status == Status::readyToPlay ? length : std::numeric_limits<double>::quiet_NaN();
    }

    void becomeReady(double seconds)
    {
        length = seconds;
        m_status = Status::readyToPlay;
        emit statusChanged(m_status);
    }
    void fail()
    {
        m_status = Status::failed;
        emit statusChanged(m_status);
    }
    void reachEnd() { emit playedToEnd(); }

    bool replaceItem(const std::shared_ptr<PlaybackAsset>& asset, std::optional<double> end) override
    {
        if (!replaceable)
            return false;
        m_asset = asset;
        m_end = end;
        m_status = Status::unknown;
        m_rate = 0;
        position = 0;
        seeks.clear();
        heldCompletions.clear();
        ++replacements;
        return true;
    }
    void setNextItem(std::optional<PlaybackItem> item) override { next = std::move(item); }
    // Paused and counted; with `holdFade` it stays until the test deletes it,
    // as an engine stays while its fade is heard.
    void fadeOutAndDelete() override
    {
        pause();
        fadingOut = true;
        if (fadesAsked)
            ++*fadesAsked;
        if (!holdFade)
            delete this;
    }
    // The next item's sound starts: the engine holds it from now on.
    void advance()
    {
        if (!next)
            return;
        m_asset = next->asset;
        m_end = next->end;
        position = next->start.value_or(0);
        next.reset();
        emit advancedToNextItem();
    }

    QList<double> seeks;
    double position = 0;
    double length = 0;
    bool holdSeeks = false;
    QList<std::function<void(bool)>> heldCompletions;
    bool replaceable = false;
    int replacements = 0;
    std::optional<PlaybackItem> next;
    bool holdFade = false;
    bool fadingOut = false;
    int* fadesAsked = nullptr;

private:
    std::shared_ptr<PlaybackAsset> m_asset;
    Status m_status = Status::unknown;
    std::optional<double> m_end;
    float m_rate = 0;
};

class FakePlaybackEngineFactory : public PlaybackEngineFactory {
public:
    std::shared_ptr<PlaybackAsset> makeAsset(const QUrl& url) override
    {
        ++assetsMade;
        return std::make_shared<PlaybackAsset>(url);
    }
    std::unique_ptr<PlaybackEngine> makeEngine(const std::shared_ptr<PlaybackAsset>& asset,
                                               std::optional<double> end) override
    {
        auto engine = std::make_unique<FakePlaybackEngine>(asset, end);
        engine->replaceable = replaceable;
        engine->holdFade = holdFades;
        engine->fadesAsked = &fadesAsked;
        engines.append(engine.get());
        return engine;
    }

    bool hasAudioOutput() override { return audioOutput; }

    // The engine made last, while it is alive.
    FakePlaybackEngine* last() const { return engines.isEmpty() ? nullptr : engines.last().data(); }

    int assetsMade = 0;
    QList<QPointer<FakePlaybackEngine>> engines;
    bool audioOutput = true;
    // Engines made from now on take other files in place of their own.
    bool replaceable = false;
    // Engines made from now on stay while they fade out; the fades asked for.
    bool holdFades = false;
    int fadesAsked = 0;
};

// Runs the main-thread tasks the player posts.
inline void drainPlayerTasks()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
