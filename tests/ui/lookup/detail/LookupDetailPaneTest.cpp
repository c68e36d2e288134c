// The detail pane as a whole: what it shows for a selected result, the
// chapter-match card drawn from the verdict, the help popovers, the spoken
// verdict, and grabs of the main states.

#include "LookupDetailTestSupport.h"
#include "ProcessBounds.h"
#include "TextFit.h"

#include "platform/Announcer.h"
#include "ui/components/ComponentTestSupport.h"
#include "platform/Localization.h"
#include "ui/components/LinkOpener.h"
#include "ui/lookup/detail/ChapterMatchBanner.h"
#include "ui/lookup/detail/LookupCoverPreview.h"
#include "ui/lookup/detail/ClampedText.h"
#include "ui/lookup/detail/LookupDetailPane.h"
#include "ui/lookup/detail/LookupDetailRows.h"
#include "ui/lookup/detail/LookupHelpPopovers.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using namespace LookupDetailTest;
using Kind = ChapterMatchResult::Kind;

namespace {

// Builds tracks that lie end to end, numbered from 1. With the default length of 180,000 ms the
// third one starts at 2 * 180,000 = 360,000 ms, and three of them last nine minutes.
QList<LookupTrack> found(QStringList titles, std::int64_t each = 180'000)
{
    QList<LookupTrack> out;
    for (int i = 0; i < titles.size(); ++i)
        out << LookupTrack{i + 1, titles[i], each, std::int64_t(i) * each};
    return out;
}

// Stands in for the chapter list and the export button that other parts of
// the sheet put into the pane.
QWidget* chapterListStandIn(const QList<LookupTrack>& tracks)
{
    auto* list = new QWidget;
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(10, 0, 10, 0);
    // Every track needs a duration here because it is dereferenced. Whole minutes are printed and
    // the seconds are fixed at 00, so 180,000 ms reads as 3:00.
    for (const LookupTrack& t : tracks)
        layout->addWidget(new QLabel(QStringLiteral("%1. %2 … %3:00").arg(t.position).arg(t.title).arg(*t.durationMs / 60'000)));
    layout->addStretch(1);
    return list;
}

// Puts a pane in a window and collects what is announced. The announcer's handler is shared by the
// whole process and writes into this object, so the destructor resets it before the members go
// away.
struct PaneFixture {
    QWidget window;
    LookupDetailPane* pane;
    QStringList spoken;

    PaneFixture()
    {
        Announcer::setHandler([this](QObject*, const QString& text) { spoken << text; });
        auto* layout = new QVBoxLayout(&window);
        // The window is the pane's parent and deletes it, so the raw pointer is never freed here.
        pane = new LookupDetailPane(&window);
        layout->addWidget(pane);
        window.resize(520, 640);
    }
    ~PaneFixture() { Announcer::resetHandler(); }

    // Kept apart from the constructor so that a test can put the chapter list and the button into
    // the pane first. The result of the wait is dropped, so a window that is not exposed in time
    // does not fail the test at this point.
    void show()
    {
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }
};

// The verdict is set by hand and not computed from the tracks, so these tests cover how a verdict
// is drawn, not how it is reached. The figures still agree: three tracks of three minutes against
// three chapters and nine minutes.
LookupDetailState exactState(const QByteArray& cover)
{
    LookupDetailState s;
    s.release = release();
    s.release->releaseDescription = QStringLiteral("An orchard of glass fruit and the memories they keep.");
    s.coverData = cover;
    s.tracks = found({"Intro", "The Orchard", "Winter"});
    s.chapterMatch.kind = Kind::exactMatch;
    s.bookChapterCount = 3;
    s.bookDurationMinutes = 9;
    return s;
}

} // namespace

TEST(LookupDetailPaneTest, ExactMatchShowsCoverRowsCardAndChapters)
{
    PaneFixture f;
    const LookupDetailState state = exactState(imageBytes(300, 300));
    f.pane->setChapterList(chapterListStandIn(state.tracks));
    f.pane->setSaveChaptersButton(new QPushButton(QStringLiteral("Save Chapters")));
    f.show();
    // The spy has to exist before the state is set, or an early signal would be missed. The wait
    // below runs the event loop until the cover arrives, and the later check of showsCover()
    // depends on that.
    QSignalSpy decoded(f.pane->coverPreview(), &LookupCoverPreview::coverImageChanged);
    f.pane->setState(state);
    ASSERT_TRUE(decoded.wait(workBoundMs));

    ChapterMatchBanner* banner = f.pane->banner();
    EXPECT_TRUE(banner->isVisible());
    EXPECT_EQ(banner->titleLabel()->text(), "Duration match");
    ASSERT_EQ(banner->lineLabels().size(), 1);
    EXPECT_EQ(banner->lineLabels()[0]->accessibleName(), "Cover, metadata, and chapter names can be applied.");
    // A match has a single line and no tip, so there is nothing for a divider to separate.
    EXPECT_EQ(banner->dividerCount(), 0);
    EXPECT_EQ(banner->symbolView()->symbol(), LookupSymbol::checkmarkCircleFill);
    EXPECT_EQ(banner->symbolView()->color(), ChapterMatchBanner::tintColor(BannerTint::match, banner->palette()));
    // The column's accessible name joins the title and the line with a space, so the whole card
    // can be read as one text.
    EXPECT_EQ(banner->textColumn()->accessibleName(),
              "Duration match Cover, metadata, and chapter names can be applied.");
    EXPECT_EQ(banner->matchHelpButton()->accessibleName(), "How matching works");
    EXPECT_TRUE(f.pane->saveChaptersRow()->isVisible());
    EXPECT_TRUE(f.pane->coverPreview()->showsCover());
    // The first state is not announced.
    EXPECT_TRUE(f.spoken.isEmpty());
    EXPECT_FALSE(grab(&f.window, "pane-exact").isEmpty());

    // A dark palette: the card's tint takes the dark variant; texts stay readable.
    f.window.setPalette(ComponentTest::darkPalette());
    // Setting the window's palette has to reach the banner and recolour its symbol at once,
    // without a new state.
    EXPECT_EQ(banner->symbolView()->color(), ChapterMatchBanner::tintColor(BannerTint::match, ComponentTest::darkPalette()));
    EXPECT_FALSE(grab(&f.window, "pane-exact-dark").isEmpty());
}

TEST(LookupDetailPaneTest, CountMismatchCardWithTimesAndItsTip)
{
    PaneFixture f;
    f.pane->setSaveChaptersButton(new QPushButton(QStringLiteral("Save Chapters")));
    f.show();
    // This first state only sets the starting point. The pane stays silent for it, so the mismatch
    // that follows is the first verdict spoken.
    LookupDetailState s = exactState(QByteArray());
    s.coverData.reset();
    f.pane->setState(s);

    // Twelve tracks of 50 minutes make 600 minutes, the total that is also written into the
    // verdict and the release below.
    s.tracks = found({"One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine", "Ten", "Eleven", "Twelve"},
                     50 * 60'000);
    // Cleared first so that nothing from the exact match stays in the verdict while the fields are
    // set one by one.
    s.chapterMatch = {};
    s.chapterMatch.kind = Kind::countMismatch;
    s.chapterMatch.trackCount = 12;
    s.chapterMatch.chapterCount = 13;
    s.chapterMatch.durationAlsoMismatched = true;
    s.chapterMatch.bookDurationMin = 602;
    s.chapterMatch.tracksDurationMin = 600;
    s.release->runtimeMinutes = 600;
    s.bookChapterCount = 13;
    s.bookDurationMinutes = 602;
    f.pane->setState(s);

    ChapterMatchBanner* banner = f.pane->banner();
    EXPECT_EQ(banner->titleLabel()->text(), "Different edition");
    ASSERT_EQ(banner->lineLabels().size(), 4); // three lines and the tip
    // 602 minutes is 10 * 60 + 2, shown as 10h 2m. 600 minutes leaves no remainder, so the minutes
    // part is dropped and 10h is shown.
    EXPECT_EQ(banner->lineLabels()[1]->accessibleName(), "Your book: 10h 2m, this edition: 10h.");
    EXPECT_TRUE(banner->lineLabels()[1]->isVisible());
    EXPECT_EQ(f.pane->detailRows()->valueViews().size(), 8);
    EXPECT_TRUE(f.pane->detailRows()->valueViews()[0]->isVisible());
    // The visible text is rich text with the figures in a heavier span, while the accessible name
    // checked above carries the same sentence without markup.
    EXPECT_TRUE(banner->lineLabels()[1]->text().contains("font-weight:600; font-size:12px\">10h 2m</span>"));
    EXPECT_EQ(banner->dividerCount(), 1);
    EXPECT_TRUE(banner->findChild<QWidget*>("lookup.banner.tip"));
    EXPECT_EQ(banner->symbolView()->color(), ChapterMatchBanner::tintColor(BannerTint::warning, banner->palette()));
    // Only the card's title is spoken, not its lines.
    EXPECT_EQ(f.spoken, QStringList{"Different edition"});
    EXPECT_FALSE(grab(&f.window, "pane-count-mismatch").isEmpty());

    // No chapters: no card, no export row, nothing spoken.
    s.tracks.clear();
    s.chapterMatch = ChapterMatchResult::noTracks();
    f.pane->setState(s);
    EXPECT_FALSE(banner->isVisible());
    EXPECT_TRUE(f.pane->chapterMatchBannerTitle().isEmpty());
    EXPECT_FALSE(f.pane->saveChaptersRow()->isVisible());
    // The chapter card stays although the banner and the export row are gone, so the three do not
    // share one visibility rule.
    EXPECT_TRUE(f.pane->chapterCard()->isVisible());
    EXPECT_EQ(f.spoken, QStringList{"Different edition"});

    // Back to a match: announced once.
    f.pane->setState(exactState(QByteArray()));
    // The same state is set twice on purpose: the second call brings no new verdict and must not
    // repeat the announcement.
    f.pane->setState(exactState(QByteArray()));
    EXPECT_EQ(f.spoken, (QStringList{"Different edition", "Duration match"}));
}

// The state is set once, in Japanese. The second check passes only if the banner rebuilds its
// lines when the language changes, with no new setState call.
TEST(LookupDetailPaneTest, JapaneseEndsLinesWithTheIdeographicStop)
{
    // The language belongs to a shared object, so the switch back to English also protects the
    // tests that run afterwards.
    Localization::shared().setLanguage(QStringLiteral("ja"));
    PaneFixture f;
    f.show();
    f.pane->setState(exactState(QByteArray()));
    EXPECT_TRUE(f.pane->banner()->lineLabels()[0]->accessibleName().endsWith(u"\u3002"));
    Localization::shared().setLanguage(QStringLiteral("en"));
    EXPECT_TRUE(f.pane->banner()->lineLabels()[0]->accessibleName().endsWith(u"."));
}

TEST(LookupDetailPaneTest, HelpPopoversAndTheirArticleLink)
{
    QList<QUrl> opened;
    // Clicked links land in the list instead of opening a browser. The handler holds a reference
    // to that local list, so it is reset at the end of the test.
    LinkOpener::setHandler([&](const QUrl& url) {
        opened << url;
        return true;
    });
    // The override has three settings in this test: an address gives a link, an empty string gives
    // none, and nullopt at the end removes the override.
    LookupHelp::setArticleAddressOverride(QStringLiteral("https://example.org/help/lookup"));

    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* search = new LookupHelpButton(LookupHelpButton::Kind::search, &window);
    auto* match = new LookupHelpButton(LookupHelpButton::Kind::match, &window);
    layout->addWidget(search);
    layout->addWidget(match);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(search->toolTip(), "Search tips");
    EXPECT_EQ(search->accessibleName(), "Search tips");
    EXPECT_EQ(match->toolTip(), "How matching works");

    QTest::mouseClick(search, Qt::LeftButton);
    ASSERT_TRUE(search->isPopoverShown());
    LookupHelpPopoverBase* popover = search->popover();
    EXPECT_EQ(popover->width(), LookupSearchHelpPopover::popoverWidth);
    ASSERT_EQ(popover->sections().size(), 3);
    EXPECT_EQ(popover->sections()[1]->title(), "Paste an Audible URL or ASIN");
    ASSERT_TRUE(popover->articleLink()->isVisible());
    EXPECT_EQ(popover->articleLink()->text(), "Learn more in our blog");
    QTest::mouseClick(popover->articleLink(), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    // The campaign part names the popover the click came from: search_help here and match_help for
    // the other button.
    EXPECT_EQ(opened[0].toString(),
              "https://example.org/help/lookup?utm_source=tolvane&utm_medium=app&utm_campaign=search_help");
    EXPECT_TRUE(search->isPopoverShown()); // the link leaves the popover open
    EXPECT_FALSE(grab(popover, "help-search").isEmpty());
    // A second click on its button closes it.
    QTest::mouseClick(search, Qt::LeftButton);
    EXPECT_FALSE(search->isPopoverShown());

    QTest::mouseClick(match, Qt::LeftButton);
    ASSERT_TRUE(match->isPopoverShown());
    // The search popover was closed by the second click on its button, and opening the other one
    // must not bring it back.
    EXPECT_FALSE(search->isPopoverShown());
    ASSERT_EQ(match->popover()->sections().size(), 5);
    EXPECT_EQ(match->popover()->sections()[4]->title(), "Checkboxes at the bottom");
    for (LookupHelpSection* section : match->popover()->sections())
        EXPECT_EQ(section->width(), LookupMatchHelpPopover::columnWidth);
    QTest::mouseClick(match->popover()->articleLink(), Qt::LeftButton);
    EXPECT_TRUE(opened.last().toString().endsWith("utm_campaign=match_help"));
    EXPECT_FALSE(grab(match->popover(), "help-match").isEmpty());
    QTest::keyClick(match->popover(), Qt::Key_Escape);
    EXPECT_FALSE(match->isPopoverShown());

    // A build without an article: no link at all.
    LookupHelp::setArticleAddressOverride(QString());
    EXPECT_FALSE(LookupHelp::articleUrl("search_help"));
    QTest::mouseClick(search, Qt::LeftButton);
    ASSERT_TRUE(search->isPopoverShown());
    // This popover showed its link earlier in the test, so the link's visibility has to be worked
    // out again for a later opening.
    EXPECT_FALSE(search->popover()->articleLink()->isVisible());
    search->popover()->close();

    LookupHelp::setArticleAddressOverride(std::nullopt);
    LinkOpener::resetHandler();
}

// Both help popovers show every word-wrapped text whole in English, German and
// Japanese: each body sits under its heading, at the popover's own width.
TEST(LookupDetailPaneTest, HelpPopoversFitTheirTextInEveryLanguage)
{
    // With an address set the article link is shown too, so its text takes part in the fit check.
    LookupHelp::setArticleAddressOverride(QStringLiteral("https://example.org/help/lookup"));
    for (const char* language : {"en", "de", "ja"}) {
        // Set before the buttons are built, so buttons and popovers start out in the language
        // under test.
        Localization::shared().setLanguage(QString::fromLatin1(language));
        QWidget window;
        auto* layout = new QHBoxLayout(&window);
        auto* search = new LookupHelpButton(LookupHelpButton::Kind::search, &window);
        auto* match = new LookupHelpButton(LookupHelpButton::Kind::match, &window);
        layout->addWidget(search);
        layout->addWidget(match);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        for (LookupHelpButton* button : {search, match}) {
            QTest::mouseClick(button, Qt::LeftButton);
            ASSERT_TRUE(button->isPopoverShown()) << language;
            LookupHelpPopoverBase* popover = button->popover();
            // Lets pending layout work finish, since the clipping check and the positions below
            // read the final geometry.
            QCoreApplication::processEvents();
            // Collects the clipped texts, so a failure names the language, the popover and each
            // text that did not fit.
            const QList<TextFit::Clip> clips = TextFit::clipped(popover);
            EXPECT_TRUE(clips.isEmpty()) << language << " " << popover->objectName().toStdString() << ":\n"
                                         << TextFit::describe(clips).toStdString();
            for (LookupHelpSection* section : popover->sections()) {
                auto* title = section->findChild<QLabel*>(QStringLiteral("lookup.help.section.title"));
                auto* body = section->findChild<QLabel*>(QStringLiteral("lookup.help.section.body"));
                ASSERT_TRUE(title && body);
                // QRect::bottom() is top + height - 1. A title at y 0 with height 20 has its
                // bottom at 19, and a body placed right under it starts at 20 and passes.
                EXPECT_GE(body->y(), title->geometry().bottom()) << language << " " << section->title().toStdString();
            }
            EXPECT_FALSE(
                grab(popover, QStringLiteral("help-%1-%2").arg(popover->objectName(), QString::fromLatin1(language)))
                    .isEmpty());
            // Closed before the next round so that the second button is clicked with no popover
            // open.
            popover->close();
        }
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
    LookupHelp::setArticleAddressOverride(std::nullopt);
}
