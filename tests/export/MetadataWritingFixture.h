#pragma once

#include "export/ChapterInfo.h"
#include "export/tags/DefaultMetadataWritingService.h"
#include "import/tags/MetadataItem.h"
#include "model/BookMetadata.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A temporary folder that stands in for the user's temporary folder (so
// left-over work files can be seen) and a tools folder whose tools are the
// real ones unless a test replaces one with a script.
class MetadataWritingFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces `tool` by a shell script with `body` (run by /bin/sh).
    void scriptTool(const QString& tool, const QString& body);
    void removeTool(const QString& tool);

    // A book made with ffmpeg: one AAC tone per chapter, joined, `seconds`
    // each; brand set to "M4B " as the build does.
    QString makeBook(const QString& name, const QList<double>& chapterSeconds);

    static BookMetadata sampleBook();
    static QList<ChapterInfo> sampleChapters(const QList<double>& chapterSeconds, int pictureAt = 1);
    static QByteArray pngPicture(int w, int h, Qt::GlobalColor colour);

    QTemporaryDir work;         // books and outputs
    QTemporaryDir temp;         // the temporary folder while the test runs
    QTemporaryDir tools;
    QByteArray oldTmp;
    bool hadTmp = false;
};
