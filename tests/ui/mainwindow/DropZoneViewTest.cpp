// The drop zone: its states and texts, its bars, Cancel and Escape, the
// wiggle triggers, Reduce Motion, and grabs of its states.

#include "MainWindowViewsTestSupport.h"
#include "ProcessBounds.h"

#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/import/ImportCoordinator.h"
#include "ui/mainwindow/DropZoneView.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

// Builds the inputs of a running import. An argument left out stays nullopt, which the view tells
// apart from a value: no fraction gives a bar without a known end, while 0.0 would give an empty
// bar of 1000 steps. The pair is the count done and the total. minimalMode and drawsChrome keep
// their defaults.
DropZoneInputs importing(std::optional<std::pair<int, int>> progress, std::optional<QString> status = {},
                         std::optional<double> fraction = {})
{
    DropZoneInputs inputs;
    inputs.importing = true;
    inputs.progress = progress;
    inputs.statusText = status;
    inputs.fraction = fraction;
    return inputs;
}

// Zones from make() capture the fixture's counters and point at its motion preference. Tests hold
// them in local variables, so they are destroyed before the members they use.
class DropZoneFixture : public ::testing::Test {
protected:
    // Whether a zone has already wiggled on appearing is static and outlives any one zone. It is
    // cleared on both sides of a test, so neither an earlier test nor a later one sees a claim
    // made here.
    void SetUp() override { DropZoneView::resetDidWiggleOnAppearForTesting(); }
    void TearDown() override { DropZoneView::resetDidWiggleOnAppearForTesting(); }

    // With withCancel false the zone gets an empty std::function, not a callback that does
    // nothing. The view reads the empty function as "cannot cancel" and disables its Cancel
    // button, which CancelAndEscape checks.
    std::unique_ptr<DropZoneView> make(DropZoneInputs inputs, bool withCancel = true)
    {
        auto zone = std::make_unique<DropZoneView>([this] { ++browsed; }, 16, inputs,
                                                   withCancel ? std::function<void()>([this] { ++cancelled; })
                                                              : std::function<void()>(),
                                                   nullptr, &motion);
        // The click points, the pixel positions and the chrome rectangle in the tests are worked
        // out from this size: 260 is the middle of the width, and 419.5 lies in the last row.
        zone->resize(520, 420);
        return zone;
    }

    // Handed to the zone by pointer, so a test can change it later and the living zone reacts.
    AppearancePrefs motion{false};
    // Has Reduce Motion on. make() passes motion in every case, so a test that wants this one
    // builds its zone directly.
    AppearancePrefs still{true};
    int browsed = 0;
    // Counts Cancel clicks and Escape alike, as both end in the same callback.
    int cancelled = 0;
};

} // namespace

