/*
 * Turns a book's chapters into a plain text list and saves it. exportChapters takes the text from
 * chaptersText, which pairs each title with its start in book time, formatted by formatTimestamp.
 */
#include "export/ChaptersExportService.h"

#include "export/ChapterTiming.h"

#include <QSaveFile>

#include <cmath>

QString ChaptersExportService::formatTimestamp(double seconds)
{
    // Values no chapter list produces (not finite, negative, beyond 64-bit
    // milliseconds) are shown as the book's start.
    const double scaled = seconds * 1000.0;
    // Rounding to whole milliseconds comes before the split into units, so a carry reaches all of
    // them: 59.9996 becomes 60000 ms and prints "1:00". The upper bound keeps llround within 64
    // bits.
    std::int64_t ms = 0;
    if (std::isfinite(scaled) && scaled > 0 && scaled < 9.0e18)
        ms = std::llround(scaled);
    const std::int64_t hours = ms / 3'600'000;
    const std::int64_t minutes = (ms - hours * 3'600'000) / 60'000;
    const std::int64_t secs = (ms % 60'000) / 1'000;
    const std::int64_t millis = ms % 1'000;
    // Hours appear only from 3,600,000 ms on: 3661.5 seconds gives "1:01:01.500", while 61 gives
    // "1:01".
    if (ms < 3'600'000) {
        if (millis == 0)
            return QString::asprintf("%lld:%02lld", (long long)minutes, (long long)secs);
        return QString::asprintf("%lld:%02lld.%03lld", (long long)minutes, (long long)secs, (long long)millis);
    }
    if (millis == 0)
        return QString::asprintf("%lld:%02lld:%02lld", (long long)hours, (long long)minutes, (long long)secs);
    return QString::asprintf("%lld:%02lld:%02lld.%03lld", (long long)hours, (long long)minutes, (long long)secs,
                             (long long)millis);
}

QString ChaptersExportService::chaptersText(const QList<Bookmark>& chapters) const
{
    // Starts in book time, where the build places each chapter.
    const QList<double> starts = ChapterTiming::bookChapterStartTimes(chapters);
    QStringList lines;
    // Relies on bookChapterStartTimes returning exactly one start per chapter, in the same order.
    for (qsizetype i = 0; i < chapters.size(); ++i)
        lines.append(formatTimestamp(starts[i]) + QLatin1Char(' ') + chapters[i].title);
    return lines.join(QLatin1Char('\n'));
}

std::optional<ChaptersExportError> ChaptersExportService::exportChapters(const QList<Bookmark>& chapters,
                                                                         const QUrl& destination) const
{
    const QByteArray bytes = chaptersText(chapters).toUtf8();
    // QSaveFile writes to a temporary file and replaces the destination only in commit, so a
    // failed write leaves an existing file as it was.
    QSaveFile file(destination.toLocalFile());
    if (!file.open(QIODevice::WriteOnly))
        return ChaptersExportError{file.errorString()};
    if (file.write(bytes) != bytes.size()) {
        // The message is copied before cancelWriting, so it is the write's own error that is
        // returned.
        const QString error = file.errorString();
        file.cancelWriting();
        return ChaptersExportError{error};
    }
    if (!file.commit())
        return ChaptersExportError{file.errorString()};
    return std::nullopt;
}
