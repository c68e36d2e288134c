/*
 * These tests drive the idle side of the export window the way a user would and check what its
 * widgets and view model then report. Most of them load a standard book into the shared fixture,
 * make a view model on the Presets tab, put a view into a Host and show it. Input then arrives as
 * clicks, keys or changes to the fixture's data, and the outcome is read from texts, enabled
 * states, signals and stored preferences. Preferences and environment callbacks must be set before
 * the view that depends on them is made. Answers that arrive late are waited for with the
 * ASSERT_EVENTUALLY macros.
 */
#include "Eventually.h"
#include "SettingsSideTestSupport.h"

#include "model/AppSettingsService.h"
#include "platform/Localization.h"
#include "ui/export/settings/CombinedIOGroup.h"
#include "ui/export/settings/CustomView.h"
#include "ui/export/settings/ExportIdleView.h"
#include "ui/export/settings/OutputPickers.h"
#include "ui/export/settings/PresetsView.h"
#include "ui/export/settings/QueueActions.h"
#include "ui/export/settings/SettingsPopover.h"
#include "ui/export/settings/UpdateMetadataGroup.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QAccessible>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A bare window hosting one widget at a given width.
struct Host {
    // Reparenting hands the content to the window, which deletes it at the end of the scope. That
    // is why the tests create hosted views with new and never delete them. Declare the Host after
    // the view model, so that the view goes first.
    explicit Host(QWidget* content, int width = 640, const QString& name = QStringLiteral("test.host"))
    {
        // The name is more than a label: the queue test that expects its window to close passes
        // "export.window", while the one that keeps the default name expects a cancel request
        // instead.
        window.setObjectName(name);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        content->setParent(&window);
        layout->addWidget(content);
        window.resize(width, 600);
    }
    void show()
    {
        // Focus and keyboard input need an active window, so this waits for activation. The result
        // is dropped, so a timeout does not fail the test here; the checks that follow decide.
        window.show();
        QApplication::setActiveWindow(&window);
        (void)QTest::qWaitForWindowActive(&window);
    }
    QWidget window;
};

QStringList labelsOf(QWidget* widget, const QString& objectName)
{
    // The search goes through all descendants, not just direct children. No match gives an empty
    // list, so comparing with a one-item list also proves that exactly one label has that name.
    QStringList out;
    for (QLabel* label : widget->findChildren<QLabel*>(objectName))
        out << label->text();
    return out;
}

} // namespace

