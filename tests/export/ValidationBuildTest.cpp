/*
 * Runs the export validation on real media files and checks what it reports about them. Two base
 * recordings are encoded once for the suite; a build starts as a copy of one and then gets
 * chapters, tags, language and cover from command-line tools and the project's own writer. The
 * expected book stays the same in the fixture's fields, so a fault comes from varying the file.
 * Results are read as report objects, as report text or, in the last test, as lines of the shared
 * diagnostic logger, whose session and folder have to be reset afterwards.
 */
#include "Mp4TestSupport.h"
#include "TestMedia.h"
#include "mp4/MP4LanguageAtomWriter.h"
#include "platform/ExportDiagnosticLogger.h"
#include "export/validation/ExportValidationService.h"
#include "media/BinaryResolver.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <future>

namespace {

// A built book made in the test: three chapters of 4 s, tags, language and a
// cover written with the project's own tools, checked against this book.
class ValidationBuildFixture : public ::testing::Test {
protected:
    // Encoded audio of 12 s and 6 s, made once and copied by each build.
    static void SetUpTestSuite()
    {
        // The override is global to the process: it is set before the first encoding and stays
        // until TearDownTestSuite clears it.
        BinaryResolver::setToolsFolderOverride(QStringLiteral(TOLVANE_TOOLS_DIR));
        baseDir = new QTemporaryDir;
        // Gives base12.m4b and base6.m4b; make() derives the same names from Build::seconds, so a
        // new length has to be added here too.
        for (int seconds : {12, 6})
            TestMedia::runFFmpeg({"-f", "lavfi", "-i", QStringLiteral("anoisesrc=d=%1:c=pink:a=0.4:r=44100").arg(seconds),
                                  "-ac", "2", "-c:a", "aac", "-b:a", "128k", "-f", "mp4",
                                  baseDir->filePath(QStringLiteral("base%1.m4b").arg(seconds))});
    }
    static void TearDownTestSuite()
    {
        BinaryResolver::setToolsFolderOverride(QString());
        delete baseDir;
        baseDir = nullptr;
    }
    // A pointer rather than a plain object, so that the folder is made and removed with the suite;
    // deleting it removes the recordings as well.
    static inline QTemporaryDir* baseDir = nullptr;

    // The defaults agree with the book from SetUp(), so changing one field gives a file with one
    // intended fault. `seconds` has to be 12 or 6, the lengths that were encoded.
    struct Build {
        double seconds = 12;
        QStringList chapterLines{"00:00:00.000 Opening", "00:00:04.000 Middle", "00:00:08.000 Ending"};
        QString artist = QStringLiteral("Ann Author");
        bool cover = true;
    };

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        book.title = QStringLiteral("The Test Book");
        book.author = QStringLiteral("Ann Author");
        book.narrator = QStringLiteral("Ned Narrator");
        book.year = QStringLiteral("2019");
        book.genre = QStringLiteral("Fantasy");
        book.language = QStringLiteral("English");
        book.coverImageData = TestMedia::makeJpeg(64, 64);
        // Three chapters of one 4 s track each add up to the 12 s of the default build, and the
        // titles match its chapter lines.
        for (const char* title : {"Opening", "Middle", "Ending"}) {
            Bookmark b;
            b.title = QString::fromUtf8(title);
            TrackFields f;
            f.url = QUrl::fromLocalFile(QStringLiteral("/src/%1.mp3").arg(b.title));
            f.duration = 4;
            b.tracks << Track(f);
            chapters << b;
        }
        settings = ExportSettings::defaults();
    }

