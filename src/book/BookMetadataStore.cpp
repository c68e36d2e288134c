/*
 * Holds the open book's metadata and converts it to and from the forms used for builds, snapshots
 * and change checks. Field changes go through update(), which signals before and after, so
 * listeners can rely on the pair. A fingerprint captured after loading is later compared with a
 * fresh one to tell whether the book was edited. Snapshots are applied as a merge: what they lack
 * stays as it is in the store.
 */
#include "book/BookMetadataStore.h"

#include "book/ContentDigest.h"
#include "import/tags/LanguageCodeMapper.h"
#include "model/TextHelpers.h"
#include "platform/Localization.h"

#include <QBuffer>

BookMetadataStore::BookMetadataStore(QObject* parent) : QObject(parent)
{
    // Each later switch of the interface language shows the book's language
    // by its name in the new one, on the next turn of the event loop.
    connect(&Localization::shared(), &Localization::languageChanged, this,
            &BookMetadataStore::interfaceLanguageDidChange, Qt::QueuedConnection);
}

void BookMetadataStore::update(const std::function<void(BookMetadataFields&)>& change)
{
    emit willChange();
    change(m);
    emit changed();
}

BookMetadata BookMetadataStore::makeBookMetadata() const
{
    BookMetadata b;
    b.title = m.title;
    b.seriesName = m.seriesName;
    b.seriesIndex = m.seriesIndex;
    // The store keeps a missing author as empty text, while a build needs to see it as absent.
    if (!m.author.isEmpty())
        b.author = m.author;
    b.narrator = m.narrator;
    b.language = m.language;
    b.year = m.year;
    b.genre = m.genre;
    b.summary = m.summary;
    b.description = m.description;
    b.comment = m.comment;
    b.copyright = m.copyright;
    b.publisher = m.publisher;
    b.encodedBy = m.encodedBy;
    b.sortTitle = m.sortTitle;
    b.sortAuthor = m.sortAuthor;
    // The one source of a build's and a queued book's tags: the cover as
    // stored, else the shown image as PNG; no source address, no album sort keys.
    if (m.artworkData) {
        b.coverImageData = m.artworkData;
    } else if (m.artwork && !m.artwork->isNull()) {
        // The image is encoded in memory, and the cover is set only if opening, encoding and a
        // non-empty result all succeed.
        QByteArray png;
        QBuffer buffer(&png);
        if (buffer.open(QIODevice::WriteOnly) && m.artwork->save(&buffer, "PNG") && !png.isEmpty())
            b.coverImageData = png;
    }
    return b;
}

BookSnapshot BookMetadataStore::makeSnapshot() const
{
    BookSnapshot s;
    s.title = m.title;
    s.seriesName = m.seriesName;
    s.seriesIndex = m.seriesIndex;
    s.author = m.author;
    s.narrator = m.narrator;
    s.language = m.language;
    s.year = m.year;
    s.genre = m.genre;
    s.description = m.description;
    s.summary = m.summary;
    s.publisher = m.publisher;
    s.copyright = m.copyright;
    s.encodedBy = m.encodedBy;
    s.encodedWith = m.encodedWith;
    s.comment = m.comment;
    s.sortTitle = m.sortTitle;
    s.sortAuthor = m.sortAuthor;
    // The stored bytes go out unchanged, which avoids encoding the cover again; an image without
    // bytes is written as PNG.
    if (m.artworkData) {
        s.artworkData = m.artworkData;
    } else if (m.artwork && !m.artwork->isNull()) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (m.artwork->save(&buffer, "PNG"))
            s.artworkData = png;
    }
    s.coverSourceURL = m.coverSourceURL;
    return s;
}

