/*
 * Feeds a list view with book rows and decides which rows are redrawn, when badges fade and when
 * covers are fetched. New contents arrive through setRows or placeRow, smaller changes through
 * changeRowsInPlace, and these paths compare each status with the one in m_shownStatus before
 * overwriting it, since that difference is what starts an animation. m_rows holds the full list
 * while m_shown limits what views may see, so m_shown, m_rows and m_rowByID have to change
 * together between Qt's begin and end calls. Drawing goes through data, which may queue a cover;
 * the load runs on a later turn of the event loop and comes back as a dataChanged for that row.
 */
#include "ui/library/columns/LibraryBooksModel.h"

#include "platform/FreedMemory.h"
#include "ui/library/columns/ThumbLoader.h"

#include <QEasingCurve>
#include <QElapsedTimer>

#include <algorithm>

LibraryBooksModel::LibraryBooksModel(ThumbLoader* loader, QObject* parent)
    : QAbstractListModel(parent), m_loader(loader)
{
    // The static clock starts on the first call and is shared by every model. That is harmless
    // because only differences between two readings are used.
    m_now = [] {
        static QElapsedTimer clock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return clock.elapsed();
    };
    m_animationTimer = new QTimer(this);
    m_animationTimer->setInterval(16);
    connect(m_animationTimer, &QTimer::timeout, this, [this] {
        if (!advanceAnimations())
            m_animationTimer->stop();
    });
    // With an interval of 0 the timer fires once per turn of the event loop, so input and painting
    // get their turn between two portions.
    m_fillTimer = new QTimer(this);
    m_fillTimer->setInterval(0);
    connect(m_fillTimer, &QTimer::timeout, this, &LibraryBooksModel::fillStep);
    m_askedTimer = new QTimer(this);
    // Single shot with interval 0: the rows drawn in one paint gather in m_asked and are then
    // loaded together on a following turn.
    m_askedTimer->setSingleShot(true);
    m_askedTimer->setInterval(0);
    connect(m_askedTimer, &QTimer::timeout, this, &LibraryBooksModel::loadAskedThumbnails);
}

// Must run before m_shownStatus takes the new status, or the two would compare equal and nothing
// would animate. A book with no earlier status is skipped, so rows new to the list appear with
// their badge in full.
void LibraryBooksModel::noteStatus(const QUuid& id, const LibraryRowStatus& status)
{
    auto previous = m_shownStatus.constFind(id);
    if (previous == m_shownStatus.constEnd() || *previous == status)
        return;
    noteBadgeChange(id, *previous, status);
}

// A change during a running animation replaces it and starts the time again. Under Reduce Motion
// the running entry is removed too, which makes the new badge show at full strength at once.
void LibraryBooksModel::noteBadgeChange(const QUuid& id, const LibraryRowStatus& from, const LibraryRowStatus& to)
{
    if (m_reduceMotion)
        m_badgeChanges.remove(id);
    else
        m_badgeChanges.insert(id, BadgeChange{from, to, m_now()});
}

void LibraryBooksModel::startAnimating()
{
    // A running timer is left alone: starting it again would restart its 16 ms, and frequent
    // status changes could then hold back the next frame.
    if (!m_badgeChanges.isEmpty() && !m_animationTimer->isActive())
        m_animationTimer->start();
}

void LibraryBooksModel::noteStatusChanges(const QHash<QUuid, LibraryRowStatus>& statuses)
{
    for (auto it = statuses.cbegin(); it != statuses.cend(); ++it)
        noteStatus(it.key(), it.value());
    showStatuses(statuses);
}

void LibraryBooksModel::showStatuses(QHash<QUuid, LibraryRowStatus> statuses)
{
    m_shownStatus = std::move(statuses);
    ++m_statusRevision;
    // Without this, a book that left the list would keep its entry, and the timer would go on
    // ticking for it until its time ran out.
    for (auto it = m_badgeChanges.begin(); it != m_badgeChanges.end();)
        it = m_shownStatus.contains(it.key()) ? std::next(it) : m_badgeChanges.erase(it);
    startAnimating();
}

void LibraryBooksModel::setQueueMarks(const std::function<QueueMarks(const QUuid& book)>& marks)
{
    changeRowsInPlace([&marks](LibraryBookRowInputs& row) {
        auto [badge, justBuilt] = marks(row.summary.id);
        if (badge == row.queueBadge && justBuilt == row.justBuilt)
            return false;
        row.queueBadge = std::move(badge);
        row.justBuilt = justBuilt;
        return true;
    });
}

