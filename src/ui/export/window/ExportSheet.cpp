/*
 * Shows one screen at a time for the export model's current state. The model's stateChanged signal
 * leads to onStateChanged, which either rebuilds the screen or only updates the two toolbar
 * buttons; makeScreen picks the view and ties its callbacks to the methods further down. The
 * methods that close after a result put the model back to idle before the window goes. Two flags
 * and a generation counter carry the offer to switch to the built file across rebuilds, because
 * its verdict can arrive late. Services are looked up when needed, except the model actions, which
 * are fixed at construction.
 */
#include "ui/export/window/ExportSheet.h"

#include "ui/components/FocusChain.h"

#include "model/ExportState.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Localization.h"
#include "ui/components/LinkOpener.h"
#include "ui/export/engineroom/EngineRoomWindow.h"
#include "ui/export/settings/ExportIdleView.h"
#include "ui/export/window/ErrorReportMail.h"
#include "ui/export/window/ProgressScreens.h"
#include "ui/export/window/ResultFiles.h"
#include "ui/export/window/ResultScreens.h"
#include "ui/export/window/ScreenParts.h"
#include "ui/outline/RevealInFileManager.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

namespace {

ExportSheet::SavePathChooser& sheetSavePathChooser()
{
    static ExportSheet::SavePathChooser chooser;
    return chooser;
}

const ExportWindowServices& sheetServices()
{
    return ExportWindowServices::current();
}

// A preference whose reader is not set counts as off; calling an empty std::function would throw.
bool sheetPreference(const std::function<bool()>& read)
{
    return read && read();
}

} // namespace

void ExportSheet::setSavePathChooser(SavePathChooser chooser)
{
    sheetSavePathChooser() = std::move(chooser);
}

ExportSheet::ExportSheet(ExportViewModel* model, std::function<void(QSize)> onSizeChange,
                         std::function<void(Tab)> onSegmentedControlSync, Tab tabBeforeExport, QWidget* parent)
    : QWidget(parent), m_vm(model), m_onSizeChange(std::move(onSizeChange)),
      m_onSegmentedControlSync(std::move(onSegmentedControlSync)), m_tabBeforeExport(tabBeforeExport)
{
    setObjectName(QStringLiteral("export.sheet"));
    // A service may supply its own actions; otherwise they are built straight over the model. They
    // are not looked up again later.
    m_actions = sheetServices().actions ? sheetServices().actions(model) : ExportModelActions::over(model);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);

    // Both buttons are children of the sheet but sit in none of its layouts: toolbarItems hands
    // them out for placing, while updateToolbarItems goes on setting their texts and visibility.
    m_log = new QPushButton(this);
    m_log->setObjectName(QStringLiteral("export.engineroom"));
    m_log->setAutoDefault(false);
    m_log->setFocusPolicy(Qt::TabFocus);
    connect(m_log, &QPushButton::clicked, this, [this] {
        if (m_vm)
            EngineRoomWindow::show(m_vm);
    });
    m_openIn = new QPushButton(this);
    m_openIn->setObjectName(QStringLiteral("export.openin"));
    m_openIn->setAutoDefault(false);
    connect(m_openIn, &QPushButton::clicked, this, &ExportSheet::openInAssociatedApp);
    m_log->hide();
    m_openIn->hide();

    if (m_vm)
        connect(m_vm, &ExportViewModel::stateChanged, this, &ExportSheet::onStateChanged);
    // A new interface language: the whole content again, in the new texts.
    connect(&Localization::shared(), &Localization::languageChanged, this, &ExportSheet::rebuildScreen);
    // screenChanged is first emitted here, inside the constructor, before outside code can connect
    // to it.
    rebuildScreen();
}

QList<QWidget*> ExportSheet::toolbarItems() const
{
    return {m_log, m_openIn};
}

void ExportSheet::onStateChanged()
{
    // While the sheet is closing, the change to idle must not build a settings screen in a window
    // that is about to go.
    if (!m_vm || m_closing)
        return;
    const ExportState& state = m_vm->state();
    const QString name = state.caseName();
    // Within a running state the screen follows the model itself; a result
    // screen is made again for its new values.
    const bool sameRunningCase = name == m_shownCase
                                 && !(state.is<ExportState::Completed>() || state.is<ExportState::MetadataCompleted>()
                                      || state.is<ExportState::Error>());
    // Idle and SavePanel count as running here too, so a repeated Idle leaves the settings screen
    // and its contents in place.
    if (!sameRunningCase)
        rebuildScreen();
    else
        updateToolbarItems();
}

