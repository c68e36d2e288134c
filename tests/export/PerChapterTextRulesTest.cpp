// The text of a book of one file per chapter as other programs read it
// (id3lib, mutagen, ffprobe, mediainfo, exiftool), written by the build and
// by Update Metadata alike: every character the user typed, the same ID3
// version, the same trimmed titles, and a file updated alone keeps what its
// set gave it.

#include "BookChecks.h"
#include "ExportRoadSupport.h"
#include "MetadataWritingFixture.h"
#include "ReplaceTestSupport.h"
#include "TestMedia.h"
#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/tags/Id3TagFinisher.h"
#include "import/tags/CodePageText.h"
#include "export/strategies/MultiFileExportStrategy.h"
#include "model/ExportError.h"
#include "model/Track.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUuid>

namespace {

QJsonObject runJson(const QString& program, const QStringList& args)
{
    QProcess p;
    p.start(program, args);
    EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
    const QJsonDocument doc = QJsonDocument::fromJson(p.readAllStandardOutput());
    return doc.isArray() ? doc.array().first().toObject() : doc.object();
}

// exiftool's reading of the tags (its own names: "Title", "Album", "Genre", "Track").
QJsonObject exiftool(const QString& path)
{
    return runJson(QStringLiteral("exiftool"), {QStringLiteral("-j"), QStringLiteral("-charset"),
                                                QStringLiteral("UTF8"), path});
}

// mutagen: the ID3v2 version ("2.3"), the sort title, the track text, the
// title, album, artist and genre, and whether an ID3v1 tag ends the file
// with its title, artist and album read as Windows-1252.
QJsonObject mutagenId3(const QString& path)
{
    static const char* script = R"(
import json, sys
from mutagen.id3 import ID3
t = ID3(sys.argv[1], load_v1=False)
data = open(sys.argv[1], 'rb').read()
v1 = data[-128:]
field = lambda a, b: v1[a:b].split(b'\0')[0].rstrip(b' ').decode('cp1252')
print(json.dumps({'version': '%d.%d' % t.version[:2], 'TSOT': str(t.get('TSOT', '')),
                  'TRCK': str(t.get('TRCK', '')), 'TIT2': str(t.get('TIT2', '')),
                  'TALB': str(t.get('TALB', '')), 'TPE1': str(t.get('TPE1', '')),
                  'TCON': str(t.get('TCON', '')), 'v1': v1[:3] == b'TAG',
                  'v1title': field(3, 33), 'v1artist': field(33, 63), 'v1album': field(63, 93)}))
)";
    return runJson(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
}

// mutagen's reading of an MP4 file's title, sort title and track pair.
QJsonObject mutagenMp4(const QString& path)
{
    static const char* script = R"(
import json, sys
from mutagen.mp4 import MP4
t = MP4(sys.argv[1]).tags
print(json.dumps({'nam': t.get('\xa9nam', [''])[0], 'sonm': t.get('sonm', [''])[0],
                  'trkn': '%d/%d' % t['trkn'][0] if 'trkn' in t else ''}))
)";
    return runJson(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromLatin1(script), path});
}

// id3lib's reading ("id3v2 -l"), by frame: the readers of ID3v2.3 alone.
QHash<QString, QString> id3lib(const QString& path)
{
    QProcess p;
    p.start(QStringLiteral("id3v2"), {QStringLiteral("-l"), path});
    EXPECT_TRUE(p.waitForFinished(120000));
    QHash<QString, QString> frames;
    for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split(u'\n')) {
        // "TIT2 (Title/songname/content description): The title"
        const qsizetype colon = line.indexOf(QStringLiteral("): "));
        if (line.size() > 5 && line.at(4) == u' ' && colon > 0 && !frames.contains(line.left(4)))
            frames.insert(line.left(4), line.mid(colon + 3));
    }
    return frames;
}

