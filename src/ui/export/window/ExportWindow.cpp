/*
 * Runs the life of the single export window: close rules, toolbar row, title and height.
 * Process-wide slots hold the current window, its delegate and the signal connections, and the
 * free functions look their target up there. Size reports enter through resizeToContent(), become
 * a height in contentSize() and reach the widget in applyContentSize(). A close arrives at
 * closeEvent(), which asks the delegate unless the close is forced, then runs the clean-up once;
 * the delegate's onClose comes last, so the slots are still filled while the model is cleaned up.
 */
#include "ui/export/window/ExportWindow.h"

#include "ui/components/FocusChain.h"
#include "ui/components/ScreenFit.h"

#include "platform/Localization.h"
#include "ui/export/window/ExportSheet.h"
#include "ui/export/window/ExportTabsControl.h"
#include "ui/export/window/ExportWindowServices.h"

#include <QCloseEvent>
#include <QPointer>
#include <QShowEvent>
#include <QTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// The services are looked up at the time of each call, so a replaced set of actions takes effect
// at once; without one the model's default actions are used.
ExportModelActions windowActionsFor(ExportViewModel* vm)
{
    const auto& services = ExportWindowServices::current();
    return services.actions ? services.actions(vm) : ExportModelActions::over(vm);
}

// Holds without owning: the pointers turn null when their objects are destroyed, while the
// connection list keeps its entries until reset() clears it.
struct ExportWindowSlots {
    QPointer<ExportWindowWidget> window;
    QPointer<ExportWindowDelegate> delegate;
    QPointer<QWidget> toolbar;
    QList<QMetaObject::Connection> subscriptions;
};

ExportWindowSlots& exportWindowSlots()
{
    static ExportWindowSlots s;
    return s;
}

bool isWorkRunning(const ExportState& state)
{
    return state.is<ExportState::Progress>() || state.is<ExportState::MetadataProgress>();
}

} // namespace

// ------------------------------------------------------------------ delegate

bool ExportWindowDelegate::windowShouldClose()
{
    // With the model gone there is no work to protect, so the close is allowed.
    if (!vm)
        return true;
    const ExportState& state = vm->state();
    if (isWorkRunning(state))
        return false;
    // Idle is set here because the user's close skips the buttons on the finished screens. Other
    // states, a failure or an open save dialog among them, close with the state left as it is.
    if (state.is<ExportState::Completed>()) {
        vm->setState(ExportState::Idle{});
    } else if (state.is<ExportState::MetadataCompleted>()) {
        // The backup is discarded before the state leaves MetadataCompleted. The model is tested
        // again afterwards because the callback runs code that could end its life.
        if (const auto discard = windowActionsFor(vm).discardMetadataBackup)
            discard();
        if (vm)
            vm->setState(ExportState::Idle{});
    }
    return true;
}

void ExportWindowDelegate::windowWillClose()
{
    // The settings are cached first, before the cancel and closeCleanup() can change the model.
    // The cancel is called in whatever state the model is, which covers a forced close that never
    // asked windowShouldClose().
    if (vm) {
        vm->cacheSettingsForReopen();
        if (const auto cancel = windowActionsFor(vm).cancelExport)
            cancel();
    }
    if (vm)
        vm->closeCleanup();
    // Last, because the opener's callback empties the slots, and after it sharedWindow() no longer
    // finds this window.
    if (onClose)
        onClose();
}

void ExportWindowDelegate::segmentedControlChanged(ExportViewModel::ExportTab tab)
{
    if (vm)
        vm->setSelectedTab(tab);
}

// ------------------------------------------------------------------ window

bool ExportWindowWidget::event(QEvent* event)
{
    // The base class handles the event first; the width is then taken from the layout's current
    // minimum. Minimum and maximum get the same value, so the width is fixed but follows the
    // buttons: a row needing 520 gives 520, one needing 430 gives 450.
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest && layout()) {
        // 450 px, or as wide as the widest row of buttons needs in the
        // current language: a button never cuts its text.
        const int needed = std::max(450, layout()->totalMinimumSize().width());
        if (needed != minimumWidth() || needed != maximumWidth()) {
            setMinimumWidth(needed);
            setMaximumWidth(needed);
        }
    }
    return handled;
}

