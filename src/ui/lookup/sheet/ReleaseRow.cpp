/*
 * Builds one row of the result list: cover, title, author with year, a line of facts and the
 * series. The functions in ReleaseRowText turn a ReleaseRowInput into texts and fit marks without
 * touching widgets. The constructor creates the child widgets once, and rebuild() then pours those
 * texts and marks into them, at construction, on new input and on a palette change. The cover goes
 * its own way: loadCover() starts an asynchronous load and counts its requests, so that a late
 * answer cannot overwrite a newer one. Fact widgets are found again by object name, so the names
 * set in the constructor are part of the contract.
 */
#include "ui/lookup/sheet/ReleaseRow.h"

#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/lookup/MetadataLookupViewModel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>
#include <cstdlib>

namespace ReleaseRowText {

// The stated runtime comes first, and the sum from the tracks counts only when none is stated. The
// limit of one minute is checked after that choice, so a stated 0 gives no runtime even if the
// tracks would give 300.
std::optional<int> shownRuntime(const ReleaseRowInput& in)
{
    const std::optional<int> r = in.release.runtimeMinutes ? in.release.runtimeMinutes : in.runtimeFromTracks;
    if (r && *r >= 1)
        return r;
    return std::nullopt;
}

// Callers get either a length of at least one minute or nothing, so an unknown or zero length
// never leads to a comparison with the release.
std::optional<int> bookLength(const ReleaseRowInput& in)
{
    if (in.bookDurationMinutes && *in.bookDurationMinutes >= 1)
        return in.bookDurationMinutes;
    return std::nullopt;
}

// One minute either way still fits, which absorbs rounding to whole minutes: 599 and 601 fit a
// book of 600, 598 does not.
bool durationFits(int runtime, int book)
{
    return std::abs(runtime - book) <= 1;
}

// A date without a readable year becomes an empty string, which callers test for with isEmpty()
// before they add a separator.
QString year(const QString& date)
{
    return MetadataLookupViewModel::yearFromDate(date).value_or(QString());
}

// 45 gives "45m", 120 gives "2h" and 125 gives "2h 5m"; a remainder of zero is left out. Expects
// at least 1, which shownRuntime() ensures for the row.
QString compactMinutes(int minutes)
{
    if (minutes < 60)
        return QString::number(minutes) + QLatin1Char('m');
    const int hours = minutes / 60;
    const int rest = minutes % 60;
    QString text = QString::number(hours) + QLatin1Char('h');
    if (rest >= 1)
        text += QLatin1Char(' ') + QString::number(rest) + QLatin1Char('m');
    return text;
}

// Gives the index of the last digit in each run of digits: "2h 5m" gives 0 and 3, "12h" gives 1.
// The end of the text also ends a run, and that test comes first so that at(i + 1) stays in range.
QList<int> kerningPositions(const QString& compact)
{
    QList<int> positions;
    for (qsizetype i = 0; i < compact.size(); ++i)
        if (compact.at(i).isDigit() && (i + 1 == compact.size() || !compact.at(i + 1).isDigit()))
            positions << int(i);
    return positions;
}

namespace {

// Looks at the stated runtime alone, not at the sum of the tracks that shownRuntime() may fall
// back to. The spoken "same total length" therefore needs a runtime given by the release itself.
bool statedRuntimeMatchesBook(const ReleaseRowInput& in)
{
    const auto b = bookLength(in);
    return in.release.runtimeMinutes && b && durationFits(*in.release.runtimeMinutes, *b);
}

// A found text as the row shows it (MetadataLookupViewModel::shownText).
QString shown(const QString& text, MetadataSanitizer::FieldKind kind)
{
    return MetadataLookupViewModel::shownText(text, kind);
}

QString phrase(const char* key, const char* english)
{
    return Localization::text(key, english, "VoiceOver: chapter fit of a release row");
}

} // namespace

// A weak match is the one kind that needs a second look: with durations it counts as a match,
// without them it is a warning. The switch has no default, so a compiler that warns about
// unhandled enumerators can point out a new kind; the return after it covers values outside the
// enumeration.
FitMark chapterFitMark(const ReleaseRowInput& in)
{
    using K = ChapterMatchResult::Kind;
    switch (in.chapterMatch.kind) {
    case K::exactMatch:
    case K::canSplitFile:
    case K::canRemap: return FitMark::match;
    case K::weakMatch: return in.chapterMatch.hasDurations ? FitMark::match : FitMark::warning;
    case K::countMismatch:
    case K::durationMismatch: return FitMark::warning;
    case K::noTracks: return FitMark::none;
    }
    return FitMark::none;
}

// Spoken counterpart of chapterFitMark(), with finer steps: a duration mismatch and a count
// mismatch share the warning mark but get different phrases. When a kind moves from one mark to
// the other, both switches have to change together. Without tracks the phrase is empty and
// accessibilityText() leaves it out.
QString chapterFitPhrase(const ReleaseRowInput& in)
{
    using K = ChapterMatchResult::Kind;
    const QString applied = phrase("metadata.lookup.row.a11y.chapters.match", "chapters can be applied");
    const QString namesOnly = phrase("metadata.lookup.row.a11y.chapters.names.only", "chapter names can be applied");
    switch (in.chapterMatch.kind) {
    case K::exactMatch:
    case K::canSplitFile:
    case K::canRemap: return applied;
    case K::weakMatch: return in.chapterMatch.hasDurations ? applied : namesOnly;
    case K::durationMismatch: return namesOnly;
    case K::countMismatch:
        // With a differing count the total length may still agree: a stated 600 minutes against a
        // book of 601 gives the "same total length" phrase, against 610 the plain "chapter count
        // differs".
        return statedRuntimeMatchesBook(in)
            ? phrase("metadata.lookup.row.a11y.chapters.length.match", "same total length, different chapter count")
            : phrase("metadata.lookup.row.a11y.chapters.mismatch", "chapter count differs");
    case K::noTracks: return {};
    }
    return {};
}

// Empty parts are dropped before joining, so no separator stands at an end or twice in a row:
// "2h", "" and "English" give "2h · English".
QString joinedFacts(const QStringList& parts)
{
    QStringList present;
    for (const QString& part : parts)
        if (!part.isEmpty())
            present << part;
    return present.join(QStringLiteral(" · "));
}

// Plain-text form of the author line. rebuild() composes the same content as HTML to colour the
// dot, so a change to what the line holds belongs in both places.
QString authorLine(const ReleaseRowInput& in)
{
    return joinedFacts({shown(in.release.artist, MetadataSanitizer::FieldKind::author),
                        in.release.date ? year(*in.release.date) : QString()});
}

QString capitalizedLanguage(const QString& language)
{
    return MetadataLookupViewModel::shownLanguage(language);
}

// A missing part is handed on as nullopt, not as an empty text. Name and part are each put into
// their shown form before the view model joins them.
QString seriesLine(const LookupRelease& release)
{
    const std::optional<QString> part = release.seriesPart
        ? std::optional<QString>(MetadataLookupViewModel::shownText(*release.seriesPart, MetadataSanitizer::FieldKind::seriesName))
        : std::nullopt;
    return MetadataLookupViewModel::seriesLine(MetadataLookupViewModel::shownSeriesName(release), part);
}

// The plural form is chosen by the count, then the literal %d is replaced by the localized number.
// A translation has to keep %d, or the replacement finds nothing and the count is missing.
QString chaptersText(int count)
{
    return Localization::plural("metadata.lookup.row.chapters", count, "%d chapter", "%d chapters",
                                "Chapter count in release row")
        .replace(QStringLiteral("%d"), Localization::number(count));
}

// Builds the whole row as one sentence, because the icons and dots say nothing when read aloud.
// Each fit remark directly follows the fact it judges, for example "125 minutes, duration matches
// your book, 12 chapters, chapters can be applied".
QString accessibilityText(const ReleaseRowInput& in)
{
    QStringList parts;
    parts << shown(in.release.title, MetadataSanitizer::FieldKind::title);
    if (!in.release.artist.isEmpty())
        parts << shown(in.release.artist, MetadataSanitizer::FieldKind::author);
    if (in.release.date && !year(*in.release.date).isEmpty())
        parts << year(*in.release.date);
    if (const auto r = shownRuntime(in)) {
        parts << Localization::plural("metadata.lookup.row.a11y.runtime", *r, "%d minute", "%d minutes",
                                      "VoiceOver: release runtime in minutes")
                     .replace(QStringLiteral("%d"), Localization::number(*r));
        // The comparison is spoken only if both lengths are known, the same condition under which
        // rebuild() shows the duration mark.
        if (const auto b = bookLength(in))
            parts << (durationFits(*r, *b)
                          ? Localization::text("metadata.lookup.row.a11y.duration.match", "duration matches your book",
                                               "VoiceOver: release duration matches the book")
                          : Localization::text("metadata.lookup.row.a11y.duration.mismatch",
                                               "duration differs from your book",
                                               "VoiceOver: release duration differs from the book"));
    }
    if (in.chapterCount && *in.chapterCount >= 1) {
        parts << chaptersText(*in.chapterCount);
        if (const QString p = chapterFitPhrase(in); !p.isEmpty())
            parts << p;
    }
    if (in.release.narrator && !in.release.narrator->isEmpty())
        parts << Localization::text("metadata.lookup.row.a11y.narrator", "narrated by %@",
                                    "VoiceOver: release narrator name")
                     .replace(QStringLiteral("%@"), shown(*in.release.narrator, MetadataSanitizer::FieldKind::narrator));
    return parts.join(QStringLiteral(", "));
}

} // namespace ReleaseRowText

