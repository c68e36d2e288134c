#include "import/sidecar/SidecarDiscoveryService.h"
#include "import/sidecar/SidecarFileCache.h"
#include "import/sidecar/SidecarFileReader.h"
#include "import/tags/CodePageText.h"
#include "SidecarTestSupport.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <fcntl.h>

using namespace SidecarTest;

namespace {
class SidecarFileReaderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        SidecarFileCache::shared().removeAll();
    }
    QTemporaryDir dir;
    QDir folder() const { return QDir(dir.path()); }
};
}

TEST_F(SidecarFileReaderTest, SizeCap)
{
    const QUrl exact = write(folder(), QStringLiteral("exact.txt"), QByteArray(1'024'000, 'a'));
    const auto ok = SidecarDiscoveryService::readSidecarText(exact);
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok.text->size(), 1'024'000);

    for (auto [size, kb] : {std::pair<int, int>{1'024'001, 1000}, {2'000'000, 1953}}) {
        const QUrl big = write(folder(), QStringLiteral("big.cue"), QByteArray(size, 'a'));
        const auto refused = SidecarDiscoveryService::readSidecarText(big);
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error.domain, QStringLiteral("Sidecar"));
        EXPECT_EQ(refused.error.code, -1);
        EXPECT_EQ(refused.error.description, QStringLiteral("Sidecar file too large: big.cue (%1 KB > 1 MB limit)").arg(kb));
    }
}

TEST_F(SidecarFileReaderTest, Encodings)
{
    struct Row {
        QByteArray bytes;
        QString text;
    };
    const Row rows[] = {
        {QByteArray("\xEF\xBB\xBF" "0:00 Intro"), QStringLiteral("0:00 Intro")},
        {QByteArray("\xEF\xBB\xBF" "caf\xE9"), QStringLiteral("ï»¿café")}, // BOM, then invalid UTF-8: Windows-1252
        {QByteArray("\xE9"), QStringLiteral("é")},
        {QByteArray("\x93quoted\x94"), QStringLiteral("“quoted”")},
        {QByteArray("abc\xE2\x82"), QStringLiteral("abcâ‚")}, // a truncated UTF-8 tail is not UTF-8
        {QByteArray(), QString()},
        {QByteArray("line\r\nnext"), QStringLiteral("line\r\nnext")},
    };
    int n = 0;
    for (const auto& r : rows) {
        const QUrl u = write(folder(), QStringLiteral("e%1.txt").arg(n++), r.bytes);
        const auto read = SidecarDiscoveryService::readSidecarText(u);
        ASSERT_TRUE(read.ok()) << n;
        EXPECT_EQ(*read.text, r.text) << n;
    }
}

// Chapter files as Windows editors and other programs save them: UTF-16
// after its byte-order mark, and the code pages whose letters the text proves.
TEST_F(SidecarFileReaderTest, WindowsEncodingsReadAsWritten)
{
    const QString cyrillic = QStringView(u"0:00 Привет мир\n5:00 Глава вторая — Љубав\n").toString();
    const QString czech = QStringView(u"TITLE \"Příliš žluťoučký kůň\"\n").toString();
    const auto utf16 = [](const QString& text, QStringConverter::Encoding e) {
        QStringEncoder encoder(e, QStringConverter::Flag::WriteBom);
        return QByteArray(encoder.encode(text));
    };
    const auto bytesIn = [](const QString& text, CodePage page) { return *CodePageText::encode(text, page); };
    struct Row {
        const char* name;
        QByteArray bytes;
        QString text;
        const char* encoding;
    };
    const Row rows[] = {
        {"UTF-16LE", utf16(cyrillic, QStringConverter::Utf16LE), cyrillic, "UTF-16LE"},
        {"UTF-16BE", utf16(czech, QStringConverter::Utf16BE), czech, "UTF-16BE"},
        {"Windows-1251", bytesIn(cyrillic, CodePage::windows1251), cyrillic, "Windows-1251"},
        {"Windows-1250 (proved by its ť)", bytesIn(czech, CodePage::windows1250), czech, "Windows-1250"},
        // Western text stays Western: read as Windows-1251 "Début" would not be Cyrillic words.
        {"Windows-1252", QByteArray("0:00 D\xE9" "but \x96 l\x92\x9cuvre\n"),
         QStringView(u"0:00 Début – l’œuvre\n").toString(), "Windows-1252"},
        {"Windows-1252 signs", QByteArray("0:00 \xBF" "D\xF3nde? \xA3" "5\n"), QStringView(u"0:00 ¿Dónde? £5\n").toString(),
         "Windows-1252"},
        {"Windows-1250 (proved by its ł)", QByteArray("0:00 Wroc\xB3" "aw\n"), QStringView(u"0:00 Wrocław\n").toString(),
         "Windows-1250"},
        {"UTF-8", QByteArray("\xEF\xBB\xBF") + cyrillic.toUtf8(), cyrillic, "UTF-8"},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const auto decoded = SidecarFileReader::decodeNamed(r.bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->text, r.text);
        EXPECT_EQ(decoded->encoding, QString::fromLatin1(r.encoding));
        const QUrl u = write(folder(), QStringLiteral("w%1.txt").arg(n++), r.bytes);
        const auto read = SidecarDiscoveryService::readSidecarText(u);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(*read.text, r.text);
    }
    // The quick look at a file's start reads UTF-16 too, also when the cut falls inside a character.
    const QByteArray le = utf16(cyrillic, QStringConverter::Utf16LE);
    EXPECT_EQ(SidecarFileReader::decodePrefix(le.left(13)), cyrillic.left(5));
}

