/*
 * Keeps the sections and the two selections, of bookmarks and of tracks, and works out from them
 * which actions are allowed. An action takes the current selection, asks for confirmation or opens
 * the rename window where needed, then hands the edit to a callback; split, join and batch rename
 * fall back on the chapters service when no callback is set. An answer may come later, so the
 * closures check through a guarded pointer that this object still exists.
 */
#include "book/BookmarksViewModel.h"

#include "model/AppSettingsService.h"
#include "platform/Localization.h"

#include <algorithm>

BookmarksViewModel::BookmarksViewModel(QList<Section> sections, std::shared_ptr<ChaptersService> chapters, QObject* parent)
    : QObject(parent), m_chapters(std::move(chapters)), m_sections(std::move(sections))
{
    updateActionFlags();
}

void BookmarksViewModel::setSections(const QList<Section>& sections)
{
    m_sections = sections;
    emit sectionsChanged();
    updateActionFlags();
}

void BookmarksViewModel::setSelection(const QSet<QUuid>& ids)
{
    m_selection = ids;
    emit selectionChanged(m_selection);
    updateActionFlags();
}

void BookmarksViewModel::setTrackSelection(const QSet<QUuid>& ids)
{
    m_trackSelection = ids;
    emit trackSelectionChanged(m_trackSelection);
    updateActionFlags();
}

void BookmarksViewModel::updateActionFlags()
{
    const qsizetype b = m_selection.size();
    const qsizetype t = m_trackSelection.size();
    // A mix of bookmarks and tracks allows none of these actions. With b = 2 and t = 0, delete,
    // rename, join and batch rename are on and split is off; with b = 0 and t = 3, only delete is
    // on.
    m_canDelete = (b > 0 && t == 0) || (t > 0 && b == 0);
    m_canRename = b > 0 && t == 0;
    m_canJoin = t == 0 && b > 1;
    m_canBatchRename = m_canJoin;
    m_canSplit = b == 1 && t == 0 && m_chapters && m_chapters->canSplitBookmark(*m_selection.begin());
    emit actionFlagsChanged();
}

void BookmarksViewModel::ensureSection(const QString& name)
{
    // One section of whatever name is enough; `name` is used only for a section made here.
    if (!m_sections.isEmpty())
        return;
    setSections({Section{QUuid::createUuid(), name, {}}});
}

void BookmarksViewModel::clearSelection()
{
    setSelection({});
    setTrackSelection({});
}

void BookmarksViewModel::splitSelectedBookmark()
{
    if (m_selection.size() != 1)
        return;
    const QUuid id = *m_selection.begin();
    // An empty answer leaves the selection as it was; otherwise the ids returned become the
    // selection.
    const QList<QUuid> made = onSplit ? onSplit(id) : (m_chapters ? m_chapters->splitBookmark(id) : QList<QUuid>{});
    if (!made.isEmpty())
        setSelection(QSet<QUuid>(made.begin(), made.end()));
}

void BookmarksViewModel::joinSelectedBookmarks()
{
    if (!m_store)
        return;
    QHash<QUuid, qsizetype> position;
    const QList<Bookmark>& list = m_store->bookmarks();
    // Walked from the end because insert overwrites: should an id occur twice, its first position
    // is the one kept.
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        position.insert(list[i].id, i);
    QList<QUuid> ids(m_selection.begin(), m_selection.end());
    // A set has no order of its own, so the ids are put in book order: for chapters A, B, C, a
    // selection read as C, A is handed on as A, C.
    std::stable_sort(ids.begin(), ids.end(), [&](const QUuid& a, const QUuid& b) {
        return position.contains(a) && position.contains(b) && position.value(a) < position.value(b);
    });
    if (ids.size() < 2)
        return;
    QPointer<BookmarksViewModel> self(this);
    // The ids are copied into the step, so the chapters joined are those chosen when the question
    // was asked, even if the selection changes before the answer.
    confirmThen(SuppressibleAlert::joinBookmarks, joinConfirmation(), true, [self, ids] {
        if (!self)
            return;
        const std::optional<QUuid> merged =
            self->onJoin ? self->onJoin(ids) : (self->m_chapters ? self->m_chapters->joinBookmarks(ids) : std::nullopt);
        if (merged)
            self->setSelection({*merged});
    });
}

