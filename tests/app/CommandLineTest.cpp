/*
 * Checks how command-line words turn into a request, an output text and an exit code. Some tests
 * call the parsing functions in this process, with strings taking the place of standard output and
 * standard error. Others start the built executable and look at its exit status and at what it
 * wrote, which also covers the order of its start-up. Those child processes get an environment
 * from one helper, rooted in a temporary folder made for each case, so runs share no saved state.
 * Many tests are tables: a local Case struct, a list of rows and one loop, with the arguments
 * added to failure messages.
 */
#include "app/CommandLine.h"
#include "platform/BuildInfo.h"
#include "ProcessBounds.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <gtest/gtest.h>

namespace {

// What one parse left behind: the request itself, and the text written to each of the two streams,
// kept apart so that a test can tell which one was used.
struct Parsed {
    CommandLineRequest request;
    QString out;
    QString err;
};

// Relative file names are resolved against `workingDir`, so with the default "a.mp3" becomes
// /books/a.mp3. The folder need not exist for the tests here.
Parsed parse(const QStringList& args, const QString& workingDir = QStringLiteral("/books"))
{
    Parsed p;
    // The streams write through pointers into `p`, so `p` has to be declared before them and
    // outlive them.
    QTextStream out(&p.out);
    QTextStream err(&p.err);
    // The program name goes first, as in argv, so callers pass only the words after it.
    p.request = parseCommandLine(QStringList{QStringLiteral("tolvane")} + args, workingDir, out, err);
    return p;
}

// TOLVANE_TOOLS_DIR has to be a string literal set by the build, because it is joined to the rest
// of the path at compile time.
const QString commandLineExe = QStringLiteral(TOLVANE_TOOLS_DIR "/../tolvane");

QProcessEnvironment offscreenEnv(const QString& root)
{
    // Starting from the inherited environment keeps what the child needs to run, such as library
    // paths; the inserts below replace inherited values of the same name.
    auto env = QProcessEnvironment::systemEnvironment();
    // Qt's offscreen platform draws without a display, so a window can open on a machine that has
    // none.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Should an option be ignored, the window quits by itself instead of hanging.
    env.insert(QStringLiteral("TOLVANE_AUTOQUIT_MS"), QStringLiteral("3000"));
    // These three keep the child's data, settings and cache under `root` instead of the user's own
    // folders. The caller has to keep `root` alive until the process ends.
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    return env;
}

} // namespace

TEST(CommandLine, HelpAndVersionPrintAndEnd)
{
    const Parsed help = parse({QStringLiteral("--help")});
    EXPECT_FALSE(help.request.run);
    EXPECT_EQ(help.request.exitCode, 0);
    EXPECT_TRUE(help.out.contains(QStringLiteral("--version"))) << help.out.toStdString();
    EXPECT_TRUE(help.err.isEmpty());

    for (const QString& option : {QStringLiteral("--version"), QStringLiteral("-v")}) {
        const Parsed version = parse({option});
        EXPECT_FALSE(version.request.run);
        EXPECT_EQ(version.request.exitCode, 0);
        // Compared as a whole, so an extra line or a missing line end fails.
        EXPECT_EQ(version.out, QStringLiteral("Tolvane ") + BuildInfo::versionText() + QLatin1Char('\n'));
    }
}

TEST(CommandLine, AnUnknownOptionPrintsTheUsageToStandardErrorAndEndsWithTwo)
{
    // A valid file name stands beside the unknown option to show that it does not rescue the
    // command line.
    const Parsed p = parse({QStringLiteral("--frobnicate"), QStringLiteral("a.mp3")});
    EXPECT_FALSE(p.request.run);
    EXPECT_EQ(p.request.exitCode, 2);
    EXPECT_TRUE(p.out.isEmpty());
    EXPECT_TRUE(p.err.contains(QStringLiteral("frobnicate"))) << p.err.toStdString();
    EXPECT_TRUE(p.err.contains(QStringLiteral("Usage:"))) << p.err.toStdString();
}

TEST(CommandLine, FilesAndFoldersBecomeAbsoluteUrls)
{
    const Parsed p = parse({QStringLiteral("a.mp3"), QStringLiteral("/audio/Disc 2"), QStringLiteral("file:///x/b.m4b"),
                            QStringLiteral("--"), QStringLiteral("-odd name.mp3")});
    ASSERT_TRUE(p.request.run);
    // The order of the arguments is kept. A relative name is joined to /books, an absolute path
    // and a file URL stay where they point, and after "--" a leading dash is part of the name. The
    // expected list stands in parentheses because the macro would otherwise split it at its
    // commas.
    EXPECT_EQ(p.request.files,
              (QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/books/a.mp3")),
                           QUrl::fromLocalFile(QStringLiteral("/audio/Disc 2")),
                           QUrl::fromLocalFile(QStringLiteral("/x/b.m4b")),
                           QUrl::fromLocalFile(QStringLiteral("/books/-odd name.mp3"))}));
    EXPECT_TRUE(parse({}).request.files.isEmpty());
}

