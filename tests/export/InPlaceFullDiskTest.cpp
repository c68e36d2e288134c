// A full disk met by the in-place metadata update is told as it is on the
// build road: the volume, the room the update needs there and the room free,
// followed by the out-of-space advice; and the file being updated keeps its
// bytes. The tag writer tells a full disk by the write's own code.

#include "InPlaceTestSupport.h"
#include "MetadataWritingFixture.h"
#include "Mp4TestSupport.h"
#include "TestMedia.h"

#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/inplace/InPlaceUpdateError.h"
#include "export/inplace/MetadataWritingInPlaceAdapter.h"
#include "export/replace/FileOperations.h"
#include "export/replace/SafeFileReplace.h"
#include "export/strategies/OutOfSpace.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "export/tags/MP3MetadataWritingService.h"
#include "export/tags/MP4MetadataItemBuilder.h"
#include "media/BinaryResolver.h"
#include "model/ExportError.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MovieFile.h"
#include "platform/WorkArea.h"

#include <QDirIterator>
#include <QStorageInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <functional>

#include <sys/mount.h>
#include <sys/resource.h>

namespace inplace_full_disk {

using replace_test::FaultyFileOperations;
using replace_test::readAll;

// The export's out-of-space case inside an error and its wrappings; none when there is none.
std::optional<ExportError::OutOfSpace> outOfSpaceIn(const std::exception_ptr& error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const InPlaceUpdateError& e) {
        return outOfSpaceIn(e.underlying());
    } catch (const ExportError& e) {
        if (const auto* full = std::get_if<ExportError::OutOfSpace>(&e.value()))
            return *full;
        if (const auto* wrapped = std::get_if<ExportError::Underlying>(&e.value()))
            return outOfSpaceIn(wrapped->error);
    } catch (...) {
    }
    return std::nullopt;
}

// The text the user reads: the wrapping's words, the volume with both
// figures, then the advice of the build road.
void expectToldWithFigures(const QString& text, const QString& opening, const ExportError::OutOfSpace& full)
{
    const QString advice = ExportError(ExportError::OutOfSpace{}).errorDescription();
    EXPECT_EQ(text, opening + "Not enough space on “" + full.volume + "”: " + byteSizeText(full.neededBytes)
                        + " needed, " + byteSizeText(full.freeBytes) + " free.\n\n" + advice);
}

// The files a folder holds, each with its size, for a before/after comparison.
QStringList listing(const QString& folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        out << QDir(folder).relativeFilePath(path) + QStringLiteral(" ") + QString::number(QFileInfo(path).size());
    }
    out.sort();
    return out;
}

// The real writers of the in-place update on the roads with a put-back (the
// MP4 tools over a working copy, and the ffmpeg tag writer) whose put-back
// goes through `files`.
std::shared_ptr<MetadataWritingInPlaceAdapter> writersOver(FileOperations& files)
{
    DefaultMetadataWritingService::Hooks hooks;
    hooks.replace = [&files](const QString& destination, const QString& replacement,
                             const std::optional<QString>& existing, const CancellationToken* token) {
        SafeFileReplace::replace(destination, replacement,
                                 existing ? SafeFileReplace::Rollback::fromExisting(*existing)
                                          : SafeFileReplace::Rollback::snapshot(),
                                 token, files);
    };
    auto service = std::make_shared<DefaultMetadataWritingService>(BinaryResolver::shared(), hooks);
    service->setOneEditInPlace(false);
    auto tagWriter = std::make_shared<MP3MetadataWritingService>(
        BinaryResolver::shared(), MP3MetadataWritingService::ArgumentBuilder{},
        [&files](const QString& destination, const QString& replacement, const QString& restoreCopy) {
            SafeFileReplace::replace(destination, replacement, SafeFileReplace::Rollback::fromExisting(restoreCopy),
                                     nullptr, files);
        });
    return std::make_shared<MetadataWritingInPlaceAdapter>(
        service, [tagWriter](const BookMetadata& metadata, const QString& title, int track, int total,
                             const QString& path, int kind) {
            tagWriter->writeMetadata(metadata, title, track, total, path, kind);
        });
}

class InPlaceFullDiskFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        BinaryResolver::setToolsFolderOverride(QFileInfo(Mp4Test::toolPath(QStringLiteral("mp4tags"))).absolutePath());
        if (!QFile::exists(Mp4Test::toolPath(QStringLiteral("mp4tags"))))
            GTEST_SKIP() << "the project's MP4 tools are not built";
    }
    void TearDown() override
    {
        BinaryResolver::setToolsFolderOverride(QString());
        WorkArea::setRootOverride(QString());
    }

    // Updates `book` (an M4B or an MP3) in place with a new title, chapters and cover.
    std::exception_ptr update(DefaultInPlaceUpdateService& service, const QString& book)
    {
        const bool mp3 = book.endsWith(QStringLiteral(".mp3"));
        const auto mode = InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book),
                                                        mp3 ? InPlaceSourceFormat::mp3 : InPlaceSourceFormat::m4b);
        BookMetadata metadata{.title = QStringLiteral("A New Title"), .author = QStringLiteral("A. Writer")};
        metadata.coverImageData = TestMedia::makeJpeg(320, 320);
        const QList<ChapterInfo> chapters = {{QStringLiteral("Opening"), 0, std::nullopt},
                                             {QStringLiteral("Close"), 4, std::nullopt}};
        ManualCancellationToken token;
        try {
            service.updateMetadata(mode, metadata, chapters, token, {});
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    replace_test::ScopedAppFolders m_folders;
};