void BookmarksViewModel::removeSelectedBookmarks()
{
    if (m_selection.isEmpty())
        return;
    QPointer<BookmarksViewModel> self(this);
    // Unlike joining, the step reads the selection when it runs and does nothing if it has been
    // emptied by then. The chapters service is no fallback here: without onDelete nothing is
    // removed.
    confirmThen(SuppressibleAlert::removeBookmarks, removeBookmarksConfirmation(m_selection.size()), false, [self] {
        if (self && !self->m_selection.isEmpty() && self->onDelete)
            self->onDelete(self->m_selection);
    });
}

void BookmarksViewModel::removeSelectedTracks()
{
    if (m_trackSelection.isEmpty())
        return;
    QPointer<BookmarksViewModel> self(this);
    confirmThen(SuppressibleAlert::removeTracks, removeTracksConfirmation(m_trackSelection.size()), false, [self] {
        if (self && !self->m_trackSelection.isEmpty() && self->onDeleteTracks)
            self->onDeleteTracks(self->m_trackSelection);
    });
}

void BookmarksViewModel::batchRenameSelectedBookmarks(const QList<Bookmark>& bookmarks, const BookMetadata& metadata)
{
    // Every chapter chosen (Select All) shares the book's list instead of copying it.
    qsizetype chosen = 0;
    for (const Bookmark& b : bookmarks)
        chosen += m_selection.contains(b.id) ? 1 : 0;
    QList<Bookmark> selected;
    if (chosen == bookmarks.size()) {
        selected = bookmarks;
    } else {
        selected.reserve(chosen);
        for (const Bookmark& b : bookmarks)
            if (m_selection.contains(b.id))
                selected.append(b);
    }
    if (selected.isEmpty() || !m_showBatchRename)
        return;
    QPointer<BookmarksViewModel> self(this);
    // `selected` stays as it was when the window opened; it fixes which chapters can be renamed
    // and the order in which the renames are listed.
    m_showBatchRename(selected, metadata, [self, selected](const QHash<QUuid, QString>& result) {
        if (!self || result.isEmpty())
            return;
        // The title a chapter has now wins over the one it had when the
        // window opened: an earlier Apply of the same window may have
        // renamed it, and undo must bring that title back. The book's
        // chapters are walked once, in the common case where the window's
        // chapters are the book's, in the same order, without a table of them.
        const QList<Bookmark> none;
        const QList<Bookmark>& book = self->m_store ? self->m_store->bookmarks() : none;
        QList<ChapterRename> renames;
        renames.reserve(result.size());
        // True when the chosen chapters turn up in the book in the same relative order, with
        // others allowed between them. In a book A, B, C, D the choice B, D matches at 1 and 3; D,
        // B fails, since after D at 3 nothing is left to search. A chapter gone from the book
        // fails too.
        const bool sameOrder = book.size() >= selected.size() && [&] {
            for (qsizetype i = 0, at = 0; i < selected.size(); ++i, ++at) {
                while (at < book.size() && book.at(at).id != selected.at(i).id)
                    ++at;
                if (at == book.size())
                    return false;
            }
            return true;
        }();
        if (sameOrder) {
            for (qsizetype i = 0, at = 0; i < selected.size(); ++i, ++at) {
                // No bound is needed: the check above found each of these chapters by the same
                // steps.
                while (book.at(at).id != selected.at(i).id)
                    ++at;
                if (const auto title = result.constFind(selected.at(i).id); title != result.constEnd())
                    renames.append({selected.at(i).id, book.at(at).title, *title});
            }
        } else {
            QHash<QUuid, QString> current;
            current.reserve(selected.size());
            // Seeded with the titles from the window's opening, so a chapter no longer in the
            // book, or any chapter when there is no store, still has an old title to record.
            for (const Bookmark& b : selected)
                current.insert(b.id, b.title);
            for (const Bookmark& b : book)
                if (const auto it = current.find(b.id); it != current.end())
                    *it = b.title;
            for (const Bookmark& b : selected)
                if (const auto title = result.constFind(b.id); title != result.constEnd())
                    renames.append({b.id, current.value(b.id), *title});
        }
        // The callback gets all renames in one call, old titles included; the service is called
        // once per chapter with the new title alone.
        if (self->onBatchRename) {
            self->onBatchRename(renames);
        } else if (self->m_chapters) {
            for (const ChapterRename& r : renames)
                self->m_chapters->renameBookmark(r.id, r.newTitle);
        }
    });
}

QSettings& BookmarksViewModel::settings() const
{
    return m_settings ? *m_settings : AppSettingsService::shared().defaults();
}