namespace {

using ReleaseRowText::FitMark;

// A font sized in pixels reports a point size of -1. Its size is then left as it is, since a
// negative point size is not valid, and only the weight changes.
QFont scaled(const QFont& base, double factor, QFont::Weight weight = QFont::Normal)
{
    QFont f = base;
    if (f.pointSizeF() > 0)
        f.setPointSizeF(f.pointSizeF() * factor);
    f.setWeight(weight);
    return f;
}

// A fit mark: a green circle with a white tick, or an orange triangle with a black "!".
class FitIcon : public QWidget {
public:
    explicit FitIcon(QWidget* parent) : QWidget(parent) { setFixedSize(13, 13); }
    // Without a mark the widget is hidden rather than painted empty, so the layout also gives up
    // its 13 pixels and the spacing beside it.
    void setMark(FitMark mark)
    {
        m_mark = mark;
        setVisible(mark != FitMark::none);
        update();
    }
    FitMark mark() const { return m_mark; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Dark or light is read from the window colour at each paint, so the icon follows a
        // palette change without keeping any state.
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        // The half-pixel inset leaves a 12 × 12 area whose antialiased edges stay inside the
        // widget. The points below are fractions of that area: the tick starts at 0.5 + 12 × 0.28
        // = 3.86 from the left.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_mark == FitMark::match) {
            p.setPen(Qt::NoPen);
            p.setBrush(Symbols::systemGreen(dark));
            p.drawEllipse(r);
            QPen tick(Qt::white, 1.6);
            tick.setCapStyle(Qt::RoundCap);
            tick.setJoinStyle(Qt::RoundJoin);
            p.setPen(tick);
            p.setBrush(Qt::NoBrush);
            const QPointF pts[] = {{r.left() + r.width() * 0.28, r.top() + r.height() * 0.52},
                                   {r.left() + r.width() * 0.44, r.top() + r.height() * 0.68},
                                   {r.left() + r.width() * 0.72, r.top() + r.height() * 0.34}};
            p.drawPolyline(pts, 3);
        } else if (m_mark == FitMark::warning) {
            QPainterPath tri;
            tri.moveTo(r.center().x(), r.top());
            tri.lineTo(r.right(), r.bottom());
            tri.lineTo(r.left(), r.bottom());
            tri.closeSubpath();
            p.fillPath(tri, dark ? QColor(255, 159, 10) : QColor(255, 149, 0));
            p.setPen(QPen(Qt::black, 1.4, Qt::SolidLine, Qt::RoundCap));
            const double x = r.center().x();
            p.drawLine(QPointF(x, r.top() + r.height() * 0.38), QPointF(x, r.top() + r.height() * 0.68));
            p.drawPoint(QPointF(x, r.top() + r.height() * 0.84));
        }
    }

private:
    FitMark m_mark = FitMark::none;
};

