// Free output names and the classification of build failures.

#include "QueueTestSupport.h"

#include "export/encoding/FFmpegEncoderError.h"
#include "export/queue/QueueErrors.h"
#include "export/queue/QueueOutputNames.h"
#include "model/ExportError.h"
#include "model/TextHelpers.h"

#include <QDir>

#include <cerrno>
#include <system_error>

using namespace queue_test;
using namespace QueueOutputNames;

namespace {

// gtest builds a new fixture for each test, so every test starts with its own empty folder, and
// the folder goes away with it. The helpers turn a bare name into a path, a URL or a key inside
// that folder.
class QueueOutputNamesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    QUrl url(const QString& name) const { return QUrl::fromLocalFile(path(name)); }
    // The protected and queued sets hold these keys, not plain paths, so a name put into a set
    // must pass through here to be found again.
    QString key(const QString& name) const { return outputPathKey(url(name)); }
};

// Settings whose output is a folder of files, the counterpart of default settings, which give one
// m4b file.
ExportSettings folderSettings()
{
    ExportSettings s;
    s.outputFormat = OutputFormat::m4a;
    return s;
}

} // namespace

// A name counts as taken when a job claims it or something on disk has it. Protection lifts only
// the disk check: a claim by another job still wins. The number starts at 2 and goes before the
// extension.
TEST_F(QueueOutputNamesTest, NameTable)
{
    writeBytes(path("OnDisk.m4b"), "x");
    // This file must exist, or the case of the previous output would pass without its protection
    // mattering.
    writeBytes(path("Previous.m4b"), "x");
    QDir().mkpath(path("FolderBook"));
    writeBytes(path("Book"), "a file named like the folder output");
    struct Case {
        const char* name;
        QString candidate;
        bool single;
        QSet<QString> protectedPaths;
        QSet<QString> queued;
        QString expected;
    };
    // The Held names are never written to disk, so only the queued set can make them taken. With
    // Held.m4b and Held 2.m4b both claimed, the search moves on to Held 3.m4b.
    const std::vector<Case> cases = {
        {"free", "New.m4b", true, {}, {}, "New.m4b"},
        {"held by a pending job", "Held.m4b", true, {}, {key("Held.m4b")}, "Held 2.m4b"},
        // The test's folder tells letter case apart: another case is another name.
        {"another letter case is another name", "held.M4B", true, {}, {key("Held.m4b")}, "held.M4B"},
        {"a file on disk", "OnDisk.m4b", true, {}, {}, "OnDisk 2.m4b"},
        {"the book's previous output", "Previous.m4b", true, {key("Previous.m4b")}, {}, "Previous.m4b"},
        {"protected but claimed by a job", "Previous.m4b", true, {key("Previous.m4b")}, {key("Previous.m4b")},
         "Previous 2.m4b"},
        {"folder output held", "FolderBook", false, {}, {}, "FolderBook 2"},
        {"a file blocks a folder output", "Book", false, {}, {}, "Book 2"},
        {"numbers skip taken ones", "Held.m4b", true, {}, {key("Held.m4b"), key("Held 2.m4b")}, "Held 3.m4b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(uniqueQueueOutputURL(url(c.candidate), c.single, c.protectedPaths, c.queued), url(c.expected));
    }
}

TEST_F(QueueOutputNamesTest, AllNumbersTakenGivesAUuidTagForFileAndFolder)
{
    // The plain name and the numbers 2 to 999 are claimed for both kinds of output, which leaves
    // no numbered name to find. Nothing is written to disk.
    QSet<QString> queued{key("Book.m4b"), key("Book")};
    for (int n = 2; n <= 999; ++n) {
        queued.insert(key(QStringLiteral("Book %1.m4b").arg(n)));
        queued.insert(key(QStringLiteral("Book %1").arg(n)));
    }
    // The tag differs from run to run, so only its shape is checked: eight uppercase hex digits,
    // with the extension still last.
    const QString file = QFileInfo(uniqueQueueOutputURL(url("Book.m4b"), true, {}, queued).toLocalFile()).fileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Book [0-9A-F]{8}\\.m4b$")).match(file).hasMatch()) << file.toStdString();
    const QString folder = QFileInfo(uniqueQueueOutputURL(url("Book"), false, {}, queued).toLocalFile()).fileName();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Book [0-9A-F]{8}$")).match(folder).hasMatch()) << folder.toStdString();
}

TEST_F(QueueOutputNamesTest, ExtensionFollowsTheOutputKind)
{
    const ExportSettings single;
    ExportSettings split;
    // Splitting makes the output a folder even though the format is left at its default.
    split.splitMode = SplitMode::byDuration;
    EXPECT_EQ(normalizedOutputURL(url("Book"), single), url("Book.m4b"));
    // An extension already there is accepted in any letter case and kept as spelled, not doubled.
    EXPECT_EQ(normalizedOutputURL(url("Book.M4B"), single), url("Book.M4B"));
    EXPECT_EQ(normalizedOutputURL(url("Book.M4B"), folderSettings()), url("Book"));
    EXPECT_EQ(normalizedOutputURL(url("Book.m4b"), split), url("Book"));
    // The dot here belongs to the title. Treating " 2" as an extension and replacing it would give
    // Vol.m4b and lose the volume number.
    EXPECT_EQ(normalizedOutputURL(url("Vol. 2"), single), url("Vol. 2.m4b"));
    EXPECT_TRUE(isSingleFile(single));
    EXPECT_FALSE(isSingleFile(split));
}

// Titles as the enqueuer turns them into names: whatever they hold, the
// output stays in the destination folder and every name fits a file system.
TEST_F(QueueOutputNamesTest, HostileTitlesStayInsideTheDestination)
{
    // Each of these characters takes 3 bytes in UTF-8, so 300 of them make 900 bytes: the limit
    // has to be counted in bytes, not characters.
    const QString cjk = QString(300, QChar(0x4E66));
    const QStringList titles = {"../../x", "a/b", ".hidden", "", cjk, QStringLiteral("..")};
    QStringList names;
    for (const QString& title : titles)
        names << sanitizeFileName(title);
    // Long names as they may reach the queue from elsewhere: 252 bytes, and more than any file system takes.
    names << QString(84, QChar(0x4E66)) << cjk;
    // The 252-byte name fits a common limit of 255 bytes by itself, but .m4b brings it to 256, so
    // the extension has to be counted before the cut.
    for (const QString& name : names) {
        SCOPED_TRACE(name.left(20).toStdString());
        const QUrl candidate = QUrl::fromLocalFile(dir.path() + QLatin1Char('/') + name);
        QSet<QString> queued;
        // Each round claims the name it got, so later rounds need a number too, and that number
        // must also fit within the limit.
        for (int round = 0; round < 3; ++round) {
            for (const ExportSettings& settings : {ExportSettings{}, folderSettings()}) {
                const bool single = isSingleFile(settings);
                const QUrl chosen =
                    uniqueQueueOutputURL(normalizedOutputURL(candidate, settings), single, {}, queued);
                const QFileInfo info(chosen.toLocalFile());
                // A separator or parent step surviving in the name would show up here as a
                // different parent folder.
                EXPECT_EQ(QDir::cleanPath(info.path()), QDir::cleanPath(dir.path()));
                EXPECT_LE(info.fileName().toUtf8().size(), maxNameBytes);
                EXPECT_FALSE(info.fileName().startsWith(QLatin1Char('.')));
                // Cutting a long name must not cost a single file its extension, and a folder must
                // not gain one.
                EXPECT_EQ(single, info.suffix() == QStringLiteral("m4b"));
                queued.insert(outputPathKey(chosen));
            }
        }
    }
}

// A name cut to fit is cut between whole characters: a letter keeps its
// marks and an emoji sequence is kept whole or left out.
TEST(QueueOutputNamesCut, FallsBetweenWholeCharacters)
{
    const QString marked = QStringView(u"q\u0323\u0307").toString();                                   // 5 bytes
    const QString family = QStringView(u"\U0001F469\u200D\U0001F469\u200D\U0001F467").toString(); // 18 bytes
    struct Case {
        QString text;
        int maxBytes;
        QString expected;
    };
    // Three marked letters are 15 bytes. A limit of 12 has room for two (10 bytes) and a bare q,
    // but a q without its marks would be another letter. In the second case the text is 20 bytes
    // against 19, so the whole family goes, not just its last member.
    const std::vector<Case> cases = {
        {marked.repeated(3), 12, marked.repeated(2)},
        {"ab" + family, 19, "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(truncatedToBytes(c.text, c.maxBytes), c.expected) << c.maxBytes;
}

// The class alone does not decide the action: a cancelled export is permanent like a failed one,
// yet it cancels the job.
TEST(QueueFailuresTest, ClassificationTable)
{
    using EC = JobAttempt::ErrorClass;
    const auto halt = [](const QString& m) { return FailureAction{FailureAction::Halt{m}}; };
    const FailureAction retry{FailureAction::Retry{1.0}};
    const FailureAction fail{FailureAction::Fail{}};
    const FailureAction cancel{FailureAction::Cancel{}};
    // Rows built with this check that an error inside an ExportError is judged by its cause, as if
    // it had been thrown bare.
    const auto wrap = [](std::exception_ptr e) { return std::make_exception_ptr(ExportError::underlying(e)); };
    // Takes the error by value with its own type, so the stored exception keeps that type for
    // classification.
    const auto ex = [](auto e) { return std::make_exception_ptr(e); };
    struct Case {
        const char* name;
        std::exception_ptr error;
        EC errorClass;
        FailureAction action;
    };
    const QString outOfSpace = QueueFailures::outOfSpaceText();
    // FFmpeg failures carry text and no errno, so a full disk is told by the message: "No space
    // left on device" halts the queue, while "Invalid data" fails the job. A file error with errno
    // 0 is retried, unlike EIO, which fails at once.
    const std::vector<Case> cases = {
        {"ENOSPC", fileError(ENOSPC), EC::environment, halt(outOfSpace)},
        {"EDQUOT", fileError(EDQUOT), EC::environment, halt(outOfSpace)},
        {"system_error ENOSPC", ex(std::system_error(ENOSPC, std::generic_category())), EC::environment,
         halt(outOfSpace)},
        {"wrapped ffmpeg no space",
         wrap(ex(FFmpegEncoderError::executionFailed(QStringLiteral("av_interleaved_write_frame(): No space left on device")))),
         EC::environment, halt(outOfSpace)},
        {"wrapped ENOSPC", wrap(fileError(ENOSPC)), EC::environment, halt(outOfSpace)},
        {"EROFS", fileError(EROFS), EC::environment, halt(QueueFailures::readOnlyVolumeText())},
        {"destination not writable", ex(ExportError::destinationNotWritable(QStringLiteral("Books"))), EC::environment,
         halt(QStringLiteral("Tolvane can't save into “Books” — queue paused."))},
        {"wrapped ffmpeg missing", wrap(ex(ExportError::ffmpegUnavailable())), EC::environment,
         halt(QStringLiteral("FFmpeg is not available — queue paused."))},
        {"failed to write", ex(ExportError::failedToWrite()), EC::transient, retry},
        {"EEXIST", fileError(EEXIST), EC::transient, retry},
        {"write failure without errno", fileError(0), EC::transient, retry},
        {"EIO", fileError(EIO), EC::permanent, fail},
        {"cancelled", ex(ExportError::cancelled()), EC::permanent, cancel},
        {"no sources", ex(ExportError::noSourceFiles()), EC::permanent, fail},
        {"validation", ex(ExportError::validationFailed(QStringLiteral("bad"))), EC::permanent, fail},
        {"ffmpeg other failure", ex(FFmpegEncoderError::executionFailed(QStringLiteral("Invalid data"))), EC::permanent,
         fail},
        {"unknown", ex(std::runtime_error("odd")), EC::permanent, fail},
    };
    for (const Case& c : cases) {
        // An exception pointer prints nothing useful, so the row's name is what identifies a
        // failing case.
        SCOPED_TRACE(c.name);
        const FailureClassification got = QueueFailures::classify(c.error);
        EXPECT_EQ(got.errorClass, c.errorClass);
        EXPECT_EQ(got.action, c.action);
    }
}
