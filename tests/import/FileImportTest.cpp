/*
 * Tests how dropped files and folders become an ordered list of audio and video files. One part
 * checks the type tables and header bytes directly, often with paths that need not exist; the
 * fixture part builds a small folder tree on disk and runs the import service over it. Results are
 * compared as paths relative to the temporary folder, and their order matters as much as their
 * content.
 */
#include "import/FileImportService.h"
#include "import/SupportedMediaTypes.h"
#include "ImportTestPrinters.h"

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Missing parent folders are created first, so callers can name nested paths. ASSERT_TRUE needs a
// void function, and a failed open ends only this helper while the calling test goes on. The file
// is flushed and closed when f goes out of scope.
void writeImportFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// The length is given because the header holds zero bytes, at which a plain string conversion
// would stop.
const QByteArray kMp3Header = QByteArray("ID3\x03\x00\x00\x00\x00\x00\x00", 10) + QByteArray(32, '\0');
// The literal is split because a hex escape takes in all hex digits that follow: unsplit, the f of
// ftyp would become part of it.
const QByteArray kM4aHeader = QByteArray("\x00\x00\x00\x20" "ftypM4A ", 12) + QByteArray(32, '\0');

// A small tree: a book with loose files and three disc folders, a hidden file,
// a symbolic-link loop, a link to a file, notes and an image.
class FileImportFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + "/Book";
        writeImportFile(root + "/Intro.mp3", kMp3Header);
        writeImportFile(root + "/ReadMe.txt", "notes");
        writeImportFile(root + "/cover.jpg", "\xFF\xD8\xFF");
        writeImportFile(root + "/.hidden.mp3", kMp3Header);
        writeImportFile(root + "/CD 10/01.mp3", kMp3Header);
        writeImportFile(root + "/CD 2/Track 10.mp3", kMp3Header);
        writeImportFile(root + "/CD 2/Track 9.mp3", kMp3Header);
        writeImportFile(root + "/CD 1/01.m4a", kM4aHeader);
        writeImportFile(root + "/CD 1/02.m4a", QByteArray("not an mp4 at all"));  // fails the header check
        writeImportFile(root + "/CD 1/book.cue", "FILE x");
        // Leads back to the folder being walked, so a walk that followed links would meet the same
        // files again.
        ASSERT_TRUE(QFile::link(root, root + "/CD 1/loop"));
        ASSERT_TRUE(QFile::link(root + "/Intro.mp3", root + "/CD 1/link.mp3"));
    }

    // Cuts the temporary folder and one slash from each path, so the URLs must begin with
    // dir.path() exactly as written.
    QStringList relative(const QList<QUrl>& urls) const
    {
        QStringList out;
        for (const QUrl& u : urls)
            out << u.toLocalFile().mid(dir.path().size() + 1);
        return out;
    }
    QUrl at(const QString& rel) const { return QUrl::fromLocalFile(dir.path() + "/" + rel); }

    QTemporaryDir dir;
    QString root;
    FileImportService service;
};

} // namespace