void ExportSheet::rebuildScreen()
{
    if (m_screen) {
        // Its shortcuts must not answer once it is gone.
        m_screen->hide();
        m_layout->removeWidget(m_screen);
        // Deletion waits for the event loop because this can run from a click on the old screen,
        // such as starting over, whose handler is still on the stack.
        m_screen->deleteLater();
    }
    m_shownCase = m_vm ? m_vm->state().caseName() : QString();
    m_screen = makeScreen();
    m_layout->addWidget(m_screen, 1);
    m_screen->show();
    // A new screen takes the focus where the old one had it: on its default
    // button or its first control, never on a control that is gone.
    if (QWidget* w = window(); w && w->isVisible()) {
        const QWidget* focus = w->focusWidget();
        if (!focus || !focus->isVisible() || !m_screen->isAncestorOf(focus))
            FocusChain::focusDefault(w);
    }
    updateToolbarItems();
    // Comes after the screen is made, because the call clears the offer flag that makeScreen has
    // just read.
    if (m_vm && m_vm->state().is<ExportState::Completed>())
        refreshBuiltFileSwitch();
    emit screenChanged();
}

void ExportSheet::updateToolbarItems()
{
    const ExportState state = m_vm ? m_vm->state() : ExportState{};
    const bool running = state.is<ExportState::Progress>() || state.is<ExportState::MetadataProgress>();
    m_log->setText(Localization::text("engine.button.title", "Log"));
    m_log->setToolTip(Localization::text("export.progress.engineroom.tooltip",
                                         "Engine Room — watch the export from the inside"));
    m_log->setAccessibleName(Localization::text("export.progress.engineroom.a11y.label", "Open Engine Room"));
    m_log->setAccessibleDescription(Localization::text("export.progress.engineroom.a11y.hint",
                                                       "Opens a window with live technical details of the export"));
    m_log->setVisible(running);
    // The lookup reads the desktop's files, but only for a finished state; during a build
    // associatedAppForState returns before it gets there.
    const auto app = associatedAppForState();
    if (app) {
        const QString text = Localization::text("export.completed.openin", "Open in %@").replace(QLatin1String("%@"), app->name);
        m_openIn->setText(text);
        m_openIn->setIcon(app->icon);
        m_openIn->setToolTip(Localization::text("export.completed.openin.tooltip",
                                                "Open the exported zedudizok in the associated app"));
        m_openIn->setAccessibleName(text);
        m_openIn->setAccessibleDescription(Localization::text("export.completed.openin.a11y.hint",
                                                              "Opens the exported zedudizok file in the default app"));
    }
    m_openIn->setVisible(app.has_value());
}

// Every branch returns a new widget with the sheet as its parent and leaves the layout and the
// removal of the old screen to rebuildScreen. Without a model it is an empty widget, so there is
// still something to lay out.
QWidget* ExportSheet::makeScreen()
{
    const auto size = m_onSizeChange;
    if (!m_vm)
        return new QWidget(this);
    // A copy, so the pointers taken from it below stay valid while the view is being made,
    // whatever happens to the model.
    const ExportState state = m_vm->state();
    if (state.is<ExportState::SavePanel>())
        return makeSavePanelScreen();
    if (state.is<ExportState::Progress>())
        return new ExportProgressView(m_vm, m_actions.cancelExport, size, this);
    if (const auto* c = state.get<ExportState::Completed>()) {
        ExportCompletedView::Inputs in;
        in.url = c->url;
        in.outputFormat = c->format;
        in.exportDuration = c->exportDuration;
        in.requestedURL = c->requestedURL;
        in.replaced = c->replaced;
        in.replacedKeptAs = c->replacedKeptAs;
        // The URL is captured by value because c points into the local state, which is gone by the
        // time of the click.
        in.onShowInFinder = [this, url = c->url] { reveal({url}); };
        in.onStartOver = [this] { startOver(); };
        in.onClose = [this] { closeAfterBuild(); };
        // Left empty unless a verdict allowed the switch, so the view receives a callback only
        // when there is something to offer.
        if (m_canSwitchToBuiltFile)
            in.onSwitchToBuiltFile = [this] { switchToBuiltFile(); };
        in.didSwitchToBuiltFile = m_didSwitchToBuiltFile;
        in.onSizeChange = size;
        return new ExportCompletedView(std::move(in), this);
    }
    if (state.is<ExportState::Error>())
        return new ExportErrorView(m_vm->errorMessage(), m_vm->recoveredCopyURL(), [this] { closeAfterFailure(); },
                                   [this] { saveErrorLog(); }, [this] { emailErrorReport(); }, size, 64,
                                   [this](const QList<QUrl>& files) { reveal(files); }, this);
    if (state.is<ExportState::MetadataProgress>())
        return new MetadataUpdateProgressView(m_vm, m_actions.cancelInPlaceUpdate, [this] { closeWindow(); }, size, this);
    if (const auto* m = state.get<ExportState::MetadataCompleted>()) {
        const std::optional<QUrl> url = m->sourceURL;
        return new MetadataUpdateCompletedView(
            url, m->updateDuration,
            [this, url] {
                if (url)
                    reveal({*url});
            },
            [this] { startOver(); }, [this] { closeAfterMetadataUpdate(); }, size, this);
    }
    // Idle.
    auto onCancel = [this] { closeWindow(); };
    auto onStart = m_actions.startBuild;
    auto onUpdate = m_actions.startInPlaceUpdate;
    // The service may decline by returning null; the built-in settings screen is then used.
    if (sheetServices().idleScreen)
        if (QWidget* idle = sheetServices().idleScreen(m_vm, onCancel, onStart, onUpdate, size)) {
            idle->setParent(this);
            return idle;
        }
    return makeIdleScreen(onCancel, onStart, onUpdate);
}

