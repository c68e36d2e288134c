/*
 * Makes a short tone under three file extensions and a small picture, expecting over 1000 bytes in
 * each tone and some in the picture.
 */
#include "TestMedia.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

TEST(TestMedia, MakesShortFixturesWithLavfi)
{
    QTemporaryDir dir;
    for (const char* name : {"a.m4a", "b.mp3", "c.wav"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(TestMedia::makeTone(path, 1.0)) << name;
        EXPECT_GT(QFileInfo(path).size(), 1000) << name;
    }
    EXPECT_FALSE(TestMedia::makeJpeg(64, 64).isEmpty());
}
