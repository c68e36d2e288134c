#pragma once
// The book-level metadata of the open book: the tag texts, the cover, the
// book's tracks with their total duration and a fingerprint of the metadata
// as loaded. Every change is announced (willChange) before it takes effect
// and signalled (changed) after.

#include "model/BookMetadata.h"
#include "model/BookSnapshot.h"
#include "model/Track.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <optional>

struct BookMetadataFields {
    QString title;
    std::optional<QString> seriesName;
    std::optional<std::int64_t> seriesIndex;
    QString author;
    std::optional<QString> narrator;
    std::optional<QString> language;
    std::optional<QString> year;
    std::optional<QString> genre;
    QList<Track> chapters;
    std::optional<double> totalDuration;
    std::optional<QString> summary;
    std::optional<QString> comment;
    std::optional<QString> copyright;
    std::optional<QString> publisher;
    std::optional<QString> encodedBy;
    std::optional<QString> encodedWith;
    std::optional<QString> description;
    std::optional<QString> sortTitle;
    std::optional<QString> sortAuthor;
    std::optional<QImage> artwork;
    std::optional<QByteArray> artworkData;
    std::optional<QUrl> coverSourceURL;
};

class BookMetadataStore : public QObject {
    Q_OBJECT
public:
    struct MetadataFingerprint {
        QString title;
        QString author;
        std::optional<QString> narrator, language, year, genre, seriesName;
        std::optional<std::int64_t> seriesIndex;
        std::optional<QString> summary, description, comment, copyright, publisher, sortTitle, sortAuthor;
        // Digest of the cover bytes; a same-sized new cover still differs.
        std::optional<std::int64_t> artworkDigest;
        bool operator==(const MetadataFingerprint& other) const = default;
    };

    explicit BookMetadataStore(QObject* parent = nullptr);

    const BookMetadataFields& fields() const { return m; }
    // Changes fields through `change`, announcing before and signalling after.
    void update(const std::function<void(BookMetadataFields&)>& change);

    // The tags a build or a queued book takes: no author when it is empty,
    // the cover bytes (else the image as PNG), no cover address or album sort keys.
    BookMetadata makeBookMetadata() const;
    BookSnapshot makeSnapshot() const;
    void applySnapshot(const BookSnapshot& snapshot);
    void reset();
    void recalculateTotalDuration();
    MetadataFingerprint makeFingerprint() const;
    void captureOriginalFingerprint();
    const std::optional<MetadataFingerprint>& originalFingerprint() const { return m_originalFingerprint; }
    bool metadataChangedSinceCapture() const;
    bool hasAnyMetadata() const;

public slots:
    // After the interface language changed (the store follows every switch
    // itself): shows a stored language by its display name in the new language.
    void interfaceLanguageDidChange();

signals:
    void willChange();
    void changed();

private:
    BookMetadataFields m;
    std::optional<MetadataFingerprint> m_originalFingerprint;
};
