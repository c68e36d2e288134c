#include "ui/rename/PreviewRowView.h"

#include "platform/AppearancePrefs.h"
#include "platform/Localization.h"
#include "ui/components/MonospaceFont.h"

#include <QEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {

const QString ellipsis = QStringLiteral("\u2026");

bool isDark(const QPalette& palette)
{
    // Light text means a dark appearance (the list's own background may be see-through).
    return palette.color(QPalette::WindowText).lightness() > 128;
}

QFont rowFont(bool medium)
{
    QFont f = MonospaceFont::font(QFont());
    f.setPointSizeF(std::max(9.0, QFont().pointSizeF() - 0.5));
    if (medium)
        f.setWeight(QFont::Medium);
    return f;
}

QString cut(const QString& title)
{
    const QStringList characters = PreviewDiff::graphemes(title);
    if (characters.size() <= 100)
        return title;
    return characters.mid(0, 100).join(QString()) + QStringLiteral("...");
}

} // namespace

// MARK: PreviewTitleText

PreviewTitleText::PreviewTitleText(QWidget* parent)
    : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void PreviewTitleText::setContent(const QString& text, const QSet<int>& tinted, const QColor& base,
                                  const QColor& tint, bool secondMark, bool removal)
{
    m_text = text;
    m_characters = PreviewDiff::graphemes(text);
    m_tinted = tinted;
    m_base = base;
    m_tint = tint;
    m_secondMark = secondMark;
    m_removal = removal;
    setToolTip(text);
    updateGeometry();
    update();
}

QSize PreviewTitleText::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_text) + 2, fm.height()};
}

QSize PreviewTitleText::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(ellipsis) * 3, fm.height()};
}

std::pair<int, int> PreviewTitleText::fitting(int width) const
{
    const QFontMetrics fm(font());
    const int n = int(m_characters.size());
    if (fm.horizontalAdvance(m_text) <= width)
        return {n, 0};
    int used = fm.horizontalAdvance(ellipsis);
    int head = 0;
    int tail = 0;
    // Alternate between the beginning and the end, the beginning first.
    while (head + tail < n) {
        const bool takeHead = head <= tail;
        const QString& c = takeHead ? m_characters.at(head) : m_characters.at(n - 1 - tail);
        const int w = fm.horizontalAdvance(c);
        if (used + w > width)
            break;
        used += w;
        (takeHead ? head : tail) += 1;
    }
    return {head, tail};
}

QString PreviewTitleText::shownText() const
{
    const auto [head, tail] = fitting(width());
    const int n = int(m_characters.size());
    if (head == n)
        return m_text;
    return m_characters.mid(0, head).join(QString()) + ellipsis + m_characters.mid(n - tail).join(QString());
}

void PreviewTitleText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    const QFontMetrics fm(font());
    const auto [head, tail] = fitting(width());
    const int n = int(m_characters.size());
    int x = 0;
    const int baseline = (height() - fm.height()) / 2 + fm.ascent();
    auto draw = [&](const QString& c, bool tinted) {
        const int w = fm.horizontalAdvance(c);
        p.setPen(tinted ? m_tint : m_base);
        p.drawText(x, baseline, c);
        if (tinted && m_secondMark) {
            // The second mark: removed characters struck out, inserted ones underlined.
            const int y = m_removal ? baseline - fm.xHeight() / 2 : baseline + 2;
            p.drawLine(x, y, x + w, y);
        }
        x += w;
    };
    for (int i = 0; i < head; ++i)
        draw(m_characters.at(i), m_tinted.contains(i));
    if (head == n)
        return;
    draw(ellipsis, false);
    for (int i = n - tail; i < n; ++i)
        draw(m_characters.at(i), m_tinted.contains(i));
}

// MARK: PreviewRowView

