/*
 * Draws a chapter-match verdict as a rounded card and keeps its widgets in step with that verdict.
 * The constructor builds the fixed parts once: the title, the symbol and the help button. A new
 * verdict, a language change and a palette change all lead to rebuild(), which throws away the
 * rows under the title and makes them again from the stored verdict. The sizing overrides keep the
 * card as tall as its wrapped text whenever its width changes.
 */
#include "ui/lookup/detail/ChapterMatchBanner.h"

#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/lookup/detail/LookupFonts.h"
#include "ui/lookup/detail/LookupHelpPopovers.h"
#include "ui/lookup/detail/LookupSymbols.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>

LookupCard::LookupCard(QWidget* parent) : QWidget(parent) { }

void LookupCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    p.fillPath(shape, palette().color(QPalette::Base));
    // The border lies just inside the edge.
    QPainterPath border;
    // A 1 px pen is centred on its path, so an inset of half a pixel puts the whole stroke on the
    // outermost pixel row. The radius shrinks by the same half, from 10 to 9.5, to keep the border
    // parallel to the filled corner.
    border.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 9.5, 9.5);
    p.setPen(QPen(Symbols::withOpacity(palette().color(QPalette::WindowText), 0.15), 1));
    p.drawPath(border);
}

ChapterMatchBanner::ChapterMatchBanner(QWidget* parent) : LookupCard(parent)
{
    setObjectName(QStringLiteral("lookup.banner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    m_textColumn = new QWidget(this);
    m_textColumn->setObjectName(QStringLiteral("lookup.banner.text"));
    m_textLayout = new QVBoxLayout(m_textColumn);
    m_textLayout->setContentsMargins(0, 0, 0, 0);
    m_textLayout->setSpacing(5);
    m_title = new QLabel(m_textColumn);
    m_title->setObjectName(QStringLiteral("lookup.banner.title"));
    m_title->setFont(LookupFonts::sized(font(), 13, QFont::DemiBold));
    m_title->setWordWrap(true);
    m_textLayout->addWidget(m_title);
    // The stretch stays the last item of the column: rebuild() inserts its rows between the title
    // and this stretch, so spare height gathers below the text.
    m_textLayout->addStretch(1);
    row->addWidget(m_textColumn, 1, Qt::AlignTop);

    auto* icons = new QVBoxLayout;
    icons->setSpacing(4);
    m_symbol = new LookupSymbolView(LookupSymbol::checkmarkCircleFill, 17, this);
    m_symbol->setObjectName(QStringLiteral("lookup.banner.symbol"));
    icons->addWidget(m_symbol, 0, Qt::AlignHCenter);
    icons->addSpacing(6);
    icons->addStretch(1);
    m_help = new LookupHelpButton(LookupHelpButton::Kind::match, this);
    icons->addWidget(m_help, 0, Qt::AlignHCenter);
    row->addLayout(icons);
    // The full stop depends on the interface language.
    connect(&Localization::shared(), &Localization::languageChanged, this, &ChapterMatchBanner::rebuild);
    // The card stays hidden until rebuild() meets a verdict whose showsCard() is true.
    hide();
}

QSize ChapterMatchBanner::minimumSizeHint() const
{
    // An explicit minimum height would win over the wrapped text's own
    // height, so a short column would squeeze the lines into each other.
    QSize size = LookupCard::minimumSizeHint();
    // At a width of 0 there is nothing to wrap against, so the preferred width stands in.
    const int wide = width() > 0 ? width() : sizeHint().width();
    // The largest of three heights wins. With a layout minimum of 60 and wrapped text that needs
    // 110, the result is 110; if the text needs only 50, the floor of 72 applies.
    size.setHeight(std::max({size.height(), minimumBannerHeight, heightForWidth(wide)}));
    return size;
}

void ChapterMatchBanner::resizeEvent(QResizeEvent* event)
{
    LookupCard::resizeEvent(event);
    // The wrapped text's height follows the width.
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

QColor ChapterMatchBanner::tintColor(BannerTint tint, const QPalette& palette)
{
    const bool dark = AppearancePrefs::isDark(palette);
    return tint == BannerTint::match ? Symbols::systemGreen(dark) : LookupSymbols::systemOrange(dark);
}

LookupSymbol ChapterMatchBanner::symbolFor(BannerSymbol symbol)
{
    switch (symbol) {
    case BannerSymbol::checkmarkCircleFill: return LookupSymbol::checkmarkCircleFill;
    case BannerSymbol::warningTriangleFill: return LookupSymbol::warningTriangleFill;
    case BannerSymbol::scissors: return LookupSymbol::scissors;
    case BannerSymbol::waveform: return LookupSymbol::waveform;
    }
    // Reached only by a value outside the named enumerators. The switch has no default, so a
    // compiler can warn when a new symbol lacks its case.
    return LookupSymbol::checkmarkCircleFill;
}

void ChapterMatchBanner::setVerdict(const ChapterMatchVerdict& verdict)
{
    // An equal verdict keeps the present labels. m_hasVerdict lets the first call through even
    // when its verdict equals the default-constructed m_verdict.
    if (m_hasVerdict && verdict == m_verdict)
        return;
    m_hasVerdict = true;
    m_verdict = verdict;
    rebuild();
}

// Rows are deleted at once, so pointers taken from lineLabels() hold only until the next rebuild.
// The title, symbol and help button survive.
void ChapterMatchBanner::rebuild()
{
    // Deleting a widget also takes it out of its layout and deletes its children, which covers the
    // tip's label and bulb. Both lists must then be cleared, since they still hold the old
    // pointers.
    for (QWidget* w : std::as_const(m_rows))
        delete w;
    m_rows.clear();
    m_lineLabels.clear();
    m_dividerCount = 0;
    setVisible(m_verdict.showsCard());
    if (!m_verdict.showsCard())
        return;

    const QColor tint = tintColor(m_verdict.tint, palette());
    const QColor primary = Symbols::primary(palette());
    m_title->setText(m_verdict.title);
    QPalette titlePalette = m_title->palette();
    titlePalette.setColor(QPalette::WindowText, primary);
    m_title->setPalette(titlePalette);

    // With the title at index 0 and the stretch at 1, the first row goes in at 1 and moves the
    // stretch to 2; each further row lands below the one before.
    int insertAt = m_textLayout->indexOf(m_title) + 1;
    auto addRow = [&](QWidget* w) {
        m_textLayout->insertWidget(insertAt++, w);
        // Shown at once, not on the next turn of the event loop.
        w->show();
        m_rows << w;
    };
    QStringList spoken{m_verdict.title};
    const QString stop = BannerText::sentenceTerminator();
    for (qsizetype i = 0; i < m_verdict.lines.size(); ++i) {
        if (BannerText::dividerAbove(m_verdict.lines, i)) {
            auto* line = new QFrame(m_textColumn);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Plain);
            line->setForegroundRole(QPalette::Mid);
            line->setObjectName(QStringLiteral("lookup.banner.divider"));
            addRow(line);
            ++m_dividerCount;
        }
        // The ending is added to the plain text before any markup, so the accessible name and the
        // spoken summary get the same sentence without tags.
        const QString text = BannerText::withSentenceEnding(m_verdict.lines[i].text, stop);
        auto* label = new QLabel(m_textColumn);
        label->setObjectName(QStringLiteral("lookup.banner.line.%1").arg(i));
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setFont(LookupFonts::sized(font(), 12));
        label->setText(QStringLiteral("<div style=\"line-height:115%\">") + BannerText::highlightedNumbersHtml(text)
                       + QStringLiteral("</div>"));
        label->setAccessibleName(text);
        addRow(label);
        m_lineLabels << label;
        spoken << text;
    }
    if (m_verdict.tip) {
        const QString text = BannerText::withSentenceEnding(*m_verdict.tip, stop);
        auto* tipRow = new QWidget(m_textColumn);
        tipRow->setObjectName(QStringLiteral("lookup.banner.tip"));
        auto* h = new QHBoxLayout(tipRow);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(6);
        auto* bulb = new LookupSymbolView(LookupSymbol::lightbulb, 11, tipRow);
        bulb->setColor(tint);
        h->addWidget(bulb, 0, Qt::AlignTop);
        auto* label = new QLabel(tipRow);
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setFont(LookupFonts::sized(font(), 11));
        label->setText(BannerText::highlightedNumbersHtml(text));
        label->setAccessibleName(text);
        h->addWidget(label, 1);
        // Only tipRow goes into m_rows. It owns the bulb and the label, and listing those too
        // would delete them twice.
        addRow(tipRow);
        m_lineLabels << label;
        spoken << text;
    }
    // Read as one element: the title and every line.
    m_textColumn->setAccessibleName(spoken.join(QLatin1Char(' ')));

    m_symbol->setSymbol(symbolFor(m_verdict.symbol));
    m_symbol->setColor(tint);
    m_symbol->setAccessibleName(QString());
    // The new lines change the height the card needs: the layouts over it
    // must ask again.
    m_textColumn->updateGeometry();
    updateGeometry();
}

void ChapterMatchBanner::changeEvent(QEvent* event)
{
    // The title's colour and the tint are worked out from the palette inside rebuild(), so they
    // would stay as they were without this. The title's new palette is set on the label and not on
    // the card, so the call does not come back here.
    if (event->type() == QEvent::PaletteChange)
        rebuild();
    LookupCard::changeEvent(event);
}
