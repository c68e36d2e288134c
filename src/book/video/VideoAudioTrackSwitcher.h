#pragma once

// Gives a track that the import made from a video another of the video's
// audio streams: the stream's file is reused when it was extracted before
// and still exists, else extracted from the original video; the file is
// loaded as a new track and swapped into the open book's chapters (no undo
// step), and the registry follows. Switches run one after another, in the
// order they were asked for, so two switches never race for one track.
// Called on the GUI thread; the work runs on the extracted-audio queue.

#include "import/video/VideoSourceStore.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AudioMetadataService;
class BookmarksStore;

namespace VideoAudioTrackSwitcher {

enum class SwitchError { noSource, noStream, originalUnreachable, extractionFailed, loadFailed };

QString message(SwitchError error);

struct Collaborators {
    std::shared_ptr<BookmarksStore> store;
    VideoSourceStore* registry = nullptr;                   // null: the shared registry
    std::shared_ptr<const AudioMetadataService> metadata;   // null: a new service
    QString folder;                                         // empty: the extracted-audio folder
    std::optional<QString> ffmpegPath;                      // none: the application's ffmpeg
};

using Done = std::function<void(std::optional<SwitchError>)>;

// Makes the track whose file is `trackURL` carry the stream `audioIndex`.
// `done` is called on the GUI thread; asking for the stream the track
// carries already changes nothing and succeeds.
void switchTrack(const QUrl& trackURL, int audioIndex, Collaborators collaborators, Done done);

// Switches each track to its video's first stream in `language`; tracks
// without such a stream are left alone. `done` gets the first error, or none.
void switchTracks(const QList<QUrl>& trackURLs, const QString& language, Collaborators collaborators, Done done);

} // namespace VideoAudioTrackSwitcher