TEST_F(DropZoneFixture, StateFollowsTheInputs)
{
    struct Case {
        const char* name;
        DropZoneInputs inputs;
        DropZoneView::State state;
    };
    DropZoneInputs minimal;
    minimal.minimalMode = true;
    DropZoneInputs readyWithStatus;
    readyWithStatus.statusText = QStringLiteral("Extracting…");
    // Both values are set but importing stays false, so the state must remain ReadyFull.
    readyWithStatus.progress = std::make_pair(3, 12);
    // The rows fix the order of the tests: importing first, then a status text, then a count whose
    // total is above 0. So 3 of 12 alone is Counting, the same count with "a.mov" is Extracting,
    // and 0 of 0 falls through to ImportingWithoutCount.
    const QList<Case> cases = {
        {"ready", {}, DropZoneView::State::ReadyFull},
        {"minimal", minimal, DropZoneView::State::ReadyMinimal},
        {"status and progress matter only while importing", readyWithStatus, DropZoneView::State::ReadyFull},
        {"counting", importing(std::make_pair(3, 12)), DropZoneView::State::Counting},
        {"a total of 0 has no count", importing(std::make_pair(0, 0)), DropZoneView::State::ImportingWithoutCount},
        {"no progress", importing(std::nullopt), DropZoneView::State::ImportingWithoutCount},
        {"extracting wins over a count", importing(std::make_pair(3, 12), QStringLiteral("a.mov")),
         DropZoneView::State::Extracting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // stateFor is static and needs no widget, so the choice of state is tested apart from its
        // display.
        EXPECT_EQ(DropZoneView::stateFor(c.inputs), c.state);
    }
}

TEST_F(DropZoneFixture, ItemsAndTextsOfEachState)
{
    // One zone is led through the states with setInputs instead of building a new one for each, so
    // a text or an item left over from the state before makes a check fail.
    auto zone = make({});
    // isVisible() is false for a child until its window is shown, so the visibility checks need
    // this.
    zone->show();
    EXPECT_TRUE(zone->browseButton()->isVisible());
    EXPECT_TRUE(zone->formatsLabel()->isVisible());
    EXPECT_FALSE(zone->cancelButton()->isVisible());
    EXPECT_EQ(zone->titleLabel()->text(), QStringLiteral("Drop audio files or a folder"));
    EXPECT_EQ(zone->browseButton()->text(), QStringLiteral("Browse…"));
    EXPECT_EQ(zone->formatsLabel()->text(), QStringLiteral("MP3, M4A, FLAC • MOV, MKV, MP4"));
    // The spoken name has a comma where the drawn text has a bullet, so a screen reader hears one
    // plain list.
    EXPECT_EQ(zone->formatsLabel()->accessibleName(), QStringLiteral("MP3, M4A, FLAC, MOV, MKV, MP4"));
    EXPECT_EQ(zone->accessibleName(), QStringLiteral("Import audio files"));
    EXPECT_EQ(zone->accessibleDescription(), QStringLiteral("Drop files here or press Browse to choose from disk."));
    QTest::mouseClick(zone->browseButton(), Qt::LeftButton);
    EXPECT_EQ(browsed, 1);

    zone->setInputs(importing(std::make_pair(3, 12)));
    EXPECT_FALSE(zone->browseButton()->isVisible());
    EXPECT_FALSE(zone->titleLabel()->isVisible());
    EXPECT_TRUE(zone->cancelButton()->isVisible());
    EXPECT_EQ(zone->captionLabel()->text(), QStringLiteral("Importing 3 of 12…"));
    EXPECT_EQ(zone->progressBar()->maximum(), 12);
    EXPECT_EQ(zone->progressBar()->value(), 3);
    EXPECT_EQ(zone->progressBar()->accessibleName(), QStringLiteral("Import progress"));
    EXPECT_EQ(zone->progressValueText(), QStringLiteral("3 of 12"));
    EXPECT_EQ(zone->accessibleName(), QStringLiteral("Importing audio"));
    EXPECT_EQ(zone->accessibleDescription(), QStringLiteral("Import is in progress. Press Cancel to stop."));

    // A present pair with a total of 0 is treated like no progress at all: the caption loses its
    // numbers and the value text is empty.
    zone->setInputs(importing(std::make_pair(0, 0)));
    EXPECT_EQ(zone->captionLabel()->text(), QStringLiteral("Importing…"));
    // QProgressBar shows a busy indicator when its minimum and maximum are both 0.
    EXPECT_EQ(zone->progressBar()->maximum(), 0) << "a bar without a known end";
    EXPECT_EQ(zone->progressBar()->accessibleName(), QStringLiteral("Import in progress"));
    EXPECT_TRUE(zone->progressValueText().isEmpty());

    // The count is given as well, but the status wins. The caption and the bar's name use a fixed
    // text, while the full status with its file name goes to the value text.
    zone->setInputs(importing(std::make_pair(3, 12), QStringLiteral("Extracting audio from Lecture.mov"), 0.4));
    EXPECT_EQ(zone->captionLabel()->text(), QStringLiteral("Extracting audio…"));
    EXPECT_EQ(zone->progressBar()->accessibleName(), QStringLiteral("Extracting audio…"));
    EXPECT_EQ(zone->progressValueText(), QStringLiteral("Extracting audio from Lecture.mov"));
    // An extraction uses a range of 0 to 1000, so 0.4 becomes 400. The range of 12 from the count
    // must be gone by now.
    EXPECT_EQ(zone->progressBar()->value(), 400);

    // A count past its total shows a full bar.
    zone->setInputs(importing(std::make_pair(14, 12)));
    // QProgressBar ignores a value outside its range, so 14 of 12 has to be limited to 12 before
    // it is set, or the bar would keep an older value. The caption still shows the raw 14.
    EXPECT_EQ(zone->progressBar()->value(), zone->progressBar()->maximum());
    EXPECT_EQ(zone->captionLabel()->text(), QStringLiteral("Importing 14 of 12…"));

    DropZoneInputs minimal;
    minimal.minimalMode = true;
    // Going from an import to minimal mode must bring back the title, hidden since the count, and
    // leave out the other ready items.
    zone->setInputs(minimal);
    EXPECT_TRUE(zone->titleLabel()->isVisible());
    EXPECT_FALSE(zone->subtitleLabel()->isVisible());
    EXPECT_FALSE(zone->browseButton()->isVisible());
    EXPECT_FALSE(zone->formatsLabel()->isVisible());
}

TEST_F(DropZoneFixture, ExtractionBarClampsItsFraction)
{
    struct Case {
        const char* name;
        std::optional<double> fraction;
        int maximum;
        int value;
    };
    // Comparisons with NaN are false, so its result depends on how the limits are written. This
    // table settles it as full. The -1 in the last row means that the value is not checked, since
    // a bar without a known end has no useful one.
    const QList<Case> cases = {
        {"above one is full", 1.7, 1000, 1000},
        {"below zero is empty", -0.2, 1000, 0},
        {"not a number is full", std::numeric_limits<double>::quiet_NaN(), 1000, 1000},
        {"absent has no known end", std::nullopt, 0, -1},
    };
    auto zone = make({});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No count is given, so the range and the value come from the fraction alone. The same
        // zone serves every row, so the last one also shows the maximum going back from 1000 to 0.
        zone->setInputs(importing(std::nullopt, QStringLiteral("x.mkv"), c.fraction));
        EXPECT_EQ(zone->progressBar()->maximum(), c.maximum);
        if (c.value >= 0) {
            EXPECT_EQ(zone->progressBar()->value(), c.value);
        }
    }
}

