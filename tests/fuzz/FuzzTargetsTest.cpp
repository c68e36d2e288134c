// The parsers that read outside input, fed seed files and deterministic
// mutations of them. A target passes when every input ends in a result or
// a clear error: no crash, no hang, no escaping exception of another kind.
// Run longer by hand with TOLVANE_FUZZ_ROUNDS=100000 (and TOLVANE_FUZZ_SEED).

#include "FuzzSupport.h"

#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/replace/AppFolders.h"
#include "import/sidecar/SidecarParserRegistry.h"
#include "import/tags/ChapterPictureReader.h"
#include "import/tags/TagItemReader.h"
#include "library/BinaryPlist.h"
#include "library/BookmarkVault.h"
#include "library/StoredBook.h"
#include "media/BinaryResolver.h"
#include "model/QueueJob.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4ToolCommands.h"
#include "platform/CancellationToken.h"
#include "platform/DecodedAudio.h"
#include "platform/ExportDiagnosticLogger.h"

#include "TestMedia.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

#include <exception>
#include <iostream>
#include <random>

namespace {

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Runs `body`; an exception derived from std::exception is a clear error,
// anything else fails the round.
template <typename Body>
void expectClearOutcome(Body&& body, const char* what, int round)
{
    try {
        body();
    } catch (const std::exception&) {
    } catch (...) {
        ADD_FAILURE() << what << ": round " << round << " threw something that is no error";
    }
}

QByteArray u32(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((v >> (24 - 8 * i)) & 0xFF);
    return b;
}

QByteArray box(const QByteArray& type, const QByteArray& payload)
{
    return u32(quint32(8 + payload.size())) + type + payload;
}

} // namespace

namespace {

constexpr int realBookSeeds = 3;

// Books made by ffmpeg and the tools (tagged, with both chapter lists, at
// the end and at the front; fragmented with chapters), then hostile sizes and
// counts by hand (`realBookSeeds` books first). Call through ASSERT_NO_FATAL_FAILURE.
void makeMp4Seeds(const QTemporaryDir& dir, QList<QByteArray>& seeds)
{
    for (const bool fastStart : {false, true}) {
        const QString path = dir.filePath(fastStart ? "front.m4b" : "end.m4b");
        QStringList extra{"-c:a", "aac", "-b:a", "32k"};
        if (fastStart)
            extra << "-movflags" << "+faststart";
        ASSERT_TRUE(TestMedia::makeTone(path, 0.5, 22050, 1, extra));
        QString out;
        QString err;
        QTextStream o(&out);
        QTextStream e(&err);
        ASSERT_EQ(Mp4ToolCommands::runTags({"-song", "Seed", "-artist", "Fuzz", path}, o, e), 0) << err.toStdString();
        ASSERT_TRUE(writeAll(Mp4Chapters::chapterFilePath(path), "00:00:00.000 One\n00:00:00.250 Two\n"));
        ASSERT_EQ(Mp4ToolCommands::runChaps({"--import", "--chapter-qt", path}, o, e), 0) << err.toStdString();
        ASSERT_EQ(Mp4ToolCommands::runChaps({"--import", "--chapter-nero", path}, o, e), 0) << err.toStdString();
        seeds << readAll(path);
    }
    // A fragmented book whose chapter samples lie in its fragments beside the
    // audio's: a new chapter list retires them there.
    {
        const QString metadata = dir.filePath("chapters.ffmetadata");
        ASSERT_TRUE(writeAll(metadata, ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=300\ntitle=A\n"
                                       "[CHAPTER]\nTIMEBASE=1/1000\nSTART=300\nEND=500\ntitle=Bee\n"));
        const QString path = dir.filePath("fragmented.m4b");
        ASSERT_TRUE(TestMedia::runFFmpeg({"-f", "lavfi", "-i", "sine=duration=0.5:sample_rate=22050", "-i", metadata,
                                          "-map", "0", "-map_chapters", "1", "-c:a", "aac", "-b:a", "32k", "-movflags",
                                          "+frag_keyframe+empty_moov", "-frag_duration", "200000", "-f", "mp4", path}));
        seeds << readAll(path);
    }
    // Hostile sizes and counts by hand: sizes 0, 1 and past the end; a
    // table count of 2^32 - 1; nesting far deeper than any file has.
    const QByteArray ftyp = box("ftyp", "M4B \0\0\0\0M4B isom");
    QByteArray deep = box("mvhd", QByteArray(100, '\0'));
    for (int i = 0; i < 10000; ++i)
        deep = box("udta", deep);
    const QByteArray hugeCounts = box(
        "moov", box("mvhd", QByteArray(100, '\0'))
                    + box("trak", box("mdia", box("minf", box("stbl", box("stsz", QByteArray(4, '\0') + u32(0) + u32(0xFFFFFFFF))
                                                                          + box("stsc", QByteArray(4, '\0') + u32(0xFFFFFFFF))
                                                                          + box("stco", QByteArray(4, '\0') + u32(0xFFFFFFFF)))))));
    seeds << ftyp + u32(0) + "moov" << ftyp + u32(1) + "moov" + QByteArray(8, '\xFF') << ftyp + u32(0x7FFFFFFF) + "moov"
          << ftyp + box("moov", deep) << ftyp + hugeCounts;
}

} // namespace