TEST(ImportTypes, ExtensionsAndHeaderBytes)
{
    EXPECT_TRUE(SupportedAudioTypes::isSupported(QUrl::fromLocalFile("/x/Book.M4B")));
    EXPECT_TRUE(SupportedVideoTypes::isSupported(QUrl::fromLocalFile("/x/film.MKV")));
    EXPECT_FALSE(SupportedAudioTypes::isSupported(QUrl::fromLocalFile("/x/readme.txt")));
    EXPECT_EQ(SupportedAudioTypes::extensions().size(), 14);
    EXPECT_EQ(SupportedVideoTypes::extensions().size(), 21);
    EXPECT_EQ(SupportedVideoTypes::importableTypes().last().name(), "inode/directory");

    struct Case {
        QByteArray bytes;
        const char* ext;
        bool ok;
    };
    // An ADTS frame length is 13 bits across bytes 3 to 5, counted from 0: the first row gives
    // 0x2E * 8 + 3 = 371, the second 0, less than the 7-byte header. MP3 needs 11 set sync bits,
    // which FF FB has and FF D0 lacks. Rows without a length end at their first zero byte, so the
    // WAV row holds 5 bytes.
    const Case cases[] = {
        {QByteArray("\xFF\xF1\x50\x80\x2E\x7F\xFC\x00", 8), "aac", true},   // raw ADTS
        {QByteArray("\xFF\xF1\x50\x80\x00\x1F\xFC\x00", 8), "aac", false},  // a sync word, a frame shorter than its header
        {QByteArray("ID3\x04\x00\x00\x00\x00\x00\x00", 10), "aac", true},  // a tag before the frames
        {kM4aHeader, "aac", true},
        {QByteArray("\xFF\xFB\x90\x00", 4), "mp3", true},
        {QByteArray("\xFF\xD0\x90\x00", 4), "mp3", false},
        {kM4aHeader, "mp3", true},
        {"RIF", "wav", false},                                             // fewer than 4 bytes
        {"RIFF\x24\x00\x00\x00WAVE", "wav", true},
        {"MACX0000", "ape", false},
        {"MAC 0000", "ape", true},
        {kM4aHeader, "m4b", true},
        {"fLaC\x00\x00", "flac", true},
        {"OggS\x00\x02", "opus", true},
        {"FORM0000AIFF", "aif", true},
        {QByteArray("\x30\x26\xB2\x75\x8E\x66", 6), "wma", true},
        {"wvpk0000", "wv", true},
        {"abcd", "xyz", true},                                             // no row for the extension
    };
    for (const Case& c : cases)
        EXPECT_EQ(SupportedAudioTypes::headerMatches(c.bytes, QString::fromLatin1(c.ext)), c.ok)
            << c.ext << " " << c.bytes.toHex().constData();
}

TEST(ImportTypes, SidecarFilesInADrop)
{
    for (const char* name : {"chapters.txt", "book.cue", "book.ffmetadata", "chapters.xml"})
        EXPECT_TRUE(DropClassification::isSidecarChapterFile(QUrl::fromLocalFile(QString("/d/") + name))) << name;
    // The .txt extension alone is not enough: chapters.txt above counts, these text files do not.
    for (const char* name : {"ReadMe.TXT", "license.txt", "book.mp3", "book.opus"})
        EXPECT_FALSE(DropClassification::isSidecarChapterFile(QUrl::fromLocalFile(QString("/d/") + name))) << name;
}

TEST(ImportTypes, ContentTypeDecidesForUnknownExtensions)
{
    QTemporaryDir dir;
    // An MP3 frame header behind an extension the table does not know.
    writeImportFile(dir.path() + "/sound.bin", QByteArray("ID3\x04\x00\x00\x00\x00\x00\x0A", 10) + QByteArray(64, '\0'));
    writeImportFile(dir.path() + "/empty.mp3", QByteArray());
    EXPECT_TRUE(SupportedAudioTypes::isSupported(QUrl::fromLocalFile(dir.path() + "/sound.bin")));
    EXPECT_TRUE(SupportedAudioTypes::hasValidHeader(QUrl::fromLocalFile(dir.path() + "/sound.bin")));
    // A known extension does not help a file that has no bytes to match.
    EXPECT_FALSE(SupportedAudioTypes::hasValidHeader(QUrl::fromLocalFile(dir.path() + "/empty.mp3")));
    EXPECT_FALSE(SupportedAudioTypes::hasValidHeader(QUrl::fromLocalFile(dir.path() + "/missing.mp3")));
    // A missing file does not fail the size check; the header check is what turns it down.
    EXPECT_TRUE(SupportedAudioTypes::isWithinSizeLimit(QUrl::fromLocalFile(dir.path() + "/missing.mp3")));
}

TEST_F(FileImportFixture, FolderWalkSkipsHiddenLinksAndNonAudio)
{
    // A folder's own files come before its subfolders, and numbers compare by value: CD 2 before
    // CD 10, Track 9 before Track 10.
    const QList<QUrl> files = service.collectAudioFiles({QUrl::fromLocalFile(root)});
    EXPECT_EQ(relative(files), (QStringList{"Book/Intro.mp3", "Book/CD 1/01.m4a", "Book/CD 2/Track 9.mp3",
                                            "Book/CD 2/Track 10.mp3", "Book/CD 10/01.mp3"}));
}

