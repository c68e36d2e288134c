/*
 * Builds the export screen shown before a build starts: a scrolling area with the Presets or
 * Custom view above a bar of action buttons. The model's selected tab decides which view exists,
 * and a change of tab replaces it. The bar shows either a plain Build button or the queue widgets,
 * chosen afresh by each bar refresh. Setters that change what the queue widgets were built with
 * discard them, and the refresh that follows creates them again if they are needed. Default start,
 * build click and queue start all end in the same replaceable start action.
 */
#include "ui/export/settings/ExportIdleView.h"

#include "ui/components/FocusChain.h"

#include "export/settings/ExportPresets.h"
#include "model/AppSettingsService.h"
#include "platform/Localization.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/settings/CustomView.h"
#include "ui/export/settings/PresetsView.h"
#include "ui/export/settings/QueueActions.h"
#include "ui/export/settings/UpdateMetadataGroup.h"
#include "ui/export/window/ScreenParts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QShowEvent>
#include <QVBoxLayout>

#include <cmath>

// A null model is tolerated: the default start action then does nothing, the model signals are not
// connected and no tab is built. The size reporter and the bar's widgets must exist before the
// closing retranslate(), which uses them all.
ExportIdleView::ExportIdleView(ExportViewModel* model, QWidget* parent)
    : QWidget(parent), m_model(model), m_startExport([model] {
          if (model)
              model->startBuild();
      })
{
    setObjectName(QStringLiteral("export.idle"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const ScreenParts::ScrollingContent scrolling = ScreenParts::makeScrollingContent(
        this, QStringLiteral("export.idle.scroll"), QStringLiteral("export.idle.content"));
    m_scroll = scrolling.scroll;
    m_content = scrolling.content;
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(16, 20, 16, 15);
    contentLayout->setSpacing(0);
    // Tabs are inserted at index 0, ahead of this stretch, so a short tab stays at the top and the
    // spare height falls below it.
    contentLayout->addStretch(1);
    m_sizeReporter = new ContentSizeReporter(m_content, [this](QSize size) { emit contentSizeChanged(QSizeF(size)); });
    column->addWidget(m_scroll, 1);
    column->addSpacing(8);

    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("export.idle.bar"));
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(16, 16, 16, 16);
    barLayout->setSpacing(12);
    m_update = new UpdateMetadataGroup(model, {}, bar);
    connect(m_update, &UpdateMetadataGroup::updateRequested, this, &ExportIdleView::updateMetadataRequested);
    barLayout->addWidget(m_update);
    barLayout->addStretch(1);
    m_cancel = new QPushButton(bar);
    m_cancel->setObjectName(QStringLiteral("export.idle.cancel"));
    // In a dialog an auto-default button becomes the default while it has focus; switching that
    // off leaves the role with Build.
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, &ExportIdleView::cancelRequested);
    barLayout->addWidget(m_cancel);
    // An empty slot that holds the place between Cancel and Build until refreshBar() fills it in
    // library mode.
    m_queueSlot = new QWidget(bar);
    auto* queueLayout = new QHBoxLayout(m_queueSlot);
    queueLayout->setContentsMargins(0, 0, 0, 0);
    queueLayout->setSpacing(12);
    barLayout->addWidget(m_queueSlot);
    m_build = new QPushButton(bar);
    m_build->setObjectName(QStringLiteral("export.idle.build"));
    m_build->setDefault(true);
    connect(m_build, &QPushButton::clicked, this, &ExportIdleView::startExport);
    barLayout->addWidget(m_build);
    column->addWidget(bar);

    // The window's default and cancel actions, wherever the focus is in the
    // window while this screen shows; an open popover takes the key first.
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        auto* primary = new QShortcut(key, this);
        primary->setContext(Qt::WindowShortcut);
        connect(primary, &QShortcut::activated, this, [this] {
            if (!FocusChain::closeInnermostPopup())
                pressPrimary();
        });
    }
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] {
        // Going through the button gives Escape the same path as a mouse click, ending in
        // cancelRequested.
        if (!FocusChain::closeInnermostPopup())
            m_cancel->click();
    });

    if (model) {
        // The model is told of the switch first, so the new view is built from the state that
        // activation leaves behind.
        connect(model, &ExportViewModel::selectedTabChanged, this, [this] {
            activateCurrentTab();
            showTab();
        });
        for (auto signal : {&ExportViewModel::settingsChanged, &ExportViewModel::enqueueConfirmedChanged,
                            &ExportViewModel::stateChanged, &ExportViewModel::inPlaceEligibilityChanged})
            connect(model, signal, this, [this] { m_update->refresh(); });
    }
    connect(&Localization::shared(), &Localization::languageChanged, this, &ExportIdleView::retranslate);
    // This first call also builds the initial tab and refreshes the bar, besides setting the
    // texts.
    retranslate();
}

