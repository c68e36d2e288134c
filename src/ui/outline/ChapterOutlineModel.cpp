/*
 * Serves the chapter list to the view as a two-level tree and turns each new list into the mildest
 * model signals that cover the change. setBookmarks compares the incoming list with the held copy,
 * first by shared storage, then by fingerprint, then row by row, and ends in nothing, dataChanged
 * spans or a full reset. Indexes carry no pointers: the internal id is 0 for a chapter and the
 * chapter's position plus one for a track, so building and reading an index must agree on that
 * code. The id lookup has to be rebuilt whenever an id or a position changes, because indexForId
 * answers from it alone.
 */
#include "ui/outline/ChapterOutlineModel.h"

#include "model/DurationFormatter.h"
#include "platform/Localization.h"

#include <QHashFunctions>

#include <algorithm>
#include <array>
#include <utility>

namespace outline_model_detail {
// Chapters carry 0 as internal id; a track carries its chapter's position + 1.
constexpr quintptr chapterTag = 0;
} // namespace outline_model_detail

using outline_model_detail::chapterTag;

ChapterOutlineModel::ChapterOutlineModel(QObject* parent) : QAbstractItemModel(parent)
{
    // The fingerprint of an empty list, so that setting an empty list on a new model finds no
    // difference and resets nothing.
    m_hash = bookmarksHash({});
}

size_t ChapterOutlineModel::bookmarksHash(const QList<Bookmark>& bookmarks)
{
    size_t h = qHash(bookmarks.size());
    // Each result is the seed for the next chapter, so the order of the chapters counts too. A
    // missing cover enters as -1, which keeps it apart from a cover of zero bytes.
    for (const Bookmark& b : bookmarks)
        h = qHashMulti(h, b.id, b.title, b.tracks.size(), b.artworkData ? b.artworkData->size() : qsizetype(-1));
    return h;
}

ChapterOutlineModel::Update ChapterOutlineModel::setBookmarks(const QList<Bookmark>& bookmarks)
{
    // Read through const views: the lists are shared with the store's, and
    // writing access would copy every chapter and track of the book.
    const QList<Bookmark>& shown = m_chapters;
    // Two lists on the same storage have the same content, so nothing needs hashing or comparing.
    if (bookmarks.isSharedWith(shown))
        return Update::none;
    const size_t hash = bookmarksHash(bookmarks);
    // The sizes are compared besides the hash because the loop below walks both lists with one
    // counter and must not run past the shorter one if two fingerprints happened to be equal.
    if (hash != m_hash || bookmarks.size() != shown.size()) {
        // List, fingerprint and lookup all change between the two signals, so a slot on modelReset
        // already finds ids at their new positions.
        beginResetModel();
        m_chapters = bookmarks;
        m_hash = hash;
        rebuildLookup();
        endResetModel();
        return Update::reset;
    }
    // Same chapters, titles and grouping: find the rows whose shown values
    // changed, announced as one span of chapters and one span of files per
    // chapter (a format pass changes every row at once).
    int firstChapter = -1, lastChapter = -1;
    // Widens the one span to take in chapter c. Changes in chapters 2 and 7 are announced as rows
    // 2 to 7, with the unchanged rows between them.
    const auto chapterChanged = [&](int c) {
        firstChapter = firstChapter < 0 ? c : std::min(firstChapter, c);
        lastChapter = std::max(lastChapter, c);
    };
    QList<std::array<int, 3>> fileSpans; // chapter, first file, last file
    bool idsMoved = false;
    for (int c = 0; c < bookmarks.size(); ++c) {
        const Bookmark& now = bookmarks[c];
        const Bookmark& was = shown[c];
        // The fingerprint knows only a cover's size, so a different cover of the same size is
        // noticed here and updates the row in place.
        if (now.startOffset != was.startOffset || now.duration != was.duration
            || now.isSidecarChapter != was.isSidecarChapter || now.artworkData != was.artworkData)
            chapterChanged(c);
        // A format pass rewrites a few files of the book at a time; the
        // chapters and files it left alone are still the same copies.
        if (now.tracks.isSharedWith(was.tracks))
            continue;
        for (int t = 0; t < now.tracks.size(); ++t) {
            const Track& a = now.tracks[t];
            const Track& b = was.tracks[t];
            if (a.sharesFieldsWith(b))
                continue;
            if (a.id() != b.id() || a.title() != b.title() || a.duration() != b.duration() || !sameUrl(a.url(), b.url())) {
                idsMoved = idsMoved || a.id() != b.id();
                // Chapters are visited in order, so only the last span can belong to chapter c.
                // Changed files 1, 4 and 6 leave the single span {c, 1, 6}.
                if (!fileSpans.isEmpty() && fileSpans.last()[0] == c)
                    fileSpans.last()[2] = t;
                else
                    fileSpans.append({c, t, t});
                if (a.duration() != b.duration() || t == 0)
                    chapterChanged(c); // the chapter's summed duration or first file
            }
        }
    }
    // Stored before the signals go out, since a view reads data() in answer to them. It is also
    // stored when no row changed, so that the next call can end at the shared storage test.
    m_chapters = bookmarks;
    if (firstChapter < 0 && fileSpans.isEmpty())
        return Update::none;
    // A new track id leaves the lookup stale even though no row moved; it is rebuilt before slots
    // can ask indexForId.
    if (idsMoved)
        rebuildLookup();
    if (firstChapter >= 0)
        emit dataChanged(index(firstChapter, NameColumn), index(lastChapter, DurationColumn));
    // dataChanged needs both corners under one parent, so the files of each chapter get their own
    // signal.
    for (const auto& [c, first, last] : fileSpans) {
        const QModelIndex parent = index(c, 0);
        emit dataChanged(index(first, NameColumn, parent), index(last, DurationColumn, parent));
    }
    return Update::rowsUpdated;
}