// Copies only the values the snapshot has, inside one update. A present but empty title replaces
// the stored one, while an author of blanks only is ignored by the trimming.
void BookMetadataStore::applySnapshot(const BookSnapshot& s)
{
    update([&](BookMetadataFields& f) {
        if (s.title)
            f.title = *s.title;
        if (s.seriesName)
            f.seriesName = s.seriesName;
        if (s.seriesIndex)
            f.seriesIndex = s.seriesIndex;
        if (s.author)
            if (const auto trimmed = trimmedOrNil(*s.author))
                f.author = *trimmed;
        // Pairs of source and target pointers let the optional texts share one rule; a new
        // optional text field needs a pair here to be restored.
        for (auto [from, to] : std::initializer_list<std::pair<const std::optional<QString>*, std::optional<QString>*>>{
                 {&s.narrator, &f.narrator}, {&s.language, &f.language}, {&s.year, &f.year}, {&s.genre, &f.genre},
                 {&s.summary, &f.summary}, {&s.comment, &f.comment}, {&s.copyright, &f.copyright},
                 {&s.publisher, &f.publisher}, {&s.encodedBy, &f.encodedBy}, {&s.encodedWith, &f.encodedWith},
                 {&s.description, &f.description}, {&s.sortTitle, &f.sortTitle}, {&s.sortAuthor, &f.sortAuthor}}) {
            if (*from)
                *to = *from;
        }
        if (s.artworkData) {
            f.artworkData = s.artworkData;
            f.artwork = decodeImage(s.artworkData);
        }
        if (s.coverSourceURL)
            f.coverSourceURL = s.coverSourceURL;
    });
}

// The fingerprint is dropped after the updates have signalled, so a last pair of signals tells
// listeners to ask again. The recalculation runs over an empty track list and leaves the total
// duration at 0 instead of absent.
void BookMetadataStore::reset()
{
    update([](BookMetadataFields& f) { f = BookMetadataFields(); });
    recalculateTotalDuration();
    m_originalFingerprint.reset();
    emit willChange();
    emit changed();
}

void BookMetadataStore::recalculateTotalDuration()
{
    double total = 0;
    for (const Track& t : m.chapters)
        total += t.duration();
    update([&](BookMetadataFields& f) { f.totalDuration = total; });
}

// Collects what counts as an edit. Encoder texts, the cover's source address and the tracks are
// not in it, so changing those alone does not mark the metadata as changed.
BookMetadataStore::MetadataFingerprint BookMetadataStore::makeFingerprint() const
{
    MetadataFingerprint p;
    p.title = m.title;
    p.author = m.author;
    p.narrator = m.narrator;
    p.language = m.language;
    p.year = m.year;
    p.genre = m.genre;
    p.seriesName = m.seriesName;
    p.seriesIndex = m.seriesIndex;
    p.summary = m.summary;
    p.description = m.description;
    p.comment = m.comment;
    p.copyright = m.copyright;
    p.publisher = m.publisher;
    p.sortTitle = m.sortTitle;
    p.sortAuthor = m.sortAuthor;
    // A digest stands for the cover, so the fingerprint need not hold the image bytes.
    if (m.artworkData)
        p.artworkDigest = contentFingerprint(*m.artworkData);
    return p;
}

void BookMetadataStore::captureOriginalFingerprint()
{
    m_originalFingerprint = makeFingerprint();
}

// Without a captured fingerprint there is nothing to compare with, and the answer is false.
bool BookMetadataStore::metadataChangedSinceCapture() const
{
    return m_originalFingerprint && !(makeFingerprint() == *m_originalFingerprint);
}

bool BookMetadataStore::hasAnyMetadata() const
{
    if (!m.title.isEmpty() || !m.author.isEmpty() || m.artworkData)
        return true;
    for (const std::optional<QString>* field : {&m.seriesName, &m.narrator, &m.language, &m.year, &m.genre, &m.summary,
                                                &m.comment, &m.copyright, &m.publisher, &m.description})
        if (*field && !(*field)->isEmpty())
            return true;
    return false;
}

void BookMetadataStore::interfaceLanguageDidChange()
{
    if (!m.language || m.language->isEmpty())
        return;
    const QString shown = LanguageCodeMapper::displayName(*m.language);
    // Leaving here when the name is already right avoids signals for a change that is none.
    if (shown == *m.language)
        return;
    update([&](BookMetadataFields& f) { f.language = shown; });
}
