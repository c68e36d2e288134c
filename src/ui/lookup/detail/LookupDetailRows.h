#pragma once

// What the detail pane says about a found book: the labelled facts beside
// the cover (title, author, narrator, series, year, duration, language,
// genre), the description under them for Audible and MusicBrainz, and the
// "Description" section for the other catalogues.

#include "lookup/LookupRecords.h"

#include <QWidget>

#include <optional>

class ClampedText;
class ExpandableDescriptionView;
class QGridLayout;
class QLabel;
class QVBoxLayout;

struct LookupDetailRow {
    LookupMetadataField field = LookupMetadataField::title; // the nearest field (duration: none, see `isDuration`)
    bool isDuration = false;
    QString label;
    QString value;
    bool operator==(const LookupDetailRow&) const = default;
};

namespace LookupDetailText {

// The release's minutes: `runtimeMinutes` when stated (whatever its value),
// else the minutes of the chapter list held for it.
std::optional<int> releaseMinutes(const LookupRelease& release, std::optional<int> cachedRuntimeMinutes);
// The shown rows, in order; rows without a value are left out.
QList<LookupDetailRow> rows(const LookupRelease& release, std::optional<int> cachedRuntimeMinutes);
// Compact minutes with a hair space after the last digit of each number.
QString kernedDuration(const QString& compact);
// The description as plain text (HTML removed); empty when there is none.
QString plainDescription(const LookupRelease& release);
// Audible and MusicBrainz show the description under the rows (2 lines).
bool showsInlineDescription(MetadataSource source, const LookupRelease& release);
// The other three show it in its own section (6 lines).
bool showsDescriptionSection(MetadataSource source, const LookupRelease& release);

} // namespace LookupDetailText

// The rows beside the cover, and the folded description for Audible and MusicBrainz.
class LookupDetailRowsView : public QWidget {
    Q_OBJECT
public:
    // The labels' column at its narrowest; a longer language widens it.
    static constexpr int labelWidth = 52;
    explicit LookupDetailRowsView(QWidget* parent = nullptr);

    void setRelease(const LookupRelease& release, MetadataSource source, std::optional<int> cachedRuntimeMinutes);
    const QList<LookupDetailRow>& rows() const { return m_rows; }
    // The shown value widgets, one per row.
    QList<ClampedText*> valueViews() const { return m_values; }
    ExpandableDescriptionView* description() const { return m_description; }
    bool showsDescription() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void rebuild();
    QList<LookupDetailRow> m_rows;
    QList<ClampedText*> m_values;
    QList<QWidget*> m_rowWidgets;
    QVBoxLayout* m_layout;
    QWidget* m_divider;
    ExpandableDescriptionView* m_description;
};

// "Description" and the description folded to 6 lines.
class LookupDescriptionSection : public QWidget {
    Q_OBJECT
public:
    explicit LookupDescriptionSection(QWidget* parent = nullptr);
    void setRelease(const LookupRelease& release);
    ExpandableDescriptionView* description() const { return m_description; }
    QLabel* header() const { return m_header; }

private:
    QLabel* m_header;
    ExpandableDescriptionView* m_description;
};
