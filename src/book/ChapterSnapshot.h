#pragma once
// The stored fingerprint of one chapter, taken when a book is loaded or
// written, so that later code can tell whether the chapter timing changed.

#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

struct ChapterSnapshot {
    QString title;
    double startTime = 0;
    double duration = 0;
    std::optional<QUrl> firstTrackURL;
    std::optional<std::int64_t> artworkFingerprint;

    bool operator==(const ChapterSnapshot& other) const = default;
};