QWidget* ExportSheet::makeSavePanelScreen()
{
    auto* screen = new QWidget(this);
    screen->setObjectName(QStringLiteral("export.savePanelScreen"));
    auto* v = new QVBoxLayout(screen);
    v->setContentsMargins(16, 0, 16, 15);
    v->setSpacing(12);
    v->addSpacing(40);
    auto* message = new QLabel(Localization::text("export.savepanel.message", "Choose file location…"), screen);
    message->setAlignment(Qt::AlignCenter);
    v->addWidget(message);
    v->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* cancel = new QPushButton(Localization::text("export.sheet.cancel", "Cancel"), screen);
    cancel->setObjectName(QStringLiteral("export.sheet.cancel"));
    cancel->setToolTip(Localization::text("export.sheet.cancel.tooltip", "Cancel and close export window"));
    cancel->setAccessibleName(Localization::text("export.sheet.cancel.a11y", "Cancel"));
    cancel->setAccessibleDescription(Localization::text("export.sheet.cancel.a11y.hint", "Closes the export window"));
    connect(cancel, &QPushButton::clicked, this, &ExportSheet::closeWindow);
    row->addWidget(cancel);
    v->addLayout(row);
    return screen;
}

QWidget* ExportSheet::makeIdleScreen(std::function<void()> onCancel, std::function<void()> onStartExport,
                                     std::function<void()> onUpdateMetadata)
{
    auto* idle = new ExportIdleView(m_vm, this);
    idle->setStartExportAction(std::move(onStartExport));
    // The tooltip source can be asked after the model is gone and then gives an empty text.
    QPointer<ExportViewModel> vm(m_vm);
    idle->setUpdateMetadataTooltipSource([vm] { return vm ? vm->updateMetadataTooltip() : QString(); });
    connect(idle, &ExportIdleView::cancelRequested, this, [onCancel] { onCancel(); });
    connect(idle, &ExportIdleView::updateMetadataRequested, this, [onUpdateMetadata] {
        if (onUpdateMetadata)
            onUpdateMetadata();
    });
    connect(idle, &ExportIdleView::contentSizeChanged, this, [size = m_onSizeChange](const QSizeF& reported) {
        // toSize rounds to whole pixels: 480.6 by 300.2 is reported as 481 by 300.
        if (size)
            size(reported.toSize());
    });
    return idle;
}

// ------------------------------------------------------------------ closing

void ExportSheet::closeWindow()
{
    // The owner's own way of closing comes first. Without one the enclosing window is closed, and
    // a sheet that is itself the top-level window does nothing.
    if (m_closeWindow)
        m_closeWindow();
    else if (QWidget* w = window(); w && w != this)
        w->close();
}

