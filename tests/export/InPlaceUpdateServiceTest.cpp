/*
 * Runs the in-place update service on small files in a scratch folder, with a fake tag writer and
 * file operations that can be told to fail. The fixture wires these together; each test then calls
 * the service and compares file bytes, recorded writer calls, progress reports, log lines and the
 * backups left on disk. Single-file tests cover backup, title choice, cover files and error
 * wrapping. Batch tests follow one session folder of backups through success, cancellation, an
 * unsupported file and a put-back that itself fails. Failures are injected through the writer's
 * hook, which runs before the file is changed, so the file being written at that moment still has
 * its old bytes.
 */
#include "InPlaceTestSupport.h"
#include "TestMedia.h"

#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "export/replace/SafeFileReplace.h"
#include "media/BinaryResolver.h"
#include "model/ExportError.h"

#include <QDirIterator>

namespace {

using inplace_test::FakeInPlaceWriting;
using inplace_test::taggedBytes;
using replace_test::readAll;
using replace_test::writeAll;

// One progress report as received. The fraction is kept unrounded; fractions() rounds it only for
// comparison.
struct ServiceProgressStep {
    double fraction;
    InPlaceUpdatePhase phase;
};

class InPlaceServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shared with the service, so a test can set the hook and read the recorded calls while
        // the service uses the same object.
        m_writing = std::make_shared<FakeInPlaceWriting>();
        m_service = std::make_unique<DefaultInPlaceUpdateService>(m_writing, &m_files);
    }
    // Everything lands in one scratch folder, so a cover.jpg or folder.jpg written there lies
    // beside each audio file of the test.
    QString makeFile(const QString& name, const QByteArray& bytes)
    {
        const QString path = m_folders.scratch() + QLatin1Char('/') + name;
        writeAll(path, bytes);
        return path;
    }
    // The callback appends to m_progress and holds a pointer to the fixture. A test that records a
    // second update has to clear the list first if it wants only the new steps.
    InPlaceProgress recorder()
    {
        return [this](double f, InPlaceUpdatePhase p) { m_progress.append({f, p}); };
    }
    QList<double> fractions() const
    {
        // Rounds to two decimals so that sums such as 0.3 plus a share of 0.7 compare equal to
        // plain literals like 0.44.
        QList<double> out;
        for (const auto& s : m_progress)
            out.append(std::round(s.fraction * 100) / 100);
        return out;
    }
    // Creates 01 to 05 with the bytes "audio-1" to "audio-5" and the titles "Chapter 1" to
    // "Chapter 5", without artwork. Index i in the list therefore belongs to number i + 1 in
    // names, bytes and titles.
    QList<InPlaceUpdateMode::FileUpdate> fiveFiles(const QString& ext = QStringLiteral("m4a"))
    {
        QList<InPlaceUpdateMode::FileUpdate> list;
        for (int i = 1; i <= 5; ++i) {
            const QString path = makeFile(QStringLiteral("0%1.").arg(i) + ext, QByteArray("audio-") + QByteArray::number(i));
            list.append({QUrl::fromLocalFile(path), QStringLiteral("Chapter %1").arg(i), std::nullopt});
        }
        return list;
    }
    // Gives bare folder names, not paths; callers join them to the backups root.
    QStringList sessionFolders() const
    {
        return QDir(m_folders.backupsRoot()).entryList({QStringLiteral("session-*")}, QDir::Dirs);
    }

    const replace_test::ScopedAppFolders& folders() const { return m_folders; }

    // Declared before the service on purpose of lifetime: members are destroyed in reverse order,
    // so the folders and the file operations, which the service gets as a raw pointer, outlive it.
    replace_test::ScopedAppFolders m_folders;
    replace_test::FaultyFileOperations m_files;
    std::shared_ptr<FakeInPlaceWriting> m_writing;
    std::unique_ptr<DefaultInPlaceUpdateService> m_service;
    QList<ServiceProgressStep> m_progress;
    BookMetadata m_book{.title = QStringLiteral("The Book")};
};