    // Copies a base recording and writes chapters, tags, language and cover into it in turn. Each
    // call within a test needs a new name, because QFile::copy does not overwrite an existing
    // file.
    QString make(const QString& name, const Build& build)
    {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QFile::copy(baseDir->filePath(QStringLiteral("base%1.m4b").arg(int(build.seconds))), path));
        // mp4chaps imports from a text file beside the book, found by its name: good.m4b goes with
        // good.chapters.txt.
        QFile chapterFile(path.left(path.lastIndexOf(QLatin1Char('.'))) + QStringLiteral(".chapters.txt"));
        EXPECT_TRUE(chapterFile.open(QIODevice::WriteOnly));
        chapterFile.write(build.chapterLines.join(QLatin1Char('\n')).toUtf8() + "\n");
        // Closed here, so that the lines are flushed to disk before another process reads them.
        chapterFile.close();
        EXPECT_EQ(Mp4Test::runTool("mp4chaps", {"--import", "--chapter-qt", path}).exitCode, 0);
        // The year is written as a full date while the book says just 2019; the good build still
        // has to pass, so a date within the right year counts as a match.
        EXPECT_EQ(Mp4Test::runTool("mp4tags", {"-song", book.title, "-album", book.title, "-artist", build.artist,
                                               "-albumartist", *book.author, "-writer", *book.narrator, "-year",
                                               "2019-05-04", "-genre", *book.genre, "-type", "zedudizok", path})
                      .exitCode,
                  0);
        MP4LanguageAtomWriter::writeLanguage(*book.language, QStringLiteral("eng"), path);
        if (build.cover) {
            // Every build of a test uses this one file name, so builds have to be made one after
            // another.
            const QString jpeg = dir.filePath(QStringLiteral("cover.jpg"));
            QFile f(jpeg);
            EXPECT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(*book.coverImageData);
            f.close();
            EXPECT_EQ(Mp4Test::runTool("mp4art", {"--add", jpeg, path}).exitCode, 0);
        }
        return path;
    }

    // Validates with a service object of its own for each call, which lets
    // BrokenBuildsNameTheirFault run several calls at once; they share the fixture's fields, which
    // must not be changed meanwhile.
    QString reportFor(const QString& path)
    {
        return ExportValidationService::makeReportText(
            ExportValidationService().validateAll(QUrl::fromLocalFile(path), settings, book, chapters), settings);
    }

    QTemporaryDir dir;
    BookMetadata book;
    QList<Bookmark> chapters;
    ExportSettings settings;
};

} // namespace

TEST_F(ValidationBuildFixture, GoodBuildPassesEveryCheck)
{
    const QString path = make(QStringLiteral("good.m4b"), Build{});
    const auto reports = ExportValidationService().validateAll(QUrl::fromLocalFile(path), settings, book, chapters);
    ASSERT_EQ(reports.size(), 1);
    const QString text = ExportValidationService::makeReportText(reports, settings);
    EXPECT_TRUE(text.contains(QStringLiteral("[PASS] ALL CHECKS PASSED  ("))) << text.toStdString();
    // A skipped check is accepted too: with default settings some properties have no fixed value
    // to compare.
    for (const auto& c : reports.first().checks)
        EXPECT_TRUE(c.status == ValidationStatus::pass || c.status == ValidationStatus::skip)
            << c.category.toStdString() << ": " << c.actual.toStdString();
    const auto& rows = reports.first().metadataDump;
    ASSERT_FALSE(rows.isEmpty());
    // The book holds the name "English" while the file holds a code, so the expected side of this
    // row is the name turned into "eng".
    EXPECT_EQ(rows.last(), (MetadataEntry{"Language (mdhd)", "eng", "eng", ValidationStatus::pass}));
    for (const auto& row : rows)
        EXPECT_NE(row.status, ValidationStatus::fail) << row.label.toStdString();
    ASSERT_EQ(reports.first().chaptersComparison.size(), 3);
    EXPECT_TRUE(reports.first().chaptersComparison[2].titleMatch);
    EXPECT_TRUE(text.contains(QStringLiteral("[PASS] Cover Art ")));
}