// The MP4 box reader, through the tag and chapter-picture readers and the
// three tools' commands run in this process.
TEST(FuzzTargets, Mp4BoxReaderAndTools)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QList<QByteArray> seeds;
    ASSERT_NO_FATAL_FAILURE(makeMp4Seeds(dir, seeds));
    std::mt19937 random(Fuzz::seed());
    const QString path = dir.filePath("case.m4b");
    const QString chapters = Mp4Chapters::chapterFilePath(path);
    ASSERT_TRUE(writeAll(chapters, "00:00:00.000 A\n00:00:00.100 B\n"));
    const QString cover = dir.filePath("cover.png");
    ASSERT_TRUE(writeAll(cover, TestMedia::makeJpeg(16, 16)));
    const int rounds = Fuzz::rounds(300);
    for (int round = 0; round < rounds; ++round) {
        const QByteArray& seed = seeds.at(round % seeds.size());
        const QByteArray input = round < seeds.size() ? seed : Fuzz::mutate(seed, random, 3);
        ASSERT_TRUE(writeAll(path, input));
        // What the audio decodes to now, where all of it decodes.
        const std::optional<qint64> samplesBefore = DecodedAudio::countSamples(path);
        expectClearOutcome([&] { (void)Mp4MovieFile::open(path).sampleDataProblem(); }, "open", round);
        expectClearOutcome([&] { (void)TagItemReader::read(path); }, "tag reader", round);
        expectClearOutcome([&] { (void)ChapterPictureReader::read(path); }, "chapter pictures", round);
        QString out;
        QString err;
        QTextStream o(&out);
        QTextStream e(&err);
        const QStringList tool[] = {{"-song", "Round", path},
                                    {"--import", "--chapter-qt", path},
                                    {"--add", cover, path},
                                    {"--remove", path}};
        int status = -1;
        switch (round % 4) {
        case 0:
            expectClearOutcome([&] { status = Mp4ToolCommands::runTags(tool[0], o, e); }, "mp4tags", round);
            break;
        case 1:
            expectClearOutcome([&] { status = Mp4ToolCommands::runChaps(tool[1], o, e); }, "mp4chaps", round);
            break;
        case 2:
            expectClearOutcome([&] { status = Mp4ToolCommands::runArt(tool[2], o, e); }, "mp4art --add", round);
            break;
        default:
            expectClearOutcome([&] { status = Mp4ToolCommands::runArt(tool[3], o, e); }, "mp4art --remove", round);
            break;
        }
        const QByteArray after = readAll(path);
        // A refusal leaves every byte as it was.
        if (status != 0 && after != input)
            ADD_FAILURE() << "round " << round << ": a tool refused (" << status << ") but changed the file";
        // A file the tools accepted and changed is still one the reader opens,
        // its samples inside its media, and its audio decodes as it did.
        if (after != input && input.size() > 0) {
            const Mp4MovieFile changed = Mp4MovieFile::open(path);
            if (changed.topLevel().isEmpty())
                ADD_FAILURE() << "round " << round << ": a tool left a file without boxes";
            if (const auto problem = changed.sampleDataProblem())
                ADD_FAILURE() << "round " << round << ": a tool left " << problem->toStdString();
            if (samplesBefore && DecodedAudio::countSamples(path) != samplesBefore)
                ADD_FAILURE() << "round " << round << ": a tool changed what the audio decodes to "
                              << Fuzz::keep(QStringLiteral("tool-%1.m4b").arg(round), input).toStdString();
        }
    }
}

