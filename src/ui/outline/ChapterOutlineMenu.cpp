// The outline's context menu and the actions behind it (also reached by keys).

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "book/BookmarksUndoManager.h"
#include "book/BookmarksViewModel.h"
#include "book/ChapterArtworkActions.h"
#include "book/PlayerStore.h"
#include "import/tags/ChapterArtworkNormalizer.h"
#include "platform/Localization.h"
#include "ui/components/WindowOwner.h"
#include "ui/outline/ChapterOutlineModel.h"
#include "ui/outline/ChapterOutlineView.h"
#include "ui/outline/RevealInFileManager.h"

#include <QContextMenuEvent>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace outline_menu_detail {

QString label(const char* key, const char* english)
{
    return Localization::text(key, english);
}

// An item with its text already looked up.
QAction* addTextAction(QMenu* menu, const char* key, const QString& text, const char* icon, const QKeySequence& keys,
                       std::function<void()> run)
{
    QAction* action = menu->addAction(QIcon::fromTheme(QLatin1String(icon)), text);
    // The key serves as object name, so an item can be found whatever language its text is in.
    action->setObjectName(QLatin1String(key));
    if (!keys.isEmpty()) {
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WidgetShortcut); // shown in the menu; the outline's keys do the work
    }
    // The menu is the context object, so the connection and the stored function end with it.
    QObject::connect(action, &QAction::triggered, menu, std::move(run));
    return action;
}

QAction* addAction(QMenu* menu, const char* key, const char* english, const char* icon, const QKeySequence& keys,
                   std::function<void()> run)
{
    return addTextAction(menu, key, label(key, english), icon, keys, std::move(run));
}

// One entry of the speed submenu. The shortcut is the bare key; contextMenuFor combines it with
// Ctrl, so Ctrl+3 stands beside 1.5x.
struct SpeedRow {
    float rate;
    const char* key;
    const char* english;
    Qt::Key shortcut;
};
// contextMenuFor walks this table in order. The rates must stay more than 0.02 apart, or its
// tolerance could check two rows at once.
constexpr SpeedRow speedRows[] = {
    {1.0f, "playback.speed.normal", "1.0x (Normal)", Qt::Key_1},
    {1.25f, "playback.speed.1.25x", "1.25x", Qt::Key_2},
    {1.5f, "playback.speed.1.5x", "1.5x", Qt::Key_3},
    {1.75f, "playback.speed.1.75x", "1.75x", Qt::Key_4},
    {2.0f, "playback.speed.2.0x", "2.0x", Qt::Key_5},
};

} // namespace outline_menu_detail



