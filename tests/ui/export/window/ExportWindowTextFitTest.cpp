// The export window in German and Japanese at its minimum width, on its idle,
// progress and done screens: no text is cut off. The window sizes its height
// to the screen's content itself.

#include "TextFit.h"
#include "platform/Localization.h"
#include "ui/components/ComponentTestSupport.h"
#include "ui/export/ExportModelTestSupport.h"
#include "ui/export/window/ExportWindow.h"
#include "ui/export/window/ExportWindowOpener.h"
#include "ui/export/window/ExportWindowServices.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace {

class ExportWindowTextFit : public ExportModelFixture {
protected:
    void SetUp() override
    {
        ExportModelFixture::SetUp();
        ExportWindowServices::current() = {};
        ExportWindowServices::current().actions = [](ExportViewModel* vm) {
            ExportModelActions a = ExportModelActions::over(vm);
            a.cancelExport = [] {};
            return a;
        };
    }
    void TearDown() override
    {
        Localization::shared().setLanguage(QStringLiteral("en"));
        if (ExportWindow::sharedWindow())
            ExportWindow::closeExportWindow();
        QTest::qWait(1);
        ExportWindowServices::current() = {};
        ExportModelFixture::TearDown();
    }
    ExportViewModel* open()
    {
        ExportWindowOpener::Request r;
        r.bookmarksStore = &bookmarks;
        r.bookMetadataStore = &metadata;
        r.inPlaceUpdateViewModel = inPlace.get();
        r.environment = env;
        ExportViewModel* vm = ExportWindowOpener::open(r);
        QTest::qWait(5);
        return vm;
    }
};

} // namespace

