/*
 * Draws a row of preset cards and keeps them in step with an ExportViewModel. Signals from the
 * model lead to refresh(), which asks contentFor() for a fresh PresetCardContent per card and
 * hands it down through PresetCard::setContent() to the title, subtitle and badge. A click on a
 * card goes the other way, to the model, and the selection shows once the model signals back. The
 * cards also share two measures: PresetTitle agrees on one font size across the row, and
 * PresetsView::evenCards() gives the cards one width. Both run again on layout changes and settle
 * because unchanged values are not set twice.
 */
#include "ui/export/settings/PresetsView.h"

#include "platform/Localization.h"
#include "ui/components/AccessibleTree.h"
#include "ui/components/FocusRing.h"
#include "ui/components/Symbols.h"
#include "ui/components/WordFit.h"
#include "ui/export/settings/SettingsPopover.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace PresetBadge {

QString sizeBadgeText(const QString& sizeBadge)
{
    const QString trimmed = sizeBadge.trimmed();
    // Skips marks and spaces in any order, so the prefix never doubles: "≈ ~ 120 MB" stops at
    // start = 4 and becomes "~ 120 MB". An empty text yields just "~ ".
    qsizetype start = 0;
    while (start < trimmed.size()
           && (trimmed[start] == QLatin1Char('~') || trimmed[start] == QChar(0x2248) || trimmed[start].isSpace()))
        ++start;
    return QStringLiteral("~ ") + trimmed.mid(start);
}

} // namespace PresetBadge