void LibraryBooksModel::setReachability(const std::function<SourceReachability::Status(const QUuid& book)>& of)
{
    changeRowsInPlace([&of](LibraryBookRowInputs& row) {
        const SourceReachability::Status status = of(row.summary.id);
        if (status == row.reachability)
            return false;
        row.reachability = status;
        return true;
    });
}

void LibraryBooksModel::changeRowsInPlace(const std::function<bool(LibraryBookRowInputs&)>& change)
{
    changeRowsInPlace(0, m_rows.size(), change);
}

// Rows not shown yet are changed as well, so they are right when fillStep reveals them, but the
// signal stays within the shown ones. With 1000 shown and rows 3 and 1500 changed, it covers 3 to
// 999; with only row 1200 changed, last falls below first and none is sent. Unchanged rows between
// the first and last are redrawn along with them, in one signal.
void LibraryBooksModel::changeRowsInPlace(size_t from, size_t end,
                                          const std::function<bool(LibraryBookRowInputs&)>& change)
{
    int first = -1, last = -1;
    for (size_t i = from; i < end && i < m_rows.size(); ++i) {
        LibraryBookRowInputs& row = m_rows[i];
        if (!change(row))
            continue;
        const LibraryRowStatus status = LibraryBookRow::status(row);
        // The order matters: noteStatus reads the old status that the next line overwrites.
        noteStatus(row.summary.id, status);
        m_shownStatus.insert(row.summary.id, status);
        ++m_statusRevision;
        if (first < 0)
            first = int(i);
        last = int(i);
    }
    startAnimating();
    last = std::min(last, int(m_shown) - 1);
    if (first >= 0 && first <= last)
        emit dataChanged(index(first), index(last));
}

void LibraryBooksModel::setReachabilityOf(const QUuid& book, SourceReachability::Status status)
{
    const int at = rowOf(book);
    if (at < 0)
        return;
    changeRowsInPlace(size_t(at), size_t(at) + 1, [status](LibraryBookRowInputs& row) {
        if (status == row.reachability)
            return false;
        row.reachability = status;
        return true;
    });
}

double LibraryBooksModel::eased(const QUuid& id) const
{
    auto change = m_badgeChanges.constFind(id);
    if (change == m_badgeChanges.constEnd())
        return 1.0;
    // For a change 50 ms old, t is 50 / 200 = 0.25 and the curve gives 0.125; at 100 ms both are
    // 0.5. The clamp holds the value at 1 when a frame comes late.
    const double t = std::clamp(double(m_now() - change->startMs) / badgeAnimationMs, 0.0, 1.0);
    return QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(t);
}

bool LibraryBooksModel::advanceAnimations()
{
    const qint64 now = m_now();
    for (auto it = m_badgeChanges.begin(); it != m_badgeChanges.end();) {
        const int at = rowOf(it.key());
        // Sent before the entry is erased, so the last frame is drawn too: with the time up, or
        // the entry gone, data gives the final badge and progress.
        if (at >= 0)
            emit dataChanged(index(at), index(at), {BadgeOpacityRole, ProgressRole});
        it = now - it->startMs >= badgeAnimationMs ? m_badgeChanges.erase(it) : std::next(it);
    }
    return !m_badgeChanges.isEmpty();
}

// Touches no model state, which is what lets it run on another thread. Should an id occur twice,
// the look-ups keep the later row.
LibraryBooksModel::PreparedRows LibraryBooksModel::prepareRows(std::vector<LibraryBookRowInputs> rows)
{
    PreparedRows prepared;
    prepared.rowByID.reserve(qsizetype(rows.size()));
    prepared.statuses.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        prepared.rowByID.insert(rows[i].summary.id, int(i));
        prepared.statuses.insert(rows[i].summary.id, LibraryBookRow::status(rows[i]));
    }
    prepared.rows = std::move(rows);
    return prepared;
}

// Books missing from the shown statuses are left out, as in noteStatus. The revision is kept so
// that setRows can tell whether the comparison still holds.
void LibraryBooksModel::compareStatuses(PreparedRows& prepared, const ShownStatuses& shown)
{
    PreparedRows::StatusChanges changes;
    changes.against = shown.revision;
    for (auto it = prepared.statuses.cbegin(); it != prepared.statuses.cend(); ++it)
        if (const auto before = shown.statuses.constFind(it.key());
            before != shown.statuses.cend() && !(*before == it.value()))
            changes.changed.emplace_back(it.key(), *before);
    prepared.statusChanges = std::move(changes);
}

