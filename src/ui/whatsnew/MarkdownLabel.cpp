/*
 * Shows Markdown as wrapped text in a single font, with clickable links, using a QTextDocument
 * that the widget paints itself. rebuild() parses the source and writes font, colours and spacing
 * into the document, so it runs at construction and again when the widget's palette or font
 * changes. resizeEvent() sets the width of the painted document, while heightForWidth() measures a
 * copy. Hovering and clicking both go through linkAt(), and the link opener and default type size
 * are shared by the whole process.
 */
#include "ui/whatsnew/MarkdownLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The function-local static is created on first use, and the returned reference lets the setter
// write to it. Setting it does not rebuild labels that already exist.
DynamicTypeSize& typeSizeSetting()
{
    static DynamicTypeSize size = DynamicTypeSize::large;
    return size;
}

std::function<void(const QUrl&)>& linkOpener()
{
    static std::function<void(const QUrl&)> opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return opener;
}

// Limits what a click can hand to the opener: web and mail links pass, while file links and
// relative links, whose scheme is empty, are refused.
bool openable(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == u"http" || scheme == u"https" || scheme == u"mailto");
}

} // namespace

double dynamicTypeScale(DynamicTypeSize size)
{
    switch (size) {
    case DynamicTypeSize::xSmall: return 0.85;
    case DynamicTypeSize::small: return 0.9;
    case DynamicTypeSize::medium: return 0.95;
    case DynamicTypeSize::large: return 1.0;
    case DynamicTypeSize::xLarge: return 1.1;
    case DynamicTypeSize::xxLarge: return 1.2;
    case DynamicTypeSize::xxxLarge: return 1.3;
    case DynamicTypeSize::accessibility1: return 1.5;
    case DynamicTypeSize::accessibility2: return 1.75;
    case DynamicTypeSize::accessibility3: return 2.0;
    case DynamicTypeSize::accessibility4: return 2.3;
    case DynamicTypeSize::accessibility5: return 2.6;
    }
    // Reached only by a value outside the enumerators; it is treated like large.
    return 1.0;
}

void MarkdownLabel::setDefaultTypeSize(DynamicTypeSize size)
{
    typeSizeSetting() = size;
}

DynamicTypeSize MarkdownLabel::defaultTypeSize()
{
    return typeSizeSetting();
}

void MarkdownLabel::setLinkOpener(std::function<void(const QUrl&)> opener)
{
    // An empty function restores the desktop opener, so linkOpener() can be called without a null
    // check.
    linkOpener() = opener ? std::move(opener) : [](const QUrl& url) { QDesktopServices::openUrl(url); };
}

MarkdownLabel::MarkdownLabel(const QString& markdown, Style style, QWidget* parent)
    : QWidget(parent), m_markdown(markdown), m_style(style)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets a layout ask heightForWidth(), since the text needs more lines as it gets narrower.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Without tracking, move events arrive only while a button is held, and the hand cursor would
    // not appear on hover.
    setMouseTracking(true);
    rebuild();
}

// Starts from the widget's own font and replaces only size and weight. A base size of 15 at
// accessibility1 gives 15 × 1.5 = 22.5, rounded to 23 pixels; the floor of 1 is there because Qt
// rejects a pixel size of zero or less.
QFont MarkdownLabel::scaledFont() const
{
    QFont f = font();
    // The size is in the layout's units (device-independent pixels).
    f.setPixelSize(std::max(1, int(std::lround(m_style.baseFontSize * dynamicTypeScale(m_style.typeSize)))));
    f.setWeight(m_style.weight);
    return f;
}

QString MarkdownLabel::plainText() const
{
    return m_document.toPlainText();
}