// Runs `step` at once when the alert is suppressed, otherwise only after a confirmed answer; with
// no presenter to ask, the step is not run. `marksAlertActive` marks the time the question is
// open, so a suppressed alert never raises it.
void BookmarksViewModel::confirmThen(SuppressibleAlert alert, const ConfirmationRequest& request, bool marksAlertActive,
                                     std::function<void()> step)
{
    if (alert.isSuppressed(settings())) {
        step();
        return;
    }
    if (!m_presenter)
        return;
    // Raised before the presenter is asked, so that an answer given inside confirm() itself still
    // lowers it last.
    if (marksAlertActive && m_setAlertActive)
        m_setAlertActive(true);
    QPointer<BookmarksViewModel> self(this);
    m_presenter->confirm(request, [self, alert, marksAlertActive, step](bool confirmed, bool checkboxOn) {
        if (self && marksAlertActive && self->m_setAlertActive)
            self->m_setAlertActive(false);
        // Cancelling leaves before recordClose, so the checkbox counts only together with a
        // confirmed answer.
        if (!confirmed)
            return;
        if (self)
            alert.recordClose(self->settings(), checkboxOn, true);
        step();
    });
}

ConfirmationRequest BookmarksViewModel::joinConfirmation()
{
    ConfirmationRequest r;
    r.message = Localization::text("alert.join.title", "Join Bookmarks?", "Title text in join bookmarks alert");
    r.informativeText = Localization::text(
        "alert.join.message",
        "You are about to merge multiple bookmarks into a single bookmark. When exported, they will be combined into one continuous audio file.",
        "Message text in join bookmarks alert");
    r.confirmTitle = Localization::text("alert.join.join", "Join", "Join button in join bookmarks alert");
    r.cancelTitle = Localization::text("alert.join.cancel", "Cancel", "Cancel button in join bookmarks alert");
    r.checkboxTitle = SuppressibleAlert::checkboxTitle();
    // Builds the request again from the start, so its texts are looked up anew and the new request
    // can itself be retranslated.
    r.retranslate = [] { return joinConfirmation(); };
    return r;
}

namespace {
// Fills in what both removal questions share. The caller passes texts already in the right plural
// form, and each %ld gives way to the localized number: a count of 3 turns "Remove %ld bookmarks?"
// into "Remove 3 bookmarks?" in English. `retranslate` is left to the caller, which knows which
// question to rebuild.
ConfirmationRequest removalConfirmation(qsizetype count, const QString& title, const QString& message)
{
    ConfirmationRequest r;
    r.message = QString(title).replace(QStringLiteral("%ld"), Localization::number(count));
    r.informativeText = QString(message).replace(QStringLiteral("%ld"), Localization::number(count));
    r.confirmTitle = Localization::text("alert.button.remove", "Remove", "Remove button");
    r.cancelTitle = Localization::text("alert.button.cancel", "Cancel", "Cancel button");
    r.checkboxTitle = SuppressibleAlert::checkboxTitle();
    return r;
}
} // namespace

ConfirmationRequest BookmarksViewModel::removeBookmarksConfirmation(qsizetype count)
{
    ConfirmationRequest r = removalConfirmation(
        count,
        Localization::plural("alert.remove.bookmarks.title", count, "Remove %ld bookmark?", "Remove %ld bookmarks?",
                             "Remove bookmarks alert title"),
        Localization::plural(
            "alert.remove.bookmarks.message", count,
            "This will remove %ld bookmark from your zedudizok project. Files on disk will not be deleted.",
            "This will remove %ld bookmarks from your zedudizok project. Files on disk will not be deleted.",
            "Remove bookmarks alert message"));
    // The count is held by value, so the rebuilt question keeps its number whatever the selection
    // is by then.
    r.retranslate = [count] { return removeBookmarksConfirmation(count); };
    return r;
}

ConfirmationRequest BookmarksViewModel::removeTracksConfirmation(qsizetype count)
{
    ConfirmationRequest r = removalConfirmation(
        count,
        Localization::plural("alert.remove.tracks.title", count, "Remove %ld track?", "Remove %ld tracks?",
                             "Remove tracks alert title"),
        Localization::plural(
            "alert.remove.tracks.message", count,
            "This will remove %ld track from your zedudizok project. If a bookmark contains only this "
            "track, the bookmark will also be removed. Files on disk will not be deleted.",
            "This will remove %ld tracks from your zedudizok project. If a bookmark contains only these "
            "tracks, the bookmark will also be removed. Files on disk will not be deleted.",
            "Remove tracks alert message"));
    r.retranslate = [count] { return removeTracksConfirmation(count); };
    return r;
}
