/*
 * Divides a book into runs of whole chapters and finds unused file names for them. The chapter
 * lengths feed the planner, which caps the estimated part count at the chapter count and then
 * picks where each part starts. The stem search tests exactly the names partFileName builds. No
 * state is kept between calls.
 */
#include "export/service/SplitExport.h"

#include "export/tags/ExportDestination.h"

#include <QDir>

#include <algorithm>
#include <cmath>
#include <limits>

namespace SplitExport {

QList<double> chapterLengths(const QList<Bookmark>& bookmarks)
{
    QList<double> lengths;
    for (const Bookmark& b : bookmarks) {
        double length = b.duration;
        // Zero, negative and NaN durations all fall back to the tracks' sum. Each chapter gets an
        // entry, even a 0, because plan() uses list positions as chapter numbers.
        if (!(length > 0)) {
            length = 0;
            for (const Track& t : b.tracks)
                length += t.duration();
        }
        lengths.append(std::max(length, 0.0));
    }
    return lengths;
}

int estimatedPartCount(double total, double segment, bool snapToChapters, int chapters)
{
    if (!(segment > 0))
        return 0;
    const double parts = std::ceil(std::max(total, 0.0) / segment);
    // Compared as a double first, because converting a value beyond int's range is undefined. A
    // total of 0 still gives 1 part.
    const int n =
        parts >= double(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max() : std::max(1, int(parts));
    if (snapToChapters && chapters >= 1 && chapters < n)
        return chapters;
    return n;
}

QList<PartRange> plan(const QList<double>& lengths, double total, double segment, bool snapToChapters)
{
    const int chapters = int(lengths.size());
    const int count = std::min(estimatedPartCount(total, segment, snapToChapters, chapters), chapters);
    if (count <= 0)
        return {};
    QList<double> starts;
    double running = 0;
    for (double length : lengths) {
        starts.append(running);
        running += length;
    }
    QList<int> firsts {0};
    for (int i = 1; i < count; ++i) {
        // Leave at least one chapter for each part still to come.
        const int lowest = firsts.last() + 1;
        const int highest = chapters - (count - i);
        const double target = double(i) * segment;
        int best = lowest;
        // Four chapters of 50 s with a 90 s segment make 3 parts. For i = 1 the target is 90 and
        // start 100 beats 50; for i = 2 only chapter 3 is allowed, so the parts hold 2, 1 and 1
        // chapters. A tie keeps the earlier start.
        for (int j = lowest; j <= highest; ++j)
            if (std::abs(starts.at(j) - target) < std::abs(starts.at(best) - target))
                best = j;
        firsts.append(best);
    }
    QList<PartRange> parts;
    for (int i = 0; i < count; ++i) {
        const int first = firsts.at(i);
        const int end = i + 1 < count ? firsts.at(i + 1) : chapters;
        double duration = 0;
        for (int j = first; j < end; ++j)
            duration += lengths.at(j);
        parts.append({first, end - first, duration});
    }
    return parts;
}

QString partFileName(const QString& stem, int number)
{
    return stem + QStringLiteral(" - Part ") + QString::number(number) + QStringLiteral(".m4b");
}

std::optional<QString> freeStem(const QString& folder, const QString& base, int partCount,
                                const QSet<QString>& protectedPaths)
{
    const QDir dir(folder);
    const auto isFree = [&](const QString& stem) {
        for (int n = 1; n <= partCount + 1; ++n)
            if (ExportDestination::isTaken(dir.filePath(partFileName(stem, n)), protectedPaths))
                return false;
        return true;
    };
    if (isFree(base))
        return base;
    // One taken name rejects the whole stem, so a build's parts share one number.
    for (int n = 2; n <= 999; ++n) {
        const QString stem = base + QLatin1Char(' ') + QString::number(n);
        if (isFree(stem))
            return stem;
    }
    return std::nullopt;
}

} // namespace SplitExport
