// The book header: title, author and year lines, the cover square with a
// selected chapter's own cover and its cross-fade, the technical lines and
// their shimmer, the library variant, and grabs in light and dark.

#include "MainWindowViewsTestSupport.h"
#include "ProcessBounds.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksViewModel.h"
#include "platform/AppearancePrefs.h"
#include "ui/components/Symbols.h"
#include "ui/mainwindow/ArtworkThumbnail.h"
#include "ui/mainwindow/CoverBlock.h"
#include "ui/mainwindow/TechnicalInfoStyles.h"
#include "ui/mainwindow/VisualEffectView.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Holds real stores and a view model, while each test makes its own header from them with make().
// Changes to the stores or the selection reach the header through the event loop, so a test calls
// settle() before it checks the result.
class CoverBlockFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        settings = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        // Starts without sections; the view model works on the chapters of the fixture's store,
        // which is connected on the next line.
        vm = std::make_unique<BookmarksViewModel>(QList<Section>{}, nullptr);
        vm->setBookmarksStore(&store);
    }

    // Without an argument the header gets the appearance that allows motion. It keeps pointers to
    // fixture members, so it must be destroyed before them, as a local of the test is. It comes
    // sized but hidden; tests of visibility call show() themselves.
    std::unique_ptr<CoverBlock> make(AppearancePrefs* appearance = nullptr)
    {
        CoverBlock::Options options;
        options.appearance = appearance ? appearance : &motion;
        options.settings = settings.get();
        auto block = std::make_unique<CoverBlock>(&book, vm.get(), &store, options);
        block->resize(640, 152);
        return block;
    }

    // Three chapters; the second has a cover of its own.
    void loadBook()
    {
        // The title carries spaces and a line break on purpose. The book cover is 120 by 120 and
        // the second chapter's 160 by 90, so the size of a shown image tells which of the two it
        // is.
        book.update([](BookMetadataFields& f) {
            f.title = QStringLiteral("  The Long Voyage\n");
            f.author = QStringLiteral("Ada Lund");
            f.year = QStringLiteral("1931");
            f.artworkData = MainWindowTest::pngBytes(QColor(40, 90, 160), {120, 120});
        });
        store.replaceBookmarks({MainWindowTest::chapter(QStringLiteral("One"), {MainWindowTest::track("a", 245)}),
                                MainWindowTest::chapter(QStringLiteral("Two"), {MainWindowTest::track("b", 300)},
                                                        MainWindowTest::pngBytes(QColor(200, 80, 40), {160, 90})),
                                MainWindowTest::chapter(QStringLiteral("Three"), {MainWindowTest::track("c", 61)})});
    }

    // Lets the header rebuild after a change of the stores.
    static void settle() { QCoreApplication::processEvents(); }

    // Reads the id from the store at the time of the call, so load a book first; the index counts
    // from 0 and must be inside the list.
    QUuid chapterID(int index) const { return store.bookmarks().at(index).id; }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    // False means that Reduce Motion is off, so fades and shimmers run.
    AppearancePrefs motion{false};
    // Reduce Motion is on: changes show at once, which suits tests that check only the end state.
    AppearancePrefs still{true};
    BookMetadataStore book;
    BookmarksStore store;
    // Declared after the stores so that it is destroyed before them; it was given a pointer to one
    // in SetUp.
    std::unique_ptr<BookmarksViewModel> vm;
};

} // namespace

