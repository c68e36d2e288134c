/*
 * Tests the components window: it reads the FFmpeg version on a worker thread while a spinner
 * shows, exists once at a time, is centred over another window or the screen, and closes by button
 * or key. A test typically hands a service to showWith, lets waitLoaded run the event loop until
 * the version has arrived, then finds widgets by object name. SlowConfigService sets how long that
 * read takes and records how it was made. The open window, the tools folder and the language are
 * process-wide state, so the fixture closes the window around each of its tests.
 */
#include "ProcessBounds.h"
#include "ui/about/AboutAudioEngineView.h"

#include "media/BinaryResolver.h"
#include "media/FFmpegArchitecture.h"
#include "platform/BuildInfo.h"
#include "platform/Localization.h"
#include "support/MenuText.h"
#include "ui/about/AboutTestSupport.h"
#include "ui/about/AttributionSection.h"
#include "ui/LanguageFit.h"
#include "ui/components/ComponentTestSupport.h"
#include "ui/components/GlyphSpinner.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A configuration service that takes its time, as the first read of the
// real one does while ffmpeg runs.
class SlowConfigService : public FFmpegConfigurationService {
public:
    // The delay is spent inside embeddedInfo, not here. Even with a delay of zero the result comes
    // from another thread, so a test still has to wait for it.
    explicit SlowConfigService(std::chrono::milliseconds delay, QString version = QStringLiteral("9.9"))
        : m_delay(delay)
    {
        m_info.architecture = QStringLiteral("x86_64");
        m_info.version = std::move(version);
        m_info.sizeInMB = 15;
    }
    // Counts the read before sleeping, so reads becomes 1 when a read begins, not when it ends. A
    // test that needs the read finished has to wait for the delay as well.
    EmbeddedFFmpegInfo embeddedInfo() override
    {
        ++reads;
        readOnGuiThread = QThread::currentThread() == m_guiThread;
        std::this_thread::sleep_for(m_delay);
        return m_info;
    }
    // Answers nothing for any path: the version the tests expect comes from embeddedInfo alone.
    std::optional<QString> checkVersion(const QString&) override { return std::nullopt; }

    // Atomic because the worker thread writes them while the test reads them on the GUI thread.
    std::atomic<int> reads {0};
    // Holds the answer for the latest read. It starts as false, so a false here proves something
    // only together with a count of reads above zero.
    std::atomic<bool> readOnGuiThread {false};

private:
    std::chrono::milliseconds m_delay;
    // Filled in the constructor and only copied afterwards, so reads on a worker need no lock.
    EmbeddedFFmpegInfo m_info;
    // Made on the GUI thread; a read may still run while the application ends.
    QThread* const m_guiThread = QThread::currentThread();
};

// Searches the whole tree below root, so the window serves as well as its view. The name has to
// exist there: callers use the result without a null check.
QLabel* engineLabel(QWidget* root, const char* name)
{
    return root->findChild<QLabel*>(QLatin1String(name));
}

// Waits by running the event loop, which the worker's result needs to reach the view. A null
// window gives false, but only after the full time has passed.
bool waitLoaded(AudioEngineSettingsWindow* window, int ms = 15000)
{
    return QTest::qWaitFor([&] { return window && !window->view()->isLoading(); }, ms);
}

// Every test starts and ends with no components window open.
class ComponentsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { closeOpenWindow(); }
    // Runs after a failed ASSERT too. The temporary tools folder a test may have set is deleted by
    // now, so its path must not stay behind for the next test.
    void TearDown() override
    {
        closeOpenWindow();
        BinaryResolver::setToolsFolderOverride(QString());
    }
    // Does nothing when no window is open, so it can be called at any point, also between two
    // windows of one test.
    static void closeOpenWindow()
    {
        if (AudioEngineSettingsWindow* open = AudioEngineSettingsWindow::window())
            open->close();
        // Closing only schedules the deletion, and processEvents alone does not carry it out.
        // Sending the deferred deletes here destroys the window before the next one is asked for.
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Returns the window the class itself keeps, so a call while one is open gives back that same
    // window and the new service is not read.
    static AudioEngineSettingsWindow* showWith(std::shared_ptr<FFmpegConfigurationService> service)
    {
        AudioEngineSettingsWindow::show(std::move(service));
        return AudioEngineSettingsWindow::window();
    }
};

} // namespace

