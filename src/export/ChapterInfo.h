#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// One chapter to write into a built file: its title, where it starts (seconds
// from the start of that file) and its own picture, if any. Writers keep the
// caller's list and its order.
struct ChapterInfo {
    QString title;
    double startTime = 0;
    std::optional<QByteArray> artworkData;

    bool operator==(const ChapterInfo&) const = default;
};