// Each case differs from a good build in one respect, and its report has to list that fault as a
// whole line in the summary under the verdict.
TEST_F(ValidationBuildFixture, BrokenBuildsNameTheirFault)
{
    struct Case {
        const char* name;
        Build build;
        const char* failingLine;
    };
    Build missingChapter;
    missingChapter.chapterLines.removeLast();
    Build changedTag;
    changedTag.artist = QStringLiteral("Someone Else");
    // The chapter times are moved to fit into 6 s while count and titles stay right, so the length
    // is what differs: 6 s short, beyond the 5 s up to which a difference only warns.
    Build shorter;
    shorter.seconds = 6;
    shorter.chapterLines = {"00:00:00.000 Opening", "00:00:02.000 Middle", "00:00:04.000 Ending"};
    Build noCover;
    noCover.cover = false;
    const Case cases[] = {
        {"missing-chapter.m4b", missingChapter, "  - Chapter Count: 2  expected: 3"},
        {"changed-tag.m4b", changedTag, "  - Author: Someone Else  expected: Ann Author"},
        {"shorter.m4b", shorter, "  - Duration: 0m 06s  expected: 0m 12s"},
        {"no-cover.m4b", noCover, "  - Cover Art: absent  expected: present"},
    };
    // All files are finished before the first check starts, since make() calls share the cover
    // file.
    QList<QString> paths;
    for (const Case& c : cases)
        paths << make(QString::fromUtf8(c.name), c.build);
    // The four files are checked side by side: each check mostly waits for ffmpeg.
    std::vector<std::future<QString>> texts;
    // `path` is captured by value because the loop variable is gone before the task ends. The
    // futures come from std::async, so their destructors wait and no task outlives the fixture it
    // uses through `this`.
    for (const QString& path : paths)
        texts.push_back(std::async(std::launch::async, [this, path] { return reportFor(path); }));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const QString text = texts[i].get();
        EXPECT_TRUE(text.contains(QStringLiteral("\n[FAIL] "))) << c.name;
        // The line breaks on both sides make this a match of the whole line, so extra text before
        // or after the fault would be noticed.
        EXPECT_TRUE(text.contains(QLatin1Char('\n') + QString::fromUtf8(c.failingLine) + QLatin1Char('\n')))
            << c.name << "\n" << text.toStdString();
    }
    // Relies on the missing-chapter case being first in `cases`: its third chapter keeps a row in
    // the comparison although the file has two.
    EXPECT_TRUE(reportFor(paths[0]).contains(QStringLiteral("[FAIL]  3. (missing from output)")));
}

// Takes a file that is no MP4 and then a path with no file. Both still give one report, with the
// trouble recorded as check results.
TEST_F(ValidationBuildFixture, MissingOrBrokenFileNeverThrows)
{
    const QString junk = dir.filePath(QStringLiteral("junk.m4b"));
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an mp4 at all");
    f.close();
    const auto reports = ExportValidationService().validateAll(QUrl::fromLocalFile(junk), settings, book, chapters);
    ASSERT_EQ(reports.size(), 1);
    const auto& checks = reports.first().checks;
    // The first check is about the file being there, so junk passes it; the failure to read it
    // shows at index 2, as a warning.
    EXPECT_EQ(checks[0].status, ValidationStatus::pass);
    EXPECT_EQ(checks[2].category, QStringLiteral("FFprobe"));
    EXPECT_EQ(checks[2].status, ValidationStatus::warn);
    // Every expected chapter gets a row even when none could be read from the file.
    EXPECT_EQ(reports.first().chaptersComparison.size(), 3);

    const auto gone = ExportValidationService().validateAll(QUrl::fromLocalFile(dir.filePath("gone.m4b")), settings,
                                                            book, chapters);
    ASSERT_EQ(gone.size(), 1);
    EXPECT_EQ(gone.first().checks[0].status, ValidationStatus::fail);
    EXPECT_EQ(gone.first().fileSize, 0u);
}

