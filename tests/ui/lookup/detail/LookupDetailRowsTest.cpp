// The detail rows, the description placement and the expandable description.

#include "LookupDetailTestSupport.h"

#include "ui/lookup/detail/ClampedText.h"
#include "ui/lookup/detail/ExpandableDescriptionView.h"
#include "ui/lookup/detail/LookupDetailPane.h"
#include "ui/lookup/detail/LookupDetailRows.h"

#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

using namespace LookupDetailTest;

namespace {

// Flattens each row to label=value, so one comparison covers labels, values, order and the absence
// of extra rows.
QStringList rowTexts(const QList<LookupDetailRow>& rows)
{
    QStringList out;
    for (const LookupDetailRow& r : rows)
        out << r.label + QStringLiteral("=") + r.value;
    return out;
}

// Has to fill at least six lines at a width of 240, because the tests below count two and six
// shown lines of it. Shortening it would break those counts.
const QString longText = QStringLiteral(
    "A gardener inherits an orchard whose trees grow glass fruit. Each fruit holds a memory of the people who "
    "planted it, and the village wants them sold before winter. Over one long autumn she learns what the orchard "
    "remembers, why her grandmother never picked a single fruit, and what it costs to keep a promise made to trees. "
    "The story moves between seasons and voices and ends where it began.");

} // namespace