// Each action runs while the model is still in the state it belongs to, so setState has to come
// last: once idle, neither the cancel nor the discarding of the backup would be reached. The model
// is tested again between the steps because the actions can run outside code.
void ExportSheet::resetToIdle()
{
    if (!m_vm)
        return;
    if (m_vm->state().is<ExportState::Progress>() && m_actions.cancelExport)
        m_actions.cancelExport();
    if (m_vm && m_vm->state().is<ExportState::MetadataCompleted>() && m_actions.discardMetadataBackup)
        m_actions.discardMetadataBackup();
    if (!m_vm)
        return;
    m_vm->stopSecurityScopedAccess();
    m_vm->setState(ExportState::Idle{});
}

void ExportSheet::resetToIdleAndClose()
{
    // Only the window's own close takes the sheet away; a sheet left
    // showing shows the settings again.
    m_closing = bool(m_closeWindow);
    resetToIdle();
    closeWindow();
    // The flag is cleared before the rebuild. If the sheet is still visible after the close, it
    // has missed the change to idle, so its screen is made now.
    if (std::exchange(m_closing, false) && isVisible())
        rebuildScreen();
}

void ExportSheet::closeAfterBuild()
{
    if (sheetPreference(sheetServices().clearBookAfterExport))
        clearBook();
    resetToIdleAndClose();
}

void ExportSheet::closeAfterMetadataUpdate()
{
    if (sheetPreference(sheetServices().clearBookAfterMetadataUpdate))
        clearBook();
    resetToIdleAndClose();
}

// No preference is consulted after a failure: the book stays, ready for another try.
void ExportSheet::closeAfterFailure()
{
    resetToIdleAndClose();
}

// The window stays open. Resetting first brings the settings screen back; the tab the user came
// from is then restored in the model and, separately, in the segmented control.
void ExportSheet::startOver()
{
    resetToIdle();
    if (m_vm)
        m_vm->setSelectedTab(m_tabBeforeExport);
    if (m_onSegmentedControlSync)
        m_onSegmentedControlSync(m_tabBeforeExport);
}

void ExportSheet::clearBook()
{
    if (sheetServices().clearBook)
        sheetServices().clearBook();
}

// ------------------------------------------------------------------ library switch

void ExportSheet::refreshBuiltFileSwitch()
{
    // The offer is withdrawn until a verdict allows it again, so it is also off outside library
    // mode.
    m_canSwitchToBuiltFile = false;
    // Each request gets its own number, and an answer with an older one is dropped: if request 3
    // is pending when a rebuild starts request 4, the answer to 3 changes nothing.
    const int generation = ++m_switchGeneration;
    if (!sheetPreference(sheetServices().libraryMode) || !sheetServices().builtFileVerdict)
        return;
    QPointer<ExportSheet> self(this);
    sheetServices().builtFileVerdict([self, generation](ExportWindowServices::BuiltFileVerdict verdict) {
        if (!self || generation != self->m_switchGeneration)
            return;
        const bool wasOffered = self->m_canSwitchToBuiltFile;
        const bool wasSwitched = self->m_didSwitchToBuiltFile;
        if (verdict == ExportWindowServices::BuiltFileVerdict::ready)
            self->m_canSwitchToBuiltFile = true;
        else if (verdict == ExportWindowServices::BuiltFileVerdict::alreadyAdopted)
            self->m_didSwitchToBuiltFile = true;
        // A new screen is made only when a flag really changed and the result is still showing; a
        // verdict that changes neither flag leaves the screen alone.
        if ((wasOffered != self->m_canSwitchToBuiltFile || wasSwitched != self->m_didSwitchToBuiltFile) && self->m_vm
            && self->m_vm->state().is<ExportState::Completed>()) {
            // Show the offer without asking again.
            ++self->m_switchGeneration;
            // Kept aside because rebuildScreen ends by calling refreshBuiltFileSwitch, which sets
            // the flag to false.
            const bool offer = self->m_canSwitchToBuiltFile;
            self->rebuildScreen();
            self->m_canSwitchToBuiltFile = offer;
        }
    });
}

void ExportSheet::switchToBuiltFile()
{
    if (!sheetServices().switchToBuiltFile)
        return;
    QPointer<ExportSheet> self(this);
    sheetServices().switchToBuiltFile([self](bool switched) {
        // A switch that did not happen leaves both flags and the screen as they were, so the offer
        // can be used again.
        if (!self || !switched)
            return;
        self->m_didSwitchToBuiltFile = true;
        self->m_canSwitchToBuiltFile = false;
        if (self->m_vm && self->m_vm->state().is<ExportState::Completed>()) {
            // Makes a verdict already under way out of date, so it cannot bring back the offer
            // just used.
            ++self->m_switchGeneration;
            self->rebuildScreen();
            self->m_canSwitchToBuiltFile = false;
        }
    });
}

