/*
 * Opens the export window for a request, or brings the existing one forward. A fresh opening
 * creates the window with its delegate, model, tab control and sheet, connects them, fills the
 * shared slots, then sizes, places and shows the window. The window is the parent of these
 * objects, so they go when it is deleted, and the callbacks between them hold weak pointers for
 * that reason. The connections go into the shared list, which the delegate's onClose empties
 * through ExportWindow::reset().
 */
#include "ui/export/window/ExportWindowOpener.h"

#include "export/settings/ExportPresets.h"
#include "model/AppSettingsService.h"
#include "platform/Localization.h"
#include "ui/components/WindowOwner.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/InPlaceUpdateViewModel.h"
#include "ui/export/engineroom/EngineRoomWindow.h"
#include "ui/export/window/ExportSheet.h"
#include "ui/export/window/ExportTabsControl.h"
#include "ui/export/window/ExportWindow.h"
#include "ui/export/window/ExportWindowServices.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <cmath>

namespace ExportWindowOpener {

namespace {

bool isRunning(const ExportState& state)
{
    return state.is<ExportState::Progress>() || state.is<ExportState::MetadataProgress>();
}

ExportModelActions actionsFor(ExportViewModel* vm)
{
    const auto& services = ExportWindowServices::current();
    return services.actions ? services.actions(vm) : ExportModelActions::over(vm);
}

QWidget* findAnchor(QWidget* exclude)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w != exclude && w->isVisible() && w->isWindow() && !(w->windowFlags() & Qt::Tool)
            && w->windowType() != Qt::Popup && w->objectName() != QLatin1String("engine.window"))
            return w;
    // Null when the active window is the excluded one or there is none; open() then places the
    // window by the primary screen.
    return QApplication::activeWindow() != exclude ? QApplication::activeWindow() : nullptr;
}

// Needs a shared window, which open() has checked. The request's anchor, in-place update model and
// metadata flag are used here; its services and stores are not, so the window keeps the model it
// was opened with.
void bringForward(const Request& request)
{
    ExportWindowWidget* window = ExportWindow::sharedWindow();
    WindowOwner::present(window, request.anchorWindow);
    QPointer<ExportWindowWidget> guarded(window);
    // Waits for the next turn of the event loop, so that focus given while the window comes
    // forward is cleared too.
    QTimer::singleShot(0, window, [guarded] {
        if (guarded && guarded->focusWidget())
            guarded->focusWidget()->clearFocus();
    });
    if (request.inPlaceUpdateViewModel)
        request.inPlaceUpdateViewModel->refreshEligibilityInBackground();
    ExportWindowDelegate* delegate = ExportWindow::sharedDelegate();
    if (!delegate || !delegate->vm)
        return;
    ExportViewModel* vm = delegate->vm;
    window->setCloseButtonEnabled(!isRunning(vm->state()));
    const int height = ExportWindow::contentSize(vm->state(), vm->selectedTab(), delegate).height();
    if (std::abs(window->height() - height) > 1)
        ExportWindow::applyContentSize(window, height);
    // A metadata update starts from idle alone, so a running build or a result still on screen is
    // not disturbed.
    if (request.startMetadataUpdate && vm->state().is<ExportState::Idle>())
        if (const auto start = actionsFor(vm).startInPlaceUpdate)
            start();
}

} // namespace

// For an anchor of 1000 x 800 at the origin and a size of 450 x 400 the centre is (500, 400),
// giving x = 500 - 225 + 40 = 315 and y = 400 - 200 - 35 = 165. The QRectF is needed for that
// centre: QRect's integer one would be (499, 399).
QPoint placement(const QRect& anchor, const QSize& size)
{
    const QPointF centre = QRectF(anchor).center();
    return {static_cast<int>(std::lround(centre.x() - size.width() * 0.5 + 40)),
            static_cast<int>(std::lround(centre.y() - size.height() * 0.5 - 35))};
}

