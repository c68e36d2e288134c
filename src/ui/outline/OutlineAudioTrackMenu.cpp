// The "Audio Track" submenu of the outline's context menu and the switch
// behind its entries.

#include "book/BookmarksStore.h"
#include "book/video/VideoAudioTrackSwitcher.h"
#include "import/video/VideoSourceStore.h"
#include "platform/Localization.h"
#include "ui/components/WindowOwner.h"
#include "ui/outline/ChapterOutlineModel.h"
#include "ui/outline/ChapterOutlineView.h"

#include <QAccessible>
#include <QCollator>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>

#include <algorithm>

// Rows are sorted first, so the result follows the screen from top to bottom whatever order they
// were selected in. A track row adds itself and a chapter row adds all its tracks, so a track
// selected together with its chapter is gathered twice; the path check below drops the repeat.
QList<Track> ChapterOutlineView::videoTracksForAudioMenu() const
{
    QList<int> rows = selectedRows();
    std::sort(rows.begin(), rows.end());
    QList<Track> candidates;
    for (int row : rows) {
        const QModelIndex index = indexOfRow(row);
        if (const Track* track = m_model->trackAt(index))
            candidates << *track;
        else if (const Bookmark* chapter = m_model->chapterAt(index))
            candidates << chapter->tracks;
    }
    QList<Track> eligible;
    QSet<QString> seen;
    for (const Track& t : candidates) {
        // A file the video source store has no entry for is skipped, as is one with fewer than two
        // streams, since there is nothing to switch to.
        const auto source = VideoSourceStore::shared().info(t.url());
        if (!source || source->streams.size() < 2)
            continue;
        // Files are compared by standardized path, not by URL or track. Three selected tracks over
        // one video therefore leave one entry, and audioTrackMenu then builds its single-file
        // form.
        const QString path = VideoSourceStore::standardizedPath(t.url());
        if (seen.contains(path))
            continue;
        seen.insert(path);
        eligible << t;
    }
    return eligible;
}

// Builds one of two forms. A single file lists its streams, each chosen by stream index. Several
// files list only the languages they all share, because an index in one file says nothing about
// the streams of another. The URLs are stored in each entry when the menu is built, so a later
// change of selection does not change what an entry switches.
QMenu* ChapterOutlineView::audioTrackMenu(QMenu* parent)
{
    const QList<Track> tracks = videoTracksForAudioMenu();
    if (tracks.isEmpty())
        return nullptr;
    auto* menu = new QMenu(Localization::text("contextmenu.audiotrack", "Audio Track",
                                              "Audio track switch menu for video-derived tracks"),
                           parent);
    menu->setIcon(QIcon::fromTheme(QStringLiteral("audio-x-generic")));
    menu->menuAction()->setObjectName(QStringLiteral("contextmenu.audiotrack"));
    // The menu belongs to `parent`, not to this view, so an entry may be triggered after the view
    // is gone; the guarded pointer turns that into no action.
    QPointer<ChapterOutlineView> self(this);
    const auto addEntry = [menu, self](const QString& title, const AudioTrackChoice& choice, bool checked) {
        QAction* action = menu->addAction(title);
        action->setCheckable(true);
        action->setChecked(checked);
        if (choice.audioIndex)
            action->setProperty("audioIndex", *choice.audioIndex);
        if (choice.language)
            action->setProperty("language", *choice.language);
        // The choice is captured by copy because the entry outlives the loop that made it. With
        // the menu as context, the connection ends when the menu is deleted.
        QObject::connect(action, &QAction::triggered, menu, [self, choice] {
            if (self)
                self->switchAudioTrack(choice);
        });
    };

    // The store is asked again here. If it no longer knows the file, `single` is empty and the
    // code goes on to the shared-language form with an empty stream list.
    const auto single = tracks.size() == 1 ? VideoSourceStore::shared().info(tracks.first().url()) : std::nullopt;
    if (single) {
        for (const VideoAudioStream& stream : single->streams)
            addEntry(stream.displayLabel(), {{tracks.first().url()}, stream.audioIndex, std::nullopt},
                     stream.audioIndex == single->selectedAudioIndex);
        return menu;
    }

    QList<QList<VideoAudioStream>> lists;
    QList<std::optional<VideoSourceInfo>> sources;
    QList<QUrl> urls;
    for (const Track& t : tracks) {
        // A file without source information still adds an empty stream list, so it takes part in
        // the comparison of languages instead of being left out unnoticed.
        const auto source = VideoSourceStore::shared().info(t.url());
        sources << source;
        lists << (source ? source->streams : QList<VideoAudioStream>());
        urls << t.url();
    }
    const QSet<QString> common = VideoSourceStore::commonLanguages(lists);
    if (common.isEmpty()) {
        // A disabled entry tells the user why there is nothing to choose, where an empty submenu
        // would not.
        QAction* none = menu->addAction(Localization::text("contextmenu.audiotrack.none", "No shared audio track",
                                                           "Shown when selected video tracks have no common audio language"));
        none->setEnabled(false);
        return menu;
    }
    const auto nameOf = [](const QString& tag) { return VideoAudioStream::languageDisplayName(tag).value_or(tag); };
    // A set has no fixed order, so the tags are sorted by the name shown to keep the entries in
    // the same place each time. A tag without a display name sorts as itself and is shown in upper
    // case; the comparison ignores case, so both forms sort alike.
    QStringList tags(common.begin(), common.end());
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::sort(tags.begin(), tags.end(),
              [&](const QString& a, const QString& b) { return collator.compare(nameOf(a), nameOf(b)) < 0; });
    for (const QString& tag : tags) {
        // A language is ticked only when it is the selected stream's language in every file. With
        // two files on "en" and one on "de", neither entry is ticked. A file with no source
        // information, or whose selected index matches none of its streams, also clears the tick.
        bool checked = true;
        for (const auto& source : sources) {
            const VideoAudioStream* current = nullptr;
            if (source)
                for (const VideoAudioStream& s : source->streams)
                    if (s.audioIndex == source->selectedAudioIndex) {
                        current = &s;
                        break;
                    }
            if (!current || current->language != tag) {
                checked = false;
                break;
            }
        }
        const QString title = VideoAudioStream::languageDisplayName(tag).value_or(tag.toUpper());
        addEntry(title, {urls, std::nullopt, tag}, checked);
    }
    return menu;
}