namespace {

// Update Metadata's data and work folders in a folder of the test's own (its
// backups and working copies go there), its log silent, and the project's
// MP4 tools for it to run.
class InPlaceFolders {
public:
    InPlaceFolders()
    {
        QDir().mkpath(support());
        QDir().mkpath(m_dir.filePath("work"));
        AppFolders::setApplicationSupportOverride(support());
        AppFolders::setTemporaryDirectoryOverride(m_dir.filePath("work"));
        ExportDiagnosticLogger::setLogFolder(m_dir.path());
        ExportDiagnosticLogger::shared().endSession();
        ExportDiagnosticLogger::shared().startSilentSession();
        BinaryResolver::setToolsFolderOverride(QStringLiteral(TOLVANE_TOOLS_DIR));
    }
    ~InPlaceFolders()
    {
        BinaryResolver::setToolsFolderOverride(QString());
        ExportDiagnosticLogger::shared().endSession();
        ExportDiagnosticLogger::setLogFolder(QString());
        AppFolders::setApplicationSupportOverride(QString());
        AppFolders::setTemporaryDirectoryOverride(QString());
    }
    QString file(const QString& name) const { return m_dir.filePath(name); }
    // The backups an update keeps go: each round starts with none.
    void dropBackups() const { QDir(support() + "/Release/InPlaceBackups").removeRecursively(); }

private:
    QString support() const { return m_dir.filePath("support"); }
    QTemporaryDir m_dir;
};

// The MD5 of every audio sample ffmpeg decodes from the file's first audio
// stream, and whether it decoded without an error; no digest when ffmpeg
// cannot open the file or decodes no audio from it.
struct AudioDigest {
    QByteArray digest;
    bool clean = false;
};

AudioDigest audioDigest(const QString& path)
{
    QProcess ffmpeg;
    ffmpeg.setStandardInputFile(QProcess::nullDevice());
    ffmpeg.start(TestMedia::ffmpegPath(), {"-v", "error", "-i", path, "-map", "0:a:0", "-f", "md5", "-"});
    if (!ffmpeg.waitForFinished(120000)) {
        ffmpeg.kill();
        ffmpeg.waitForFinished();
        return {};
    }
    const QByteArray out = ffmpeg.readAllStandardOutput().trimmed();
    // No samples at all digest as the empty input does: nothing to keep.
    if (ffmpeg.exitCode() != 0 || !out.startsWith("MD5=") || out == "MD5=d41d8cd98f00b204e9800998ecf8427e")
        return {};
    return {out, ffmpeg.readAllStandardError().trimmed().isEmpty()};
}

} // namespace