// Only an empty version gives the dash, and the architecture is then dropped. "Unknown" is treated
// like any other version text and keeps its architecture.
TEST(ComponentsVersionValueTest, EmptyVersionIsADashElseVersionAndArchitecture)
{
    EXPECT_EQ(AboutAudioEngineView::versionValue(QString(), QStringLiteral("arm64")), QStringLiteral("—"));
    EXPECT_EQ(AboutAudioEngineView::versionValue(QStringLiteral("7.1"), QStringLiteral("arm64")),
              QStringLiteral("7.1 (arm64)"));
    EXPECT_EQ(AboutAudioEngineView::versionValue(QStringLiteral("Unknown"), QStringLiteral("x86_64")),
              QStringLiteral("Unknown (x86_64)"));
}

TEST_F(ComponentsWindowTest, SlowReadLeavesTheGuiResponsiveAndShowsTheSpinnerUntilItArrives)
{
    // Two seconds keep the read running well past the checks of the loading state below.
    auto service = std::make_shared<SlowConfigService>(std::chrono::milliseconds(2000));
    // Declared before the timer, so the timer is destroyed first and cannot fire into a counter
    // that is gone.
    int ticks = 0;
    QTimer timer;
    timer.setInterval(20);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // Started before the window opens, so a show that blocked on the read would cost ticks too.
    timer.start();

    AudioEngineSettingsWindow* window = showWith(service);
    ASSERT_NE(window, nullptr);
    QApplication::processEvents();
    // Loading: the divider and the spinner, no version row yet.
    AboutAudioEngineView* view = window->view();
    // One round of events has shown the window, but the read is still asleep, so the view must
    // report empty values rather than half of a result.
    EXPECT_TRUE(view->isLoading());
    EXPECT_TRUE(view->findChild<SpinnerGlyphView*>(QStringLiteral("audioengine.spinner"))->isVisible());
    EXPECT_FALSE(view->findChild<QWidget*>(QStringLiteral("audioengine.versionRow"))->isVisible());
    EXPECT_EQ(view->ffmpegVersion(), QString());
    EXPECT_EQ(view->ffmpegArchitecture(), QString());
    const int loadingHeight = window->height();
    ComponentTest::grabToPng(window, QStringLiteral("components-loading"));

    ASSERT_TRUE(waitLoaded(window));
    timer.stop();
    // The read ran once, on a worker thread, while the GUI thread's timer
    // went on firing (a read on the GUI thread lets through one tick at most).
    EXPECT_EQ(service->reads.load(), 1);
    EXPECT_FALSE(service->readOnGuiThread.load());
    // Two seconds at 20 ms allow about 100 ticks. Asking for 10 leaves room for a busy machine and
    // still rules out a blocked GUI thread.
    EXPECT_GE(ticks, 10);

    // The three states changed together; the version row stands in the spinner's place.
    EXPECT_EQ(view->ffmpegVersion(), QStringLiteral("9.9"));
    EXPECT_EQ(view->ffmpegArchitecture(), QStringLiteral("x86_64"));
    EXPECT_FALSE(view->findChild<SpinnerGlyphView*>(QStringLiteral("audioengine.spinner"))->isVisible());
    EXPECT_TRUE(view->findChild<QWidget*>(QStringLiteral("audioengine.versionRow"))->isVisible());
    EXPECT_EQ(engineLabel(view, "audioengine.versionCaption")->text(), QStringLiteral("FFmpeg version:"));
    EXPECT_EQ(engineLabel(view, "audioengine.versionValue")->text(), QStringLiteral("9.9 (x86_64)"));
    // The window follows its content: 435 wide, as tall as the content and
    // OK's bar below it.
    EXPECT_EQ(window->width(), 435);
    EXPECT_EQ(window->height(), view->fittingHeight() + view->okBar()->sizeHint().height());
    EXPECT_GT(loadingHeight, 0);
    ComponentTest::grabToPng(window, QStringLiteral("components-loaded"));
}

