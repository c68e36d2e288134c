#pragma once

// A book built as several files ("<name> - Part N.m4b"): which chapters go
// into which part, and the names the parts get in their folder. A part always
// holds whole chapters; the number of parts is the one the export window
// shows beforehand.

#include "model/Bookmark.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace SplitExport {

// One part: a run of consecutive chapters.
struct PartRange {
    int firstChapter = 0;
    int chapterCount = 0;
    double duration = 0; // seconds

    bool operator==(const PartRange&) const = default;
};

// Each chapter's length in seconds: its own length when set, else its tracks'.
QList<double> chapterLengths(const QList<Bookmark>& bookmarks);

// The number of parts for a book of `total` seconds and `chapters` chapters
// cut into parts of `segment` seconds, as the export window estimates it:
// the total over the segment rounded up (at least 1), held to the chapter
// count when `snapToChapters` is on. 0 when `segment` is not above 0.
int estimatedPartCount(double total, double segment, bool snapToChapters, int chapters);

// The parts: as many as estimatedPartCount (never more than there are
// chapters, as no chapter is cut in two), each ending at the chapter start
// nearest to its multiple of `segment`, none empty. Empty without chapters or
// without a segment.
QList<PartRange> plan(const QList<double>& chapterLengths, double total, double segment, bool snapToChapters);

// "<stem> - Part <number>.m4b"
QString partFileName(const QString& stem, int number);

// The stem the parts are written under in `folder`: `base`, else the first
// free "<base> N" (N = 2 … 999), where free means that no file named like
// one of the `partCount` parts, nor the part after the last, exists or is
// protected (so that the parts found from Part 1 are exactly this build's).
std::optional<QString> freeStem(const QString& folder, const QString& base, int partCount,
                                const QSet<QString>& protectedPaths);

} // namespace SplitExport