// Update Metadata on a built book: the tools' one edit, and ffmpeg's clean
// container where the tools call for one. A refusal leaves every byte of the
// book as it was; a success leaves a book ffmpeg opens with every audio
// sample it decoded from the book before (a book whose audio was already
// damaged: one that still opens with its audio).
TEST(FuzzTargets, UpdateMetadataOfABuiltBook)
{
    const InPlaceFolders folders;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QList<QByteArray> seeds;
    ASSERT_NO_FATAL_FAILURE(makeMp4Seeds(dir, seeds));
    // The real books: the hand-made boxes hold no audio and are refused at once.
    seeds = seeds.mid(0, realBookSeeds);
    std::mt19937 random(Fuzz::seed() + 1);
    const QString book = folders.file("Book.m4b");
    const QString before = folders.file("before.m4b");
    BookMetadata metadata{.title = QStringLiteral("Fuzzed Title"), .author = QStringLiteral("A. Writer")};
    metadata.coverImageData = TestMedia::makeJpeg(16, 16);
    const QList<ChapterInfo> chapters = {{QStringLiteral("Opening"), 0, std::nullopt},
                                         {QStringLiteral("Second"), 0.25, std::nullopt}};
    const auto mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b);
    int updated = 0;
    int refused = 0;
    int unopenedBefore = 0;
    int damagedBefore = 0;
    qint64 longestRound = 0;
    const int rounds = Fuzz::rounds(40);
    for (int round = 0; round < rounds; ++round) {
        const QByteArray& seed = seeds.at(round % seeds.size());
        const QByteArray input = round < seeds.size() ? seed : Fuzz::mutate(seed, random, 1);
        if (!Fuzz::runs(round))
            continue;
        ASSERT_TRUE(writeAll(book, input));
        folders.dropBackups();
        QElapsedTimer timer;
        timer.start();
        bool succeeded = false;
        expectClearOutcome(
            [&] {
                DefaultInPlaceUpdateService service;
                ManualCancellationToken token;
                service.updateMetadata(mode, metadata, chapters, token, {});
                succeeded = true;
            },
            "Update Metadata", round);
        longestRound = std::max(longestRound, timer.elapsed());
        const QByteArray after = readAll(book);
        if (!succeeded) {
            ++refused;
            if (after != input)
                ADD_FAILURE() << "round " << round << ": Update Metadata refused the book but changed it "
                              << Fuzz::keep(QStringLiteral("update-%1.m4b").arg(round), input).toStdString();
            continue;
        }
        ++updated;
        ASSERT_TRUE(writeAll(before, input));
        const AudioDigest audioBefore = audioDigest(before);
        const AudioDigest audioAfter = audioDigest(book);
        // A book ffmpeg decoded no audio from before has no samples to keep; one
        // whose audio was already damaged must still open with its audio.
        bool kept = true;
        if (audioBefore.digest.isEmpty()) {
            ++unopenedBefore;
        } else if (!audioBefore.clean) {
            ++damagedBefore;
            kept = !audioAfter.digest.isEmpty();
        } else {
            kept = audioAfter.digest == audioBefore.digest;
        }
        if (!kept)
            ADD_FAILURE() << "round " << round << ": Update Metadata left a book whose audio differs or does not open "
                          << Fuzz::keep(QStringLiteral("update-%1.m4b").arg(round), input).toStdString() << " "
                          << Fuzz::keep(QStringLiteral("update-%1-after.m4b").arg(round), after).toStdString();
    }
    std::cout << "[ fuzz     ] Update Metadata: " << rounds << " books, " << updated << " updated ("
              << unopenedBefore << " without audio ffmpeg decodes before, " << damagedBefore
              << " whose audio did not decode cleanly), " << refused << " refused, longest round " << longestRound
              << " ms\n";
    if (updated + refused == rounds) {
        EXPECT_GT(updated, 0) << "no book was updated: the target no longer reaches the writers";
    }
}

TEST(FuzzTargets, ChapterFileParsers)
{
    const QList<QByteArray> seeds = {
        "TITLE \"Book\"\nFILE \"a.mp3\" MP3\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
        "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 01:30:50\n",
        ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=60000\ntitle=One\n[CHAPTER]\nTIMEBASE=1/1000\n"
        "START=60000\nEND=120000\ntitle=Two\n",
        "<?xml version=\"1.0\"?>\n<Chapters><EditionEntry><ChapterAtom><ChapterTimeStart>00:00:00.000</ChapterTimeStart>"
        "<ChapterDisplay><ChapterString>One</ChapterString></ChapterDisplay></ChapterAtom><ChapterAtom>"
        "<ChapterTimeStart>00:01:00.000</ChapterTimeStart><ChapterDisplay><ChapterString>Two</ChapterString>"
        "</ChapterDisplay></ChapterAtom></EditionEntry></Chapters>\n",
        "CHAPTER01=00:00:00.000\nCHAPTER01NAME=One\nCHAPTER02=00:01:00.000\nCHAPTER02NAME=Two\n",
        "00:00:00.000 One\n00:01:00.000 Two\n",
        "0.000000\t0.000000\tOne\n60.000000\t60.000000\tTwo\n",
        "0:00 One\n1:00 Two\n1:00:00 Three\n",
    };
    const QList<const SidecarParser*> parsers = SidecarParserRegistry::allParsers();
    ASSERT_EQ(parsers.size(), 7);
    const QUrl url = QUrl::fromLocalFile("/book/chapters.txt");
    std::mt19937 random(Fuzz::seed());
    const int rounds = Fuzz::rounds(4000);
    for (int round = 0; round < rounds; ++round) {
        const QByteArray& seed = seeds.at(round % seeds.size());
        const QString text = QString::fromUtf8(round < seeds.size() ? seed : Fuzz::mutate(seed, random, 3));
        // Parsers never fail: every problem is a warning in the result.
        try {
            (void)SidecarParserRegistry::parse(text, url);
            for (const SidecarParser* parser : parsers)
                if (parser->canParse(text, url) > 0)
                    (void)parser->parse(text, url);
        } catch (...) {
            ADD_FAILURE() << "round " << round << " threw";
        }
    }
}

