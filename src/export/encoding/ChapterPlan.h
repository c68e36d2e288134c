#pragma once

// One planned encode job of a single-file build, and the one clean-up call for
// temporary items.

#include "export/encoding/ChapterInput.h"
#include "export/encoding/FFmpegEncoderError.h"
#include "media/AudioSourceFormat.h"

#include <QString>
#include <QStringList>
#include <QUrl>

struct ChapterPlan {
    ChapterInput chapter;
    // What ffmpeg reads: the source file, a concat list, or (while pieces still
    // have to be cut) the encode folder as a placeholder.
    QUrl inputURL;
    AudioSourceFormat sourceFormat;
    // What each of the chapter's files holds, in the chapter's order (the
    // first is `sourceFormat`): each piece is mixed from its own layout.
    QList<AudioSourceFormat> fileFormats;
    FFmpegEncodingStrategy strategy = FFmpegEncodingStrategy::transcode;
    QUrl outputURL; // "segment_%03d.m4a" in the encode folder
    bool isConcatList = false;
    bool needsExtraction = false;
    // When set, the job decodes its chapter into a FLAC file with this codec
    // block (see FFmpegAudioEncoder::decodedChapterArguments) instead of encoding it.
    QStringList decodedCodec;
};

namespace TemporaryItems {
// Removes the file or folder (with its contents); every error is ignored.
void removeTemporaryItem(const QString& path);
inline void removeTemporaryItem(const QUrl& url) { removeTemporaryItem(url.toLocalFile()); }
} // namespace TemporaryItems