void ChapterOutlineView::postAnnouncement(const QString& text)
{
    // One hidden label per view serves all announcements: it is created on the first call and
    // found again by its object name, so that name must stay the same in both places.
    auto* label = findChild<QLabel*>(QStringLiteral("outline.announcement"), Qt::FindDirectChildrenOnly);
    if (!label) {
        label = new QLabel(this);
        label->setObjectName(QStringLiteral("outline.announcement"));
        label->setGeometry(0, 0, 1, 1);
        label->hide();
    }
    label->setText(text);
    // The name is set before the event is sent, because assistive technology reads the label's
    // current name when it handles the change.
    label->setAccessibleName(text);
    QAccessibleEvent event(label, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
    emit announced(text);
}

// An audio index takes precedence over a language and applies to the first URL only; a language
// applies to the whole list. A choice with neither, or an index with no URL, starts nothing,
// announces nothing and sends no finished signal.
void ChapterOutlineView::switchAudioTrack(const AudioTrackChoice& choice)
{
    if (!m_services.store)
        return;
    VideoAudioTrackSwitcher::Collaborators collaborators;
    collaborators.store = m_services.store;
    QPointer<ChapterOutlineView> self(this);
    // The switch may end after the view has been destroyed, so the callback holds a guarded
    // pointer and returns at once when the view is gone.
    auto finished = [self](std::optional<VideoAudioTrackSwitcher::SwitchError> error) {
        if (!self)
            return;
        if (!error) {
            self->postAnnouncement(Localization::text("video.switch.announce.done", "Audio track switched",
                                                      "VoiceOver announcement after an audio track switch completes"));
        } else {
            const QString reason = VideoAudioTrackSwitcher::message(*error);
            if (self->m_services.showAudioTrackSwitchFailure) {
                self->m_services.showAudioTrackSwitchFailure(reason);
            } else {
                QMessageBox box(QMessageBox::Warning,
                                Localization::text("video.switch.fail.title", "Couldn’t switch audio track",
                                                   "Audio-track switch failure alert title"),
                                Localization::text("video.switch.fail.title", "Couldn’t switch audio track",
                                                   "Audio-track switch failure alert title"),
                                QMessageBox::NoButton, self->window());
                box.setInformativeText(reason);
                box.addButton(Localization::text("alert.button.ok", "OK", "OK button"), QMessageBox::AcceptRole);
                box.setWindowModality(Qt::ApplicationModal);
                WindowOwner::attach(&box);
                box.exec();
            }
        }
        emit self->audioTrackSwitchFinished(!error);
    };

    if (choice.audioIndex && !choice.trackURLs.isEmpty()) {
        // Announced before the switch is started, so the start is heard ahead of the end even if
        // the callback runs within the call.
        postAnnouncement(Localization::text("video.switch.announce.start", "Switching audio track…",
                                            "VoiceOver announcement while an audio track is being switched"));
        VideoAudioTrackSwitcher::switchTrack(choice.trackURLs.first(), *choice.audioIndex, collaborators, finished);
    } else if (choice.language) {
        postAnnouncement(Localization::text("video.switch.announce.start", "Switching audio track…",
                                            "VoiceOver announcement while an audio track is being switched"));
        VideoAudioTrackSwitcher::switchTracks(choice.trackURLs, *choice.language, collaborators, finished);
    }
}
