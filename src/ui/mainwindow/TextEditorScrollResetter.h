#pragma once

#include <QObject>
#include <QPointer>

class QAbstractScrollArea;

// Puts a multi-line text editor's scroll position back to the top when the
// editor loses keyboard focus and, when asked, three times (after 0.1, 0.3
// and 0.5 s) just after its first appearance if it is not focused then.
// The selection is not changed.
class TextEditorScrollResetter : public QObject {
    Q_OBJECT
public:
    TextEditorScrollResetter(QAbstractScrollArea* editor, bool resetOnAppear);

    // One update with the editor's focus state; the resetter calls it itself
    // on focus and show events of the editor.
    void update(bool isFocused);
    // Scrolls the editor to its first line and column.
    static void resetScroll(QAbstractScrollArea* editor);

    bool hasAppeared() const { return m_hasAppeared; }
    bool wasFocused() const { return m_wasFocused; }
    int resetCount() const { return m_resets; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void reset();

    QPointer<QAbstractScrollArea> m_editor;
    QPointer<QObject> m_watched; // the same editor, for the event filter
    bool m_resetOnAppear;
    bool m_wasFocused = false;
    bool m_hasAppeared = false;
    bool m_remembered = false; // the editor was found when focus was gained
    int m_resets = 0;
};