TEST(CommandLine, TheVersionTextNamesTheBuild)
{
    EXPECT_TRUE(BuildInfo::versionText().startsWith(QStringLiteral(TOLVANE_VERSION " (")));
    EXPECT_FALSE(BuildInfo::buildId().isEmpty());
    EXPECT_FALSE(BuildInfo::versionText().contains(QLatin1Char('?')));
}

TEST(CommandLine, TheExecutableAnswersHelpVersionAndWrongOptions)
{
    // Stops here with the path in the message; otherwise a missing executable would look like a
    // run that never finished.
    ASSERT_TRUE(QFileInfo::exists(commandLineExe)) << commandLineExe.toStdString();
    struct Case {
        QString option;
        int exitCode;
        QString onStdout;
        // An empty expected text means that the stream is not checked for that row.
        QString onStderr;
    };
    const QList<Case> cases{
        {QStringLiteral("--help"), 0, QStringLiteral("Usage:"), QString()},
        {QStringLiteral("--version"), 0, QStringLiteral("Tolvane ") + BuildInfo::versionText(), QString()},
        {QStringLiteral("--no-such-option"), 2, QString(), QStringLiteral("Usage:")},
    };
    for (const Case& c : cases) {
        // Declared before the process, so it is destroyed after it and the folder outlives the
        // child.
        QTemporaryDir root;
        QProcess app;
        app.setProcessEnvironment(offscreenEnv(root.path()));
        app.start(commandLineExe, {c.option});
        // The exit status and code mean nothing until the process has ended, so a timeout ends the
        // test.
        ASSERT_TRUE(app.waitForFinished(applicationRunBoundMs)) << c.option.toStdString();
        const QString out = QString::fromUtf8(app.readAllStandardOutput());
        const QString err = QString::fromUtf8(app.readAllStandardError());
        // A crash is told apart first, since the exit code is valid only after a normal exit.
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), c.exitCode) << c.option.toStdString() << err.toStdString();
        if (!c.onStdout.isEmpty()) {
            EXPECT_TRUE(out.contains(c.onStdout)) << c.option.toStdString() << out.toStdString();
        }
        if (!c.onStderr.isEmpty()) {
            EXPECT_TRUE(err.contains(c.onStderr)) << c.option.toStdString() << err.toStdString();
        }
        // Nothing started: no window, no start-up line.
        EXPECT_FALSE(err.contains(QStringLiteral("Startup:"))) << err.toStdString();
    }
}

TEST(CommandLine, HelpAndVersionNeedNoDisplay)
{
    ASSERT_TRUE(QFileInfo::exists(commandLineExe)) << commandLineExe.toStdString();
    struct Case {
        QStringList arguments;
        QString onStdout;
    };
    const QList<Case> cases{
        {{QStringLiteral("--help")}, QStringLiteral("Usage: ")},
        {{QStringLiteral("--help-all")}, QStringLiteral("Usage: ")},
        {{QStringLiteral("-h")}, QStringLiteral("--version")},
        {{QStringLiteral("--version")}, QStringLiteral("Tolvane ") + BuildInfo::versionText()},
        {{QStringLiteral("-v")}, QStringLiteral("Tolvane ")},
        // Qt's own options and files beside them do not matter.
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("a.mp3"), QStringLiteral("--version")},
         QStringLiteral("Tolvane ")},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        QProcessEnvironment env = offscreenEnv(root.path());
        // Takes away the offscreen platform as well as both display addresses. A child that went
        // on to create its GUI application would then have nothing to open and would fail, so the
        // answer has to come before that.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(commandLineExe, c.arguments);
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
        ASSERT_TRUE(app.waitForFinished(applicationRunBoundMs)) << what;
        const QString out = QString::fromUtf8(app.readAllStandardOutput());
        const QString err = QString::fromUtf8(app.readAllStandardError());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << what << err.toStdString();
        EXPECT_EQ(app.exitCode(), 0) << what << err.toStdString();
        EXPECT_TRUE(out.contains(c.onStdout)) << what << out.toStdString();
        // Even a warning from the toolkit about a display fails this.
        EXPECT_TRUE(err.isEmpty()) << what << err.toStdString();
    }
}

