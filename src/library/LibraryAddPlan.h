#pragma once

#include "library/LibraryDuplicateCheck.h"
#include "library/LibraryFolderScan.h"
#include "library/LibrarySeriesHeuristic.h"

#include <QList>
#include <QString>
#include <QUrl>

// The books a batch add would create from the folders dropped on the
// library, before anything is written: a title, a series guess and a
// duplicate verdict per book, each ticked or unticked by its verdict, and the
// totals the Add Books sheet shows. Pure: reads no file but to resolve the
// planned files' links; safe on any thread.
namespace LibraryAddPlan {

enum class Mode { separateBooks, singleBook };
QString rawValue(Mode mode);
std::optional<Mode> modeFromRawValue(const QString& raw);

// One dropped root that yielded at least one group.
struct Candidate {
    QUrl dropRoot;
    LibraryFolderScan::Result scan;
    // Files of the drop that no book takes: audio files that cannot be read
    // (empty, or not what their extension says) and the number of videos.
    QList<QUrl> unreadable;
    int videoFiles = 0;
    bool operator==(const Candidate&) const = default;
};

struct Row {
    QString id; // the root's path, with "#2", "#3"... when an earlier row has it
    QUrl root;
    QString title;
    QList<QUrl> files;
    int partCount = 0;
    LibrarySeriesHeuristic::Guess series;
    LibraryDuplicateCheck::Verdict duplicate;
    bool isIncluded = true;
    bool operator==(const Row&) const = default;
};

struct Plan {
    Mode mode = Mode::separateBooks;
    QList<Row> rows;
    int willCreate = 0;
    int excluded = 0;
    int duplicates = 0; // exact, contained or probable, ticked or not
    int totalFiles = 0; // of the included rows
    bool wasTruncated = false;
    bool duplicatesUnknown = false;
    // Over every candidate, whatever is ticked: what the drop held that no
    // book can take.
    QList<QUrl> unreadableFiles;
    int videoFilesLeftOut = 0;
    // The drop deserves a review before anything is added: it planned more
    // than one book, a possible duplicate, a partial scan or an unchecked
    // library. Set when the plan is built; kept by `recomputed`.
    bool isAmbiguous = false;

    // The four counts made again from the rows; the flags kept.
    Plan recomputed() const;
    bool operator==(const Plan&) const = default;
};

Plan build(const QList<Candidate>& candidates, const LibraryDuplicateCheck::Snapshot& snapshot, Mode mode);

} // namespace LibraryAddPlan
