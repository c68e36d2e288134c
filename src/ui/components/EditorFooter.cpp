/*
 * Builds the row of buttons and routes both clicks and keys to the callbacks passed in. The dirty
 * flag is the one state that changes: setDirty() stores it, and applyDirty() carries it to the
 * Save button, where it decides whether clicks and Return do anything. Escape and Ctrl+F are
 * shortcuts that click their buttons, while Return is caught by an event filter on the top-level
 * window. watchWindow() keeps that filter on whichever window the footer currently sits in.
 */
#include "ui/components/EditorFooter.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>

EditorFooter::EditorFooter(bool isDirty, std::function<void()> onCancel, std::function<void()> onSave,
                           std::function<void()> onFetchMetadata, QWidget* parent)
    : QWidget(parent), m_isDirty(isDirty), m_onCancel(std::move(onCancel)), m_onSave(std::move(onSave)),
      m_onFetchMetadata(std::move(onFetchMetadata))
{
    setObjectName(QStringLiteral("components.editorFooter"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);

    if (m_onFetchMetadata) {
        m_fetch = new QPushButton(this);
        m_fetch->setObjectName(QStringLiteral("editor.fetch"));
        m_fetch->setIcon(Symbols::icon(Symbols::Symbol::TextMagnifyingGlass, QStringLiteral("edit-find"),
                                       Symbols::primary(palette())));
        // In a dialog, push buttons are auto-default unless told otherwise, and one that has the
        // focus then takes Return for itself. Switched off here and on the other two buttons, so
        // Return travels on to the window and means Save.
        m_fetch->setAutoDefault(false);
        connect(m_fetch, &QPushButton::clicked, this, [this] {
            if (m_onFetchMetadata)
                m_onFetchMetadata();
        });
        row->addWidget(m_fetch, 0, Qt::AlignVCenter);
        // Ctrl+F runs Fetch Metadata in the editor's window too, as it does
        // from the File menu of the main window.
        auto* fetchKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
        // Window context makes the key work wherever the focus is in the window, not just when it
        // is inside the footer.
        fetchKey->setContext(Qt::WindowShortcut);
        connect(fetchKey, &QShortcut::activated, this, [this] {
            if (m_fetch && m_fetch->isVisible() && m_fetch->isEnabled())
                m_fetch->click();
        });
    }
    row->addStretch(1);

    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("editor.cancel"));
    m_cancel->setAutoDefault(false);
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_onCancel)
            m_onCancel();
    });
    row->addWidget(m_cancel, 0, Qt::AlignVCenter);

    m_save = new QPushButton(this);
    m_save->setObjectName(QStringLiteral("editor.save"));
    m_save->setAutoDefault(false);
    connect(m_save, &QPushButton::clicked, this, &EditorFooter::save);
    row->addWidget(m_save, 0, Qt::AlignVCenter);

    // The shortcut clicks the button instead of calling the callback, so key and mouse share one
    // path. It is matched before the focused control gets the key press, so a surrounding dialog
    // does not run its own Escape handling first.
    m_escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    m_escape->setContext(Qt::WindowShortcut);
    connect(m_escape, &QShortcut::activated, m_cancel, &QPushButton::click);

    connect(&Localization::shared(), &Localization::languageChanged, this, &EditorFooter::retranslate);
    retranslate();
    applyDirty();
    watchWindow();
}

void EditorFooter::retranslate()
{
    if (m_fetch) {
        const QString title = Localization::text("metadata.fetch.button", "Fetch Metadata",
                                                 "Fetch metadata from online sources button");
        m_fetch->setText(title);
        m_fetch->setToolTip(Localization::text("metadata.fetch.button.tooltip", "Look up metadata online",
                                               "Fetch metadata button tooltip"));
        m_fetch->setAccessibleName(title);
    }
    m_cancel->setText(Localization::text("metadata.button.cancel", "Cancel", "Cancel button"));
    m_cancel->setToolTip(Localization::text("metadata.button.cancel.tooltip", "Discard changes and close",
                                            "Cancel button tooltip"));
    m_cancel->setAccessibleName(Localization::text("metadata.button.cancel", "Cancel"));
    m_cancel->setAccessibleDescription(Localization::text("metadata.button.cancel.hint",
                                                          "Discards all changes and closes the metadata editor",
                                                          "Cancel button accessibility hint"));
    // Button text treats a single ampersand as a mnemonic marker and would not draw it, so it is
    // doubled: "Save & Close" is set as "Save && Close" and shows as intended. The tooltip and the
    // accessible name are not doubled.
    m_save->setText(Localization::text("metadata.button.save", "Save & Close", "Save button").replace(
        QLatin1Char('&'), QLatin1String("&&")));
    m_save->setToolTip(Localization::text("metadata.button.save.tooltip", "Save changes and close editor",
                                          "Save button tooltip"));
    m_save->setAccessibleName(Localization::text("metadata.button.save", "Save & Close"));
    // Save's accessible description depends on both the language and the dirty flag, so a language
    // change has to pass through here as well.
    applyDirty();
}

void EditorFooter::setDirty(bool isDirty)
{
    m_isDirty = isDirty;
    applyDirty();
}

void EditorFooter::applyDirty()
{
    m_save->setEnabled(m_isDirty);
    // Default follows enabled, so the window never highlights a default button that cannot be
    // pressed.
    m_save->setDefault(m_isDirty);
    m_save->setAccessibleDescription(
        m_isDirty ? Localization::text("metadata.button.save.hint", "Saves all metadata changes and closes the editor",
                                       "Save button accessibility hint")
                  : Localization::text("metadata.button.save.hint.disabled", "No changes to save",
                                       "Save button accessibility hint when disabled"));
}

// The callback is copied into the timer's lambda, so the queued call does not depend on the
// member. With the footer as context object, the call is dropped if the footer is destroyed before
// the event loop reaches it.
void EditorFooter::save()
{
    if (!m_isDirty || !m_onSave)
        return;
    // Runs on the main thread after this click returns; closing the window is up to the save.
    QTimer::singleShot(0, this, [onSave = m_onSave] { onSave(); });
}

// Moves the Return filter to the current top-level window and can be called any number of times,
// since an unchanged window returns early. The old window loses the filter, or Return there would
// still click this Save button. m_window is a QPointer, so a window destroyed in the meantime
// reads as null. A footer without a parent is its own window and gets no filter.
void EditorFooter::watchWindow()
{
    QWidget* top = window();
    if (top == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = top;
    if (m_window && m_window != this)
        m_window->installEventFilter(this);
}

bool EditorFooter::event(QEvent* event)
{
    // ParentChange reaches only the widget that was itself moved. If an ancestor is moved to
    // another window instead, the footer finds out at its next Show.
    if (event->type() == QEvent::ParentChange || event->type() == QEvent::Show)
        watchWindow();
    return QWidget::event(event);
}

bool EditorFooter::eventFilter(QObject* watched, QEvent* event)
{
    // Return that no control took on its way up to the window is the
    // default action: Save & Close, while it is enabled.
    if (watched == m_window && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Enter on the numeric pad carries KeypadModifier and counts as plain; combinations such
        // as Ctrl+Return pass through untouched.
        const bool plain = key->modifiers() == Qt::NoModifier || key->modifiers() == Qt::KeypadModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            if (m_save->isEnabled() && m_save->isVisible())
                m_save->click();
            // The key is consumed even when Save is disabled, so the window's own Return handling
            // does not press something else.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