TEST_F(ValidationBuildFixture, PerChapterMp3BuildComparesEachFileWithItsChapter)
{
    QDir(dir.path()).mkdir(QStringLiteral("mp3"));
    // One ffmpeg run writes the three chapter files; the third is 6 s too long.
    QStringList args{"-f", "lavfi", "-i", "anoisesrc=d=4:a=0.3", "-f", "lavfi", "-i", "anoisesrc=d=10:a=0.3"};
    // Files 1 and 2 take the 4 s input and file 3 the 10 s one. The leading numbers put the files
    // in chapter order, which the report indexes below rely on.
    for (int i = 0; i < 3; ++i)
        args << "-map" << (i == 2 ? "1:a" : "0:a") << "-ac" << "2" << "-c:a" << "libmp3lame" << "-b:a" << "128k"
             << "-metadata" << "artist=Ann Author" << "-metadata" << "language=eng" << "-id3v2_version" << "3"
             << dir.filePath(QStringLiteral("mp3/%1 chapter.mp3").arg(i + 1));
    ASSERT_TRUE(TestMedia::runFFmpeg(args));
    settings.outputFormat = OutputFormat::mp3;
    const auto reports
        = ExportValidationService().validateAll(QUrl::fromLocalFile(dir.filePath("mp3")), settings, book, chapters);
    ASSERT_EQ(reports.size(), 3);
    // Gives an empty check when the category is absent; the detail compared below then would not
    // match either.
    const auto durationCheck = [](const FileValidationReport& r) {
        for (const auto& c : r.checks)
            if (c.category == QStringLiteral("Chapter Duration"))
                return c;
        return ValidationCheck{};
    };
    EXPECT_EQ(durationCheck(reports[0]).status, ValidationStatus::pass);
    EXPECT_EQ(durationCheck(reports[0]).detail, QStringLiteral("Matches bookmark \"Opening\""));
    EXPECT_EQ(durationCheck(reports[2]).status, ValidationStatus::fail);
    // A file that is one chapter has no chapter list to compare; its length is checked against its
    // bookmark instead.
    EXPECT_TRUE(reports[0].chaptersComparison.isEmpty());
    const auto codec = reports[0].checks[2];
    EXPECT_EQ(codec.category, QStringLiteral("Codec"));
    EXPECT_EQ(codec.status, ValidationStatus::pass);
    // Starts as false, so a report without an "Author" check fails the test as well.
    bool authorPassed = false;
    for (const auto& c : reports[0].checks)
        if (c.category == QStringLiteral("Author"))
            authorPassed = c.status == ValidationStatus::pass;
    EXPECT_TRUE(authorPassed);
    for (const auto& row : reports[0].metadataDump)
        EXPECT_NE(row.label, QStringLiteral("Language (mdhd)"));
    // Per chapter: the chapter's duration check comes after the cover check;
    // the language tag is read from the ID3 frame.
    const auto& checks = reports[0].checks;
    EXPECT_EQ(checks.last().category, QStringLiteral("Chapter Duration"));
    EXPECT_EQ(checks.at(checks.size() - 2).category, QStringLiteral("Cover Art"));
    EXPECT_EQ(checks.at(checks.size() - 3).category, QStringLiteral("Language (TLAN)"));
    EXPECT_EQ(checks.at(checks.size() - 3).status, ValidationStatus::pass);
}

TEST_F(ValidationBuildFixture, ReportGoesToAnActiveLogOnly)
{
    const QString path = dir.filePath(QStringLiteral("never-built.m4b"));
    ExportDiagnosticLogger::setLogFolder(dir.path());
    auto& logger = ExportDiagnosticLogger::shared();
    // The logger is shared by the whole process, so a session left open elsewhere is ended before
    // the first validation.
    logger.endSession();
    ExportValidationService().validate(QUrl::fromLocalFile(path), settings, book, chapters);
    EXPECT_TRUE(logger.lines().isEmpty());
    logger.startSilentSession();
    ExportValidationService().validate(QUrl::fromLocalFile(path), settings, book, chapters);
    // The lines are copied before the session is ended, and the assertions wait until the logger
    // has been reset.
    const QStringList lines = logger.lines();
    logger.endSession();
    // The folder belongs to this test and goes away with the fixture, so the shared logger must
    // not keep pointing at it.
    ExportDiagnosticLogger::setLogFolder({});
    QCoreApplication::processEvents();
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines.last().startsWith(QStringLiteral("\nEXPORT VALIDATION REPORT\n"))) << lines.join("|").toStdString();
    EXPECT_TRUE(lines.last().contains(QStringLiteral("[FAIL] File Exists ")));
}