TEST(CommandLine, HelpAndVersionAreFoundBeforeTheFullParse)
{
    const QString help = QStringLiteral("--help");
    const QString version = QStringLiteral("--version");
    struct Case {
        QStringList arguments;
        // No value means that the words ask for no information and the normal start goes on.
        std::optional<QString> asked;
    };
    // Help wins over version even when it comes later: "-v --help" gives "--help". Words are
    // matched whole, so "--helpx" is not a request for help.
    const QList<Case> cases{
        {{}, std::nullopt},
        {{QStringLiteral("a.mp3")}, std::nullopt},
        {{QStringLiteral("-h")}, help},
        {{QStringLiteral("--help-all")}, QStringLiteral("--help-all")},
        {{QStringLiteral("-v"), QStringLiteral("--help")}, help},
        {{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-v")}, version},
        // After "--" every word is a file.
        {{QStringLiteral("--"), QStringLiteral("--help")}, std::nullopt},
        {{QStringLiteral("--helpx")}, std::nullopt},
    };
    for (const Case& c : cases) {
        // The answer is a fresh argument list, the program name and one long option: "-h" comes
        // back as "tolvane --help", without the other words.
        const std::optional<QStringList> got = informationRequest(QStringList{QStringLiteral("tolvane")} + c.arguments);
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
        // Both sides must agree on having a value before either is read below.
        ASSERT_EQ(got.has_value(), c.asked.has_value()) << what;
        if (got) {
            EXPECT_EQ(*got, (QStringList{QStringLiteral("tolvane"), *c.asked})) << what;
        }
    }
}

// A wrong option ends with the usage and 2 whether a display can be opened or
// not; --help-all names the toolkit's own options as well.
TEST(CommandLine, WrongOptionsAndTheFullHelpNeedNoDisplay)
{
    ASSERT_TRUE(QFileInfo::exists(commandLineExe)) << commandLineExe.toStdString();
    struct Case {
        QStringList arguments;
        // True keeps the offscreen platform from the shared environment, so no real screen is
        // needed; false removes that and the display variables.
        bool display;
        int exitCode;
        QString onStdout;
        QString onStderr;
    };
    // In "-style fusion -x" the toolkit option takes "fusion" as its value, which leaves "-x" as
    // the wrong one.
    const QList<Case> cases{
        {{QStringLiteral("--bogus")}, false, 2, QString(), QStringLiteral("Usage:")},
        {{QStringLiteral("--bogus")}, true, 2, QString(), QStringLiteral("Unknown option")},
        {{QStringLiteral("-style"), QStringLiteral("fusion"), QStringLiteral("-x")}, false, 2, QString(),
         QStringLiteral("Usage:")},
        {{QStringLiteral("--help-all")}, false, 0, QStringLiteral("-platform <name[:options]>"), QString()},
        {{QStringLiteral("--help-all")}, true, 0, QStringLiteral("-stylesheet <file>"), QString()},
    };
    for (const Case& c : cases) {
        QTemporaryDir root;
        QProcessEnvironment env = offscreenEnv(root.path());
        if (!c.display)
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
                env.remove(QString::fromLatin1(name));
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(commandLineExe, c.arguments);
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString() + (c.display ? " (display)" : "");
        ASSERT_TRUE(app.waitForFinished(applicationRunBoundMs)) << what;
        const QString out = QString::fromUtf8(app.readAllStandardOutput());
        const QString err = QString::fromUtf8(app.readAllStandardError());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << what << err.toStdString();
        EXPECT_EQ(app.exitCode(), c.exitCode) << what << err.toStdString();
        if (!c.onStdout.isEmpty()) {
            EXPECT_TRUE(out.contains(c.onStdout)) << what << out.toStdString();
        }
        if (!c.onStderr.isEmpty()) {
            EXPECT_TRUE(err.contains(c.onStderr)) << what << err.toStdString();
        }
        // An attempt to open a display would show up as this message, even if the exit code were
        // right.
        EXPECT_FALSE(err.contains(QStringLiteral("could not connect"), Qt::CaseInsensitive)) << what << err.toStdString();
    }
}

TEST(CommandLine, ToolkitOptionsAreTakenOutBeforeTolvaneReadsItsOwn)
{
    struct Case {
        QStringList arguments;
        QStringList kept;
    };
    // A toolkit option may take the next word as its value ("-platform xcb"), carry it after "="
    // ("--style=fusion"), or have none: "-reverse" must not swallow "b.m4b". An unknown option
    // such as "--bogus" is left in place for the later check to reject.
    const QList<Case> cases{
        {{QStringLiteral("-platform"), QStringLiteral("xcb"), QStringLiteral("a.mp3")}, {QStringLiteral("a.mp3")}},
        {{QStringLiteral("--style=fusion"), QStringLiteral("-reverse"), QStringLiteral("b.m4b")},
         {QStringLiteral("b.m4b")}},
        {{QStringLiteral("-qmljsdebugger=port:1"), QStringLiteral("--bogus")}, {QStringLiteral("--bogus")}},
        // After "--" nothing is an option.
        {{QStringLiteral("--"), QStringLiteral("-style"), QStringLiteral("x")},
         {QStringLiteral("--"), QStringLiteral("-style"), QStringLiteral("x")}},
    };
    for (const Case& c : cases) {
        const std::string what = c.arguments.join(QLatin1Char(' ')).toStdString();
        const QStringList kept = withoutToolkitOptions(QStringList{QStringLiteral("tolvane")} + c.arguments);
        EXPECT_EQ(kept, QStringList{QStringLiteral("tolvane")} + c.kept) << what;
        // The expected validity follows from the row: just those that keep "--bogus" are invalid.
        // The row with "--" stays valid, since "-style" is a file name there.
        EXPECT_EQ(commandLineIsValid(kept), !c.kept.contains(QStringLiteral("--bogus"))) << what;
    }
}