TEST_F(ComponentsWindowTest, ClosingWhileTheReadRunsForgetsTheWindowSafely)
{
    // Long enough that the window is closed and destroyed while the worker still sleeps.
    auto service = std::make_shared<SlowConfigService>(std::chrono::milliseconds(300));
    // A QPointer turns null when the window is deleted, which is what the check below relies on; a
    // plain pointer would dangle.
    QPointer<AudioEngineSettingsWindow> window = showWith(service);
    QApplication::processEvents();
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(AudioEngineSettingsWindow::window(), nullptr);
    // The read finishes into nothing.
    EXPECT_TRUE(QTest::qWaitFor([&] { return service->reads.load() == 1; }, workBoundMs));
    // The count rises at the start of the read, so the wait above may end while the worker sleeps.
    // 400 ms outlast its 300 ms, so the late result arrives within this test, where touching the
    // deleted window would show up.
    QTest::qWait(400);
}

TEST_F(ComponentsWindowTest, NoFFmpegFoundReadsUnknownWithTheArchitecture)
{
    QTemporaryDir emptyTools;
    // Set before the window opens, because the read may look for ffmpeg as soon as it is shown.
    BinaryResolver::setToolsFolderOverride(emptyTools.path());
    AudioEngineSettingsWindow* window = showWith(std::make_shared<DefaultFFmpegConfigurationService>());
    ASSERT_TRUE(waitLoaded(window));
    const QString arch = FFmpegArchitecture::current().name();
    EXPECT_EQ(engineLabel(window, "audioengine.versionValue")->text(), QStringLiteral("Unknown (") + arch + ')');
#if defined(__x86_64__)
    // The check above takes its expected name from the same code as the window. The literal
    // catches a wrong name that both would share.
    EXPECT_EQ(engineLabel(window, "audioengine.versionValue")->text(), QStringLiteral("Unknown (x86_64)"));
#endif
}

TEST_F(ComponentsWindowTest, TheBuildsToolsFolderReportsTheSystemFFmpeg)
{
    // The test runner points the resolver at the build's Tools folder, where
    // ffmpeg is a link to Debian's.
    AudioEngineSettingsWindow* window = showWith(nullptr); // a new default service
    // The real service has to run ffmpeg, so it gets more time than the default wait.
    ASSERT_TRUE(waitLoaded(window, 20000));
    const QString value = engineLabel(window, "audioengine.versionValue")->text();
    // Only the start and the end are fixed; whatever package suffix stands between them is
    // accepted. The machine therefore needs an FFmpeg 5.1.
    EXPECT_TRUE(value.startsWith(QStringLiteral("5.1"))) << value.toStdString();
    EXPECT_TRUE(value.endsWith(QStringLiteral(" (") + FFmpegArchitecture::current().name() + ')'))
        << value.toStdString();
}

TEST_F(ComponentsWindowTest, SecondShowRaisesTheSameWindowWithoutMovingIt)
{
    auto service = std::make_shared<SlowConfigService>(std::chrono::milliseconds(0));
    AudioEngineSettingsWindow* first = showWith(service);
    ASSERT_TRUE(waitLoaded(first));
    // An uneven step away from the centre, so a second show that centred the window again would
    // change its position.
    first->move(first->pos() + QPoint(41, 17));
    // Read back instead of calculated, since a window manager may adjust the requested place.
    const QPoint moved = first->pos();
    AudioEngineSettingsWindow* second = showWith(service);
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->pos(), moved);
    int count = 0;
    // Counts real top-level widgets, which would reveal a second window that the class does not
    // keep track of.
    for (QWidget* w : QApplication::topLevelWidgets())
        count += w->objectName() == AudioEngineSettingsWindow::identifier() ? 1 : 0;
    EXPECT_EQ(count, 1);
    EXPECT_EQ(second->objectName(), QStringLiteral("AudioEngineSettingsWindow"));
    EXPECT_EQ(withoutMnemonic(second->windowTitle()), QStringLiteral("Third-Party Components"));
    // Still one read: showing the open window again does not load the version a second time.
    EXPECT_EQ(service->reads.load(), 1);
}

