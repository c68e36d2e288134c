#include "import/sidecar/CueParser.h"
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

namespace {

QString u16(const char16_t* s) { return QStringView(s).toString(); }

// A CUE sheet of one file whose tracks carry `titles`, as a Windows ripper
// writes it in `page` (Romanian's ș ț as the cedilla letters the page holds).
QByteArray cueIn(CodePage page, const QString& performer, const QStringList& titles)
{
    QString text = QStringLiteral("PERFORMER \"%1\"\r\nFILE \"book.wav\" WAVE\r\n").arg(performer);
    for (qsizetype i = 0; i < titles.size(); ++i)
        text += QStringLiteral("  TRACK %1 AUDIO\r\n    TITLE \"%2\"\r\n    INDEX 01 %3:00:00\r\n")
                    .arg(i + 1, 2, 10, QLatin1Char('0'))
                    .arg(titles[i])
                    .arg(i * 5, 2, 10, QLatin1Char('0'));
    if (page == CodePage::windows1250)
        for (QChar& c : text)
            c = c == u'ș' ? QChar(u'ş') : c == u'ț' ? QChar(u'ţ') : c == u'Ș' ? QChar(u'Ş') : c == u'Ț' ? QChar(u'Ţ') : c;
    return *CodePageText::encode(text, page);
}

} // namespace

// Central European sheets are proven by the letters their languages write,
// not only by Czech and Polish ones; a Western sign between letters proves
// nothing, and a correct Western name beside Central European titles keeps
// its letters. The parser reads the titles as the ripper meant them.
TEST_F(SidecarFileReaderTest, CodePagesProvenByTheirLanguagesLetters)
{
    struct Row {
        const char* name;
        CodePage page;
        QString performer;
        QStringList titles;
        QStringList expected; // the titles as read; `titles` when empty
        const char* encoding;
    };
    const Row rows[] = {
        {"Hungarian", CodePage::windows1250, u16(u"Kovács"), {u16(u"Győr – Kőszeg")}, {}, "Windows-1250"},
        {"Hungarian pangram", CodePage::windows1250, u16(u"Kovács"), {u16(u"Árvíztűrő tükörfúrógép"), u16(u"Tűz")}, {},
         "Windows-1250"},
        {"Slovak", CodePage::windows1250, u16(u"Hviezdoslav"), {u16(u"Ďakujem – ľúbim")}, {}, "Windows-1250"},
        {"Romanian", CodePage::windows1250, u16(u"Eminescu"),
         {u16(u"Bună ziua"), u16(u"Țară – școală"), u16(u"Luceafărul")}, {}, "Windows-1250"},
        {"Polish", CodePage::windows1250, u16(u"Mickiewicz"), {u16(u"Rozdział 1"), u16(u"Rozdział 2")}, {},
         "Windows-1250"},
        {"Czech", CodePage::windows1250, u16(u"Čapek"), {u16(u"Úvod"), u16(u"Závěr")}, {}, "Windows-1250"},
        {"Russian", CodePage::windows1251, u16(u"Козлов"), {u16(u"Ёжик в тумане")}, {}, "Windows-1251"},
        {"Western sign between letters", CodePage::windows1252, u16(u"Müller"),
         {u16(u"München G£ld"), u16(u"À la recherche"), u16(u"Ça va – l’œuvre")}, {}, "Windows-1252"},
        {"Western words that Polish reads too", CodePage::windows1252, u16(u"Ñandú Pérez ¿Qué?"),
         {u16(u"CARLOS MUÑOZ"), u16(u"¿Dónde?")}, {}, "Windows-1252"},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QByteArray bytes = cueIn(r.page, r.performer, r.titles);
        const auto decoded = SidecarFileReader::decodeNamed(bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->encoding, QString::fromLatin1(r.encoding));
        const QUrl url = write(folder(), QStringLiteral("r%1.cue").arg(n++), bytes);
        const auto read = SidecarDiscoveryService::readSidecarText(url);
        ASSERT_TRUE(read.ok());
        EXPECT_EQ(titles(CueParser().parse(*read.text, url).chapters), r.expected.isEmpty() ? r.titles : r.expected);
        EXPECT_TRUE(read.text->contains(QStringLiteral("PERFORMER \"%1\"").arg(r.performer)));
    }

    // A correct Latin-1 performer beside Central European titles keeps its letters, line by line.
    const QString spanish = u16(u"Ñandú Pérez ¿Qué?");
    QByteArray mixed = *CodePageText::encode(QStringLiteral("PERFORMER \"%1\"\n").arg(spanish), CodePage::windows1252);
    mixed += cueIn(CodePage::windows1250, u16(u"Čapek"), {u16(u"Rozdział pierwszy"), u16(u"Závěr")});
    const auto both = SidecarFileReader::decodeNamed(mixed);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->encoding, QStringLiteral("Windows-1250"));
    EXPECT_TRUE(both->text.startsWith(QStringLiteral("PERFORMER \"%1\"\n").arg(spanish)));
    EXPECT_EQ(titles(CueParser().parse(both->text, QUrl::fromLocalFile("/b/x.cue")).chapters),
              (QStringList{u16(u"Rozdział pierwszy"), u16(u"Závěr")}));
}

