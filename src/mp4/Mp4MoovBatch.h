#pragma once

#include "mp4/Mp4BoxTree.h"

#include <QByteArray>
#include <QList>

#include <functional>

class Mp4MovieFile;

// Several edits of one movie, written with one commit instead of one each.
// An edit may bring media of its own (chapter texts, chapter pictures): all
// of it goes into one new media box, back to back in the order the edits
// were added, and each edit learns where its first byte lies. Edits run in
// order on the moov as the previous ones left it, and may run more than once
// while the write looks for room, so they must not keep state of their own.
class Mp4MoovBatch {
public:
    using Edit = std::function<void(Mp4Box& moov)>;
    using MediaEdit = std::function<void(Mp4Box& moov, qint64 mediaOffset)>;

    void add(Edit edit);
    void addWithMedia(const QByteArray& media, MediaEdit edit);

    bool isEmpty() const { return m_steps.isEmpty(); }
    // Every edit's media, back to back.
    const QByteArray& media() const { return m_media; }
    // `moov` with every edit made; the media's first byte lies at `dataOffset`
    // (-1 when there is no media).
    Mp4Box apply(const Mp4Box& moov, qint64 dataOffset) const;
    // One write of the edited moov (and the media) into `movie`.
    void commit(Mp4MovieFile& movie) const;

private:
    struct Step {
        qint64 mediaStart = -1;   // into media(); -1 for an edit without media
        MediaEdit edit;
    };
    QList<Step> m_steps;
    QByteArray m_media;
};