// Title and author are trimmed before they are judged, so pure white space counts as unset and
// brings the placeholder. The year is not trimmed: one blank is shown as it is, and only a missing
// year brings its placeholder.
TEST_F(CoverBlockFixture, TitleAuthorAndYearLines)
{
    auto block = make();
    // The update comes after the header was built, so this also checks that it follows later
    // changes and not just its starting values.
    book.update([](BookMetadataFields& f) {
        f.title = QStringLiteral(" \n\t ");
        f.author = QStringLiteral("   ");
        f.year = QStringLiteral(" ");
    });
    settle();
    EXPECT_EQ(block->titleLabel()->text(), QStringLiteral("Zedudizok Title"));
    EXPECT_TRUE(CoverBlock::showsPlaceholderStyle(block->titleLabel()));
    // The spoken name says that the title is not set, so the placeholder text is not taken for a
    // real title.
    EXPECT_EQ(block->titleLabel()->accessibleName(), QStringLiteral("Title not set"));
    EXPECT_EQ(block->authorLabel()->text(), QStringLiteral("Author"));
    EXPECT_TRUE(CoverBlock::showsPlaceholderStyle(block->authorLabel()));
    EXPECT_EQ(block->yearLabel()->text(), QStringLiteral(" ")) << "a blank year is not empty";
    EXPECT_FALSE(CoverBlock::showsPlaceholderStyle(block->yearLabel()));
    EXPECT_EQ(block->separatorLabel()->text(), QStringLiteral("•"));

    book.update([](BookMetadataFields& f) {
        f.title = QStringLiteral("  The Long Voyage \n");
        f.author = QStringLiteral(" Ada Lund ");
        // Removes the value altogether, unlike the blank string above.
        f.year.reset();
    });
    settle();
    EXPECT_EQ(block->titleLabel()->text(), QStringLiteral("The Long Voyage"));
    EXPECT_FALSE(CoverBlock::showsPlaceholderStyle(block->titleLabel()));
    EXPECT_EQ(block->titleLabel()->accessibleName(), QStringLiteral("Title: The Long Voyage"));
    EXPECT_EQ(block->authorLabel()->text(), QStringLiteral("Ada Lund"));
    EXPECT_EQ(block->yearLabel()->text(), QStringLiteral("Year"));
    EXPECT_TRUE(CoverBlock::showsPlaceholderStyle(block->yearLabel()));
}

// The label's own text is shortened to end in an ellipsis, while the accessible name keeps the
// whole title.
TEST_F(CoverBlockFixture, LongTitleWrapsToTwoLinesThenTruncates)
{
    auto block = make();
    // Shown so that the label gets its real width from the layout; the cut depends on that width.
    block->show();
    // 18 characters repeated 20 times make 360, or 359 after the last blank is trimmed, far more
    // than two lines at this width can hold.
    const QString longTitle = QStringLiteral("A Very Long Title ").repeated(20).trimmed();
    book.update([&](BookMetadataFields& f) { f.title = longTitle; });
    QCoreApplication::processEvents();
    const QString shown = block->titleLabel()->text();
    EXPECT_TRUE(shown.endsWith(QStringLiteral("…")));
    EXPECT_LT(shown.size(), longTitle.size());
    EXPECT_EQ(block->titleLabel()->accessibleName(), QStringLiteral("Title: ") + longTitle);
}

