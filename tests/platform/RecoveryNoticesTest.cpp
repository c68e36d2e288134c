// Damaged files of the application's own are told once, in the language the
// interface has when they are told, also when they were found before anyone
// could show them.

#include "platform/Localization.h"
#include "platform/RecoveryNotices.h"

#include <QList>
#include <QUuid>

#include <gtest/gtest.h>

// Follows notices from posting to telling: two for one file are posted with no handler set, the
// handler set afterwards gets the first of them, and later posts reach it directly unless their
// file was already told. The handler and the record of told files outlast the test, so the paths
// are made unique.
TEST(RecoveryNotices, NoticesWaitForTheHandlerAndEachFileIsToldOnce)
{
    const QString first = QStringLiteral("/data/%1/queue.json").arg(QUuid::createUuid().toString());
    const QString second = QStringLiteral("/data/%1/book.json").arg(QUuid::createUuid().toString());
    RecoveryNotices::setHandler({});
    QString language = QStringLiteral("English");
    // The text is a function that reads language by reference, so the change made after telling
    // still shows in it.
    RecoveryNotices::post({first, [&language] { return QStringLiteral("queue, ") + language; }, first + ".corrupt"});
    RecoveryNotices::post({first, [] { return QStringLiteral("queue again"); }, {}});

    QList<RecoveryNotices::Notice> told;
    RecoveryNotices::setHandler([&](const RecoveryNotices::Notice& n) { told.append(n); });
    ASSERT_EQ(told.size(), 1);
    language = QStringLiteral("Deutsch");
    EXPECT_EQ(told[0].what(), QStringLiteral("queue, Deutsch")) << "the text is made when it is shown";
    EXPECT_EQ(told[0].keptAs, first + ".corrupt");

    RecoveryNotices::post({second, [] { return QStringLiteral("book"); }, {}});
    RecoveryNotices::post({second, [] { return QStringLiteral("book"); }, {}});
    // Being told from the waiting list counts too, so this adds nothing.
    RecoveryNotices::post({first, [] { return QStringLiteral("queue a third time"); }, {}});
    ASSERT_EQ(told.size(), 2);
    EXPECT_EQ(told[1].what(), QStringLiteral("book"));
    // The handler refers to the local list told, so it must not outlive this test.
    RecoveryNotices::setHandler({});
    EXPECT_EQ(RecoveryNotices::keptAsLine(QStringLiteral("/d/queue.json.corrupt")),
              QStringLiteral("The damaged copy is kept as \u201C/d/queue.json.corrupt\u201D."));
}
