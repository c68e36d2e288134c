/*
 * Turns a release into label and value rows and displays them, with the description either below
 * the rows or in a section of its own. The functions in LookupDetailText decide what appears,
 * passing texts through the view model's helpers first; the widgets only lay out the result. Row
 * widgets are not updated in place: a different row list or a palette change deletes them and
 * builds new ones. The divider and the inline description stay in the layout throughout.
 */
#include "ui/lookup/detail/LookupDetailRows.h"

#include "import/tags/MetaParsing.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/lookup/MetadataLookupViewModel.h"
#include "ui/lookup/detail/BannerText.h"
#include "ui/lookup/detail/ClampedText.h"
#include "ui/lookup/detail/ExpandableDescriptionView.h"
#include "ui/lookup/detail/LookupFonts.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace LookupDetailText {

namespace {
bool present(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}
} // namespace

std::optional<int> releaseMinutes(const LookupRelease& release, std::optional<int> cachedRuntimeMinutes)
{
    // Presence decides, not size: a release that states 0 minutes yields 0 even when 300 are
    // cached, and rows() then leaves the duration out.
    if (release.runtimeMinutes)
        return release.runtimeMinutes;
    return cachedRuntimeMinutes;
}

// Appends a hair space (U+200A) after each run of digits, also at the end of the text. "12h 5m"
// gets one after "12" and one after "5", but none between the 1 and the 2.
QString kernedDuration(const QString& compact)
{
    QString out;
    for (qsizetype i = 0; i < compact.size(); ++i) {
        out += compact[i];
        // The bounds test comes first, so the character after the last one is never read.
        const bool lastDigit = compact[i].isDigit() && (i + 1 >= compact.size() || !compact[i + 1].isDigit());
        if (lastDigit)
            out += QChar(0x200A);
    }
    return out;
}

QList<LookupDetailRow> rows(const LookupRelease& release, std::optional<int> cachedRuntimeMinutes)
{
    // Every value as Apply would write it: no control or direction
    // characters, and never more of it than a field keeps. A value that is
    // blank when cleaned has no row.
    using K = MetadataSanitizer::FieldKind;
    using F = LookupMetadataField;
    auto shown = [](const std::optional<QString>& text, K kind) {
        return text ? MetadataLookupViewModel::shownText(*text, kind) : QString();
    };
    QList<LookupDetailRow> out;
    // Rows appear in the order of these calls, and an empty value adds nothing.
    auto add = [&out](F field, const QString& label, const QString& value) {
        if (!value.isEmpty())
            out << LookupDetailRow {field, false, label, value};
    };
    // Appended directly instead of through add, so the title row stays even when its value is
    // blank and the list is never empty.
    out << LookupDetailRow {F::title, false, Localization::text("metadata.lookup.detail.title", "Title"),
                            shown(release.title, K::title)};
    add(F::author, Localization::text("metadata.lookup.detail.author", "Author"), shown(release.artist, K::author));
    add(F::narrator, Localization::text("metadata.lookup.detail.narrator", "Narrator"),
        shown(release.narrator, K::narrator));
    add(F::series, Localization::text("metadata.lookup.detail.series", "Series"),
        MetadataLookupViewModel::seriesLine(MetadataLookupViewModel::shownSeriesName(release),
                                            shown(release.seriesPart, K::seriesName)));
    // The year Apply writes, found anywhere in the date ("May 2019", "2019-05-01").
    add(F::year, Localization::text("metadata.lookup.detail.year", "Year"),
        MetadataLookupViewModel::yearFromDate(release.date).value_or(QString()));
    // Under one minute there is no row. The duration carries F::title just as the title row does,
    // so the true flag is what tells the two apart.
    if (const std::optional<int> minutes = releaseMinutes(release, cachedRuntimeMinutes); minutes && *minutes >= 1)
        out << LookupDetailRow {F::title, true, Localization::text("metadata.lookup.detail.duration", "Duration"),
                                BannerText::compactMinutes(*minutes)};
    add(F::language, Localization::text("metadata.lookup.detail.language", "Language"),
        release.language ? MetadataLookupViewModel::shownLanguage(*release.language) : QString());
    add(F::genre, Localization::text("metadata.lookup.detail.genre", "Genre"), shown(release.genre, K::genre));
    return out;
}

QString plainDescription(const LookupRelease& release)
{
    if (!present(release.releaseDescription))
        return {};
    return MetadataLookupViewModel::descriptionText(*release.releaseDescription);
}

// The sources here and in showsDescriptionSection do not overlap, so a release's description
// appears in one place at most. A source named in neither function shows none.
bool showsInlineDescription(MetadataSource source, const LookupRelease& release)
{
    return (source == MetadataSource::audible || source == MetadataSource::musicBrainz)
           && present(release.releaseDescription);
}

bool showsDescriptionSection(MetadataSource source, const LookupRelease& release)
{
    return (source == MetadataSource::iTunes || source == MetadataSource::googleBooks || source == MetadataSource::tmdb)
           && present(release.releaseDescription);
}

} // namespace LookupDetailText