// The delegate is held but not owned here; the opener makes it a child of the window. The title
// and a stretch are the first two items of the toolbar row, a position setTabsControl() counts on.
ExportWindowWidget::ExportWindowWidget(ExportWindowDelegate* delegate, QWidget* parent)
    : QWidget(parent, Qt::Window), m_delegate(delegate)
{
    setObjectName(QStringLiteral("export.window"));
    // closeEvent() schedules the deletion itself after the clean-up, so Qt must not delete on
    // close as well.
    setAttribute(Qt::WA_DeleteOnClose, false);
    setMinimumSize(450, 150);
    setMaximumSize(450, 1200);
    ScreenFit::keep(this);
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setWindowFlag(Qt::WindowMaximizeButtonHint, false);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    m_toolbar = new QWidget(this);
    m_toolbar->setObjectName(QStringLiteral("export.toolbar"));
    m_toolbarRow = new QHBoxLayout(m_toolbar);
    m_toolbarRow->setContentsMargins(12, 8, 12, 8);
    m_toolbarRow->setSpacing(8);
    m_title = new QLabel(m_toolbar);
    m_title->setObjectName(QStringLiteral("exportTitle"));
    QFont f = m_title->font();
    f.setBold(true);
    m_title->setFont(f);
    m_toolbarRow->addWidget(m_title);
    m_toolbarRow->addStretch(1);
    root->addWidget(m_toolbar);
}

bool ExportWindowWidget::focusNextPrevChild(bool next)
{
    // Qt's own tab order takes over when the reading-order move reports that it did nothing.
    return FocusChain::moveInReadingOrder(this, next) || QWidget::focusNextPrevChild(next);
}

void ExportWindowWidget::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, for instance on restoring the window, and
    // must not take the focus from where the user left it.
    if (event->spontaneous())
        return;
    // After the show's own focus handling, so Return and Escape work at once.
    QTimer::singleShot(0, this, [self = QPointer<ExportWindowWidget>(this)] {
        if (self && self->isVisible())
            FocusChain::focusDefault(self);
    });
}

void ExportWindowWidget::setCloseButtonEnabled(bool enabled)
{
    // The close itself is refused by the delegate; the hint only shows it.
    m_closeEnabled = enabled;
}

void ExportWindowWidget::setTabsControl(ExportTabsControl* tabs)
{
    tabs->setParent(m_toolbar);
    // Index 2 comes after the title (0) and the stretch (1), which pushes the tabs to the right
    // end, ahead of the sheet's items if those were added earlier.
    m_toolbarRow->insertWidget(2, tabs);
}

void ExportWindowWidget::setSheet(ExportSheet* sheet)
{
    sheet->setParent(this);
    static_cast<QVBoxLayout*>(layout())->addWidget(sheet, 1);
    for (QWidget* item : sheet->toolbarItems()) {
        // setParent() hides a widget, so its own visibility is read before and restored after.
        // isHidden() is asked rather than isVisible(), which would be false for every item while
        // the window is not yet shown.
        const bool visible = !item->isHidden();
        item->setParent(m_toolbar);
        m_toolbarRow->addWidget(item);
        item->setVisible(visible);
    }
    // Closes that the sheet starts go through forceClose(), so windowShouldClose() cannot refuse
    // them.
    sheet->setCloseWindow([self = QPointer<ExportWindowWidget>(this)] {
        if (self)
            self->forceClose();
    });
}

void ExportWindowWidget::forceClose()
{
    // close() delivers closeEvent() before it returns, so the flag covers just this call.
    // Resetting it afterwards is valid because the deletion is deferred to the event loop.
    m_forced = true;
    close();
    m_forced = false;
}