// A facts line narrower than its text goes on on a further line after one of
// its separators, and is as tall as its lines; wide enough, it is one line.
TEST(TechInfoLineWrap, GoesOnAfterASeparatorWhereItIsTooNarrow)
{
    TechInfoLine line;
    const QString first = QStringLiteral("M4A, MP3");
    const QString second = QStringLiteral("69 kbit/s");
    const QString third = QStringLiteral("Gemischte Abtastraten");
    const QString bullet = QStringLiteral(" \u2022 ");
    line.setText(first + bullet + second + bullet + third);
    const QFontMetrics metrics(line.font());
    // The text's width plus 2 pixels, the same allowance the line's own size hint is checked for
    // below. Measuring with the line's font keeps the cases independent of the fonts installed.
    const auto room = [&](const QString& text) { return metrics.horizontalAdvance(text) + 2; };
    struct Case {
        int width;
        QStringList lines;
    };
    // The widths go from wide to narrow. A separator at a break is dropped and stands on neither
    // line. At the last width the third part is wider than the room, but it stays whole, since
    // breaks come only at separators.
    const Case cases[] = {
        {room(line.text()), {line.text()}},
        {room(first + bullet + second), {first + bullet + second, third}},
        {room(first), {first, second, third}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(line.linesAt(c.width), c.lines) << c.width;
        // Leading counts only between lines: three lines are three heights and two leadings, one
        // line is just its height.
        EXPECT_EQ(line.heightForWidth(c.width),
                  int(c.lines.size()) * metrics.height() + int(c.lines.size() - 1) * metrics.leading())
            << c.width;
    }
    // Its whole text is its wish; it may be made narrower.
    EXPECT_EQ(line.sizeHint().width(), room(line.text()));
    // A minimum of zero lets a layout squeeze the line below its full text, which is what makes it
    // wrap.
    EXPECT_EQ(line.minimumSizeHint().width(), 0);
}

// The chapter's cover replaces the book's only if exactly one chapter is selected and that chapter
// has artwork; each other case falls back to the book cover.
TEST_F(CoverBlockFixture, SquareShowsTheSelectedChaptersOwnCover)
{
    loadBook();
    // Under Reduce Motion the new square is in place right after settle(), with no fade to wait
    // for.
    auto block = make(&still);
    struct Case {
        const char* name;
        QList<int> selected;
        bool chapterCover;
    };
    // The pair {0, 1} includes the chapter that has a cover, so it shows that the number selected
    // decides, not just whether artwork can be found.
    const QList<Case> cases = {
        {"nothing selected", {}, false},
        {"two chapters selected", {0, 1}, false},
        {"one chapter without artwork", {0}, false},
        {"one chapter with artwork", {1}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QSet<QUuid> ids;
        for (int i : c.selected)
            ids.insert(chapterID(i));
        vm->setSelection(ids);
        settle();
        EXPECT_EQ(block->selectedChapterArtwork().has_value(), c.chapterCover);
        // A key of 0 stands for no chapter artwork.
        EXPECT_EQ(block->artworkKey() != 0, c.chapterCover);
        // Asked for again in each round, because a change of cover replaces the widget and an
        // older pointer may be gone.
        ArtworkThumb* thumb = block->thumbnail();
        ASSERT_NE(thumb, nullptr);
        ASSERT_TRUE(thumb->hasImage());
        EXPECT_EQ(thumb->content().isChapterArtwork, c.chapterCover);
        // The book cover is square, the chapter's wide.
        EXPECT_EQ(thumb->image()->size(), c.chapterCover ? QSize(160, 90) : QSize(120, 120));
        EXPECT_EQ(thumb->accessibleName(), c.chapterCover ? QStringLiteral("Chapter cover") : QStringLiteral("Book cover"));
        // Only the chapter cover has a tooltip, as it is the one that needs explaining beside the
        // book's.
        EXPECT_EQ(thumb->toolTip().isEmpty(), !c.chapterCover);
        EXPECT_FALSE(block->isCrossFading()) << "no fade under Reduce Motion";
    }
    // An id that is not in the list.
    vm->setSelection({QUuid::createUuid()});
    // The last case left the second chapter selected with its cover showing, so a header that kept
    // its old value would fail here.
    settle();
    EXPECT_FALSE(block->selectedChapterArtwork().has_value());
}

// A new cover comes in a new square, which thumbnail() returns at once while the old one fades
// out. The test therefore tells a change from no change by comparing pointers.
TEST_F(CoverBlockFixture, ChangingTheShownCoverCrossFades)
{
    loadBook();
    auto block = make(&motion);
    block->show();
    // Kept only for comparison. The old square is deleted when the fade ends, so this pointer must
    // not be followed after that.
    ArtworkThumb* bookCover = block->thumbnail();
    vm->setSelection({chapterID(0)});
    settle(); // no artwork: same square, no fade
    EXPECT_EQ(block->thumbnail(), bookCover);
    EXPECT_FALSE(block->isCrossFading());

    vm->setSelection({chapterID(1)});

    settle();
    EXPECT_NE(block->thumbnail(), bookCover);
    EXPECT_TRUE(block->isCrossFading());
    // The fade needs the event loop to run, so this polls up to a limit instead of sleeping for a
    // fixed time.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !block->isCrossFading(); }, workBoundMs));
    EXPECT_EQ(block->thumbnail()->fadeOpacity(), 1.0);
    // Searching the children finds a leftover square that thumbnail() alone would not reveal.
    EXPECT_EQ(block->findChildren<ArtworkThumb*>().size(), 1) << "the old square is gone";

    vm->setSelection({});

    settle();
    EXPECT_TRUE(block->isCrossFading()) << "back to the book cover fades too";
    // Selected while the fade back to the book cover is still running, so a fade must be able to
    // start in the middle of another.
    vm->setSelection({chapterID(1)});
    settle();
    EXPECT_TRUE(block->isCrossFading()) << "selecting it again fades in again";
}

// Goes through three states in order: no summary with placeholders, a summary with a file still
// being read, and a complete summary. One header is used throughout, so the changes between the
// states are tested as well.
TEST_F(CoverBlockFixture, TechnicalLinesFollowTheSourceSummary)
{
    auto block = make(&motion);
    block->show();
    // No summary yet: both placeholders, standing still and readable.
    EXPECT_FALSE(store.cachedSourceInfo().has_value());
    // isVisible() is true only inside a shown window, so these checks rest on the show() above.
    EXPECT_TRUE(block->primaryPlaceholder()->isVisible());
    EXPECT_EQ(block->primaryPlaceholder()->text(), QStringLiteral("Duration • Chapters • File Size"));
    EXPECT_EQ(block->secondaryPlaceholder()->text(), QStringLiteral("File Type • Bitrate • Channels"));
    EXPECT_FALSE(block->primaryPlaceholder()->isActive());
    // While it stands still, the placeholder can be read by assistive technology; the last test of
    // the file covers the shimmering case.
    EXPECT_TRUE(block->primaryPlaceholder()->isAccessible());
    EXPECT_FALSE(block->isTechInfoLoading());

    // One file's facts are still being read: dimmed and shimmering.
    store.replaceBookmarks({MainWindowTest::chapter(QStringLiteral("One"), {MainWindowTest::track("a", 245)}),
                            MainWindowTest::chapter(QStringLiteral("Two"),
                                                    {MainWindowTest::track("b", 300, {}, false)})});
    settle();
    ASSERT_TRUE(store.cachedSourceInfo().has_value());
    // One unread file out of two is enough to mark the whole summary as loading.
    EXPECT_TRUE(block->isTechInfoLoading());
    EXPECT_TRUE(block->primaryTechLine()->isVisible());
    EXPECT_FALSE(block->primaryPlaceholder()->isVisible());
    // The expected text is taken from the store, so this checks that the header passes it on
    // unchanged, not how it is formatted.
    EXPECT_EQ(block->primaryTechLine()->text(), store.cachedSourceInfo()->formattedPrimaryLine);
    EXPECT_EQ(block->secondaryTechLine()->text(), store.cachedSourceInfo()->formattedSecondaryLine);
    EXPECT_TRUE(block->primaryTechLine()->isDimmed());
    EXPECT_TRUE(block->secondaryTechLine()->shimmer()->isActive());
    // Active and animating are separate states; this one also needs the appearance that allows
    // motion, which make() was given.
    EXPECT_TRUE(block->secondaryTechLine()->shimmer()->isAnimating());

    // Every file known: plain lines.
    store.replaceBookmarks({MainWindowTest::chapter(QStringLiteral("One"), {MainWindowTest::track("a", 245)})});
    // Replacing the list drops the unread file, so loading must end even though its facts never
    // arrived.
    settle();
    EXPECT_FALSE(block->isTechInfoLoading());
    EXPECT_FALSE(block->primaryTechLine()->isDimmed());
    EXPECT_FALSE(block->primaryTechLine()->shimmer()->isAnimating());
    EXPECT_FALSE(block->primaryTechLine()->text().isEmpty());
}

// The variant is chosen by a setting: the library form hides the material and uses a smaller
// corner and margin.
TEST_F(CoverBlockFixture, LibraryVariant)
{
    loadBook();
    for (bool library : {false, true}) {
        SCOPED_TRACE(library ? "library" : "standard");
        // Written before the header is made, and each round makes a new one, so the test covers
        // the value found on construction, not a switch while the header is open.
        settings->setValue(QStringLiteral("library.enabled"), library);
        auto block = make();
        // Needed for the material check: a child of a hidden window counts as not visible in
        // either variant.
        block->show();
        EXPECT_EQ(block->isLibraryVariant(), library);
        EXPECT_EQ(block->material()->isVisible(), !library);
        EXPECT_EQ(block->material()->materialOpacity(), 0.85);
        EXPECT_EQ(block->thumbnail()->content().corner, library ? 6 : 12);
        EXPECT_EQ(block->layout()->contentsMargins().left(), library ? 12 : 16);
    }
}

// Button and cover menu depend on one callback: without it both stay visible but disabled, with it
// both call it.
TEST_F(CoverBlockFixture, EditBookInfoStaysDisabledWithoutAnEditor)
{
    auto block = make();
    EXPECT_EQ(block->editButton()->text(), QStringLiteral("Edit Book Info"));
    EXPECT_EQ(block->editButton()->toolTip(), QStringLiteral("Edit book title, author, cover and other metadata"));
    EXPECT_FALSE(block->editButton()->isEnabled());
    auto menu = block->thumbnail()->makeContextMenu();
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().first()->text(), QStringLiteral("Edit Book Info…"));
    EXPECT_FALSE(menu->actions().first()->isEnabled());

    int opened = 0;
    // Built by hand, because make() takes no editor callback.
    CoverBlock::Options options;
    options.appearance = &still;
    options.settings = settings.get();
    options.editBookInfo = [&opened] { ++opened; };
    CoverBlock withEditor(&book, vm.get(), &store, options);
    EXPECT_TRUE(withEditor.editButton()->isEnabled());
    QTest::mouseClick(withEditor.editButton(), Qt::LeftButton);
    auto editorMenu = withEditor.thumbnail()->makeContextMenu();
    editorMenu->actions().first()->trigger();
    // One call from the button click and one from the menu entry.
    EXPECT_EQ(opened, 2);
}

// The images are for the eye; the checks only make sure that the wanted state was reached before
// each grab.
TEST_F(CoverBlockFixture, GrabsWithASelectedChapterCoverInLightAndDark)
{
    loadBook();
    for (const auto& scheme : MainWindowTest::schemes()) {
        SCOPED_TRACE(scheme.name);
        const QString prefix = QStringLiteral("coverblock-%1-").arg(QString::fromLatin1(scheme.name));
        // The round before ended with the second chapter selected, which would put the wrong cover
        // into the "book-cover" grab.
        vm->setSelection({});
        settle();
        // Without motion no grab can catch the square halfway through a fade.
        auto block = make(&still);
        block->setPalette(scheme.palette);
        // Paints the scheme's own background behind the header, so that light and dark can be told
        // apart in the images.
        block->setAutoFillBackground(true);
        block->show();
        MainWindowTest::grab(block.get(), prefix + QStringLiteral("book-cover"));
        vm->setSelection({chapterID(1)});
        settle();
        EXPECT_TRUE(block->thumbnail()->content().isChapterArtwork);
        MainWindowTest::grab(block.get(), prefix + QStringLiteral("chapter-cover"));

        BookMetadataStore empty;
        BookmarksStore noChapters;
        CoverBlock::Options options;
        options.appearance = &still;
        options.settings = settings.get();
        // The view model still has the second chapter selected, but this header's own store has no
        // chapters and its book no cover, so no image may show.
        CoverBlock bare(&empty, vm.get(), &noChapters, options);
        bare.resize(640, 152);
        bare.setPalette(scheme.palette);
        bare.setAutoFillBackground(true);
        bare.show();
        EXPECT_FALSE(bare.thumbnail()->hasImage());
        MainWindowTest::grab(&bare, prefix + QStringLiteral("empty"));
    }
}

// ---------------------------------------------------------------------------

TEST(ArtworkThumb, ImageChoiceLabelsAndTooltip)
{
    AppearancePrefs still(true);
    // Its pixels are never set, since only the size is looked at: 30 by 20 against 64 by 64 for
    // the encoded covers tells which source was used.
    const QImage legacy(QSize(30, 20), QImage::Format_ARGB32);
    struct Case {
        const char* name;
        ArtworkThumb::Content content;
        // Size of the image expected to show; without a value the placeholder is expected.
        std::optional<QSize> shown;
        QString label;
        bool tooltip;
    };
    // The encoded data comes before the legacy image. The label depends first on whether there is
    // an image at all, so a chapter's cover that cannot be read is "No cover", while the tooltip
    // follows the chapter flag alone.
    const QList<Case> cases = {
        {"decodable data wins", {MainWindowTest::pngBytes(Qt::red), legacy, false, 12}, QSize(64, 64),
         QStringLiteral("Book cover"), false},
        {"legacy image without data", {std::nullopt, legacy, false, 12}, QSize(30, 20), QStringLiteral("Book cover"),
         false},
        {"data that is no image", {QByteArray("not an image"), std::nullopt, false, 12}, std::nullopt,
         QStringLiteral("No cover"), false},
        {"chapter cover", {MainWindowTest::pngBytes(Qt::blue), std::nullopt, true, 12}, QSize(64, 64),
         QStringLiteral("Chapter cover"), true},
        {"chapter flag without an image keeps the tooltip", {QByteArray("x"), std::nullopt, true, 12}, std::nullopt,
         QStringLiteral("No cover"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArtworkThumb thumb(c.content, nullptr, {}, nullptr, &still);
        EXPECT_EQ(thumb.hasImage(), c.shown.has_value());
        if (c.shown) {
            EXPECT_EQ(thumb.image()->size(), *c.shown);
        }
        EXPECT_EQ(thumb.accessibleName(), c.label);
        EXPECT_EQ(thumb.toolTip().isEmpty(), !c.tooltip);
        if (c.tooltip) {
            EXPECT_EQ(thumb.toolTip(), QStringLiteral("Cover of the selected chapter — shown while this chapter plays"));
        }
    }
}

// The trigger is a toggle: each click on a placeholder flips it, so after two clicks it is false
// again. Whether anything moves is a separate matter, decided by Reduce Motion.
TEST(ArtworkThumb, ClicksOnThePlaceholderWiggle)
{
    AppearancePrefs motion(false);
    ArtworkThumb placeholder({}, nullptr, {}, nullptr, &motion);
    placeholder.resize(128, 128);
    QTest::mouseClick(&placeholder, Qt::LeftButton, {}, QPoint(64, 64));
    EXPECT_TRUE(placeholder.wiggleTrigger());
    EXPECT_TRUE(placeholder.isWiggleAnimating());
    // A click near the corner counts as well, so the whole square reacts, not just its middle.
    QTest::mouseClick(&placeholder, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_FALSE(placeholder.wiggleTrigger()) << "two clicks, two flips";

    ArtworkThumb image({MainWindowTest::pngBytes(Qt::green), std::nullopt, false, 12}, nullptr, {}, nullptr, &motion);
    image.resize(128, 128);
    QTest::mouseClick(&image, Qt::LeftButton, {}, QPoint(64, 64));
    EXPECT_FALSE(image.wiggleTrigger()) << "a click on an image does nothing";

    AppearancePrefs still(true);
    ArtworkThumb calm({}, nullptr, {}, nullptr, &still);
    calm.resize(128, 128);
    QTest::mouseClick(&calm, Qt::LeftButton, {}, QPoint(64, 64));
    EXPECT_TRUE(calm.wiggleTrigger());
    EXPECT_FALSE(calm.isWiggleAnimating()) << "Reduce Motion: the flag flips, nothing moves";
}

TEST(ArtworkThumb, NonSquareImageIsShownWholeWithBands)
{
    AppearancePrefs still(true);
    // Fitted to the width of 128, the 160 by 80 image becomes 128 by 64, leaving a band of 32
    // pixels above and below. Row 10 therefore lies in the upper band and row 64 in the image.
    ArtworkThumb thumb({MainWindowTest::pngBytes(QColor(255, 0, 0), {160, 80}), std::nullopt, false, 12}, nullptr, {},
                       nullptr, &still);
    thumb.resize(128, 128);
    // Without this, the grab would contain the window's background and the bands could not be seen
    // as transparent.
    thumb.setAttribute(Qt::WA_TranslucentBackground);
    const QImage picture = thumb.grab().toImage();
    EXPECT_EQ(qAlpha(picture.pixel(64, 10)), 0) << "a transparent band above the image";
    EXPECT_EQ(qRed(picture.pixel(64, 64)), 255);
}

TEST(ArtworkThumb, PlaceholderGlyphAtAnySize)
{
    for (const auto& scheme : MainWindowTest::schemes()) {
        SCOPED_TRACE(scheme.name);
        const bool dark = AppearancePrefs::isDark(scheme.palette);
        const QPixmap glyph = coverPlaceholderGlyph(13, dark, scheme.palette);
        EXPECT_EQ(glyph.size(), QSize(13, 13));
        const QImage image = glyph.toImage();
        // Counts the pixels that are not fully transparent, out of 169, so that a blank or almost
        // blank glyph at this small size fails.
        int drawn = 0;
        for (int y = 0; y < 13; ++y)
            for (int x = 0; x < 13; ++x)
                drawn += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(drawn, 20);
        // The front photo takes white in the light appearance, grey in the dark.
        const QImage big = coverPlaceholderGlyph(48, dark, scheme.palette).toImage();
        // A point inside the front photo, at the lower left of the 48 pixel glyph. The colour is
        // compared exactly, so the point must stay clear of smoothed edges if the drawing changes.
        const QColor front = big.pixelColor(8, 40);
        EXPECT_EQ(front, dark ? QColor(142, 142, 147) : QColor(255, 255, 255));
    }
}

// ---------------------------------------------------------------------------

TEST(TechInfoStyles, ForegroundTable)
{
    const QPalette light = ComponentTest::lightPalette();
    const QPalette dark = ComponentTest::darkPalette();
    // The light cases scale the alpha of the text colour instead of setting it, so a palette whose
    // text is already translucent still gives the right expectation.
    const QColor lightPrimary = light.color(QPalette::WindowText);
    struct Case {
        const char* name;
        const QPalette* palette;
        bool dark;
        bool dimmed;
        double alpha;
    };
    const QList<Case> cases = {
        {"light", &light, false, false, lightPrimary.alphaF() * 0.96},
        {"light dimmed: primary at 0.9, not a grey style", &light, false, true, lightPrimary.alphaF() * 0.9},
        {"dark: secondary", &dark, true, false, Symbols::secondary(dark).alphaF()},
        {"dark dimmed: tertiary", &dark, true, true, Symbols::tertiary(dark).alphaF()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor color = TechInfoForeground::color(*c.palette, c.dark, c.dimmed);
        // A small tolerance, because a colour stores its alpha in whole steps and 0.96 does not
        // come back exactly.
        EXPECT_NEAR(color.alphaF(), c.alpha, 0.01);
        // rgb() reports an opaque value whatever the alpha, so only red, green and blue are
        // compared here.
        EXPECT_EQ(color.rgb(), c.palette->color(QPalette::WindowText).rgb());
    }
}

TEST(TechInfoStyles, ShimmerStandsStillUnderReduceMotion)
{
    AppearancePrefs motion(false);
    AppearancePrefs still(true);
    TechInfoLine moving(nullptr, &motion);
    TechInfoLine calm(nullptr, &still);
    // Both lines go through the same steps, so the appearance is the only difference between them.
    for (TechInfoLine* line : {&moving, &calm}) {
        line->setText(QStringLiteral("12:04:33 • 24 Chapters • 412 MB"));
        line->resize(300, 20);
        line->show();
        line->setLoading(true);
    }
    EXPECT_TRUE(moving.shimmer()->isAnimating());
    EXPECT_FALSE(calm.shimmer()->isAnimating());
    EXPECT_EQ(calm.shimmer()->phase(), Shimmer::startPhase);
    // The phase moves with time in the event loop, hence the wait; seeing it pass the start also
    // makes the reset checked below meaningful.
    EXPECT_TRUE(QTest::qWaitFor([&] { return moving.shimmer()->phase() > Shimmer::startPhase; }, workBoundMs));

    // Changed while the sweep runs: the line must react to the switch at once and go back to the
    // start phase, not freeze halfway.
    motion.setReduceMotion(true);
    EXPECT_FALSE(moving.shimmer()->isAnimating()) << "switching Reduce Motion on stops the sweep";
    EXPECT_EQ(moving.shimmer()->phase(), Shimmer::startPhase);
    // Loading ends before motion is allowed again, so the switch finds an inactive shimmer, which
    // it must not start.
    moving.setLoading(false);
    motion.setReduceMotion(false);
    EXPECT_FALSE(moving.shimmer()->isAnimating()) << "an inactive shimmer never runs";
}

TEST(TechInfoStyles, InactiveShimmerLeavesTheTextAsItIs)
{
    AppearancePrefs motion(false);
    // Declared before the shimmer, which is given its address, so that it is destroyed after it.
    QWidget host;
    Shimmer shimmer(&host, &motion);
    QImage text(120, 20, QImage::Format_ARGB32_Premultiplied);
    text.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is read and compared.
        QPainter painter(&text);
        painter.fillRect(QRect(10, 5, 100, 10), QColor(60, 60, 60));
    }
    EXPECT_EQ(shimmer.apply(text, false), text);
    shimmer.setActive(true);
    const QImage lit = shimmer.apply(text, false);
    // The drawn block covers x 10 to 109 and y 5 to 14, so (2, 2) lies outside it and must stay
    // transparent.
    EXPECT_EQ(qAlpha(lit.pixel(2, 2)), 0) << "light falls only on the drawn glyphs";
    EXPECT_EQ(lit.size(), text.size());
}

TEST(TechInfoStyles, PlaceholderHidesFromAssistiveTechnologyWhileShimmering)
{
    AppearancePrefs still(true);
    // Reduce Motion is on, so nothing moves here: hiding depends on the active state, not on a
    // running animation.
    ShimmeringPlaceholder placeholder(nullptr, &still);
    placeholder.setText(QStringLiteral("Duration • Chapters • File Size"));
    EXPECT_TRUE(placeholder.isAccessible());
    placeholder.setActive(true);
    EXPECT_FALSE(placeholder.isAccessible());
    // A new text must not bring the placeholder back into view for assistive technology while it
    // is active.
    placeholder.setText(QStringLiteral("File Type • Bitrate • Channels"));
    EXPECT_FALSE(placeholder.isAccessible());
    placeholder.setActive(false);
    EXPECT_TRUE(placeholder.isAccessible());
    // The name is the text set while it was hidden, not the one from before.
    EXPECT_EQ(placeholder.accessibleName(), QStringLiteral("File Type • Bitrate • Channels"));
}