PreviewRowView::PreviewRowView(const QString& original, const QString& transformed, bool useCharacterDiff,
                               std::optional<CharacterDiff> precomputedDiff, QWidget* parent,
                               AppearancePrefs* appearance)
    : QWidget(parent)
    , m_original(original)
    , m_transformed(transformed)
    , m_useCharacterDiff(useCharacterDiff)
    , m_diff(std::move(precomputedDiff))
    , m_appearance(appearance ? appearance : &AppearancePrefs::shared())
{
    setObjectName(QStringLiteral("batchrename.preview.row"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    m_originalText = new PreviewTitleText(this);
    m_originalText->setObjectName(QStringLiteral("batchrename.preview.original"));
    m_originalText->setFont(rowFont(false));
    layout->addWidget(m_originalText, 1);
    if (hasChanged()) {
        m_arrow = new QLabel(QStringLiteral("\u2192"), this);
        m_arrow->setObjectName(QStringLiteral("batchrename.preview.arrow"));
        m_arrow->setAccessibleName(QString());
        QFont small = m_arrow->font();
        small.setPointSizeF(std::max(8.0, small.pointSizeF() - 2));
        m_arrow->setFont(small);
        layout->addWidget(m_arrow, 0, Qt::AlignVCenter);
        m_transformedText = new PreviewTitleText(this);
        m_transformedText->setObjectName(QStringLiteral("batchrename.preview.transformed"));
        m_transformedText->setFont(rowFont(true));
        layout->addWidget(m_transformedText, 1);
    } else {
        layout->addStretch(1);
    }
    setAccessibleName(accessibilityText(m_original, m_transformed));
    applyColours();
    connect(m_appearance, &AppearancePrefs::differentiateWithoutColorChanged, this, [this] { applyColours(); });
}

bool PreviewRowView::hasChanged() const
{
    return PreviewDiff::titlesDiffer(m_original, m_transformed);
}

QColor PreviewRowView::removalHighlight(bool dark)
{
    return dark ? QColor(255, 159, 10) : QColor::fromRgbF(0.76f, 0.25f, 0.05f);
}

QColor PreviewRowView::insertionHighlight(bool dark)
{
    return dark ? QColor(48, 209, 88) : QColor::fromRgbF(0.08f, 0.50f, 0.24f);
}

QString PreviewRowView::accessibilityText(const QString& original, const QString& transformed)
{
    if (!PreviewDiff::titlesDiffer(original, transformed))
        return tr_text("batchrename.preview.item.unchanged", "%@ unchanged",
                       "Accessibility label for unchanged preview item")
            .replace(QStringLiteral("%@"), cut(original));
    QString text = tr_text("batchrename.preview.item.changed", "%@ becomes %@",
                           "Accessibility label for changed preview item");
    const qsizetype first = text.indexOf(QStringLiteral("%@"));
    if (first < 0)
        return text;
    text.replace(first, 2, cut(original));
    const qsizetype second = text.indexOf(QStringLiteral("%@"), first + cut(original).size());
    if (second >= 0)
        text.replace(second, 2, cut(transformed));
    return text;
}

void PreviewRowView::applyColours()
{
    const bool dark = isDark(palette());
    const bool mark = m_appearance->differentiateWithoutColor();
    const QColor secondary = palette().color(QPalette::PlaceholderText);
    const QColor primary = palette().color(QPalette::Text);
    if (!hasChanged()) {
        m_originalText->setContent(m_original, {}, secondary, secondary, false, true);
        return;
    }
    const bool perCharacter = m_useCharacterDiff && m_diff;
    auto all = [](const QString& text) {
        QSet<int> s;
        for (int i = 0; i < PreviewDiff::graphemes(text).size(); ++i)
            s.insert(i);
        return s;
    };
    m_originalText->setContent(m_original, perCharacter ? m_diff->removed : all(m_original), secondary,
                               removalHighlight(dark), mark, true);
    m_transformedText->setContent(m_transformed, perCharacter ? m_diff->inserted : all(m_transformed), primary,
                                  insertionHighlight(dark), mark, false);
    QPalette arrowPalette = m_arrow->palette();
    arrowPalette.setColor(QPalette::WindowText, palette().color(QPalette::Highlight));
    m_arrow->setPalette(arrowPalette);
}

void PreviewRowView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        applyColours();
    QWidget::changeEvent(event);
}
