/*
 * Reduces the editor's whole state to one string, so finding a change takes a single text
 * comparison. Hashing is kept apart from joining: digest and chapterCovers do the costly work on
 * image bytes, and make only joins their results with the field texts.
 */
#include "ui/editor/EditorDraftSignature.h"

#include "book/ChapterCoverDigest.h"
#include "model/BookMetadata.h"
#include "model/Bookmark.h"

#include <QCryptographicHash>
#include <QStringList>

namespace EditorDraftSignature {

QString digest(const std::optional<QByteArray>& bytes)
{
    // Missing bytes give the empty text, while a present but empty array gives the 64 hex digits
    // of the hash of no input, so the two stay apart.
    if (!bytes)
        return {};
    return QString::fromLatin1(QCryptographicHash::hash(*bytes, QCryptographicHash::Sha256).toHex());
}

QString chapterCovers(const QList<Bookmark>& chapters)
{
    QStringList items;
    items.reserve(chapters.size());
    // Three chapters with a cover only on the second give "0,<hex>,0", so moving a cover to
    // another chapter changes the text.
    for (const Bookmark& b : chapters)
        items << (b.artworkData ? QString::fromLatin1(ChapterCoverDigest::of(b.id, *b.artworkData).toHex())
                                : QStringLiteral("0"));
    return items.join(QLatin1Char(','));
}

QString make(const EditorDrafts& d, const BookMetadata& draft, const std::optional<QByteArray>& cover,
             const QString& coverDigest, const QString& chapterCovers)
{
    // The flag and the size tell a missing cover ("0", "0") from a present but empty one ("1",
    // "0").
    const QStringList parts {
        d.title,
        d.author,
        d.narrator,
        d.language,
        d.year,
        d.genre,
        d.seriesName,
        d.seriesPart,
        d.description,
        d.summary,
        d.comments,
        d.copyright,
        d.encodedBy,
        draft.sortTitle.value_or(QString()),
        draft.sortAuthor.value_or(QString()),
        cover ? QStringLiteral("1") : QStringLiteral("0"),
        QString::number(cover ? cover->size() : 0),
        // The bytes themselves: a new cover of the same length still differs.
        coverDigest,
        chapterCovers,
    };
    // The separator keeps neighbouring parts apart: title "ab" with author "c" differs from "a"
    // with "bc".
    return parts.join(QChar(0x1F));
}

} // namespace EditorDraftSignature
