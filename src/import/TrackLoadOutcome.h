#pragma once

#include "model/Track.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <optional>

// The result of loading a batch of audio files: the tracks that loaded (in
// input order), the originals of those read from a repaired copy, and every
// file that could not be loaded with the reason to show the user.
struct TrackLoadOutcome {
    enum class FailureReason {
        brokenAudioStream,
        zeroDuration,
        timeout,
        other,
        // Audio this system cannot decode (xHE-AAC / MPEG-D USAC); never repaired.
        unsupportedCodec,
        // A file (or folder) whose name is not text in the system's encoding:
        // it cannot be named to open it.
        unreadableName,
        // A folder whose files' paths are longer than the system allows.
        pathTooLong,
    };

    struct UnreadableFile {
        QUrl url;
        FailureReason reason = FailureReason::other;
        bool operator==(const UnreadableFile&) const = default;
    };

    QList<Track> tracks;
    QList<QUrl> repairedOriginalURLs;
    QList<UnreadableFile> unreadableFiles;

    // The localised text shown for a reason in the post-import report.
    static QString message(FailureReason reason);
};

// What one load attempt gave: a track, or no track with an optional reason.
struct LoadOneResult {
    std::optional<Track> track;
    std::optional<TrackLoadOutcome::FailureReason> reason;
};