// Runs once from the constructor and again at each language change. Resetting the shown kind to
// -1, which matches no tab, gets past the early return in showTab() and forces a new view.
void ExportIdleView::retranslate()
{
    m_cancel->setText(tr_text("export.idle.cancel", "Cancel", "Cancel button"));
    m_cancel->setToolTip(tr_text("export.idle.cancel.tooltip", "Close export window without building", "Cancel button tooltip"));
    m_cancel->setAccessibleName(tr_text("export.idle.cancel.a11y", "Cancel", "Cancel button accessibility label"));
    m_cancel->setAccessibleDescription(tr_text("export.idle.cancel.a11y.hint",
                                               "Closes the export window without starting the build",
                                               "Cancel button accessibility hint"));
    m_build->setText(tr_text("export.idle.build", "Build", "Build button"));
    m_build->setToolTip(tr_text("export.idle.build.tooltip", "Start building the zedudizok with current settings",
                                "Build button tooltip"));
    m_build->setAccessibleName(tr_text("export.idle.build.a11y", "Build", "Build button accessibility label"));
    m_build->setAccessibleDescription(
        tr_text("export.idle.build.a11y.hint", "Starts the zedudizok build process", "Build button accessibility hint"));
    m_update->retranslate();
    // The tab and the queue widgets are built again with the new texts.
    m_shownTabKind = -1;
    showTab();
    rebuildQueueWidgets();
}

void ExportIdleView::setStartExportAction(std::function<void()> action)
{
    m_startExport = std::move(action);
    rebuildQueueWidgets();
}

void ExportIdleView::setUpdateMetadataAvailable(bool available)
{
    m_updateAvailable = available;
    refreshBar();
}

void ExportIdleView::setUpdateMetadataTooltipSource(std::function<QString()> tooltip)
{
    // Copied before the move on the next line, which may leave the parameter empty.
    m_updateTooltip = tooltip;
    m_update->setTooltipSource(std::move(tooltip));
}

void ExportIdleView::setSettingsService(AppSettingsService* settings)
{
    // The hint receives the service only when it is constructed, so a new service needs new
    // widgets. Null falls back to the shared service.
    m_settings = settings;
    rebuildQueueWidgets();
}

void ExportIdleView::setDestinationChooser(std::function<std::optional<QUrl>()> chooser)
{
    m_chooser = std::move(chooser);
    rebuildQueueWidgets();
}

// Needs both the preference, which counts as off when absent, and a queue callback in the
// environment. The callback is only tested for presence, not called: an idle queue still gives
// library mode, while an enabled preference without a callback gives the plain Build button.
bool ExportIdleView::isLibraryMode() const
{
    if (!m_model)
        return false;
    const bool enabled = m_model->preferences().value(QStringLiteral("library.enabled"), false).toBool();
    return enabled && bool(m_model->environment().queueIsProcessing);
}

void ExportIdleView::startExport()
{
    if (m_startExport)
        m_startExport();
}

// Picks the button that stands for the main action in the current mode. A disabled one swallows
// the key press, so the keyboard cannot start what the mouse could not.
void ExportIdleView::pressPrimary()
{
    QPushButton* primary = isLibraryMode() && m_queueActions ? m_queueActions->buildNowButton() : m_build;
    if (primary->isEnabled())
        primary->click();
}

void ExportIdleView::rebuildQueueWidgets()
{
    // Deletion is immediate, so this must not be called from inside a signal handler of these
    // widgets. The pointers are cleared because refreshBar() creates new widgets only when there
    // are no queue actions.
    delete m_hint;
    delete m_queueActions;
    m_hint = nullptr;
    m_queueActions = nullptr;
    refreshBar();
}

