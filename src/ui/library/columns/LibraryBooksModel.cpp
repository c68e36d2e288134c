#include "ui/library/columns/LibraryBooksModel.h"

#include "ui/library/columns/ThumbLoader.h"

LibraryBooksModel::LibraryBooksModel(ThumbLoader* loader, QObject* parent)
    : QAbstractListModel(parent), m_loader(loader)
{
}

void LibraryBooksModel::setRows(std::vector<LibraryBookRowInputs> rows)
{
    bool sameBooks = rows.size() == m_rows.size();
    for (size_t i = 0; sameBooks && i < rows.size(); ++i)
        sameBooks = rows[i].summary.id == m_rows[i].summary.id;
    if (sameBooks) {
        m_rows = std::move(rows);
        if (!m_rows.empty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1));
    } else {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }
    loadThumbnails();
}

void LibraryBooksModel::loadThumbnails()
{
    if (!m_loader)
        return;
    for (const auto& row : m_rows) {
        const Token token = tokenOf(row.summary);
        auto loaded = m_thumbs.constFind(token.id);
        if (loaded != m_thumbs.constEnd() && loaded->token == token)
            continue;
        if (m_loading.value(token.id) == token && m_loading.contains(token.id))
            continue;
        m_loading.insert(token.id, token);
        QPointer<LibraryBooksModel> self(this);
        AsyncTask<std::optional<QImage>> task =
            m_loader->thumbnail(token.id, token.revision, row.thumbURL, token.hasThumb);
        task.then([self, task, token] {
            if (!self)
                return;
            // Only the load of the row's current token is kept.
            if (self->m_loading.value(token.id) == token)
                self->m_loading.remove(token.id);
            const int at = self->rowOf(token.id);
            if (at < 0 || !(tokenOf(self->m_rows[size_t(at)].summary) == token))
                return;
            self->m_thumbs.insert(token.id, Loaded{token, task.result()});
            const QModelIndex changed = self->index(at);
            emit self->dataChanged(changed, changed, {ThumbnailRole});
        });
    }
}

int LibraryBooksModel::rowOf(const QUuid& id) const
{
    for (size_t i = 0; i < m_rows.size(); ++i)
        if (m_rows[i].summary.id == id)
            return int(i);
    return -1;
}

const LibraryBookRowInputs* LibraryBooksModel::inputs(int row) const
{
    return row >= 0 && size_t(row) < m_rows.size() ? &m_rows[size_t(row)] : nullptr;
}

void LibraryBooksModel::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    if (!m_rows.empty())
        emit dataChanged(index(0), index(int(m_rows.size()) - 1));
}

void LibraryBooksModel::setDropTarget(const std::optional<QUuid>& id)
{
    if (m_dropTarget == id)
        return;
    const auto old = m_dropTarget;
    m_dropTarget = id;
    for (const auto& changed : {old, id})
        if (changed)
            if (const int at = rowOf(*changed); at >= 0)
                emit dataChanged(index(at), index(at), {DropTargetRole});
}

int LibraryBooksModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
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
    case ProgressRole: return LibraryBookRow::status(*row).progress;
    case OpacityRole: return LibraryBookRow::opacity(LibraryBookRow::status(*row));
    case AuthorRole: {
        const auto author = LibraryBookRow::shownAuthor(row->summary);
        return author ? QVariant(*author) : QVariant();
    }
    case ThumbnailRole: {
        auto loaded = m_thumbs.constFind(row->summary.id);
        if (loaded == m_thumbs.constEnd() || !loaded->image)
            return {};
        return *loaded->image;
    }
    case DropTargetRole: return m_dropTarget == row->summary.id;
    default: return {};
    }
}