namespace {

bool presetPaletteIsDark(const QPalette& palette)
{
    // Judges by the window colour itself, split at the middle of the 0 to 255 lightness scale, so
    // it follows whatever palette the widget carries.
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor systemOrange(bool dark) { return dark ? QColor(255, 159, 10) : QColor(255, 149, 0); }

// The drawn card and badge symbols, in two colours.
void paintPresetSymbol(QPainter& painter, const QString& name, const QRectF& r, const QColor& first, const QColor& second)
{
    // The branches below change pen and brush, so save() and the restore() at the end keep them
    // from leaking into what the caller paints next. A name that matches no branch draws nothing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF c = r.center();
    // Half the shorter side is the unit for the shapes: a 28 by 28 card icon gives s = 14, a 14 by
    // 14 badge icon s = 7. In a rectangle that isn't square the symbol stays centred and
    // undistorted.
    const double s = std::min(r.width(), r.height()) / 2.0;
    // Four curves run from tip to tip with the centre as control point, which pulls the sides
    // inwards and gives a four-pointed star instead of a diamond.
    auto star = [](QPointF centre, double radius) {
        QPainterPath p;
        p.moveTo(centre.x(), centre.y() - radius);
        p.quadTo(centre, QPointF(centre.x() + radius, centre.y()));
        p.quadTo(centre, QPointF(centre.x(), centre.y() + radius));
        p.quadTo(centre, QPointF(centre.x() - radius, centre.y()));
        p.quadTo(centre, QPointF(centre.x(), centre.y() - radius));
        return p;
    };
    if (name == QLatin1String("sparkles")) {
        painter.fillPath(star(QPointF(c.x() - s * 0.2, c.y() + s * 0.15), s * 0.75), first);
        painter.fillPath(star(QPointF(c.x() + s * 0.55, c.y() - s * 0.55), s * 0.4), second);
        painter.fillPath(star(QPointF(c.x() + s * 0.6, c.y() + s * 0.6), s * 0.25), second);
    } else if (name == QLatin1String("leaf")) {
        QPainterPath leaf;
        leaf.moveTo(c.x() - s * 0.8, c.y() + s * 0.8);
        leaf.cubicTo(c.x() - s * 0.9, c.y() - s * 0.4, c.x() - s * 0.1, c.y() - s * 0.9, c.x() + s * 0.85, c.y() - s * 0.85);
        leaf.cubicTo(c.x() + s * 0.9, c.y() + s * 0.1, c.x() + s * 0.4, c.y() + s * 0.9, c.x() - s * 0.8, c.y() + s * 0.8);
        // Line widths grow with the symbol but have a floor, so small sizes stay visible: s = 14
        // gives 1.96, s = 7 would give 0.98 and is raised to 1.2. drawPath() also fills with the
        // painter's current brush, so the leaf is a mere outline as long as the caller has set
        // none.
        painter.setPen(QPen(first, std::max(1.2, s * 0.14), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(leaf);
        painter.setPen(QPen(second, std::max(1.0, s * 0.1), Qt::SolidLine, Qt::RoundCap));
        painter.drawLine(QPointF(c.x() - s * 0.8, c.y() + s * 0.8), QPointF(c.x() + s * 0.3, c.y() - s * 0.3));
    } else if (name == QLatin1String("arrow.down.right.and.arrow.up.left")) {
        const double w = std::max(1.2, s * 0.14);
        auto arrow = [&](QPointF from, QPointF to, const QColor& colour) {
            painter.setPen(QPen(colour, w, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter.drawLine(from, to);
            // d is the unit vector along the arrow and n the one across it, so `from` and `to`
            // must differ. With s = 10 the first arrow ends at (-1, -1) from the centre, and its
            // barbs, 3.5 back and 3.5 to either side, end near (-5.95, -1) and (-1, -5.95): one
            // level, one upright.
            const QPointF d = (to - from) / std::hypot(to.x() - from.x(), to.y() - from.y());
            const QPointF n(-d.y(), d.x());
            const double head = s * 0.35;
            painter.drawLine(to, to - d * head + n * head);
            painter.drawLine(to, to - d * head - n * head);
        };
        arrow(QPointF(c.x() - s * 0.85, c.y() - s * 0.85), QPointF(c.x() - s * 0.1, c.y() - s * 0.1), first);
        arrow(QPointF(c.x() + s * 0.85, c.y() + s * 0.85), QPointF(c.x() + s * 0.1, c.y() + s * 0.1), second);
    } else if (name == QLatin1String("bolt.fill")) {
        QPainterPath bolt;
        bolt.moveTo(c.x() + s * 0.2, c.y() - s);
        bolt.lineTo(c.x() - s * 0.6, c.y() + s * 0.15);
        bolt.lineTo(c.x() - s * 0.05, c.y() + s * 0.15);
        bolt.lineTo(c.x() - s * 0.2, c.y() + s);
        bolt.lineTo(c.x() + s * 0.6, c.y() - s * 0.15);
        bolt.lineTo(c.x() + s * 0.05, c.y() - s * 0.15);
        bolt.closeSubpath();
        painter.fillPath(bolt, first);
    } else if (name == QLatin1String("lightbulb.fill")) {
        // Without a pen the bulb and its base are pure fills, with no outline in a colour left
        // over from the caller.
        painter.setPen(Qt::NoPen);
        painter.setBrush(first);
        painter.drawEllipse(QPointF(c.x(), c.y() - s * 0.25), s * 0.62, s * 0.62);
        painter.setBrush(second);
        painter.drawRoundedRect(QRectF(c.x() - s * 0.3, c.y() + s * 0.45, s * 0.6, s * 0.5), 1.5, 1.5);
    }
    painter.restore();
}

QString outputList(const std::optional<ExportViewModel::PresetOutputSummary>& params)
{
    // No summary gives an empty string, which PresetCard::setContent() can join into its spoken
    // label without a check of its own.
    if (!params)
        return {};
    return QStringList{params->codec, params->bitrate, params->sampleRate, params->channels}.join(QStringLiteral(", "));
}

QLabel* popoverLabel(const QString& text, QWidget* parent, bool headline, bool secondary)
{
    auto* label = new QLabel(text, parent);
    label->setWordWrap(true);
    QFont f = label->font();
    f.setBold(headline);
    label->setFont(f);
    if (secondary) {
        // The secondary tone is derived from the parent's palette, then set on a copy of the
        // label's own palette, so the other colour roles stay as they were.
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Symbols::secondary(parent->palette()));
        label->setPalette(p);
    }
    return label;
}

} // namespace

// ------------------------------------------------------------ badge

PresetBadgeButton::PresetBadgeButton(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("export.presets.badge"));
    setCursor(Qt::PointingHandCursor);
    setAccessibleDescription(tr_text("export.presets.badge.hint", "Shows output settings and quality information",
                                     "Accessibility hint for the preset details badge button"));
    QFont f = font();
    // The floor also covers a font set in pixels: its pointSizeF() is -1, and the -2 this would
    // give is not a size QFont accepts, so 6 is used.
    f.setPointSizeF(std::max(6.0, f.pointSizeF() - 1));
    setFont(f);
    connect(this, &QAbstractButton::clicked, this, &PresetBadgeButton::togglePopover);
}

void PresetBadgeButton::setContent(const PresetCardContent& content)
{
    m_content = content;
    // The text drives both sizeHint() and painting, and the icon comes from m_content, so both
    // must be in place before the layout is told to ask for the size again below.
    setText(PresetBadge::sizeBadgeText(content.sizeBadge));
    // Three badges stand side by side: each says whose size it gives.
    setAccessibleName(content.title.isEmpty() ? text() : content.title + QStringLiteral(", ") + text());
    const bool hint = content.showPassthroughHint || content.showBitrateCappedHint;
    setToolTip(hint ? tr_text("export.presets.badge.help.quality", "Source quality info \u2014 click for details",
                              "Badge help text for quality hints")
                    : tr_text("export.presets.badge.help.settings", "Export settings \u2014 click for details",
                              "Badge help text for settings"));
    updateGeometry();
    update();
}

QString PresetBadgeButton::iconName() const
{
    // The order decides when both hints are set: the bolt wins and the light bulb is not shown,
    // although the popover then explains both.
    if (m_content.showPassthroughHint)
        return QStringLiteral("bolt.fill");
    if (m_content.showBitrateCappedHint)
        return QStringLiteral("lightbulb.fill");
    return {};
}

bool PresetBadgeButton::isPopoverShown() const
{
    // The visibility test matters besides the null test: a closed popover is hidden at once but
    // may be deleted a little later, and until then the QPointer still holds it.
    return m_popover && m_popover->isVisible();
}

QSize PresetBadgeButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // These widths mirror the positions used in paintEvent(), so change them together. A text 60
    // wide asks for 12 + 60 + 12 = 84, or 104 with an icon, whose gap and width add 6 + 14.
    int width = 12 + metrics.horizontalAdvance(text()) + 12;
    if (!iconName().isEmpty())
        width += 6 + 14;
    return QSize(width, std::max(metrics.height(), 14) + 12);
}

void PresetBadgeButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    QPainterPath capsule;
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    painter.fillPath(capsule, Symbols::withOpacity(Symbols::secondary(palette()), 0.2));
    painter.setPen(Symbols::primary(palette()));
    const QFontMetrics metrics(font());
    // The rectangle is one pixel wider than the measured text, and the icon hangs off its right
    // edge. A text 60 wide ends the rectangle at 73, so the icon covers 79 to 93 of the 104 asked
    // for in sizeHint().
    const QRectF textRect(12, 0, metrics.horizontalAdvance(text()) + 1, r.height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, text());
    const QString icon = iconName();
    if (!icon.isEmpty()) {
        const bool dark = presetPaletteIsDark(palette());
        // Yellow is used on dark palettes and orange on light ones. The green passed as second
        // colour shows in the light bulb's base alone, since the bolt is drawn in one colour.
        const QColor first = dark ? Symbols::systemYellow(true) : systemOrange(false);
        paintPresetSymbol(painter, icon, QRectF(textRect.right() + 6, (r.height() - 14) / 2, 14, 14), first,
                          Symbols::systemGreen(dark));
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        painter.drawPath(capsule);
    }
}

void PresetBadgeButton::togglePopover()
{
    // A click while the popover is up closes it and builds nothing. Otherwise a new one is made
    // from the content as it is at this click.
    if (isPopoverShown()) {
        m_popover->close();
        return;
    }
    const bool hint = m_content.showPassthroughHint || m_content.showBitrateCappedHint;
    // The last argument is 260 + 32 = 292 when explanatory paragraphs are present, and 180 + 32 =
    // 212 when there is just the short list of settings.
    auto* popover = new SettingsPopover(this, 16, (hint ? 260 : 180) + 32);
    popover->setObjectName(QStringLiteral("export.presets.popover"));
    // Closing deletes the popover, which sets the QPointer m_popover back to null. That is why the
    // next click can build another without cleaning up first.
    popover->setAttribute(Qt::WA_DeleteOnClose);
    QVBoxLayout* content = popover->content();
    if (m_content.showPassthroughHint) {
        content->addWidget(popoverLabel(tr_text("export.presets.popover.passthrough.title", "No Re-encoding Needed",
                                                "Passthrough popover title"),
                                        popover, true, false));
        content->addWidget(popoverLabel(
            tr_text("export.presets.popover.passthrough.message",
                    "Your source file already meets or exceeds this preset's quality settings. The original audio "
                    "will be preserved without re-encoding, keeping maximum quality.",
                    "Passthrough popover message"),
            popover, false, true));
    }
    if (m_content.showBitrateCappedHint) {
        content->addWidget(popoverLabel(tr_text("export.presets.popover.capped.title", "Quality Capped to Source",
                                                "Bitrate capped popover title"),
                                        popover, true, false));
        content->addWidget(popoverLabel(
            tr_text("export.presets.popover.capped.message",
                    "The preset's target bitrate exceeds your source quality. Output will be capped to match the "
                    "source bitrate, preventing unnecessary quality loss from upsampling.",
                    "Bitrate capped popover message"),
            popover, false, true));
    }
    // The summary is missing until the passthrough answer is known (see contentFor()), and the
    // settings list is then left out.
    if (const auto& params = m_content.outputParams) {
        if (hint)
            content->addSpacing(8);
        QLabel* heading = popoverLabel(
            tr_text("export.presets.popover.settings.title", "Output settings:", "Output settings popover title"),
            popover, true, false);
        heading->setObjectName(QStringLiteral("export.presets.popover.heading"));
        content->addWidget(heading);
        const QList<std::pair<QString, QString>> lines{
            {tr_text("export.presets.popover.codec", "\u2022 Codec: %@", "Codec line in popover"), params->codec},
            {tr_text("export.presets.popover.bitrate", "\u2022 Bitrate: %@", "Bitrate line in popover"), params->bitrate},
            {tr_text("export.presets.popover.samplerate", "\u2022 Sample Rate: %@", "Sample rate line in popover"),
             params->sampleRate},
            {tr_text("export.presets.popover.channels", "\u2022 Channels: %@", "Channels line in popover"),
             params->channels}};
        auto* list = new QVBoxLayout;
        list->setSpacing(4);
        for (const auto& [format, value] : lines) {
            // replace() changes the string in place and the list is const, so it works on a copy:
            // "• Codec: %@" with the value "AAC" becomes "• Codec: AAC". Replacing the mark,
            // instead of appending the value, lets a translation put it anywhere in the line.
            QString line = format;
            QLabel* label = popoverLabel(line.replace(QStringLiteral("%@"), value), popover, false, true);
            label->setObjectName(QStringLiteral("export.presets.popover.line"));
            list->addWidget(label);
        }
        content->addLayout(list);
    }
    m_popover = popover;
    popover->showBy(this);
}

// ------------------------------------------------------------ card

namespace {

// A card's title. Three cards share the window's width, so a title breaks
// between words; where one word is still wider than its card (a long
// compound in some languages) the titles step down in size, to two points
// under their full size at the least, until the word fits. The cards of a
// row step down together: the row shows its titles in one size.
class PresetTitle : public QLabel {
public:
    static constexpr double mostSmaller = 2;