TEST(FuzzTargets, PropertyListCodec)
{
    BookmarkVault::Persisted vault;
    for (int i = 0; i < 3; ++i)
        vault.entries.append({QStringLiteral("/Music/Book/%1 ü.mp3").arg(i), QByteArray(40 + i, char('a' + i))});
    const QList<QByteArray> seeds = {vault.encode(), BinaryPlist::encode(PlistValue(PlistValue::Array{
                                                         PlistValue(true), PlistValue(int64_t(-5)),
                                                         PlistValue(QStringLiteral("text")), PlistValue(QByteArray(300, 'x'))}))};
    std::mt19937 random(Fuzz::seed());
    const int rounds = Fuzz::rounds(6000);
    for (int round = 0; round < rounds; ++round) {
        const QByteArray input = Fuzz::mutate(seeds.at(round % seeds.size()), random, 3);
        try {
            (void)BinaryPlist::decode(input);
        } catch (const BinaryPlistError&) {
        } catch (...) {
            ADD_FAILURE() << "round " << round << ": an error other than the codec's own";
        }
        try {
            (void)BookmarkVault::Persisted::decode(input);
        } catch (...) {
            ADD_FAILURE() << "round " << round << ": the vault let an error through";
        }
    }
}

TEST(FuzzTargets, StoredJsonRecords)
{
    const QByteArray book
        = R"({"assetRefs":{"cover":"0123456789abcdef.jpg"},"schemaVersion":1,"state":{"bookmarks":[{"duration":0.0,)"
          R"("id":"AAAAAAAA-0000-0000-0000-000000000001","isSidecarChapter":false,"startOffset":0.0,"title":"One",)"
          R"("tracks":[{"chapters":[],"duration":1.5,"fromVideo":false,"id":"BBBBBBBB-0000-0000-0000-000000000002",)"
          R"("title":"a","url":"file:\/\/\/Audio\/a%20b.mp3"}]}],"builtRevision":0,"createdAt":"2025-01-01T00:00:00Z",)"
          R"("editedAt":"2025-01-01T00:00:00Z","id":"11111111-2222-3333-4444-555555555555","metadata":{"title":"T\/U"},)"
          R"("revision":0,"schemaVersion":1}})";
    ASSERT_NO_THROW(StoredBook::decode(book));
    const QueueJob job = QueueJob::make(QueueJobOrigin::book(QUuid::createUuid()), QStringLiteral("Book"),
                                        QUrl::fromLocalFile("/out/book.m4b"), ExportSettings{},
                                        OrganizationContext{QStringLiteral("T"), {}, {}, {}, {}});
    const QByteArray queued = QByteArray::fromStdString(job.toJson().dump());
    std::mt19937 random(Fuzz::seed());
    const int rounds = Fuzz::rounds(3000);
    for (int round = 0; round < rounds; ++round) {
        expectClearOutcome([&] { (void)StoredBook::decode(Fuzz::mutate(book, random, 3)); }, "book record", round);
        const QByteArray input = Fuzz::mutate(queued, random, 3);
        const Json parsed = Json::parse(input.toStdString(), nullptr, false);
        if (!parsed.is_discarded())
            expectClearOutcome([&] { (void)QueueJob::fromJson(parsed); }, "queue job", round);
    }
}
