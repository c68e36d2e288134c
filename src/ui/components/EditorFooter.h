#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QPushButton;
class QShortcut;

// The button row at the foot of the metadata editor: an optional Fetch
// Metadata button on the left, Cancel and Save & Close on the right. It holds
// no state of its own beyond what the editor passes in: whether there are
// unsaved changes and what each button does.
//
// Keys: Escape runs Cancel in every state (a shortcut of the window); Return
// runs Save & Close, the window's default button, only while there are
// changes and only when the focused control does not take Return itself.
class EditorFooter : public QWidget {
    Q_OBJECT
public:
    EditorFooter(bool isDirty, std::function<void()> onCancel, std::function<void()> onSave,
                 std::function<void()> onFetchMetadata = {}, QWidget* parent = nullptr);

    bool isDirty() const { return m_isDirty; }
    void setDirty(bool isDirty);

    QPushButton* fetchButton() const { return m_fetch; } // null without onFetchMetadata
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* saveButton() const { return m_save; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void retranslate();
    void applyDirty();
    void save();
    void watchWindow();

    bool m_isDirty;
    std::function<void()> m_onCancel;
    std::function<void()> m_onSave;
    std::function<void()> m_onFetchMetadata;
    QPushButton* m_fetch = nullptr;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_save = nullptr;
    QShortcut* m_escape = nullptr;
    QPointer<QWidget> m_window;
};