// Builds the menu for one row and may change the selection on the way. Returns null if the index
// is neither chapter nor track. The caller owns the result and must keep it alive while it is
// shown.
std::unique_ptr<QMenu> ChapterOutlineView::contextMenuFor(const QModelIndex& clicked)
{
    // A click on the duration cell must act on the same row as one on the name, so the lookup goes
    // through column 0.
    const QModelIndex index = clicked.siblingAtColumn(0);
    const Bookmark* chapter = m_model->chapterAt(index);
    const Track* track = chapter ? nullptr : m_model->trackAt(index);
    if (!chapter && !track)
        return nullptr;
    BookmarksViewModel* vm = m_services.viewModel;

    // A right click outside the selection selects the clicked row alone.
    if (!selectionModel()->isRowSelected(index.row(), index.parent())) {
        // The id is copied before the selection changes. From then on chapter is only tested for
        // null and not read through.
        const QUuid id = chapter ? chapter->id : track->id();
        // The highlight is changed in the suppressed state, and the view model is told explicitly
        // afterwards. The state must return to idle on this path, or it would stay suppressed
        // after the menu has closed.
        selectionSyncState = SelectionSyncState::callbackSuppressed(QStringLiteral("Context menu selection"));
        selectRows({rowOfIndex(index)});
        // NoUpdate moves the current row without touching the selection just made.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        selectionSyncState = SelectionSyncState::idle();
        // Chapters and tracks are selected one kind at a time here: setting one clears the other,
        // so the items below act on the clicked kind alone.
        if (chapter) {
            vm->setSelection({id});
            vm->setTrackSelection({});
        } else {
            vm->setTrackSelection({id});
            vm->setSelection({});
        }
    }

    auto menu = std::make_unique<QMenu>(this);
    QPointer<ChapterOutlineView> self(this);
    // Wraps a member function as a menu callback that does nothing once the view is gone; the
    // QPointer is checked when the item is triggered, not when the menu is built.
    auto run = [self](void (ChapterOutlineView::*action)()) {
        return [self, action] {
            if (self)
                (self.data()->*action)();
        };
    };

    outline_menu_detail::addAction(menu.get(), "contextmenu.play.stop", "Play / Stop", "media-playback-start", QKeySequence(Qt::Key_Space),
              run(&ChapterOutlineView::performPlayStop));

    // Playback speed, with a check on the rate the player uses now.
    QMenu* speed = menu->addMenu(QIcon::fromTheme(QStringLiteral("speedometer")),
                                 outline_menu_detail::label("playback.speed.menu", "Playback Speed"));
    speed->menuAction()->setObjectName(QStringLiteral("playback.speed.menu"));
    // Without a player store the rate counts as 1.0, so the normal speed is checked.
    const float current = m_services.playerStore ? m_services.playerStore->playbackRate() : 1.0f;
    for (const auto& row : outline_menu_detail::speedRows) {
        const float rate = row.rate;
        QAction* item = outline_menu_detail::addAction(speed, row.key, row.english, "", QKeySequence(Qt::CTRL | row.shortcut), [self, rate] {
            if (self)
                self->setPlaybackSpeed(rate);
        });
        item->setCheckable(true);
        // Rates are floats, so they are compared with a tolerance. It is far smaller than the 0.25
        // step between rows: 1.255 checks 1.25x, and 1.1 checks nothing.
        item->setChecked(std::fabs(current - rate) < 0.01f);
    }
    // The other soundtracks of tracks made from videos.
    if (QMenu* audio = audioTrackMenu(menu.get())) {
        menu->addSeparator();
        menu->addMenu(audio);
    }

    menu->addSeparator();
    if (chapter) {
        // Read after the selection update above, so a right click outside a selection of several
        // chapters counts as 1 and offers Rename, not Batch Rename.
        const qsizetype selected = vm->selection().size();
        if (selected == 1)
            outline_menu_detail::addAction(menu.get(), "contextmenu.rename", "Rename", "edit-rename", QKeySequence(Qt::Key_Return),
                      run(&ChapterOutlineView::performRename));
        else if (selected >= 2)
            outline_menu_detail::addAction(menu.get(), "contextmenu.batchrename", "Batch Rename", "edit-find-replace", {},
                      run(&ChapterOutlineView::performBatchRename))
                ->setEnabled(vm->hasBatchRenameWindow());
        // Join and Split show the same Ctrl+G, so at most one of them appears; Join wins if both
        // are possible.
        if (vm->canJoin())
            outline_menu_detail::addAction(menu.get(), "contextmenu.join", "Join", "merge", QKeySequence(Qt::CTRL | Qt::Key_G),
                      run(&ChapterOutlineView::performJoin));
        else if (vm->canSplit())
            outline_menu_detail::addAction(menu.get(), "contextmenu.split", "Split", "split", QKeySequence(Qt::CTRL | Qt::Key_G),
                      run(&ChapterOutlineView::performSplit));
        menu->addSeparator();

        const QList<Bookmark> chosen = selectedBookmarks();
        if (!chosen.isEmpty()) {
            // True if at least one chosen chapter has a cover. For a single chapter it picks the
            // wording, and for any number it decides whether the remove item appears.
            const bool hasCover = std::any_of(chosen.cbegin(), chosen.cend(),
                                              [](const Bookmark& b) { return b.artworkData.has_value(); });
            if (chosen.size() == 1)
                hasCover ? outline_menu_detail::addAction(menu.get(), "contextmenu.chapter.artwork.change",
                                                          "Change Chapter Cover…", "insert-image", {},
                                                          run(&ChapterOutlineView::performSetChapterArtwork))
                         : outline_menu_detail::addAction(menu.get(), "contextmenu.chapter.artwork.set",
                                                          "Set Chapter Cover…", "insert-image", {},
                                                          run(&ChapterOutlineView::performSetChapterArtwork));
            else {
                // The plural form is chosen by count first, then the placeholder is filled with
                // the localized number: 3 chapters read "Set Chapter Cover for 3 Chapters…" in
                // English.
                const QString text =
                    Localization::plural("contextmenu.chapter.artwork.set.multi", chosen.size(),
                                         "Set Chapter Cover for %d Chapter…", "Set Chapter Cover for %d Chapters…")
                        .replace(QStringLiteral("%d"), Localization::number(chosen.size()));
                outline_menu_detail::addTextAction(menu.get(), "contextmenu.chapter.artwork.set.multi", text,
                                                   "insert-image", {},
                                                   run(&ChapterOutlineView::performSetChapterArtwork));
            }
            if (hasCover)
                outline_menu_detail::addAction(menu.get(), "contextmenu.chapter.artwork.remove", "Remove Chapter Cover", "edit-clear", {},
                          run(&ChapterOutlineView::performRemoveChapterArtwork));
        }
        // If no cover item was added, this separator directly follows the one before; QMenu by
        // default shows neighbouring separators as one.
        menu->addSeparator();
        outline_menu_detail::addAction(menu.get(), "contextmenu.show.in.finder", "Show in File Manager", "folder", {},
                  run(&ChapterOutlineView::performShowInFinder));
        menu->addSeparator();
        outline_menu_detail::addAction(menu.get(), "contextmenu.remove.bookmark", "Remove Bookmark", "edit-delete",
                  QKeySequence(Qt::CTRL | Qt::Key_Backspace), run(&ChapterOutlineView::performRemove));
    } else {
        // Track rows offer no rename, split or cover items. The separator belongs to Join and is
        // added only with it.
        if (vm->canJoin()) {
            outline_menu_detail::addAction(menu.get(), "contextmenu.join", "Join", "merge", QKeySequence(Qt::CTRL | Qt::Key_G),
                      run(&ChapterOutlineView::performJoin));
            menu->addSeparator();
        }
        outline_menu_detail::addAction(menu.get(), "contextmenu.show.in.finder", "Show in File Manager", "folder", {},
                  run(&ChapterOutlineView::performShowInFinder));
        menu->addSeparator();
        outline_menu_detail::addAction(menu.get(), "contextmenu.remove.track", "Remove Track", "edit-delete",
                  QKeySequence(Qt::CTRL | Qt::Key_Backspace), run(&ChapterOutlineView::performRemove));
    }
    return menu;
}