// A chapter at position 2 is entered as (2, -1) and its first track as (2, 0). Should an id occur
// twice, the later entry replaces the earlier one.
void ChapterOutlineModel::rebuildLookup()
{
    m_positions.clear();
    // Room for each chapter and one track in it; the hash grows when there are more.
    m_positions.reserve(m_chapters.size() * 2);
    // Read through a const view: the list is shared with the store's, and
    // writing access would copy every chapter and track of the book.
    const QList<Bookmark>& chapters = m_chapters;
    for (int c = 0; c < chapters.size(); ++c) {
        m_positions.insert(chapters[c].id, {c, -1});
        for (int t = 0; t < chapters[c].tracks.size(); ++t)
            m_positions.insert(chapters[c].tracks[t].id(), {c, t});
    }
}

// A chapter's own duration wins if it is above zero; otherwise the tracks are added up. With
// duration 0 and tracks of 60 and 90 the result is 150, and without tracks it is 0.
double ChapterOutlineModel::chapterSeconds(const Bookmark& chapter)
{
    if (chapter.duration > 0)
        return chapter.duration;
    double sum = 0;
    for (const Track& t : chapter.tracks)
        sum += t.duration();
    return sum;
}

// Reads the position from the lookup instead of searching the tree. A track position of -1 marks a
// chapter; for a track the chapter's index is built first and serves as parent.
QModelIndex ChapterOutlineModel::indexForId(const QUuid& id, int column) const
{
    const auto it = m_positions.constFind(id);
    if (it == m_positions.cend())
        return {};
    const auto [c, t] = *it;
    if (t < 0)
        return index(c, column);
    return index(t, column, index(c, 0));
}

bool ChapterOutlineModel::isChapter(const QModelIndex& index) const
{
    return chapterAt(index) != nullptr;
}

bool ChapterOutlineModel::isTrack(const QModelIndex& index) const
{
    return trackAt(index) != nullptr;
}

QUuid ChapterOutlineModel::idAt(const QModelIndex& index) const
{
    if (const Bookmark* b = chapterAt(index))
        return b->id;
    if (const Track* t = trackAt(index))
        return t->id();
    return {};
}

// Returns null for an invalid index, one of another model, a track's index, or a row past the end
// of the current list. The pointer leads into m_chapters, so it must not be kept across a call of
// setBookmarks.
const Bookmark* ChapterOutlineModel::chapterAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || index.internalId() != chapterTag)
        return nullptr;
    if (index.row() < 0 || index.row() >= m_chapters.size())
        return nullptr;
    return &m_chapters[index.row()];
}

// Undoes the code used by index(): internal id 3 means the chapter at position 2, and the index's
// row is the track's position in it. The same limits on the pointer hold as for chapterAt.
const Track* ChapterOutlineModel::trackAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this || index.internalId() == chapterTag)
        return nullptr;
    const qsizetype c = qsizetype(index.internalId()) - 1;
    if (c < 0 || c >= m_chapters.size())
        return nullptr;
    const QList<Track>& tracks = m_chapters[c].tracks;
    if (index.row() < 0 || index.row() >= tracks.size())
        return nullptr;
    return &tracks[index.row()];
}

void ChapterOutlineModel::notifyRowChanged(const QUuid& id)
{
    const QModelIndex first = indexForId(id, NameColumn);
    if (first.isValid())
        emit dataChanged(first, first.siblingAtColumn(DurationColumn));
}