void LibraryBooksModel::setRows(std::vector<LibraryBookRowInputs> rows)
{
    setRows(prepareRows(std::move(rows)));
}

void LibraryBooksModel::setRows(PreparedRows prepared)
{
    // A long list replaced goes on a worker: at thousands of books, letting
    // go of every row takes a while, and its pages go back to the system.
    struct Replaced {
        std::vector<LibraryBookRowInputs> rows;
        QHash<QUuid, int> rowByID;
        QHash<QUuid, LibraryRowStatus> statuses;
    };
    auto replaced = std::make_shared<Replaced>();
    // This copy shares its data with m_shownStatus, so replacing the statuses below does not free
    // the old ones on this thread; they go with the other replaced data.
    replaced->statuses = m_shownStatus;
    // The length is taken here, while m_rows is still the old list. A shorter list is simply freed
    // when this method returns.
    const auto letGo = [&replaced, many = m_rows.size() >= longList] {
        if (many)
            FreedMemory::releaseAfter([replaced = std::move(replaced)]() mutable { replaced.reset(); });
    };
    // Any status change since the comparison has raised m_statusRevision, so the old statuses
    // noted there may be outdated and all rows are compared again.
    if (prepared.statusChanges && prepared.statusChanges->against == m_statusRevision) {
        // Compared beside the window's thread against the statuses shown now.
        for (const auto& [id, before] : prepared.statusChanges->changed)
            noteBadgeChange(id, before, prepared.statuses.value(id));
        showStatuses(std::move(prepared.statuses));
    } else {
        noteStatusChanges(prepared.statuses);
    }
    // Equal means the same ids in the same order. Then m_rowByID and m_shown stay valid, the view
    // gets no reset, and a list that is still filling goes on from where it was.
    bool sameBooks = prepared.rows.size() == m_rows.size();
    for (size_t i = 0; sameBooks && i < m_rows.size(); ++i)
        sameBooks = prepared.rows[i].summary.id == m_rows[i].summary.id;
    if (sameBooks) {
        replaced->rows = std::exchange(m_rows, std::move(prepared.rows));
        letGo();
        if (m_shown > 0)
            emit dataChanged(index(0), index(int(m_shown) - 1));
        return;
    }
    // The portions left belong to the old list, so their timer stops before the rows are
    // exchanged.
    m_fillTimer->stop();
    beginResetModel();
    replaced->rows = std::exchange(m_rows, std::move(prepared.rows));
    replaced->rowByID = std::exchange(m_rowByID, std::move(prepared.rowByID));
    // A list of 2500 books shows 1000 rows here, then fillStep adds 1000 and finally 500.
    m_shown = std::min(m_rows.size(), size_t(fillPortion));
    endResetModel();
    letGo();
    if (isFilling())
        m_fillTimer->start();
}

void LibraryBooksModel::fillStep()
{
    // With nothing left to show, the range announced below would end before it begins.
    if (!isFilling()) {
        m_fillTimer->stop();
        return;
    }
    const size_t first = m_shown;
    const size_t end = std::min(m_rows.size(), first + size_t(fillPortion));
    beginInsertRows({}, int(first), int(end) - 1);
    // The rows are in m_rows already; raising m_shown between the two calls is what inserts them
    // for the view.
    m_shown = end;
    endInsertRows();
    if (!isFilling())
        m_fillTimer->stop();
}

void LibraryBooksModel::indexRows(size_t first, size_t end)
{
    for (size_t i = first; i < end; ++i)
        m_rowByID.insert(m_rows[i].summary.id, int(i));
}