TEST_F(InPlaceServiceFixture, SingleM4BIsBackedUpWrittenAndLogged)
{
    const QString book = makeFile(QStringLiteral("Book.m4b"), "m4b-audio");
    const QByteArray oldCover = TestMedia::makeJpeg(8, 8);
    writeAll(m_folders.scratch() + QStringLiteral("/cover.jpg"), oldCover);
    m_book.coverImageData = QByteArray("new cover");
    ManualCancellationToken token;
    const QList<ChapterInfo> chapters = {{QStringLiteral("One"), 0, std::nullopt},
                                         {QStringLiteral("Two"), 12.345, std::nullopt}};
    const QString backup = m_service->updateMetadata(
        InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b), m_book, chapters, token,
        recorder());

    // The backup holds the bytes from before the write, and for a single file it lies directly in
    // the backups root rather than in a session folder.
    EXPECT_EQ(readAll(backup), QByteArray("m4b-audio"));
    EXPECT_EQ(QFileInfo(backup).absolutePath(), m_folders.backupsRoot());
    EXPECT_EQ(readAll(book), taggedBytes("m4b-audio", QStringLiteral("The Book")));
    ASSERT_EQ(m_writing->calls.size(), 1);
    // The writer is handed the very backup that the service returns to its caller.
    EXPECT_EQ(m_writing->calls[0].backup, backup);
    EXPECT_EQ(m_writing->calls[0].chapters, chapters);
    EXPECT_EQ(fractions(), (QList<double>{0, 0.2, 0.3, 0.9, 1.0}));
    // Index 3 is the 0.9 step. An M4B reports the chapter phase there, while the MP3 test expects
    // the metadata phase at the same fraction.
    EXPECT_EQ(m_progress[3].phase, InPlaceUpdatePhase::writingChapters);
    // The book has new cover data, yet a single M4B update leaves the image beside it unchanged.
    EXPECT_EQ(readAll(m_folders.scratch() + QStringLiteral("/cover.jpg")), oldCover);
    EXPECT_EQ(folders().logLines(QStringLiteral("[InPlaceUpdate] metadata.title='The Book' author='nil'")).size(), 1);
    // The logged index counts from 0, so ch[1] is the second chapter, and its start of 12.345 is
    // written with two decimals as 12.35.
    EXPECT_EQ(folders().logLines(QStringLiteral("[InPlaceUpdate]   ch[1] 'Two' at 12.35s")).size(), 1);
    EXPECT_EQ(folders().logLines(QStringLiteral("[InPlaceUpdate] writeM4BMetadata: SUCCESS for 'Book.m4b'")).size(), 1);
    // The counter has to be back at zero after each update, successful or not; a leftover count
    // would carry over into whatever reads it next.
    EXPECT_EQ(InPlaceWriteCounter::value(), 0);
}

TEST_F(InPlaceServiceFixture, SingleMp3TakesTheRightTitleAndUpdatesTheCoverBeside)
{
    const QString mp3 = makeFile(QStringLiteral("Book.mp3"), "mp3-audio");
    const QByteArray oldCover = TestMedia::makeJpeg(8, 8);
    writeAll(m_folders.scratch() + QStringLiteral("/folder.jpg"), oldCover);
    ManualCancellationToken token;
    const auto mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(mp3), InPlaceSourceFormat::mp3);
    const QString backup = m_service->updateMetadata(mode, m_book, {}, token, recorder());
    ASSERT_EQ(m_writing->calls.size(), 1);
    // With no chapters the file's title is the book title. The second update below passes one
    // chapter, and its title, "First", is used instead.
    EXPECT_EQ(m_writing->calls[0].title, QStringLiteral("The Book"));
    EXPECT_EQ(m_writing->calls[0].kind, 0);
    EXPECT_EQ(readAll(m_folders.scratch() + QStringLiteral("/folder.jpg")), oldCover); // no book cover
    EXPECT_EQ(fractions(), (QList<double>{0, 0.2, 0.3, 0.9, 1.0}));
    EXPECT_EQ(m_progress[3].phase, InPlaceUpdatePhase::writingMetadata);

    // The window model discards the kept backup before the next update.
    DefaultInPlaceUpdateService::removeBackup(backup);
    EXPECT_FALSE(QFile::exists(backup));
    m_book.coverImageData = TestMedia::makeJpeg(4, 4);
    // The empty progress callback is valid input: the service must cope with a caller that wants
    // no reports.
    m_service->updateMetadata(mode, m_book, {{QStringLiteral("First"), 0, std::nullopt}}, token, {});
    EXPECT_EQ(m_writing->calls.last().title, QStringLiteral("First"));
    EXPECT_EQ(readAll(m_folders.scratch() + QStringLiteral("/folder.jpg")), *m_book.coverImageData);
    // The new cover goes into the image that already exists, folder.jpg, and no second file named
    // cover.jpg is created beside it.
    EXPECT_FALSE(QFile::exists(m_folders.scratch() + QStringLiteral("/cover.jpg")));
}