// The import's progress comes in the middle of its own long steps: a new
// value is painted in a later turn with the rest of the window, never inside
// the call that gives it (a bar paints itself, and every part of the window
// waiting for its paint, at once).
TEST_F(DropZoneFixture, ProgressIsPaintedInATurnOfItsOwn)
{
    // Counts paint events as they are delivered. inZone covers the zone and all its descendants,
    // the bar among them, so a paint of the bar raises both counters.
    struct PaintCount : QObject {
        QWidget* zone = nullptr;
        QWidget* bar = nullptr;
        int inZone = 0;
        int ofBar = 0;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Paint) {
                auto* widget = qobject_cast<QWidget*>(watched);
                if (widget && (widget == zone || zone->isAncestorOf(widget)))
                    ++inZone;
                if (widget == bar)
                    ++ofBar;
            }
            // The event goes on to its widget. Returning true would swallow the paint that the
            // test waits for.
            return false;
        }
    };
    struct Case {
        const char* name;
        DropZoneInputs from, to;
    };
    // The rows cover a new value in the same range, a new maximum, and a change of state with new
    // texts, as each of these could make the bar or its neighbours paint at once.
    const QList<Case> cases = {
        {"a file more", importing(std::make_pair(3, 12)), importing(std::make_pair(4, 12))},
        {"a new total", importing(std::make_pair(4, 12)), importing(std::make_pair(4, 40))},
        {"into an extraction", importing(std::make_pair(4, 40)), importing(std::nullopt, QStringLiteral("x.mkv"), 0.2)},
        {"an extraction goes on", importing(std::nullopt, QStringLiteral("x.mkv"), 0.2),
         importing(std::nullopt, QStringLiteral("x.mkv"), 0.6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto zone = make(c.from);
        PaintCount count;
        // Both pointers are set before the filter is installed, because eventFilter dereferences
        // zone at the first paint event.
        count.zone = zone.get();
        count.bar = zone->progressBar();
        // Installed on the application, the filter sees the events of every widget, so children of
        // the zone need no filter of their own.
        qApp->installEventFilter(&count);
        zone->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(zone.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return count.ofBar > 0; }, workBoundMs)) << "its first paint";
        // Handles what showing the window has left in the queue. Otherwise a late first paint
        // could be taken for the answer to setInputs.
        QCoreApplication::processEvents();
        count.inZone = count.ofBar = 0;
        zone->setInputs(c.to);
        // No event loop runs between setInputs and this check, so a paint counted here must have
        // happened inside the call.
        EXPECT_EQ(count.inZone, 0) << "painted inside the call";
        // Guards the other side: a zone that never painted the new value would pass the check
        // before.
        EXPECT_TRUE(QTest::qWaitFor([&] { return count.ofBar > 0; }, workBoundMs)) << "painted later";
        qApp->removeEventFilter(&count);
    }
}