    explicit PresetTitle(const QFont& full, QWidget* parent) : QLabel(parent), m_full(full)
    {
        setWordWrap(true);
        setFont(full);
    }

    void setTitle(const QString& text)
    {
        // A new text in one card can change the size the whole row needs, so the row is fitted and
        // not just this title. While PresetsView::refresh() fills the cards one by one, early fits
        // still see old texts; the last card's call sees the final ones.
        setText(text);
        fitRow();
    }

    // The largest size at which its words fit its room.
    double fittingPointSize() const { return WordFit::fitting(text(), m_full, room(), mostSmaller).pointSizeF(); }

    void setPointSize(double size)
    {
        // Starts from the full font and not the current one, so titles can grow back when there is
        // room again. Setting the font only when it differs ends the cycle in which a new font
        // causes a resize and resizeEvent() fits the row again.
        QFont f = m_full;
        f.setPointSizeF(size);
        if (f != font())
            setFont(f);
    }

    QSize minimumSizeHint() const override
    {
        // The width is measured at the smallest size allowed, so the layout may squeeze the card
        // until the title has to shrink; measured at the current size, the label would block that.
        // A full size of 12 points is measured at 10. The height still follows the font now in
        // force.
        QFont smallest = m_full;
        smallest.setPointSizeF(std::max(1.0, m_full.pointSizeF() - mostSmaller));
        const QMargins m = contentsMargins();
        return QSize(WordFit::widestUnbreakable(text(), smallest) + m.left() + m.right() + 2 * margin(),
                     QLabel::minimumSizeHint().height());
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        fitRow();
    }

private:
    int room() const { return contentsRect().width() - 2 * margin(); }

