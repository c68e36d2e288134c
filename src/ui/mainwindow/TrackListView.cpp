#include "ui/mainwindow/TrackListView.h"

#include "book/ChapterViewModel.h"
#include "model/DurationFormatter.h"
#include "ui/components/Symbols.h"

#include <QApplication>
#include <QClipboard>
#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QAbstractTableModel>
#include <QStyledItemDelegate>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

constexpr int idRole = Qt::UserRole + 1;

// The digits of the interface font are of equal width already; the numbers
// and durations keep their columns through right alignment.
QFont monospacedDigits(QFont font)
{
    font.setStyleHint(QFont::SansSerif, QFont::PreferMatch);
    return font;
}

// The title opens, on a double click, as read-only text: the user selects
// some or all of it and copies it. Nothing is ever written back.
class SelectableTitleDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        auto* text = new QLineEdit(parent);
        text->setObjectName(QStringLiteral("mainwindow.tracklist.titleText"));
        text->setReadOnly(true);
        text->setFrame(false);
        return text;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        auto* text = static_cast<QLineEdit*>(editor);
        text->setText(index.data(Qt::DisplayRole).toString());
        text->selectAll();
    }
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
};

} // namespace

// The rows of the list, read from its tracks as they are shown.
class TrackRowsModel : public QAbstractTableModel {
public:
    TrackRowsModel(const QList<Track>& tracks, QObject* parent) : QAbstractTableModel(parent), m_tracks(tracks) {}

    // The look of the number and duration columns.
    void setLook(const QFont& digits, const QColor& secondary)
    {
        m_digits = digits;
        m_secondary = secondary;
    }
    // Around a change of the list the view holds.
    void beginChange(qsizetype removed, qsizetype inserted)
    {
        m_rows = removed;
        if (removed > 0) {
            beginRemoveRows({}, 0, int(removed) - 1);
            m_rows = 0;
            endRemoveRows();
        }
        if (inserted > 0)
            beginInsertRows({}, 0, int(inserted) - 1);
        m_inserting = inserted;
    }
    void endChange()
    {
        m_rows = m_inserting;
        if (std::exchange(m_inserting, 0) > 0)
            endInsertRows();
    }
    void rowsChanged(int first, int last)
    {
        emit dataChanged(index(first, TracksListView::NumberColumn), index(last, TracksListView::DurationColumn));
    }

    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        if (!index.isValid())
            return Qt::NoItemFlags;
        const Qt::ItemFlags shown = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
        // Only the title opens, and only as selectable text.
        return index.column() == TracksListView::TitleColumn ? shown | Qt::ItemIsEditable : shown;
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= m_rows || index.row() >= m_tracks.size())
            return {};
        const Track& track = m_tracks.at(index.row());
        const bool figures = index.column() != TracksListView::TitleColumn;
        switch (role) {
        case Qt::DisplayRole: return text(index.row(), index.column(), track);
        case Qt::ToolTipRole:
            return index.column() == TracksListView::TitleColumn ? QVariant(track.title()) : QVariant();
        case Qt::AccessibleTextRole:
            return QStringLiteral("%1, %2, %3")
                .arg(TracksListView::numberText(index.row()), track.title(), DurationFormatter::format(track.duration()));
        case idRole: return track.id();
        case Qt::TextAlignmentRole: return figures ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter)) : QVariant();
        case Qt::FontRole: return figures ? QVariant(m_digits) : QVariant();
        case Qt::ForegroundRole: return figures ? QVariant(m_secondary) : QVariant();
        default: return {};
        }
    }
    static QString text(int row, int column, const Track& track)
    {
        switch (column) {
        case TracksListView::NumberColumn: return TracksListView::numberText(row);
        case TracksListView::TitleColumn: return track.title();
        default: return DurationFormatter::format(track.duration());
        }
    }

private:
    const QList<Track>& m_tracks;
    // The rows the view was told of (the tracks while a change is announced).
    qsizetype m_rows = 0;
    qsizetype m_inserting = 0;
    QFont m_digits;
    QColor m_secondary;
};

TracksListView::TracksListView(QWidget* parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("mainwindow.tracklist"));
    m_model = new TrackRowsModel(m_tracks, this);
    setModel(m_model);
    setHeaderHidden(true);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // Only the title opens, and only as selectable text.
    setEditTriggers(QAbstractItemView::DoubleClicked);
    setItemDelegateForColumn(TitleColumn, new SelectableTitleDelegate(this));
    setAllColumnsShowFocus(true);
    setFrameShape(QFrame::NoFrame);
    // Inset list: rows keep a margin from the edges.
    setViewportMargins(8, 4, 8, 4);
    setStyleSheet(QStringLiteral("QTreeView::item { padding: 4px 0px; }"));
    header()->setStretchLastSection(false);
    header()->setSectionResizeMode(NumberColumn, QHeaderView::Fixed);
    header()->setSectionResizeMode(TitleColumn, QHeaderView::Stretch);
    header()->setSectionResizeMode(DurationColumn, QHeaderView::Fixed);
    // 28 and 40 points for the texts, 8 points between the items.
    header()->resizeSection(NumberColumn, 28 + 8);
    header()->resizeSection(DurationColumn, 40 + 8);
    applyStyles();
}