void ChapterOutlineView::contextMenuEvent(QContextMenuEvent* event)
{
    // By keyboard (Menu, Shift+F10) the menu is for the current row and opens
    // on it: the point the event brings is in the view's coordinates, which
    // the rows' space under a top inset is not.
    const bool byKeyboard = event->reason() == QContextMenuEvent::Keyboard;
    // A right click uses the row under the pointer, which need not be the current one.
    const QModelIndex index = byKeyboard ? currentIndex() : indexAt(event->pos());
    if (!index.isValid()) {
        QTreeView::contextMenuEvent(event);
        return;
    }
    commitRunningEdit(); // opening the menu ends a running rename
    std::unique_ptr<QMenu> menu = contextMenuFor(index);
    if (!menu) {
        QTreeView::contextMenuEvent(event);
        return;
    }
    // exec blocks until the menu closes, and the unique_ptr deletes it afterwards. visualRect is
    // in viewport coordinates, so the viewport does the mapping.
    menu->exec(byKeyboard ? viewport()->mapToGlobal(visualRect(index).center()) : event->globalPos());
}

// Turns the selected row into a playable item and lets the action handler decide between playing
// and stopping. A row that is neither chapter nor track, or a missing handler, ends it without
// effect.
void ChapterOutlineView::performPlayStop()
{
    const QModelIndex index = indexOfRow(selectedRow());
    std::optional<PlayableItem> item;
    if (const Bookmark* chapter = m_model->chapterAt(index))
        item = PlayableItem::bookmark(chapter->id);
    else if (const Track* track = m_model->trackAt(index))
        item = PlayableItem::track(track->id());
    if (!item || !m_services.playbackActionHandler)
        return;
    performPlaybackAction(m_services.playbackActionHandler->action(*item));
}