TEST_F(DropZoneFixture, CancelAndEscape)
{
    for (bool withCancel : {true, false}) {
        SCOPED_TRACE(withCancel ? "with Cancel" : "without Cancel");
        // The counter belongs to the fixture and would carry the first round's two cancels into
        // the second.
        cancelled = 0;
        auto zone = make(importing(std::make_pair(1, 4)), withCancel);
        zone->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(zone.get()));
        // Qt matches shortcuts in the active window, so the zone is made active before Escape is
        // sent.
        QApplication::setActiveWindow(zone.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(zone.get()));
        EXPECT_EQ(zone->cancelButton()->isEnabled(), withCancel);
        QTest::keyClick(zone.get(), Qt::Key_Escape);
        EXPECT_EQ(cancelled, withCancel ? 1 : 0);
        QTest::mouseClick(zone->cancelButton(), Qt::LeftButton);
        // The count runs on from Escape, so the click makes it 2. Without a callback the button is
        // disabled and the click changes nothing.
        EXPECT_EQ(cancelled, withCancel ? 2 : 0);
    }
}

TEST_F(DropZoneFixture, WiggleTriggers)
{
    auto zone = make({});
    // A click in the zone wiggles; the frame's corner outside the rounded
    // shape does not count.
    EXPECT_TRUE(zone->clickAreaContains(QPointF(260, 210)));
    EXPECT_FALSE(zone->clickAreaContains(QPointF(0.5, 419.5)));
    // This point is near the top of the zone and centred. A click here sets wiggleDownloadIcon,
    // while the posted wiggle further down clears it.
    QTest::mouseClick(zone.get(), Qt::LeftButton, {}, QPoint(260, 40));
    EXPECT_EQ(zone->wiggleCount(), 1);
    EXPECT_TRUE(zone->wiggleDownloadIcon());
    QTest::mouseClick(zone.get(), Qt::LeftButton, {}, QPoint(1, 418));
    EXPECT_EQ(zone->wiggleCount(), 1);
    EXPECT_EQ(browsed, 0) << "a click on the zone never browses";

    // A static call that names no zone, yet it reaches the one that exists here.
    DropZoneView::postWiggle();
    EXPECT_EQ(zone->wiggleCount(), 2);
    EXPECT_FALSE(zone->wiggleDownloadIcon());

    zone->setInputs(importing(std::make_pair(1, 2)));
    QTest::mouseClick(zone.get(), Qt::LeftButton, {}, QPoint(260, 40));
    DropZoneView::postWiggle();
    // The count stays at 2 after both triggers, so the click and the posted wiggle each respect
    // the import.
    EXPECT_EQ(zone->wiggleCount(), 2) << "ignored while importing";
}

