/*
 * Each command changes the shared BookmarksStore in execute() and keeps what its undo() needs: ids
 * of what was added, the whole earlier list, or title pairs. Adding tracks also edits the flat
 * track list in ChapterViewModel, so its two halves must be undone together. Both directions
 * return a set of chapter ids, empty when an add is undone. State recorded by execute() is rebuilt
 * on every run, so a redo replaces what the run before it noted.
 */
#include "book/ChapterListCommands.h"

#include "book/TrackListEdits.h"
#include "model/AppSettingsService.h"
#include "platform/Localization.h"

// The preference is read through the lambda at each execute, not here, so a redo follows the
// setting as it stands then.
AddBookmarksCommand::AddBookmarksCommand(std::shared_ptr<BookmarksStore> store, QList<Track> tracks,
                                         std::shared_ptr<ChapterViewModel> chaptersViewModel)
    : m_store(std::move(store)), m_tracks(std::move(tracks)), m_chaptersViewModel(std::move(chaptersViewModel)),
      m_autoSort([] { return AppSettingsService::shared().autoSortImportedFiles(); })
{
}

QSet<QUuid> AddBookmarksCommand::execute()
{
    // New chapters are found by comparing ids before and after addTracks, so this snapshot has to
    // be taken first.
    QSet<QUuid> before;
    for (const Bookmark& b : m_store->bookmarks())
        before.insert(b.id);
    m_store->addTracks(m_tracks);
    m_addedBookmarkIDs.clear();
    for (const Bookmark& b : m_store->bookmarks())
        if (!before.contains(b.id))
            m_addedBookmarkIDs.append(b.id);
    const QSet<QUuid> selection(m_addedBookmarkIDs.begin(), m_addedBookmarkIDs.end());

    m_addedTrackIDs.clear();
    QSet<QUrl> present;
    for (const Track& t : m_chaptersViewModel->tracks())
        present.insert(t.url());
    QList<Track> fresh;
    for (const Track& t : m_tracks)
        if (!present.contains(t.url())) {
            fresh.append(t);
            m_addedTrackIDs.insert(t.id());
        }
    // With no new file the track list is left alone, and m_addedTrackIDs stays empty, so undo
    // takes no track out of it.
    if (fresh.isEmpty())
        return selection;
    ChapterViewModel& model = *m_chaptersViewModel;
    // With tracks b, a and new files d, c, auto-sort orders the whole list as a, b, c, d; without
    // it the existing order is kept and only the new files are sorted, giving b, a, c, d.
    if (m_autoSort()) {
        TrackListEdits::assign(model, model.tracks() + fresh);
        TrackListEdits::assign(model, BookmarksStore::naturalOrder(model.tracks()));
    } else {
        TrackListEdits::assign(model, model.tracks() + BookmarksStore::naturalOrder(fresh));
    }
    return selection;
}

QSet<QUuid> AddBookmarksCommand::undo()
{
    const QSet<QUuid> added(m_addedBookmarkIDs.begin(), m_addedBookmarkIDs.end());
    QList<Bookmark> kept;
    for (const Bookmark& b : m_store->bookmarks())
        if (!added.contains(b.id))
            kept.append(b);
    m_store->setBookmarks(kept);

    // Matching by id rather than position finds the added tracks even after a sort has spread them
    // through the list.
    QList<Track> tracks;
    for (const Track& t : m_chaptersViewModel->tracks())
        if (!m_addedTrackIDs.contains(t.id()))
            tracks.append(t);
    TrackListEdits::assign(*m_chaptersViewModel, tracks);
    return {};
}

QString AddBookmarksCommand::actionName() const
{
    // The count comes from the last execute and undo leaves it in place, so the name is the same
    // for undo and redo.
    if (m_addedBookmarkIDs.size() == 1)
        return Localization::text("action.add.track", "Add Track", "Undo action name for adding a single track");
    return Localization::text("action.add.tracks", "Add Tracks", "Undo action name for adding multiple tracks");
}

ApplySidecarChaptersCommand::ApplySidecarChaptersCommand(std::shared_ptr<BookmarksStore> store,
                                                         QList<NormalizedChapter> chapters,
                                                         std::int64_t totalDurationMs, QString sidecarFilename)
    : m_store(std::move(store)), m_chapters(std::move(chapters)), m_totalDurationMs(totalDurationMs),
      m_sidecarFilename(std::move(sidecarFilename))
{
}

QSet<QUuid> ApplySidecarChaptersCommand::execute()
{
    // Must precede applyChapters, since undo puts this whole list back.
    m_savedBookmarks = m_store->bookmarks();
    const BookmarksStore::ApplyResult result = m_store->applyChapters(m_chapters, m_totalDurationMs);
    m_matched = result.matched;
    QSet<QUuid> ids;
    for (const Bookmark& b : result.after)
        ids.insert(b.id);
    return ids;
}

QSet<QUuid> ApplySidecarChaptersCommand::undo()
{
    // Needs an earlier execute: until then the saved list is empty, and writing it would leave no
    // chapters.
    m_store->setBookmarks(m_savedBookmarks);
    QSet<QUuid> ids;
    for (const Bookmark& b : m_savedBookmarks)
        ids.insert(b.id);
    return ids;
}

QString ApplySidecarChaptersCommand::actionName() const
{
    return Localization::text("action.apply.chapters", "Apply Chapters from %@",
                              "Undo action name for applying sidecar chapters")
        .replace(QStringLiteral("%@"), m_sidecarFilename);
}

BatchRenameCommand::BatchRenameCommand(std::shared_ptr<BookmarksStore> store, QList<Rename> renames)
    : m_store(std::move(store)), m_renames(std::move(renames))
{
}

// Going forward writes newTitle, going back oldTitle; both are stored texts, so the title a
// chapter has at that moment plays no part.
QSet<QUuid> BatchRenameCommand::apply(bool forward)
{
    // One write of the list for all the renames: a list of thousands of
    // chapters is copied and announced once, not once per chapter.
    QList<std::pair<QUuid, QString>> titles;
    titles.reserve(m_renames.size());
    for (const Rename& r : m_renames)
        titles.append({r.id, forward ? r.newTitle : r.oldTitle});
    m_store->renameBookmarks(titles);
    if (m_ids.isEmpty() && !m_renames.isEmpty()) {
        m_ids.reserve(m_renames.size());
        for (const Rename& r : m_renames)
            m_ids.insert(r.id);
    }
    return m_ids;
}

QSet<QUuid> BatchRenameCommand::execute()
{
    return apply(true);
}

QSet<QUuid> BatchRenameCommand::undo()
{
    return apply(false);
}

QString BatchRenameCommand::actionName() const
{
    // The number is filled in after the plural form is chosen: three renames give "Rename 3 Items"
    // in English.
    return Localization::plural("action.batch.rename", m_renames.size(), "Rename %d Item", "Rename %d Items",
                                "Undo action name for batch renaming bookmarks")
        .replace(QStringLiteral("%d"), Localization::number(m_renames.size()));
}

std::optional<QSet<QUrl>> AddBookmarksCommand::referencedFiles() const
{
    return filesOf(m_tracks);
}

std::optional<QSet<QUrl>> ApplySidecarChaptersCommand::referencedFiles() const
{
    // These are the files of the chapters undo would bring back, so the set is empty before the
    // first execute.
    return filesOf(m_savedBookmarks);
}

std::optional<QSet<QUrl>> BatchRenameCommand::referencedFiles() const
{
    // An empty set, not nullopt: a rename holds only ids and titles.
    return QSet<QUrl>{};
}