TEST(PresetBadge, SizeTextGainsOnePrefix)
{
    const std::pair<const char*, const char*> rows[] = {
        {"\u2248 120 MB", "~ 120 MB"},   {"\u2248 \u2014", "~ \u2014"}, {" ~\u2248 \n~ 1.2 GB \n", "~ 1.2 GB"},
        {"98 MB", "~ 98 MB"},            {"", "~ "},                    {"~~~", "~ "},
    };
    // EXPECT keeps the loop going after a mismatch, and the streamed input tells which row failed.
    for (const auto& [in, out] : rows)
        EXPECT_EQ(PresetBadge::sizeBadgeText(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

// The cards show at once; what they say of the output (its parameters, the
// copy or capped hint) follows when the passthrough answers come from the worker.
TEST_F(SettingsSideFixture, PresetCardsShowBeforeTheirPassthroughAnswers)
{
    loadStandardBook();
    auto vm = makeModelOn(ExportViewModel::ExportTab::presets);
    auto* view = new PresetsView(vm.get());
    // The host is not shown yet. Nothing from here to the end of the first loop runs the event
    // loop, so the checks see the cards as they were first built.
    Host host(view, 640);
    const QList<PresetCard*> cards = view->cards();
    ASSERT_EQ(cards.size(), 3);
    for (PresetCard* card : cards) {
        EXPECT_FALSE(card->content().outputParams.has_value()) << card->content().title.toStdString();
        EXPECT_EQ(card->badge()->iconName(), QString()) << card->content().title.toStdString();
        EXPECT_FALSE(card->content().sizeBadge.isEmpty());
    }
    host.show();
    // The 128 kbps source holds High Detail back to itself.
    ASSERT_EVENTUALLY_EQ(cards[0]->badge()->iconName(), QStringLiteral("lightbulb.fill"));
    for (PresetCard* card : cards) {
        // The expected hint is worked out independently of the card: the card's preset is applied
        // through the preset manager, and the resulting settings are put to the fixture's
        // passthrough helper.
        const ExportSettings applied = vm->presetManager().apply(card->content().preset).settings;
        // Each card is waited for on its own, since one card having its answer says nothing about
        // the others.
        ASSERT_EVENTUALLY(card->content().outputParams.has_value());
        EXPECT_EQ(card->content().outputParams, vm->presetOutputSummary(card->content().preset));
        EXPECT_EQ(card->content().showPassthroughHint, passthroughAnswer(*vm, applied));
    }
}

TEST_F(SettingsSideFixture, PresetCardsSelectRememberAndExplainThemselves)
{
    loadStandardBook();
    auto vm = makeModelOn(ExportViewModel::ExportTab::presets);
    auto* view = new PresetsView(vm.get());
    Host host(view, 640);
    host.show();
    const QList<PresetCard*> cards = view->cards();
    ASSERT_EQ(cards.size(), 3);
    // Hints, icons and the popover's lines depend on the worker's answers, so all three cards must
    // have theirs before anything below is read.
    ASSERT_EVENTUALLY(std::all_of(cards.begin(), cards.end(),
                                  [](PresetCard* card) { return card->content().outputParams.has_value(); }));
    QStringList titles;
    for (PresetCard* card : cards)
        titles << card->content().title;
    // The order matters beyond the display: the rest of the test addresses High Detail, Balanced
    // and Space Saver as cards 0, 1 and 2.
    EXPECT_EQ(titles, (QStringList{"High Detail", "Balanced", "Space Saver"}));
    // First run: High Detail.
    EXPECT_TRUE(cards[0]->content().isSelected);
    EXPECT_FALSE(cards[2]->content().isSelected);

    for (PresetCard* card : cards) {
        // The two hints exclude each other, and the icon follows from them: a bolt for
        // passthrough, a light bulb for a capped bitrate, no icon when neither holds.
        const PresetCardContent& c = card->content();
        EXPECT_FALSE(c.showPassthroughHint && c.showBitrateCappedHint) << c.title.toStdString();
        EXPECT_TRUE(card->badge()->text().startsWith(QStringLiteral("~ "))) << c.title.toStdString();
        EXPECT_FALSE(card->badge()->text().contains(QChar(0x2248)));
        const QString icon = c.showPassthroughHint ? QStringLiteral("bolt.fill")
            : c.showBitrateCappedHint              ? QStringLiteral("lightbulb.fill")
                                                   : QString();
        EXPECT_EQ(card->badge()->iconName(), icon);
        EXPECT_TRUE(card->accessibleName().startsWith(c.title + QLatin1Char(' ')));
        EXPECT_TRUE(card->accessibleName().endsWith(QStringLiteral(". Estimated size: ") + c.sizeBadge));
    }
    // The 128 kbps source holds High Detail back to itself.
    EXPECT_EQ(cards[0]->badge()->iconName(), QStringLiteral("lightbulb.fill"));

    // One click has to reach four places: the tab's remembered selection, the preset in force, the
    // stored preference and the selected state of both the new and the old card.
    QTest::mouseClick(cards[2], Qt::LeftButton, {}, QPoint(14, 14));
    EXPECT_EQ(vm->presetsTabSelection(), ExportSettings::Preset::spaceSaver);
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::spaceSaver);
    EXPECT_FALSE(vm->isPresetCustomized());
    EXPECT_EQ(prefs->value(QStringLiteral("PresetsTabSelection")).toString(), QStringLiteral("spaceSaver"));
    EXPECT_TRUE(cards[2]->content().isSelected);
    EXPECT_FALSE(cards[0]->content().isSelected);

    // Three exclusive choices: each reads as a radio button, checked when
    // chosen, and Space on a focused card puts its preset in force, as a
    // click does (the hint says so, not "double-click").
    for (PresetCard* card : cards) {
        // Reads what assistive technology would be told, so role, checked state and description
        // are tested apart from how the card is painted.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(card);
        ASSERT_TRUE(face);
        EXPECT_EQ(face->role(), QAccessible::RadioButton);
        EXPECT_EQ(face->state().checked, card->content().isSelected);
        EXPECT_EQ(face->text(QAccessible::Description), QStringLiteral("Click or press Space to apply this preset"));
    }
    cards[1]->setFocus(Qt::TabFocusReason);
    QTest::keyClick(cards[1], Qt::Key_Space);
    EXPECT_EQ(vm->presetsTabSelection(), ExportSettings::Preset::balanced);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(cards[1])->state().checked);
    EXPECT_FALSE(QAccessible::queryAccessibleInterface(cards[2])->state().checked);
    // Puts Space Saver back in force, so that the click on Balanced's badge below can show that it
    // leaves the selection alone. With Balanced still chosen, that check would pass either way.
    QTest::mouseClick(cards[2], Qt::LeftButton, {}, QPoint(14, 14));

    // The badge opens the output settings; a second click closes them.
    PresetBadgeButton* badge = cards[1]->badge();
    QTest::mouseClick(badge, Qt::LeftButton);
    ASSERT_TRUE(badge->isPopoverShown());
    EXPECT_EQ(vm->presetsTabSelection(), ExportSettings::Preset::spaceSaver); // the badge is not the card
    SettingsPopover* popover = badge->popover();
    EXPECT_EQ(labelsOf(popover, QStringLiteral("export.presets.popover.heading")), QStringList{"Output settings:"});
    const QStringList lines = labelsOf(popover, QStringLiteral("export.presets.popover.line"));
    ASSERT_EQ(lines.size(), 4);
    // Reading the optional relies on the wait at the top of the test, which ended only once each
    // card had its parameters.
    const ExportViewModel::PresetOutputSummary params = *cards[1]->content().outputParams;
    EXPECT_EQ(lines, (QStringList{QStringLiteral("\u2022 Codec: ") + params.codec,
                                  QStringLiteral("\u2022 Bitrate: ") + params.bitrate,
                                  QStringLiteral("\u2022 Sample Rate: ") + params.sampleRate,
                                  QStringLiteral("\u2022 Channels: ") + params.channels}));
    // Closed through the popover itself; the badge's own shown state has to follow.
    popover->close();
    EXPECT_FALSE(badge->isPopoverShown());
}

TEST_F(SettingsSideFixture, PresetCardsWithoutSourcesStayClickable)
{
    // No book is loaded here. The view sits on the stack without a host and is never shown, and
    // being declared after the model it is destroyed before it.
    auto vm = makeModelOn(ExportViewModel::ExportTab::presets);
    PresetsView view(vm.get());
    for (PresetCard* card : view.cards()) {
        EXPECT_EQ(card->badge()->text(), QStringLiteral("~ \u2014"));
        EXPECT_EQ(card->badge()->iconName(), QString());
        EXPECT_FALSE(card->content().outputParams.has_value());
        EXPECT_TRUE(card->accessibleName().contains(QStringLiteral("Output: . Estimated size: \u2248 \u2014")));
        EXPECT_TRUE(card->badge()->toolTip().startsWith(QStringLiteral("Export settings")));
    }
    // click() needs neither a visible window nor a mouse position, so selecting works on a view
    // that was never shown.
    view.cards()[1]->click();
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::balanced);
}

