/*
 * Fills the gaps in a book's metadata store from four sources in a fixed order: mapped tags, a
 * basic tag read, hints from the track list, and a cover in the folder. finalize does the slow
 * file reading on the calling thread and goes to the store's thread for each look at or change to
 * the store. Each step checks the store afresh, so an earlier source wins over a later one.
 * Cancellation is tested between steps, and what was already written stays.
 */
#include "book/ImportFinalizer.h"

#include "book/BookMetadataStore.h"
#include "platform/CancellationToken.h"
#include "import/tags/AudioTagSnapshotService.h"

#include <QMetaObject>
#include <QRegularExpression>
#include <QThread>

namespace {

using Kind = MetadataSanitizer::FieldKind;

// A null token means the import cannot be cancelled.
bool finalizerCancelled(const CancellationToken* token)
{
    return token && token->isCancelled();
}

// Runs `fn` on the store's thread and waits for it.
void onStoreThread(const BookMetadataStore& store, const std::function<void()>& fn)
{
    // A blocking queued call to the current thread would deadlock, hence the direct call. Waiting
    // for the other thread also lets callers capture locals by reference. That thread must be
    // running its event loop, or the wait does not end.
    if (QThread::currentThread() == store.thread())
        fn();
    else
        QMetaObject::invokeMethod(const_cast<BookMetadataStore*>(&store), fn, Qt::BlockingQueuedConnection);
}

bool missingText(const std::optional<QString>& v)
{
    return !v || v->isEmpty();
}

// A decoded image that is null does not count, but raw artwork bytes do, even without a decoded
// image.
bool hasCover(const BookMetadataFields& f)
{
    return (f.artwork && !f.artwork->isNull()) || f.artworkData;
}

// Covers the Unicode space separators too, such as the no-break space, but not line breaks.
bool isSpaceOrTab(QChar c)
{
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

// The pattern admits ASCII digits with one optional sign. The conversion then rejects what
// overflows 64 bits, so a run of twenty nines is not an integer here and stays a comment.
bool isWholeInteger(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("\\A[+-]?[0-9]+\\z"));
    if (!re.match(text).hasMatch())
        return false;
    bool ok = false;
    text.toLongLong(&ok);
    return ok;
}

} // namespace

ImportFinalizerService::ImportFinalizerService()
    : ImportFinalizerService(std::make_shared<DefaultBookMetadataMappingService>())
{
}

// Empty arguments are replaced by the defaults, so the later steps can call the mapping and both
// functions without testing them.
ImportFinalizerService::ImportFinalizerService(std::shared_ptr<const BookMetadataMappingService> mappingService,
                                               MetadataSanitizer sanitizer, CoverImageSanitizer imageSanitizer,
                                               FallbackReader fallbackReader, FolderCoverFinder folderCoverFinder)
    : m_mapping(std::move(mappingService)),
      m_sanitizer(sanitizer),
      m_imageSanitizer(imageSanitizer),
      m_fallbackReader(std::move(fallbackReader)),
      m_folderCoverFinder(std::move(folderCoverFinder))
{
    if (!m_mapping)
        m_mapping = std::make_shared<DefaultBookMetadataMappingService>();
    if (!m_fallbackReader)
        m_fallbackReader = [](const QList<QUrl>& urls, int maxFiles) {
            return AudioTagSnapshotService::fallbackSnapshot(urls, maxFiles);
        };
    if (!m_folderCoverFinder)
        m_folderCoverFinder = [](const QUrl& folder) { return DefaultBookMetadataMappingService::findFolderCover(folder); };
}

std::optional<QString> ImportFinalizerService::textValue(const std::optional<QString>& text, Kind kind) const
{
    if (missingText(text))
        return std::nullopt;
    // Sanitising can leave nothing of a text that was not empty; that counts as no value, so a
    // blank is not passed on as a find.
    const QString clean = m_sanitizer.sanitize(*text, kind).sanitized;
    return clean.isEmpty() ? std::nullopt : std::optional<QString>(clean);
}

std::optional<QString> ImportFinalizerService::yearValue(const QString& text) const
{
    // The word boundaries matter: "2004-05-01" gives "2004", while "20040501" has no boundary
    // after its fourth digit and does not match. Without a match the whole text goes on to the
    // sanitiser and validator, which decide.
    static const QRegularExpression re(QStringLiteral("\\b(1[0-9]{3}|2[0-9]{3})\\b"));
    QString year = text;
    if (const auto m = re.match(text); m.hasMatch())
        year = m.captured(0);
    const QString clean = m_sanitizer.sanitize(year, Kind::year).sanitized;
    if (clean.isEmpty() || !m_sanitizer.validate(clean, Kind::year).isValid)
        return std::nullopt;
    return clean;
}

