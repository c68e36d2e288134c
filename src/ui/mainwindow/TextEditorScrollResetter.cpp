/*
 * Turns an editor's focus and show events into calls of update(), which compares them with the
 * last known focus state and schedules resets on timers. The resets run later, so reset() checks
 * that the editor still exists; timers still pending end with the resetter.
 */
#include "ui/mainwindow/TextEditorScrollResetter.h"

#include <QAbstractScrollArea>
#include <QEvent>
#include <QScrollBar>
#include <QTimer>

TextEditorScrollResetter::TextEditorScrollResetter(QAbstractScrollArea* editor, bool resetOnAppear)
    : QObject(editor), m_editor(editor), m_watched(editor), m_resetOnAppear(resetOnAppear)
{
    if (editor)
        editor->installEventFilter(this);
}

void TextEditorScrollResetter::resetScroll(QAbstractScrollArea* editor)
{
    if (!editor)
        return;
    editor->verticalScrollBar()->setValue(editor->verticalScrollBar()->minimum());
    editor->horizontalScrollBar()->setValue(editor->horizontalScrollBar()->minimum());
}

void TextEditorScrollResetter::reset()
{
    if (!m_editor)
        return;
    ++m_resets;
    resetScroll(m_editor);
}

void TextEditorScrollResetter::update(bool isFocused)
{
    // Only the first update counts as the appearance: if the editor has focus then, the three
    // resets are never scheduled.
    if (m_resetOnAppear && !m_hasAppeared) {
        m_hasAppeared = true;
        if (!isFocused)
            for (int delay : {100, 300, 500})
                QTimer::singleShot(delay, this, [this] { reset(); });
    }
    if (isFocused && !m_wasFocused) {
        // Set one turn later, so a first focus lost within the same turn causes no reset.
        QTimer::singleShot(0, this, [this] { m_remembered = !m_editor.isNull(); });
    }
    if (!isFocused && m_wasFocused && m_remembered && m_editor) {
        // The filter sees the event before the editor does; the delay lets the editor finish
        // handling it first.
        QTimer::singleShot(0, this, [this] { reset(); });
    }
    m_wasFocused = isFocused;
}

bool TextEditorScrollResetter::eventFilter(QObject* watched, QEvent* event)
{
    // The editor is compared as a plain object and must still be a scroll
    // area: while it is torn down its last events arrive when it is only a
    // widget, and those are ignored.
    if (watched == m_watched && qobject_cast<QAbstractScrollArea*>(watched)) {
        switch (event->type()) {
        case QEvent::FocusIn:
            update(true);
            break;
        case QEvent::FocusOut:
            update(false);
            break;
        case QEvent::Show:
            update(m_editor->hasFocus());
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
