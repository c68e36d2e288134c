/*
 * Drives the diagnostic log through its window: the shared logger holds the session's lines, a
 * presenter opens a window for a visible session, and the tests read back text, colours, titles,
 * clipboard and saved files. The line-colour and shortcut tests need no session, while the others
 * run on a fixture that gives the shared logger a temporary folder and a new presenter and takes
 * both away afterwards. Window changes arrive through the event loop, so a test drains events
 * between a logger call and what it expects of the window. Tests that switch the language set it
 * back to English, since that setting is shared too.
 */
#include "ui/DiagnosticLogWindow.h"
#include "platform/BuildInfo.h"
#include "platform/Localization.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTest>
#include <QTextLayout>
#include <QTemporaryDir>
#include <QTextBlock>
#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Wraps each test in a clean state of the process-wide logger: no session, its own folder and its
// own presenter. Whatever a test sets on the logger beyond these, such as a line listener, it must
// remove itself.
class DiagnosticLogWindowFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ExportDiagnosticLogger::setLogFolder(dir.path());
        // An earlier test in the process may have left a session running; it ends before this
        // test's presenter is attached.
        logger.endSession();
        presenter = std::make_shared<DiagnosticLogWindowPresenter>(logger);
        logger.setWindowPresenter(presenter);
    }
    void TearDown() override
    {
        // The session ends while the presenter is still attached; only then is the presenter
        // detached and this fixture's reference to it dropped.
        logger.endSession();
        logger.setWindowPresenter(nullptr);
        presenter.reset();
        ExportDiagnosticLogger::setLogFolder({});
        // processEvents() does not carry out deferred deletes when no event loop is running, hence
        // the explicit call after it.
        QApplication::processEvents();
        // The window the session left open goes now, not whenever a later
        // test first runs an event loop.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Lets queued window work happen. Handling one event may post another, so a single pass could
    // stop halfway; five passes cover short chains without waiting on a clock.
    static void drain()
    {
        for (int i = 0; i < 5; ++i)
            QApplication::processEvents();
    }
    // Gives the text colour at the start of the first block that begins with `prefix`. Lines
    // written with log() may carry something in front, so look for lines written with logRaw(),
    // whose text begins the block.
    QColor colorOfBlockStartingWith(const QString& prefix) const
    {
        for (QTextBlock b = presenter->window()->textView()->document()->begin(); b.isValid(); b = b.next())
            if (b.text().startsWith(prefix))
                return b.begin().fragment().charFormat().foreground().color();
        // No such block: the invalid colour equals none of the real ones, so a missing line fails
        // the comparison instead of passing.
        return {};
    }

    // Removed with the fixture object, which is after TearDown has pointed the logger away from
    // it.
    QTemporaryDir dir;
    ExportDiagnosticLogger& logger = ExportDiagnosticLogger::shared();
    std::shared_ptr<DiagnosticLogWindowPresenter> presenter;
};

} // namespace

TEST(DiagnosticLogLineColors, RulesInOrder)
{
    using C = DiagnosticLineColor;
    // Pairs of near-identical lines pin the order of the rules. "[PASS]" at the very start is
    // green, but behind a time stamp it is a plain label unless the line also says SUCCESS.
    // "error" turns a line red, yet not inside FFmpeg arguments or as "errors=0", and "0 fail" and
    // "fail=0" count as no failure. A row of equals signs is cyan only when nothing else but
    // spaces stands with it.
    const std::pair<const char*, C> cases[] = {
        {"[PASS] File Exists ... true", C::green},
        {"[+1.000s] [PASS] File Exists", C::label},
        {"[+1.000s] [PASS] export SUCCESS", C::green},
        {"[FAIL] Codec ... MP3", C::red},
        {"[+0.100s] [FFmpeg] args: -i error.mp3", C::label},
        {"[+0.100s] decode errors=0", C::label},
        {"[+0.100s] an error happened", C::red},
        {"[+0.100s] 0 fail in total", C::label},
        {"[+0.100s] checks fail=0", C::label},
        {"[+0.100s] tag write fail", C::red},
        {"[+0.100s] Warning: low disk", C::orange},
        {"[SKIP] Sample Rate", C::gray},
        {"========================================", C::cyan},
        {"  ===== ===== ", C::cyan},
        {"[+0.000s] ========== EXPORT STARTED ==========", C::label},
    };
    for (const auto& [line, color] : cases)
        EXPECT_EQ(ExportDiagnosticLogger::lineColor(QString::fromUtf8(line)), color) << line;
}