TEST(LookupDetailRowsTest, RowsShowWhatTheCatalogueGives)
{
    EXPECT_EQ(rowTexts(LookupDetailText::rows(release(), std::nullopt)),
              (QStringList{"Title=The Glass Orchard", "Author=Mara Quill", "Narrator=Tobin Hale", "Series=Saga #3",
                           "Year=2019", "Duration=10h 5m", "Language=English", "Genre=Fantasy"}));

    LookupRelease bare;
    bare.id = "x";
    // The title row stays even when the title is empty, while the other rows disappear when they
    // have no value.
    EXPECT_EQ(rowTexts(LookupDetailText::rows(bare, std::nullopt)), QStringList{"Title="});

    // One change to the full release and the row it should lead to.
    struct Case {
        const char* name;
        std::function<void(LookupRelease&)> change;
        // Minutes added up from known chapters, passed as the second argument of rows(). They
        // count only when the release has no runtime of its own: with 80 here an unset runtime
        // gives 1h 20m, but a runtime of 0 still hides the row.
        std::optional<int> cached;
        QString row; // label=value expected, or "-label" for absent
    };
    // An empty string and an unset value are tried separately where both can occur, as for the
    // series part. The empty braces in the third place mean that no chapter minutes are known.
    const QList<Case> cases = {
        {"empty part", [](LookupRelease& r) { r.seriesPart = QString(); }, {}, "Series=Saga"},
        {"no part", [](LookupRelease& r) { r.seriesPart.reset(); }, {}, "Series=Saga"},
        {"empty series", [](LookupRelease& r) { r.seriesName = QString(); }, {}, "-Series"},
        // The year shown is the year Apply writes.
        {"short date has no year", [](LookupRelease& r) { r.date = QStringLiteral("95"); }, {}, "-Year"},
        {"month name first", [](LookupRelease& r) { r.date = QStringLiteral("May 2019"); }, {}, "Year=2019"},
        {"day and month first", [](LookupRelease& r) { r.date = QStringLiteral("03.05.2017"); }, {}, "Year=2017"},
        {"full date", [](LookupRelease& r) { r.date = QStringLiteral("2021-11-02"); }, {}, "Year=2021"},
        {"empty artist", [](LookupRelease& r) { r.artist.clear(); }, {}, "-Author"},
        // Values as Apply writes them: a blank one has no row, control
        // characters and direction overrides are gone, a direction mark stays.
        {"spaces narrator", [](LookupRelease& r) { r.narrator = QStringLiteral("  "); }, {}, "-Narrator"},
        {"control and direction characters",
         [](LookupRelease& r) { r.title = QStringLiteral("\u202EThe\u0007 Glass\u200F Orchard\u2066"); },
         {},
         "Title=The Glass\u200F Orchard"},
        // A place in words is shown as the catalogue gives it, a number after "#".
        {"place in words", [](LookupRelease& r) { r.seriesPart = QStringLiteral("Book 1"); }, {}, "Series=Saga, Book 1"},
        {"half place", [](LookupRelease& r) { r.seriesPart = QStringLiteral("0.5"); }, {}, "Series=Saga #0.5"},
        {"runtime 0 hides even with chapters", [](LookupRelease& r) { r.runtimeMinutes = 0; }, 80, "-Duration"},
        {"runtime from chapters", [](LookupRelease& r) { r.runtimeMinutes.reset(); }, 80, "Duration=1h 20m"},
        {"chapters under a minute", [](LookupRelease& r) { r.runtimeMinutes.reset(); }, 0, "-Duration"},
        {"no runtime at all", [](LookupRelease& r) { r.runtimeMinutes.reset(); }, {}, "-Duration"},
        {"45 minutes", [](LookupRelease& r) { r.runtimeMinutes = 45; }, {}, "Duration=45m"},
        {"two-word language",
         [](LookupRelease& r) { r.language = QStringLiteral("old NORSE"); },
         {},
         "Language=Old Norse"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh release, so changes do not pile up from one case to the
        // next.
        LookupRelease r = release();
        c.change(r);
        const QStringList texts = rowTexts(LookupDetailText::rows(r, c.cached));
        // For an absent row the leading dash is cut off and an equals sign added, so "-Series"
        // means that no row may begin with "Series=". The other cases need the whole text to
        // match, value included.
        if (c.row.startsWith(QLatin1Char('-'))) {
            for (const QString& t : texts)
                EXPECT_FALSE(t.startsWith(c.row.mid(1) + "=")) << c.name;
        } else {
            EXPECT_TRUE(texts.contains(c.row)) << c.name << ": " << texts.join(", ").toStdString();
        }
    }
    // The duration is drawn with a hair space after each number.
    EXPECT_EQ(LookupDetailText::kernedDuration("10h 5m"), QString("10\u200Ah 5\u200Am"));
}

// One pane goes through all the cases, so each state must also take away the placement the one
// before it left behind.
TEST(LookupDetailRowsTest, DescriptionGoesUnderTheRowsOrIntoItsSection)
{
    LookupDetailPane pane;
    pane.resize(560, 600);
    pane.show();
    LookupRelease r = release();
    r.releaseDescription = QStringLiteral("<p>A <b>great</b> book &amp; more</p>");
    // The source and whether there is a text decide between the two places. The two flags are
    // never both true, and both are false when the text is empty.
    struct Case {
        MetadataSource source;
        bool withText;
        bool inlineShown;
        bool sectionShown;
    };
    // Audible and MusicBrainz put the description under the rows, while Google Books, iTunes and
    // TMDB give it a section of its own.
    const QList<Case> cases = {
        {MetadataSource::audible, true, true, false},    {MetadataSource::musicBrainz, true, true, false},
        {MetadataSource::googleBooks, true, false, true}, {MetadataSource::iTunes, true, false, true},
        {MetadataSource::tmdb, true, false, true},        {MetadataSource::audible, false, false, false},
        {MetadataSource::googleBooks, false, false, false},
    };
    for (const Case& c : cases) {
        LookupDetailState state;
        state.release = r;
        if (!c.withText)
            state.release->releaseDescription = QString();
        state.selectedSource = c.source;
        pane.setState(state);
        const auto name = MetadataSources::rawValue(c.source).toStdString() + (c.withText ? "" : " empty");
        EXPECT_EQ(pane.detailRows()->showsDescription(), c.inlineShown) << name;
        // isVisibleTo() asks whether the section would show if the pane did, so the answer does
        // not depend on the window system having the pane on screen.
        EXPECT_EQ(pane.descriptionSection()->isVisibleTo(&pane), c.sectionShown) << name;
        if (c.inlineShown) {
            // The tags are removed and the entity is decoded, so &amp; comes out as a plain
            // ampersand.
            EXPECT_EQ(pane.detailRows()->description()->text(), "A great book & more") << name;
            EXPECT_EQ(pane.detailRows()->description()->collapsedLineLimit(), 2) << name;
        }
        if (c.sectionShown) {
            EXPECT_EQ(pane.descriptionSection()->header()->text(), "Description");
            // The section allows six lines before folding, against two under the rows.
            EXPECT_EQ(pane.descriptionSection()->description()->collapsedLineLimit(), 6) << name;
        }
    }
    // Long values wrap to two lines at most.
    LookupDetailState state;
    state.release = r;
    state.release->title = longText;
    pane.setState(state);
    // Title is the first row, so the first value view is the one that received the long text.
    ClampedText* genre = pane.detailRows()->valueViews().first();
    EXPECT_EQ(genre->maxLines(), 2);
    EXPECT_EQ(genre->shownLines().size(), 2);
    EXPECT_TRUE(genre->shownLines().last().endsWith(QChar(0x2026)));
}

TEST(LookupDetailRowsTest, ExpandableDescriptionFoldsAndUnfolds)
{
    // A first value of 0 is not truncated even against 100. Otherwise the second value must be
    // larger by more than one: 31 - 30 = 1 is tolerated, 32 - 30 = 2 is not.
    EXPECT_FALSE(ExpandableDescriptionView::isTruncated(0, 100));
    EXPECT_FALSE(ExpandableDescriptionView::isTruncated(30, 31));
    EXPECT_FALSE(ExpandableDescriptionView::isTruncated(30, 30));
    EXPECT_TRUE(ExpandableDescriptionView::isTruncated(30, 32));

    QWidget host;
    auto* view = new ExpandableDescriptionView(longText, 2, QStringLiteral("one"), &host);
    // The view has no layout, so this width alone decides how the text wraps. The test changes it
    // later and then puts it back.
    view->setGeometry(0, 0, 240, 200);
    host.resize(240, 200);
    host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    EXPECT_TRUE(view->isTruncated());
    EXPECT_TRUE(view->link()->isVisible());
    EXPECT_EQ(view->link()->text(), "Show more");
    EXPECT_EQ(view->textBlock()->shownLines().size(), 2);
    // The accessible name holds the whole text even while only two lines are drawn, so a screen
    // reader does not depend on unfolding.
    EXPECT_EQ(view->accessibleName(), longText);
    EXPECT_EQ(view->accessibleDescription(), "Expand full description");

    // The click lands on the text and not on the link, so the whole view works as the switch.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(10, 5));
    EXPECT_TRUE(view->isExpanded());
    EXPECT_EQ(view->link()->text(), "Show less");
    EXPECT_GT(view->textBlock()->shownLines().size(), 2);
    EXPECT_EQ(view->accessibleDescription(), "Collapse description");
    // Wide enough to fit: still "Show less" while unfolded.
    view->setGeometry(0, 0, 4000, 200);
    EXPECT_TRUE(view->link()->isVisible());
    EXPECT_EQ(view->link()->text(), "Show less");
    // Back to the narrow width, because the folded checks below need a text that does not fit in
    // two lines.
    view->setGeometry(0, 0, 240, 200);

    // The same token changes nothing; a new one folds.
    view->setContent(longText, 2, QStringLiteral("one"));
    EXPECT_TRUE(view->isExpanded());
    view->setContent(longText, 2, QStringLiteral("two"));
    // The text and limit are the same as before, so the new token alone causes the fold.
    EXPECT_FALSE(view->isExpanded());
    EXPECT_EQ(view->link()->text(), "Show more");

    // Keyboard: Space unfolds.
    view->setFocus();
    // Shows that the view can be unfolded without a mouse, which is why it takes focus while there
    // is something to unfold.
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_TRUE(view->isExpanded());

    // Limit 6 shows six lines of the same text.
    view->setContent(longText, 6, QStringLiteral("three"));
    // The new token also folds the view that Space had just opened. Still unfolded, it would not
    // be held to the limit of six.
    EXPECT_EQ(view->textBlock()->shownLines().size(), 6);

    // A word longer than a line (a catalogue's text without spaces) breaks
    // anywhere, is folded to its two lines and unfolds like any other.
    const QString unbroken = QString(2000, QLatin1Char('x'));
    view->setContent(unbroken, 2, QStringLiteral("word"));
    EXPECT_FALSE(view->isExpanded());
    EXPECT_TRUE(view->isTruncated());
    EXPECT_TRUE(view->link()->isVisible());
    // Asserted rather than expected, because the next check takes the first line and an empty list
    // has none.
    ASSERT_EQ(view->textBlock()->shownLines().size(), 2);
    EXPECT_TRUE(view->textBlock()->shownLines().first().startsWith(QStringLiteral("xxxx")));
    view->toggle();
    EXPECT_GT(view->textBlock()->shownLines().size(), 2);

    // A text that fits: no link, a click does nothing, no hint.
    view->setContent(QStringLiteral("Short."), 2, QStringLiteral("four"));
    EXPECT_FALSE(view->isTruncated());
    EXPECT_FALSE(view->link()->isVisible());
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(5, 5));
    // The view was unfolded just before this text was set, so the new token has folded it and the
    // click must leave it that way.
    EXPECT_FALSE(view->isExpanded());
    EXPECT_TRUE(view->accessibleDescription().isEmpty());
    // With nothing to unfold the view drops out of the Tab order, so keyboard users do not stop at
    // a control without effect.
    EXPECT_EQ(view->focusPolicy(), Qt::NoFocus);
}