// ------------------------------------------------------------------ open and reveal

void ExportSheet::reveal(const QList<QUrl>& files) const
{
    if (sheetServices().reveal)
        sheetServices().reveal(files);
    else
        revealInFileManager(files);
}

std::optional<AssociatedApp> ExportSheet::associatedAppForState() const
{
    if (!m_vm)
        return std::nullopt;
    const ExportState& state = m_vm->state();
    if (const auto* c = state.get<ExportState::Completed>())
        return AssociatedApp::forFormat(c->format);
    if (const auto* m = state.get<ExportState::MetadataCompleted>())
        return AssociatedApp::forFile(m->sourceURL);
    return std::nullopt;
}

void ExportSheet::openInAssociatedApp()
{
    if (!m_vm)
        return;
    if (const auto* m = m_vm->state().get<ExportState::MetadataCompleted>()) {
        if (!m->sourceURL)
            return;
        const QUrl url = *m->sourceURL;
        const auto app = AssociatedApp::forFile(url);
        // A missing application and a failed start end the same way: the file is shown in its
        // folder instead.
        if (!app || !app->open({url}))
            reveal({url});
        return;
    }
    const auto* c = m_vm->state().get<ExportState::Completed>();
    if (!c)
        return;
    // Copied out because c points into the model's state, which may change while a program is
    // being started.
    const QUrl url = c->url;
    const OutputFormat format = c->format;
    const auto app = AssociatedApp::forFormat(format);
    if (!app) {
        reveal({url});
        return;
    }
    // An M4B result can consist of several part files and the other formats of chapter files, so
    // the list is gathered from the result URL instead of passing that URL alone.
    const QList<QUrl> files =
        format == OutputFormat::m4b
            ? ResultFiles::splitPartFiles(url,
                                          [](const QString& folder, const QString& reason) {
                                              ExportDiagnosticLogger::shared().log(
                                                  QStringLiteral("[ExportSheet] could not list '") + folder
                                                  + QStringLiteral("' (") + reason
                                                  + QStringLiteral(") — falling back to the single file"));
                                          })
            : ResultFiles::chapterFiles(url, format);
    // Without this test an empty list would go to open, which for a "%F" line starts the player
    // with no file.
    if (files.isEmpty()) {
        reveal({url});
        return;
    }
    if (!app->open(files))
        reveal(files);
}

// ------------------------------------------------------------------ failed build

void ExportSheet::saveErrorLog()
{
    if (!m_vm || !m_vm->errorMessage())
        return;
    const QString message = *m_vm->errorMessage();
    const QString proposed = QStringLiteral("Tolvane-Error-Log.txt");
    const QString path = sheetSavePathChooser() ? sheetSavePathChooser()(this, proposed)
                                           : QFileDialog::getSaveFileName(this, QString(), proposed,
                                                                          QStringLiteral("Text (*.txt)"));
    if (path.isEmpty())
        return;
    QFile file(path);
    const QByteArray bytes = message.toUtf8();
    // Sizes are compared in UTF-8 bytes, not characters, and a short write counts as a failure
    // just like a file that did not open.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size())
        return;
    auto* alert = new QMessageBox(QMessageBox::Warning, Localization::text("export.log.save.failed.title", "Couldn't save the log"),
                                  Localization::text("export.log.save.failed.title", "Couldn't save the log"),
                                  QMessageBox::Ok, this);
    alert->setObjectName(QStringLiteral("export.saveLogFailed"));
    alert->setInformativeText(file.errorString());
    // The alert is opened without blocking and outlives this method, so it deletes itself on
    // close.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->open();
}

void ExportSheet::emailErrorReport()
{
    if (!m_vm)
        return;
    const std::optional<QString> message = m_vm->errorMessage();
    // No draft comes back for an empty support address, and the click then does nothing.
    const auto draft = ErrorReportMail::compose(sheetServices().supportAddress, message);
    if (!draft)
        return;
    // A body too long for a mail link: the whole report waits on the clipboard.
    if (draft->bodyCut && message)
        QApplication::clipboard()->setText(*message);
    LinkOpener::FallbackTexts texts;
    texts.title = Localization::text("export.error.support", "Get Support");
    texts.message = Localization::text("export.error.support.noMail",
                                       "No mail program opened. Write to this address and include the error text:");
    texts.address = sheetServices().supportAddress;
    LinkOpener::openOrShowAddress(draft->url, texts, this);
}