    // Every title of the cards beside this one's (this one alone when its
    // card stands on its own) takes the smallest size one of them needs.
    void fitRow()
    {
        // Collects the titles, takes the smallest fitting size and applies it to them all: if they
        // fit at 12, 11 and 10.5 points, the row shows 10.5. The search goes from this title to
        // its card, then to the card's parent and the PresetCards directly below it.
        QList<PresetTitle*> titles{this};
        const auto* card = parentWidget();
        if (card && card->parentWidget()) {
            titles.clear();
            for (const auto* sibling : card->parentWidget()->findChildren<PresetCard*>(Qt::FindDirectChildrenOnly))
                if (auto* title = sibling->findChild<QLabel*>(objectName(), Qt::FindDirectChildrenOnly))
                    titles << static_cast<PresetTitle*>(title);
            // The search can miss this title, for example when its parent is not a PresetCard, and
            // it must still be sized.
            if (!titles.contains(this))
                titles << this;
        }
        double size = m_full.pointSizeF();
        for (const PresetTitle* title : std::as_const(titles))
            size = std::min(size, title->fittingPointSize());
        for (PresetTitle* title : std::as_const(titles))
            title->setPointSize(size);
    }

    QFont m_full;
};

} // namespace

PresetCard::PresetCard(QWidget* parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("export.presets.card"));
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // One of three exclusive choices: a radio button, put in force by a
    // click or by Space.
    AccessibleTree::setRole(this, QAccessible::RadioButton);
    setAccessibleDescription(tr_text("export.presets.hint", "Click or press Space to apply this preset",
                                     "Preset card accessibility hint"));
    auto* column = new QVBoxLayout(this);
    // The top margin of 44 keeps the labels clear of the icon, which is no child widget:
    // paintEvent() draws it 28 wide at (10, 10). A change of icon size or position has to be made
    // in both places.
    column->setContentsMargins(10, 10 + 28 + 2 + 4, 10, 10);
    column->setSpacing(4);
    QFont titleFont = font();
    // The full title size is three points above the card's font. It is the upper end of the range
    // in which PresetTitle fits the text.
    titleFont.setPointSizeF(titleFont.pointSizeF() + 3);
    titleFont.setBold(true);
    m_title = new PresetTitle(titleFont, this);
    m_title->setObjectName(QStringLiteral("export.presets.card.title"));
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("export.presets.card.subtitle"));
    m_subtitle->setWordWrap(true);
    QPalette subtitlePalette = m_subtitle->palette();
    subtitlePalette.setColor(QPalette::WindowText, Symbols::withOpacity(Symbols::primary(palette()), 0.85));
    m_subtitle->setPalette(subtitlePalette);
    // Mouse events over the labels go to the card, so a click on the text picks the preset. The
    // badge is left out on purpose: it takes its own clicks and opens the popover without choosing
    // the card.
    for (QLabel* label : {m_title, m_subtitle})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(m_title);
    column->addWidget(m_subtitle);
    column->addStretch(1);
    // The column's own spacing of 4 comes on top, which makes 16 between the subtitle and the
    // badge row at the least; the stretch above takes up any further height.
    column->addSpacing(16 - 4);
    auto* badgeRow = new QHBoxLayout;
    badgeRow->setContentsMargins(0, 0, 0, 5);
    m_badge = new PresetBadgeButton(this);
    badgeRow->addWidget(m_badge);
    badgeRow->addStretch(1);
    column->addLayout(badgeRow);
}

