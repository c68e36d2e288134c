/*
 * Turns a pair of titles into colours and tinted positions, and draws each title on one line,
 * character by character. look() decides how a row appears, applyColours() passes its result to
 * the child widgets through setContent(), and paint() draws from it. The titles and the diff are
 * fixed at construction, so a later palette or accessibility change only recolours the row.
 * Positions count graphemes, not code units, so a tinted set and the character list it is used
 * with must come from the same text.
 */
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

// Lightness runs from 0 to 255, so white text (255) gives true and black text (0) gives false.
bool isDark(const QPalette& palette)
{
    // Light text means a dark appearance (the list's own background may be see-through).
    return palette.color(QPalette::WindowText).lightness() > 128;
}

QFont rowFont(bool medium)
{
    QFont f = MonospaceFont::font(QFont());
    // Half a point under the application font but never below 9: 13 gives 12.5 and 9 stays 9. A
    // font sized in pixels reports -1 here and so also ends at 9.
    f.setPointSizeF(std::max(9.0, QFont().pointSizeF() - 0.5));
    if (medium)
        f.setWeight(QFont::Medium);
    return f;
}

// Counts graphemes, so the cut never splits an emoji or an accented letter. A title of 100
// characters comes back whole; one of 101 keeps its first 100 and gains three dots.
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

void PreviewTitleText::setContent(const PreviewTitleLook& look)
{
    m_look = look;
    // Split once here and kept, so that repaints needn't search for grapheme boundaries again. It
    // must be renewed together with m_look, whose tinted positions index this list.
    m_characters = PreviewDiff::graphemes(look.text);
    setToolTip(look.text);
    // The size hint depends on the text, so the layout has to ask for it again; update() alone
    // would only repaint.
    updateGeometry();
    update();
}

QSize PreviewTitleText::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_look.text) + 2, fm.height()};
}

// Independent of the title's length, so a layout can squeeze a long title down to three ellipsis
// widths and leave the shortening to fitting().
QSize PreviewTitleText::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(ellipsis) * 3, fm.height()};
}

// Returns {n, 0} when the whole text fits, which callers recognise by head == n. Otherwise the
// ellipsis takes its width first and characters are added from both ends in turn. With 8
// characters and an ellipsis of 10 pixels each and a width of 60, it takes three from the
// beginning and two from the end, so "abcdefgh" shows as "abc…gh". It stops at the first character
// that doesn't fit, even if a narrower one waits at the other end.
std::pair<int, int> PreviewTitleText::fitting(const QFontMetrics& fm, const QString& text,
                                              const QStringList& characters, int width)
{
    const int n = int(characters.size());
    if (fm.horizontalAdvance(text) <= width)
        return {n, 0};
    int used = fm.horizontalAdvance(ellipsis);
    int head = 0;
    int tail = 0;
    // Alternate between the beginning and the end, the beginning first.
    while (head + tail < n) {
        const bool takeHead = head <= tail;
        const QString& c = takeHead ? characters.at(head) : characters.at(n - 1 - tail);
        const int w = fm.horizontalAdvance(c);
        if (used + w > width)
            break;
        used += w;
        (takeHead ? head : tail) += 1;
    }
    return {head, tail};
}

QString PreviewTitleText::shown(const QFontMetrics& metrics, const QString& text, const QStringList& characters,
                                int width)
{
    const auto [head, tail] = fitting(metrics, text, characters, width);
    const int n = int(characters.size());
    if (head == n)
        return text;
    return characters.mid(0, head).join(QString()) + ellipsis + characters.mid(n - tail).join(QString());
}

QString PreviewTitleText::shownText() const
{
    return shown(QFontMetrics(font()), m_look.text, m_characters, width());
}

// The caller sets the painter's font beforehand, since both measuring and drawing use it.
// `characters` must be the graphemes of look.text.
void PreviewTitleText::paint(QPainter& p, const QRect& rect, const PreviewTitleLook& look,
                             const QStringList& characters)
{
    const QFontMetrics fm(p.font());
    const auto [head, tail] = fitting(fm, look.text, characters, rect.width());
    const int n = int(characters.size());
    int x = rect.left();
    // Centres the line vertically: in a rect 20 high at top 0, a font of height 16 and ascent 12
    // gets its baseline at 2 + 12 = 14.
    const int baseline = rect.top() + (rect.height() - fm.height()) / 2 + fm.ascent();
    auto draw = [&](const QString& c, bool tinted) {
        const int w = fm.horizontalAdvance(c);
        p.setPen(tinted ? look.tint : look.base);
        p.drawText(x, baseline, c);
        if (tinted && look.secondMark) {
            // The second mark: removed characters struck out, inserted ones underlined.
            const int y = look.removal ? baseline - fm.xHeight() / 2 : baseline + 2;
            p.drawLine(x, y, x + w, y);
        }
        x += w;
    };
    for (int i = 0; i < head; ++i)
        draw(characters.at(i), look.tinted.contains(i));
    if (head == n)
        return;
    draw(ellipsis, false);
    // The index stays that of the full title, so tints still match after shortening: with 8
    // characters and a tail of 2, this draws positions 6 and 7.
    for (int i = n - tail; i < n; ++i)
        draw(characters.at(i), look.tinted.contains(i));
}