// Row 1 under the chapter at row 2 gets internal id 3. A track as parent yields an invalid index
// because chapterAt refuses it, which keeps the tree at two levels.
QModelIndex ChapterOutlineModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column > DurationColumn)
        return {};
    if (!parent.isValid())
        return row < m_chapters.size() ? createIndex(row, column, chapterTag) : QModelIndex();
    const Bookmark* chapter = chapterAt(parent);
    if (!chapter || row >= chapter->tracks.size())
        return {};
    return createIndex(row, column, quintptr(parent.row()) + 1);
}

QModelIndex ChapterOutlineModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == chapterTag)
        return {};
    const int c = int(child.internalId()) - 1;
    if (c < 0 || c >= m_chapters.size())
        return {};
    return createIndex(c, 0, chapterTag);
}

int ChapterOutlineModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_chapters.size());
    // By Qt's convention only the first column has children, which matches parent() answering with
    // column 0.
    if (parent.column() != 0)
        return 0;
    const Bookmark* chapter = chapterAt(parent);
    return chapter ? int(chapter->tracks.size()) : 0;
}

int ChapterOutlineModel::columnCount(const QModelIndex&) const
{
    return 2;
}

QVariant ChapterOutlineModel::data(const QModelIndex& index, int role) const
{
    // An index this model does not know (a stale one between a store change
    // and the update) answers nothing.
    const Bookmark* chapter = chapterAt(index);
    const Track* track = chapter ? nullptr : trackAt(index);
    // From here on exactly one of the two pointers is set, so the cases below may use track
    // whenever chapter is null.
    if (!chapter && !track)
        return {};
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (index.column() == NameColumn)
            return chapter ? chapter->title : track->title();
        // A duration has a text to show but no value to edit.
        if (index.column() == DurationColumn && role == Qt::DisplayRole)
            return DurationFormatter::format(chapter ? chapterSeconds(*chapter) : track->duration());
        return {};
    case Qt::AccessibleTextRole:
        // The test function is empty until the view sets it, and calling an empty std::function
        // would throw.
        if (index.column() == DurationColumn && m_isPlaying && m_isPlaying(index))
            return Localization::text("outline.playing.a11y", "Currently playing");
        return {};
    case Qt::ToolTipRole:
        // A chapter with a single file has no tooltip. The count first picks the plural form and
        // then replaces %d as a formatted number.
        if (index.column() == NameColumn && chapter && chapter->tracks.size() > 1)
            return Localization::plural("outline.badge.files.count", chapter->tracks.size(), "Contains %d file",
                                        "Contains %d files")
                .replace(QStringLiteral("%d"), Localization::number(chapter->tracks.size()));
        return {};
    case Qt::AccessibleDescriptionRole:
        if (chapter && chapter->artworkData)
            return Localization::text("outline.icon.chapter.artwork", "This chapter has its own cover");
        return {};
    case IsChapterRole:
        return chapter != nullptr;
    case IdRole:
        return chapter ? chapter->id : track->id();
    case TrackCountRole:
        return chapter ? int(chapter->tracks.size()) : 0;
    case DurationSecondsRole:
        return chapter ? chapterSeconds(*chapter) : track->duration();
    case FileNameRole:
        if (track)
            return track->url().fileName();
        return chapter->tracks.isEmpty() ? QString() : chapter->tracks.first().url().fileName();
    case HasArtworkRole:
        return chapter && chapter->artworkData.has_value();
    case ArtworkRole:
        return chapter && chapter->artworkData ? *chapter->artworkData : QByteArray();
    default:
        return {};
    }
}

bool ChapterOutlineModel::setData(const QModelIndex&, const QVariant&, int)
{
    // Titles change through the view model's rename, never by writing here.
    return false;
}

// No row accepts drops by its flags; the view's own drag handlers work out where a drop goes. Only
// the title cell of a chapter can be edited.
Qt::ItemFlags ChapterOutlineModel::flags(const QModelIndex& index) const
{
    if (chapterAt(index))
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled
               | (index.column() == NameColumn ? Qt::ItemIsEditable : Qt::NoItemFlags);
    if (trackAt(index))
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
    return Qt::NoItemFlags;
}

QVariant ChapterOutlineModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole)
        return section == NameColumn ? Localization::text("column.bookmark", "Bookmark", "Bookmark column header")
                                     : Localization::text("column.duration", "Duration", "Duration column header");
    // The chapter list's columns read in the words the window uses: "Chapter".
    if (role == Qt::AccessibleTextRole)
        return section == NameColumn
                   ? Localization::text("accessibility.chapter.column", "Chapter", "Chapter column header accessibility label")
                   : Localization::text("accessibility.duration", "Duration", "Duration accessibility label");
    return {};
}