TEST_F(DiagnosticLogWindowFixture, VisibleSessionFillsAndFollowsTheWindow)
{
    // A silent session comes first so that the visible one has an earlier line to take over: the
    // window must show text logged before it existed.
    logger.startSilentSession();
    logger.log(QStringLiteral("before the window"));
    drain();
    EXPECT_EQ(presenter->window(), nullptr); // silent: no window
    logger.startSession();
    drain();
    ASSERT_NE(presenter->window(), nullptr);
    DiagnosticLogWindow* window = presenter->window();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tolvane Diagnostic Log (LIVE, anonymized)"));
    EXPECT_GE(window->width(), 500);
    EXPECT_EQ(window->minimumSize(), QSize(500, 300));
    EXPECT_TRUE(window->textView()->isReadOnly());
    EXPECT_TRUE(window->shownText().contains(QStringLiteral("before the window")));

    logger.logRaw(QStringLiteral("[PASS] ALL CHECKS PASSED"));
    logger.logRaw(QStringLiteral("[FAIL] 1 FAILED"));
    drain();
    EXPECT_EQ(colorOfBlockStartingWith(QStringLiteral("[PASS] ALL")), DiagnosticLogWindow::colorFor(DiagnosticLineColor::green));
    EXPECT_EQ(colorOfBlockStartingWith(QStringLiteral("[FAIL] 1")), DiagnosticLogWindow::colorFor(DiagnosticLineColor::red));
    // The shown text ends each line with a newline, the last one too, unlike joinedLines(), which
    // has newlines only between lines.
    EXPECT_TRUE(window->shownText().endsWith(QStringLiteral("[FAIL] 1 FAILED\n")));

    logger.logExportFinished();
    drain();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Diagnostic Log (FINISHED, anonymized — copy and send)"));

    window->copyAllLog();
    EXPECT_EQ(QApplication::clipboard()->text(), window->shownText());

    window->closeWindow();
    drain();
    // Closing the window ends the session, and without a session a logged line is discarded, not
    // kept for later.
    EXPECT_FALSE(logger.isActive());
    logger.log(QStringLiteral("dropped after close"));
    EXPECT_FALSE(logger.joinedLines().contains(QStringLiteral("dropped")));
}

TEST_F(DiagnosticLogWindowFixture, SavingAfterTheSessionEndedKeepsTheShownText)
{
    logger.startSession();
    logger.logRaw(QStringLiteral("line one"));
    logger.logRaw(QStringLiteral("line two"));
    drain();
    ASSERT_NE(presenter->window(), nullptr);
    const QString path = dir.filePath(QStringLiteral("Tolvane-Diagnostic-Log.txt"));
    // saveTo() returns an optional that holds a value on failure, so false here means the file was
    // written.
    EXPECT_FALSE(presenter->window()->saveTo(path));
    QFile live(path);
    ASSERT_TRUE(live.open(QIODevice::ReadOnly));
    // While the session is live the file holds exactly the logger's lines.
    EXPECT_EQ(QString::fromUtf8(live.readAll()), logger.joinedLines());
    live.close();

    logger.endSession();
    drain();
    ASSERT_NE(presenter->window(), nullptr); // the window stays open with its text
    // Saves over the first file, now with no session running, so the text has to survive the end
    // of the session.
    EXPECT_FALSE(presenter->window()->saveTo(path));
    QFile ended(path);
    ASSERT_TRUE(ended.open(QIODevice::ReadOnly));
    const QString saved = QString::fromUtf8(ended.readAll());
    EXPECT_TRUE(saved.endsWith(QStringLiteral("line one\nline two"))) << saved.toStdString();
    // The folder does not exist, so the save must report its failure through the returned value.
    EXPECT_TRUE(presenter->window()->saveTo(dir.filePath(QStringLiteral("no/such/folder/log.txt"))).has_value());
}

