#pragma once

// The book's chapters laid out as pieces of the gapless encode: each piece is
// one source file read once, whole, and each chapter begins a number of
// samples into a piece. A chapter made of whole files starts at the start of
// its first one; chapters that are spans of one file (a single-file book with
// a chapter sheet, say) share that file's piece when their spans tile it: the
// first starts at the file's start, each next one where the one before ends,
// the last ends at the file's end, all within ChapterInput::touchTolerance.

#include "export/encoding/ChapterInput.h"
#include "export/encoding/SourceSampleScan.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <optional>

struct GaplessPieces {
    struct Mark {
        int piece = 0;           // the piece the chapter begins in
        std::int64_t offset = 0; // samples into that piece
    };
    QList<QUrl> pieces;
    QList<std::int64_t> pieceSamples; // each piece's exact length (from its scan)
    QList<Mark> chapterMarks;         // one per chapter

    // None when a chapter is neither whole files nor a span that tiles its
    // file with its neighbours (a trimmed chapter, a gap or an overlap between
    // spans, a span that ends before or after the file does), or names a file
    // `scans` does not hold; `why` (when given) then says which and where.
    static std::optional<GaplessPieces> lay(const QList<ChapterInput>& chapters,
                                            const QHash<QUrl, SourceSampleScan>& scans, QString* why = nullptr);
};