// A sheet whose words prove nothing is read in the page its album's tags
// proved; a sheet that proves its own page keeps it.
TEST_F(SidecarFileReaderTest, AlbumCodePageReadsASheetThatProvesNothing)
{
    const QByteArray weak = cueIn(CodePage::windows1250, u16(u"Eminescu"), {u16(u"Bună ziua")});
    const CodePageProof::Verdict romanian = CodePageProof::verdictFor(CodePage::windows1250, {u16(u"Luceafărul")});
    EXPECT_EQ(titles(CueParser().parse(*SidecarFileReader::decode(weak), {}).chapters), QStringList{u16(u"Bunã ziua")});
    EXPECT_EQ(titles(CueParser().parse(*SidecarFileReader::decode(weak, romanian), {}).chapters),
              QStringList{u16(u"Bună ziua")});
    // The cache keeps the two readings apart.
    const QUrl url = write(folder(), QStringLiteral("weak.cue"), weak);
    EXPECT_TRUE(SidecarFileReader::read(url).text->contains(u16(u"Bunã")));
    EXPECT_TRUE(SidecarFileReader::read(url, romanian).text->contains(u16(u"Bună")));

    const QByteArray russian = cueIn(CodePage::windows1251, u16(u"Козлов"), {u16(u"Ёжик в тумане")});
    EXPECT_TRUE(SidecarFileReader::decode(russian, romanian)->contains(u16(u"Ёжик в тумане")));
}

// A UTF-16 file with its byte-order mark stays UTF-16 when its length is
// odd (a stray last byte) or it holds half a surrogate pair.
TEST_F(SidecarFileReaderTest, Utf16WithAStrayByteStaysUtf16)
{
    const QString text = u16(u"00:00:00.000 Глава 1 😀\n00:05:00.000 三体\n");
    QStringEncoder encoder(QStringConverter::Utf16LE, QStringConverter::Flag::WriteBom);
    const QByteArray bytes = encoder.encode(text);
    const auto odd = SidecarFileReader::decodeNamed(bytes + QByteArray(1, '\x0A'));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->encoding, QStringLiteral("UTF-16LE"));
    EXPECT_EQ(odd->text, text);
    // A lone high surrogate before the last line end.
    QByteArray broken = bytes;
    broken.insert(broken.size() - 2, QByteArray("\x3D\xD8", 2));
    const auto half = SidecarFileReader::decodeNamed(broken);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->encoding, QStringLiteral("UTF-16LE"));
    EXPECT_TRUE(half->text.startsWith(text.left(20)));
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
