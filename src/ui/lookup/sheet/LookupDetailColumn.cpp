/*
 * Builds a column of labels and a chapter list once, then refills it from a Content value each
 * time setContent runs. The constructor creates the widgets without the release's texts;
 * setContent fills them and hides the sections that have nothing to show. The description has two
 * possible places, under the details or in a section below the chapters, and the source decides
 * which one is used. The two static functions hold the rules for the detail rows and for the lower
 * description section, and can be asked without a widget.
 */
#include "ui/lookup/sheet/LookupDetailColumn.h"

#include "import/tags/MetaParsing.h"
#include "model/DurationFormatter.h"
#include "platform/Localization.h"
#include "ui/components/Symbols.h"
#include "ui/lookup/sheet/ReleaseRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// Side of the square cover area in logical pixels; setContent multiplies it by the device pixel
// ratio when it scales the picture.
constexpr int coverSide = 140;

// Gives an empty string when the release has no description, so callers can test the result with
// isEmpty() instead of looking at the optional.
QString descriptionText(const LookupRelease& release)
{
    return release.releaseDescription ? MetaParsing::strippingHTML(*release.releaseDescription).trimmed() : QString();
}

} // namespace

LookupDetailColumn::LookupDetailColumn(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("metadata.lookup.detail"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    m_cover = new QLabel(this);
    m_cover->setObjectName(QStringLiteral("metadata.lookup.detail.cover"));
    m_cover->setFixedSize(coverSide, coverSide);
    m_cover->setAlignment(Qt::AlignCenter);
    header->addWidget(m_cover, 0, Qt::AlignTop);
    auto* details = new QVBoxLayout;
    details->setSpacing(4);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("metadata.lookup.detail.title"));
    m_title->setWordWrap(true);
    // This copy of the title's font, made bold, is used again for both section headers further
    // down.
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_lines = new QLabel(this);
    m_lines->setObjectName(QStringLiteral("metadata.lookup.detail.lines"));
    // setContent builds HTML for this label, so the format is fixed and not left to Qt's
    // detection.
    m_lines->setTextFormat(Qt::RichText);
    m_lines->setWordWrap(true);
    m_inlineDescription = new QLabel(this);
    m_inlineDescription->setObjectName(QStringLiteral("metadata.lookup.detail.inlineDescription"));
    m_inlineDescription->setWordWrap(true);
    // Markup is already stripped from the description; plain text keeps any remaining "<" or "&"
    // from being read as HTML.
    m_inlineDescription->setTextFormat(Qt::PlainText);
    details->addWidget(m_title);
    details->addWidget(m_lines);
    details->addWidget(m_inlineDescription);
    details->addStretch(1);
    header->addLayout(details, 1);
    column->addLayout(header);

    m_chapters = new QWidget(this);
    m_chapters->setObjectName(QStringLiteral("metadata.lookup.chapters"));
    auto* chapters = new QVBoxLayout(m_chapters);
    chapters->setContentsMargins(0, 0, 0, 0);
    chapters->setSpacing(6);
    m_chaptersHeader = new QLabel(m_chapters);
    m_chaptersHeader->setFont(bold);
    m_chapterList = new QListWidget(m_chapters);
    m_chapterList->setObjectName(QStringLiteral("metadata.lookup.chapterList"));
    m_chapterList->setSelectionMode(QAbstractItemView::NoSelection);
    m_chapterList->setMinimumHeight(160);
    chapters->addWidget(m_chaptersHeader);
    chapters->addWidget(m_chapterList);
    column->addWidget(m_chapters);

    m_descriptionSection = new QWidget(this);
    m_descriptionSection->setObjectName(QStringLiteral("metadata.lookup.descriptionSection"));
    auto* description = new QVBoxLayout(m_descriptionSection);
    description->setContentsMargins(0, 0, 0, 0);
    description->setSpacing(4);
    m_descriptionHeader = new QLabel(m_descriptionSection);
    m_descriptionHeader->setFont(bold);
    m_description = new QLabel(m_descriptionSection);
    m_description->setWordWrap(true);
    m_description->setTextFormat(Qt::PlainText);
    description->addWidget(m_descriptionHeader);
    description->addWidget(m_description);
    column->addWidget(m_descriptionSection);
    column->addStretch(1);
}

// Tests the stored description as it came, before stripping. Audible and MusicBrainz give false
// whatever the release holds, because setContent puts their description under the details.
bool LookupDetailColumn::showsDescriptionSection(MetadataSource source, const LookupRelease& release)
{
    return source != MetadataSource::audible && source != MetadataSource::musicBrainz
        && release.releaseDescription && !release.releaseDescription->isEmpty();
}