TEST_F(SidecarFileReaderTest, MissingFilesAndPipesFailWithoutBlocking)
{
    const auto missing = SidecarDiscoveryService::readSidecarText(QUrl::fromLocalFile(folder().filePath(QStringLiteral("none.cue"))));
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error.domain, QStringLiteral("POSIX"));
    EXPECT_EQ(missing.error.code, ENOENT);

    const QString fifo = folder().filePath(QStringLiteral("chapters.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const auto pipe = SidecarDiscoveryService::readSidecarText(QUrl::fromLocalFile(fifo));
    ASSERT_FALSE(pipe.ok());
    EXPECT_EQ(pipe.error.code, -3);
    EXPECT_EQ(pipe.error.description, QStringLiteral("Not a regular file: chapters.txt"));

    ASSERT_TRUE(folder().mkdir(QStringLiteral("folder.cue")));
    EXPECT_FALSE(SidecarDiscoveryService::readSidecarText(QUrl::fromLocalFile(folder().filePath(QStringLiteral("folder.cue")))).ok());
    // Failures are not cached.
    EXPECT_EQ(SidecarFileCache::shared().count(), 0);
}

TEST_F(SidecarFileReaderTest, CachedTextIsReadAgainWhenTheFileChanges)
{
    const QUrl u = write(folder(), QStringLiteral("book.chapters.txt"), "0:00 Old");
    EXPECT_EQ(*SidecarDiscoveryService::readSidecarText(u).text, QStringLiteral("0:00 Old"));
    EXPECT_EQ(SidecarFileCache::shared().count(), 1);
    EXPECT_EQ(SidecarFileCache::shared().totalCost(), 8);

    // Saved by an editor that writes a new file and renames it over the old one: same size, another inode.
    write(folder(), QStringLiteral("tmp"), "0:00 New");
    ASSERT_TRUE(QFile::remove(u.toLocalFile()));
    ASSERT_TRUE(QFile::rename(folder().filePath(QStringLiteral("tmp")), u.toLocalFile()));
    EXPECT_EQ(*SidecarDiscoveryService::readSidecarText(u).text, QStringLiteral("0:00 New"));

    // Rewritten in place with the same size: the modification time tells the change.
    write(folder(), QStringLiteral("book.chapters.txt"), "0:00 Fix");
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 123}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(u.toLocalFile()).constData(), times, 0), 0);
    EXPECT_EQ(*SidecarDiscoveryService::readSidecarText(u).text, QStringLiteral("0:00 Fix"));

    // A cached entry still answers while the file is unchanged.
    SidecarFileCache::shared().store(QStringLiteral("planted"), u, [&] {
        struct stat st {};
        ::stat(QFile::encodeName(u.toLocalFile()).constData(), &st);
        return SidecarFileStamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                                std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
    }());
    EXPECT_EQ(*SidecarDiscoveryService::readSidecarText(u).text, QStringLiteral("planted"));
}

TEST_F(SidecarFileReaderTest, CacheLimits)
{
    SidecarFileCache cache;
    const SidecarFileStamp stamp{};
    for (int i = 0; i < 60; ++i)
        cache.store(QStringLiteral("x"), QUrl::fromLocalFile(QStringLiteral("/f%1").arg(i)), stamp);
    EXPECT_EQ(cache.count(), 50);
    EXPECT_FALSE(cache.text(QUrl::fromLocalFile(QStringLiteral("/f0")), stamp));
    EXPECT_TRUE(cache.text(QUrl::fromLocalFile(QStringLiteral("/f59")), stamp));

    // The cost limit drops the least recently used entries first.
    cache.removeAll();
    const QString megabyte(1'048'576, QLatin1Char('a'));
    for (int i = 0; i < 5; ++i)
        cache.store(megabyte, QUrl::fromLocalFile(QStringLiteral("/m%1").arg(i)), stamp);
    EXPECT_TRUE(cache.text(QUrl::fromLocalFile(QStringLiteral("/m0")), stamp)); // now the most recent
    cache.store(QStringLiteral("é"), QUrl::fromLocalFile(QStringLiteral("/small")), stamp);
    EXPECT_EQ(cache.totalCost(), 5 * 1'048'576 - 1'048'576 + 2);
    EXPECT_FALSE(cache.text(QUrl::fromLocalFile(QStringLiteral("/m1")), stamp));
    EXPECT_TRUE(cache.text(QUrl::fromLocalFile(QStringLiteral("/m0")), stamp));
    // A different stamp is a miss.
    EXPECT_FALSE(cache.text(QUrl::fromLocalFile(QStringLiteral("/small")), SidecarFileStamp{1, 2, 3, 4}));
}
