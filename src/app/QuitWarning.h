#pragma once

#include "app/Dependencies.h"

#include <QString>

#include <optional>

// What the quit check finds running and the texts of its warning.
struct QuitWarning {
    enum class Mode { inPlaceUpdate, queueRun, singleExport };
    Mode mode = Mode::singleExport;
    QString title;
    QString informativeText;
    QString keepButton;
    QString quitButton;

    // First match wins: an in-place metadata write, a running queue, then a
    // running export (a single export of the queue or any export of the open
    // book). None when nothing runs.
    static std::optional<QuitWarning> evaluate(int inPlaceWrites, const std::optional<QueueActivity>& queue,
                                               const std::optional<RunningExport>& runningExport,
                                               const std::optional<QString>& activeBookTitle = std::nullopt);
};