TEST_F(SettingsSideFixture, UpdateMetadataFollowsTheBooksChanges)
{
    loadStandardBook();
    // Both baselines are taken before any edit. The model tells changed from unchanged against
    // them, so taking them later would hide the edits this test makes.
    bookmarks.captureChapterSnapshot();
    metadata.captureOriginalFingerprint();
    inPlace->setIsEligible(true);
    auto vm = makeModelOn(ExportViewModel::ExportTab::presets);
    auto* idle = new ExportIdleView(vm.get());
    // Supplies the reason shown while the button is disabled. Once the button is enabled, its
    // tooltip is the fixed description checked further down.
    idle->setUpdateMetadataTooltipSource([] { return QStringLiteral("No metadata changes to update"); });
    Host host(idle);
    host.show();
    UpdateMetadataGroup* group = idle->updateMetadataGroup();
    // Nothing changed: disabled with the model's reason, no warning.
    EXPECT_FALSE(group->button()->isEnabled());
    EXPECT_EQ(group->button()->toolTip(), QStringLiteral("No metadata changes to update"));
    // isHidden() reports the widget's own hide flag, not whether it can be seen on screen, so the
    // check does not depend on the state of the window around it.
    EXPECT_TRUE(group->warningButton()->isHidden());

    // Edited tags: enabled, and a press asks for the update.
    metadata.update([](BookMetadataFields& f) { f.title = QStringLiteral("A Better Title"); });
    // The bar is asked to read the book again after each edit, before the button is looked at.
    idle->refreshBar();
    ASSERT_TRUE(group->button()->isEnabled());
    EXPECT_EQ(group->button()->toolTip(), QStringLiteral("Update metadata in the original files without re-encoding"));
    QSignalSpy requested(idle, &ExportIdleView::updateMetadataRequested);
    QTest::mouseClick(group->button(), Qt::LeftButton);
    EXPECT_EQ(requested.count(), 1);

    // Reordered chapters: disabled, with the warning and its popover.
    QList<Bookmark> reordered = bookmarks.bookmarks();
    // The same chapters in reverse order are enough to count as changed. The new title is still
    // pending at this point, so the test also shows that changed chapters outweigh a metadata edit
    // that would otherwise enable the button.
    std::reverse(reordered.begin(), reordered.end());
    bookmarks.setBookmarks(reordered);
    idle->refreshBar();
    EXPECT_FALSE(group->button()->isEnabled());
    ASSERT_FALSE(group->warningButton()->isHidden());
    QTest::mouseClick(group->warningButton(), Qt::LeftButton);
    ASSERT_TRUE(group->isWarningPopoverShown());
    EXPECT_EQ(labelsOf(group->warningPopover(), QStringLiteral("export.idle.updateMetadata.popover.0")),
              QStringList{"Update Metadata Unavailable"});
    EXPECT_EQ(labelsOf(group->warningPopover(), QStringLiteral("export.idle.updateMetadata.popover.2")),
              QStringList{"Use \"Build...\" to create a new zedudizok file with the updated chapters."});
    group->warningPopover()->close();
    EXPECT_FALSE(group->isWarningPopoverShown());

    // Offered by the window only when it can run updates.
    idle->setUpdateMetadataAvailable(false);
    EXPECT_TRUE(group->isHidden());
}