void ExportIdleView::refreshBar()
{
    m_update->setVisible(m_updateAvailable);
    m_update->refresh();
    const bool library = isLibraryMode();
    // Created on first need and then kept: leaving library mode merely hides the slot. The member
    // is set before the queue watch is registered, so a refresh from that callback does not build
    // a second set.
    if (library && !m_queueActions) {
        std::function<bool()> processing = m_model->environment().queueIsProcessing;
        m_hint = new QueueDestinationHint(processing, m_settings ? m_settings : &AppSettingsService::shared(),
                                          m_chooser, m_queueSlot);
        m_queueActions = new QueueBuildActions(m_model, processing, [this] { startExport(); },
                                               [this] { emit cancelRequested(); }, m_queueSlot);
        m_queueSlot->layout()->addWidget(m_hint);
        m_queueSlot->layout()->addWidget(m_queueActions);
        // Build Now and the hint follow the queue as it starts and stops,
        // also in a window opened while it was building.
        if (m_model->environment().watchQueueProcessing)
            m_model->environment().watchQueueProcessing(m_queueActions, [this] { refreshBar(); });
    }
    // The slot and the plain Build button are mutually exclusive, so one main action is on offer
    // at a time.
    m_queueSlot->setVisible(library);
    m_build->setVisible(!library);
    if (m_hint)
        m_hint->refresh();
    if (m_queueActions)
        m_queueActions->refresh();
}

// Only informs the model; showTab() swaps the widget. Keeping them apart lets the constructor
// build a view without activating its tab, which waits for the first show or a tab change.
void ExportIdleView::activateCurrentTab()
{
    if (!m_model)
        return;
    if (m_model->selectedTab() == ExportViewModel::ExportTab::custom)
        m_model->activateCustomTab();
    else
        m_model->activatePresetsTab();
}

void ExportIdleView::showTab()
{
    if (!m_model)
        return;
    const int kind = int(m_model->selectedTab());
    // The same kind with a live view needs no work, which keeps the current widget and its state.
    if (kind == m_shownTabKind && m_tab)
        return;
    m_shownTabKind = kind;
    // The cast relies on the constructor having given the content widget a QVBoxLayout.
    auto* layout = static_cast<QVBoxLayout*>(m_content->layout());
    if (m_tab) {
        layout->removeWidget(m_tab);
        m_tab->hide();
        // Deferred deletion keeps the old view alive until control is back in the event loop, so a
        // switch begun in one of its own handlers can finish. It is taken out of the layout and
        // hidden first, so it takes no room meanwhile.
        m_tab->deleteLater();
    }
    if (m_model->selectedTab() == ExportViewModel::ExportTab::custom)
        m_tab = new CustomView(m_model, PresetManager::hasNewBookDefaults(m_model->preferences()), m_content);
    else
        m_tab = new PresetsView(m_model, m_content);
    layout->insertWidget(0, m_tab);
    m_tab->show();
    reportContentSize();
}

void ExportIdleView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimised window is
    // restored; they must not activate the tab again or move the focus.
    if (event->spontaneous() || !m_model)
        return;
    // The flag works once: it spares the first show the activation and is cleared, so the next
    // show activates the tab as usual.
    if (m_model->skipInitialTabSwitch())
        m_model->setSkipInitialTabSwitch(false);
    else
        activateCurrentTab();
    refreshBar();
    reportContentSize();
    // Opened (or come back to) with the focus outside: the default button
    // takes it, so Return and Escape work from the first moment.
    QWidget* focus = window()->focusWidget();
    // Focus is left alone only if it sits on a visible widget inside this screen; none, one
    // outside or a hidden one hands it to the main button.
    if (!focus || !isAncestorOf(focus) || !focus->isVisible()) {
        QPushButton* primary = isLibraryMode() && m_queueActions ? m_queueActions->buildNowButton() : m_build;
        if (primary && primary->isVisible())
            primary->setFocus(Qt::OtherFocusReason);
    }
}

QSizeF ExportIdleView::contentSize() const
{
    return QSizeF(m_sizeReporter->measured());
}

void ExportIdleView::reportContentSize()
{
    m_sizeReporter->report(false);
}
