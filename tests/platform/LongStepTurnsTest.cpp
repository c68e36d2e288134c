#include "platform/LongStepTurns.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QTest>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Input that comes from a source of its own while a step runs, as the
// display server's events do: a byte written to a socket.
struct Input {
    Input()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        notifier = std::make_unique<QSocketNotifier>(fds[0], QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [this] {
            char c = 0;
            EXPECT_EQ(::read(fds[0], &c, 1), 1);
            seen << QStringLiteral("input");
        });
    }
    ~Input()
    {
        notifier.reset();
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void arrive() { EXPECT_EQ(::write(fds[1], "x", 1), 1); }

    int fds[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier;
    QStringList seen;
};

} // namespace

TEST(LongStepTurns, InputThatComesDuringALongStepIsTakenBeforeTheNextOne)
{
    // Long steps posted together (by workers finishing one after another),
    // and steps posted by a step for the next pass; input comes while the
    // first runs.
    const struct {
        const char* name;
        bool secondPostedByTheFirst;
    } rows[] = {{"posted together", false}, {"the second posted by the first", true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Input input;
        QObject context;
        const auto post = [&](const QString& name, std::function<void()> also) {
            QMetaObject::invokeMethod(
                &context,
                [&, name, also] {
                    LongStepTurns::run(&context, [&, name, also] {
                        input.seen << name;
                        if (also)
                            also();
                    });
                },
                Qt::QueuedConnection);
        };
        const auto second = [&] { post(QStringLiteral("second"), {}); };
        post(QStringLiteral("first"), [&, row] {
            input.arrive();
            if (row.secondPostedByTheFirst)
                second();
        });
        if (!row.secondPostedByTheFirst)
            second();
        ASSERT_TRUE(QTest::qWaitFor([&] { return input.seen.size() == 3; }, 10000)) << input.seen.join(u' ').toStdString();
        EXPECT_EQ(input.seen, (QStringList{QStringLiteral("first"), QStringLiteral("input"), QStringLiteral("second")}));
    }
}

TEST(LongStepTurns, AStepAfterAQuietTurnRunsAtOnceAndAPutOffStepGoesWithItsContext)
{
    QObject context;
    QStringList ran;
    // Nothing long ran in the last two turns: at once.
    for (int turn = 0; turn < 3; ++turn)
        QCoreApplication::processEvents();
    LongStepTurns::run(&context, [&] { ran << QStringLiteral("alone"); });
    EXPECT_EQ(ran, QStringList{QStringLiteral("alone")});

    // Straight after it: put off, and dropped with its context (the one put
    // off first would run first).
    auto gone = std::make_unique<QObject>();
    LongStepTurns::run(gone.get(), [&] { ran << QStringLiteral("dropped"); });
    LongStepTurns::run(&context, [&] { ran << QStringLiteral("later"); });
    EXPECT_EQ(ran.size(), 1);
    gone.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran.size() == 2; }, 10000));
    EXPECT_EQ(ran, (QStringList{QStringLiteral("alone"), QStringLiteral("later")}));
}

TEST(LongStepTurns, StepsPutOffTogetherEachWaitForTheInputThatCameBeforeThem)
{
    // A long step asks for three more at once (a book staged, and the views
    // and the library told of it); input comes during each of them.
    Input input;
    QObject context;
    auto gone = std::make_unique<QObject>();
    const QStringList later{QStringLiteral("menus"), QStringLiteral("list"), QStringLiteral("library")};
    LongStepTurns::run(&context, [&] {
        input.seen << QStringLiteral("staging");
        input.arrive();
        LongStepTurns::run(gone.get(), [&] { input.seen << QStringLiteral("dropped"); });
        for (const QString& name : later)
            LongStepTurns::run(&context, [&, name] {
                input.seen << name;
                if (name != later.last())
                    input.arrive();
            });
        gone.reset();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return input.seen.size() == 7; }, 10000)) << input.seen.join(u' ').toStdString();
    EXPECT_EQ(input.seen.join(u' ').toStdString(), "staging input menus input list input library");
    // The last ran two turns ago at most: a step asked for now comes after
    // the turns it needs, not before the rest.
    bool ran = false;
    LongStepTurns::run(&context, [&] { ran = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return ran; }, 10000));
}