// "2h 5m" with one point of extra room after the last digit of each number.
class CompactMinutesLabel : public QWidget {
public:
    explicit CompactMinutesLabel(QWidget* parent) : QWidget(parent) { }
    // Text and kerning positions are always set together, as painting and sizing use both.
    // updateGeometry() makes the layout ask for the new size hint; a plain QWidget does not do
    // this by itself.
    void setMinutes(const QString& text)
    {
        m_text = text;
        m_kerned = ReleaseRowText::kerningPositions(text);
        updateGeometry();
        update();
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        // Room for the text, one pixel for each kerned digit and one spare: "2h 5m" asks for its
        // advance plus 2 plus 1. The extra pixels must match what paintEvent() adds, or the last
        // letter is cut off.
        return {fm.horizontalAdvance(m_text) + int(m_kerned.size()) + 1, fm.height()};
    }
    // The minimum equals the wish, so a narrow row cannot squeeze the runtime.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        const QFontMetricsF fm(font());
        double x = 0;
        // drawText() with a point takes the baseline, not the top edge: half of the spare height
        // plus the ascent centres the line vertically.
        const double baseline = (height() - fm.height()) / 2.0 + fm.ascent();
        for (qsizetype i = 0; i < m_text.size(); ++i) {
            const QString c(m_text.at(i));
            p.drawText(QPointF(x, baseline), c);
            // Characters are drawn one at a time so that the extra point can go in after chosen
            // digits: in "2h 5m" the "h" and the "m" each move one further from their number.
            x += fm.horizontalAdvance(c) + (m_kerned.contains(int(i)) ? 1.0 : 0.0);
        }
    }

