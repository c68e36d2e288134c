#pragma once
// The library window's first column: filters over the library's books with
// live counts (All Books, Edited, the Health and Formats sections). Choosing
// a row announces the filter on the library bus; the books column follows.

#include "library/LibraryBookSummary.h"
#include "library/LibrarySourcesFilter.h"
#include "library/SourceReachability.h"

#include <QHash>
#include <QPointer>
#include <QSettings>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

class LibraryStore;
class QTreeWidget;
class QTreeWidgetItem;

// What the column decides, apart from its widgets: the highlighted row, the
// filter in force and the two stored section flags.
class LibrarySourcesColumnState {
public:
    enum class Group { top, health, formats };

    static constexpr const char* healthExpandedKey = "library.sources.healthExpanded";
    static constexpr const char* formatsExpandedKey = "library.sources.formatsExpanded";

    // `settings` null: the application's store.
    explicit LibrarySourcesColumnState(QSettings* settings = nullptr);

    // "m4b", "mp3", "m4a": the formats with a row of their own.
    static const QStringList& coreFormats();
    static Group group(const LibrarySourcesFilter& filter);
    // The books the books column lists for `filter` before a search narrows it.
    static int bookCount(const LibrarySourcesFilter& filter, const std::vector<LibraryBookSummary>& summaries,
                         const QHash<QUuid, SourceReachability::Status>& reachability);
    // Every row's filter, in the column's order.
    static std::vector<LibrarySourcesFilter> rowFilters();

    const std::optional<LibrarySourcesFilter>& selection() const { return m_selection; }
    const LibrarySourcesFilter& activeFilter() const { return m_activeFilter; }
    bool isExpanded(Group group) const;

    // The list's selection changed (the user chose a row, or it emptied).
    void selectionChanged(const std::optional<LibrarySourcesFilter>& selection);
    // A section was opened or closed; the flag is stored at once.
    void setExpanded(Group group, bool expanded);
    // "tolvane.library.resetViewFilters".
    void reset();

private:
    QSettings& settings() const;

    QSettings* m_settings;
    mutable std::optional<QSettings> m_ownSettings;
    std::optional<LibrarySourcesFilter> m_selection = LibrarySourcesFilter();
    LibrarySourcesFilter m_activeFilter;
    bool m_healthExpanded = true;
    bool m_formatsExpanded = true;
};

class LibrarySourcesColumn : public QWidget {
    Q_OBJECT
public:
    // From this many books on, the rows' counts are made off the window's
    // thread and shown when they are ready.
    static constexpr size_t backgroundCountBooks = 2000;

    // `settings` null: the application's store.
    explicit LibrarySourcesColumn(LibraryStore* store, QSettings* settings = nullptr, QWidget* parent = nullptr);

    const LibrarySourcesColumnState& state() const { return m_state; }
    QTreeWidget* list() const { return m_list; }
    // The count shown on the row of `filter` (-1 when there is no such row).
    int shownCount(const LibrarySourcesFilter& filter) const;
    // Collapses or opens a section as its disclosure control would.
    void setSectionExpanded(LibrarySourcesColumnState::Group group, bool expanded);
    // Chooses a row as a click would (none: empties the selection).
    void choose(const std::optional<LibrarySourcesFilter>& filter);

    // As wide as its widest row needs, indented and with its count, in the
    // active language and font.
    QSize minimumSizeHint() const override;

private:
    void build();
    // Sets every row and section title in the active language.
    void retranslate();
    // The names a screen reader reads for the list and its two columns.
    void nameForScreenReaders();
    void refreshCounts();
    // The counts, the section titles and the symbols in the list's own
    // palette (again as it changes: a dark theme, a style sheet).
    void applyColors();
    using Reachability = QHash<QUuid, SourceReachability::Status>;
    // Every row's count, in the order of the rows' filters; any thread.
    static std::vector<int> countsOf(const std::vector<LibraryBookSummary>& summaries, const Reachability& reachability);
    void showCounts(const std::vector<int>& counts);
    void showStateSelection();
    void listSelectionChanged();
    void sectionToggled(QTreeWidgetItem* item, bool expanded);
    QTreeWidgetItem* itemFor(const LibrarySourcesFilter& filter) const;

    QPointer<LibraryStore> m_store;
    LibrarySourcesColumnState m_state;
    QTreeWidget* m_list = nullptr;
    QTreeWidgetItem* m_health = nullptr;
    QTreeWidgetItem* m_formats = nullptr;
    QHash<QString, QTreeWidgetItem*> m_rows; // by the filter's raw value
    bool m_syncing = false;
    bool m_counting = false;
    bool m_countAgain = false;
};
