/*
 * Turns scanned drop folders into the rows of an add plan, either one row holding every file found
 * or one row per group. Building merges the candidates' flags and leftovers, makes and counts the
 * rows, and only then judges ambiguity, which depends on the counts. Each row's files are
 * classified against the library snapshot, and a duplicate starts out unticked. After a tick
 * changes, the counts are stale until the plan is recomputed.
 */
#include "library/LibraryAddPlan.h"

#include <QDir>
#include <QSet>

namespace LibraryAddPlan {

namespace {

QString lastComponent(const QString& path)
{
    const QString cleaned = QDir::cleanPath(path);
    // The general rule below would give the root an empty name, as nothing follows its only slash.
    if (cleaned == u"/")
        return cleaned;
    return cleaned.mid(cleaned.lastIndexOf(u'/') + 1);
}

QString parentPath(const QString& path)
{
    const QString cleaned = QDir::cleanPath(path);
    const qsizetype slash = cleaned.lastIndexOf(u'/');
    // Index 0 is a child of the root, such as /a, and -1 a path without a slash; both yield the
    // root.
    return slash <= 0 ? QStringLiteral("/") : cleaned.left(slash);
}

bool includedFor(const LibraryDuplicateCheck::Verdict& verdict)
{
    return !verdict.isDuplicate();
}

QList<Row> singleBookRows(const QList<Candidate>& candidates, const LibraryDuplicateCheck::Snapshot& snapshot)
{
    if (candidates.isEmpty())
        return {};
    const QUrl root = candidates.front().dropRoot;
    QList<QUrl> files;
    int groups = 0;
    int lonePartCount = 0;
    for (const Candidate& candidate : candidates)
        for (const LibraryFolderScan::BookGroup& group : candidate.scan.groups) {
            files += group.files;
            lonePartCount = group.partCount;
            ++groups;
        }
    if (files.isEmpty())
        return {};

    Row row;
    const QString path = root.toLocalFile();
    const QString own = lastComponent(path);
    const QString parent = lastComponent(parentPath(path));
    // The parent's name replaces the folder's own only when the own name is not meaningful and the
    // parent's is; if neither is, the own name stands.
    row.title = !LibraryFolderScan::isMeaningfulName(own) && LibraryFolderScan::isMeaningfulName(parent)
        ? LibraryFolderScan::cleanTitle(parent)
        : LibraryFolderScan::cleanTitle(own);
    row.id = root.path();
    row.root = root;
    row.files = files;
    // Several groups are the book's discs; one group may have folded its own.
    row.partCount = groups >= 2 ? groups : lonePartCount;
    row.duplicate = LibraryDuplicateCheck::classify(files, snapshot);
    row.isIncluded = includedFor(row.duplicate);
    return {row};
}

QList<Row> separateBookRows(const QList<Candidate>& candidates, const LibraryDuplicateCheck::Snapshot& snapshot)
{
    QList<LibraryFolderScan::BookGroup> groups;
    for (const Candidate& candidate : candidates)
        groups += candidate.scan.groups;
    QList<QUrl> roots;
    for (const LibraryFolderScan::BookGroup& group : groups)
        roots.append(group.root);
    // The loop below pairs guesses with groups by index, so the roots must be passed in group
    // order. A row beyond the end of the guesses keeps its default series.
    const QList<LibrarySeriesHeuristic::Guess> guesses = LibrarySeriesHeuristic::guess(roots);

    QList<Row> rows;
    QSet<QString> taken;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const LibraryFolderScan::BookGroup& group = groups[i];
        Row row;
        const QString path = group.root.path();
        row.id = path;
        // Suffixed ids are recorded as well, so a third group at /b tries /b, then /b#2, and
        // settles on /b#3.
        for (int n = 2; taken.contains(row.id); ++n)
            row.id = path + u'#' + QString::number(n);
        taken.insert(row.id);
        row.root = group.root;
        row.title = LibraryFolderScan::cleanTitle(lastComponent(group.root.toLocalFile()));
        row.files = group.files;
        row.partCount = group.partCount;
        if (i < guesses.size())
            row.series = guesses[i];
        row.duplicate = LibraryDuplicateCheck::classify(group.files, snapshot);
        row.isIncluded = includedFor(row.duplicate);
        rows.append(row);
    }
    return rows;
}

} // namespace

QString rawValue(Mode mode)
{
    return mode == Mode::singleBook ? QStringLiteral("singleBook") : QStringLiteral("separateBooks");
}

std::optional<Mode> modeFromRawValue(const QString& raw)
{
    if (raw == u"separateBooks")
        return Mode::separateBooks;
    if (raw == u"singleBook")
        return Mode::singleBook;
    return std::nullopt;
}

Plan Plan::recomputed() const
{
    Plan out = *this;
    out.willCreate = out.excluded = out.duplicates = out.totalFiles = 0;
    for (const Row& row : rows) {
        if (row.isIncluded) {
            ++out.willCreate;
            out.totalFiles += int(row.files.size());
        } else {
            ++out.excluded;
        }
        // Counted apart from the tick: an unticked duplicate adds to both excluded and duplicates,
        // a ticked one to both willCreate and duplicates.
        if (row.duplicate.isDuplicate())
            ++out.duplicates;
    }
    return out;
}

Plan build(const QList<Candidate>& candidates, const LibraryDuplicateCheck::Snapshot& snapshot, Mode mode)
{
    Plan plan;
    plan.mode = mode;
    for (const Candidate& candidate : candidates) {
        plan.wasTruncated = plan.wasTruncated || candidate.scan.wasTruncated;
        plan.unreadableFiles += candidate.unreadable;
        plan.videoFilesLeftOut += candidate.videoFiles;
    }
    plan.duplicatesUnknown = !snapshot.isTrustworthy;
    plan.rows =
        mode == Mode::singleBook ? singleBookRows(candidates, snapshot) : separateBookRows(candidates, snapshot);
    plan = plan.recomputed();
    // A plan without rows is never ambiguous, even after a truncated scan.
    plan.isAmbiguous = !plan.rows.isEmpty()
        && (plan.rows.size() > 1 || plan.duplicates > 0 || plan.wasTruncated || plan.duplicatesUnknown);
    return plan;
}

} // namespace LibraryAddPlan