// The order of the add calls is the order of the rows on screen.
QList<std::pair<QString, QString>> LookupDetailColumn::detailLines(const LookupRelease& r)
{
    auto label = [](const char* key, const char* english) {
        return Localization::text(key, english, "Detail row label in the lookup sheet");
    };
    QList<std::pair<QString, QString>> lines;
    // Skips a missing value and one made of whitespace only, such as "  ". The trimming serves the
    // test alone: a kept value is appended with its own spaces.
    auto add = [&](QString name, const std::optional<QString>& value) {
        if (value && !value->trimmed().isEmpty())
            lines.append({std::move(name), *value});
    };
    add(label("metadata.lookup.detail.author", "Author"), r.artist);
    add(label("metadata.lookup.detail.narrator", "Narrator"), r.narrator);
    add(label("metadata.lookup.detail.series", "Series"), ReleaseRowText::seriesLine(r));
    add(label("metadata.lookup.detail.year", "Year"),
        r.date ? std::optional<QString>(ReleaseRowText::year(*r.date)) : std::nullopt);
    // A runtime of 0 or less counts as unknown and gets no row.
    if (r.runtimeMinutes && *r.runtimeMinutes > 0)
        add(label("metadata.lookup.detail.duration", "Duration"), ReleaseRowText::compactMinutes(*r.runtimeMinutes));
    add(label("metadata.lookup.detail.language", "Language"),
        r.language ? std::optional<QString>(ReleaseRowText::capitalizedLanguage(*r.language)) : std::nullopt);
    add(label("metadata.lookup.detail.genre", "Genre"), r.genre);
    return lines;
}

// Rewrites each part from the given content, so nothing from the release shown before remains in
// the texts or the list.
void LookupDetailColumn::setContent(const Content& c)
{
    if (c.cover && !c.cover->isNull()) {
        const qreal dpr = devicePixelRatioF();
        // Scales to physical pixels and then marks the image with the ratio. At a ratio of 2, a
        // 600x300 cover becomes 280x140 pixels and is drawn 140x70, centred in the square.
        QImage scaled = c.cover->scaled(QSize(coverSide, coverSide) * dpr, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        scaled.setDevicePixelRatio(dpr);
        m_cover->setPixmap(QPixmap::fromImage(scaled));
    } else {
        m_cover->setPixmap({});
        m_cover->setText(c.loadingCover ? QStringLiteral("…") : QString());
        QPalette pal = m_cover->palette();
        m_cover->setAutoFillBackground(true);
        pal.setColor(QPalette::Window, Symbols::withOpacity(Symbols::secondary(pal), 0.12));
        m_cover->setPalette(pal);
    }
    m_title->setText(c.release.title);
    QString html;
    const QString secondary = Symbols::secondary(palette()).name(QColor::HexArgb);
    // Names and values are escaped because they go into HTML. The three-argument arg() replaces
    // its places in one pass, so a "%1" inside a title is not filled in again.
    for (const auto& [name, value] : detailLines(c.release))
        html += QStringLiteral("<span style=\"color:%1\">%2</span>&nbsp;&nbsp;%3<br/>")
                    .arg(secondary, name.toHtmlEscaped(), value.toHtmlEscaped());
    m_lines->setText(html);
    // Audible and MusicBrainz show the description under the details.
    const QString description = descriptionText(c.release);
    const bool inlineDescription = (c.source == MetadataSource::audible || c.source == MetadataSource::musicBrainz)
        && !description.isEmpty();
    m_inlineDescription->setVisible(inlineDescription);
    m_inlineDescription->setText(inlineDescription ? description : QString());

    m_chapters->setVisible(!c.tracks.isEmpty());
    m_chaptersHeader->setText(
        Localization::text("metadata.lookup.chapters.header", "Chapters", "Chapters section header"));
    m_chapterList->clear();
    // Start time in milliseconds for a track without its own offset. Lengths of 60000 and 30000
    // without offsets give starts 0 and 60000, and the next track starts at 90000. A track with an
    // offset restarts the count from there, and one without a length leaves it unchanged.
    qint64 running = 0;
    for (const LookupTrack& t : c.tracks) {
        const qint64 start = t.startOffsetMs.value_or(running);
        if (t.durationMs)
            running = start + *t.durationMs;
        m_chapterList->addItem(DurationFormatter::formatWithFraction(start) + QStringLiteral("  ")
                               + t.title);
    }

    const bool section = showsDescriptionSection(c.source, c.release);
    m_descriptionSection->setVisible(section);
    m_descriptionHeader->setText(
        Localization::text("metadata.lookup.description.header", "Description", "Description section header"));
    m_description->setText(section ? description : QString());
}