TEST_F(SettingsSideFixture, IdleScreenShowsTheTabBuildsAndCancelsByKeyboard)
{
    loadStandardBook();
    auto vm = makeModelOn(ExportViewModel::ExportTab::presets);
    // The flag starts out true and is used up by the first show, as checked below. Without it,
    // opening the window would put the tab's settings in force again.
    ASSERT_TRUE(vm->skipInitialTabSwitch());
    auto* idle = new ExportIdleView(vm.get());
    // The spy and the settings counter are both connected before show(), since the first
    // appearance is what they have to observe.
    QSignalSpy sizes(idle, &ExportIdleView::contentSizeChanged);
    Host host(idle);
    int settingsWrites = 0;
    QObject::connect(vm.get(), &ExportViewModel::settingsChanged, [&] { ++settingsWrites; });
    host.show();
    // The first appearance after the model was made puts nothing in force again.
    EXPECT_FALSE(vm->skipInitialTabSwitch());
    EXPECT_EQ(settingsWrites, 0);
    EXPECT_NE(qobject_cast<PresetsView*>(idle->tabContent()), nullptr);
    EXPECT_FALSE(idle->buildButton()->isHidden());
    EXPECT_EQ(idle->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    ASSERT_GE(sizes.count(), 1);
    // last() is the newest emission and first() its only argument read here, the content size.
    EXPECT_GT(sizes.last().first().toSizeF().height(), 100);

    // Switching tabs builds the other tab and puts it into force.
    vm->setSelectedTab(ExportViewModel::ExportTab::custom);
    EXPECT_NE(qobject_cast<CustomView*>(idle->tabContent()), nullptr);
    EXPECT_EQ(vm->selectedPreset(), vm->customTabQuickSetup());
    // Lets the layout settle, so that the last reported size belongs to the Custom tab and not to
    // the one before it.
    QCoreApplication::processEvents();
    EXPECT_GT(sizes.last().first().toSizeF().height(), 300); // the Custom tab is taller
    vm->setSelectedTab(ExportViewModel::ExportTab::presets);
    EXPECT_EQ(vm->selectedPreset(), vm->presetsTabSelection());

    // Return builds, Escape cancels.
    QSignalSpy builds(vm.get(), &ExportViewModel::startExportRequested);
    QSignalSpy cancels(idle, &ExportIdleView::cancelRequested);
    // Both keys are sent to the idle view itself, not to a button, so it is the view that has to
    // turn them into a build or a cancel.
    idle->setFocus();
    QTest::keyClick(idle, Qt::Key_Return);
    EXPECT_EQ(builds.count(), 1);
    QTest::keyClick(idle, Qt::Key_Escape);
    EXPECT_EQ(cancels.count(), 1);

    // A new language reaches the bar and the tab.
    Localization::shared().registerTable(QStringLiteral("de"), {{QStringLiteral("export.idle.build"), QStringLiteral("Erstellen")},
                                                                 {QStringLiteral("export.presets.balanced.title"), QStringLiteral("Ausgewogen")}});
    // The table holds just the two keys checked here. Widgets already on screen must take the new
    // texts at once, with no reopening.
    Localization::shared().setLanguage(QStringLiteral("de"));
    EXPECT_EQ(idle->buildButton()->text(), QStringLiteral("Erstellen"));
    auto* presets = qobject_cast<PresetsView*>(idle->tabContent());
    ASSERT_NE(presets, nullptr);
    EXPECT_EQ(presets->cards()[1]->content().title, QStringLiteral("Ausgewogen"));
    // Localization is shared by the whole process, so English has to come back: this and other
    // tests compare English texts.
    Localization::shared().setLanguage(QStringLiteral("en"));
    EXPECT_EQ(idle->buildButton()->text(), QStringLiteral("Build"));

    // Shown again later (after another screen), the current tab is put into force once.
    idle->hide();
    // Counted from zero after hiding, so that only signals sent by the second show can satisfy the
    // check.
    settingsWrites = 0;
    idle->show();
    EXPECT_GT(settingsWrites, 0);
}

TEST_F(SettingsSideFixture, QueueActionsConfirmThenCloseTheWindow)
{
    loadStandardBook();
    bool processing = false;
    int enqueued = 0;
    ExportWindowEnvironment::EnqueueOutcome answer = ExportWindowEnvironment::EnqueueOutcome::accepted;
    // The callbacks capture the test's variables by reference, so changing processing or answer
    // later changes what an already open window is told.
    env.queueIsProcessing = [&processing] { return processing; };
    env.enqueueOpenBook = [&](const ExportSettings&, const BookMetadata&,
                              ExportWindowEnvironment::EnqueueCompletion done) {
        ++enqueued;
        // The completion runs before the enqueue call returns, which is why the results can be
        // checked straight after each click.
        done(answer);
    };
    auto vm = makeModelOn(ExportViewModel::ExportTab::presets);
    // Library mode is off for this view because the preference is not set yet. The second view is
    // made on the same model after the preference is switched on.
    auto* plain = new ExportIdleView(vm.get());
    Host plainHost(plain);
    EXPECT_FALSE(plain->isLibraryMode()); // "library.enabled" is off

    prefs->setValue(QStringLiteral("library.enabled"), true);
    // The settings live in a file in the fixture's directory, so the destination chosen below does
    // not touch the user's own settings.
    auto settingsStore = std::make_shared<QSettings>(dir.filePath(QStringLiteral("app.ini")), QSettings::IniFormat);
    AppSettingsService appSettings(settingsStore, dir.path());
    QDir(dir.path()).mkpath(QStringLiteral("Audiobooks Out"));
    auto* idle = new ExportIdleView(vm.get());
    idle->setSettingsService(&appSettings);
    std::optional<QUrl> picked;
    // Stands in for a folder dialog. It reads picked when called, so the test can fill it in just
    // before triggering the menu.
    idle->setDestinationChooser([&picked] { return picked; });
    Host host(idle, 760, QStringLiteral("export.window"));
    host.show();
    ASSERT_TRUE(idle->isLibraryMode());
    EXPECT_TRUE(idle->buildButton()->isHidden());
    QueueBuildActions* actions = idle->queueActions();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->addToQueueButton()->isEnabled());
    EXPECT_TRUE(actions->buildNowButton()->isEnabled());
    EXPECT_EQ(actions->buildNowButton()->text(), QStringLiteral("Build Now"));
    EXPECT_TRUE(idle->destinationHint()->isHidden()); // the queue is idle

    // While the queue builds: Build Now blocked, the hint names the destination.
    processing = true;
    idle->refreshBar();
    EXPECT_FALSE(actions->buildNowButton()->isEnabled());
    EXPECT_TRUE(actions->buildNowButton()->toolTip().startsWith(QStringLiteral("The queue is building another book.")));
    EXPECT_TRUE(actions->addToQueueButton()->isEnabled());
    EXPECT_FALSE(idle->destinationHint()->isHidden());
    EXPECT_EQ(idle->destinationHint()->text(), QStringLiteral("Will ask where to save"));
    picked = QUrl::fromLocalFile(dir.filePath(QStringLiteral("Audiobooks Out")));
    // The hint's first menu action asks the chooser and stores its folder. The hint then shows
    // only the last part of the path, "Audiobooks Out", not the full one.
    idle->destinationHint()->menu()->actions().first()->trigger();
    QCoreApplication::processEvents();
    EXPECT_EQ(idle->destinationHint()->text(), QStringLiteral("Will save to: Audiobooks Out"));
    EXPECT_EQ(idle->destinationHint()->refreshTick(), 1);
    QSignalSpy builds(vm.get(), &ExportViewModel::startExportRequested);
    // Return must not get round the blocked button: while another book is building it starts
    // nothing.
    QTest::keyClick(idle, Qt::Key_Return);
    EXPECT_EQ(builds.count(), 0);

    // A refusal beeps and changes nothing.
    answer = ExportWindowEnvironment::EnqueueOutcome::noActiveBook;
    QTest::mouseClick(actions->addToQueueButton(), Qt::LeftButton);
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(actions->buildNowButton()->text(), QStringLiteral("Build Now"));

    // Accepted: "Queued ✓" at once, both buttons off, the window closes after the pause.
    answer = ExportWindowEnvironment::EnqueueOutcome::accepted;
    QTest::mouseClick(actions->addToQueueButton(), Qt::LeftButton);
    // Two because the refused attempt above also reached the callback. The refusal comes from the
    // answer, not from the button.
    EXPECT_EQ(enqueued, 2);
    EXPECT_EQ(actions->buildNowButton()->text(), QStringLiteral("Queued \u2713"));
    EXPECT_FALSE(actions->addToQueueButton()->isEnabled());
    EXPECT_FALSE(actions->buildNowButton()->isEnabled());
    // Still visible straight after the click, so the confirmation can be read before the window
    // goes.
    EXPECT_TRUE(host.window.isVisible());
    ASSERT_EVENTUALLY(!host.window.isVisible());
}

