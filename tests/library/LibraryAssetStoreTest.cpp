/*
 * Checks how images are taken out of a book's state into files named by content, how a reference
 * table puts them back, and which summary facts are derived from a book. Extraction strips the
 * bookmarks and metadata in place and fills two tables: file name to bytes, and place in the book
 * to file name. Restoring needs the stripped state, the references and a loader callback, and must
 * give back the same images. The summary tests use in-memory books, so their audio paths need not
 * exist.
 */
#include "LibraryTestBooks.h"

#include "library/LibraryAssetStore.h"
#include "library/LibrarySummaryBuilder.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

using namespace LibraryTestBooks;
namespace Assets = LibraryAssetStore;

TEST(LibraryAssetStore, NamesByContentAndSignature)
{
    const QByteArray p = png(1);
    const QString hex = QString::fromLatin1(QCryptographicHash::hash(p, QCryptographicHash::Sha256).toHex());
    // The name is the first 16 hex digits of the SHA-256 hash plus an extension, so equal images
    // get equal names and are stored once.
    EXPECT_EQ(Assets::assetFileName(p), hex.left(16) + QStringLiteral(".png"));
    struct Case {
        QByteArray bytes;
        const char* extension;
    };
    // Four signature bytes are needed to recognise a PNG: three of them are not enough. Whatever
    // is not a PNG is named jpg, even the HEIC-like bytes.
    const std::vector<Case> cases{{png(2), "png"}, {jpeg(1), "jpg"}, {QByteArray("\x89PN", 3), "jpg"},
                                  {QByteArray("....ftypheic"), "jpg"}, {QByteArray("\x89PNG", 4), "png"}};
    for (const auto& c : cases)
        EXPECT_EQ(Assets::fileExtension(c.bytes), QLatin1String(c.extension));
    EXPECT_TRUE(Assets::isValidAssetName(Assets::assetFileName(jpeg(5))));
    // Each name breaks the pattern in one way or more, such as a path, another extension,
    // upper-case digits, text after the extension or only 15 digits.
    for (const char* bad : {"../../etc/passwd", "0123456789abcdef.gif", "0123456789ABCDEF.jpg", "0123456789abcdef.jpg/x",
                            "0123456789abcde.png", "thumb.jpg", ""})
        EXPECT_FALSE(Assets::isValidAssetName(QString::fromLatin1(bad))) << bad;
}