// Every write of the update meets a full disk through the file-system seam
// (the failures carry ENOSPC, their text does not say so): the backup into
// the data folder, and the new version of an M4B or an MP3 that can be
// staged neither beside the file nor over it. The user reads where room is
// short and by how much, and the file keeps every byte.
TEST_F(InPlaceFullDiskFixture, AFullDiskIsToldWithItsFiguresAndTheFileKeepsItsBytes)
{
    struct Case {
        const char* name;
        const char* file;
        std::function<void(FaultyFileOperations&)> fill;
        const char* opening;
        bool backupVolume; // else the book's own folder
    };
    const Case cases[] = {
        // An M4B's backup records what the edit replaces: its file cannot be made.
        {"backup of an M4B", "Backup.m4b", [](FaultyFileOperations& f) { f.failCall("createFile", 1); },
         "Failed to create backup: ", true},
        // An MP3's is a whole copy: it cannot be written.
        {"backup of an MP3", "Backup.mp3", [](FaultyFileOperations& f) { f.failCall("copyContents", 1); },
         "Failed to create backup: ", true},
        // The swap, the staged copy and the overwrite are refused; the file
        // is put back from its backup.
        {"M4B through the MP4 tools", "Tools.m4b",
         [](FaultyFileOperations& f) {
             f.failCall("replaceItem", 1);
             f.failCall("copyContents", 1);
             f.failCall("copyContents", 2);
         },
         "Failed to write metadata: ", false},
        {"MP3 through the tag writer", "Tags.mp3",
         [](FaultyFileOperations& f) {
             f.failCall("replaceItem", 1);
             f.failCall("copyItem", 1);
             f.failCall("copyContents", 2); // the first fills the backup
         },
         "Failed to write metadata: ", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString book = m_folders.scratch() + QLatin1Char('/') + QString::fromUtf8(c.file);
        ASSERT_TRUE(TestMedia::makeTone(book, 6));
        const QByteArray before = readAll(book);
        FaultyFileOperations files;
        files.setErrorCode(ENOSPC);
        c.fill(files);
        DefaultInPlaceUpdateService service(writersOver(files), &files);

        const std::exception_ptr error = update(service, book);
        ASSERT_TRUE(error) << "the update went through";
        const auto full = outOfSpaceIn(error);
        ASSERT_TRUE(full) << localizedDescription(error).toStdString();
        const QString place = c.backupVolume ? m_folders.support() : m_folders.scratch();
        EXPECT_EQ(full->volume, OutOfSpace::volumeName(place));
        EXPECT_GE(full->neededBytes, c.backupVolume && book.endsWith(QStringLiteral(".m4b")) ? 1 : before.size());
        EXPECT_GE(full->freeBytes, 0);
        expectToldWithFigures(localizedDescription(error), QString::fromUtf8(c.opening), *full);
        // Nothing of the book was lost, and no write was left half done.
        EXPECT_EQ(readAll(book), before);
        EXPECT_FALSE(SafeFileReplace::writeInterruptedError(error).has_value());
        EXPECT_EQ(InPlaceWriteCounter::value(), 0);
        EXPECT_FALSE(m_folders.logLines(QStringLiteral("[InPlaceUpdate] OUT OF SPACE on '")).isEmpty());
    }
}

// A small volume of its own: a tmpfs (skipped where mounting is refused).
class TinyVolume {
public:
    TinyVolume(const QString& path, int kilobytes) : m_path(path)
    {
        QDir().mkpath(path);
        const QByteArray options = "size=" + QByteArray::number(kilobytes) + "k";
        m_mounted = ::mount("tmpfs", path.toUtf8().constData(), "tmpfs", 0, options.constData()) == 0;
        m_error = errno;
    }
    ~TinyVolume()
    {
        if (m_mounted)
            ::umount2(m_path.toUtf8().constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    int error() const { return m_error; }
    // Takes all free room but `leave` bytes with one file.
    void fillLeaving(qint64 leave) const
    {
        QStorageInfo volume(m_path);
        volume.refresh();
        QFile filler(m_path + QStringLiteral("/filler"));
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
        const qint64 bytes = volume.bytesAvailable() - leave;
        if (bytes > 0) {
            ASSERT_EQ(filler.write(QByteArray(bytes, 'x')), bytes);
        }
    }

private:
    QString m_path;
    bool m_mounted = false;
    int m_error = 0;
};

// The same on a real full volume: the book's own, the work area's, or the
// data folder's that holds the backups. Where the volume lacks the room, the
// user reads it with both figures, the book keeps its bytes and nothing of
// the update is left on the small volume. An M4B is edited where it stands,
// without a working copy: a work area without room for one does not stop it.
TEST_F(InPlaceFullDiskFixture, ARealFullVolumeIsNamedWhereverTheUpdateMeetsIt)
{
    enum class Place { book, workArea, backups };
    struct Case {
        const char* name;
        const char* file;
        Place full;
        double leaveShare; // the free room left, as a share of the book's size
        const char* opening; // none: the update goes through
    };
    const Case cases[] = {
        {"M4B on a full volume", "Book.m4b", Place::book, 0.02, "Failed to write metadata: "},
        {"MP3 on a full volume", "Book.mp3", Place::book, 0.02, "Failed to write metadata: "},
        {"M4B without room for a working copy", "Work.m4b", Place::workArea, 0.5, nullptr},
        {"M4B with room for a working copy only", "Edit.m4b", Place::workArea, 1.05, nullptr},
        // The backup of an M4B costs what the edit replaces, not the book.
        {"room for what the edit replaces only", "Small.m4b", Place::backups, 0.3, nullptr},
        {"no room for the backup", "Kept.m4b", Place::backups, 0, "Failed to create backup: "},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString small = m_folders.scratch() + QStringLiteral("/small%1").arg(++n);
        TinyVolume volume(small, 2048);
        if (!volume.mounted())
            GTEST_SKIP() << "no tmpfs can be mounted here: " << strerror(volume.error());
        const QString folder = c.full == Place::book ? small : m_folders.scratch();
        const QString book = folder + QLatin1Char('/') + QString::fromUtf8(c.file);
        ASSERT_TRUE(TestMedia::makeTone(book, 6));
        const QByteArray before = readAll(book);
        if (c.full == Place::workArea)
            WorkArea::setRootOverride(small + QStringLiteral("/work"));
        if (c.full == Place::backups)
            AppFolders::setApplicationSupportOverride(small + QStringLiteral("/support"));
        volume.fillLeaving(qint64(double(before.size()) * c.leaveShare));
        const QStringList smallBefore = listing(small);

        DefaultInPlaceUpdateService service;
        const std::exception_ptr error = update(service, book);
        WorkArea::setRootOverride(QString());
        AppFolders::setApplicationSupportOverride(m_folders.support());

        if (!c.opening) {
            EXPECT_FALSE(error) << localizedDescription(error).toStdString();
            EXPECT_EQ(Mp4ItemList::text(*Mp4BoxTree::itemList(Mp4MovieFile::open(book).moov()), "\xA9nam"),
                      QStringLiteral("A New Title"));
            // Only the cover's file went through the work area.
            const auto files = [](QStringList list) {
                list.removeIf([](const QString& entry) { return entry.startsWith(QStringLiteral("work")); });
                return list;
            };
            if (c.full == Place::backups) {
                const QStringList backups = listing(small).filter(QStringLiteral(".bak"));
                ASSERT_EQ(backups.size(), 1);
                EXPECT_LT(backups.first().section(QLatin1Char(' '), -1).toLongLong(), before.size() / 2);
            } else {
                EXPECT_EQ(files(listing(small)), files(smallBefore));
            }
            EXPECT_EQ(listing(small).filter(QStringLiteral(".jpg")), QStringList());
            continue;
        }
        ASSERT_TRUE(error) << "the update went through";
        const auto full = outOfSpaceIn(error);
        ASSERT_TRUE(full) << localizedDescription(error).toStdString();
        EXPECT_EQ(full->volume, OutOfSpace::volumeName(small));
        EXPECT_GE(full->neededBytes, c.full == Place::backups ? 1 : before.size());
        EXPECT_LT(full->freeBytes, full->neededBytes);
        EXPECT_EQ(listing(small).filter(QStringLiteral(".bak")), QStringList()) << "a failed update keeps no backup";
        EXPECT_EQ(listing(m_folders.support()).filter(QFileInfo(book).completeBaseName() + QLatin1Char('_')),
                  QStringList())
            << "a failed update keeps no backup";
        expectToldWithFigures(localizedDescription(error), QString::fromUtf8(c.opening), *full);
        EXPECT_EQ(readAll(book), before);
        EXPECT_EQ(listing(small).filter(QStringLiteral("filler")), smallBefore.filter(QStringLiteral("filler")));
        if (c.full == Place::book) {
            EXPECT_EQ(listing(small), smallBefore);
        }
        EXPECT_EQ(InPlaceWriteCounter::value(), 0);
    }
}

} // namespace inplace_full_disk

using replace_test::readAll;

// The tag writer tells a full disk by the code of the failed write, not by
// its text, which the system gives in the user's language. Only what a child
// tool reports reaches it as text alone.
TEST(TagWriterFullDiskTest, AFullDiskIsToldByItsCode)
{
    struct Case {
        const char* name;
        std::exception_ptr error;
        bool outOfSpace;
    };
    const QString german = QStringLiteral("cannot write '/b/Book.m4b': Auf dem Gerät ist kein Speicherplatz mehr verfügbar");
    const Case cases[] = {
        {"MP4 write, ENOSPC in another language", std::make_exception_ptr(Mp4FileError(german, ENOSPC)), true},
        {"MP4 write, EDQUOT", std::make_exception_ptr(Mp4FileError(QStringLiteral("cannot write"), EDQUOT)), true},
        {"MP4 write, EFBIG", std::make_exception_ptr(Mp4FileError(QStringLiteral("cannot write"), EFBIG)), true},
        {"MP4 write, EIO", std::make_exception_ptr(Mp4FileError(QStringLiteral("cannot write"), EIO)), false},
        {"MP4 layout error", std::make_exception_ptr(Mp4FileError(QStringLiteral("'a.m4b' is not a usable MP4 file"))),
         false},
        {"a child tool's report",
         std::make_exception_ptr(MetadataWritingError::mp4tagsFailed(
             QStringLiteral("mp4tags: cannot write '/w/Book.m4b': No space left on device"))),
         true},
        {"file write, ENOSPC", std::make_exception_ptr(FileOperationError(QStringLiteral("Cannot write"), ENOSPC)),
         true},
        // A folder named like the message is no full disk.
        {"file write, EACCES under a folder named like the message",
         std::make_exception_ptr(FileOperationError::fromErrno(
             QStringLiteral("Cannot write"), QStringLiteral("/No space left on device/a.m4b"), EACCES)),
         false},
        {"a child tool's other failure",
         std::make_exception_ptr(MetadataWritingError::mp4tagsFailed(QStringLiteral("mp4tags: no MP4 file given"))),
         false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OutOfSpace::isOutOfSpace(c.error), c.outOfSpace) << c.name;

    // The MP4 file handle keeps the code of a write refused for want of room.
    Mp4FileHandle full(QStringLiteral("/dev/full"), Mp4FileHandle::Mode::ReadWrite);
    try {
        full.writeAt(0, QByteArray(16, 'x'));
        ADD_FAILURE() << "a write to /dev/full went through";
    } catch (const Mp4FileError& e) {
        EXPECT_EQ(e.code(), ENOSPC) << e.what();
        EXPECT_TRUE(OutOfSpace::isOutOfSpace(std::current_exception()));
    }
}

class OneEditFullDiskTest : public MetadataWritingFixture {};

// A fresh build tagged in one edit of its moov on a disk that cannot take
// the new moov: the write's code ends the tagging at once, with no run of the
// tools, which would need the same room and more; the book is as it was.
TEST_F(OneEditFullDiskTest, TheOneEditStopsOnAFullDiskWithoutTheTools)
{
    const QList<double> seconds{1.0, 1.0};
    const QString book = makeBook(QStringLiteral("fresh.m4b"), seconds);
    const QByteArray before = readAll(book);
    BookMetadata metadata = sampleBook();
    metadata.coverImageData = TestMedia::makeJpeg(320, 240);
    DefaultMetadataWritingService service;
    service.setFreshBuildsInPlace(true);
    service.setOneEditForFreshBuilds(true);
    ExportDiagnosticLogger::shared().startSilentSession();

    // The file may not grow: the new moov behind the media is refused (EFBIG).
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit capped = old;
    capped.rlim_cur = rlim_t(before.size() + 64);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &capped), 0);
    std::exception_ptr error;
    try {
        service.writeMetadataAndChapters(MP4MetadataItemBuilder::makeItems(metadata, ExportSettings{}),
                                         sampleChapters(seconds, -1), book, true, nullptr);
    } catch (...) {
        error = std::current_exception();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    const QString log = ExportDiagnosticLogger::shared().joinedLines();
    ExportDiagnosticLogger::shared().endSession();

    ASSERT_TRUE(error) << log.toStdString();
    EXPECT_TRUE(OutOfSpace::isOutOfSpace(error)) << localizedDescription(error).toStdString();
    try {
        std::rethrow_exception(error);
    } catch (const Mp4FileError& e) {
        EXPECT_EQ(e.code(), EFBIG) << e.what();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not the write's own error: " << e.what();
    }
    EXPECT_TRUE(log.contains(QStringLiteral("one-edit write ran out of space"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("using the tools"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("mp4tags"))) << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("does not read back"))) << log.toStdString();
    EXPECT_EQ(readAll(book), before);
}