void ExportWindowWidget::closeEvent(QCloseEvent* event)
{
    if (!m_forced && m_delegate && !m_delegate->windowShouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
    // The window lives on until the event loop deletes it; a second close in that time is accepted
    // but must not clean up twice.
    if (m_cleanedUp)
        return;
    m_cleanedUp = true;
    if (m_delegate)
        m_delegate->windowWillClose();
    // Nothing holds the window once its slots are empty.
    deleteLater();
}

// ------------------------------------------------------------------ operations

namespace ExportWindow {

ExportWindowWidget* sharedWindow()
{
    return exportWindowSlots().window.data();
}

ExportWindowDelegate* sharedDelegate()
{
    return exportWindowSlots().delegate.data();
}

QWidget* sharedToolbar()
{
    return exportWindowSlots().toolbar.data();
}

QList<QMetaObject::Connection>& subscriptions()
{
    return exportWindowSlots().subscriptions;
}

// Called once the window is wired up. Until then sharedWindow() is null and resizeToContent()
// stores reports without applying them.
void setSlots(ExportWindowWidget* window, ExportWindowDelegate* delegate, QWidget* toolbar)
{
    exportWindowSlots().window = window;
    exportWindowSlots().delegate = delegate;
    exportWindowSlots().toolbar = toolbar;
}

QString title(const ExportState& state)
{
    if (state.is<ExportState::SavePanel>())
        return Localization::text("export.window.title.savepanel", "Save As…");
    if (state.is<ExportState::Progress>())
        return Localization::text("export.window.title.progress", "Building Zedudizok…");
    if (state.is<ExportState::Completed>())
        return Localization::text("export.window.title.completed", "Building Complete");
    if (state.is<ExportState::Error>())
        return Localization::text("export.window.title.error", "Export Error");
    if (state.is<ExportState::MetadataProgress>())
        return Localization::text("export.metadata.window.title.progress", "Updating Metadata…");
    if (state.is<ExportState::MetadataCompleted>())
        return Localization::text("export.metadata.window.title.completed", "Metadata Updated");
    return Localization::text("export.window.title.idle", "Build Settings");
}

// A report of 900 gives 900 + 113 = 1013 on the idle Presets tab, but 800 + 113 = 913 on the
// Custom tab. A report of 1100 on the idle Presets tab would give 1213 and is held to 1200. The
// callers use the height alone; the real width comes from the window's event().
QSize contentSize(const ExportState& state, Tab tab, const ExportWindowDelegate* delegate)
{
    constexpr int width = 450;
    constexpr double chrome = 113; // toolbar, padding and button bar
    if (state.is<ExportState::SavePanel>())
        return {width, 200};
    if (state.is<ExportState::Error>() || !delegate)
        return {width, 300};
    const double h = delegate->reportedContentSize.height();
    if (h <= 0)
        return {width, 300};
    const bool presetsIdle = state.is<ExportState::Idle>() && tab == Tab::presets;
    const double height = presetsIdle ? std::min(h + chrome, 1200.0) : std::min(std::min(h, 800.0) + chrome, 1200.0);
    return {width, static_cast<int>(std::lround(height))};
}

void applyContentSize(QWidget* window, int height)
{
    if (!window)
        return;
    // At most as tall as the screen leaves room for: the settings then scroll
    // above the button bar, which stays in sight.
    const int fitting = std::max(window->minimumHeight(), std::min(height, ScreenFit::room(window).height()));
    if (auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("export.idle.scroll")))
        scroll->setVerticalScrollBarPolicy(fitting < height ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // The top edge stays where it is, unless the taller window would reach
    // past the screen's bottom: then it moves up. Only the size is set: the
    // place the window has while the window manager maps it (its own origin,
    // before the frame is known) is no place to put it.
    window->resize(window->width(), fitting);
    ScreenFit::fit(window);
}

// The height changes in one step through applyContentSize(). The difference is measured against
// the wanted height, not the fitted one, so a window held short by the screen is fitted again on
// each call.
void animateToContentHeight(ExportWindowWidget* window)
{
    if (!window || !window->delegate() || !window->delegate()->vm)
        return;
    ExportWindowDelegate* delegate = window->delegate();
    const int target = contentSize(delegate->vm->state(), delegate->vm->selectedTab(), delegate).height();
    if (std::abs(window->height() - target) < 2)
        return;
    applyContentSize(window, target);
}

void resizeToContent(ExportWindowDelegate* delegate, QSize reported)
{
    if (!delegate)
        return;
    const QSizeF last = delegate->reportedContentSize;
    const double w = reported.width();
    const double h = reported.height();
    const bool first = last.width() == 0 && last.height() == 0;
    // Stored before the checks below, so a report that arrives while the window is hidden still
    // counts when contentSize() is next asked.
    delegate->reportedContentSize = QSizeF(w, h);
    if (!first && std::abs(last.height() - h) < 2 && std::abs(last.width() - w) < 2)
        return;
    ExportWindowWidget* window = sharedWindow();
    // Drops reports from a delegate that no longer belongs to the shared window, and those that
    // come before the sheet is attached or the window is visible; the opener sets the first size
    // itself.
    if (!window || window->delegate() != delegate || !delegate->hostingController || !window->isVisible() || !delegate->vm)
        return;
    const ExportState& state = delegate->vm->state();
    // These two states have fixed heights, so what their screens report does not matter.
    if (state.is<ExportState::Error>() || state.is<ExportState::SavePanel>() || h <= 0)
        return;
    // The full form of the state, so a new fraction counts as a change.
    QString form = state.caseName();
    if (const auto* p = state.get<ExportState::Progress>())
        form += QString::number(p->info.fraction) + p->info.message.value_or(QString());
    else if (const auto* m = state.get<ExportState::MetadataProgress>())
        form += QString::number(m->info.fraction) + m->info.message.value_or(QString());
    else if (const auto* c = state.get<ExportState::Completed>())
        form += c->url.toString();
    else if (const auto* mc = state.get<ExportState::MetadataCompleted>())
        form += mc->sourceURL.value_or(QUrl()).toString();
    // The first report has nothing to compare with and counts as unchanged. Later a build going
    // from 0.25 to 0.5 changes the form, and the height is applied directly.
    const bool changed = delegate->lastResizedState && *delegate->lastResizedState != form;
    delegate->lastResizedState = form;
    // The direct path applies the height even for a difference below 2 px, which the other path
    // skips. The suppress flag works once and is cleared here.
    if (delegate->suppressAnimatedResize || changed) {
        delegate->suppressAnimatedResize = false;
        applyContentSize(window, contentSize(state, delegate->vm->selectedTab(), delegate).height());
    } else {
        animateToContentHeight(window);
    }
}

void syncSegmentedControl(ExportWindowDelegate* delegate, Tab tab)
{
    // The control reads the tab from its own binding, so the argument is not needed.
    Q_UNUSED(tab)
    if (delegate && delegate->segmentedControl)
        delegate->segmentedControl->update();
}

void refresh(const ExportState& state, ExportWindowWidget* window, ExportWindowDelegate* delegate)
{
    if (!window)
        return;
    window->setWindowTitle(title(state));
    window->titleItem()->setText(title(state));
    window->setCloseButtonEnabled(!isWorkRunning(state));
    if (!delegate)
        return;
    // The failure height is set here because resizeToContent() ignores reports in this state.
    if (state.is<ExportState::Error>())
        applyContentSize(window, 300);
    // The tabs belong to the settings only.
    if (delegate->segmentedControl) {
        delegate->segmentedControl->setVisible(state.is<ExportState::Idle>());
        delegate->segmentedControl->update();
    }
}

// Also the last step of a fresh opening without a metadata update. The height is set before the
// window is shown, so it does not appear at an old size.
void show(ExportViewModel* vm, ExportWindowDelegate* delegate, ExportWindowWidget* window)
{
    if (!vm || !window)
        return;
    const int height = contentSize(vm->state(), vm->selectedTab(), delegate).height();
    if (std::abs(window->height() - height) >= 2)
        applyContentSize(window, height);
    vm->setDisplayTick(!vm->displayTick());
    window->show();
    window->raise();
    window->activateWindow();
}

void closeExportWindow()
{
    ExportWindowWidget* window = sharedWindow();
    if (!window)
        return;
    // Must come before the state change: setting the model idle would otherwise make the sheet
    // build a settings screen for a window about to go.
    if (auto* sheet = window->findChild<ExportSheet*>())
        sheet->markClosing();
    // forceClose() skips windowShouldClose(), which would have returned a finished model to idle,
    // so it is done here.
    if (ExportWindowDelegate* delegate = sharedDelegate(); delegate && delegate->vm)
        delegate->vm->setState(ExportState::Idle{});
    window->forceClose();
}

void reset()
{
    // The old window and model live until the event loop deletes them, and Localization outlives
    // both; without the disconnect their signals would still reach the old window in the meantime.
    // With the slots empty, the next open() builds anew.
    for (const QMetaObject::Connection& c : std::as_const(exportWindowSlots().subscriptions))
        QObject::disconnect(c);
    exportWindowSlots().subscriptions.clear();
    exportWindowSlots().delegate = nullptr;
    exportWindowSlots().window = nullptr;
    exportWindowSlots().toolbar = nullptr;
}

} // namespace ExportWindow
