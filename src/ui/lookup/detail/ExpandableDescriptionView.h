#pragma once

// A long text (a found book's description) in small secondary type, folded to
// a number of lines. When the text does not fit, "Show more" stands under it
// and a click on the view unfolds it; "Show less" folds it again. Whether the
// text is cut is decided by measuring it folded and whole, broken into lines
// as the text block breaks them. A new reset token
// (another book) folds it.

#include <QWidget>

class ClampedText;
class QLabel;

class ExpandableDescriptionView : public QWidget {
    Q_OBJECT
public:
    explicit ExpandableDescriptionView(QWidget* parent = nullptr);
    ExpandableDescriptionView(const QString& text, int collapsedLineLimit, const QString& resetToken,
                              QWidget* parent = nullptr);

    // A new text, limit and token; a token other than the last one folds the view.
    void setContent(const QString& text, int collapsedLineLimit, const QString& resetToken);

    QString text() const { return m_text; }
    int collapsedLineLimit() const { return m_collapsedLineLimit; }
    QString resetToken() const { return m_resetToken; }
    bool isExpanded() const { return m_isExpanded; }
    bool isHovered() const { return m_isHovered; }
    int collapsedHeight() const { return m_collapsedHeight; }
    int fullHeight() const { return m_fullHeight; }

    // The whole text is more than 1 px taller than the folded text.
    static bool isTruncated(int collapsedHeight, int fullHeight);
    bool isTruncated() const { return isTruncated(m_collapsedHeight, m_fullHeight); }
    // The link is shown and a click folds or unfolds.
    bool isFoldable() const { return isTruncated() || m_isExpanded; }

    ClampedText* textBlock() const { return m_textBlock; }
    QLabel* link() const { return m_link; }

    // Flips the state when the view is foldable.
    void toggle();

signals:
    void expandedChanged(bool expanded);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void measure();
    void refresh();

    QString m_text;
    int m_collapsedLineLimit = 2;
    QString m_resetToken;
    bool m_hasToken = false;
    bool m_isExpanded = false;
    int m_collapsedHeight = 0;
    int m_fullHeight = 0;
    bool m_isHovered = false;
    ClampedText* m_textBlock;
    QLabel* m_link;
    class QVariantAnimation* m_fold;
};