// Both m_rows and m_shown are changed as one here, which is right only when every row is shown,
// hence the assertion. The target row counts in the finished list, with the book already in its
// new place.
void LibraryBooksModel::placeRow(LibraryBookRowInputs row, std::optional<int> to)
{
    Q_ASSERT(!isFilling());
    // A copy, since row is moved from before the id is used for the last time.
    const QUuid id = row.summary.id;
    const int from = rowOf(id);
    if (!to) {
        if (from < 0)
            return;
        beginRemoveRows({}, from, from);
        m_rows.erase(m_rows.begin() + from);
        m_shown = m_rows.size();
        m_rowByID.remove(id);
        // Every row behind the removed one moved up by one, so their numbers are written again
        // before the view may ask for them.
        indexRows(size_t(from), m_rows.size());
        endRemoveRows();
        m_shownStatus.remove(id);
        ++m_statusRevision;
        m_badgeChanges.remove(id);
        return;
    }
    // With 10 rows, a new book may go to 0 through 10, where 10 appends it, while a listed one may
    // go to 0 through 9, because the list does not grow.
    const int at = std::clamp(*to, 0, from < 0 ? int(m_rows.size()) : int(m_rows.size()) - 1);
    const LibraryRowStatus status = LibraryBookRow::status(row);
    if (from < 0) {
        beginInsertRows({}, at, at);
        m_rows.insert(m_rows.begin() + at, std::move(row));
        m_shown = m_rows.size();
        indexRows(size_t(at), m_rows.size());
        endInsertRows();
        m_shownStatus.insert(id, status);
        ++m_statusRevision;
    } else {
        if (at != from) {
            // Qt names the row the moved one goes before, counted before the move.
            beginMoveRows({}, from, from, {}, at > from ? at + 1 : at);
            // For 2 to 5 this rotates rows 2 through 5 so that old row 3 comes first and old row 2
            // last. Rows outside that range keep their place, so only these are indexed again.
            if (at > from)
                std::rotate(m_rows.begin() + from, m_rows.begin() + from + 1, m_rows.begin() + at + 1);
            else
                std::rotate(m_rows.begin() + at, m_rows.begin() + from, m_rows.begin() + from + 1);
            indexRows(size_t(std::min(from, at)), size_t(std::max(from, at)) + 1);
            endMoveRows();
        }
        // The new inputs go in after the move, at the row's final place, and the dataChanged below
        // redraws it there even if it did not move.
        m_rows[size_t(at)] = std::move(row);
        noteStatus(id, status);
        m_shownStatus.insert(id, status);
        ++m_statusRevision;
        startAnimating();
        emit dataChanged(index(at), index(at));
    }
}

// Called while a view paints, so it only records what to load. Until a new image arrives the old
// one is returned, which keeps a changed book's cover from blinking out.
QVariant LibraryBooksModel::thumbnailOf(const LibraryBookRowInputs& row) const
{
    const QUuid& id = row.summary.id;
    auto loaded = m_thumbs.find(id);
    if (loaded == m_thumbs.end() || !(loaded->token == tokenOf(row.summary))) {
        // A book without a thumbnail has none to load.
        if (m_loader && (row.summary.hasThumb || loaded != m_thumbs.end())) {
            m_asked.insert(id);
            m_askedTimer->start();
        }
    }
    if (loaded == m_thumbs.end())
        return {};
    // Each draw gets a new number, so dropOldThumbnails can order the images by when they were
    // last used.
    loaded->drawn = ++m_drawCount;
    return loaded->image ? QVariant(*loaded->image) : QVariant();
}

void LibraryBooksModel::loadAskedThumbnails()
{
    // The set is emptied first, so asks made during the loop wait for the next turn and do not
    // change the set being walked. Rows that have left the list since they were drawn are passed
    // over.
    const QSet<QUuid> asked = std::exchange(m_asked, {});
    for (const QUuid& id : asked)
        if (const int at = rowOf(id); at >= 0)
            loadThumbnail(m_rows[size_t(at)]);
}

void LibraryBooksModel::dropOldThumbnails()
{
    if (m_thumbs.size() <= 2 * keptThumbnails)
        return;
    // Down to the rows drawn last, once the images held are twice as many.
    std::vector<quint64> drawn;
    drawn.reserve(size_t(m_thumbs.size()));
    for (const Loaded& loaded : std::as_const(m_thumbs))
        drawn.push_back(loaded.drawn);
    // At 513 images the cut is at index 257, and nth_element puts there the smallest of the 256
    // latest draw numbers. The numbers are unique, so removing all below it leaves exactly 256.
    // Waiting for twice that many spreads the cost of the sweep over hundreds of loads.
    const auto cut = drawn.end() - keptThumbnails;
    std::nth_element(drawn.begin(), cut, drawn.end());
    const quint64 oldestKept = *cut;
    m_thumbs.removeIf([oldestKept](const auto& entry) { return entry.value().drawn < oldestKept; });
}