TracksListView* TracksListView::boundTo(ChapterViewModel* vm, QWidget* parent)
{
    auto* list = new TracksListView(parent);
    if (!vm)
        return list;
    list->setTracks(vm->sortedTracks());
    list->setSelection(vm->selection());
    // Writers assign the tracks and then announce the change is complete
    // (tracksDidChange): the list reads the sorted tracks after both.
    // Changes announced in one turn of the event loop are shown once.
    auto pending = std::make_shared<bool>(false);
    connect(vm, &ChapterViewModel::tracksChanged, list, [list, vm, pending] {
        if (*pending)
            return;
        *pending = true;
        QMetaObject::invokeMethod(
            list,
            [list, vm, pending] {
                *pending = false;
                list->setTracks(vm->sortedTracks());
                list->setSelection(vm->selection());
            },
            Qt::QueuedConnection);
    });
    connect(vm, &ChapterViewModel::selectionChanged, list,
            [list](const QSet<QUuid>& selection) { list->setSelection(selection); });
    connect(list, &TracksListView::selectionEdited, vm, [vm](const QSet<QUuid>& ids) {
        if (ids != vm->selection())
            vm->setSelection(ids);
    });
    return list;
}

QString TracksListView::numberText(int index)
{
    return QStringLiteral("%1").arg(index + 1, 2, 10, QLatin1Char('0'));
}

namespace {

// The same tracks in the same order: only their shown values may differ.
bool sameRows(const QList<Track>& a, const QList<Track>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a.at(i).id() != b.at(i).id())
            return false;
    return true;
}

} // namespace

void TracksListView::setTracks(const QList<Track>& tracks)
{
    if (sameRows(m_tracks, tracks)) {
        // The same rows (a format pass adds facts to the tracks): only rows
        // whose shown values changed are announced; the selection stays.
        const QList<Track> before = std::exchange(m_tracks, tracks);
        QList<int> changed;
        for (int i = 0; i < int(tracks.size()); ++i)
            if (before.at(i).title() != tracks.at(i).title() || before.at(i).duration() != tracks.at(i).duration())
                changed.append(i);
        // A few rows are named one by one, many as the one span they cover.
        constexpr qsizetype rowsNamedAlone = 32;
        if (changed.size() > rowsNamedAlone) {
            m_model->rowsChanged(changed.first(), changed.last());
            return;
        }
        for (const int row : changed)
            m_model->rowsChanged(row, row);
        return;
    }
    // The old rows go and the new ones come in one announcement each, their
    // values with them.
    const QSet<QUuid> keep = selection();
    m_settingSelection = true;
    m_model->beginChange(m_tracks.size(), tracks.size());
    m_tracks = tracks;
    m_model->endChange();
    m_settingSelection = false;
    setSelection(keep);
}

QSet<QUuid> TracksListView::selection() const
{
    QSet<QUuid> ids;
    if (!selectionModel())
        return ids;
    // By the list, not the rows' values: a row may still wait for its values.
    for (const QModelIndex& index : selectionModel()->selectedRows(TitleColumn))
        if (index.row() < m_tracks.size())
            ids.insert(m_tracks.at(index.row()).id());
    return ids;
}

void TracksListView::setSelection(const QSet<QUuid>& ids)
{
    if (ids == selection())
        return;
    m_settingSelection = true;
    QItemSelection chosen;
    for (int row = 0; row < m_model->rowCount() && row < m_tracks.size(); ++row)
        if (ids.contains(m_tracks.at(row).id()))
            chosen.select(m_model->index(row, 0), m_model->index(row, DurationColumn));
    selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    m_settingSelection = false;
}

QString TracksListView::selectedTitles() const
{
    QStringList titles;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (selectionModel()->isRowSelected(row, QModelIndex()))
            titles.append(rowText(row, TitleColumn));
    return titles.join(QLatin1Char('\n'));
}

void TracksListView::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy)) {
        const QString titles = selectedTitles();
        if (!titles.isEmpty())
            QApplication::clipboard()->setText(titles);
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

QString TracksListView::rowText(int row, Column column) const
{
    return row >= 0 && row < m_tracks.size() ? TrackRowsModel::text(row, column, m_tracks.at(row)) : QString();
}

QString TracksListView::rowAccessibleText(int row) const
{
    return m_model->index(row, TitleColumn).data(Qt::AccessibleTextRole).toString();
}

void TracksListView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTreeView::selectionChanged(selected, deselected);
    if (!m_settingSelection)
        emit selectionEdited(selection());
}

void TracksListView::applyStyles()
{
    m_model->setLook(monospacedDigits(font()), Symbols::secondary(palette()));
    if (m_model->rowCount() > 0)
        m_model->rowsChanged(0, m_model->rowCount() - 1);
}

void TracksListView::changeEvent(QEvent* event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
        applyStyles();
}
