/*
 * Builds a small book whose three files can be told apart by pitch, then checks a finished book by
 * listening for those pitches. The tracks from makeFiles() go to layChapters(), which puts them in
 * a store and lays chapters that ignore the file borders. problems() decodes a finished book and
 * relies on the same length, rate and frequencies the files were made with, so the constants below
 * serve both ends.
 */
#include "SpanningBook.h"

#include "TestMedia.h"
#include "ToneChecks.h"

#include "book/BookmarksStore.h"

#include <QDir>
#include <QUuid>

#include <cmath>

namespace {

constexpr double fileSeconds = 2.0;
constexpr int rate = 44100;
// One per file, in file order. Over the 4410-sample window in problems() they make 30, 70 and 110
// whole cycles, so the tones are orthogonal there.
constexpr double frequencies[] = {300, 700, 1100};

} // namespace

namespace SpanningBook {

QList<Track> makeFiles(const QString& folder)
{
    QDir().mkpath(folder);
    QList<Track> files;
    for (int i = 0; i < 3; ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("%1.flac").arg(i + 1, 2, 10, QLatin1Char('0')));
        if (!TestMedia::runFFmpeg({"-f", "lavfi", "-i",
                                   QStringLiteral("sine=frequency=%1:sample_rate=%2:duration=%3")
                                       .arg(frequencies[i])
                                       .arg(rate)
                                       .arg(fileSeconds),
                                   "-ac", "1", "-c:a", "flac", path}))
            return {};
        TrackFields fields;
        fields.id = QUuid::createUuid();
        fields.url = QUrl::fromLocalFile(path);
        fields.title = QStringLiteral("Part %1").arg(i + 1);
        // Taken from the ffmpeg arguments above, not probed from the file, so the two must change
        // together.
        fields.duration = fileSeconds;
        fields.cachedCodec = QStringLiteral("flac");
        fields.cachedSampleRate = rate;
        fields.cachedChannels = 1;
        files.append(Track(fields));
    }
    return files;
}

bool layChapters(BookmarksStore& store, const QList<Track>& files)
{
    store.setBookmarks(BookmarksStore::makeBookmarks(files));
    QList<NormalizedChapter> list;
    // Four chapters over three files, so the list is laid anew rather than
    // taken as new titles for the files.
    for (const auto& [title, startMs] :
         {std::pair{"Opening", 0}, std::pair{"Middle", 1000}, std::pair{"Close", 5000}, std::pair{"Credits", 5500}}) {
        NormalizedChapter entry;
        entry.id = QUuid::createUuid();
        entry.title = QString::fromLatin1(title);
        entry.startMs = startMs;
        list.append(entry);
    }
    return store.applyChapters(list, std::nullopt).matched && store.bookmarks().size() == 4;
}

QString problems(const QString& path)
{
    const QVector<float> samples = ToneChecks::decode(path, rate);
    QStringList found;
    const double seconds = double(samples.size()) / rate;
    // One AAC frame (1024 samples) either way.
    if (std::abs(seconds - 3 * fileSeconds) > 1024.0 / rate)
        found << QStringLiteral("lasts %1 s, not %2 s").arg(seconds).arg(3 * fileSeconds);
    // For i = 1 the middle is 1.5 * 2 * 44100 = 132300, so samples 130095 up to 134505 are
    // measured, well inside the file's borders at 88200 and 176400.
    const qsizetype window = rate / 10;
    for (int i = 0; i < 3; ++i) {
        // The middle 100 ms of the file's place in the book.
        const qsizetype from = qsizetype((i + 0.5) * fileSeconds * rate) - window / 2;
        int loudest = 0;
        double power[3];
        for (int k = 0; k < 3; ++k) {
            power[k] = ToneChecks::tonePower(samples, rate, from, window, frequencies[k]);
            if (power[k] > power[loudest])
                loudest = k;
        }
        // On equal powers loudest stays 0, which would pass for the first file; the floor also
        // demands that the expected tone is really there.
        if (loudest != i || power[i] < 1.0)
            found << QStringLiteral("file %1's tone is not at %2 s").arg(i + 1).arg((i + 0.5) * fileSeconds);
    }
    return found.join(QStringLiteral("; "));
}

} // namespace SpanningBook
