// Two real processes, as two instances of the application on data folders
// of their own, started together to build two books under one output name:
// both books are kept every time, one under the name and one beside it, and
// each build's outcome names the file it wrote.

#include "ChildPair.h"
#include "ExportRoadSupport.h"
#include "Mp4TestSupport.h"

#include "export/replace/AppFolders.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace two_process_builds {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Inside a child process a test below starts: its own work area and data
// folder, the book of `<root>/<who>`, built as `format` into `<root>/out/`
// `output` once the parent says go to it; the outcome's path goes to
// `<root>/<who>.result`.
void buildAsChild(OutputFormat format, const QString& output)
{
    // A book of one file holds back once it is whole, a set of chapter files
    // before it starts (one file of the set may land before another is made).
    const bool holdsBeforePlan = format != OutputFormat::m4b;
    const QString root = ChildPair::root();
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as a child of TwoProcessBuilds";
    const QString who = ChildPair::who();
    const QString own = root + QLatin1Char('/') + who + QStringLiteral("-data");
    WorkArea::setRootOverride(own + QStringLiteral("/work"));
    AppFolders::setApplicationSupportOverride(own + QStringLiteral("/support"));
    // The first build waits until the second has been asked for: on a busy
    // machine the first could otherwise be in place before the second looks
    // at the name, and the second then replaces it, as a user who asked for
    // that name again would.
    const QString asked = root + QStringLiteral("/B.asked");
    ExportRoadSupport::BuildSteps steps;
    if (who == QLatin1String("A")) {
        const auto hold = [asked] { ChildPair::waitForFile(asked, 120000); };
        (holdsBeforePlan ? steps.beforePlan : steps.beforeTags) = hold;
    }
    const auto service = ExportRoadSupport::makeService(own + QStringLiteral("/prefs.ini"), steps);
    const QList<Bookmark> book
        = ExportRoadSupport::bookOfFiles(root + QLatin1Char('/') + who, QStringLiteral("m4a"), QStringLiteral("aac"), 1);
    ASSERT_FALSE(book.isEmpty());
    ExportSettings settings;
    settings.outputFormat = format;
    ChildPair::writeNote(root + QLatin1Char('/') + who + QStringLiteral(".ready"), "1");
    ASSERT_TRUE(ChildPair::waitForFile(root + QStringLiteral("/go-") + who, 60000));
    const auto outcome = ExportRoadSupport::build(
        *service, book, BookMetadata{.title = who}, QUrl::fromLocalFile(root + QStringLiteral("/out/") + output),
        settings, [&](ExportTask&) {
            if (who == QLatin1String("B"))
                ChildPair::writeNote(asked, "1");
        });
    ASSERT_TRUE(outcome && outcome->succeeded());
    ChildPair::writeNote(root + QLatin1Char('/') + who + QStringLiteral(".result"), outcome->url->toLocalFile().toUtf8());
}

// The two books, told apart by their chapter count (and album): `<root>/A`
// of two files and `<root>/B` of three.
void makeTwoBooks(const QString& root)
{
    ASSERT_EQ(
        ExportRoadSupport::makeToneBook(root + QStringLiteral("/A"), 2, "m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac")
            .size(),
        2);
    ASSERT_EQ(
        ExportRoadSupport::makeToneBook(root + QStringLiteral("/B"), 3, "m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac")
            .size(),
        3);
}

// A round's two children running `child` under `root`, both ready for the
// word to go, with `out` empty and the last round's notes gone.
void startRound(std::array<QProcess, 2>& children, const QString& child, const QString& root, const QString& out)
{
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    for (const char* marker : {"/go-A", "/go-B", "/A.ready", "/B.ready", "/A.result", "/B.result", "/B.asked"})
        QFile::remove(root + QLatin1String(marker));
    ASSERT_TRUE(ChildPair::start(children, child, root));
    ASSERT_TRUE(ChildPair::waitForFile(root + QStringLiteral("/A.ready"), 60000));
    ASSERT_TRUE(ChildPair::waitForFile(root + QStringLiteral("/B.ready"), 60000));
}

} // namespace two_process_builds

// One book file, "Book.m4b".
TEST(TwoProcessBuildsChild, ServiceBuild)
{
    two_process_builds::buildAsChild(OutputFormat::m4b, QStringLiteral("Book.m4b"));
}