void PresetCard::setContent(const PresetCardContent& content)
{
    m_content = content;
    static_cast<PresetTitle*>(m_title)->setTitle(content.title);
    m_subtitle->setText(content.subtitle);
    m_badge->setContent(content);
    // Spoken as one sentence run, for example "Balanced preset. Great balance of size and clarity.
    // Output: AAC, 64 kbps, 44.1 kHz, Mono. Estimated size: 120 MB". It uses the size text as the
    // model gave it, without the badge's "~ ".
    const QString label = content.title + QLatin1Char(' ') + content.accessibilityText + QLatin1Char(' ')
        + outputList(content.outputParams) + QStringLiteral(". ")
        + tr_text("export.presets.size", "Estimated size:", "Estimated size label") + QLatin1Char(' ')
        + content.sizeBadge;
    setAccessibleName(label);
    setCheckable(true);
    // The checked state serves the radio button role, while paintEvent() reads isSelected. A click
    // flips the state of a checkable button by itself, so it is set again here from the content.
    setChecked(content.isSelected);
    update();
}

QSize PresetCard::ownSizeHint() const
{
    const QSize inner = layout() ? layout()->sizeHint() : QSize(160, 132);
    // The height stays within 132 to 180: a content height of 110 gives 132, one of 210 gives 180.
    // The width has a floor of 160 and no ceiling.
    return QSize(std::max(inner.width(), 160), std::clamp(inner.height(), 132, 180));
}