TEST_F(ExportWindowTextFit, IdleProgressAndDoneScreensKeepTheirTextsWhole)
{
    using Tab = ExportViewModel::ExportTab;
    struct Case {
        const char* name;
        ExportState state;
        Tab tab = Tab::presets;
    };
    const Case cases[] = {
        {"idle", ExportState::Idle{}},
        {"idle-custom", ExportState::Idle{}, Tab::custom},
        {"progress", ExportState::Progress{{0.4, std::nullopt}}},
        {"done", ExportState::Completed{QUrl::fromLocalFile(QStringLiteral("/books/Road Test.m4b")), OutputFormat::m4b,
                                        7322.0}},
    };
    for (const QString& language : {QStringLiteral("de"), QStringLiteral("ja")}) {
        Localization::shared().setLanguage(language);
        ExportViewModel* vm = open();
        ExportWindowWidget* window = ExportWindow::sharedWindow();
        ASSERT_TRUE(vm && window);
        for (const Case& c : cases) {
            vm->setSelectedTab(c.tab);
            vm->setState(c.state);
            ASSERT_TRUE(TextFit::waitForLayout(window));
            // The window is as wide as it can be narrow (450) and takes the
            // height of its screen's content itself.
            window->resize(window->minimumSize().expandedTo(window->minimumSizeHint()).width(), window->height());
            ASSERT_TRUE(TextFit::waitForLayout(window));
            const QString shot = QStringLiteral("export-%1-%2-min").arg(QLatin1String(c.name), language);
            ComponentTest::grabToPng(window, shot);
            const QList<TextFit::Clip> clips = TextFit::clipped(window);
            EXPECT_TRUE(clips.isEmpty()) << shot.toStdString() << ":\n" << TextFit::describe(clips).toStdString();
        }
        vm->setState(ExportState::Idle{});
        ExportWindow::closeExportWindow();
        QTest::qWait(5);
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
}

// In library mode the idle bar has two queue buttons: in every language,
// after a start in it or a live switch from English, both keep their text
// whole (the window widens for them) and none keeps the old language.
TEST_F(ExportWindowTextFit, TheLibraryModeButtonsFitInEveryLanguage)
{
    prefs->setValue(QStringLiteral("library.enabled"), true);
    env.queueIsProcessing = [] { return false; };
    for (const QString& language : {QStringLiteral("de"), QStringLiteral("ru"), QStringLiteral("ja")}) {
        for (const bool liveSwitch : {false, true}) {
            Localization::shared().setLanguage(liveSwitch ? QStringLiteral("en") : language);
            ExportViewModel* vm = open();
            ExportWindowWidget* window = ExportWindow::sharedWindow();
            ASSERT_TRUE(vm && window);
            if (liveSwitch)
                Localization::shared().setLanguage(language);
            ASSERT_TRUE(TextFit::waitForLayout(window));
            window->resize(window->minimumSize().expandedTo(window->minimumSizeHint()).width(), window->height());
            ASSERT_TRUE(TextFit::waitForLayout(window));
            const QString shot = QStringLiteral("export-library-%1%2").arg(language, liveSwitch ? "-switched" : "");
            ComponentTest::grabToPng(window, shot);
            auto* add = window->findChild<QPushButton*>(QStringLiteral("export.idle.addToQueue"));
            auto* now = window->findChild<QPushButton*>(QStringLiteral("export.idle.buildNow"));
            ASSERT_TRUE(add && now) << shot.toStdString();
            EXPECT_TRUE(add->isVisible() && now->isVisible()) << shot.toStdString();
            EXPECT_EQ(add->text(), Localization::text("export.idle.addToQueue", "Add to Queue")) << shot.toStdString();
            EXPECT_EQ(now->text(), Localization::text("export.idle.buildNow", "Build Now")) << shot.toStdString();
            EXPECT_EQ(window->titleItem()->text(), Localization::text("export.window.title.idle", "Build Settings"))
                << shot.toStdString();
            EXPECT_EQ(window->windowTitle(), window->titleItem()->text()) << shot.toStdString();
            const QList<TextFit::Clip> clips = TextFit::clipped(window);
            EXPECT_TRUE(clips.isEmpty()) << shot.toStdString() << ":\n" << TextFit::describe(clips).toStdString();
            ExportWindow::closeExportWindow();
            QTest::qWait(5);
        }
    }
    // Back in English the window is its own 450 px again.
    Localization::shared().setLanguage(QStringLiteral("en"));
    open();
    ExportWindowWidget* window = ExportWindow::sharedWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(TextFit::waitForLayout(window));
    EXPECT_EQ(window->width(), 450);
}

// The three preset cards in one width and their titles in one size: where
// one title needs a smaller font or more room for a long word
// ("Сбалансированный"), the others follow it, and no word of a title breaks
// inside.
TEST_F(ExportWindowTextFit, ThePresetCardsShareOneWidthAndTitleSizeInEveryLanguage)
{
    for (const QString& language : {QStringLiteral("en"), QStringLiteral("de"), QStringLiteral("ru"), QStringLiteral("ja")}) {
        Localization::shared().setLanguage(language);
        ExportViewModel* vm = open();
        ExportWindowWidget* window = ExportWindow::sharedWindow();
        ASSERT_TRUE(vm && window);
        vm->setSelectedTab(ExportViewModel::ExportTab::presets);
        ASSERT_TRUE(TextFit::waitForLayout(window));
        window->resize(window->minimumSize().width(), window->height());
        ASSERT_TRUE(TextFit::waitForLayout(window));
        const QString shot = QStringLiteral("export-presets-%1-min").arg(language);
        ComponentTest::grabToPng(window, shot);
        QList<double> sizes;
        for (QLabel* title : window->findChildren<QLabel*>(QStringLiteral("export.presets.card.title")))
            if (title->isVisibleTo(window))
                sizes << title->font().pointSizeF();
        ASSERT_EQ(sizes.size(), 3) << shot.toStdString();
        EXPECT_EQ(sizes[0], sizes[1]) << shot.toStdString();
        EXPECT_EQ(sizes[1], sizes[2]) << shot.toStdString();
        // The row's width may not split evenly in three: one pixel apart at most.
        QList<int> widths;
        for (QWidget* card : window->findChildren<QWidget*>(QStringLiteral("export.presets.card")))
            if (card->isVisibleTo(window))
                widths << card->width();
        ASSERT_EQ(widths.size(), 3) << shot.toStdString();
        const auto [narrowest, widest] = std::minmax_element(widths.begin(), widths.end());
        EXPECT_LE(*widest - *narrowest, 1) << shot.toStdString() << ": " << widths[0] << " / " << widths[1] << " / "
                                           << widths[2] << " px";
        const QList<TextFit::Clip> clips = TextFit::clipped(window);
        EXPECT_TRUE(clips.isEmpty()) << shot.toStdString() << ":\n" << TextFit::describe(clips).toStdString();
        ExportWindow::closeExportWindow();
        QTest::qWait(5);
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
}