TEST(LibraryAssetStore, ExtractsSharedImagesOnceAndRestoresTheSameBook)
{
    // The same bytes serve the metadata and two bookmarks, which tests sharing; the third bookmark
    // holds an image that is present but empty.
    const QByteArray cover = jpeg(7);
    const ChapterMarker markWithArt(QUuid::createUuid(), QStringLiteral("m1"), 5, png(3));
    const ChapterMarker markWithout(QUuid::createUuid(), QStringLiteral("m2"), 9);
    Bookmark a = chapter(QStringLiteral("A"), {track(QStringLiteral("/b/1.mp3"), 10, {markWithArt, markWithout})}, 0, cover);
    Bookmark b = chapter(QStringLiteral("B"), {track(QStringLiteral("/b/2.mp3"))}, 0, cover);
    Bookmark c = chapter(QStringLiteral("C"), {track(QStringLiteral("/b/3.mp3"))}, 0, QByteArray());
    BookSnapshot metadata;
    metadata.title = QStringLiteral("T");
    metadata.artworkData = cover;
    const QList<Bookmark> original{a, b, c};

    // Extraction changes its arguments, so it works on copies and the originals remain for the
    // comparison at the end.
    QList<Bookmark> bookmarks = original;
    BookSnapshot stripped = metadata;
    Assets::AssetFiles files;
    Assets::AssetRefs refs;
    Assets::extractAssets(bookmarks, stripped, files, refs);

    // Two distinct images, the cover and the marker's PNG, although four places refer to them.
    EXPECT_EQ(files.size(), 2);
    const QString coverName = Assets::assetFileName(cover);
    EXPECT_EQ(refs.value(QStringLiteral("cover")), coverName);
    EXPECT_EQ(refs.value(Assets::bookmarkKey(a.id)), coverName);
    EXPECT_EQ(refs.value(Assets::bookmarkKey(b.id)), coverName);
    EXPECT_EQ(refs.value(Assets::markerKey(a.id, markWithArt.id())), Assets::assetFileName(png(3)));
    EXPECT_TRUE(refs.value(Assets::markerKey(a.id, markWithArt.id())).endsWith(QLatin1String(".png")));
    // One entry each for the book's cover, bookmarks A and B and the marker with art. The empty
    // image of C and the marker without art get none.
    EXPECT_EQ(refs.size(), 4);
    // The table is sorted by key, and "bookmark/" comes before "cover" and "marker/".
    EXPECT_TRUE(refs.firstKey().startsWith(QLatin1String("bookmark/")));
    // A marker's key includes its bookmark's id as well, with both ids in upper case and without
    // braces. Changing this form would orphan references already stored.
    EXPECT_EQ(Assets::markerKey(a.id, markWithArt.id()),
              QStringLiteral("marker/") + a.id.toString(QUuid::WithoutBraces).toUpper() + u'/' +
                  markWithArt.id().toString(QUuid::WithoutBraces).toUpper());

    EXPECT_FALSE(stripped.artworkData);
    EXPECT_FALSE(bookmarks[0].artworkData);
    EXPECT_FALSE(bookmarks[0].tracks[0].chapters()[0].artworkData());
    // Present but empty differs from absent. As there is no reference for it, stripping it would
    // lose that difference for good.
    EXPECT_EQ(bookmarks[2].artworkData, QByteArray()) << "an empty image stays in place";

    // The loader answers from the extracted files and returns nothing for a name it does not know.
    Assets::restoreAssets(bookmarks, stripped, refs, [&](const QString& name) -> std::optional<QByteArray> {
        return files.contains(name) ? std::optional(files.value(name)) : std::nullopt;
    });
    EXPECT_EQ(stripped, metadata);
    for (int i = 0; i < original.size(); ++i) {
        EXPECT_EQ(bookmarks[i].artworkData, original[i].artworkData);
        EXPECT_EQ(bookmarks[i].tracks[0].chapters(), original[i].tracks[0].chapters());
    }
}

TEST(LibraryAssetStore, RestoreLeavesMissingOrForeignNamedImagesAbsent)
{
    Bookmark a = chapter(QStringLiteral("A"), {track(QStringLiteral("/b/1.mp3"))});
    QList<Bookmark> bookmarks{a};
    BookSnapshot metadata;
    // Three references that restore nothing: a name that breaks the asset pattern, a valid name
    // whose file the loader lacks, and a bookmark id the book does not contain.
    Assets::AssetRefs refs{{QStringLiteral("cover"), QStringLiteral("../../../etc/passwd")},
                           {Assets::bookmarkKey(a.id), QStringLiteral("0123456789abcdef.jpg")},
                           {Assets::bookmarkKey(QUuid::createUuid()), QStringLiteral("0123456789abcdef.jpg")}};
    QStringList asked;
    Assets::restoreAssets(bookmarks, metadata, refs, [&](const QString& name) -> std::optional<QByteArray> {
        asked << name;
        return std::nullopt;
    });
    // The cover's name is refused before the loader sees it; only the well-formed name is asked
    // for, and once.
    EXPECT_EQ(asked, QStringList{QStringLiteral("0123456789abcdef.jpg")});
    EXPECT_FALSE(metadata.artworkData);
    EXPECT_FALSE(bookmarks[0].artworkData);

    // An empty table returns the state as it is, even without images.
    QList<Bookmark> untouched{a};
    BookSnapshot none;
    // This loader would supply bytes for any name, so an image still absent afterwards shows that
    // restoring acts on references alone.
    Assets::restoreAssets(untouched, none, {}, [](const QString&) { return std::optional<QByteArray>(QByteArray("x")); });
    EXPECT_FALSE(untouched[0].artworkData);
}