private:
    QString m_text;
    QList<int> m_kerned;
};

// The 54 × 54 cover: the picture cut to a rounded square, or the placeholder.
class RowCover : public QWidget {
public:
    explicit RowCover(QWidget* parent) : QWidget(parent) { setFixedSize(54, 54); }
    void setImage(const std::optional<QImage>& image)
    {
        m_image = image;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
        const bool dark = palette().color(QPalette::Window).lightness() < 128;
        if (m_image && !m_image->isNull()) {
            p.setClipPath(shape);
            // The picture is scaled until it covers the square, and the overhang is split evenly
            // and cut by the clip path: 100 × 200 becomes 54 × 108 and is drawn from y = -27. The
            // clip has to be set before drawing.
            const QSizeF s = QSizeF(m_image->size()).scaled(size(), Qt::KeepAspectRatioByExpanding);
            const QRectF target((width() - s.width()) / 2, (height() - s.height()) / 2, s.width(), s.height());
            p.drawImage(target, *m_image);
            return;
        }
        p.fillPath(shape, QColor(0, 0, 0, dark ? 51 : 20));
        const QColor secondary = Symbols::secondary(palette());
        p.setPen(QPen(Symbols::withOpacity(secondary, 0.3), 1));
        p.drawPath(shape);
        // A small tilted picture: a back card and a front card with a hill.
        p.translate(27, 27);
        p.setPen(Qt::NoPen);
        // The origin now lies in the centre of the 54 × 54 square. Saving and restoring confines
        // the tilt to the back card, while the front card and the hill are drawn upright.
        p.save();
        p.rotate(-12);
        p.setBrush(Symbols::withOpacity(secondary, 0.75));
        p.drawRoundedRect(QRectF(-10, -8, 18, 14), 2, 2);
        p.restore();
        p.setBrush(dark ? QColor(Qt::gray) : QColor(Qt::white));
        p.drawRoundedRect(QRectF(-7, -5, 18, 14), 2, 2);
        p.setBrush(Symbols::withOpacity(secondary, 0.75));
        QPainterPath hill;
        hill.moveTo(-5, 7);
        hill.lineTo(0, 1);
        hill.lineTo(4, 5);
        hill.lineTo(6, 3);
        hill.lineTo(9, 7);
        hill.closeSubpath();
        p.drawPath(hill);
    }

private:
    std::optional<QImage> m_image;
};