QList<Bookmark> chaptersOver(const QString& folder, const QStringList& titles, const QString& ext)
{
    QList<Bookmark> bookmarks;
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const QString path = QDir(folder).filePath(QStringLiteral("source %1.%2").arg(i + 1).arg(ext));
        // The first source is at the target rate (copied), the others are encoded.
        const int kbps = i == 0 ? 64 : 128;
        EXPECT_TRUE(TestMedia::makeTone(path, 0.6, 44100, 2, {"-b:a", QStringLiteral("%1k").arg(kbps)}));
        TrackFields f;
        f.id = QUuid::createUuid();
        f.url = QUrl::fromLocalFile(path);
        f.duration = 0.6;
        f.cachedCodec = ext == u"mp3" ? QStringLiteral("mp3") : QStringLiteral("aac");
        f.cachedBitrate = kbps * 1000;
        f.cachedSampleRate = 44100;
        f.cachedChannels = 2;
        Bookmark b;
        b.title = titles.at(i);
        b.tracks = {Track(f)};
        bookmarks.append(b);
    }
    return bookmarks;
}

// A book of one chapter per source (MP3 sources for an MP3 book, M4A for M4A) built one file per chapter.
QStringList buildPerChapter(const QTemporaryDir& work, const QStringList& titles, const BookMetadata& metadata,
                            OutputFormat format)
{
    const QList<Bookmark> bookmarks =
        chaptersOver(work.path(), titles, format == OutputFormat::mp3 ? QStringLiteral("mp3") : QStringLiteral("m4a"));
    const auto service = ExportRoadSupport::makeService(work.filePath(QStringLiteral("prefs.ini")));
    const QString folder = work.filePath(format == OutputFormat::mp3 ? QStringLiteral("mp3") : QStringLiteral("m4a"));
    ExportSettings settings;
    settings.outputFormat = format;
    settings.cbrBitrateKbps = 64;
    const auto outcome = ExportRoadSupport::build(*service, bookmarks, metadata, QUrl::fromLocalFile(folder), settings);
    EXPECT_TRUE(outcome && outcome->succeeded()) << (outcome ? localizedDescription(outcome->error).toStdString() : "");
    QStringList files;
    for (qsizetype i = 0; i < bookmarks.size(); ++i)
        files << QDir(folder).filePath(
            MultiFileExportStrategy::chapterFileName(int(i + 1), bookmarks.at(i).title, format));
    return files;
}

void update(const InPlaceUpdateMode& mode, const BookMetadata& metadata, const QList<ChapterInfo>& chapters = {})
{
    replace_test::ScopedAppFolders folders;
    DefaultInPlaceUpdateService service;
    ManualCancellationToken token;
    const QString session = service.updateMetadata(mode, metadata, chapters, token, {});
    DefaultInPlaceUpdateService::removeBackup(session);
}

InPlaceUpdateMode wholeSet(const QStringList& files, const QStringList& titles)
{
    QList<InPlaceUpdateMode::FileUpdate> updates;
    for (qsizetype i = 0; i < files.size(); ++i)
        updates.append({QUrl::fromLocalFile(files.at(i)), titles.at(i), std::nullopt});
    return InPlaceUpdateMode::multipleFiles(updates);
}

const QString kFamily = QStringLiteral("Family \U0001F469\u200D\U0001F469\u200D\U0001F467 and \U0001F44D\U0001F3FD");
const QString kExtensionB = QStringLiteral("\U00020000\U0002A6D6 \U00020BB7\u91CE\u5BB6");

} // namespace

class PerChapterTextRulesTest : public MetadataWritingFixture {};