TEST(LibrarySummaryBuilder, SourceFormatsTable)
{
    // One track used in two chapters below, so counting uses and counting files give different
    // results.
    const Track shared = track(QStringLiteral("/b/shared.m4a"));
    struct Case {
        const char* name;
        QList<Bookmark> bookmarks;
        // Formats run from most to fewest files, with ties in the order first met. In the shared
        // case mp3 leads by 2 files to 1; counting the shared file twice would make a tie that m4a
        // wins.
        QStringList expected;
    };
    // The extension is what follows the last dot of the file name, in lower case: "Part
    // 1.tar.FLAC" gives flac and ".ogg" gives ogg. A dot in a folder name or at the very end gives
    // none.
    const std::vector<Case> cases{
        {"three mp3, one m4a",
         {chapter(QStringLiteral("1"), {track(QStringLiteral("/b/1.mp3")), track(QStringLiteral("/b/2.m4a"))}),
          chapter(QStringLiteral("2"), {track(QStringLiteral("/b/3.mp3")), track(QStringLiteral("/b/4.mp3"))})},
         {QStringLiteral("mp3"), QStringLiteral("m4a")}},
        {"tie: first met first",
         {chapter(QStringLiteral("1"), {track(QStringLiteral("/b/1.m4a")), track(QStringLiteral("/b/2.mp3")),
                                        track(QStringLiteral("/b/3.mp3")), track(QStringLiteral("/b/4.m4a"))})},
         {QStringLiteral("m4a"), QStringLiteral("mp3")}},
        {"shared file counts once",
         {chapter(QStringLiteral("1"), {shared, track(QStringLiteral("/b/x.mp3"))}), chapter(QStringLiteral("2"), {shared}),
          chapter(QStringLiteral("3"), {track(QStringLiteral("/b/y.mp3"))})},
         {QStringLiteral("mp3"), QStringLiteral("m4a")}},
        {"case folded", {chapter(QStringLiteral("1"), {track(QStringLiteral("/b/Chapter 1.MP3")), track(QStringLiteral("/b/chapter 2.mp3"))})},
         {QStringLiteral("mp3")}},
        {"no extension", {chapter(QStringLiteral("1"), {track(QStringLiteral("/b/README"))})}, {}},
        {"a dot in the folder only", {chapter(QStringLiteral("1"), {track(QStringLiteral("/b.d/README"))})}, {}},
        {"the last dot of the name",
         {chapter(QStringLiteral("1"), {track(QStringLiteral("/b/Part 1.tar.FLAC")), track(QStringLiteral("/b/.ogg"))})},
         {QStringLiteral("flac"), QStringLiteral("ogg")}},
        {"a name that ends in a dot", {chapter(QStringLiteral("1"), {track(QStringLiteral("/b/Part."))})}, {}},
        {"no chapters", {}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibrarySummaryBuilder::sourceFormats(c.bookmarks), c.expected) << c.name;
}

TEST(LibrarySummaryBuilder, MissingTagsHintAndArtwork)
{
    BookSnapshot m;
    // A title of nothing but white space counts as missing, just like one never set.
    m.title = QStringLiteral("  \n");
    m.year = QStringLiteral("1999");
    EXPECT_EQ(LibrarySummaryBuilder::missingTags(m),
              (QStringList{QStringLiteral("title"), QStringLiteral("author"), QStringLiteral("narrator"), QStringLiteral("genre")}));
    m.title = m.author = m.narrator = m.genre = QStringLiteral("x");
    EXPECT_TRUE(LibrarySummaryBuilder::missingTags(m).isEmpty());

    // The hint is the folder of the first track; the second track in another folder does not
    // change it. Without tracks it is empty.
    EXPECT_EQ(LibrarySummaryBuilder::sourceHint(QList<Bookmark>{chapter(QStringLiteral("1"), {track(QStringLiteral("/Books/F/01.mp3")), track(QStringLiteral("/Other/02.mp3"))})}),
              QStringLiteral("/Books/F"));
    EXPECT_EQ(LibrarySummaryBuilder::sourceHint(QList<Bookmark>{chapter(QStringLiteral("1"), {})}), QString());
    EXPECT_EQ(LibrarySummaryBuilder::sourceHint(QList<Bookmark>{}), QString());

    BookSnapshot none;
    EXPECT_FALSE(LibrarySummaryBuilder::hasArtwork(none, {}));
    // After extraction the state holds no image bytes, so a cover reference must count as artwork
    // by itself.
    EXPECT_TRUE(LibrarySummaryBuilder::hasArtwork(none, {{QStringLiteral("cover"), QStringLiteral("0123456789abcdef.jpg")}}));
    none.artworkData = QByteArray();
    // An image that is present but empty also counts, in line with the store leaving it in place.
    EXPECT_TRUE(LibrarySummaryBuilder::hasArtwork(none, {}));
}