ExportViewModel* open(const Request& request)
{
    if (ExportWindow::sharedWindow()) {
        bringForward(request);
        const ExportWindowDelegate* delegate = ExportWindow::sharedDelegate();
        return delegate ? delegate->vm.data() : nullptr;
    }
    const ExportWindowServices& services = ExportWindowServices::current();

    auto* delegate = new ExportWindowDelegate;
    auto* window = new ExportWindowWidget(delegate);
    // The delegate has to exist before the window that takes it, so it gets its parent afterwards.
    delegate->setParent(window);
    auto* vm = new ExportViewModel(request.exportService, request.bookmarksStore, request.bookMetadataStore,
                                   request.inPlaceUpdateViewModel, request.environment, window);
    // An engine room window may still be open from an earlier model, so it is handed the new one.
    if (EngineRoomWindow::window())
        EngineRoomWindow::rebind(vm);
    if (request.inPlaceUpdateViewModel)
        request.inPlaceUpdateViewModel->refreshEligibilityInBackground();
    delegate->vm = vm;

    // Library mode: the open book's stored settings, and its later changes written back.
    const bool library = services.libraryMode && services.libraryMode();
    if (library && services.storeExportSettings) {
        vm->setSessionCacheRestored(true);
        vm->setTabsKeepSettings(true);
        // The second handler below keeps a raw pointer to this object, so the preferences must
        // outlive the connection.
        QSettings& prefs = request.environment.preferences ? *request.environment.preferences
                                                           : AppSettingsService::shared().defaults();
        // The book's own settings win over the new-book defaults; with neither, the model keeps
        // the settings it started with. The handlers that write changes back are connected after
        // this, so loading does not store the same settings again.
        if (const auto stored = services.libraryBookSettings ? services.libraryBookSettings() : std::nullopt) {
            vm->setSettings(*stored);
            vm->setIsPresetCustomized(true);
        } else if (const auto defaults = PresetManager::loadNewBookDefaults(prefs)) {
            vm->setSettings(*defaults);
            vm->setIsPresetCustomized(true);
            vm->setSelectedPreset(ExportSettings::Preset::custom);
        }
        // The settings a build start fits to the sources are the build's own:
        // they are no edit of the book and no new defaults.
        ExportWindow::subscriptions().append(QObject::connect(vm, &ExportViewModel::settingsChanged, vm, [vm] {
            if (vm->isAdaptingToSources())
                return;
            // Looked up again at each change rather than captured, so it may be empty by then and
            // is tested.
            if (const auto store = ExportWindowServices::current().storeExportSettings)
                store(vm->settings());
        }));
        QSettings* prefsPtr = &prefs;
        ExportWindow::subscriptions().append(QObject::connect(vm, &ExportViewModel::settingsChanged, vm, [vm, prefsPtr] {
            if (vm->isAdaptingToSources())
                return;
            // An edit updates new-book defaults that already exist; when there are none, this
            // handler does not create them.
            if (PresetManager::hasNewBookDefaults(*prefsPtr))
                PresetManager::saveNewBookDefaults(vm->settings(), *prefsPtr);
        }));
    }

    // Captures nothing, because the slots it empties are process-wide.
    delegate->onClose = [] { ExportWindow::reset(); };
    QPointer<ExportWindowDelegate> weakDelegate(delegate);
    delegate->onSizeChange = [weakDelegate](QSize size) {
        if (weakDelegate)
            ExportWindow::resizeToContent(weakDelegate, size);
    };

    // The tab control lives in the toolbar row.
    QPointer<ExportViewModel> weakVm(vm);
    // The getter falls back to Presets once the model is gone. The setter goes through the
    // delegate, which passes the tab to the model; selectedTabChanged then brings the control up
    // to date.
    auto* tabs = new ExportTabsControl(
        {[weakVm] { return weakVm ? weakVm->selectedTab() : ExportViewModel::ExportTab::presets; },
         [weakDelegate](ExportViewModel::ExportTab tab) {
             if (weakDelegate)
                 weakDelegate->segmentedControlChanged(tab);
         }},
        window);
    delegate->segmentedControl = tabs;
    window->setTabsControl(tabs);

    // onSizeChange must be set by now, because the sheet is given a copy of it.
    auto* sheet = new ExportSheet(
        vm, delegate->onSizeChange,
        [weakDelegate](ExportViewModel::ExportTab tab) { ExportWindow::syncSegmentedControl(weakDelegate, tab); },
        vm->selectedTab(), window);
    // resizeToContent() applies nothing while this is null, so reports made during the sheet's
    // construction are only stored.
    delegate->hostingController = sheet;
    window->setSheet(sheet);
    window->setWindowTitle(ExportWindow::title(vm->state()));
    window->setCloseButtonEnabled(!isRunning(vm->state()));

    // Every state, the current one first, refreshes title, close and tabs.
    QPointer<ExportWindowWidget> weakWindow(window);
    ExportWindow::subscriptions().append(QObject::connect(vm, &ExportViewModel::stateChanged, window, [weakWindow, weakDelegate, weakVm] {
        if (weakWindow && weakVm)
            ExportWindow::refresh(weakVm->state(), weakWindow, weakDelegate);
    }));
    // A language switch retitles the window and relabels its tabs at once.
    ExportWindow::subscriptions().append(QObject::connect(
        &Localization::shared(), &Localization::languageChanged, window, [weakWindow, weakDelegate, weakVm] {
            if (weakWindow && weakVm)
                ExportWindow::refresh(weakVm->state(), weakWindow, weakDelegate);
        }));
    ExportWindow::subscriptions().append(QObject::connect(vm, &ExportViewModel::selectedTabChanged, window, [weakDelegate] {
        if (weakDelegate && weakDelegate->segmentedControl)
            weakDelegate->segmentedControl->update();
    }));
    // stateChanged tells of later states, so the current one is applied by hand.
    ExportWindow::refresh(vm->state(), window, delegate);
    ExportWindow::setSlots(window, delegate, window->toolbar());

    // Laid out at its first size and placed before it is shown.
    window->ensurePolished();
    if (window->layout())
        window->layout()->activate();
    // A hint of 100 or less is taken as not yet meaningful: 80 becomes 500. The value serves the
    // metadata update; other openings use contentSize(), which gives 300 while no report has come.
    int fitting = sheet->sizeHint().height();
    if (fitting <= 100)
        fitting = 500;
    const int firstHeight = request.startMetadataUpdate
                                ? fitting
                                : ExportWindow::contentSize(vm->state(), vm->selectedTab(), delegate).height();
    // applyContentSize() keeps the width the window has, so the width is set first.
    window->resize(450, window->height());
    ExportWindow::applyContentSize(window, firstHeight);
    QWidget* anchor = request.anchorWindow ? request.anchorWindow : findAnchor(window);
    if (anchor) {
        // Its frame (title bar included) over the anchor's, 40 points right
        // of its centre and 35 up.
        WindowOwner::centreOver(window, anchor, QPoint(40, -35));
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window->move(placement(area, window->size()));
    }

    WindowOwner::present(window, request.anchorWindow);
    // The focusDefault() that showEvent() queues runs later from the event loop, so this does not
    // undo it.
    if (QWidget* focus = window->focusWidget())
        focus->clearFocus();
    if (request.startMetadataUpdate) {
        // Set before the start, since the update changes the state and brings new size reports;
        // the first one that gets through is then applied directly.
        delegate->suppressAnimatedResize = true;
        if (const auto start = actionsFor(vm).startInPlaceUpdate)
            start();
    } else {
        ExportWindow::show(vm, delegate, window);
    }
    return vm;
}

} // namespace ExportWindowOpener
