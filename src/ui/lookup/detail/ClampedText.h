#pragma once

// Wrapped plain text limited to a number of lines: the last shown line ends in
// "…" when more text follows. Its height follows its width.

#include <QWidget>

class ClampedText : public QWidget {
    Q_OBJECT
public:
    explicit ClampedText(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const { return m_text; }
    // 0: no limit.
    void setMaxLines(int lines);
    int maxLines() const { return m_maxLines; }
    void setTextColor(const QColor& color);

    // Lines the whole text takes at `width`.
    int lineCountAt(int width) const;
    // Whether some text is cut off at the current width.
    bool isClamped() const;
    // The text as drawn, line by line (the last one elided when clamped).
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QStringList linesAt(int width) const;

    QString m_text;
    int m_maxLines = 0;
    QColor m_color;
};
