/*
 * Sits as an event filter on the application between start and stop and turns a few keys into
 * calls on the chapter preview. A press passes the checks on window, popup, focus and match in
 * turn, and the first that fails lets the key through untouched.
 */
#include "ui/lookup/preview/ChapterPlaybackKeyboardMonitor.h"

#include "ui/lookup/preview/ChapterPreviewPlayback.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

ChapterPlaybackKeyboardMonitor::ChapterPlaybackKeyboardMonitor(QObject* parent) : QObject(parent) {}

ChapterPlaybackKeyboardMonitor::~ChapterPlaybackKeyboardMonitor()
{
    stop();
}

void ChapterPlaybackKeyboardMonitor::start(ChapterPreviewPlayback* preview)
{
    // Clears the earlier state first, so m_listening stays true only for a filter installed below.
    stop();
    m_preview = preview;
    if (auto* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        m_listening = true;
    }
}

void ChapterPlaybackKeyboardMonitor::stop()
{
    if (m_listening) {
        // The application object may already be gone when the destructor calls this.
        if (auto* app = QCoreApplication::instance())
            app->removeEventFilter(this);
        m_listening = false;
    }
    m_preview = nullptr;
}

bool ChapterPlaybackKeyboardMonitor::isTextControl(const QWidget* widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget) ||
        qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget))
        return true;
    // A combo box that is not editable does not count, so Up and Down step the preview even while
    // it has the focus.
    if (const auto* combo = qobject_cast<const QComboBox*>(widget))
        return combo->isEditable();
    return false;
}

bool ChapterPlaybackKeyboardMonitor::handleKeyPress(QKeyEvent* event)
{
    const QWidget* window = QApplication::activeWindow();
    if (!window || window->objectName() != QLatin1String(lookupWindowName))
        return false;
    // An open menu or list popup takes its keys itself, though the sheet
    // stays the active window meanwhile.
    if (QApplication::activePopupWidget())
        return false;
    if (isTextControl(QApplication::focusWidget()))
        return false;
    if (!m_preview || !m_preview->canPreviewChapters())
        return false;
    switch (event->key()) {
    case Qt::Key_Space:
        m_preview->togglePreviewPlayback();
        // Consumed even when no chapter plays and the call does nothing, so Space does not press
        // the focused button.
        return true;
    case Qt::Key_Up:
        m_preview->stepChapterPreview(-1);
        return true;
    case Qt::Key_Down:
        m_preview->stepChapterPreview(+1);
        return true;
    default:
        return false;
    }
}

bool ChapterPlaybackKeyboardMonitor::eventFilter(QObject* watched, QEvent* event)
{
    // A key press reaches the filter once for the window and then once for
    // each widget it travels through; the first widget decides.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType())
        return handleKeyPress(static_cast<QKeyEvent*>(event));
    return QObject::eventFilter(watched, event);
}