// A Build window opened while the queue builds offers Build Now as soon as the
// queue lets go, as it is, without being opened again.
TEST_F(SettingsSideFixture, BuildNowComesBackAsSoonAsTheQueueLetsGo)
{
    loadStandardBook();
    bool processing = true;
    QObject queue; // stands in for the queue's controller and its signal
    env.queueIsProcessing = [&processing] { return processing; };
    env.watchQueueProcessing = [&queue](QObject* context, std::function<void()> changed) {
        // Using context as the receiver ends the connection when that object is destroyed, so a
        // later change cannot call into a window that is gone.
        QObject::connect(&queue, &QObject::objectNameChanged, context, std::move(changed));
    };
    prefs->setValue(QStringLiteral("library.enabled"), true);
    auto vm = makeModelOn(ExportViewModel::ExportTab::presets);
    auto* idle = new ExportIdleView(vm.get());
    Host host(idle, 760, QStringLiteral("export.window"));
    host.show();
    QueueBuildActions* actions = idle->queueActions();
    ASSERT_NE(actions, nullptr);
    EXPECT_FALSE(actions->buildNowButton()->isEnabled());
    for (const bool building : {false, true, false}) {
        SCOPED_TRACE(building ? "the queue builds again" : "the queue let go");
        // The state must change before the signal, because the handler asks queueIsProcessing
        // again when it runs. objectNameChanged is sent only for a name that differs, so the names
        // alternate: empty, "idle", "building", "idle".
        processing = building;
        queue.setObjectName(building ? QStringLiteral("building") : QStringLiteral("idle"));
        // No refreshBar() and no event processing come before this check: the connection is
        // direct, so the bar is up to date when setObjectName() returns.
        EXPECT_EQ(actions->buildNowButton()->isEnabled(), !building);
        EXPECT_EQ(actions->buildNowButton()->toolTip().startsWith(QStringLiteral("The queue is building another book.")),
                  building);
        EXPECT_EQ(idle->destinationHint()->isHidden(), !building);
    }
}

