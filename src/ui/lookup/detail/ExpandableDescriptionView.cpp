/*
 * Shows a text folded or whole and animates between the two. setContent, toggle and resizeEvent
 * run measure, which turns line counts into a folded and a full height, and then refresh, which
 * derives the line limit, link, focus, cursor and accessibility texts from those heights and the
 * expanded and hovered flags. The order matters, because isFoldable compares the measured heights.
 * During the animation the block's maximum height is driven by m_fold, and the line limit returns
 * only once folding has ended.
 */
#include "ui/lookup/detail/ExpandableDescriptionView.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/lookup/detail/ClampedText.h"
#include "ui/lookup/detail/LookupFonts.h"

#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "platform/AppearancePrefs.h"


ExpandableDescriptionView::ExpandableDescriptionView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("lookup.description"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    m_textBlock = new ClampedText(this);
    m_textBlock->setObjectName(QStringLiteral("lookup.description.text"));
    // The block and the link let mouse events through, so a click on either reaches this view's
    // mousePressEvent.
    m_textBlock->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_textBlock->setFont(LookupFonts::caption(font()));
    layout->addWidget(m_textBlock);
    m_link = new QLabel(this);
    m_link->setObjectName(QStringLiteral("lookup.description.link"));
    m_link->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_link->setFont(LookupFonts::caption(font()));
    layout->addWidget(m_link);
    m_link->hide();
    // Folding and unfolding move the text block's height over 0.15 s.
    m_fold = new QVariantAnimation(this);
    m_fold->setDuration(150);
    m_fold->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fold, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& v) { m_textBlock->setMaximumHeight(v.toInt()); });
    // The height cap belongs to the animation alone and is lifted at its end. The animation is no
    // longer running here, so refresh can put the line limit back after a fold.
    connect(m_fold, &QVariantAnimation::finished, this, [this] {
        m_textBlock->setMaximumHeight(QWIDGETSIZE_MAX);
        refresh();
    });
    connect(&Localization::shared(), &Localization::languageChanged, this, &ExpandableDescriptionView::refresh);
    refresh();
}

ExpandableDescriptionView::ExpandableDescriptionView(const QString& text, int collapsedLineLimit,
                                                     const QString& resetToken, QWidget* parent)
    : ExpandableDescriptionView(parent)
{
    setContent(text, collapsedLineLimit, resetToken);
}

void ExpandableDescriptionView::setContent(const QString& text, int collapsedLineLimit, const QString& resetToken)
{
    // The first content has no token before it and so does not count as a change. With an
    // unchanged token an unfolded view stays unfolded, even when the text differs.
    const bool newToken = m_hasToken && resetToken != m_resetToken;
    m_text = text;
    m_collapsedLineLimit = std::max(1, collapsedLineLimit);
    m_resetToken = resetToken;
    m_hasToken = true;
    m_textBlock->setText(text);
    if (newToken && m_isExpanded) {
        m_isExpanded = false;
        // Stopping an animation by hand does not emit finished, so the height cap has to be lifted
        // here; otherwise the block would stay at the height where it stopped.
        m_fold->stop();
        m_textBlock->setMaximumHeight(QWIDGETSIZE_MAX);
        emit expandedChanged(false);
    }
    measure();
    refresh();
}

// A folded height of 0 means nothing was measured or there is no text, and counts as not
// truncated. With a line spacing of 14 and a limit of 2, five lines give 28 against 70, which is
// truncated; two lines give 28 against 28, which is not.
bool ExpandableDescriptionView::isTruncated(int collapsedHeight, int fullHeight)
{
    return collapsedHeight > 0 && collapsedHeight + 1 < fullHeight;
}

void ExpandableDescriptionView::measure()
{
    // Before the layout has given the block a width, the view's own width stands in, and at least
    // 1 is used.
    const int width = m_textBlock->width() > 0 ? m_textBlock->width() : std::max(1, this->width());
    const QFontMetrics fm(m_textBlock->font());
    // Measured as the block breaks its lines (inside a word too long for a
    // line), once for each width.
    const int full = m_textBlock->fullLineCountAt(width) * fm.lineSpacing();
    m_fullHeight = full;
    // While unfolded, the folded height keeps its last value.
    if (!m_isExpanded)
        m_collapsedHeight = std::min(full, m_collapsedLineLimit * fm.lineSpacing());
}