// Player calls are queued with a zero timer, so they run from the event loop after the current key
// or menu handler has returned. With this as context, a queued call is dropped if the view is
// destroyed first.
void ChapterOutlineView::performPlaybackAction(const PlaybackAction& action)
{
    auto service = m_services.playerService;
    switch (action.kind) {
    case PlaybackAction::Kind::playBookmark:
        if (service)
            QTimer::singleShot(0, this, [service, action] { service->playBookmark(action.id, action.startFromTrackID); });
        break;
    case PlaybackAction::Kind::playTrack:
        if (service)
            QTimer::singleShot(0, this, [service, action] { service->playTrack(action.id); });
        break;
    case PlaybackAction::Kind::stop:
        if (service)
            QTimer::singleShot(0, this, [service] { service->stop(); });
        // Runs at once, before the queued stop, and also when there is no player service.
        if (m_services.playbackActionHandler)
            m_services.playbackActionHandler->clearMemory();
        break;
    }
}

void ChapterOutlineView::performBatchRename()
{
    // Without a metadata store there is nothing to build the book's metadata from, so the action
    // does nothing.
    if (!m_services.metadataStore)
        return;
    m_services.viewModel->batchRenameSelectedBookmarks(m_services.store->bookmarks(),
                                                       m_services.metadataStore->makeBookMetadata());
}

void ChapterOutlineView::performJoin()
{
    m_services.viewModel->joinSelectedBookmarks();
}

void ChapterOutlineView::performSplit()
{
    m_services.viewModel->splitSelectedBookmark();
}

// Selected tracks take precedence: if both kinds are selected, only the tracks are removed and the
// chapters stay. With nothing selected, nothing happens.
void ChapterOutlineView::performRemove()
{
    BookmarksViewModel* vm = m_services.viewModel;
    if (!vm->trackSelection().isEmpty())
        vm->removeSelectedTracks();
    else if (!vm->selection().isEmpty())
        vm->removeSelectedBookmarks();
}

// Collects the files to show for the selected row; a chapter without tracks gives none, and then
// no file manager is opened.
void ChapterOutlineView::performShowInFinder()
{
    const QModelIndex index = indexOfRow(selectedRow());
    QList<QUrl> urls;
    if (const Bookmark* chapter = m_model->chapterAt(index)) {
        // Tracks of such a chapter may share a file, so each URL is taken once in track order:
        // files a, b, a give a, b.
        if (chapter->isSidecarChapter)
            for (const Track& t : chapter->tracks)
                if (!urls.contains(t.url()))
                    urls.append(t.url());
        // Any other chapter is represented by its first track's file alone.
        if (urls.isEmpty() && !chapter->tracks.isEmpty())
            urls.append(chapter->tracks.first().url());
    } else if (const Track* track = m_model->trackAt(index)) {
        urls.append(track->url());
    }
    if (!urls.isEmpty())
        revealFiles(urls);
}

void ChapterOutlineView::revealFiles(const QList<QUrl>& urls)
{
    // A function supplied through the services replaces the platform call entirely.
    if (m_services.revealFiles)
        m_services.revealFiles(urls);
    else
        revealInFileManager(urls);
}

// The player gets the rate through a queued call, while the setting is written at once, even when
// there is no player service.
void ChapterOutlineView::setPlaybackSpeed(float rate)
{
    if (auto service = m_services.playerService)
        QTimer::singleShot(0, this, [service, rate] { service->setPlaybackRate(rate); });
    settings().setValue(QStringLiteral("PlaybackRate"), rate);
}

