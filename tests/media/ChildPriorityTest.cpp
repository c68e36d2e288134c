#include "media/ProcessSupervision.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>

// A child's nice level as the shell's `nice` prints it: the encoders of a
// build run below the player, other children as the application does.
TEST(ChildPriority, EncodersRunBelowPlaybackOthersAsTheirStarter)
{
    errno = 0;
    const int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    struct Row {
        ProcessSupervision::ChildPriority priority;
        int expected;
    };
    for (const Row& row : {Row {ProcessSupervision::ChildPriority::ordinary, own},
                           Row {ProcessSupervision::ChildPriority::belowPlayback,
                                std::max(own, ProcessSupervision::belowPlaybackNiceLevel)}}) {
        QProcess process;
        ProcessSupervision::prepareChild(process, row.priority);
        process.start(QStringLiteral("nice"), {});
        ASSERT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(QString::fromLatin1(process.readAllStandardOutput()).trimmed().toInt(), row.expected);
    }
}