TEST_F(DiagnosticLogWindowFixture, TheCloseButtonSaysCloseAndEndsTheSession)
{
    logger.startSession();
    drain();
    ASSERT_NE(presenter->window(), nullptr);
    QPushButton* close = presenter->window()->closeButton();
    ASSERT_NE(close, nullptr);
    // The words; a window's buttons may also carry a mnemonic ("&Close").
    EXPECT_EQ(QString(close->text()).remove(QLatin1Char('&')), QStringLiteral("Close"));
    QTest::mouseClick(close, Qt::LeftButton);
    drain();
    EXPECT_FALSE(logger.isActive());
}

TEST_F(DiagnosticLogWindowFixture, TheHeaderNamesOneVersionWithTheBuild)
{
    logger.startSession();
    drain();
    ASSERT_NE(presenter->window(), nullptr);
    const QString shown = presenter->window()->shownText();
    EXPECT_TRUE(shown.contains(QStringLiteral("Tolvane ") + BuildInfo::versionText())) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("(?)"))) << shown.toStdString();
    // TOLVANE_VERSION has to be a string literal, because the pieces are joined at compile time.
    // With "1.2" the header must not read "1.2 (1.2)".
    EXPECT_FALSE(shown.contains(QStringLiteral(TOLVANE_VERSION " (" TOLVANE_VERSION ")"))) << shown.toStdString();
}

TEST_F(DiagnosticLogWindowFixture, LongLinesWrapBetweenWords)
{
    logger.startSession();
    drain();
    DiagnosticLogWindow* window = presenter->window();
    ASSERT_NE(window, nullptr);
    // 500 is the window's minimum width, the narrowest case for wrapping.
    window->resize(500, 400);
    window->show();
    QString longLine = QStringLiteral("[Import]");
    for (int i = 0; i < 40; ++i)
        longLine += QStringLiteral(" chapter%1").arg(i);
    // The 40 words are far wider than the window, and the line has to become the document's first
    // block, which is the one examined below.
    window->fill({longLine});
    drain();
    const QTextBlock block = window->textView()->document()->firstBlock();
    QTextLayout* layout = block.layout();
    ASSERT_NE(layout, nullptr);
    ASSERT_GT(layout->lineCount(), 1) << "the line should need wrapping at this width";
    // Stops before the last visual line, which ends with the text and not with a space. For the
    // others the space at the break counts as part of the line, so the character before `end` must
    // be that space.
    for (int i = 0; i + 1 < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const int end = line.textStart() + line.textLength();
        EXPECT_EQ(block.text().at(end - 1), QLatin1Char(' ')) << "line " << i << " breaks inside a word";
    }
}

TEST(DiagnosticLogShortcut, ControlAltShiftZero)
{
    EXPECT_EQ(DiagnosticLogWindow::shortcut(), QKeySequence(QStringLiteral("Ctrl+Alt+Shift+0")));
}

