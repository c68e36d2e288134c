/*
 * Gives a test a private set of command line tools, a private temporary folder and small books
 * with known tags and chapters. SetUp links the real tools into one folder, then points the binary
 * resolver and TMPDIR at the test's own folders; TearDown takes both settings back, so the next
 * test starts from the old state. In between, a test may replace or remove a tool, which touches
 * the link and not the installed program.
 */
#include "MetadataWritingFixture.h"

#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "mp4/FtypPatcher.h"
#include "media/BinaryResolver.h"
#include "media/FFmpegArchitecture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>

namespace {

const QStringList fixtureTools{QStringLiteral("mp4tags"), QStringLiteral("mp4art"), QStringLiteral("mp4chaps"),
                               QStringLiteral("ffmpeg")};

// Linking, scripting and removing a tool all take the file name from here, so they meet at the
// same file, suffix included.
QString fixtureToolFile(const QTemporaryDir& dir, const QString& tool)
{
    return dir.filePath(tool + FFmpegArchitecture::current().suffix());
}

} // namespace

void MetadataWritingFixture::SetUp()
{
    for (const QString& tool : fixtureTools) {
        const QString real = tool == QLatin1String("ffmpeg") ? TestMedia::ffmpegPath() : Mp4Test::toolPath(tool);
        // A link needs a real location as its target: a path with a slash is used as it is, a bare
        // name is looked up in PATH. A tool that is not found yields an empty target, and the
        // assertion on the link then names it.
        const QString target = real.contains(QLatin1Char('/')) ? real : QStandardPaths::findExecutable(real);
        ASSERT_TRUE(QFile::link(target, fixtureToolFile(tools, tool))) << tool.toStdString();
    }
    BinaryResolver::setToolsFolderOverride(tools.path());
    // An unset and an empty TMPDIR both read as empty bytes, so the flag is what tells TearDown
    // whether to set or unset it.
    hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    oldTmp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toUtf8());
}

void MetadataWritingFixture::TearDown()
{
    BinaryResolver::setToolsFolderOverride(QString());
    if (hadTmp)
        qputenv("TMPDIR", oldTmp);
    else
        qunsetenv("TMPDIR");
}

void MetadataWritingFixture::scriptTool(const QString& tool, const QString& body)
{
    const QString path = fixtureToolFile(tools, tool);
    // The link has to go before the file is opened: writing through it would overwrite the real
    // tool.
    QFile::remove(path);
    QFile script(path);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(("#!/bin/sh\n" + body + "\n").toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void MetadataWritingFixture::removeTool(const QString& tool)
{
    QFile::remove(fixtureToolFile(tools, tool));
}

QString MetadataWritingFixture::makeBook(const QString& name, const QList<double>& chapterSeconds)
{
    QStringList args;
    QString filter;
    // Each chapter is one input with its own pitch: 300 Hz, 340 Hz, 380 Hz and so on. For two
    // chapters the filter ends up as "[0:a][1:a]concat=n=2:v=0:a=1[a]".
    for (qsizetype i = 0; i < chapterSeconds.size(); ++i) {
        args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
             << QStringLiteral("sine=frequency=%1:duration=%2:sample_rate=44100").arg(300 + 40 * i).arg(chapterSeconds[i]);
        filter += QStringLiteral("[%1:a]").arg(i);
    }
    filter += QStringLiteral("concat=n=%1:v=0:a=1[a]").arg(chapterSeconds.size());
    const QString path = work.filePath(name);
    args << QStringLiteral("-filter_complex") << filter << QStringLiteral("-map") << QStringLiteral("[a]")
         << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QStringLiteral("64k")
         << QStringLiteral("-f") << QStringLiteral("ipod") << path;
    QString error;
    if (!TestMedia::runFFmpeg(args, &error)) {
        // A fatal assertion cannot be used in a function that returns a value, so the failure is
        // recorded and the caller goes on with the path.
        ADD_FAILURE() << error.toStdString();
        return path;
    }
    FtypPatcher::patchMajorBrandToM4B(path);
    return path;
}

BookMetadata MetadataWritingFixture::sampleBook()
{
    BookMetadata book;
    // Accented letters, quotes and a backslash make a title comparison also a check of encoding
    // and escaping.
    book.title = QStringLiteral("The Sm\u00F6rg\u00E5sbord \"Quoted\" Back\\slash");
    book.author = QStringLiteral("Zo\u00EB Ashcombe");
    book.narrator = QStringLiteral("Nils \u00C5berg");
    book.seriesName = QStringLiteral("Harbor Tales");
    book.seriesIndex = 2;
    book.language = QStringLiteral("German");
    book.year = QStringLiteral("2024");
    book.genre = QStringLiteral("Fiction");
    book.summary = QStringLiteral("A long summary\nover two lines");
    book.description = QStringLiteral("Short description");
    book.comment = QStringLiteral("A comment");
    book.copyright = QStringLiteral("\u00A9 2024 House");
    book.publisher = QStringLiteral("Merrow House");
    book.encodedBy = QStringLiteral("Tolvane tests");
    book.coverImageData = TestMedia::makeJpeg(320, 240);
    return book;
}

QList<ChapterInfo> MetadataWritingFixture::sampleChapters(const QList<double>& chapterSeconds, int pictureAt)
{
    QList<ChapterInfo> chapters;
    // Starts are the running sum of the lengths: 1.5, 1.5, 1.5 gives 0, 1.5 and 3.0. A pictureAt
    // of -1 matches no index, so no chapter gets a picture.
    double start = 0;
    for (qsizetype i = 0; i < chapterSeconds.size(); ++i) {
        ChapterInfo c;
        c.title = i == 0 ? QStringLiteral("Prolog \u00FCber \"alles\" \\ fin") : QStringLiteral("Kapitel %1").arg(i + 1);
        c.startTime = start;
        if (i == pictureAt)
            c.artworkData = pngPicture(64, 48, Qt::blue);
        chapters.append(c);
        start += chapterSeconds[i];
    }
    return chapters;
}

QByteArray MetadataWritingFixture::pngPicture(int w, int h, Qt::GlobalColor colour)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}