std::optional<QString> ImportFinalizerService::commentValue(const QString& text) const
{
    // The trimmed range serves only the integer test: " 42 " is dropped, "42 minutes" is kept, and
    // the sanitiser gets the untrimmed text.
    qsizetype start = 0, end = text.size();
    while (start < end && isSpaceOrTab(text[start]))
        ++start;
    while (end > start && isSpaceOrTab(text[end - 1]))
        --end;
    if (isWholeInteger(text.mid(start, end - start)))
        return std::nullopt;
    return textValue(text, Kind::comment);
}

bool ImportFinalizerService::applyCoverRule(BookSnapshot& snapshot, const std::optional<QByteArray>& data,
                                            const std::optional<QUrl>& source) const
{
    // On each failure the snapshot is left untouched. On success, a missing source URL leaves the
    // one already in the snapshot as it was.
    if (!data || data->isEmpty())
        return false;
    const auto result = m_imageSanitizer.sanitize(*data);
    if (!result.sanitizedData)
        return false;
    snapshot.artworkData = result.sanitizedData;
    if (source)
        snapshot.coverSourceURL = source;
    return true;
}

void ImportFinalizerService::applyPatch(BookMetadataStore& store, const BookMetadataPatch& p) const
{
    const BookMetadataFields& f = store.fields();
    // Collects just the values the store lacks and the patch can supply; the rest stays unset.
    BookSnapshot s;
    // The sort title and the sort author both depend on this flag, so sort names from the tags are
    // not added to a book that already had a title.
    const bool titleWasEmpty = f.title.isEmpty();
    if (f.title.isEmpty())
        s.title = textValue(p.title, Kind::title);
    if (f.author.isEmpty())
        s.author = textValue(p.author, Kind::author);
    if (missingText(f.narrator))
        s.narrator = textValue(p.narrator, Kind::narrator);
    if (missingText(f.year) && !missingText(p.year))
        s.year = yearValue(*p.year);
    if (missingText(f.genre))
        s.genre = textValue(p.genre, Kind::genre);
    if (missingText(f.language) && !missingText(p.language))
        s.language = p.language;
    if (missingText(f.copyright))
        s.copyright = textValue(p.copyright, Kind::copyright);
    if (missingText(f.comment) && !missingText(p.comment))
        s.comment = commentValue(*p.comment);
    if (missingText(f.encodedBy))
        s.encodedBy = textValue(p.encodedBy, Kind::publisher);
    if (missingText(f.description))
        s.description = textValue(p.description, Kind::description);
    if (missingText(f.summary))
        s.summary = textValue(p.summary, Kind::summary);
    if (missingText(f.seriesName))
        s.seriesName = textValue(p.seriesName, Kind::seriesName);
    if (!f.seriesIndex)
        s.seriesIndex = p.seriesIndex;
    if (titleWasEmpty && !f.sortTitle)
        s.sortTitle = textValue(p.sortTitle, Kind::title);
    if (titleWasEmpty && !f.sortAuthor)
        s.sortAuthor = textValue(p.sortAuthor, Kind::author);
    if (!(f.artwork && !f.artwork->isNull()))
        applyCoverRule(s, p.coverImageData, p.coverSourceURL);
    // With nothing gained the store is not called at all.
    if (s != BookSnapshot{})
        store.applySnapshot(s);
}

bool ImportFinalizerService::needsTagFallback(const BookMetadataStore& store) const
{
    const BookMetadataFields& f = store.fields();
    // These five gaps alone justify reading files again. A missing genre or series does not,
    // though once the fallback runs it also fills series, comment and other fields.
    return f.title.isEmpty() || f.author.isEmpty() || missingText(f.narrator) || missingText(f.year) || !hasCover(f);
}

