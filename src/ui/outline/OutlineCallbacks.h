#pragma once

#include <QPoint>
#include <QUuid>

#include <functional>
#include <optional>

// What an outline offers the rest of the window: scroll and selection
// control, and where a file dropped on the window lands.
struct OutlineCallbacks {
    std::function<void()> captureScrollPosition;
    std::function<void()> scrollToSelection;
    std::function<void(bool)> markProgrammaticSelection;
    std::function<void()> markProgrammaticScroll;
    std::function<std::optional<QUuid>(const QPoint& windowPoint)> chapterIDAtDropPoint;
    std::function<void(const std::optional<QPoint>& windowPoint)> highlightChapterDropTarget;
};

// Where an outline hands its callbacks and takes them back; the application
// sets both once (the service container keeps them). `publish` answers
// whether the outline's scroll callbacks were taken (another outline may
// hold them already).
struct OutlineCallbackHooks {
    std::function<bool(const OutlineCallbacks&)> publish;
    std::function<void()> withdraw;
    static OutlineCallbackHooks& shared();
};