TEST_F(ComponentsWindowTest, EveryWayOfClosingForgetsTheWindowAndTheNextIsCentredAgain)
{
    // A wide window off the screen's centre gives the components window something to be centred
    // over that differs from its later place at 5, 5.
    QWidget reference;
    reference.setObjectName(QStringLiteral("reference"));
    reference.setGeometry(100, 120, 900, 700);
    reference.show();
    const auto service = std::make_shared<SlowConfigService>(std::chrono::milliseconds(0));

    const std::vector<std::pair<const char*, std::function<void(AudioEngineSettingsWindow*)>>> ways {
        {"OK button", [](AudioEngineSettingsWindow* w) { QTest::mouseClick(w->view()->okButton(), Qt::LeftButton); }},
        {"Return", [](AudioEngineSettingsWindow* w) { QTest::keyClick(w, Qt::Key_Return); }},
        {"Enter on a link button",
         [](AudioEngineSettingsWindow* w) {
             // Sent to the link button itself, to show that Enter closes the window even there.
             QTest::keyClick(w->view()->findChild<QPushButton*>(QStringLiteral("section.link")), Qt::Key_Enter);
         }},
        {"Escape", [](AudioEngineSettingsWindow* w) { QTest::keyClick(w, Qt::Key_Escape); }},
        {"close button", [](AudioEngineSettingsWindow* w) { w->close(); }},
    };
    QPointer<AudioEngineSettingsWindow> previous;
    for (const auto& [name, closeIt] : ways) {
        AudioEngineSettingsWindow* window = showWith(service);
        ASSERT_NE(window, nullptr) << name;
        // Holds trivially in the first round. From the second on it proves that the window closed
        // before was really deleted.
        EXPECT_TRUE(previous.isNull()) << name;
        ASSERT_TRUE(waitLoaded(window)) << name;
        // Centred over the reference window (the window manager's frame, not
        // known before the window shows, may shift it by its margins).
        const QPoint offset = window->frameGeometry().center() - reference.frameGeometry().center();
        // Frames aside, the reference spans x 100 to 999, centre 549. A window 435 wide left at x
        // 5 has its centre at 222, so a remembered position would be off by 327, far beyond the 3
        // allowed. The vertical offset is not checked.
        EXPECT_LE(qAbs(offset.x()), 3) << name;
        window->move(5, 5);
        closeIt(window);
        // Checked before the deletion is carried out: the class has to forget the window on
        // closing, not only once it is destroyed.
        EXPECT_EQ(AudioEngineSettingsWindow::window(), nullptr) << name;
        // Has to come before the deferred deletes are sent. The window still exists here, so the
        // QPointer can follow it and turn null.
        previous = window;
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(ComponentsWindowTest, ReferenceIsTheFirstVisibleOrdinaryWindowElseTheScreen)
{
    // Other tests' windows stay hidden while this one runs.
    QList<QPointer<QWidget>> hidden;
    // The search covers every top-level window of the application, so one left visible by another
    // test could be picked as the reference.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible()) {
            hidden << w;
            w->hide();
        }
    {
        // These windows live in a block of their own, so they are gone before the hidden ones are
        // shown again.
        QWidget invisible;
        invisible.setGeometry(0, 0, 300, 300);
        QWidget tool(nullptr, Qt::Tool);
        tool.setGeometry(10, 10, 300, 300);
        tool.show();
        // One window is ordinary but hidden, the other visible but a tool window, so neither
        // qualifies.
        EXPECT_EQ(AudioEngineSettingsWindow::referenceWindow(nullptr), nullptr);

        // No reference: centred on the screen.
        AudioEngineSettingsWindow* window = showWith(std::make_shared<SlowConfigService>(std::chrono::milliseconds(0)));
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        EXPECT_LE(qAbs(window->frameGeometry().center().x() - screen.center().x()), 3);
        // Closed before the candidates below are made, so that it cannot be taken for one of them.
        window->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

        QWidget first;
        first.setObjectName(QStringLiteral("first"));
        first.setGeometry(50, 60, 500, 400);
        QWidget second;
        second.setObjectName(QStringLiteral("second"));
        second.setGeometry(700, 60, 500, 400);
        first.show();
        second.show();
        first.raise(); // stacking does not count, the application's window list does
        QWidget* reference = AudioEngineSettingsWindow::referenceWindow(nullptr);
        ASSERT_NE(reference, nullptr);
        EXPECT_EQ(reference->objectName(), QStringLiteral("first"));
        // The window passed in is left out of the search, so the next candidate is found.
        EXPECT_EQ(AudioEngineSettingsWindow::referenceWindow(&first), &second);
        first.hide();
        // Hiding a window is enough to drop it; it need not be destroyed.
        EXPECT_EQ(AudioEngineSettingsWindow::referenceWindow(nullptr), &second);
        tool.raise();
        EXPECT_EQ(AudioEngineSettingsWindow::referenceWindow(nullptr), &second);
        invisible.show();
    }
    // A QPointer is null if its window was deleted in the meantime, and such a window is skipped.
    for (const QPointer<QWidget>& w : hidden)
        if (w)
            w->show();
}

TEST_F(ComponentsWindowTest, SectionsNameWhatThisBuildUsesAndLinksOpenTheirPages)
{
    // Collects the opened addresses in the order of the clicks, so it has to exist before the
    // first one.
    RecordedLinks links;
    AudioEngineSettingsWindow* window = showWith(std::make_shared<SlowConfigService>(std::chrono::milliseconds(0)));
    ASSERT_TRUE(waitLoaded(window));
    AboutAudioEngineView* view = window->view();
    auto* ffmpeg = view->findChild<AttributionSectionView*>(QStringLiteral("audioengine.ffmpeg"));
    auto* tools = view->findChild<AttributionSectionView*>(QStringLiteral("audioengine.mp4tools"));
    auto* tmdb = view->findChild<AttributionSectionView*>(QStringLiteral("audioengine.tmdb"));
    ASSERT_TRUE(ffmpeg && tools && tmdb);

    EXPECT_EQ(ffmpeg->titleLabel()->text(), QStringLiteral("FFmpeg Integration"));
    EXPECT_TRUE(ffmpeg->descriptionLabel()->text().contains(QStringLiteral("GPL version 2 or later")));
    // "LGPL version 2 or later" also contains "GPL version 2 or later", so the check above would
    // accept it. This one tells the two licences apart.
    EXPECT_FALSE(ffmpeg->descriptionLabel()->text().contains(QStringLiteral("LGPL")));
    EXPECT_FALSE(ffmpeg->descriptionLabel()->text().contains(QStringLiteral("bundled")));
    EXPECT_TRUE(tools->descriptionLabel()->text().contains(QStringLiteral("mp4tags, mp4art, mp4chaps")));
    EXPECT_FALSE(tools->descriptionLabel()->text().contains(QStringLiteral("Mozilla")));
    EXPECT_EQ(tmdb->titleLabel()->text(), QStringLiteral("The Movie Database (TMDB)"));
    EXPECT_EQ(engineLabel(view, "tmdb.disclaimer")->text(),
              QStringLiteral("This product uses the TMDB API but is not endorsed or certified by TMDB."));

    // Only the film database has a logo, the text badge, beside its description.
    EXPECT_EQ(ffmpeg->findChild<TMDBLogoView*>(), nullptr);
    EXPECT_EQ(tools->findChild<TMDBLogoView*>(), nullptr);
    auto* logo = tmdb->findChild<TMDBLogoView*>();
    ASSERT_NE(logo, nullptr);
    EXPECT_TRUE(logo->showsTextBadge());
    EXPECT_EQ(logo->accessibleName(), QStringLiteral("The Movie Database"));
    const QRect description = tmdb->descriptionLabel()->geometry();
    // Same top edge, and starting no further left than the description's last pixel column: the
    // logo stands to its right, not above it.
    EXPECT_EQ(logo->geometry().top(), description.top());
    EXPECT_GE(logo->geometry().left(), description.right());

    // Each button opens its page.
    QStringList titles;
    // The order of the sections, and of the buttons in each, decides the order of both lists
    // below: two buttons, two more, then one.
    for (auto* section : {ffmpeg, tools, tmdb})
        for (QPushButton* button : section->buttons()) {
            titles << withoutMnemonic(button->text());
            QTest::mouseClick(button, Qt::LeftButton);
        }
    EXPECT_EQ(titles, (QStringList {"License", "Source Code", "License", "Source Code", "Website"}));
    // Entries match the titles by position: the third title, "License", belongs to the third
    // address.
    EXPECT_EQ(links.opened,
              (QList<QUrl> {QUrl("https://ffmpeg.org/legal.html"), QUrl("https://github.com/FFmpeg/FFmpeg"),
                            QUrl(QString::fromUtf8(BuildInfo::licenseAddress)),
                            QUrl(QString::fromUtf8(BuildInfo::sourceAddress)), QUrl("https://www.themoviedb.org")}));
    // "License" appears on two buttons, so the accessible name adds which component is meant.
    EXPECT_EQ(ffmpeg->buttons()[0]->accessibleName(), QStringLiteral("FFmpeg License"));
    EXPECT_EQ(tmdb->buttons()[0]->accessibleDescription(), QStringLiteral("Opens themoviedb.org in your browser"));
}

TEST(AttributionSectionTest, ASectionWithoutLinksHasNoButtonRow)
{
    AttributionSectionView bare(QStringLiteral("Title"), QStringLiteral("Text"), {},
                                AttributionSectionView::LogoPlacement::above, nullptr, nullptr);
    EXPECT_TRUE(bare.buttons().empty());
    EXPECT_TRUE(bare.findChildren<QPushButton*>().isEmpty());
    AttributionLink one;
    one.title = QStringLiteral("Go");
    AttributionSectionView linked(QStringLiteral("Title"), QStringLiteral("Text"), {one},
                                  AttributionSectionView::LogoPlacement::above, nullptr, nullptr);
    // Both sections have the same title, text and placement, so the extra height can only come
    // from the button row.
    EXPECT_GT(linked.sizeHint().height(), bare.sizeHint().height());
}

TEST_F(ComponentsWindowTest, KeyboardStartsAtOkWalksEveryButtonAndUsesUniqueMnemonics)
{
    RecordedLinks links;
    AudioEngineSettingsWindow* window = showWith(std::make_shared<SlowConfigService>(std::chrono::milliseconds(0)));
    QApplication::setActiveWindow(window);
    // Qt reports no focus widget while none of the application's windows is active, so the focus
    // checks have to wait for this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    ASSERT_TRUE(waitLoaded(window));
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // Checked after loading, so the change from spinner to version row must not have taken the
    // focus from OK.
    EXPECT_EQ(QApplication::focusWidget(), window->view()->okButton());
    EXPECT_TRUE(window->view()->okButton()->isDefault());

    QStringList walk;
    for (const QString& name : tabWalk(window))
        walk << name;
    // The link buttons share one object name, so the walk proves how many are reached after OK,
    // not in which order.
    EXPECT_EQ(walk,
              (QStringList {"audioengine.ok", "section.link", "section.link", "section.link", "section.link",
                            "section.link"}));

    QStringList marks;
    QList<QPushButton*> buttons = window->view()->findChildren<QPushButton*>();
    for (QPushButton* button : buttons) {
        // The letter after the mark is the mnemonic: in "L&izenzbedingungen" the mark is at 1 and
        // the letter is "i". Lower case makes "L" and "l" count as the same key.
        const int at = button->text().indexOf(QLatin1Char('&'));
        ASSERT_GE(at, 0) << button->text().toStdString();
        marks << button->text().mid(at + 1, 1).toLower();
    }
    QStringList unique = marks;
    unique.removeDuplicates();
    // Marks l, q, l would shrink from three to two. A shared letter matters because Qt then only
    // moves the focus between the buttons instead of pressing one.
    EXPECT_EQ(unique.size(), marks.size()) << marks.join(',').toStdString();

    // Alt+W presses the film database's Website button.
    QTest::keyClick(window, Qt::Key_W, Qt::AltModifier);
    // A mnemonic presses the button through Qt's animated click, which releases it a moment later,
    // so the link is not open yet when keyClick returns.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !links.opened.isEmpty(); }, workBoundMs));
    EXPECT_EQ(links.opened, QList<QUrl> {QUrl("https://www.themoviedb.org")});
}

TEST_F(ComponentsWindowTest, LongerTranslationsWrapOrWidenButtonsWithinTheFixedWidth)
{
    // German runs about a third longer than English (a table of its own, so
    // the application's German texts stay as they are).
    Localization::shared().registerTable(
        QStringLiteral("de-x-test"),
        {{QStringLiteral("ffmpeg.button.license"), QStringLiteral("&Lizenzbedingungen")},
         {QStringLiteral("ffmpeg.button.source"), QStringLiteral("&Quelltext ansehen")},
         {QStringLiteral("mp4v2.button.license"), QStringLiteral("L&izenzbedingungen")},
         {QStringLiteral("mp4v2.button.source"), QStringLiteral("Q&uelltext ansehen")},
         {QStringLiteral("ffmpeg.current.version"), QStringLiteral("Verwendete FFmpeg-Version:")},
         {QStringLiteral("about.audioengine.title"), QStringLiteral("Komponenten von Drittanbietern")},
         {QStringLiteral("tmdb.attribution.disclaimer"),
          QStringLiteral("Dieses Produkt verwendet die TMDB-API, wird aber von TMDB weder unterstützt noch "
                         "zertifiziert.")}});
    // Set before the window is made, so it is built and measured with the long texts from the
    // start.
    Localization::shared().setLanguage(QStringLiteral("de-x-test"));
    AudioEngineSettingsWindow* window = showWith(std::make_shared<SlowConfigService>(std::chrono::milliseconds(0)));
    ASSERT_TRUE(waitLoaded(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Komponenten von Drittanbietern"));
    EXPECT_EQ(window->width(), 435);
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        // A button narrower than its size hint would cut its text.
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        // The button's right edge in window coordinates: 100 wide at x 320 ends at 420 and fits,
        // at x 340 it ends at 440 and fails.
        EXPECT_LE(button->mapTo(window, QPoint(button->width(), 0)).x(), 435) << button->text().toStdString();
    }
    ComponentTest::grabToPng(window, QStringLiteral("components-german"));
    // The language is shared by the whole process, and later tests compare English texts.
    Localization::shared().setLanguage(QStringLiteral("en"));
}

// The loaded window in German and in Japanese at its smallest size: no text is
// cut off.
TEST_F(ComponentsWindowTest, FitsGermanAndJapaneseAtTheSmallestSize)
{
    LanguageFit::EnglishAtEnd english;
    for (const QString& language : LanguageFit::languages()) {
        LanguageFit::switchTo(language);
        AudioEngineSettingsWindow* window = showWith(std::make_shared<SlowConfigService>(std::chrono::milliseconds(0)));
        ASSERT_TRUE(waitLoaded(window));
        const QString clips = LanguageFit::shrinkGrabAndList(window, QStringLiteral("components"), language);
        EXPECT_TRUE(clips.isEmpty()) << (language + QLatin1Char('\n') + clips).toStdString();
        // Without this the next round would get the window that is already open instead of one
        // made in its own language.
        closeOpenWindow();
    }
}
