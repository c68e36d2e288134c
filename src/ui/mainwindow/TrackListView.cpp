#include "ui/mainwindow/TrackListView.h"

#include "book/ChapterViewModel.h"
#include "model/DurationFormatter.h"
#include "ui/components/Symbols.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QStandardItemModel>

#include <memory>

namespace {

constexpr int idRole = Qt::UserRole + 1;

// The digits of the interface font are of equal width already; the numbers
// and durations keep their columns through right alignment.
QFont monospacedDigits(QFont font)
{
    font.setStyleHint(QFont::SansSerif, QFont::PreferMatch);
    return font;
}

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
    setEditTriggers(QAbstractItemView::NoEditTriggers);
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

void TracksListView::setTracks(const QList<Track>& tracks)
{
    const QSet<QUuid> keep = selection();
    m_tracks = tracks;
    m_settingSelection = true;
    m_model->removeRows(0, m_model->rowCount());
    const QFont digits = monospacedDigits(font());
    for (int i = 0; i < tracks.size(); ++i) {
        const Track& track = tracks.at(i);
        auto* number = new QStandardItem(numberText(i));
        number->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        number->setFont(digits);
        auto* title = new QStandardItem(track.title());
        title->setToolTip(track.title());
        auto* duration = new QStandardItem(DurationFormatter::format(track.duration()));
        duration->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        duration->setFont(digits);
        const QString spoken =
            QStringLiteral("%1, %2, %3").arg(number->text(), title->text(), duration->text());
        for (QStandardItem* item : {number, title, duration}) {
            item->setData(track.id(), idRole);
            item->setData(spoken, Qt::AccessibleTextRole);
        }
        m_model->appendRow({number, title, duration});
    }
    applyStyles();
    m_settingSelection = false;
    setSelection(keep);
}

QSet<QUuid> TracksListView::selection() const
{
    QSet<QUuid> ids;
    if (!selectionModel())
        return ids;
    for (const QModelIndex& index : selectionModel()->selectedRows(TitleColumn))
        ids.insert(index.data(idRole).toUuid());
    return ids;
}

void TracksListView::setSelection(const QSet<QUuid>& ids)
{
    if (ids == selection())
        return;
    m_settingSelection = true;
    QItemSelection chosen;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (ids.contains(m_model->index(row, TitleColumn).data(idRole).toUuid()))
            chosen.select(m_model->index(row, 0), m_model->index(row, DurationColumn));
    selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    m_settingSelection = false;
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
    for (int row = 0; row < m_model->rowCount(); ++row) {
        m_model->item(row, NumberColumn)->setForeground(secondary);
        m_model->item(row, DurationColumn)->setForeground(secondary);
    }
}

void TracksListView::changeEvent(QEvent* event)
{
    QTreeView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyStyles();
}
