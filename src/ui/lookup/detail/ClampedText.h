#pragma once

// Wrapped plain text limited to a number of lines: the last shown line ends in
// "…" when more text follows. Its height follows its width. Lines break at
// words, or anywhere inside a word wider than the view; with a line limit only
// the lines shown (and one more) are ever laid out, and the lines of the last
// width asked for are kept, so a long text is measured once.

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

    // Lines the text takes at `width`, counted up to one past the line limit.
    int lineCountAt(int width) const;
    // Lines the whole text takes at `width`, whatever the limit (0 for no text).
    int fullLineCountAt(int width) const;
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
    // The first `count` lines at `width` (all when 0), and whether more follow.
    const QStringList& linesAt(int width, int count, bool* more = nullptr) const;
    // Lines to lay out: the limit and one more, or all without a limit.
    int linesNeeded() const { return m_maxLines > 0 ? m_maxLines + 1 : 0; }
    void forgetLayout();

    QString m_text;
    // The lines last laid out: their width, how many were asked for (0: all)
    // and whether text followed them.
    mutable QStringList m_lines;
    mutable int m_linesWidth = -1;
    mutable int m_linesCount = 0;
    mutable bool m_linesMore = false;
    int m_maxLines = 0;
    QColor m_color;
};
