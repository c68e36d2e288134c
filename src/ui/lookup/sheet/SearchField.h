#pragma once

// The search field of the lookup sheet's header. It mirrors the query text
// both ways (edits go out through textChanged-by-user, texts set from
// outside come in only when they differ, so the caret never jumps), shows
// the current source's placeholder, takes the keyboard focus the first time
// it is shown in a window, and reports Return through the commit action
// (Return is consumed whether or not an action is set). Escape, the clear
// button and cursor keys keep their usual behaviour.

#include <QLineEdit>

#include <functional>

class SearchField : public QLineEdit {
    Q_OBJECT
public:
    explicit SearchField(QWidget* parent = nullptr);

    // Sets the text only when it differs from what the field shows.
    void updateText(const QString& text);
    void setPlaceholder(const QString& placeholder) { setPlaceholderText(placeholder); }
    void setOnCommit(std::function<void()> onCommit) { m_onCommit = std::move(onCommit); }
    bool hasCommitAction() const { return bool(m_onCommit); }

signals:
    // Every edit by the user, keystroke by keystroke.
    void queryEdited(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::function<void()> m_onCommit;
    bool m_focusScheduled = false;
};
