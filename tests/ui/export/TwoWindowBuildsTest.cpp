// Two real processes, as two instances of the application with data folders
// of their own, whose Build windows are clicked together to build two books
// in library mode under one name of one folder: both books are kept every
// time, nothing goes to either Trash, and each completion names the file its
// own build wrote.

#include "ChildPair.h"
#include "ExportBuildTestSupport.h"

#include <QProcess>

namespace two_window_builds {

// A book's bytes: large enough that copying it beside the name takes a while.
QByteArray payloadOf(const QString& who) { return QByteArray(8 * 1024 * 1024, who.at(0).toLatin1()); }

} // namespace two_window_builds

// Runs only inside a child process the test below starts.
TEST_F(BuildRoadFixture, TwoWindowsChildBuild)
{
    using namespace two_window_builds;
    const QString root = ChildPair::root();
    if (root.isEmpty())
        GTEST_SKIP() << "runs only as a child of TwoWindowBuilds";
    const QString who = ChildPair::who();
    out = root + QStringLiteral("/out");
    prefs->setValue(QStringLiteral("library.enabled"), true);
    service->payload = payloadOf(who);
    auto vm = makeBuildModel();
    ChildPair::writeNote(root + QLatin1Char('/') + who + QStringLiteral(".ready"), "1");
    ASSERT_TRUE(ChildPair::waitForFile(root + QStringLiteral("/go"), 60000));
    vm->startBuild();
    ASSERT_TRUE(settled(*vm));
    const auto* completed = vm->state().get<ExportState::Completed>();
    ASSERT_TRUE(completed);
    EXPECT_TRUE(roadListing(files->trash).empty());
    ChildPair::writeNote(root + QLatin1Char('/') + who + QStringLiteral(".result"),
              (completed->url.toLocalFile() + QLatin1Char('\n') + dialogs->shown.join(QLatin1Char('/'))).toUtf8());
}

namespace {

using namespace two_window_builds;

TEST(TwoWindowBuilds, TwoInstancesClickedTogetherKeepBothBooksEveryTime)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    const QString out = root + QStringLiteral("/out");
    const QString name = out + QStringLiteral("/Book.m4b");
    const QString beside = out + QStringLiteral("/Book 2.m4b");
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        QDir(out).removeRecursively();
        QDir().mkpath(out);
        for (const char* marker : {"/go", "/A.ready", "/B.ready", "/A.result", "/B.result"})
            QFile::remove(root + QLatin1String(marker));
        std::array<QProcess, 2> children;
        const QString whos[2] = {QStringLiteral("A"), QStringLiteral("B")};
        ASSERT_TRUE(ChildPair::start(children, QStringLiteral("BuildRoadFixture.TwoWindowsChildBuild"), root));
        ASSERT_TRUE(ChildPair::waitForFile(root + QStringLiteral("/A.ready"), 60000));
        ASSERT_TRUE(ChildPair::waitForFile(root + QStringLiteral("/B.ready"), 60000));
        ChildPair::writeNote(root + QStringLiteral("/go"), "1");
        for (QProcess& child : children) {
            ASSERT_TRUE(child.waitForFinished(120000));
            EXPECT_EQ(child.exitCode(), 0) << child.readAll().toStdString();
        }
        EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  (QStringList{"Book 2.m4b", "Book.m4b"}));
        QStringList wrote;
        for (const QString& who : whos) {
            const QStringList result
                = QString::fromUtf8(roadFileBytes(root + QLatin1Char('/') + who + QStringLiteral(".result")))
                      .split(QLatin1Char('\n'));
            ASSERT_EQ(result.size(), 2) << who.toStdString();
            wrote << result[0];
            // The completion names the file this build wrote; the one beside
            // the other book says where it went.
            EXPECT_EQ(roadFileBytes(result[0]), payloadOf(who)) << who.toStdString();
            if (result[0] == beside) {
                EXPECT_TRUE(result[1].contains(QStringLiteral("nameTaken:Book.m4b|out|Book 2.m4b")))
                    << result[1].toStdString();
            }
        }
        wrote.sort();
        EXPECT_EQ(wrote, (QStringList{beside, name}));
        if (::testing::Test::HasFailure())
            break;
    }
}

} // namespace