// Characters beyond the first plane (emoji sequences, CJK Extension B) read
// as typed after the build and after an update in the readers of UTF-16
// surrogate pairs (mutagen, ffprobe, id3lib): both roads write ID3v2.3.
// mediainfo and exiftool read ID3v2.3 text as UCS-2 and show such
// characters as "??", their limit, and read the rest as typed.
TEST_F(PerChapterTextRulesTest, Mp3TextOutsideTheFirstPlaneReadsInEveryReaderAfterBuildAndUpdate)
{
    const QStringList titles{kFamily, kExtensionB};
    BookMetadata metadata = sampleBook();
    metadata.coverImageData.reset();
    metadata.title = QStringLiteral("Album \U0001F3A7 \U00020000");
    metadata.genre = QStringLiteral("Genre \U0001D11E");
    metadata.author = QStringView(u"Gödel “Escher” 三体").toString();
    const QStringList files = buildPerChapter(work, titles, metadata, OutputFormat::mp3);
    const auto check = [&](const char* road) {
        for (qsizetype i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(std::string(road) + ", chapter " + std::to_string(i + 1));
            const QJsonObject id3 = mutagenId3(files.at(i));
            EXPECT_EQ(id3.value("version").toString(), QStringLiteral("2.3"));
            EXPECT_EQ(id3.value("TIT2").toString(), titles.at(i));
            EXPECT_EQ(id3.value("TALB").toString(), metadata.title);
            EXPECT_EQ(id3.value("TCON").toString(), *metadata.genre);
            const QJsonObject probed = BookChecks::probedFormatTags(files.at(i));
            EXPECT_EQ(probed.value("title").toString(), titles.at(i));
            EXPECT_EQ(probed.value("album").toString(), metadata.title);
            const auto frames = id3lib(files.at(i));
            EXPECT_EQ(frames.value("TIT2"), titles.at(i));
            EXPECT_EQ(frames.value("TALB"), metadata.title);
            EXPECT_EQ(frames.value("TPE1"), metadata.author);
            const BookChecks::MediaInfo info = BookChecks::mediaInfo(files.at(i));
            EXPECT_EQ(info.general.value("Performer").toString(), metadata.author);
            EXPECT_EQ(exiftool(files.at(i)).value("Artist").toString(), metadata.author);
        }
    };
    check("built");
    update(wholeSet(files, titles), metadata);
    check("updated");
}

// Per-chapter MP3 files read in a reader of ID3v2.3 alone (id3lib) show
// their title, album and artist, and their ID3v1 tag holds the text in
// Windows-1252, or its transliteration where that code page lacks a
// letter; after the build and after an update.
TEST_F(PerChapterTextRulesTest, Mp3ChaptersReadInId3v23AndId3v1Readers)
{
    const QStringList titles{QStringView(u"L’été – €9… œ").toString(), QStringView(u"Привет мир 三体").toString()};
    BookMetadata metadata = sampleBook();
    metadata.coverImageData.reset();
    metadata.title = QStringView(u"Café – l’œuvre €5").toString();
    metadata.author = QStringView(u"Gödel “Escher”").toString();
    const QStringList files = buildPerChapter(work, titles, metadata, OutputFormat::mp3);
    const QStringList id3v1Titles{titles.at(0), QStringLiteral("Privet mir san ti")};
    const auto check = [&](const char* road) {
        for (qsizetype i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(std::string(road) + ", chapter " + std::to_string(i + 1));
            const auto frames = id3lib(files.at(i));
            EXPECT_EQ(frames.value("TIT2"), titles.at(i));
            EXPECT_EQ(frames.value("TALB"), metadata.title);
            EXPECT_EQ(frames.value("TPE1"), metadata.author);
            const QJsonObject id3 = mutagenId3(files.at(i));
            EXPECT_TRUE(id3.value("v1").toBool());
            EXPECT_EQ(id3.value("v1title").toString(), id3v1Titles.at(i));
            EXPECT_EQ(id3.value("v1artist").toString(), metadata.author);
            EXPECT_EQ(id3.value("v1album").toString(), metadata.title);
            EXPECT_EQ(exiftool(files.at(i)).value("Title").toString(), titles.at(i));
            EXPECT_EQ(BookChecks::mediaInfo(files.at(i)).general.value("Album").toString(), metadata.title);
        }
    };
    check("built");
    update(wholeSet(files, titles), metadata);
    check("updated");
}

// A chapter title's leading and trailing spaces go on every road, as they do
// in an M4B's chapters; the spaces inside stay.
TEST_F(PerChapterTextRulesTest, TitlesAreTrimmedAlikeWhenBuiltAndWhenUpdated)
{
    const QStringList titles{QStringLiteral("  Two  spaces inside  "), QStringLiteral("\tTabbed ")};
    const QStringList trimmed{QStringLiteral("Two  spaces inside"), QStringLiteral("Tabbed")};
    BookMetadata metadata = sampleBook();
    metadata.coverImageData.reset();
    for (const OutputFormat format : {OutputFormat::mp3, OutputFormat::m4a}) {
        const bool mp3 = format == OutputFormat::mp3;
        SCOPED_TRACE(mp3 ? "mp3" : "m4a");
        const QStringList files = buildPerChapter(work, titles, metadata, format);
        for (const char* road : {"built", "updated"}) {
            if (QLatin1String(road) == QLatin1String("updated"))
                update(wholeSet(files, titles), metadata);
            for (qsizetype i = 0; i < files.size(); ++i) {
                SCOPED_TRACE(std::string(road) + ", chapter " + std::to_string(i + 1));
                const QString title = mp3 ? mutagenId3(files.at(i)).value("TIT2").toString()
                                          : mutagenMp4(files.at(i)).value("nam").toString();
                EXPECT_EQ(title, trimmed.at(i));
            }
        }
    }
}