QSize PresetCard::ownMinimumSizeHint() const
{
    const QSize inner = layout() ? layout()->minimumSize() : QSize(120, 132);
    return QSize(inner.width(), std::clamp(inner.height(), 132, 180));
}

QSize PresetCard::sizeHint() const
{
    // The row's width only ever raises the card's own, and it is 0 until a row sets it, so a card
    // standing alone keeps its own size.
    const QSize own = ownSizeHint();
    return {std::max(own.width(), m_rowHintWidth), own.height()};
}

QSize PresetCard::minimumSizeHint() const
{
    const QSize own = ownMinimumSizeHint();
    return {std::max(own.width(), m_rowMinimumWidth), own.height()};
}

void PresetCard::setRowWidths(int minimum, int hint)
{
    // Without this early return, updateGeometry() would post a layout request for the row, whose
    // event() calls evenCards() and so ends up here again, without end.
    if (minimum == m_rowMinimumWidth && hint == m_rowHintWidth)
        return;
    m_rowMinimumWidth = minimum;
    m_rowHintWidth = hint;
    updateGeometry();
}

void PresetCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The inset of one pixel keeps the border inside the widget and leaves room for the shadow,
    // which is the same shape moved down by one.
    const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
    QPainterPath shape;
    shape.addRoundedRect(r, 12, 12);
    const bool selected = m_content.isSelected;
    const bool dark = presetPaletteIsDark(palette());
    if (m_hovering || selected) {
        QPainterPath shadow;
        shadow.addRoundedRect(r.translated(0, 1), 12, 12);
        painter.fillPath(shadow, QColor(0, 0, 0, 40));
    }
    // A flat fill stands in for the translucent material. The chosen card is
    // tinted with the highlight colour; the frame stays thin, so only the
    // focus ring reads as a ring.
    painter.fillPath(shape, Symbols::withOpacity(palette().color(QPalette::Base), dark ? 0.55 : 0.75));
    if (selected)
        painter.fillPath(shape, Symbols::withOpacity(palette().color(QPalette::Highlight), dark ? 0.3 : 0.18));
    const QColor border = m_hovering || selected ? Symbols::withOpacity(Symbols::secondary(palette()), 0.7)
                                                 : Symbols::withOpacity(Symbols::primary(palette()), 0.12);
    painter.setPen(QPen(border, 1));
    painter.drawPath(shape);
    if (hasFocus())
        FocusRing::paint(painter, r.adjusted(2, 2, -2, -2), palette(), 10);
    const double scale = m_hovering ? 1.03 : 1.0;
    const double size = 28 * scale;
    // Half the growth is taken off the position, so the icon swells around its centre at (24, 24):
    // hovered, it is 28.84 wide and starts at 9.58. That still ends well above the labels.
    const QRectF iconRect(10 + (28 - size) / 2, 10 + (28 - size) / 2, size, size);
    const QColor first = selected ? Symbols::systemGreen(dark) : Symbols::secondary(palette());
    paintPresetSymbol(painter, m_content.systemImage, iconRect, first,
                      Symbols::withOpacity(Symbols::primary(palette()), 0.7));
}

