/*
 * Shows a small symbol button that opens and closes a popover of formatted help text. A click
 * builds a fresh popover from the button's current text and spacings, places it under the button
 * and shows it; a click while it is visible closes it. The popover parses the text into blocks,
 * stacks a row of labels for each, and fixes its own size before it is placed. The button's kind
 * selects its texts, symbol, colour and measurements, and a language change runs the same text
 * setup as construction.
 */
#include "ui/components/HelpButtons.h"
#include "ui/components/PopupPlacement.h"

#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {

QLabel* helpLabel(const HelpText::StyledText& text, const QFont& font, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(text.markdown ? Qt::MarkdownText : Qt::PlainText);
    label->setText(text.source);
    // Wrapping makes the label's height depend on its width, which the popover relies on when it
    // works out its own height.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    label->setFont(font);
    label->setMaximumWidth(HelpPopover::rowMaxWidth);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    // The label opens a clicked link itself, so no handler for activated links is needed.
    label->setOpenExternalLinks(true);
    return label;
}

} // namespace

// The popover is complete once constructed: rows are built from the text as it is now, and later
// changes to the button's text do not reach it.
HelpPopover::HelpPopover(const QString& help, double paragraphSpacing, double headingInnerSpacing, QWidget* owner)
    : PopupFrame(owner)
{
    setObjectName(QStringLiteral("components.helpPopover"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(qRound(paragraphSpacing));
    layout->setAlignment(Qt::AlignTop);

    const QFont body = font();
    QFont headline = body;
    headline.setWeight(QFont::DemiBold);

    const QList<HelpText::HelpBlock> blocks = HelpText::parseBlocks(help);
    for (qsizetype i = 0; i < blocks.size(); ++i) {
        const HelpText::HelpBlock& block = blocks.at(i);
        QWidget* row = nullptr;
        if (block.kind == HelpText::HelpBlock::Kind::HeadingWithBody) {
            row = new QWidget(this);
            auto* inner = new QVBoxLayout(row);
            inner->setContentsMargins(0, 0, 0, 0);
            inner->setSpacing(qRound(headingInnerSpacing));
            QLabel* heading = helpLabel(block.heading, headline, row);
            heading->setObjectName(QStringLiteral("help.heading"));
            QLabel* bodyLabel = helpLabel(block.body, body, row);
            bodyLabel->setObjectName(QStringLiteral("help.body"));
            inner->addWidget(heading);
            inner->addWidget(bodyLabel);
            // The 260 px limit is above the 252 px that remain of 284 after two insets of 16, so
            // in this popover the insets decide the row width.
            row->setMaximumWidth(rowMaxWidth);
        } else {
            // The extra space sits inside the row, under its text, so the
            // layout's own spacing still follows it.
            row = new QWidget(this);
            auto* inner = new QVBoxLayout(row);
            inner->setContentsMargins(0, 0, 0, 0);
            // A paragraph before a heading with a body gets twice the spacing here. With 16 that
            // is 32 px inside the row plus the layout's 16, so 48 px separate the two texts.
            row->setContentsMargins(0, 0, 0, qRound(HelpText::extraSpaceBelow(blocks, i, paragraphSpacing)));
            QLabel* label = helpLabel(block.text, body, row);
            label->setObjectName(QStringLiteral("help.text"));
            inner->addWidget(label);
            row->setMaximumWidth(rowMaxWidth);
        }
        row->setObjectName(QStringLiteral("help.block.%1").arg(i));
        layout->addWidget(row);
        // The list holds plain pointers; the rows are children of the popover and are deleted with
        // it.
        m_rows << row;
    }

    setFixedWidth(popoverWidth);
    // The height is asked for at the fixed width, because wrapped labels grow taller as they get
    // narrower. An empty help text yields no rows, and the lower bound of 32 then leaves just the
    // two insets.
    setFixedHeight(qMax(2 * inset, layout->heightForWidth(popoverWidth)));
}

void HelpPopover::placeUnder(QWidget* anchor)
{
    // Without an anchor the popover keeps the position it has.
    if (!anchor)
        return;
    PopupPlacement::moveTo(this, anchor, {PopupPlacement::Side::below, PopupPlacement::Align::centre, 2});
}

HelpButton::HelpButton(Kind kind, const QString& help, QWidget* parent, double paragraphSpacing,
                       double headingInnerSpacing)
    : QAbstractButton(parent), m_kind(kind), m_help(help), m_paragraphSpacing(paragraphSpacing),
      m_headingInnerSpacing(headingInnerSpacing)
{
    setObjectName(kind == Kind::Info ? QStringLiteral("components.infoHelpButton")
                                     : QStringLiteral("components.warningHelpButton"));
    setCursor(Qt::ArrowCursor);
    // Tab can reach the button, but a mouse click does not give it the focus, so clicking alone
    // does not bring up the focus outline.
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &HelpButton::togglePopover);
    connect(&Localization::shared(), &Localization::languageChanged, this, &HelpButton::retranslate);
    retranslate();
}

// Sets the tooltip, spoken name and description for the button's kind in the current language. A
// name given by the caller wins over the general one and is not translated here, so it outlives a
// language change until the caller replaces it.
void HelpButton::retranslate()
{
    if (m_kind == Kind::Info) {
        setToolTip(Localization::text("export.help.button.tooltip", "Show help information", "Info button tooltip"));
        setAccessibleName(m_accessibilityLabel.isEmpty() ? Localization::text(
                              "export.help.button.a11y.label", "Help information", "Info button accessibility label")
                                                         : m_accessibilityLabel);
        setAccessibleDescription(Localization::text("export.help.button.a11y.hint",
                                                    "Shows a popover with additional information",
                                                    "Info button accessibility hint"));
    } else {
        setToolTip(Localization::text("export.warning.button.tooltip", "Show warning information",
                                      "Warning button tooltip"));
        setAccessibleName(m_accessibilityLabel.isEmpty()
                              ? Localization::text("export.warning.button.a11y.label", "Warning information",
                                                   "Warning button accessibility label")
                              : m_accessibilityLabel);
        setAccessibleDescription(Localization::text("export.warning.button.a11y.hint",
                                                    "Shows a popover with warning details",
                                                    "Warning button accessibility hint"));
    }
}

void HelpButton::setHelp(const QString& help)
{
    // A popover that is already open keeps the old text; the new one is used at the next opening.
    m_help = help;
}

void HelpButton::setAccessibilityLabel(const QString& label)
{
    m_accessibilityLabel = label;
    // Applies the new name at once, or brings the general one back when the label is empty.
    retranslate();
}

int HelpButton::leadingSpace() const
{
    return m_kind == Kind::Info ? 8 : 4;
}

int HelpButton::symbolSize() const
{
    return m_kind == Kind::Info ? 14 : 12;
}

QSize HelpButton::sizeHint() const
{
    // Leaves one pixel around the symbol. An Info button comes to 24 by 16 (8 + 14 + 2 wide), a
    // Warning button to 18 by 14.
    const int side = symbolSize() + 2;
    return QSize(leadingSpace() + side, side);
}

// The colours are taken from the palette at each call and nothing is kept, so a repaint is enough
// to follow a palette change.
QIcon HelpButton::symbolIcon() const
{
    if (m_kind == Kind::Info)
        return Symbols::icon(Symbols::Symbol::InfoCircle, QStringLiteral("dialog-information"),
                             Symbols::secondary(palette()));
    return Symbols::icon(Symbols::Symbol::WarningTriangleFill, QStringLiteral("dialog-warning"),
                         Symbols::systemYellow(AppearancePrefs::isDark(palette())));
}

void HelpButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int side = symbolSize();
    // The extra pixel matches the margin in sizeHint. Across, the symbol keeps its place after the
    // leading space; down, it is centred if the layout makes the button taller.
    const QRect symbolRect(leadingSpace() + 1, (height() - side) / 2, side, side);
    symbolIcon().paint(&painter, symbolRect, Qt::AlignCenter, isEnabled() ? QIcon::Normal : QIcon::Disabled);
    if (hasFocus()) {
        QPen pen(palette().color(QPalette::Highlight), 1.5);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(symbolRect).adjusted(-1.5, -1.5, 1.5, 1.5), 3, 3);
    }
}

void HelpButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}

void HelpButton::togglePopover()
{
    // A popover that was closed or destroyed by other means counts as not shown, so the next click
    // opens a new one.
    if (isPopoverShown()) {
        m_popover->close();
        return;
    }
    // The button is passed as the owner, and the pointer empties itself if the popover is deleted
    // elsewhere.
    m_popover = new HelpPopover(m_help, m_paragraphSpacing, m_headingInnerSpacing, this);
    // Placed before it is shown, so it does not appear somewhere else first and then jump.
    m_popover->placeUnder(this);
    m_popover->show();
}