// One file of a set opened alone and updated keeps its place in the set
// (track 2 of 3), its ID3v1 tag and its sort title; its own title stays its
// chapter's, not the book's.
TEST_F(PerChapterTextRulesTest, OneFileOfASetUpdatedAloneKeepsItsTrackNumberId3v1AndSortFields)
{
    const QStringList titles{QStringLiteral("The First"), QStringLiteral("The Second"), QStringLiteral("The Third")};
    BookMetadata metadata = sampleBook();
    metadata.coverImageData.reset();
    BookMetadata changed = metadata;
    changed.author = QStringLiteral("Another Author");
    for (const OutputFormat format : {OutputFormat::mp3, OutputFormat::m4a}) {
        const bool mp3 = format == OutputFormat::mp3;
        SCOPED_TRACE(mp3 ? "mp3" : "m4a");
        const QStringList files = buildPerChapter(work, titles, metadata, format);
        const QString second = files.at(1);
        const QJsonObject before = mp3 ? mutagenId3(second) : mutagenMp4(second);
        ASSERT_EQ(before.value(mp3 ? "TRCK" : "trkn").toString(), QStringLiteral("2/3"));
        // Opened alone, the file is the book: its title is the book's album, its one chapter its own title.
        BookMetadata alone = changed;
        alone.title = metadata.title;
        update(InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(second), mp3 ? InPlaceSourceFormat::mp3
                                                                                : InPlaceSourceFormat::m4a),
               alone, {ChapterInfo{titles.at(1), 0, std::nullopt}});
        const QJsonObject after = mp3 ? mutagenId3(second) : mutagenMp4(second);
        if (mp3) {
            EXPECT_EQ(after.value("TRCK").toString(), QStringLiteral("2/3"));
            EXPECT_EQ(after.value("TIT2").toString(), titles.at(1));
            EXPECT_EQ(after.value("TSOT").toString(), before.value("TSOT").toString());
            EXPECT_FALSE(after.value("TSOT").toString().isEmpty());
            EXPECT_TRUE(after.value("v1").toBool());
        } else {
            EXPECT_EQ(after.value("trkn").toString(), QStringLiteral("2/3"));
            EXPECT_EQ(after.value("nam").toString(), titles.at(1));
            EXPECT_EQ(after.value("sonm").toString(), before.value("sonm").toString());
            EXPECT_FALSE(after.value("sonm").toString().isEmpty());
        }
        EXPECT_EQ(BookChecks::probedFormatTags(second).value("artist").toString(), *changed.author);
    }
}

// An ID3v1 field holds Windows-1252 bytes: the text itself where that code
// page holds it, else its Latin transliteration with each letter the code
// page still lacks spelled in ASCII, or nothing.
TEST(Id3v1Text, Windows1252OrItsTransliteration)
{
    struct Row {
        const char16_t* text;
        const char16_t* expected;
    };
    const Row rows[] = {
        {u"L’été – €9… œ", u"L’été – €9… œ"}, {u"Dvořák Antonín", u"Dvorák Antonín"},
        {u"Ёжик в тумане", u"Ëžik v tumane"},   {u"三体", u"san ti"},
        {u"Gödel 😀 “Escher”", u"Gödel “Escher”"}, {u"😀", u""},
        {u"family \U0001F469\u200D\U0001F469\u200D\U0001F467 end", u"family end"},
    };
    for (const Row& r : rows) {
        const QByteArray bytes = Id3TagFinisher::id3v1Text(QStringView(r.text).toString());
        EXPECT_EQ(CodePageText::decode(bytes, CodePage::windows1252), QStringView(r.expected).toString())
            << QStringView(r.text).toString().toStdString();
    }
}