void PresetCard::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    m_hovering = true;
    update();
}

void PresetCard::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    m_hovering = false;
    update();
}

// ------------------------------------------------------------ row

PresetsView::PresetsView(ExportViewModel* model, QWidget* parent) : QWidget(parent), m_model(model)
{
    setObjectName(QStringLiteral("export.presets"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    using P = ExportSettings::Preset;
    for (P preset : {P::highDetail, P::balanced, P::spaceSaver}) {
        auto* card = new PresetCard(this);
        // The card carries its preset as a raw value; refresh() reads it back to know which
        // content the card needs.
        card->setProperty("preset", rawValue(preset));
        // The click just tells the model. The cards change when presetsTabSelectionChanged
        // arrives, so they show what the model holds and not what was clicked. m_model is a
        // QPointer and reads as null once the model is gone.
        connect(card, &QAbstractButton::clicked, this, [this, preset] {
            if (m_model)
                m_model->selectPresetsTabPreset(preset);
        });
        row->addWidget(card, 1);
        m_cards << card;
    }
    connect(model, &ExportViewModel::presetsTabSelectionChanged, this, &PresetsView::refresh);
    connect(model, &ExportViewModel::settingsChanged, this, &PresetsView::refresh);
    connect(model, &ExportViewModel::passthroughAnswersChanged, this, &PresetsView::refresh);
    refresh();
}

PresetCardContent PresetsView::contentFor(ExportSettings::Preset preset) const
{
    using P = ExportSettings::Preset;
    PresetCardContent c;
    c.preset = preset;
    switch (preset) {
    case P::balanced:
        c.title = tr_text("export.presets.balanced.title", "Balanced", "Balanced preset title");
        c.subtitle = tr_text("export.presets.balanced.subtitle", "Great balance of size & clarity", "Balanced preset subtitle");
        c.systemImage = QStringLiteral("leaf");
        c.accessibilityText = tr_text("export.presets.balanced.a11y", "preset. Great balance of size and clarity. Output:",
                                      "Balanced preset accessibility label");
        break;
    case P::spaceSaver:
        c.title = tr_text("export.presets.spacesaver.title", "Space Saver", "Space Saver preset title");
        c.subtitle = tr_text("export.presets.spacesaver.subtitle", "Smaller files for long books", "Space Saver preset subtitle");
        c.systemImage = QStringLiteral("arrow.down.right.and.arrow.up.left");
        c.accessibilityText = tr_text("export.presets.spacesaver.a11y", "preset. Smaller files for long books. Output:",
                                      "Space Saver preset accessibility label");
        break;
    // High Detail has no case of its own, so a preset other than the two above also gets its texts
    // and icon.
    default:
        c.title = tr_text("export.presets.highdetail.title", "High Detail", "High Detail preset title");
        c.subtitle = tr_text("export.presets.highdetail.subtitle", "Best quality, larger size", "High Detail preset subtitle");
        c.systemImage = QStringLiteral("sparkles");
        c.accessibilityText = tr_text("export.presets.highdetail.a11y", "preset. Best quality, larger size. Output:",
                                      "High Detail preset accessibility label");
        break;
    }
    // Without a model the card still has its texts and icon, and the remaining fields keep their
    // defaults: no size, no hints, not selected.
    if (!m_model)
        return c;
    c.sizeBadge = m_model->presetEstimatedSizeText(preset);
    // What the card says of the output waits for the passthrough answer.
    const std::optional<bool> copies = m_model->knownPassthrough(m_model->presetManager().apply(preset).settings);
    c.showPassthroughHint = copies.value_or(false);
    // `copies` here asks whether the answer is known, not whether it is yes. While it is unknown
    // both hints stay off and outputParams stays empty; a known "no" still allows the capped hint.
    c.showBitrateCappedHint = copies && m_model->presetIsBitrateCapped(preset);
    if (copies)
        c.outputParams = m_model->presetOutputSummary(preset);
    c.isSelected = m_model->presetsTabSelection() == preset;
    return c;
}

void PresetsView::refresh()
{
    for (PresetCard* card : m_cards) {
        const auto preset = fromRawValue<ExportSettings::Preset>(card->property("preset").toString());
        // A property that doesn't parse as a preset falls back to High Detail, matching the
        // default branch in contentFor().
        card->setContent(contentFor(preset.value_or(ExportSettings::Preset::highDetail)));
    }
    // The layout request caused by new content is only posted and comes later, so the widths are
    // evened here at once.
    evenCards();
}

bool PresetsView::event(QEvent* event)
{
    // A card's content or font changed: its own sizes may have too. A card
    // changes its row widths only when they differ, so this settles.
    if (event->type() == QEvent::LayoutRequest)
        evenCards();
    return QWidget::event(event);
}

void PresetsView::evenCards()
{
    int minimum = 0;
    int hint = 0;
    for (const PresetCard* card : std::as_const(m_cards)) {
        // Reads the cards' own sizes, not sizeHint(), which already includes the row width: with
        // that, a row once widened could never shrink again. Own hints of 160, 185 and 170 give
        // the three cards a hint of 185.
        minimum = std::max(minimum, card->ownMinimumSizeHint().width());
        hint = std::max(hint, card->ownSizeHint().width());
    }
    for (PresetCard* card : std::as_const(m_cards))
        card->setRowWidths(minimum, hint);
}