void LibraryBooksModel::loadThumbnail(const LibraryBookRowInputs& row)
{
    if (!m_loader)
        return;
    const Token token = tokenOf(row.summary);
    auto loaded = m_thumbs.constFind(token.id);
    // A held entry without an image counts as well: a load that gave nothing is not repeated until
    // the book's token changes.
    if (loaded != m_thumbs.constEnd() && loaded->token == token)
        return;
    // For a book that is not loading, value gives a default token, which could equal that of a
    // null id; contains tells the two apart.
    if (m_loading.value(token.id) == token && m_loading.contains(token.id))
        return;
    m_loading.insert(token.id, token);
    // The load may finish after the model is gone; the guarded pointer is then null and the result
    // is dropped.
    QPointer<LibraryBooksModel> self(this);
    const std::optional<QUrl> url = token.hasThumb && m_thumbURLOf ? m_thumbURLOf(token.id) : std::nullopt;
    AsyncTask<std::optional<QImage>> task = m_loader->thumbnail(token.id, token.revision, url, token.hasThumb);
    task.then([self, task, token] {
        if (!self)
            return;
        // Only the load of the row's current token is kept.
        if (self->m_loading.value(token.id) == token)
            self->m_loading.remove(token.id);
        const int at = self->rowOf(token.id);
        if (at < 0 || !(tokenOf(self->m_rows[size_t(at)].summary) == token))
            return;
        self->m_thumbs.insert(token.id, Loaded{token, task.result(), ++self->m_drawCount});
        self->dropOldThumbnails();
        const QModelIndex changed = self->index(at);
        emit self->dataChanged(changed, changed, {ThumbnailRole});
    });
}

int LibraryBooksModel::rowOf(const QUuid& id) const
{
    const int row = m_rowByID.value(id, -1);
    // Rows still to be shown count as absent, because the view has no index for them. A missing
    // book's -1 becomes a huge size_t and fails the same test.
    return size_t(row) < m_shown ? row : -1;
}

const LibraryBookRowInputs* LibraryBooksModel::inputs(int row) const
{
    return row >= 0 && size_t(row) < m_shown ? &m_rows[size_t(row)] : nullptr;
}

void LibraryBooksModel::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    // The flags depend on m_enabled, so the shown rows are announced as changed for views to read
    // them again.
    if (m_shown > 0)
        emit dataChanged(index(0), index(int(m_shown) - 1));
}

void LibraryBooksModel::setDropTarget(const std::optional<QUuid>& id)
{
    if (m_dropTarget == id)
        return;
    const auto old = m_dropTarget;
    // Set before the signals, so that both the row left and the row entered read the new target
    // when they are redrawn.
    m_dropTarget = id;
    for (const auto& changed : {old, id})
        if (changed)
            if (const int at = rowOf(*changed); at >= 0)
                emit dataChanged(index(at), index(at), {DropTargetRole});
}

int LibraryBooksModel::rowCount(const QModelIndex& parent) const
{
    // Gives the shown rows, not the size of m_rows, since views may ask for any row counted here.
    // A valid parent has no children, as the list is flat.
    return parent.isValid() ? 0 : int(m_shown);
}

Qt::ItemFlags LibraryBooksModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return m_enabled ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QVariant LibraryBooksModel::data(const QModelIndex& index, int role) const
{
    const LibraryBookRowInputs* row = inputs(index.row());
    if (!row)
        return {};
    switch (role) {
    case Qt::DisplayRole: return LibraryBookRow::displayTitle(row->summary);
    case Qt::ToolTipRole: return LibraryBookRow::tooltip(row->summary);
    case Qt::AccessibleTextRole: return LibraryBookRow::accessibleLabel(row->summary);
    case Qt::AccessibleDescriptionRole:
        return LibraryBookRow::accessibleValue(LibraryBookRow::status(*row), row->queueBadge);
    case IdRole: return row->summary.id;
    case StatusKindRole: return int(LibraryBookRow::status(*row).kind);
    case ProgressRole: {
        const LibraryRowStatus status = LibraryBookRow::status(*row);
        auto change = m_badgeChanges.constFind(row->summary.id);
        // A ring that was already showing moves from its old progress.
        if (change != m_badgeChanges.constEnd() && change->from.kind == LibraryRowStatus::Kind::building
            && status.kind == LibraryRowStatus::Kind::building)
            return change->from.progress + (status.progress - change->from.progress) * eased(row->summary.id);
        return status.progress;
    }
    case BadgeOpacityRole: {
        auto change = m_badgeChanges.constFind(row->summary.id);
        if (change != m_badgeChanges.constEnd() && change->from.kind == change->to.kind)
            return 1.0; // the same badge: only the ring moves
        return eased(row->summary.id);
    }
    case OpacityRole: return LibraryBookRow::opacity(LibraryBookRow::status(*row));
    case AuthorRole: {
        const auto author = LibraryBookRow::shownAuthor(row->summary);
        return author ? QVariant(*author) : QVariant();
    }
    case ThumbnailRole: return thumbnailOf(*row);
    case DropTargetRole: return m_dropTarget == row->summary.id;
    default: return {};
    }
}