// The title speaks the interface's language, live and finished, and follows
// a switch of the language while the window is open.
TEST_F(DiagnosticLogWindowFixture, TheTitleFollowsTheLanguage)
{
    // `finished` may be null; then the test only checks that the finished title is not the English
    // one.
    struct Case {
        const char* language;
        const char* live;
        const char* finished;
    };
    const Case cases[] = {
        {"de", "Tolvane-Diagnoseprotokoll (LIVE, anonymisiert)",
         "Diagnoseprotokoll (FERTIG, anonymisiert \u2013 kopieren und senden)"},
        {"ru", "\u0414\u0438\u0430\u0433\u043d\u043e\u0441\u0442\u0438\u0447\u0435\u0441\u043a\u0438\u0439 "
               "\u0436\u0443\u0440\u043d\u0430\u043b Tolvane (\u0412 \u0420\u0415\u0410\u041b\u042c\u041d\u041e\u041c "
               "\u0412\u0420\u0415\u041c\u0415\u041d\u0418, \u043e\u0431\u0435\u0437\u043b\u0438\u0447\u0435\u043d)",
         nullptr},
        {"ja", "Tolvane \u8a3a\u65ad\u30ed\u30b0\uff08\u30e9\u30a4\u30d6\u3001\u533f\u540d\u5316\u6e08\u307f\uff09",
         nullptr},
    };
    // Runs also when an ASSERT leaves the test early, so later tests still find English.
    struct Restore {
        ~Restore() { Localization::shared().setLanguage(QStringLiteral("en")); }
    } restore;
    for (const Case& c : cases) {
        Localization::shared().setLanguage(QString::fromLatin1(c.language));
        logger.startSession();
        drain();
        ASSERT_NE(presenter->window(), nullptr);
        DiagnosticLogWindow* window = presenter->window();
        EXPECT_EQ(window->windowTitle(), QString::fromUtf8(c.live)) << c.language;
        logger.logExportFinished();
        drain();
        EXPECT_NE(window->windowTitle(), QStringLiteral("Diagnostic Log (FINISHED, anonymized \u2014 copy and send)"));
        if (c.finished) {
            EXPECT_EQ(window->windowTitle(), QString::fromUtf8(c.finished));
        }
        // A switch back to English while the window is open retitles it.
        Localization::shared().setLanguage(QStringLiteral("en"));
        // There is no drain in between: the title has to change within the setLanguage() call
        // itself.
        EXPECT_EQ(window->windowTitle(), QStringLiteral("Diagnostic Log (FINISHED, anonymized \u2014 copy and send)"));
        // The next language starts with a new window.
        logger.endSession();
        // A window stays open after its session ends, so a fresh presenter is what makes the next
        // round start without one.
        presenter = std::make_shared<DiagnosticLogWindowPresenter>(logger);
        logger.setWindowPresenter(presenter);
        drain();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

// Every button speaks the interface's language, the copy button's brief
// "Copied!" too, and a switch of language while the window is open renames
// them.
TEST_F(DiagnosticLogWindowFixture, TheButtonsFollowTheLanguage)
{
    struct Case {
        const char* language;
        const char* close;
        const char* copy;
        const char* copied;
        const char* save;
    };
    const Case cases[] = {
        {"en", "Close", "Copy Log", "Copied!", "Save\u2026"},
        {"de", "Schlie\u00dfen", "Protokoll kopieren", "Kopiert!", "Speichern\u2026"},
        {"ru", "\u0417\u0430\u043a\u0440\u044b\u0442\u044c",
         "\u041a\u043e\u043f\u0438\u0440\u043e\u0432\u0430\u0442\u044c \u0436\u0443\u0440\u043d\u0430\u043b",
         "\u0421\u043a\u043e\u043f\u0438\u0440\u043e\u0432\u0430\u043d\u043e!",
         "\u0421\u043e\u0445\u0440\u0430\u043d\u0438\u0442\u044c\u2026"},
        {"ja", "\u9589\u3058\u308b", "\u30ed\u30b0\u3092\u30b3\u30d4\u30fc",
         "\u30b3\u30d4\u30fc\u3057\u307e\u3057\u305f", "\u4fdd\u5b58\u2026"},
    };
    struct Restore {
        ~Restore() { Localization::shared().setLanguage(QStringLiteral("en")); }
    } restore;
    // Compares labels without their mnemonic marks, so "&Close" counts as "Close".
    const auto words = [](QPushButton* button) { return QString(button->text()).remove(QLatin1Char('&')); };
    logger.startSession();
    drain();
    DiagnosticLogWindow* window = presenter->window();
    ASSERT_NE(window, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        // Switched while the window is open.
        Localization::shared().setLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(words(window->closeButton()), QString::fromUtf8(c.close));
        EXPECT_EQ(words(window->copyButton()), QString::fromUtf8(c.copy));
        EXPECT_EQ(words(window->saveButton()), QString::fromUtf8(c.save));
        window->copyAllLog();
        EXPECT_EQ(words(window->copyButton()), QString::fromUtf8(c.copied));
        // Ctrl+C presses it, also once its title carries a mnemonic of its own.
        auto* copyKey = window->findChild<QShortcut*>(QStringLiteral("diaglog.copyKey"));
        ASSERT_TRUE(copyKey);
        EXPECT_EQ(copyKey->key(), QKeySequence(Qt::CTRL | Qt::Key_C));
        // Setting a button text with an ampersand replaces any shortcut the button itself had.
        // Ctrl+C therefore has to live in a separate QShortcut, and this line proves that it
        // survives.
        window->copyButton()->setText(QStringLiteral("&") + window->copyButton()->text());
        // copyAllLog() has already filled the clipboard; clearing it makes sure the text found
        // next came from the shortcut.
        QApplication::clipboard()->clear();
        // Emitting the signal directly needs no keyboard focus, which a test run may not have.
        emit copyKey->activated();
        EXPECT_EQ(QApplication::clipboard()->text(), window->shownText());
        // It says "Copy Log" again a moment later.
        EXPECT_TRUE(QTest::qWaitFor([&] { return words(window->copyButton()) == QString::fromUtf8(c.copy); }, 60000));
    }
}

TEST_F(DiagnosticLogWindowFixture, LinesFromManyThreadsReachTheListenerOnceEachInTheSessionsOrder)
{
    // Builds log from their own threads while the window's thread takes the
    // lines: every line reaches the listener once, in the order the session
    // holds them, and each thread's lines in the order it wrote them.
    constexpr int threads = 8;
    constexpr int perThread = 2000;
    // Has no lock: the listener must run on this thread, the one that also reads the size in the
    // loops below.
    QStringList heard;
    logger.startSilentSession();
    drain();
    // Set after the drain, so that lines from the session's start are not counted; the exact total
    // below depends on it.
    logger.setOnLine([&heard](const QString& line) { heard.append(line); });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([this, t] {
            for (int n = 0; n < perThread; ++n)
                logger.logRaw(QStringLiteral("writer %1 line %2").arg(t).arg(n));
        });
    // The window's thread drains while they write.
    QElapsedTimer waited;
    waited.start();
    // Waits for 8 * 2000 = 16000 lines. The timer is not restarted, so this loop and the one after
    // the joins share one limit of 60 seconds.
    while (heard.size() < threads * perThread && waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // The joins come before the first ASSERT: destroying a std::thread that is still joinable
    // would terminate the whole program.
    for (std::thread& w : writers)
        w.join();
    // Lines can still be queued when the last writer has finished.
    while (heard.size() < threads * perThread && waited.elapsed() < 60000)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
    // The listener refers to the local `heard` while the logger outlives this test, so it goes
    // before an ASSERT can return.
    logger.setOnLine({});
    ASSERT_EQ(heard.size(), threads * perThread);
    const QStringList held = logger.lines();
    // The session may hold lines of its own from before the listener was set, so only the tail of
    // equal length is compared.
    EXPECT_EQ(held.mid(held.size() - heard.size()), heard);
    std::vector<int> next(threads, 0);
    for (const QString& line : heard) {
        const QStringList parts = line.split(QLatin1Char(' '));
        ASSERT_EQ(parts.size(), 4) << line.toStdString();
        const int t = parts.at(1).toInt();
        EXPECT_EQ(parts.at(3).toInt(), next[t]++) << line.toStdString();
    }
}