TEST_F(SettingsSideFixture, QueuedBookWithoutItsWindowCancelsInstead)
{
    loadStandardBook();
    env.queueIsProcessing = [] { return false; };
    env.enqueueOpenBook = [](const ExportSettings&, const BookMetadata&,
                             ExportWindowEnvironment::EnqueueCompletion done) {
        // A book that is already being added takes the same closing path as an accepted one; it is
        // not treated as a refusal.
        done(ExportWindowEnvironment::EnqueueOutcome::alreadyBeingAdded);
    };
    prefs->setValue(QStringLiteral("library.enabled"), true);
    auto vm = makeModelOn(ExportViewModel::ExportTab::presets);
    auto* idle = new ExportIdleView(vm.get());
    Host host(idle);
    host.show();
    QSignalSpy cancels(idle, &ExportIdleView::cancelRequested);
    ASSERT_NE(idle->queueActions(), nullptr);
    // Set before the click that starts the pause. Right after the click no cancel may have been
    // sent; one follows when the pause ends.
    idle->queueActions()->setCloseDelayMs(50);
    QTest::mouseClick(idle->queueActions()->addToQueueButton(), Qt::LeftButton);
    EXPECT_EQ(cancels.count(), 0);
    ASSERT_EVENTUALLY_EQ(cancels.count(), 1);
}

