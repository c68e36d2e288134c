#pragma once

// A word-wrapped label that stays inside its room at any width: a run of its
// text that no line may break (a long folder name, a path without spaces)
// and that is wider than the label is shortened in its middle, where a plain
// label would grow wider than its box. It shows its whole text whenever every
// run fits; then text() is the text given. Shortened, the whole text is its
// tooltip.

#include <QLabel>

class FittedRunsLabel : public QLabel {
public:
    explicit FittedRunsLabel(const QString& text, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return m_full; }

    // Narrow enough for any box: the text wraps, and shortens its widest runs, to fit.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void refit();

    QString m_full;
};