void PreviewTitleText::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setFont(font());
    paint(p, rect(), m_look, m_characters);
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
    m_originalText->setFont(titleFont(false));
    layout->addWidget(m_originalText, 1);
    // The arrow and the second title exist only for a changed row; otherwise both pointers stay
    // null, which applyColours() relies on. The stretch in the other branch keeps the title in its
    // half of the row.
    if (hasChanged()) {
        m_arrow = new QLabel(QStringLiteral("\u2192"), this);
        m_arrow->setObjectName(QStringLiteral("batchrename.preview.arrow"));
        m_arrow->setAccessibleName(QString());
        m_arrow->setFont(arrowFont(m_arrow->font()));
        layout->addWidget(m_arrow, 0, Qt::AlignVCenter);
        m_transformedText = new PreviewTitleText(this);
        m_transformedText->setObjectName(QStringLiteral("batchrename.preview.transformed"));
        m_transformedText->setFont(titleFont(true));
        layout->addWidget(m_transformedText, 1);
    } else {
        layout->addStretch(1);
    }
    setAccessibleName(accessibilityText(m_original, m_transformed));
    applyColours();
    // With `this` as the context object, the connection ends when the row is destroyed, so the
    // lambda can't run on a dead row.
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
    // The first placeholder takes the original title and the next one the new title, in that order
    // whatever the translation says. A text without placeholders is returned as it is.
    const qsizetype first = text.indexOf(QStringLiteral("%@"));
    if (first < 0)
        return text;
    text.replace(first, 2, cut(original));
    // Searches behind the inserted title, because that title may itself contain "%@". For the
    // original "50%@" the search starts at 4 and finds the real placeholder at 13, not the one
    // inside the title.
    const qsizetype second = text.indexOf(QStringLiteral("%@"), first + cut(original).size());
    if (second >= 0)
        text.replace(second, 2, cut(transformed));
    return text;
}

QFont PreviewRowView::titleFont(bool transformed)
{
    return rowFont(transformed);
}

QFont PreviewRowView::arrowFont(const QFont& base)
{
    // Two points smaller than the base, with a floor of 8: 13 gives 11, and 9 gives 8 rather than
    // 7.
    QFont small = base;
    small.setPointSizeF(std::max(8.0, small.pointSizeF() - 2));
    return small;
}

PreviewRowLook PreviewRowView::look(const QString& original, const QString& transformed, bool useCharacterDiff,
                                    const std::optional<CharacterDiff>& diff, const QPalette& palette,
                                    bool differentiateWithoutColor)
{
    const bool dark = isDark(palette);
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    const QColor primary = palette.color(QPalette::Text);
    PreviewRowLook look;
    look.changed = PreviewDiff::titlesDiffer(original, transformed);
    if (!look.changed) {
        look.original = {original, {}, secondary, secondary, false, true};
        return look;
    }
    // A missing diff and an empty one differ: without a diff, or with diffs turned off, both
    // titles are tinted whole, while a present but empty diff tints nothing.
    const bool perCharacter = useCharacterDiff && diff;
    auto all = [](const QString& text) {
        QSet<int> s;
        for (int i = 0; i < PreviewDiff::graphemes(text).size(); ++i)
            s.insert(i);
        return s;
    };
    look.original = {original, perCharacter ? diff->removed : all(original), secondary, removalHighlight(dark),
                     differentiateWithoutColor, true};
    look.transformed = {transformed, perCharacter ? diff->inserted : all(transformed), primary,
                        insertionHighlight(dark), differentiateWithoutColor, false};
    look.arrow = palette.color(QPalette::Highlight);
    return look;
}

void PreviewRowView::applyColours()
{
    const PreviewRowLook row =
        look(m_original, m_transformed, m_useCharacterDiff, m_diff, palette(), m_appearance->differentiateWithoutColor());
    m_originalText->setContent(row.original);
    // An unchanged row has no arrow or second title to colour, so going on would dereference null
    // pointers.
    if (!row.changed)
        return;
    m_transformedText->setContent(row.transformed);
    QPalette arrowPalette = m_arrow->palette();
    arrowPalette.setColor(QPalette::WindowText, row.arrow);
    m_arrow->setPalette(arrowPalette);
}

void PreviewRowView::changeEvent(QEvent* event)
{
    // The colours were copied out of the palette into the looks and the arrow's own palette, so
    // they would keep the old appearance unless worked out again here.
    if (event->type() == QEvent::PaletteChange)
        applyColours();
    QWidget::changeEvent(event);
}