TEST_F(InPlaceServiceFixture, FailuresAreWrappedAndTheCounterReturnsToZero)
{
    const QString book = makeFile(QStringLiteral("Book.m4b"), "m4b-audio");
    const auto mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b);
    ManualCancellationToken token;

    // A tool failure and a cancellation both arrive wrapped; no fallback runs.
    for (const std::exception_ptr& inner : {std::make_exception_ptr(std::runtime_error("mp4tags failed")),
                                            std::make_exception_ptr(ExportError::cancelled())}) {
        // Throws on every write whatever its number, before any bytes change, which is why the
        // book can be compared with its original content below.
        m_writing->beforeWrite = [inner](int, const QString&) { std::rethrow_exception(inner); };
        try {
            m_service->updateMetadata(mode, m_book, {}, token, recorder());
            FAIL();
        } catch (const InPlaceUpdateError& e) {
            EXPECT_EQ(e.kind(), InPlaceUpdateError::Kind::metadataWriteFailed);
            // Both errors arrive with the same kind, so the kind cannot tell a cancellation from a
            // tool failure. isCancellation has to look through the wrapper and give the same
            // answer as for the inner error: false for the first, true for the second.
            EXPECT_EQ(DefaultInPlaceUpdateService::isCancellation(std::current_exception()),
                      DefaultInPlaceUpdateService::isCancellation(inner));
        }
        EXPECT_EQ(InPlaceWriteCounter::value(), 0);
        EXPECT_EQ(readAll(book), QByteArray("m4b-audio"));
        QDir(m_folders.backupsRoot()).removeRecursively(); // backups of one second share a name
    }
    // A failed backup leaves the file untouched.
    m_files.failCall(QStringLiteral("copyItem"));
    EXPECT_THROW(m_service->updateMetadata(mode, m_book, {}, token, {}), InPlaceUpdateError);
    EXPECT_EQ(InPlaceWriteCounter::value(), 0);
}

TEST_F(InPlaceServiceFixture, PerFileItemsCarryAlbumSortAlbumAndTrackLast)
{
    struct Case {
        int number;
        int count;
        QByteArray hex;
    };
    // The eight bytes are two zero bytes, the number and the count as 16-bit big-endian values,
    // and two more zero bytes. 300 is 0x012c, so it fills both of its bytes and shows their order;
    // the number -1 is written as 0.
    for (const Case& c : {Case{3, 12, "00000003000c0000"}, Case{300, 300, "0000012c012c0000"}, Case{-1, 1, "0000000000010000"}})
        EXPECT_EQ(DefaultInPlaceUpdateService::trackNumberBytes(c.number, c.count).toHex(), c.hex);

    m_book.coverImageData = QByteArray("book cover");
    // The fake's item list already holds an album, an old sort album and a track number. The
    // counts of one below show that the service replaces these instead of adding a second item
    // with the same key.
    const auto items = m_service->perFileItems(m_book, QString(), 3, 12, std::nullopt);
    const auto keyCount = [&](const QString& key) {
        return std::count_if(items.begin(), items.end(), [&](const MetadataItem& i) { return i.keyText() == key; });
    };
    EXPECT_EQ(keyCount(QStringLiteral("\u00A9nam")), 0); // an empty chapter title gives no title item
    EXPECT_EQ(keyCount(QStringLiteral("\u00A9alb")), 1);
    EXPECT_EQ(keyCount(QStringLiteral("soal")), 1);
    EXPECT_EQ(keyCount(QStringLiteral("trkn")), 1);
    EXPECT_EQ(keyCount(QStringLiteral("disk")), 1);
    // Asserted rather than expected, because the indexes below count back from the end and would
    // be out of range on a shorter list.
    ASSERT_GE(items.size(), 3);
    // The last three items have a fixed order: album, sort album, track number. The sort album
    // must be the value from sortAlbum, not the fake's "old sort".
    EXPECT_EQ(items[items.size() - 3].stringValue, QStringLiteral("The Book"));
    EXPECT_EQ(items[items.size() - 2].stringValue, QStringLiteral("sort:The Book"));
    EXPECT_EQ(items.last().dataValue->toHex(), QByteArray("00000003000c0000"));
    const auto cover = std::find_if(items.begin(), items.end(), [](const MetadataItem& i) { return i.keyText() == QStringLiteral("covr"); });
    // Without chapter artwork the file carries the book's cover; the call below passes artwork of
    // its own, which must appear exactly once.
    EXPECT_EQ(cover->dataValue, QByteArray("book cover"));
    const auto withArt = m_service->perFileItems(m_book, QStringLiteral("Ch"), 1, 1, QByteArray("chapter art"));
    EXPECT_EQ(std::count_if(withArt.begin(), withArt.end(),
                            [](const MetadataItem& i) { return i.dataValue == QByteArray("chapter art"); }),
              1);
}

