/*
 * Checks the helpers used once an export has ended: the duration text, the files a result consists
 * of, the mail link of an error report, and the application and command line for opening a file.
 * The file list tests put empty files into a temporary folder and compare the names that come
 * back. The mail and command line tests work on strings alone and need nothing on disk. The last
 * test points the XDG variables at a temporary home, so that the desktop's own settings don't
 * decide the result, and must read the old values before it overwrites them.
 */
#include "ui/export/window/AssociatedApp.h"
#include "ui/export/window/ErrorReportMail.h"
#include "ui/export/window/ResultFiles.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Creates an empty file, which is enough because the tests look at names only. A failed
// ASSERT_TRUE leaves just this function, so the calling test carries on with the file missing.
void touch(const QString& path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Keeps the order of the URLs, so a comparison also checks the sorting, and drops the folder,
// whose path changes with each run.
QStringList names(const QList<QUrl>& urls)
{
    QStringList out;
    for (const QUrl& u : urls)
        out << u.fileName();
    return out;
}

TEST(ResultFilesTest, DurationTextRoundsAndDropsSecondsFromOneHourOn)
{
    // 59.5 rounds to 60 seconds and carries into "1 min 0 sec". From 3600 on the seconds are
    // dropped, not rounded: 3659 is 1 hr 0 min 59 sec and reads "1 hr", with the zero minutes left
    // out as well.
    const std::pair<double, const char*> cases[] = {
        {0.4, "Total time: 0 sec"},       {59.5, "Total time: 1 min 0 sec"}, {3599, "Total time: 59 min 59 sec"},
        {3600, "Total time: 1 hr"},       {3659, "Total time: 1 hr"},        {3660, "Total time: 1 hr 1 min"},
        {7322, "Total time: 2 hr 2 min"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(ResultFiles::durationText(seconds), QString::fromUtf8(text)) << seconds;
}

TEST(ResultFilesTest, SplitPartsAreTheFirstPartsSiblingsInNaturalOrder)
{
    QTemporaryDir dir;
    // Only parts 1, 2 and 10 belong together. "Part 3.M4B" differs in the case of its ending,
    // ".Book" is hidden, and "Other" and "Book.m4b" have a different name. Plain text sorting
    // would put part 10 before part 2.
    for (const char* name : {"Book - Part 1.m4b", "Book - Part 2.m4b", "Book - Part 10.m4b", "Book - Part 3.M4B",
                             "Other - Part 2.m4b", ".Book - Part 4.m4b", "Book.m4b"})
        touch(dir.filePath(QString::fromUtf8(name)));
    const auto url = [&](const char* name) { return QUrl::fromLocalFile(dir.filePath(QString::fromUtf8(name))); };

    EXPECT_EQ(names(ResultFiles::splitPartFiles(url("Book - Part 1.m4b"))),
              (QStringList{"Book - Part 1.m4b", "Book - Part 2.m4b", "Book - Part 10.m4b"}));
    // A name without a part number stands alone, and so does a later part: starting from part 2
    // gathers neither part 1 nor part 10.
    EXPECT_EQ(names(ResultFiles::splitPartFiles(url("Book.m4b"))), QStringList{"Book.m4b"});
    EXPECT_EQ(names(ResultFiles::splitPartFiles(url("Book - Part 2.m4b"))), QStringList{"Book - Part 2.m4b"});

    // A folder that cannot be listed falls back to the file itself and says why.
    QString failedFolder;
    // The folder "gone" is never created, so listing it has to fail.
    const QUrl missing = QUrl::fromLocalFile(dir.filePath(QStringLiteral("gone/Book - Part 1.m4b")));
    EXPECT_EQ(ResultFiles::splitPartFiles(missing, [&](const QString& folder, const QString&) { failedFolder = folder; }),
              QList<QUrl>{missing});
    // The callback gets the folder's bare name, not its full path.
    EXPECT_EQ(failedFolder, QStringLiteral("gone"));
}

TEST(ResultFilesTest, ChapterFilesMatchTheFormatInAnyCaseAndSkipHiddenFiles)
{
    QTemporaryDir dir;
    for (const char* name : {"01.mp3", "02.MP3", "10.mp3", "cover.jpg", ".03.mp3", "04.m4a"})
        touch(dir.filePath(QString::fromUtf8(name)));
    // Unlike the split parts above, the ending matches in either case, so "02.MP3" counts.
    EXPECT_EQ(names(ResultFiles::chapterFiles(QUrl::fromLocalFile(dir.path()), OutputFormat::mp3)),
              (QStringList{"01.mp3", "02.MP3", "10.mp3"}));
    EXPECT_EQ(names(ResultFiles::chapterFiles(QUrl::fromLocalFile(dir.path()), OutputFormat::m4a)), QStringList{"04.m4a"});
    // A file is no folder: nothing to open.
    EXPECT_TRUE(ResultFiles::chapterFiles(QUrl::fromLocalFile(dir.filePath(QStringLiteral("01.mp3"))), OutputFormat::mp3)
                    .isEmpty());
}

TEST(ErrorReportMailTest, EncodesEverythingButLettersDigitsAndFourMarks)
{
    // Letters beyond ASCII, such as é, Ω or 東, stay as they are. Curly quotes and the dash are no
    // letters, so their UTF-8 bytes are written out: “ becomes the three bytes %E2%80%9C. A
    // percent sign in the text turns into %25, otherwise it would read as the start of an escape.
    const std::pair<const char*, const char*> cases[] = {
        {"a&b=c?d#e+f", "a%26b%3Dc%3Fd%23e%2Bf"},
        {"line one\nline two", "line%20one%0Aline%20two"},
        {"-_.~", "-_.~"},
        {"Café ñ Ωμέγα 東京", "Café%20ñ%20Ωμέγα%20東京"},
        {"“quoted” — dash", "%E2%80%9Cquoted%E2%80%9D%20%E2%80%94%20dash"},
        {"100%", "100%25"},
    };
    for (const auto& [text, encoded] : cases)
        EXPECT_EQ(ErrorReportMail::encode(QString::fromUtf8(text)), QString::fromUtf8(encoded)) << text;
}

TEST(ErrorReportMailTest, TheLinkCarriesSubjectAndBodyAndCutsALongBodyWhole)
{
    const auto draft = ErrorReportMail::compose(QStringLiteral("help@example.org"), QStringLiteral("a&b\nc"));
    ASSERT_TRUE(draft);
    // The ampersand of the text is %26, so the only bare one is the separator between subject and
    // body.
    EXPECT_EQ(draft->url.toString(QUrl::FullyEncoded),
              QStringLiteral("mailto:help@example.org?subject=Tolvane%20Error%20Report&body=a%26b%0Ac"));
    EXPECT_FALSE(draft->bodyCut);

    // Without a body the parameter is left out altogether, not sent empty.
    const auto subjectOnly = ErrorReportMail::compose(QStringLiteral("help@example.org"), std::nullopt);
    ASSERT_TRUE(subjectOnly);
    EXPECT_FALSE(subjectOnly->url.toString().contains(QStringLiteral("body")));

    // Each ampersand takes three characters, so the body alone needs 2000 + 3 * 400 = 3200 and
    // exceeds the limit of 3000. The é counts as one character, which places the cut among the
    // ampersands, where it could split a "%26".
    const auto cut = ErrorReportMail::compose(QStringLiteral("help@example.org"), QString(2000, QChar(0x00E9)) + QString(400, QLatin1Char('&')), 3000);
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->bodyCut);
    const QString link = cut->url.toString();
    EXPECT_LE(link.size(), 3000);
    EXPECT_TRUE(link.endsWith(QStringLiteral("%26"))) << "cut between two encoded characters";
    // An empty address yields no draft at all.
    EXPECT_FALSE(ErrorReportMail::compose(QString(), QStringLiteral("x")));
}

TEST(AssociatedAppTest, CommandLinesExpandFieldCodesWithoutAShell)
{
    // A shell would split this name at the semicolon and the spaces. Here it has to arrive as one
    // argument, unchanged.
    const QList<QUrl> files{QUrl::fromLocalFile(QStringLiteral("/b/one; rm -rf ~.m4b")),
                            QUrl::fromLocalFile(QStringLiteral("/b/two.m4b"))};
    EXPECT_EQ(AssociatedApp::commandLine(QStringLiteral("player --enqueue %F"), files),
              (QStringList{"player", "--enqueue", "/b/one; rm -rf ~.m4b", "/b/two.m4b"}));
    // Quotes keep a program path with a space in one piece. %u takes the first file only, as a
    // URL, and %i adds no argument.
    EXPECT_EQ(AssociatedApp::commandLine(QStringLiteral("\"/opt/My Player/run\" %u %i"), files),
              (QStringList{"/opt/My Player/run", QUrl::fromLocalFile(QStringLiteral("/b/one; rm -rf ~.m4b")).toString()}));
    // With no field code in the line, the files are appended at the end.
    EXPECT_EQ(AssociatedApp::commandLine(QStringLiteral("player"), files),
              (QStringList{"player", "/b/one; rm -rf ~.m4b", "/b/two.m4b"}));
    // The doubled percent sign becomes a literal one and isn't taken for a field code.
    EXPECT_EQ(AssociatedApp::commandLine(QStringLiteral("player 100%% %f"), {files.first()}),
              (QStringList{"player", "100%", "/b/one; rm -rf ~.m4b"}));
    EXPECT_FALSE(AssociatedApp::commandLine(QString(), files));
}

TEST(AssociatedAppTest, FindsTheDefaultApplicationOfTheMimeTypeInOrder)
{
    QTemporaryDir home;
    const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    const QByteArray oldDirs = qgetenv("XDG_DATA_DIRS");
    const QByteArray oldConfigDirs = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    // The system-wide lists point to a folder that is never created, so applications installed on
    // the machine can't be found.
    qputenv("XDG_DATA_DIRS", home.filePath(QStringLiteral("none")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", home.filePath(QStringLiteral("none")).toUtf8());
    QDir().mkpath(home.filePath(QStringLiteral("config")));
    QDir().mkpath(home.filePath(QStringLiteral("data/applications")));

    // Has to run before the files below are written, while the temporary home is still empty.
    EXPECT_FALSE(AssociatedApp::forFormat(OutputFormat::m4b)) << "nothing set: no Open item";

    const auto writeFile = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    writeFile(home.filePath(QStringLiteral("data/applications/org.test.Books.desktop")),
              "[Desktop Entry]\nType=Application\nName=Test Books\nExec=testbooks %F\n");
    writeFile(home.filePath(QStringLiteral("data/applications/org.test.Music.desktop")),
              "[Desktop Entry]\nType=Application\nName=Test Music\nExec=testmusic %U\n");
    // No entry exists for audio/x-m4b, so the lookup has to go on to audio/mp4. For audio/mpeg the
    // first name has no desktop file, so the second one must be taken.
    writeFile(home.filePath(QStringLiteral("config/mimeapps.list")),
              "[Default Applications]\naudio/mp4=org.test.Books.desktop\naudio/mpeg=missing.desktop;org.test.Music.desktop\n");

    const auto m4b = AssociatedApp::forFormat(OutputFormat::m4b);
    ASSERT_TRUE(m4b) << "audio/x-m4b unset, audio/mp4 next";
    EXPECT_EQ(m4b->name, QStringLiteral("Test Books"));
    // The file is not created by the test: the ending of its name decides, in upper case too.
    const auto mp3 = AssociatedApp::forFile(QUrl::fromLocalFile(QStringLiteral("/x/Book.MP3")));
    ASSERT_TRUE(mp3);
    EXPECT_EQ(mp3->name, QStringLiteral("Test Music"));
    // Without a file the answer is the same application as for M4B.
    EXPECT_EQ(AssociatedApp::forFile(std::nullopt)->name, QStringLiteral("Test Books"));

    qputenv("XDG_CONFIG_HOME", oldConfig);
    qputenv("XDG_DATA_HOME", oldData);
    qputenv("XDG_DATA_DIRS", oldDirs);
    qputenv("XDG_CONFIG_DIRS", oldConfigDirs);
    // qgetenv returns an empty value for an unset variable too, and qputenv has just set it to
    // that. Unsetting it here keeps later tests from finding a variable that is present but empty.
    if (oldConfig.isEmpty())
        qunsetenv("XDG_CONFIG_HOME");
    if (oldData.isEmpty())
        qunsetenv("XDG_DATA_HOME");
    if (oldDirs.isEmpty())
        qunsetenv("XDG_DATA_DIRS");
    if (oldConfigDirs.isEmpty())
        qunsetenv("XDG_CONFIG_DIRS");
}

} // namespace