QLabel* tertiaryDot(QWidget* parent)
{
    auto* dot = new QLabel(QStringLiteral("·"), parent);
    QPalette pal = dot->palette();
    pal.setColor(QPalette::WindowText, Symbols::tertiary(pal));
    dot->setPalette(pal);
    return dot;
}

// Borrowed pointers to the children of the facts line, which owns them. They are looked up for
// each use and not kept.
struct FactWidgets {
    FitIcon* durationIcon;
    CompactMinutesLabel* runtime;
    QLabel* chaptersDot;
    FitIcon* chapterIcon;
    QLabel* chapters;
    QLabel* languageDot;
    QLabel* language;
};

// FitIcon and CompactMinutesLabel have no Q_OBJECT, so their type narrows the search no further
// than QWidget and the object name alone picks the right one. Each name must be unique below the
// facts widget and equal to the one given in the constructor; a mismatch yields a pointer that
// callers use without a check.
FactWidgets factWidgets(QWidget* facts)
{
    return {facts->findChild<FitIcon*>(QStringLiteral("durationIcon")),
            facts->findChild<CompactMinutesLabel*>(QStringLiteral("runtime")),
            facts->findChild<QLabel*>(QStringLiteral("chaptersDot")),
            facts->findChild<FitIcon*>(QStringLiteral("chapterIcon")),
            facts->findChild<QLabel*>(QStringLiteral("chapters")),
            facts->findChild<QLabel*>(QStringLiteral("languageDot")),
            facts->findChild<QLabel*>(QStringLiteral("language"))};
}

} // namespace