TEST_F(InPlaceServiceFixture, BatchWritesEveryFileWithProgress)
{
    auto files = fiveFiles();
    files[1].artworkData = QByteArray("art 2");
    writeAll(m_folders.scratch() + QStringLiteral("/cover.jpg"), TestMedia::makeJpeg(8, 8));
    m_book.coverImageData = TestMedia::makeJpeg(4, 4);
    ManualCancellationToken token;
    const QString session = m_service->updateMetadata(InPlaceUpdateMode::multipleFiles(files), m_book, {}, token, recorder());
    EXPECT_EQ(QDir(session).entryList(QDir::Files).size(), 5);
    // The backups share the first 0.3, so each of five files adds 0.06. The writes share the other
    // 0.7, adding 0.14 each: 0.3, 0.44, up to 1.0. The cover step then reports 0.95, so the
    // fraction goes down once before the final 1.0.
    EXPECT_EQ(fractions(), (QList<double>{0, 0.06, 0.12, 0.18, 0.24, 0.3, 0.3, 0.44, 0.58, 0.72, 0.86, 1.0, 0.95, 1.0}));
    EXPECT_EQ(m_progress.last().phase, InPlaceUpdatePhase::completed);
    EXPECT_EQ(m_progress[12].phase, InPlaceUpdatePhase::writingCover);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(readAll(files[i].url.toLocalFile()),
                  taggedBytes(QByteArray("audio-") + QByteArray::number(i + 1), QStringLiteral("Chapter %1").arg(i + 1)));
        // Each file of a batch gets exactly one chapter, named after the file's title and starting
        // at 0.
        EXPECT_EQ(m_writing->calls[i].chapters, (QList<ChapterInfo>{{QStringLiteral("Chapter %1").arg(i + 1), 0, std::nullopt}}));
        // The backup given to the writer lies in the session folder that the whole batch shares
        // and that the call returns.
        EXPECT_EQ(m_writing->calls[i].backup->startsWith(session), true);
    }
    EXPECT_EQ(readAll(m_folders.scratch() + QStringLiteral("/cover.jpg")), *m_book.coverImageData);

    // Drops the steps of the first batch, as the recorder would otherwise append to them.
    m_progress.clear();
    const QString empty = m_service->updateMetadata(InPlaceUpdateMode::multipleFiles({}), m_book, {}, token, recorder());
    EXPECT_TRUE(QDir(empty).isEmpty());
    // An empty batch jumps straight from 0 to 0.3 to 1.0. There is no 0.95 step, although the book
    // still has cover data.
    EXPECT_EQ(fractions(), (QList<double>{0, 0.3, 1.0}));
}