TEST_F(DropZoneFixture, OnlyTheFirstReadyZoneWigglesOnAppearance)
{
    // The zones that must not claim the wiggle are shown first. Had either set the static flag,
    // the check right after its show would fail.
    auto busy = make(importing(std::make_pair(0, 3)));
    busy->show();
    EXPECT_FALSE(DropZoneView::didWiggleOnAppear()) << "an importing zone schedules nothing";

    DropZoneInputs minimal;
    minimal.minimalMode = true;
    auto small = make(minimal);
    small->show();
    EXPECT_FALSE(DropZoneView::didWiggleOnAppear()) << "a minimal zone schedules nothing";

    auto first = make({});
    first->show();
    // The claim is made when the zone is shown, not when its wiggle runs. That is why second,
    // shown well within the delay, finds it taken.
    EXPECT_TRUE(DropZoneView::didWiggleOnAppear());
    auto second = make({});
    second->show();
    EXPECT_EQ(first->wiggleCount(), 0) << "the wiggle comes a second later";
    EXPECT_TRUE(QTest::qWaitFor([&] { return first->wiggleCount() == 1; }, workBoundMs));
    // second was shown just after first, so a wiggle of its own would be due at almost the same
    // time. The short wait gives it the chance to appear.
    QTest::qWait(50);
    EXPECT_EQ(second->wiggleCount(), 0);
}

TEST_F(DropZoneFixture, HoverBorderAndReduceMotion)
{
    auto zone = make(importing(std::make_pair(2, 5)));
    zone->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(zone.get()));
    EXPECT_TRUE(zone->isRingAnimating());

    zone->setTargeted(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return zone->borderOpacity() == 1.0; }, workBoundMs));
    // 1.08 has no exact binary form, so the scale is compared with a tolerance, while the
    // opacities end on exactly 1.0 and 0.0.
    EXPECT_TRUE(QTest::qWaitFor([&] { return std::abs(zone->iconScale() - 1.08) < 1e-9; }, workBoundMs));
    zone->setTargeted(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return zone->borderOpacity() == 0.0; }, workBoundMs));

    // Reduce Motion: the ring stands still and no animation runs.
    auto calm = std::make_unique<DropZoneView>([] {}, 16, importing(std::make_pair(2, 5)), [] {}, nullptr, &still);
    calm->resize(400, 300);
    calm->show();
    QCoreApplication::processEvents();
    EXPECT_FALSE(calm->isRingAnimating());
    calm->setTargeted(true);
    // Read without waiting, unlike the animated zone above, where the opacity needs time to reach
    // 1.0.
    EXPECT_EQ(calm->borderOpacity(), 1.0) << "the border appears at once";
    // Back to the ready state first, since a wiggle is ignored while importing.
    calm->setInputs({});
    calm->triggerWiggle();
    // The wiggle is still counted, although nothing moves.
    EXPECT_EQ(calm->wiggleCount(), 1);
    EXPECT_FALSE(calm->isWiggleAnimating());

    // Switching Reduce Motion on stops a running ring.
    motion.setReduceMotion(true);
    // The zone is still importing and no events are processed in between, so the change of
    // preference must take effect within the call.
    EXPECT_FALSE(zone->isRingAnimating());
    motion.setReduceMotion(false);
    // Switching it off starts the ring again, because the import has not ended.
    EXPECT_TRUE(zone->isRingAnimating());
    zone->setInputs({});
    EXPECT_FALSE(zone->isRingAnimating()) << "the ring stops when the ready state returns";
}

TEST_F(DropZoneFixture, ChromeOnlyWhenAsked)
{
    auto zone = make({});
    const QRectF area = zone->chromeRect();
    // The inset of 16 is taken from both sides: 520 - 32 = 488 wide and 420 - 32 = 388 high.
    EXPECT_EQ(area, QRectF(16, 16, 520 - 32, 420 - 32));
    const BottomRoundedRectangle shape = zone->outlineShape();
    EXPECT_EQ(shape, (BottomRoundedRectangle{9, 9, 15, 15, 0}));

    // The chrome's edge is drawn 16 pixels inside the frame; without chrome
    // the area is left to the window.
    zone->setPalette(ComponentTest::lightPalette());
    QImage with = zone->grab().toImage();
    DropZoneInputs bare;
    bare.drawsChrome = false;
    zone->setInputs(bare);
    QImage without = zone->grab().toImage();
    // The middle of the top edge of chromeRect. The second point, at y = 5, lies outside that
    // rectangle, so the two images must agree there.
    const QPoint edge(260, 16);
    EXPECT_NE(with.pixel(edge), without.pixel(edge));
    EXPECT_EQ(with.pixel(QPoint(260, 5)), without.pixel(QPoint(260, 5)));
}

