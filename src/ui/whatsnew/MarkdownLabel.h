#pragma once

// A label for one short Markdown paragraph with clickable links: it wraps at
// its width, reports the height its text needs there, lays lines out at a
// line-height multiple with no margins, and opens a link only when it is an
// http, https or mailto address.

#include <QColor>
#include <QFont>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>

#include <functional>

// The user's text size setting, and the scale of each step.
enum class DynamicTypeSize {
    xSmall, small, medium, large, xLarge, xxLarge, xxxLarge,
    accessibility1, accessibility2, accessibility3, accessibility4, accessibility5,
};
double dynamicTypeScale(DynamicTypeSize size);

// How a label draws its text.
struct MarkdownLabelStyle {
    double lineHeightMultiple = 1.35;
    double baseFontSize = 12;
    QFont::Weight weight = QFont::Normal;
    QColor textColor; // invalid: the palette's text colour
    QColor linkColor; // invalid: the palette's link colour
    DynamicTypeSize typeSize = DynamicTypeSize::large;
};

class MarkdownLabel : public QWidget {
public:
    using Style = MarkdownLabelStyle;

    explicit MarkdownLabel(const QString& markdown, Style style = {}, QWidget* parent = nullptr);

    // The text size used everywhere a label is made (the appearance setting).
    static void setDefaultTypeSize(DynamicTypeSize size);
    static DynamicTypeSize defaultTypeSize();
    // Opens a link (tests replace it); the default asks the desktop.
    static void setLinkOpener(std::function<void(const QUrl&)> opener);

    QString markdown() const { return m_markdown; }
    QString plainText() const;
    QFont scaledFont() const;
    // The link under `point` (the label's coordinates), none when the point
    // is on no glyph of a link or the link is not http, https or mailto.
    QUrl linkAt(const QPointF& point) const;
    // Whether the Markdown parsed (else the raw text is shown).
    bool parsed() const { return m_parsed; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    void layOut(QTextDocument& document, int width) const;

    QString m_markdown;
    Style m_style;
    QTextDocument m_document;
    bool m_parsed = true;
};