TEST_F(InPlaceServiceFixture, CancelAfterTheSecondFilePutsBothBack)
{
    const auto files = fiveFiles();
    ManualCancellationToken token;
    // Files 1 and 2 are written; the cancel is seen at the top of file 3.
    int written = 0;
    const InPlaceProgress progress = [&](double, InPlaceUpdatePhase phase) {
        // The counter passes 3 only once, right after file 2 was reported, so the token is
        // cancelled with two files written and three untouched.
        if (phase == InPlaceUpdatePhase::writingMetadata && ++written == 3) // 0.3, then after files 1 and 2
            token.cancel();
    };
    try {
        m_service->updateMetadata(InPlaceUpdateMode::multipleFiles(files), m_book, {}, token, progress);
        FAIL();
    } catch (const ExportError& e) {
        // In a batch the cancellation leaves as a plain ExportError, unlike the single-file
        // update, which wraps it in an InPlaceUpdateError.
        EXPECT_TRUE(e.is<ExportError::Cancelled>());
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(readAll(files[i].url.toLocalFile()), QByteArray("audio-") + QByteArray::number(i + 1)) << i;
    EXPECT_EQ(folders().logLines(QStringLiteral("[InPlaceUpdate] cancelled after 2 of 5 file(s) \u2014 putting them back")).size(), 1);
    // Once both files have their old bytes back, the backups have no further use and the session
    // folder is removed.
    EXPECT_TRUE(sessionFolders().isEmpty());
    EXPECT_EQ(InPlaceWriteCounter::value(), 0);
}

TEST_F(InPlaceServiceFixture, CancelOutcomes)
{
    // The two flags are the expected results: whether the log tells of files being put back, and
    // whether the session folder with the backups remains.
    struct Case {
        const char* name;
        // Set up the writer and token; returns nothing.
        std::function<void(ManualCancellationToken&, FakeInPlaceWriting&)> arrange;
        bool putBackLine;
        bool sessionKept;
    };
    const Case cases[] = {
        {"beforeFirstWrite",
         [](ManualCancellationToken& t, FakeInPlaceWriting& w) {
             // Cancels during the very first write, so no file has changed: there is nothing to
             // put back or log, and the session folder goes.
             w.beforeWrite = [&t](int, const QString&) { t.cancel(); throw ExportError::cancelled(); };
         },
         false, false},
        {"writeCancelledInside",
         [](ManualCancellationToken& t, FakeInPlaceWriting& w) {
             w.beforeWrite = [&t](int n, const QString&) {
                 // Writes 1 and 2 succeed and the third is cancelled before its file changes, so
                 // exactly two files have to be restored.
                 if (n == 3) {
                     t.cancel();
                     throw ExportError::cancelled();
                 }
             };
         },
         true, false},
        {"otherFailureWhileCancelled",
         [](ManualCancellationToken& t, FakeInPlaceWriting& w) {
             w.beforeWrite = [&t](int n, const QString&) {
                 if (n == 3) {
                     t.cancel();
                     // An ordinary error, but thrown while the token is cancelled. The batch still
                     // ends as a cancellation and restores both files; the difference is that the
                     // backups stay.
                     throw std::runtime_error("tool crashed");
                 }
             };
         },
         true, true},
    };
    for (const Case& c : cases) {
        // A new writer for each case, because the hooks count on the third write being number 3
        // and the counter never goes back.
        auto writing = std::make_shared<FakeInPlaceWriting>();
        DefaultInPlaceUpdateService service(writing, &m_files);
        // Clears session folders of an earlier case, which would otherwise be mistaken for one
        // kept by this case.
        QDir(m_folders.backupsRoot()).removeRecursively();
        const auto files = fiveFiles();
        ManualCancellationToken token;
        c.arrange(token, *writing);
        EXPECT_THROW(service.updateMultipleFiles(files, m_book, token, {}), ExportError) << c.name;
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(readAll(files[i].url.toLocalFile()), QByteArray("audio-") + QByteArray::number(i + 1)) << c.name;
        EXPECT_EQ(!folders().logLines(QStringLiteral("[InPlaceUpdate] cancelled after 2 of 5")).isEmpty(), c.putBackLine)
            << c.name;
        EXPECT_EQ(!sessionFolders().isEmpty(), c.sessionKept) << c.name;
        // The cases look for the same log text, so each one gets a log session of its own.
        ExportDiagnosticLogger::shared().endSession();
        ExportDiagnosticLogger::shared().startSilentSession();
    }
}

TEST_F(InPlaceServiceFixture, NonCancelFailureStopsTheBatchWithoutPutBack)
{
    auto files = fiveFiles();
    const QString wav = makeFile(QStringLiteral("03.wav"), "wav");
    // The unsupported file sits third, so two files have been written by the time the batch
    // reaches it.
    files[2] = {QUrl::fromLocalFile(wav), QStringLiteral("Chapter 3"), std::nullopt};
    ManualCancellationToken token;
    try {
        m_service->updateMultipleFiles(files, m_book, token, {});
        FAIL();
    } catch (const InPlaceUpdateError& e) {
        EXPECT_EQ(e.kind(), InPlaceUpdateError::Kind::unsupportedFormat);
    }
    // Without a cancellation the finished files keep their new tags, and the files after the
    // failing one are not touched.
    EXPECT_EQ(readAll(files[0].url.toLocalFile()), taggedBytes("audio-1", QStringLiteral("Chapter 1")));
    EXPECT_EQ(readAll(files[1].url.toLocalFile()), taggedBytes("audio-2", QStringLiteral("Chapter 2")));
    EXPECT_EQ(readAll(files[3].url.toLocalFile()), QByteArray("audio-4"));
    EXPECT_TRUE(folders().logLines(QStringLiteral("[InPlaceUpdate] cancelled after")).isEmpty());
    ASSERT_EQ(sessionFolders().size(), 1);
    // All five backups exist although the batch stopped at the third file: the backups are made
    // before the first write.
    EXPECT_EQ(QDir(m_folders.backupsRoot() + QLatin1Char('/') + sessionFolders().first()).entryList(QDir::Files).size(), 5);

    // Refused at the first file, the batch wrote nothing: it keeps no backup.
    QDir(m_folders.backupsRoot()).removeRecursively();
    auto others = fiveFiles(QStringLiteral("m4b"));
    others[0] = {QUrl::fromLocalFile(wav), QStringLiteral("Chapter 1"), std::nullopt};
    EXPECT_THROW(m_service->updateMultipleFiles(others, m_book, token, {}), InPlaceUpdateError);
    EXPECT_EQ(readAll(others[1].url.toLocalFile()), QByteArray("audio-2"));
    EXPECT_EQ(sessionFolders(), QStringList());
}

TEST_F(InPlaceServiceFixture, InterruptedPutBackIsReportedAndTheOriginalKept)
{
    const auto files = fiveFiles(QStringLiteral("mp3"));
    ManualCancellationToken token;
    m_writing->beforeWrite = [&](int n, const QString&) {
        if (n == 3) {
            // The faults are set only now, so the backups and the first two writes run with
            // working file operations and just the put-back is hit.
            token.cancel();
            // From now on every swap and every byte copy fails.
            m_files.failCall(QStringLiteral("replaceItem"));
            m_files.failCall(QStringLiteral("copyContents"));
            // The writer's own cancellation error, of another type than ExportError, starts the
            // put-back just the same.
            throw ToolRunError::cancelled(QStringLiteral("ffmpeg"));
        }
    };
    try {
        m_service->updateMultipleFiles(files, m_book, token, {});
        // Reached only if nothing was thrown. The interrupted put-back has to win over the
        // cancellation here, since the caller must learn that a file is damaged and where its
        // rescued bytes are.
        FAIL();
    } catch (const SafeFileReplace::WriteInterruptedError& e) {
        // The file held its new tags when the put-back damaged it; that version is what was rescued.
        EXPECT_EQ(e.fileName(), QStringLiteral("02.mp3"));
        EXPECT_EQ(readAll(e.recoveryPath()), taggedBytes("audio-2", QStringLiteral("Chapter 2")));
    }
    // Two lines, one for each written file: a failed put-back of one file does not keep the
    // service from trying the other, though a single exception comes out.
    EXPECT_EQ(folders().logLines(QStringLiteral("[InPlaceUpdate] CRITICAL: putting '")).size(), 2);
    // The session folder stays with every backup: the untouched originals.
    ASSERT_EQ(sessionFolders().size(), 1);
    const QDir session(m_folders.backupsRoot() + QLatin1Char('/') + sessionFolders().first());
    QList<QByteArray> kept;
    // Sorted by name, so that the backups compare in the order of the files they were made from.
    for (const QString& name : session.entryList(QDir::Files, QDir::Name))
        kept.append(readAll(session.filePath(name)));
    EXPECT_EQ(kept, (QList<QByteArray>{"audio-1", "audio-2", "audio-3", "audio-4", "audio-5"}));
}

} // namespace