TEST_F(SettingsSideFixture, GrabsOfTheSettingsSide)
{
    loadStandardBook();
    // Stored before the model is made, so that the Custom tab starts from a known quick setup and
    // the image does not depend on a default.
    prefs->setValue(QStringLiteral("CustomTabQuickSetup"), QStringLiteral("balanced"));
    auto vm = makeModelOn(ExportViewModel::ExportTab::presets);
    auto* idle = new ExportIdleView(vm.get());
    Host host(idle, 640);
    // A fixed palette keeps the desktop's own colours out of the images.
    host.window.setPalette(ComponentTest::lightPalette());
    host.show();
    host.window.resize(640, int(idle->contentSize().height()) + 90);
    QCoreApplication::processEvents();
    EXPECT_FALSE(ComponentTest::grabToPng(&host.window, QStringLiteral("export-settings-presets")).isEmpty());

    vm->setSelectedTab(ExportViewModel::ExportTab::custom);
    // The new tab needs a layout pass before its contentSize() can be used for the window height,
    // and the resize needs another before the grab.
    QCoreApplication::processEvents();
    host.window.resize(640, int(idle->contentSize().height()) + 90);
    QCoreApplication::processEvents();
    auto* custom = qobject_cast<CustomView*>(idle->tabContent());
    ASSERT_NE(custom, nullptr);
    // Rows in their order: quick setup, format, codec, bitrate, channels, sample rate, cover.
    QList<QWidget*> rows{custom->quickSetupPicker(), custom->formatPicker(), custom->codecPicker(),
                         custom->bitratePicker(), custom->channelPicker(), custom->sampleRatePicker(),
                         custom->coverPicker()};
    // The tops are mapped into the Custom view, since the pickers may sit in different parents.
    // Comparison is strict, so two rows at the same height fail.
    for (int i = 1; i < rows.size(); ++i)
        EXPECT_LT(rows[i - 1]->mapTo(custom, QPoint()).y(), rows[i]->mapTo(custom, QPoint()).y()) << i;
    EXPECT_FALSE(custom->summary()->sourceValues()->isTwoLines());
    EXPECT_FALSE(ComponentTest::grabToPng(&host.window, QStringLiteral("export-settings-custom")).isEmpty());
    // The codec menu lists HE-AAC greyed.
    QMenu* codecMenu = custom->codecPicker()->menu()->menu();
    // popup() returns at once, unlike exec(), so the test can go on to read and grab the open
    // menu.
    codecMenu->popup(custom->codecPicker()->menu()->mapToGlobal(QPoint(0, 0)));
    QCoreApplication::processEvents();
    EXPECT_EQ(menuRows(custom->codecPicker()->menu()), (QStringList{QStringLiteral("\u2713AAC-LC"), "(HE-AAC)"}));
    EXPECT_FALSE(ComponentTest::grabToPng(codecMenu, QStringLiteral("export-settings-codec-menu")).isEmpty());
    codecMenu->close();

    // Narrowed (the idle screen's 16 px margins around it), the values wrap
    // onto two lines, format above details; wider, one line again. With this
    // platform's fonts both rows still fit one line at 420 px, so the wrap is
    // looked at in a 330 px window.
    auto* summary = new CombinedIOGroup;
    // A separate summary with the same texts lets the width be varied without the rest of the
    // Custom tab limiting how narrow the window can get.
    summary->setTexts(custom->summary()->texts());
    Host narrow(summary, 330);
    narrow.window.layout()->setContentsMargins(16, 16, 16, 16);
    narrow.window.setPalette(ComponentTest::lightPalette());
    // With 16 px taken on each side, the values have 330 - 32 = 298 px, and both rows wrap. The
    // 700 px used later leaves 668 px, enough for one line.
    narrow.window.resize(330, 120);
    narrow.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(summary->sourceValues()->isTwoLines());
    EXPECT_TRUE(summary->sourceValues()->text().startsWith(summary->texts().inputFormat + QLatin1Char('\n')));
    EXPECT_TRUE(summary->outputValues()->isTwoLines());
    EXPECT_FALSE(ComponentTest::grabToPng(&narrow.window, QStringLiteral("export-settings-summary-narrow")).isEmpty());
    narrow.window.resize(700, 120);
    // The wrap is decided again during layout, so the resize has to be processed before the texts
    // are read.
    QCoreApplication::processEvents();
    EXPECT_FALSE(summary->sourceValues()->isTwoLines());
    EXPECT_EQ(summary->sourceValues()->text(), summary->sourceValues()->oneLineText());
}