void ExpandableDescriptionView::refresh()
{
    // While folding, the whole text stays laid out until the block has shrunk.
    const bool folding = m_fold->state() == QAbstractAnimation::Running && !m_isExpanded;
    // A limit of 0 shows everything. Setting the folded limit while the block is still shrinking
    // would cut the text at once and leave empty space below it.
    m_textBlock->setMaxLines(m_isExpanded || folding ? 0 : m_collapsedLineLimit);
    m_textBlock->setTextColor(Symbols::secondary(palette()));
    const bool foldable = isFoldable();
    m_link->setVisible(foldable);
    m_link->setText(m_isExpanded
                        ? Localization::text("metadata.lookup.description.showLess", "Show less",
                                             "Button: collapse an expanded description")
                        : Localization::text("metadata.lookup.description.showMore", "Show more",
                                             "Button: expand a truncated description"));
    QPalette linkPalette = m_link->palette();
    linkPalette.setColor(QPalette::WindowText, Symbols::withOpacity(palette().color(QPalette::Link), m_isHovered ? 1.0 : 0.85));
    m_link->setPalette(linkPalette);
    // The view takes keyboard focus only while there is something to fold, so short texts are
    // skipped when tabbing.
    setFocusPolicy(foldable ? Qt::StrongFocus : Qt::NoFocus);
    setAccessibleName(m_text);
    setAccessibleDescription(
        !foldable ? QString()
        : m_isExpanded
            ? Localization::text("metadata.lookup.description.showLess.hint", "Collapse description",
                                 "Accessibility hint: collapse description")
            : Localization::text("metadata.lookup.description.showMore.hint", "Expand full description",
                                 "Accessibility hint: expand description"));
    if (m_isHovered && foldable)
        setCursor(Qt::PointingHandCursor);
    else
        unsetCursor();
    updateGeometry();
}

void ExpandableDescriptionView::toggle()
{
    if (!isFoldable())
        return;
    // The start is the height of this moment, so a toggle in the middle of an animation turns back
    // from where the block stands.
    const int from = m_textBlock->height();
    m_isExpanded = !m_isExpanded;
    // Runs after the flip, because measure updates the folded height only in the folded state.
    measure();
    m_fold->stop();
    if (!AppearancePrefs::shared().reduceMotion() && isVisible() && from > 0) {
        const int to = m_isExpanded ? m_fullHeight : m_collapsedHeight;
        m_fold->setStartValue(from);
        m_fold->setEndValue(std::max(1, to));
        m_fold->start();
    }
    // Has to follow the start of the animation, since refresh recognises folding by its running
    // state.
    refresh();
    emit expandedChanged(m_isExpanded);
}

void ExpandableDescriptionView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    measure();
    refresh();
}

void ExpandableDescriptionView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // toggle does nothing when the text fits, yet the left press is still accepted and goes no
        // further up to the parent.
        toggle();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ExpandableDescriptionView::keyPressEvent(QKeyEvent* event)
{
    // Keys are taken only while the view is foldable; otherwise they go on to the base class.
    if (isFoldable() && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ExpandableDescriptionView::enterEvent(QEnterEvent* event)
{
    m_isHovered = true;
    refresh();
    QWidget::enterEvent(event);
}

void ExpandableDescriptionView::leaveEvent(QEvent* event)
{
    m_isHovered = false;
    refresh();
    QWidget::leaveEvent(event);
}

void ExpandableDescriptionView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange) {
        // The secondary colour is computed from this view's palette and stored in the block, so a
        // new palette means computing it again.
        m_textBlock->setTextColor(Symbols::secondary(palette()));
    }
    QWidget::changeEvent(event);
}