LookupDetailRowsView::LookupDetailRowsView(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("lookup.detail.rows"));
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(4);
    auto* dividerBox = new QWidget(this);
    auto* dividerLayout = new QVBoxLayout(dividerBox);
    dividerLayout->setContentsMargins(0, 2, 0, 2);
    auto* line = new QFrame(dividerBox);
    line->setFrameShape(QFrame::HLine);
    line->setForegroundRole(QPalette::Mid);
    dividerLayout->addWidget(line);
    m_divider = dividerBox;
    m_layout->addWidget(m_divider);
    m_description = new ExpandableDescriptionView(this);
    m_layout->addWidget(m_description);
    m_layout->addStretch(1);
    m_divider->hide();
    m_description->hide();
}

bool LookupDetailRowsView::showsDescription() const
{
    // isHidden reflects the view's own setting. isVisible would also be false while a parent is
    // not on screen.
    return !m_description->isHidden();
}

void LookupDetailRowsView::setRelease(const LookupRelease& release, MetadataSource source,
                                      std::optional<int> cachedRuntimeMinutes)
{
    QList<LookupDetailRow> rows = LookupDetailText::rows(release, cachedRuntimeMinutes);
    // The pane calls this on each refresh, so unchanged rows keep their widgets. The second test
    // covers the first build; after it there is at least the title row.
    if (rows != m_rows || m_rowWidgets.isEmpty()) {
        m_rows = std::move(rows);
        rebuild();
    }
    const bool inlineDescription = LookupDetailText::showsInlineDescription(source, release);
    m_divider->setVisible(inlineDescription);
    m_description->setVisible(inlineDescription);
    if (inlineDescription)
        m_description->setContent(LookupDetailText::plainDescription(release), 2, release.id);
}

void LookupDetailRowsView::rebuild()
{
    // Deleted at once rather than with deleteLater: a destroyed widget leaves its layout
    // immediately, so the indexes used below count from an empty top. This must therefore not run
    // from inside a row widget's own event handler.
    for (QWidget* w : std::as_const(m_rowWidgets))
        delete w;
    m_rowWidgets.clear();
    m_values.clear();
    const QFont caption = LookupFonts::caption(font());
    // The labels' column is as wide as its widest label in the current
    // language, and never narrower than its usual width.
    const QFontMetrics captionMetrics(caption);
    int column = labelWidth;
    // The extra 2 px leave a little room beyond the measured text. A label of 90 px asks for 92,
    // and if that exceeds labelWidth, every row's label becomes 92 wide, which keeps the values
    // aligned.
    for (const LookupDetailRow& row : std::as_const(m_rows))
        column = std::max(column, captionMetrics.horizontalAdvance(row.label) + 2);
    int at = 0;
    for (const LookupDetailRow& row : std::as_const(m_rows)) {
        auto* line = new QWidget(this);
        line->setObjectName(QStringLiteral("lookup.detail.row.%1").arg(at));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(4);
        auto* label = new QLabel(row.label, line);
        label->setFont(caption);
        label->setFixedWidth(column);
        label->setAlignment(Qt::AlignRight | Qt::AlignTop);
        QPalette lp = label->palette();
        // The colour is copied from the view's palette at this moment and does not follow later
        // changes by itself.
        lp.setColor(QPalette::WindowText, Symbols::tertiary(palette()));
        label->setPalette(lp);
        h->addWidget(label, 0, Qt::AlignTop);
        auto* value = new ClampedText(line);
        value->setFont(caption);
        value->setMaxLines(2);
        value->setTextColor(Symbols::secondary(palette()));
        value->setText(row.isDuration ? LookupDetailText::kernedDuration(row.value) : row.value);
        // The accessible name takes the plain value, so the hair spaces put into a displayed
        // duration do not reach screen readers.
        value->setAccessibleName(row.label + QStringLiteral(": ") + row.value);
        h->addWidget(value, 1, Qt::AlignTop);
        // Counting up from 0 keeps the rows in list order and above the divider, the description
        // and the stretch.
        m_layout->insertWidget(at++, line);
        // Qt does not immediately show a child created after its parent became visible, so a
        // rebuild on screen shows its rows here.
        line->show();
        m_rowWidgets << line;
        m_values << value;
    }
}

void LookupDetailRowsView::changeEvent(QEvent* event)
{
    // Only a rebuild picks up the new colours. It sets palettes on the child labels, not on this
    // view, so it does not trigger itself.
    if (event->type() == QEvent::PaletteChange)
        rebuild();
    QWidget::changeEvent(event);
}

LookupDescriptionSection::LookupDescriptionSection(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("lookup.description.section"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    m_header = new QLabel(Localization::text("metadata.lookup.description.header", "Description"), this);
    m_header->setFont(LookupFonts::headline(font()));
    layout->addWidget(m_header);
    m_description = new ExpandableDescriptionView(this);
    layout->addWidget(m_description);
    // The header is the section's only text of its own; the description comes from the release.
    // With this section as context, Qt drops the connection when it is destroyed.
    connect(&Localization::shared(), &Localization::languageChanged, this, [this] {
        m_header->setText(Localization::text("metadata.lookup.description.header", "Description"));
    });
}

void LookupDescriptionSection::setRelease(const LookupRelease& release)
{
    const QString text = LookupDetailText::plainDescription(release);
    // Visibility follows the converted text, whereas showsDescriptionSection tests the raw
    // description.
    m_description->setVisible(!text.isEmpty());
    m_description->setContent(text, 6, release.id);
}