TEST_F(DropZoneFixture, GrabsOfTheStatesInLightAndDark)
{
    for (const auto& scheme : MainWindowTest::schemes()) {
        SCOPED_TRACE(scheme.name);
        const QString prefix = QStringLiteral("dropzone-%1-").arg(QString::fromLatin1(scheme.name));
        auto zone = make({});
        zone->setPalette(scheme.palette);
        zone->setAutoFillBackground(true);
        zone->show();
        MainWindowTest::grab(zone.get(), prefix + QStringLiteral("ready"));
        zone->setTargeted(true);
        // Waits for the border's fade to end, so the image does not catch it halfway.
        EXPECT_TRUE(QTest::qWaitFor([&] { return zone->borderOpacity() == 1.0; }, workBoundMs));
        MainWindowTest::grab(zone.get(), prefix + QStringLiteral("targeted"));
        zone->setTargeted(false);
        // The same wait on the way out keeps a fading border out of the counting image.
        EXPECT_TRUE(QTest::qWaitFor([&] { return zone->borderOpacity() == 0.0; }, workBoundMs));
        zone->setInputs(importing(std::make_pair(3, 12)));
        EXPECT_EQ(zone->captionLabel()->text(), QStringLiteral("Importing 3 of 12…"));
        MainWindowTest::grab(zone.get(), prefix + QStringLiteral("counting"));
        zone->setInputs(importing(std::make_pair(3, 12), QStringLiteral("Extracting audio from Lecture.mov"), 0.35));
        MainWindowTest::grab(zone.get(), prefix + QStringLiteral("extracting"));
    }
}

TEST_F(DropZoneFixture, TextsFollowTheLanguage)
{
    Localization::shared().registerTable(QStringLiteral("xx"),
                                         {{QStringLiteral("dropzone.title"), QStringLiteral("Déposez ici")},
                                          {QStringLiteral("dropzone.importing.count"), QStringLiteral("%d / %d")}});
    // Built before the language changes, so its title must be renewed in place and not just read
    // at construction.
    auto zone = make({});
    Localization::shared().setLanguage(QStringLiteral("xx"));
    EXPECT_EQ(zone->titleLabel()->text(), QStringLiteral("Déposez ici"));
    zone->setInputs(importing(std::make_pair(3, 12)));
    EXPECT_EQ(zone->captionLabel()->text(), QStringLiteral("3 / 12"));
    // The language is shared by the whole process. Going back to English checks that a caption
    // with numbers is formatted anew from 3 and 12, and leaves later tests the texts they expect.
    Localization::shared().setLanguage(QStringLiteral("en"));
    EXPECT_EQ(zone->captionLabel()->text(), QStringLiteral("Importing 3 of 12…"));
}

TEST(DropZoneInputs, FromAnIdleImporter)
{
    ImportCoordinator importer;
    for (bool chrome : {true, false}) {
        const DropZoneInputs inputs = DropZoneInputs::fromImporter(importer, chrome);
        EXPECT_FALSE(inputs.importing);
        // An assertion that ends the test, because the next line dereferences the optional.
        ASSERT_TRUE(inputs.progress.has_value()) << "the chapter column always passes the counts";
        EXPECT_EQ(*inputs.progress, std::make_pair(0, 0));
        EXPECT_FALSE(inputs.statusText.has_value());
        EXPECT_FALSE(inputs.fraction.has_value()) << "a fraction of 0 is passed as none";
        EXPECT_FALSE(inputs.minimalMode);
        EXPECT_EQ(inputs.drawsChrome, chrome);
        // The pair 0 and 0 is present, yet the state is ReadyFull, since importing is false.
        EXPECT_EQ(DropZoneView::stateFor(inputs), DropZoneView::State::ReadyFull);
    }
}