void MarkdownLabel::rebuild()
{
    m_document.setDocumentMargin(0);
    m_document.setDefaultFont(scaledFont());
    // Qt's parser takes any text; a paragraph that comes out empty from a
    // non-empty text is shown as it was written.
    m_document.setMarkdown(m_markdown, QTextDocument::MarkdownDialectCommonMark);
    // Blank source counts as parsed, since an empty result is then correct.
    m_parsed = m_markdown.trimmed().isEmpty() || !m_document.toPlainText().trimmed().isEmpty();
    if (!m_parsed)
        m_document.setPlainText(m_markdown);

    const QColor text = m_style.textColor.isValid() ? m_style.textColor : palette().color(QPalette::WindowText);
    const QColor link = m_style.linkColor.isValid() ? m_style.linkColor : palette().color(QPalette::Link);
    QTextCursor all(&m_document);
    all.select(QTextCursor::Document);
    QTextBlockFormat block;
    // Proportional height is given in percent: a multiple of 1.2 becomes 120.
    block.setLineHeight(m_style.lineHeightMultiple * 100.0, QTextBlockFormat::ProportionalHeight);
    block.setTopMargin(0);
    block.setBottomMargin(0);
    // Merging changes only the properties set above and leaves the rest of each block's format as
    // the parser made it.
    all.mergeBlockFormat(block);
    // One font for every run: emphasis gets no font of its own; links get
    // the link colour and nothing else.
    for (QTextBlock b = m_document.begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            QTextCursor cursor(&m_document);
            cursor.setPosition(fragment.position());
            // Keeping the anchor at the fragment's start selects exactly this fragment, so the
            // merge below touches nothing else.
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            const bool isLink = fragment.charFormat().isAnchor() && !fragment.charFormat().anchorHref().isEmpty();
            QTextCharFormat format;
            format.setFont(scaledFont(), QTextCharFormat::FontPropertiesAll);
            // Follows setFont(), which with FontPropertiesAll also writes the underline property;
            // links therefore differ by colour alone.
            format.setFontUnderline(false);
            format.setForeground(isLink ? link : text);
            cursor.mergeCharFormat(format);
        }
    }
    setAccessibleName(m_document.toPlainText());
    // New text or a new font can change the height, so the parent layout has to ask again.
    updateGeometry();
    update();
}

void MarkdownLabel::layOut(QTextDocument& document, int width) const
{
    document.setTextWidth(width);
}

int MarkdownLabel::heightForWidth(int width) const
{
    if (width <= 0)
        return -1;
    // A layout may try several widths. Measuring a clone keeps those trials from rewrapping the
    // document that is painted and hit-tested. The clone has no parent, so it is deleted here.
    QTextDocument* copy = m_document.clone();
    layOut(*copy, width);
    // Rounded up so that a fraction of a pixel does not cut off the last line: 40.2 becomes 41.
    const int height = int(std::ceil(copy->size().height()));
    delete copy;
    return height;
}

QSize MarkdownLabel::sizeHint() const
{
    const int w = width() > 0 ? width() : 400;
    return {w, heightForWidth(w)};
}

QSize MarkdownLabel::minimumSizeHint() const
{
    // One line: the layout asks heightForWidth for the height at the width it
    // gives. A minimum taken at the label's width before it was laid out (a
    // new widget is 100 px wide) would make the notes' page far taller than
    // its text, scrolling on into blank space.
    return {0, QFontMetrics(scaledFont()).height()};
}

// Widget coordinates serve directly as document coordinates because the text is painted from the
// origin with no margin. The result is empty off a link, and also for a link that strict parsing
// or openable() refuses.
QUrl MarkdownLabel::linkAt(const QPointF& point) const
{
    if (m_document.isEmpty())
        return {};
    const QString href = m_document.documentLayout()->anchorAt(point);
    if (href.isEmpty())
        return {};
    const QUrl url(href, QUrl::StrictMode);
    return openable(url) ? url : QUrl();
}

void MarkdownLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    m_document.drawContents(&painter, rect());
}

void MarkdownLabel::resizeEvent(QResizeEvent* event)
{
    // Wraps the painted document to the new width, keeping drawing and link positions in step.
    layOut(m_document, width());
    QWidget::resizeEvent(event);
}

void MarkdownLabel::mouseMoveEvent(QMouseEvent* event)
{
    // Uses the same test as a click, so a refused link shows the plain arrow.
    setCursor(linkAt(event->position()).isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    QWidget::mouseMoveEvent(event);
}

void MarkdownLabel::mousePressEvent(QMouseEvent* event)
{
    const QUrl url = linkAt(event->position());
    // Links open on press, not release. Other buttons and presses outside a link go to the base
    // class.
    if (!url.isEmpty() && event->button() == Qt::LeftButton) {
        linkOpener()(url);
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void MarkdownLabel::changeEvent(QEvent* event)
{
    // Colours and font are stored in the document's formats, so a repaint alone would keep the old
    // ones. rebuild() sets the document's font, not the widget's, and so does not trigger another
    // FontChange.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        rebuild();
    QWidget::changeEvent(event);
}