void ImportFinalizerService::applyTagFallback(BookMetadataStore& store, const BookSnapshot& fb) const
{
    const BookMetadataFields& f = store.fields();
    BookSnapshot s;
    // Starts from the store's present values and fills the gaps in this copy, so the snapshot
    // written at the end carries old and new values together. The title and author arrive as set
    // but possibly empty strings, which missingText treats as missing.
    s.title = f.title;
    s.author = f.author;
    s.narrator = f.narrator;
    s.year = f.year;
    s.copyright = f.copyright;
    s.comment = f.comment;
    s.encodedBy = f.encodedBy;
    s.description = f.description;
    s.summary = f.summary;
    s.seriesName = f.seriesName;
    s.seriesIndex = f.seriesIndex;
    s.artworkData = f.artworkData;
    s.coverSourceURL = f.coverSourceURL;

    const auto fillText = [&](std::optional<QString>& target, const std::optional<QString>& value, Kind kind) {
        // The target is assigned only when a usable value comes out, so a failed fallback does not
        // turn an empty string into an unset one.
        if (missingText(target))
            if (const auto v = textValue(value, kind))
                target = v;
    };
    fillText(s.title, fb.title, Kind::title);
    fillText(s.author, fb.author, Kind::author);
    fillText(s.narrator, fb.narrator, Kind::narrator);
    if (missingText(s.year) && !missingText(fb.year))
        if (const auto y = yearValue(*fb.year))
            s.year = y;
    fillText(s.copyright, fb.copyright, Kind::copyright);
    if (missingText(s.comment) && !missingText(fb.comment))
        if (const auto c = commentValue(*fb.comment))
            s.comment = c;
    fillText(s.description, fb.description, Kind::description);
    fillText(s.summary, fb.summary, Kind::summary);
    fillText(s.seriesName, fb.seriesName, Kind::seriesName);
    if (!s.seriesIndex)
        s.seriesIndex = fb.seriesIndex;
    fillText(s.encodedBy, fb.encodedBy, Kind::publisher);
    if (!s.artworkData)
        applyCoverRule(s, fb.artworkData, fb.coverSourceURL);
    store.applySnapshot(s);
}

void ImportFinalizerService::applyTrackListHints(BookMetadataStore& store, const ExtractedBookMetadata& h) const
{
    const BookMetadataFields& f = store.fields();
    BookSnapshot s;
    // Turns a present but empty string into no value; otherwise the snapshot would differ from a
    // blank one and cause a pointless write below.
    const auto nonEmpty = [](const std::optional<QString>& v) {
        return missingText(v) ? std::nullopt : v;
    };
    if (f.title.isEmpty())
        s.title = nonEmpty(h.title);
    // Of several authors or narrators only the first is used.
    if (f.author.isEmpty() && !h.authors.isEmpty())
        s.author = nonEmpty(h.authors.first());
    if (missingText(f.narrator) && !h.narrators.isEmpty())
        s.narrator = nonEmpty(h.narrators.first());
    if (missingText(f.year) && h.year)
        s.year = h.year;
    if (missingText(f.copyright))
        s.copyright = nonEmpty(h.copyright);
    if (missingText(f.encodedBy))
        s.encodedBy = nonEmpty(h.encodedBy);
    if (s != BookSnapshot{})
        store.applySnapshot(s);
}

void ImportFinalizerService::applyFolderCover(BookMetadataStore& store, const QByteArray& data, const QUrl& url) const
{
    // Checked here, on the store's thread, because the search for the image ran outside it and
    // takes no account of a cover already present.
    if (hasCover(store.fields()))
        return;
    BookSnapshot s;
    if (applyCoverRule(s, data, url))
        store.applySnapshot(s);
}

void ImportFinalizerService::finalize(BookMetadataStore& store, const QList<Track>& tracks,
                                      const std::optional<QUrl>& folderURL, const CancellationToken* token) const
{
    if (finalizerCancelled(token))
        return;
    QList<QUrl> urls;
    for (const Track& t : tracks)
        urls.append(t.url());

    // The mapping receives the cancellation test as a callback, so it can be asked during the long
    // read and not just between steps.
    const BookMetadataPatch patch =
        m_mapping->mapTags(tracks, folderURL, [token] { return finalizerCancelled(token); });
    onStoreThread(store, [&] { applyPatch(store, patch); });

    if (finalizerCancelled(token))
        return;
    // Asked only after the patch is in the store: if the tags gave title, author, narrator, year
    // and cover, the second read is skipped.
    bool needed = false;
    onStoreThread(store, [&] { needed = needsTagFallback(store); });
    // The reader gets all URLs and the limit of 8 files; when it returns nothing, the store stays
    // as the patch left it.
    if (needed)
        if (const auto fallback = m_fallbackReader(urls, fallbackFileCount))
            onStoreThread(store, [&] { applyTagFallback(store, *fallback); });

    if (finalizerCancelled(token))
        return;
    // Built from the track list before going to the store's thread, which then only has to copy
    // values.
    const ExtractedBookMetadata hints = ExtractedBookMetadata::fromTrackList(tracks);
    onStoreThread(store, [&] { applyTrackListHints(store, hints); });

    if (finalizerCancelled(token) || !folderURL)
        return;
    if (const auto cover = m_folderCoverFinder(*folderURL))
        onStoreThread(store, [&] { applyFolderCover(store, cover->data, cover->url); });
}