ReleaseRow::ReleaseRow(ReleaseRowInput input, QWidget* parent) : QWidget(parent), m_input(std::move(input))
{
    setObjectName(QStringLiteral("metadata.lookup.releaseRow"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(10);
    auto* cover = new RowCover(this);
    cover->setObjectName(QStringLiteral("cover"));
    row->addWidget(cover, 0, Qt::AlignTop);

    auto* details = new QVBoxLayout;
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(3);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(scaled(font(), 1.0, QFont::Medium));
    m_author = new QLabel(this);
    m_author->setObjectName(QStringLiteral("author"));
    m_author->setFont(scaled(font(), 0.94));
    m_facts = new QWidget(this);
    m_facts->setObjectName(QStringLiteral("facts"));
    m_facts->setFont(scaled(font(), 0.94));
    // The secondary colour is set on the container, and children without a colour of their own
    // inherit it, as they do the smaller font. The two dots keep their tertiary colour.
    QPalette secondary = m_facts->palette();
    secondary.setColor(QPalette::WindowText, Symbols::secondary(secondary));
    m_facts->setPalette(secondary);
    m_factsLayout = new QHBoxLayout(m_facts);
    m_factsLayout->setContentsMargins(0, 0, 0, 0);
    m_factsLayout->setSpacing(4);
    // Sets the name that factWidgets() searches for. The order of the calls below is the order on
    // screen, and each dot stands before the group it introduces.
    auto add = [this](QWidget* w, const char* name) {
        w->setObjectName(QString::fromLatin1(name));
        m_factsLayout->addWidget(w, 0, Qt::AlignVCenter);
    };
    add(new FitIcon(m_facts), "durationIcon");
    add(new CompactMinutesLabel(m_facts), "runtime");
    add(tertiaryDot(m_facts), "chaptersDot");
    add(new FitIcon(m_facts), "chapterIcon");
    add(new QLabel(m_facts), "chapters");
    add(tertiaryDot(m_facts), "languageDot");
    add(new QLabel(m_facts), "language");
    m_factsLayout->addStretch(1);
    m_series = new QLabel(this);
    m_series->setObjectName(QStringLiteral("series"));
    m_series->setFont(scaled(font(), 0.85));
    m_series->setPalette(secondary);
    details->addWidget(m_title);
    details->addWidget(m_author);
    details->addWidget(m_facts);
    details->addWidget(m_series);
    row->addLayout(details, 1);
    // All children must exist by now, because rebuild() fills every one of them without checking.
    rebuild();
    loadCover();
}

void ReleaseRow::setInput(ReleaseRowInput input)
{
    // Compared before the move, which overwrites the old address. With an unchanged address the
    // cover stays in place and no second load starts, so a mere change of texts does not make it
    // flicker.
    const bool newAddress = input.thumbnailURL != m_input.thumbnailURL;
    m_input = std::move(input);
    rebuild();
    if (newAddress)
        loadCover();
}

// Sets every text, mark and visibility anew from m_input, including clearing what no longer
// applies, so it can be called at any time after construction and leaves nothing of the previous
// release behind.
void ReleaseRow::rebuild()
{
    using namespace ReleaseRowText;
    const LookupRelease& r = m_input.release;
    m_title->setText(shown(r.title, MetadataSanitizer::FieldKind::title));
    // Author line: the dot in the tertiary colour.
    // The dot only between an author and a year, never before a lone year.
    QString author = shown(r.artist, MetadataSanitizer::FieldKind::author).toHtmlEscaped();
    if (r.date && !year(*r.date).isEmpty()) {
        // The colour is written into the HTML as a fixed value. It does not follow the palette,
        // which is why changeEvent() has to build the text again.
        const QString dot = Symbols::tertiary(palette()).name(QColor::HexArgb);
        if (!author.isEmpty())
            author += QStringLiteral(" <span style=\"color:") + dot + QStringLiteral("\">·</span> ");
        author += year(*r.date).toHtmlEscaped();
    }
    // The label reads its text as HTML, so author and year are escaped above; a name with "&" or
    // "<" would otherwise be taken for markup.
    m_author->setTextFormat(Qt::RichText);
    m_author->setText(author);

    const FactWidgets f = factWidgets(m_facts);
    const auto runtime = shownRuntime(m_input);
    const auto book = bookLength(m_input);
    // A mark needs both lengths: 600 against 601 is a match, 600 against 605 a warning, and with
    // either one unknown the icon disappears.
    f.durationIcon->setMark(runtime && book ? (durationFits(*runtime, *book) ? FitMark::match : FitMark::warning)
                                            : FitMark::none);
    f.runtime->setVisible(bool(runtime));
    f.runtime->setMinutes(runtime ? compactMinutes(*runtime) : QString());
    // A dot only between two shown groups, never in front of the first.
    const bool chapters = m_input.chapterCount && *m_input.chapterCount >= 1;
    f.chaptersDot->setVisible(chapters && runtime);
    // The fit is shown only next to a chapter count; without a count the mark is taken away
    // whatever the match says.
    f.chapterIcon->setMark(chapters ? chapterFitMark(m_input) : FitMark::none);
    f.chapters->setVisible(chapters);
    f.chapters->setText(chapters ? chaptersText(*m_input.chapterCount) : QString());
    const bool language = r.language && !r.language->isEmpty();
    // The language may follow the runtime even if the chapters between them are missing: "2h 5m ·
    // English". Standing alone it gets no dot.
    f.languageDot->setVisible(language && (runtime || chapters));
    f.language->setVisible(language);
    f.language->setText(language ? capitalizedLanguage(*r.language) : QString());

    const QString series = seriesLine(r);
    m_series->setVisible(!series.isEmpty());
    m_series->setText(QStringLiteral("▥ ") + series);
    setAccessibleName(accessibilityText(m_input));
    // Texts that grew while the row was laid out take their room at once,
    // and texts that shrank (a switch of language) give it back: a label's
    // size hint is never smaller than its minimum, so the old one goes first.
    for (QLabel* label : m_facts->findChildren<QLabel*>()) {
        label->setMinimumWidth(0);
        // isVisibleTo() asks whether the label would show once its container does. isVisible()
        // would be false for each label until the row is on screen, and all the widths would
        // become 0.
        label->setMinimumWidth(label->isVisibleTo(m_facts) ? label->sizeHint().width() : 0);
    }
    m_factsLayout->invalidate();
    if (layout())
        layout()->activate();
}

void ReleaseRow::loadCover()
{
    // Raised before the early return below, so that moving to a release without an address also
    // invalidates a load still running for the previous one.
    const quint64 generation = ++m_loadGeneration;
    m_thumbnail.reset();
    if (auto* cover = findChild<RowCover*>(QStringLiteral("cover")))
        cover->setImage(std::nullopt);
    if (!m_input.thumbnailURL || !m_input.loadThumbnail)
        return;
    AsyncTask<std::optional<QImage>> task = m_input.loadThumbnail(*m_input.thumbnailURL);
    QPointer<ReleaseRow> self(this);
    // The row may be deleted while the load runs, hence the QPointer, tested before any member is
    // read. The task is captured too, so the callback can take its result.
    task.then([self, generation, task] {
        // Only the cover of the address asked for last is kept.
        if (!self || generation != self->m_loadGeneration)
            return;
        std::optional<QImage> image;
        try {
            image = task.result();
        } catch (...) {
        }
        self->m_thumbnail = image;
        if (auto* cover = self->findChild<RowCover*>(QStringLiteral("cover")))
            cover->setImage(image);
    });
}

QString ReleaseRow::titleText() const
{
    return m_title->text();
}

// Built from the input again, because the label holds HTML with a coloured dot.
QString ReleaseRow::authorText() const
{
    return ReleaseRowText::authorLine(m_input);
}

// Reads the widgets rather than the input, so it reports what the row really shows. Hidden facts
// count as empty, and the answer is the same before the row is on screen.
QString ReleaseRow::factText() const
{
    const FactWidgets f = factWidgets(m_facts);
    auto shown = [this](auto* w) { return w->isVisibleTo(m_facts) ? w->text() : QString(); };
    return ReleaseRowText::joinedFacts({shown(f.runtime), shown(f.chapters), shown(f.language)});
}

// Leaves out the "▥ " sign that the label puts in front of the series.
QString ReleaseRow::seriesText() const
{
    return m_series->isVisibleTo(this) ? ReleaseRowText::seriesLine(m_input.release) : QString();
}

ReleaseRowText::FitMark ReleaseRow::durationMark() const
{
    return factWidgets(m_facts).durationIcon->mark();
}

ReleaseRowText::FitMark ReleaseRow::chapterMark() const
{
    return factWidgets(m_facts).chapterIcon->mark();
}

void ReleaseRow::changeEvent(QEvent* event)
{
    // rebuild() sets no palette on the row, so it does not bring about another palette change and
    // call itself again.
    if (event->type() == QEvent::PaletteChange)
        rebuild();
    QWidget::changeEvent(event);
}
