/*
 * Provides the buttons that queue or start a build, and a small menu button that tells where
 * queued builds will be saved. Both widgets derive their texts and states in refresh() from the
 * model, the settings and an isProcessing callback, which they ask anew each time.
 * QueueBuildActions also watches the model's enqueue confirmation and closes the export window a
 * moment after it turns true. QueueDestinationHint shows itself only while the queue is
 * processing, and a folder picked from its menu is saved to the settings and then read back for
 * the label.
 */
#include "ui/export/settings/QueueActions.h"

#include "model/AppSettingsService.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/export/ExportViewModel.h"
#include "ui/queue/QueueDestinationPanel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

// ------------------------------------------------------------ actions

QueueBuildActions::QueueBuildActions(ExportViewModel* model, std::function<bool()> isProcessing,
                                     std::function<void()> onStartExport, std::function<void()> onCancel, QWidget* parent)
    : QWidget(parent), m_model(model), m_isProcessing(std::move(isProcessing)),
      m_onStartExport(std::move(onStartExport)), m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("export.idle.queueActions"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    m_add = new QPushButton(this);
    m_add->setObjectName(QStringLiteral("export.idle.addToQueue"));
    // In a dialog an auto-default button takes over the Enter key while it has focus. Switching
    // that off here leaves Enter with Build Now, the default button.
    m_add->setAutoDefault(false);
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->addToQueue();
    });
    m_buildNow = new QPushButton(this);
    m_buildNow->setObjectName(QStringLiteral("export.idle.buildNow"));
    m_buildNow->setDefault(true);
    connect(m_buildNow, &QPushButton::clicked, this, [this] {
        if (m_onStartExport)
            m_onStartExport();
    });
    row->addWidget(m_add);
    row->addWidget(m_buildNow);
    if (model) {
        // Starts from the model's present state, so a bar built when the book is already queued
        // doesn't take the next signal for a new confirmation and close the window.
        m_lastConfirmed = model->enqueueConfirmed();
        connect(model, &ExportViewModel::enqueueConfirmedChanged, this, &QueueBuildActions::onConfirmedChanged);
    }
    refresh();
}

void QueueBuildActions::refresh()
{
    // A confirmed book disables both buttons; a processing queue blocks Build Now alone, so a book
    // can still be queued. The only signal connected here is the confirmation's, so a change in
    // what m_isProcessing answers shows at the next refresh().
    const bool confirmed = m_model && m_model->enqueueConfirmed();
    const bool processing = m_isProcessing && m_isProcessing();
    m_add->setEnabled(!confirmed);
    // Every text is set here, so a language switch rewrites them all.
    m_add->setText(tr_text("export.idle.addToQueue", "Add to Queue",
                           "Export window button: put this book at the end of the build queue without "
                           "starting it"));
    m_add->setToolTip(tr_text("export.idle.addToQueue.tooltip",
                              "Puts this book at the end of the build queue. It doesn\u2019t start until you start the "
                              "queue.",
                              "Tooltip for the Add to Queue button"));
    m_add->setAccessibleName(m_add->text());
    m_add->setAccessibleDescription(tr_text("export.idle.addToQueue.a11y.hint",
                                            "Adds this book to the build queue without starting it",
                                            "Accessibility hint for the Add to Queue button"));
    m_buildNow->setEnabled(!confirmed && !processing);
    // The label follows the confirmation while the tooltip and hint below follow the processing
    // state, so a book queued during a build reads "Queued ✓" with the tooltip for a blocked
    // button.
    m_buildNow->setText(confirmed ? tr_text("export.idle.queued", "Queued \u2713",
                                            "Primary export button right after the book was added to the build queue")
                                  : tr_text("export.idle.buildNow", "Build Now",
                                            "Export window primary button: build this one book immediately"));
    m_buildNow->setAccessibleName(m_buildNow->text());
    m_buildNow->setToolTip(processing ? tr_text("export.idle.buildNow.blocked.tooltip",
                                                "The queue is building another book. Use Add to Queue, or stop the "
                                                "queue first.",
                                                "Tooltip for Build Now while the queue is processing")
                                      : tr_text("export.idle.buildNow.tooltip",
                                                "Builds this book right away, ahead of the queue",
                                                "Tooltip for the Build Now button"));
    m_buildNow->setAccessibleDescription(
        processing ? tr_text("export.idle.buildNow.blocked.a11y.hint",
                             "Unavailable while the queue is building. Add this book to the queue instead.",
                             "Accessibility hint for Build Now while the queue is processing")
                   : tr_text("export.idle.build.a11y.hint", "Starts the zedudizok build process",
                             "Build button accessibility hint"));
}