// Returns copies in the store's order, since the selection is a set and has no order of its own.
// Selected ids the store does not hold are skipped.
QList<Bookmark> ChapterOutlineView::selectedBookmarks() const
{
    const QSet<QUuid>& selection = m_services.viewModel->selection();
    QList<Bookmark> chosen;
    if (selection.isEmpty())
        return chosen;
    for (const Bookmark& b : m_services.store->bookmarks())
        if (selection.contains(b.id))
            chosen.append(b);
    return chosen;
}

void ChapterOutlineView::performSetChapterArtwork()
{
    // The chapters are fixed before the picker opens, so a selection change while it is open does
    // not redirect the cover. The undo manager is checked here too, before the user is asked for
    // an image.
    const QList<Bookmark> chosen = selectedBookmarks();
    if (chosen.isEmpty() || !m_services.undoManager)
        return;
    const std::optional<PickedChapterArtwork> picked =
        m_services.pickArtwork ? m_services.pickArtwork() : pickChapterArtworkImage(this);
    // No picked image means the choice was cancelled: nothing changes and no alert appears.
    if (!picked)
        return;
    NormalizedChapterArtworkItem entry;
    entry.sourceURL = picked->url;
    // An unreadable image leaves the entry without normalized data. It is still passed on, and the
    // result of applyChapterArtwork decides between a repaint and the alert.
    if (const auto normalized = ChapterArtworkNormalizer::normalize(picked->data))
        entry.data = normalized->jpegData;
    QList<QUuid> ids;
    for (const Bookmark& b : chosen)
        ids.append(b.id);
    if (applyChapterArtwork({entry}, ids, m_services.store, *m_services.undoManager))
        viewport()->update();
    else
        showInvalidChapterArtworkAlert();
}

void ChapterOutlineView::performRemoveChapterArtwork()
{
    if (!m_services.undoManager)
        return;
    // Only chapters that have a cover are collected. If none remain, the method returns before it
    // reaches the undo manager.
    QList<QUuid> ids;
    for (const Bookmark& b : selectedBookmarks())
        if (b.artworkData)
            ids.append(b.id);
    if (ids.isEmpty())
        return;
    removeChapterArtwork(ids, m_services.store, *m_services.undoManager);
    viewport()->update();
}

void ChapterOutlineView::showInvalidChapterArtworkAlert()
{
    // A supplied alert function takes the place of the modal box below.
    if (m_services.showInvalidArtworkAlert) {
        m_services.showInvalidArtworkAlert();
        return;
    }
    QMessageBox box(QMessageBox::Warning, outline_menu_detail::label("chapter.artwork.invalid.title", "Couldn’t use this image"),
                    outline_menu_detail::label("chapter.artwork.invalid.title", "Couldn’t use this image"), QMessageBox::NoButton, this);
    box.setInformativeText(outline_menu_detail::label("chapter.artwork.invalid.body",
                                 "The file couldn’t be read as an image. Try a JPEG or PNG file."));
    box.addButton(outline_menu_detail::label("alert.button.ok", "OK"), QMessageBox::AcceptRole);
    // The box can stay open while the language changes, so its texts are looked up again. The
    // lambda holds a reference to the local box, so the connection must not outlive it: box is its
    // context, and it is disconnected after exec.
    QMetaObject::Connection relabel = connect(&Localization::shared(), &Localization::languageChanged, &box, [&box] {
        box.setWindowTitle(outline_menu_detail::label("chapter.artwork.invalid.title", "Couldn’t use this image"));
        box.setText(outline_menu_detail::label("chapter.artwork.invalid.title", "Couldn’t use this image"));
        box.setInformativeText(outline_menu_detail::label("chapter.artwork.invalid.body",
                                     "The file couldn’t be read as an image. Try a JPEG or PNG file."));
    });
    // Attached before exec, because exec does not return until the box is closed.
    WindowOwner::attach(&box);
    box.exec();
    disconnect(relabel);
}
