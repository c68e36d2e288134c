#pragma once

// Chained Ogg sources (streams written one after another in one file) laid
// out as their links: each link copied to a file of its own, which every
// reader of the build counts and decodes as an Ogg file of one stream, and
// every encode unit's spans over a chained source turned into spans over
// its links. The links play one after another, as the import counts them.

#include "export/encoding/ChapterInput.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUrl>

class ChainedOggLinks {
public:
    ChainedOggLinks() = default;
    ChainedOggLinks(const ChainedOggLinks&) = delete;
    ChainedOggLinks& operator=(const ChainedOggLinks&) = delete;
    // The link files go with the object.
    ~ChainedOggLinks();

    // `units` with every chained source replaced by its links; units
    // without one come back as they are. Throws FFmpegEncoderError when a
    // link cannot be written.
    QList<ChapterInput> expand(const QList<ChapterInput>& units);

    // How many chained sources were laid out so far.
    qsizetype chainedSources() const { return m_links.size(); }

private:
    struct LinkFile {
        QUrl url;
        double seconds = 0;
    };
    // The links of a chained source (written on first use); empty for any other file.
    const QList<LinkFile>& linksOf(const QUrl& source);

    QString m_folder;
    QHash<QUrl, QList<LinkFile>> m_links;
    QHash<QUrl, bool> m_plain;
};