void QueueBuildActions::onConfirmedChanged()
{
    const bool confirmed = m_model && m_model->enqueueConfirmed();
    // Acts on the step from false to true only. A repeated signal with true starts no second
    // timer, and a change back to false is remembered, so that queueing the book again counts as
    // new.
    const bool becameTrue = confirmed && !m_lastConfirmed;
    m_lastConfirmed = confirmed;
    refresh();
    if (!becameTrue)
        return;
    QPointer<ExportViewModel> model = m_model;
    std::function<void()> onCancel = m_onCancel;
    // Holds copies of what it needs: the bar may be gone when it runs.
    QTimer::singleShot(m_closeDelayMs, qApp, [model, onCancel] {
        // Asks again when the delay is over: if the confirmation was withdrawn in the meantime, or
        // the model is gone, the window stays open.
        if (!model || !model->enqueueConfirmed())
            return;
        // The window is found by its object name, because the bar that started the timer may no
        // longer exist to lead to it. onCancel is the fallback when no such window is found, and
        // the return keeps both from running.
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->objectName() == QLatin1String("export.window")) {
                window->close();
                return;
            }
        }
        if (onCancel)
            onCancel();
    });
}

// ------------------------------------------------------------ destination hint

QueueDestinationHint::QueueDestinationHint(std::function<bool()> isProcessing, AppSettingsService* settings,
                                           FolderChooser chooser, QWidget* parent)
    : QToolButton(parent), m_isProcessing(std::move(isProcessing)), m_settings(settings),
      m_chooser(chooser ? std::move(chooser) : FolderChooser(&QueueDestinationHint::chooseDestinationFolder))
{
    setObjectName(QStringLiteral("export.idle.destinationHint"));
    setAutoRaise(true);
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setMinimumHeight(28);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QFont f = font();
    f.setPointSizeF(11);
    setFont(f);
    QPalette p = palette();
    p.setColor(QPalette::ButtonText, Symbols::secondary(palette()));
    setPalette(p);
    setAccessibleDescription(tr_text("export.idle.willSaveTo.a11y.hint",
                                     "Opens a menu to change where queued builds are saved",
                                     "Accessibility hint for the queue destination menu"));
    // QToolButton doesn't take ownership of its menu, so the parent given here is what deletes it.
    // It has to be set before refresh(), which may go on to rebuildMenu() and use menu()
    // unchecked.
    setMenu(new QMenu(this));
    refresh();
}

std::optional<QUrl> QueueDestinationHint::chooseDestinationFolder()
{
    return QueueDestinationPanel::choose();
}

void QueueDestinationHint::refresh()
{
    const bool processing = m_isProcessing && m_isProcessing();
    setVisible(processing);
    // While hidden, the text and menu keep their last state; they are brought up to date by the
    // next refresh() that finds the queue processing.
    if (!processing)
        return;
    const std::optional<QString> name = m_settings ? m_settings->defaultOutputFolderName() : std::nullopt;
    const QString title = name ? tr_text("export.idle.willSaveTo.format", "Will save to: %@",
                                         "Queue destination hint; %@ is the folder name")
                                     .replace(QStringLiteral("%@"), *name)
                               : tr_text("export.idle.willSaveTo.ask", "Will ask where to save",
                                         "Queue destination hint when no folder is remembered yet");
    // A tool button reads a single "&" as the mark of a shortcut key, so a folder named "Q&A" is
    // passed as "Q&&A" to show correctly. The accessible name is not parsed that way and gets the
    // plain title. The copy is needed because replace() works in place.
    setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    setAccessibleName(title);
    rebuildMenu();
    // The size policy is fixed and the text has just changed, so the button is fitted to its new
    // size hint.
    adjustSize();
}

void QueueDestinationHint::rebuildMenu()
{
    QMenu* m = menu();
    m->clear();
    // A location set in the settings takes precedence: the menu then holds just a disabled note,
    // and no entry to pick another folder.
    if (m_settings && m_settings->hasExportSaveLocation()) {
        QAction* note = m->addAction(tr_text("export.idle.willSaveTo.fromSettings",
                                             "Folder is set in Settings \u2192 Export Location",
                                             "Queue destination menu: the folder comes from the export-location setting"));
        note->setEnabled(false);
        return;
    }
    QAction* change = m->addAction(tr_text("export.idle.willSaveTo.change", "Change\u2026",
                                           "Menu item: pick a different queue output folder"));
    change->setObjectName(QStringLiteral("export.idle.destinationHint.change"));
    // Queued, because changeFolder() ends in rebuildMenu(), whose clear() deletes this very
    // action. Called directly, that would happen while the action is still emitting triggered().
    connect(change, &QAction::triggered, this, &QueueDestinationHint::changeFolder, Qt::QueuedConnection);
}

void QueueDestinationHint::changeFolder()
{
    // An empty result, from a missing chooser or one that returns no folder, leaves settings,
    // label and menu untouched.
    const std::optional<QUrl> folder = m_chooser ? m_chooser() : std::nullopt;
    if (!folder)
        return;
    if (m_settings)
        m_settings->saveQueueOutputFolder(*folder);
    ++m_refreshTick;
    refresh();
}
