#include "BookChecks.h"
#include "MetadataWritingFixture.h"
#include "TestMedia.h"
#include "export/service/DefaultExportService.h"
#include "export/mp4/Mp4ItemList.h"
#include "export/tags/MetadataSortKeys.h"
#include "model/ExportError.h"
#include "model/Track.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSettings>
#include <QThread>
#include <QUuid>


class BookBuildEndToEndTest : public MetadataWritingFixture {};

TEST_F(BookBuildEndToEndTest, MixedSourcesBecomeOneCompleteBook)
{
    // A dozen chapters, one source file each, MP3 and M4A taking turns.
    QList<Bookmark> bookmarks;
    QList<double> starts;
    double total = 0;
    for (int i = 0; i < 12; ++i) {
        const double seconds = 0.8 + 0.1 * (i % 4);
        const QString path = work.filePath(QStringLiteral("%1 Teil.%2").arg(i + 1, 2, 10, QLatin1Char('0'))
                                               .arg(i % 2 ? QStringLiteral("m4a") : QStringLiteral("mp3")));
        ASSERT_TRUE(TestMedia::makeTone(path, seconds));
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        f.duration = seconds;
        f.cachedCodec = i % 2 ? QStringLiteral("aac") : QStringLiteral("mp3");
        Bookmark b;
        b.title = i == 0 ? QStringLiteral("Vorwort \"zitiert\" C:\\Pfad \u00E4\u00F6\u00FC") : QStringLiteral("Kapitel %1").arg(i + 1);
        b.tracks = {Track(f)};
        if (i == 6)
            b.artworkData = pngPicture(72, 54, Qt::darkGreen);
        bookmarks.append(b);
        starts.append(total);
        total += seconds;
    }
    const BookMetadata metadata = sampleBook();
    const QString output = work.filePath(QStringLiteral("Sm\u00F6rg\u00E5sbord.m4b"));

    DefaultExportService::Parts parts;
    parts.inhibit = [](const QString&, QString* error) {
        *error = QStringLiteral("no sleep lock in tests");
        return -1;
    };
    const QString prefs = work.filePath(QStringLiteral("prefs.ini"));
    parts.preferences = [prefs] { return std::make_unique<QSettings>(prefs, QSettings::IniFormat); };
    const auto service = DefaultExportService::create(parts);
    std::optional<ExportOutcome> outcome;
    service->exportBook(bookmarks, metadata, QUrl::fromLocalFile(output), ExportSettings{}, {}, {},
                        [&](const ExportOutcome& o) { outcome = o; });
    QElapsedTimer timer;
    timer.start();
    while (!outcome && timer.elapsed() < 240000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    ASSERT_TRUE(outcome);
    if (!outcome->succeeded())
        FAIL() << localizedDescription(outcome->error).toStdString();
    BookChecks::keepForInspection({output}, QStringLiteral("end-to-end-"));

    EXPECT_EQ(BookChecks::decodeErrors(output), QString());
    EXPECT_EQ(BookChecks::chapterPictureProblems(output, temp.path()), QStringList());
    const BookChecks::Book out = BookChecks::read(output);
    EXPECT_EQ(out.majorBrand, QByteArray("M4B "));
    EXPECT_TRUE(BookChecks::moovBeforeMdat(out)) << QByteArrayList(out.topLevel).join(' ').toStdString();
    EXPECT_EQ(out.layoutProblems, QStringList());
    // Each transcoded chapter comes out a little longer than its source (AAC
    // frames and padding per chapter piece, about 25 ms here), and the marks
    // follow the built pieces; so the marks are checked against each other
    // and against the sources with that per-chapter allowance.
    const double duration = BookChecks::probedDuration(output);
    EXPECT_NEAR(duration, total, 0.05 + 0.03 * bookmarks.size());
    const QList<BookChecks::Chapter> probed = BookChecks::probedChapters(output);
    for (const auto* list : {&out.quickTime, &out.chpl, &probed}) {
        ASSERT_EQ(list->size(), bookmarks.size());
        for (qsizetype i = 0; i < bookmarks.size(); ++i) {
            EXPECT_EQ(list->at(i).title, bookmarks[i].title) << i;
            EXPECT_NEAR(list->at(i).start, out.quickTime.at(i).start, 0.002) << i;
            EXPECT_NEAR(list->at(i).start, starts[i], 0.03 * (i + 1)) << i;
            if (i > 0)
                EXPECT_GT(list->at(i).start, list->at(i - 1).start) << i;
        }
    }
    EXPECT_LT(out.quickTime.last().start, duration);
    const QList<std::pair<QString, QString>> expected{
        {QStringLiteral("\u00A9nam"), metadata.title},
        {QStringLiteral("\u00A9alb"), metadata.title},
        {QStringLiteral("\u00A9ART"), *metadata.author},
        {QStringLiteral("aART"), *metadata.author},
        {QStringLiteral("\u00A9wrt"), *metadata.narrator},
        {QStringLiteral("\u00A9day"), *metadata.year},
        {QStringLiteral("\u00A9gen"), *metadata.genre},
        {QStringLiteral("desc"), *metadata.description},
        {QStringLiteral("ldes"), *metadata.summary},
        {QStringLiteral("cprt"), QStringLiteral("(C) 2024 House")},
        {QStringLiteral("\u00A9pub"), *metadata.publisher},
        {QStringLiteral("sonm"), MetadataSortKeys::sortTitle(metadata)},
        {QStringLiteral("soar"), MetadataSortKeys::sortArtist(metadata)},
        {QStringLiteral("soal"), MetadataSortKeys::sortAlbum(metadata)},
        {QStringLiteral("soaa"), MetadataSortKeys::sortAlbumArtist(metadata)},
        {QStringLiteral("\u00A9grp"), QStringLiteral("Harbor Tales #2")},
        {QStringLiteral("\u00A9mvn"), *metadata.seriesName},
        {QStringLiteral("\u00A9mvi"), QStringLiteral("2")},
        {QStringLiteral("\u00A9lan"), *metadata.language},
    };
    for (const auto& [key, value] : expected)
        EXPECT_EQ(out.texts.value(key), value) << key.toStdString();
    EXPECT_TRUE(out.texts.value(QStringLiteral("\u00A9too")).contains(QString::fromLatin1(EncodingToolTag::webPage)));
    EXPECT_EQ(out.raw.value(QStringLiteral("stik")), QByteArray(1, 2));
    EXPECT_EQ(out.freeforms.value(QStringLiteral("LANGUAGE")), QStringLiteral("deu"));
    EXPECT_EQ(out.audioLanguage, QByteArray("deu"));
    EXPECT_EQ(out.coverCount, 1);
    EXPECT_EQ(out.coverType, quint32(Mp4ItemList::Jpeg));
    EXPECT_EQ(QImage::fromData(out.cover).size(), QSize(320, 240));
    EXPECT_EQ(out.imageTracks, 1);

    // Nothing left beside the book or in the temporary folder.
    QStringList beside = BookChecks::entries(work.path());
    beside.removeIf([](const QString& n) {
        return n.endsWith(QLatin1String(".mp3")) || n.endsWith(QLatin1String(".m4a")) || n == QLatin1String("prefs.ini");
    });
    EXPECT_EQ(beside, QStringList{QFileInfo(output).fileName()});
    QStringList leftInTemp = BookChecks::entries(temp.path());
    leftInTemp.removeIf([](const QString& n) { return n.startsWith(QLatin1String("picture")); });
    EXPECT_EQ(leftInTemp, QStringList());
}