// One file per chapter, into the folder "Book"; the outcome names the folder
// its set went into.
TEST(TwoProcessBuildsChild, PerChapterServiceBuild)
{
    two_process_builds::buildAsChild(OutputFormat::mp3, QStringLiteral("Book"));
}

namespace {

using namespace two_process_builds;

// Two instances building a book of one file per chapter into one new
// folder at the same moment: each set is whole in a folder of its own
// ("Book" and "Book 2"), never two books' chapters mixed in one, and each
// outcome names its own folder.
TEST(TwoProcessBuilds, TwoPerChapterBuildsIntoOneNewFolderKeepTheirSetsApart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_NO_FATAL_FAILURE(makeTwoBooks(root));
    const QString out = root + QStringLiteral("/out");
    const auto chapterFiles = [](const QString& folder) {
        return QDir(folder).entryList({QStringLiteral("*.mp3")}, QDir::Files).size();
    };
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        std::array<QProcess, 2> children;
        ASSERT_NO_FATAL_FAILURE(
            startRound(children, QStringLiteral("TwoProcessBuildsChild.PerChapterServiceBuild"), root, out));
        ChildPair::writeNote(root + QStringLiteral("/go-A"), "1");
        ChildPair::writeNote(root + QStringLiteral("/go-B"), "1");
        for (QProcess& child : children) {
            ASSERT_TRUE(child.waitForFinished(240000));
            EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        }
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{"Book", "Book 2"}));
        const QString wroteA = QString::fromUtf8(readAll(root + QStringLiteral("/A.result")));
        const QString wroteB = QString::fromUtf8(readAll(root + QStringLiteral("/B.result")));
        QStringList wrote{wroteA, wroteB};
        wrote.sort();
        EXPECT_EQ(wrote, (QStringList{out + QStringLiteral("/Book"), out + QStringLiteral("/Book 2")}));
        EXPECT_EQ(chapterFiles(wroteA), 2) << QDir(wroteA).entryList().join(", ").toStdString();
        EXPECT_EQ(chapterFiles(wroteB), 3) << QDir(wroteB).entryList().join(", ").toStdString();
        if (HasFailure())
            break;
    }
}

TEST(TwoProcessBuilds, TwoInstancesBuildingOneNameKeepBothBooksEveryTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_NO_FATAL_FAILURE(makeTwoBooks(root));
    const QString out = root + QStringLiteral("/out");
    const QString name = out + QStringLiteral("/Book.m4b");
    const QString beside = out + QStringLiteral("/Book 2.m4b");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        std::array<QProcess, 2> children;
        ASSERT_NO_FATAL_FAILURE(startRound(children, QStringLiteral("TwoProcessBuildsChild.ServiceBuild"), root, out));
        // Every other round the second build is asked for while the first
        // writes its book, as a second click a moment later is: its name is
        // still free then, and the first book takes it before the second is
        // ready.
        ChildPair::writeNote(root + QStringLiteral("/go-A"), "1");
        if (round % 2 == 1) {
            EXPECT_TRUE(ChildPair::waitFor(
                [&] { return !QDir(out).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot); }, 60000));
        }
        ChildPair::writeNote(root + QStringLiteral("/go-B"), "1");
        for (QProcess& child : children) {
            ASSERT_TRUE(child.waitForFinished(240000));
            EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        }
        const QString wroteA = QString::fromUtf8(readAll(root + QStringLiteral("/A.result")));
        const QString wroteB = QString::fromUtf8(readAll(root + QStringLiteral("/B.result")));
        // Both books, under the name and beside it, and nothing else.
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{"Book 2.m4b", "Book.m4b"}));
        QStringList wrote{wroteA, wroteB};
        wrote.sort();
        EXPECT_EQ(wrote, (QStringList{beside, name}));
        // Each outcome names the file its own build wrote.
        EXPECT_EQ(Mp4Test::probedChapterMarks(wroteA).size(), 2) << wroteA.toStdString();
        EXPECT_EQ(Mp4Test::probedChapterMarks(wroteB).size(), 3) << wroteB.toStdString();
        if (HasFailure())
            break;
    }
}

} // namespace
