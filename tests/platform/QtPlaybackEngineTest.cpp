#include "ProcessBounds.h"
#include "TestMedia.h"
#include "TestSoundServer.h"

#include "platform/QtPlaybackEngine.h"

#include <QAudioDevice>
#include <QElapsedTimer>
#include <QFile>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

// Plays one second of a real file through Qt Multimedia, ending at a forward
// end time inside the file.
TEST(QtPlaybackEngineSmoke, PlaysToForwardEndTime)
{
    TestSoundServer::ensure();
    if (QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "no audio output device on this machine, so nothing can be played";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("tone.m4a");
    ASSERT_TRUE(TestMedia::makeTone(file, 3));

    QtPlaybackEngineFactory factory;
    auto engine = factory.makeEngine(factory.makeAsset(QUrl::fromLocalFile(file)), 1.0);
    QSignalSpy status(engine.get(), &PlaybackEngine::statusChanged);
    QSignalSpy ended(engine.get(), &PlaybackEngine::playedToEnd);
    ASSERT_TRUE(status.wait(workBoundMs) || engine->status() != PlaybackEngine::Status::unknown);
    if (engine->status() == PlaybackEngine::Status::failed)
        GTEST_SKIP() << "the media backend cannot open AAC here (missing decoder plugin)";
    ASSERT_EQ(engine->status(), PlaybackEngine::Status::readyToPlay);
    EXPECT_NEAR(engine->itemDuration(), 3.0, 0.2);

    engine->setRate(1.0f);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(ended.wait(workBoundMs));
    EXPECT_GE(clock.elapsed(), 700);
    // The end is watched from the event loop, which a busy machine can hold
    // up for some tenths of a second: the engine must have stopped past its
    // end time and well before the file's own end at 3 s.
    EXPECT_GE(engine->currentTime(), 0.7);
    EXPECT_LT(engine->currentTime(), 2.0);
    EXPECT_FLOAT_EQ(engine->rate(), 0.0f) << "the engine pauses at its end";
}

// A file that holds no audio fails rather than hanging or reporting ready.
TEST(QtPlaybackEngineSmoke, UnreadableFileFails)
{
    // Without an output every item fails, so the result would say nothing.
    TestSoundServer::ensure();
    if (QMediaDevices::audioOutputs().isEmpty())
        GTEST_SKIP() << "no audio output device on this machine, so nothing can be played";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("noise.mp3");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(4096, '\x5a'));
    f.close();
    QtPlaybackEngineFactory factory;
    auto engine = factory.makeEngine(factory.makeAsset(QUrl::fromLocalFile(file)), std::nullopt);
    QSignalSpy status(engine.get(), &PlaybackEngine::statusChanged);
    QElapsedTimer clock;
    clock.start();
    while (engine->status() == PlaybackEngine::Status::unknown && clock.elapsed() < 10000)
        QTest::qWait(20);
    EXPECT_EQ(engine->status(), PlaybackEngine::Status::failed);
}