TEST_F(FileImportFixture, LooseFilesLinksAndVideos)
{
    writeImportFile(dir.path() + "/film.mkv", "garbage");  // video passes on its type alone
    // Six URLs go in and three come out: the link, the repeated Track 10 and the web address are
    // dropped. The given order is not kept.
    const QList<QUrl> files = service.collectAudioFiles(
        {at("Book/CD 2/Track 10.mp3"), at("Book/CD 1/link.mp3"), at("film.mkv"), at("Book/CD 2/Track 10.mp3"),
         at("Book/CD 2/Track 9.mp3"), QUrl("https://example.com/a.mp3")});
    EXPECT_EQ(relative(files), (QStringList{"film.mkv", "Book/CD 2/Track 9.mp3", "Book/CD 2/Track 10.mp3"}));
    EXPECT_TRUE(service.collectAudioFiles({}).isEmpty());
    EXPECT_TRUE(service.collectAudioFiles({at("Book/ReadMe.txt")}).isEmpty());
}

TEST_F(FileImportFixture, GroupingByDroppedFolders)
{
    writeImportFile(dir.path() + "/X/2.mp3", kMp3Header);
    writeImportFile(dir.path() + "/X/1.mp3", kMp3Header);
    writeImportFile(dir.path() + "/Empty/notes.txt", "x");

    // Track 9 and CD 1 lie inside Book, and the path ending in "/." is Book again, so all of them
    // fall into its one group. The loose X files form a group under their parent folder, and Empty
    // gives none because it holds no audio.
    const QList<SourceFileGroup> groups = service.groupSources(
        {at("X/2.mp3"), QUrl::fromLocalFile(root), at("Book/CD 2/Track 9.mp3"), at("Book/CD 1"),
         QUrl::fromLocalFile(root + "/."), at("X/1.mp3"), at("X/1.mp3"), at("Empty")},
        false);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].root, at("X"));
    EXPECT_TRUE(groups[0].isSynthesizedRoot);
    EXPECT_EQ(relative(groups[0].files), (QStringList{"X/1.mp3", "X/2.mp3"}));
    EXPECT_EQ(groups[1].root, QUrl::fromLocalFile(root));
    EXPECT_FALSE(groups[1].isSynthesizedRoot);
    // The same five files as in the folder walk, so the overlapping entries added nothing twice.
    EXPECT_EQ(groups[1].files.size(), 5);
    EXPECT_EQ(groups[1].id(), root);
}

TEST(ImportOrder, OrderFilesDropsDuplicatesAndSortsByNameWithoutExtension)
{
    // The third path equals the first once its dot is resolved, and the first spelling is the one
    // kept. Nothing here has to exist on disk.
    const QList<QUrl> out = FileImportService::orderFiles(
        {QUrl::fromLocalFile("/b/Chapter 10.m4a"), QUrl::fromLocalFile("/a/../b/Chapter 2.mp3"),
         QUrl::fromLocalFile("/b/./Chapter 10.m4a"), QUrl::fromLocalFile("/a/x.mp3")});
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].toLocalFile(), "/a/x.mp3");
    EXPECT_EQ(out[1].toLocalFile(), "/a/../b/Chapter 2.mp3");  // kept as given, grouped under its own folder text
    EXPECT_EQ(out[2].toLocalFile(), "/b/Chapter 10.m4a");
}

TEST(ImportDrops, OnlyFileUrlsOfADrop)
{
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/a/1.mp3"), QUrl("https://example.com/x"), QUrl::fromLocalFile("/a/dir")});
    // The URL scheme decides, not the file type, so the folder stays in the list.
    EXPECT_EQ(FileImportService().loadDroppedItems(&mime),
              (QList<QUrl>{QUrl::fromLocalFile("/a/1.mp3"), QUrl::fromLocalFile("/a/dir")}));
    QMimeData text;
    text.setText("hello");
    EXPECT_TRUE(FileImportService().loadDroppedItems(&text).isEmpty());
}
