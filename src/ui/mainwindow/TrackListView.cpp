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
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QTimer>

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

TracksListView::TracksListView(QWidget* parent) : QTreeView(parent)
{
    setObjectName(QStringLiteral("mainwindow.tracklist"));
    m_model = new QStandardItemModel(0, 3, this);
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

// Sets a value only when it differs, so an unchanged row announces nothing.
void setIfChanged(QStandardItem* item, const QVariant& value, int role)
{
    if (item->data(role) != value)
        item->setData(value, role);
}

} // namespace

void TracksListView::fillRow(QStandardItem* number, QStandardItem* title, QStandardItem* duration, int row,
                             const Track& track)
{
    const QString numberShown = numberText(row);
    const QString titleShown = track.title();
    const QString durationShown = DurationFormatter::format(track.duration());
    setIfChanged(number, numberShown, Qt::DisplayRole);
    setIfChanged(title, titleShown, Qt::DisplayRole);
    setIfChanged(title, titleShown, Qt::ToolTipRole);
    setIfChanged(duration, durationShown, Qt::DisplayRole);
    const QString spoken = QStringLiteral("%1, %2, %3").arg(numberShown, titleShown, durationShown);
    for (QStandardItem* item : {number, title, duration}) {
        setIfChanged(item, track.id(), idRole);
        setIfChanged(item, spoken, Qt::AccessibleTextRole);
    }
}

void TracksListView::setTracks(const QList<Track>& tracks)
{
    // Many rows are filled with the model quiet and then announced at once:
    // a view told of every row alone spends time on each, and thousands of
    // files would hold the window for seconds.
    if (sameRows(m_tracks, tracks)) {
        // The same rows (a format pass adds facts to the tracks): only rows
        // whose shown values changed are touched; the selection stays.
        const QList<Track> before = std::exchange(m_tracks, tracks);
        QList<int> changed;
        {
            const QSignalBlocker quiet(m_model);
            // Rows still to be filled take their values from the new list then.
            for (int i = 0; i < int(m_filledRows); ++i)
                if (before.at(i).title() != tracks.at(i).title() || before.at(i).duration() != tracks.at(i).duration()) {
                    fillRow(m_model->item(i, NumberColumn), m_model->item(i, TitleColumn),
                            m_model->item(i, DurationColumn), i, tracks.at(i));
                    changed.append(i);
                }
        }
        // A few rows are named one by one, many as the one span they cover.
        constexpr qsizetype rowsNamedAlone = 32;
        if (changed.size() > rowsNamedAlone) {
            emit m_model->dataChanged(m_model->index(changed.first(), NumberColumn),
                                      m_model->index(changed.last(), DurationColumn));
            return;
        }
        for (const int row : changed)
            emit m_model->dataChanged(m_model->index(row, NumberColumn), m_model->index(row, DurationColumn));
        return;
    }
    const QSet<QUuid> keep = selection();
    m_tracks = tracks;
    m_settingSelection = true;
    // The old rows go and the new ones come in one announcement each; their
    // values are filled quietly, a portion per turn of the event loop, each
    // portion announced as one span: thousands of rows never hold the window
    // at once.
    m_model->removeRows(0, m_model->rowCount());
    m_model->insertRows(0, int(tracks.size()));
    m_filledRows = 0;
    const quint64 fill = ++m_fill;
    fillRows(rowsFilledAtOnce);
    m_settingSelection = false;
    setSelection(keep);
    if (m_filledRows < m_tracks.size())
        QTimer::singleShot(0, this, [this, fill] { fillRemainingRows(fill); });
}

void TracksListView::fillRemainingRows(quint64 fill)
{
    if (fill != m_fill || m_filledRows >= m_tracks.size())
        return;
    fillRows(rowsFilledPerTurn);
    if (m_filledRows < m_tracks.size())
        QTimer::singleShot(0, this, [this, fill] { fillRemainingRows(fill); });
}

void TracksListView::fillRows(qsizetype count)
{
    const int first = int(m_filledRows);
    const int end = int(std::min<qsizetype>(m_tracks.size(), m_filledRows + count));
    if (first >= end)
        return;
    {
        const QSignalBlocker quiet(m_model);
        const QFont digits = monospacedDigits(font());
        const QColor secondary = Symbols::secondary(palette());
        for (int i = first; i < end; ++i) {
            auto* number = new QStandardItem;
            number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            number->setFont(digits);
            number->setForeground(secondary);
            number->setEditable(false);
            auto* title = new QStandardItem;
            auto* duration = new QStandardItem;
            duration->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            duration->setFont(digits);
            duration->setForeground(secondary);
            duration->setEditable(false);
            fillRow(number, title, duration, i, m_tracks.at(i));
            m_model->setItem(i, NumberColumn, number);
            m_model->setItem(i, TitleColumn, title);
            m_model->setItem(i, DurationColumn, duration);
        }
    }
    m_filledRows = end;
    emit m_model->dataChanged(m_model->index(first, NumberColumn), m_model->index(end - 1, DurationColumn));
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
    return m_model->index(row, column).data().toString();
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
    const QColor secondary = Symbols::secondary(palette());
    {
        const QSignalBlocker quiet(m_model);
        for (int row = 0; row < int(m_filledRows); ++row) {
            m_model->item(row, NumberColumn)->setForeground(secondary);
            m_model->item(row, DurationColumn)->setForeground(secondary);
        }
    }
    if (m_model->rowCount() > 0)
        emit m_model->dataChanged(m_model->index(0, NumberColumn),
                                  m_model->index(m_model->rowCount() - 1, DurationColumn));
}

void TracksListView::changeEvent(QEvent* event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyStyles();
}
