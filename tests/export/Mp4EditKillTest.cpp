// An edit of a book ended by SIGKILL at every step it takes on the book (each
// write, truncation and renaming into place): a child process makes the edit
// and kills itself as it reaches step k. Whatever k, the book afterwards reads
// as one version, the old or the new, to this code and to ffprobe, with one
// moov; and once it is opened for an edit again it is whole: one moov, no
// free box at its end, no larger than either version, its audio the book's,
// and no copy of a rewrite cut short left beside it.

#include "Mp4TestSupport.h"
#include "ReplaceTestSupport.h"
#include "TestMedia.h"

#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/replace/AppFolders.h"
#include "media/BinaryResolver.h"
#include "mp4/Mp4Chapters.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4ToolCommands.h"
#include "platform/CancellationToken.h"
#include "platform/WorkArea.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>
#include <gtest/gtest.h>

#include <csignal>

namespace mp4_edit_kill {

using namespace Mp4Test;

namespace {

// The parent hands its orders to the child through these variables: runChild sets all five, and
// EditThatEndsAtAStep reads them. A set kBookEnv is also what tells the child test to run at all,
// and kCountEnv names the file through which the number of steps comes back.
const char* const kBookEnv = "TOLVANE_EDIT_KILL_BOOK";
const char* const kStepEnv = "TOLVANE_EDIT_KILL_AT";
const char* const kCountEnv = "TOLVANE_EDIT_KILL_COUNT";
const char* const kEditEnv = "TOLVANE_EDIT_KILL_EDIT";
const char* const kRootEnv = "TOLVANE_EDIT_KILL_ROOT";
const QString kNewTitle = QStringLiteral("A Title Written By The Edit");

// State of the child process, kept in globals because countStep receives nothing but a path. The
// book and the step must be set before countStep is installed as the observer.
QString g_book;
int g_killAt = 0;
int g_steps = 0;

void countStep(const QString& path)
{
    // Steps on other files do not count. Both sides are absolute paths, so a relative spelling of
    // the book still matches.
    if (QFileInfo(path).absoluteFilePath() != g_book)
        return;
    // The count goes up before the comparison, so the first step is 1 and a g_killAt of 0 never
    // matches. With 3, two steps pass and the third ends the process. SIGKILL cannot be caught, so
    // no destructor or handler gets to tidy up the book.
    if (++g_steps == g_killAt)
        std::raise(SIGKILL);
}

// A failure to read comes back as text instead of an exception, so a book that no longer opens
// shows up in the title comparison together with its reason. A book without an item list or a
// title gives an empty string.
QString titleOf(const QString& path)
{
    try {
        const Mp4MovieFile file = Mp4MovieFile::open(path);
        const Mp4Box* ilst = Mp4BoxTree::itemList(file.moov());
        return ilst ? Mp4ItemList::text(*ilst, code("©nam")).value_or(QString()) : QString();
    } catch (const std::exception& e) {
        return QStringLiteral("unreadable: ") + QString::fromUtf8(e.what());
    }
}

QStringList topTypes(const QString& path)
{
    // Stays -1 unless the scan reports a position; from 0 up, an extra "cut-short" entry closes
    // the list.
    qint64 garbage = -1;
    QStringList types;
    try {
        for (const Mp4TopBox& b : Mp4MovieFile::scanTopLevel(path, QFileInfo(path).size(), &garbage))
            types << QString::fromLatin1(b.type);
    } catch (const std::exception&) {
        types << QStringLiteral("unreadable");
    }
    if (garbage >= 0)
        types << QStringLiteral("cut-short");
    return types;
}

} // namespace

// Runs only inside the child processes started by the test below.
TEST(Mp4EditKillChild, EditThatEndsAtAStep)
{
    const QByteArray book = qgetenv(kBookEnv);
    if (book.isEmpty())
        GTEST_SKIP() << "runs only as the child of Mp4EditKillTest";
    g_book = QFileInfo(QString::fromLocal8Bit(book)).absoluteFilePath();
    g_killAt = qEnvironmentVariableIntValue(kStepEnv);
    // Installed only now that the book and the step are known, and taken out again before the
    // count is written.
    setMp4StepObserver(&countStep);
    const QString edit = qEnvironmentVariable(kEditEnv);
    if (edit == QLatin1String("update")) {
        const QString root = qEnvironmentVariable(kRootEnv);
        // Overrides made in the parent do not reach a new process, so the child sets its own and
        // keeps the service's folders under the parent's temporary directory.
        AppFolders::setApplicationSupportOverride(root + QStringLiteral("/support"));
        AppFolders::setTemporaryDirectoryOverride(root + QStringLiteral("/work"));
        BinaryResolver::setToolsFolderOverride(QFileInfo(toolPath(QStringLiteral("mp4tags"))).absolutePath());
        DefaultInPlaceUpdateService service;
        ManualCancellationToken token;
        const QList<ChapterInfo> chapters = {{QStringLiteral("Opening"), 0, std::nullopt},
                                             {QStringLiteral("Middle"), 1.5, std::nullopt}};
        service.updateMetadata(InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(g_book), InPlaceSourceFormat::m4b),
                               BookMetadata{.title = kNewTitle}, chapters, token, {});
    } else {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        // Called as a function in this process, because the observer and its counter live here.
        ASSERT_EQ(Mp4ToolCommands::runTags({QStringLiteral("-song"), kNewTitle, g_book}, outStream, errStream), 0)
            << err.toStdString();
    }
    setMp4StepObserver(nullptr);
    // Reached only by a run that was neither killed nor stopped by a failed assertion, so a count
    // on disk stands for a complete edit.
    ASSERT_TRUE(writeFile(qEnvironmentVariable(kCountEnv), QByteArray::number(g_steps)));
}

