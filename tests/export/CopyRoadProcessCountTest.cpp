// The copy road reads its parts' facts and joins them in process: a build
// starts no child, whatever the number of parts.

#include "ExportRoadSupport.h"

#include "media/FFmpegConfigurationService.h"
#include "media/ProcessSupervision.h"
#include "model/ExportError.h"
#include "platform/ExportDiagnosticLogger.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

namespace roads = ExportRoadSupport;

// Both numbers are differences between two readings of a counter that runs for the whole process,
// so children started by earlier builds or by making the test audio are left out.
struct BuildStarts {
    int all = 0;         // without the version read, which happens once per process
    int versionReads = 0;
};

// The counter is asked by file name, not by full path, so the path of the tool in use is cut down
// to its last part. With no tool path known, the plain name serves.
QString ffmpegName()
{
    return QFileInfo(FFmpegConfigurationService::current()->toolPath().value_or(QStringLiteral("ffmpeg"))).fileName();
}

BuildStarts copyBuildStarts(const QString& folder, int parts)
{
    const QList<Bookmark> book = roads::makeToneBook(folder + "/src", parts, "m4a", {"-c:a", "aac", "-b:a", "64k"}, "aac");
    EXPECT_EQ(book.size(), parts);
    BookMetadata metadata;
    metadata.title = QStringLiteral("Counted");
    auto service = roads::makeService(folder + "/prefs.ini");
    QDir().mkpath(folder + "/out");
    // Read after the tone book and the service are made: the tools that encode the test parts
    // would otherwise count as children of the build.
    const int before = ProcessSupervision::startedCount();
    const int versionBefore = ProcessSupervision::startedCount(ffmpegName(), QStringLiteral("-version"));
    ExportDiagnosticLogger::shared().startSilentSession();
    const auto outcome = roads::build(*service, book, metadata, QUrl::fromLocalFile(folder + "/out/book.m4b"),
                                      ExportSettings{});
    const QString log = ExportDiagnosticLogger::shared().joinedLines();
    ExportDiagnosticLogger::shared().endSession();
    EXPECT_TRUE(outcome && outcome->succeeded());
    // Without this check a build that took another strategy could still give a count, and the
    // numbers would say nothing about the copy road.
    EXPECT_TRUE(log.contains(QStringLiteral("Decision: strategy=passthroughConcat")));
    // With 10 starts before, 11 after and one of them a version read, the result is 11 - 10 - 1 =
    // 0 children and 1 version read.
    const int versionReads = ProcessSupervision::startedCount(ffmpegName(), QStringLiteral("-version")) - versionBefore;
    return {ProcessSupervision::startedCount() - before - versionReads, versionReads};
}

} // namespace

TEST(CopyRoadProcessCount, ChildrenDoNotGrowWithTheParts)
{
    QTemporaryDir dir;
    const BuildStarts few = copyBuildStarts(dir.filePath("few"), 3);
    const BuildStarts many = copyBuildStarts(dir.filePath("many"), 12);
    // Past 80 parts the join once fell to a cascade of ffmpeg runs.
    const BuildStarts long_ = copyBuildStarts(dir.filePath("long"), 90);
    EXPECT_EQ(many.all, few.all);
    EXPECT_EQ(long_.all, few.all);
    EXPECT_EQ(few.all, 0);
    // Summed over the three builds, since whichever runs first may do the read. Zero passes too:
    // another test in the same process may have read it already.
    EXPECT_LE(few.versionReads + many.versionReads + long_.versionReads, 1);
}