namespace {

class Mp4EditKillTest : public ::testing::Test {
protected:
    // The child's run of `edit` on `path`, ended at step `killAt` (0: never);
    // whether it was killed, and the steps it counted when it was not.
    struct ChildRun {
        bool killed = false;
        int steps = 0;
        QString output;
    };
    // Starts this same test program again, filtered down to the child test, and waits for it to
    // end.
    ChildRun runChild(const QString& edit, const QString& path, int killAt)
    {
        QProcess child;
        // Starts from the full system environment because setProcessEnvironment replaces
        // everything the child would otherwise inherit.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kBookEnv), path);
        env.insert(QString::fromLatin1(kStepEnv), QString::number(killAt));
        env.insert(QString::fromLatin1(kCountEnv), dir.filePath(QStringLiteral("steps")));
        env.insert(QString::fromLatin1(kEditEnv), edit);
        env.insert(QString::fromLatin1(kRootEnv), dir.path());
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Without this, a killed child, which writes no count, would seem to report the count of
        // an earlier run.
        QFile::remove(dir.filePath(QStringLiteral("steps")));
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=Mp4EditKillChild.EditThatEndsAtAStep")});
        EXPECT_TRUE(child.waitForFinished(120000));
        ChildRun run;
        // Qt reports an end by signal as CrashExit. A child whose assertions merely fail exits
        // normally and is not taken for a killed one.
        run.killed = child.exitStatus() == QProcess::CrashExit;
        run.output = QString::fromUtf8(child.readAll());
        run.steps = readFile(dir.filePath(QStringLiteral("steps"))).toInt();
        return run;
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(Mp4EditKillTest, AKilledEditLeavesOneVersionAndTheNextOpenMakesItWhole)
{
    ASSERT_TRUE(dir.isValid());
    BinaryResolver::setToolsFolderOverride(QFileInfo(toolPath(QStringLiteral("mp4tags"))).absolutePath());
    const QString atomicParsley = QStandardPaths::findExecutable(QStringLiteral("AtomicParsley"));
    ASSERT_FALSE(atomicParsley.isEmpty()) << "AtomicParsley (scripts/setup.sh installs it) makes a tagger's padding";
    const QStringList aac{"-c:a", "aac", "-b:a", "32k"};
    struct Kind {
        const char* name;
        std::function<bool(const QString&)> make;
    };
    // Each layout is put through both edits, so the steps are walked for eight combinations.
    const QList<Kind> kinds = {
        {"fast start without room",
         [&](const QString& p) { return TestMedia::makeTone(p, 4.0, 22050, 1, aac + QStringList{"-movflags", "+faststart"}); }},
        {"moov behind the media", [&](const QString& p) { return TestMedia::makeTone(p, 4.0, 22050, 1, aac); }},
        {"room and chapters beside the moov (as an edit leaves it)",
         [&](const QString& p) {
             // The order matters: the chapter file has to lie beside the book before the import
             // reads it.
             return TestMedia::makeTone(p, 4.0, 22050, 1, aac + QStringList{"-movflags", "+faststart"})
                 && writeFile(Mp4Chapters::chapterFilePath(p), "00:00:00.000 One\n00:00:02.000 Two\n")
                 && runTool(QStringLiteral("mp4chaps"), {"--import", "--chapter-qt", p}).exitCode == 0;
         }},
        {"a tagger's padding inside the moov",
         [&](const QString& p) {
             if (!TestMedia::makeTone(p, 4.0, 22050, 1, aac + QStringList{"-movflags", "+faststart"}))
                 return false;
             QProcess ap;
             ap.start(atomicParsley, {p, "--title", "Tagged", "--overWrite"});
             return ap.waitForFinished(60000) && ap.exitCode() == 0;
         }},
    };
    const QString pristine = dir.filePath(QStringLiteral("pristine.m4b"));
    const QString book = dir.filePath(QStringLiteral("book.m4b"));
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        QFile::remove(pristine);
        ASSERT_TRUE(kind.make(pristine));
        const QByteArray original = readFile(pristine);
        // Taken from the pristine file, which the edits never touch, as the reference for every
        // kill below.
        const QStringList packets = audioPackets(pristine);
        const QString oldTitle = titleOf(pristine);
        for (const QString& edit : {QStringLiteral("mp4tags"), QStringLiteral("update")}) {
            SCOPED_TRACE(edit.toStdString());
            ASSERT_TRUE(writeFile(book, original));
            // A run with step 0 goes through to the end and measures the edit. If it counts 5
            // steps, the loop below kills five further runs, at steps 1 to 5.
            const ChildRun whole = runChild(edit, book, 0);
            ASSERT_FALSE(whole.killed) << whole.output.toStdString();
            ASSERT_GT(whole.steps, 0) << whole.output.toStdString();
            ASSERT_EQ(titleOf(book), kNewTitle);
            // The larger of the two whole versions: 40,000 bytes before and 41,000 after would
            // allow 41,000.
            const qint64 largest = std::max<qint64>(original.size(), QFileInfo(book).size());
            for (int k = 1; k <= whole.steps; ++k) {
                SCOPED_TRACE("killed at step " + std::to_string(k) + " of " + std::to_string(whole.steps));
                // Every kill starts from the original bytes, so that step k falls at the same
                // point as in the measured run.
                ASSERT_TRUE(writeFile(book, original));
                // Fails as well when the child finishes without reaching step k, which would mean
                // the number of steps varies between runs.
                ASSERT_TRUE(runChild(edit, book, k).killed);
                // Read before finishInterruptedEdit, so this is the version the kill itself left.
                const QString title = titleOf(book);
                EXPECT_TRUE(title == oldTitle || title == kNewTitle) << title.toStdString();
                EXPECT_EQ(ffprobe({"-show_entries", "format_tags=title", "-of", "csv=p=0"}, book).trimmed(), title);
                EXPECT_EQ(topTypes(book).count(QStringLiteral("moov")), 1) << topTypes(book).join(' ').toStdString();

                // The next open for an edit settles what the kill left.
                Mp4MovieFile::finishInterruptedEdit(book);
                // Settling may tidy the file but must not switch versions: the title has to be the
                // one read before it.
                EXPECT_EQ(titleOf(book), title);
                EXPECT_EQ(layoutProblems(book), QStringList());
                const QStringList types = topTypes(book);
                EXPECT_TRUE(types.last() != QLatin1String("free") && types.last() != QLatin1String("skip"))
                    << types.join(' ').toStdString();
                EXPECT_LE(QFileInfo(book).size(), largest);
                EXPECT_EQ(audioPackets(book), packets);
                // Hidden files are asked for explicitly, since QDir leaves them out of a listing
                // otherwise.
                EXPECT_EQ(QDir(dir.path()).entryList({WorkArea::markedNamePattern(QStringLiteral("faststart"))},
                                                     QDir::Files | QDir::Hidden),
                          QStringList())
                    << "the copy of a rewrite cut short is left beside the book";
            }
        }
    }
}

} // namespace mp4_edit_kill
