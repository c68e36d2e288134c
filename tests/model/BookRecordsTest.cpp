/*
 * Pins down how the book records compare, hash and travel through JSON. Helpers build records with
 * all their fields set, and the tests write them, check the order of the keys, read them back and
 * compare. Further tests feed in damaged or partial JSON to fix which keys are required, which may
 * be null and which are ignored. Chapters compare by id alone while snapshots compare by content,
 * so the round-trip tests check chapters field by field.
 */
#include "ModelFixtures.h"

#include "model/BookMetadata.h"
#include "model/BookSnapshot.h"
#include "model/Bookmark.h"
#include "model/PlayingState.h"

#include <QSet>
#include <gtest/gtest.h>

namespace {
// Collects the keys in the order in which the object yields them, without sorting, so comparing
// the list with an expected one also checks the order of writing.
std::vector<std::string> keysOf(const Json& j)
{
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

// Sets every field that a snapshot writes. A field left out here would be missing from the key
// list and its round trip would go untested.
BookSnapshot fullSnapshot()
{
    BookSnapshot s;
    s.title = QStringLiteral("Dune");
    s.seriesName = QStringLiteral("Chronicles");
    s.seriesIndex = 1;
    s.author = QStringLiteral("Frank Herbert");
    s.narrator = QStringLiteral("Scott Brick");
    s.language = QStringLiteral("en");
    s.year = QStringLiteral("1965");
    s.genre = QStringLiteral("SF");
    s.description = QStringLiteral("long");
    s.summary = QStringLiteral("short");
    s.publisher = QStringLiteral("Pub");
    s.copyright = QStringLiteral("(c)");
    s.encodedBy = QStringLiteral("me");
    s.encodedWith = QStringLiteral("tool");
    s.comment = QStringLiteral("note");
    s.sortTitle = QStringLiteral("Dune");
    s.sortAuthor = QStringLiteral("Herbert, Frank");
    // The length is given explicitly because these are raw bytes and not text; the first one is
    // outside ASCII.
    s.artworkData = QByteArray("\x89PNG", 4);
    s.coverSourceURL = QUrl(QStringLiteral("https://example.org/cover.jpg"));
    return s;
}

// Metadata and patch share their field names, so one template fills both. It needs a default
// constructor and assignable members. A field added to both records belongs here and in
// metadataKeys.
template <class R>
R fullMetadata()
{
    R m;
    m.title = QStringLiteral("Dune");
    m.seriesName = QStringLiteral("Chronicles");
    m.seriesIndex = 1;
    m.author = QStringLiteral("Frank Herbert");
    m.narrator = QStringLiteral("Scott Brick");
    m.language = QStringLiteral("en");
    m.year = QStringLiteral("1965");
    m.genre = QStringLiteral("SF");
    m.summary = QStringLiteral("short");
    m.description = QStringLiteral("long");
    m.comment = QStringLiteral("note");
    m.copyright = QStringLiteral("(c)");
    m.publisher = QStringLiteral("Pub");
    m.encodedBy = QStringLiteral("me");
    m.encodedWith = QStringLiteral("tool");
    m.coverImageData = QByteArray("\xFF\xD8\xFF", 3);
    // A local file URL, whereas the snapshot helper uses a web address, so both forms go through
    // the coding.
    m.coverSourceURL = QUrl::fromLocalFile(QStringLiteral("/covers/dune.jpg"));
    m.sortTitle = QStringLiteral("Dune");
    m.sortAuthor = QStringLiteral("Herbert, Frank");
    m.sortAlbum = QStringLiteral("Dune");
    m.sortAlbumArtist = QStringLiteral("Herbert, Frank");
    return m;
}

// The expected order of writing. It is not the order of a snapshot: here the summary comes before
// the description.
const std::vector<std::string> metadataKeys{
    "title", "seriesName", "seriesIndex", "author", "narrator", "language", "year", "genre", "summary", "description",
    "comment", "copyright", "publisher", "encodedBy", "encodedWith", "coverImageData", "coverSourceURL", "sortTitle",
    "sortAuthor", "sortAlbum", "sortAlbumArtist"};
} // namespace

// ------------------------------------------------------------ Bookmark

TEST(Bookmark, TotalDurationUsesOwnLengthsOrTrackSums)
{
    // Two different lengths, so the fallback sum shows whether both tracks were counted: 100 + 50
    // = 150.
    const Track t100 = makeTrack("/x/a.mp3", 100);
    const Track t50 = makeTrack("/x/b.mp3", 50);
    // The durations are the chapters' own lengths. The first chapter gets the 100-second track and
    // any later one the 50-second track.
    struct Case {
        QList<double> durations;
        double expected;
    } cases[] = {
        {{}, 0},
        {{0, 0}, 150},   // tracks of 100 s and 50 s
        {{0, 5}, 5},     // one own length: the others count as 0
        {{10, -3}, 7},   // negatives are summed too once one is positive
        {{-1, 0}, 150},  // no positive length: the track sum
    };
    // Whether the own lengths are used is decided for the list as a whole, not chapter by chapter:
    // in {0, 5} the first chapter's 100-second track is not filled in, and the total stays 5.
    for (const auto& c : cases) {
        QList<Bookmark> list;
        for (qsizetype i = 0; i < c.durations.size(); ++i)
            list.append(makeBookmark(QStringLiteral("c"), {i == 0 ? t100 : t50}, c.durations[i]));
        EXPECT_DOUBLE_EQ(Bookmark::totalDuration(list), c.expected);
    }
}

TEST(Bookmark, EqualAndHashedByIdAlone)
{
    Bookmark a = makeBookmark(QStringLiteral("One"), {makeTrack("/x/a.mp3")});
    // The copy takes the id along, so b remains the same chapter for == and qHash whatever else is
    // changed on it.
    Bookmark b = a;
    b.title = QStringLiteral("Two");
    b.duration = 9;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    Bookmark c = a;
    c.id = QUuid::createUuid();
    EXPECT_NE(a, c);
    EXPECT_NE(Bookmark{}.id, Bookmark{}.id); // a new chapter gets a fresh id
    // a and b fall together and c stands apart, which leaves two entries. This works only while
    // the hash follows the id just as equality does.
    EXPECT_EQ(QSet<Bookmark>({a, b, c}).size(), 2);
}

TEST(BookmarkCoding, RoundTripAndKeyOrder)
{
    // The own length of 70 equals the sum of the two tracks, and both artwork fields are set below
    // so that the optional keys are written as well.
    Bookmark b = makeBookmark(QStringLiteral("Chapter 1"), {makeTrack("/x/a.mp3", 30), makeTrack("/x/b.mp3", 40)}, 70);
    b.startOffset = 12.5;
    b.isSidecarChapter = true;
    b.artworkData = QByteArray("img");
    b.artworkSourceURL = QUrl::fromLocalFile(QStringLiteral("/x/cover.png"));
    const Json j = b.toJson();
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"id", "title", "tracks", "startOffset", "duration",
                                                     "isSidecarChapter", "artworkData", "artworkSourceURL"}));
    // Goes through the serialised text and not just the object, so the text form of numbers, bytes
    // and URLs is covered too.
    const Bookmark back = Bookmark::fromJson(JsonCoding::parse(JsonCoding::serialize(j)));
    // Comparing the chapters with == would prove only that the id survived, so each field is
    // checked separately.
    EXPECT_EQ(back.id, b.id);
    EXPECT_EQ(back.title, b.title);
    ASSERT_EQ(back.tracks.size(), 2);
    EXPECT_EQ(back.tracks[1].id(), b.tracks[1].id());
    EXPECT_EQ(back.tracks[1].url(), b.tracks[1].url());
    EXPECT_EQ(back.startOffset, 12.5);
    EXPECT_EQ(back.duration, 70);
    EXPECT_TRUE(back.isSidecarChapter);
    EXPECT_EQ(back.artworkData, b.artworkData);
    EXPECT_EQ(back.artworkSourceURL, b.artworkSourceURL);

    // A chapter with nothing but its defaults must also be readable again, since its required keys
    // are written even when they hold no content.
    const QList<Bookmark> list = Bookmark::listFromJson(Bookmark::listToJson({b, Bookmark{}}));
    EXPECT_EQ(list.size(), 2);
    EXPECT_EQ(list[0].id, b.id);
}

TEST(BookmarkCoding, ReadingRules)
{
    // Has no artwork. The two optional keys are then left out completely instead of being written
    // as null.
    const Json plain = makeBookmark(QStringLiteral("c"), {}).toJson();
    EXPECT_EQ(keysOf(plain),
              (std::vector<std::string>{"id", "title", "tracks", "startOffset", "duration", "isSidecarChapter"}));
    // Removes one key at a time from an otherwise valid object: each of the six is required, even
    // where a default would be conceivable.
    for (const char* key : {"id", "title", "tracks", "startOffset", "duration", "isSidecarChapter"}) {
        Json j = plain;
        j.erase(key);
        EXPECT_THROW(Bookmark::fromJson(j), JsonDecodingError) << key;
    }
    Json wrong = plain;
    // A text that spells a boolean is not converted.
    wrong["isSidecarChapter"] = "false";
    EXPECT_THROW(Bookmark::fromJson(wrong), JsonDecodingError);
    Json badTrack = plain;
    // The track has an id and nothing else. One unreadable track makes the whole chapter
    // unreadable; it is not dropped silently.
    badTrack["tracks"] = Json::parse(R"([{"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"}])");
    EXPECT_THROW(Bookmark::fromJson(badTrack), JsonDecodingError);
    // Null counts as absent for the optional keys, and an unknown key is skipped, so extra data in
    // a file does not prevent reading.
    Json nulls = plain;
    nulls["artworkData"] = nullptr;
    nulls["artworkSourceURL"] = nullptr;
    nulls["somethingElse"] = 1;
    const Bookmark b = Bookmark::fromJson(nulls);
    EXPECT_FALSE(b.artworkData.has_value());
    EXPECT_FALSE(b.artworkSourceURL.has_value());
    // The valid first entry does not rescue the list: a single bad element rejects all of it.
    EXPECT_THROW(Bookmark::listFromJson(Json::array({plain, 5})), JsonDecodingError);
}

// ------------------------------------------------------------ BookMetadata and patch

TEST(BookMetadataCoding, RoundTripKeepsEveryFieldInOrder)
{
    const auto m = fullMetadata<BookMetadata>();
    const Json j = m.toJson();
    EXPECT_EQ(keysOf(j), metadataKeys);
    const BookMetadata back = BookMetadata::fromJson(JsonCoding::parse(JsonCoding::serialize(j)));
    // Compares the written forms, which covers every key at once.
    EXPECT_EQ(back.toJson(), j);

    // The patch writes the same keys in the same order, although none of its fields is required.
    const auto p = fullMetadata<BookMetadataPatch>();
    EXPECT_EQ(keysOf(p.toJson()), metadataKeys);
    EXPECT_EQ(BookMetadataPatch::fromJson(p.toJson()).toJson(), p.toJson());
    // Checks the decoded bytes directly, because comparing two JSON texts would not show a picture
    // that was misread and then written back alike.
    EXPECT_EQ(BookMetadataPatch::fromJson(p.toJson()).coverImageData, p.coverImageData);
}

TEST(BookMetadataCoding, TitleRequiredOnlyInMetadata)
{
    BookMetadata onlyTitle;
    onlyTitle.title = QStringLiteral("T");
    // Fields that are not set leave no trace, neither null nor an empty text.
    EXPECT_EQ(onlyTitle.toJson().dump(), R"({"title":"T"})");
    EXPECT_EQ(BookMetadataPatch{}.toJson().dump(), "{}");

    const Json noTitle = Json::parse(R"({"author":"A"})");
    // The same input is an error for full metadata and valid for a patch, where a missing title
    // simply stays unset.
    EXPECT_THROW(BookMetadata::fromJson(noTitle), JsonDecodingError);
    const BookMetadataPatch p = BookMetadataPatch::fromJson(noTitle);
    EXPECT_FALSE(p.title.has_value());
    EXPECT_EQ(p.author, QStringLiteral("A"));
    EXPECT_FALSE(p.seriesIndex.has_value());

    // A number in quotes is refused by both records. Being optional allows the key to be absent,
    // not to have another type.
    const Json textIndex = Json::parse(R"({"title":"T","seriesIndex":"3"})");
    EXPECT_THROW(BookMetadata::fromJson(textIndex), JsonDecodingError);
    EXPECT_THROW(BookMetadataPatch::fromJson(textIndex), JsonDecodingError);
    // Null is accepted for an optional field and reads as unset, and the unknown key is passed
    // over.
    const Json nullAuthor = Json::parse(R"({"title":"T","author":null,"unknown":true})");
    EXPECT_FALSE(BookMetadata::fromJson(nullAuthor).author.has_value());
}

// ------------------------------------------------------------ BookSnapshot

TEST(BookSnapshot, EmptySnapshotIsAnEmptyObject)
{
    // No snapshot key is required, so an empty object is a valid snapshot in both directions.
    EXPECT_EQ(BookSnapshot{}.toJson().dump(), "{}");
    const BookSnapshot back = BookSnapshot::fromJson(Json::object());
    EXPECT_EQ(back, BookSnapshot{});
    EXPECT_EQ(qHash(back), qHash(BookSnapshot{}));

    BookSnapshot author;
    author.author = QStringLiteral("A");
    EXPECT_EQ(author.toJson().dump(), R"({"author":"A"})");
}

TEST(BookSnapshot, RoundTripKeepsEveryFieldInOrder)
{
    const BookSnapshot s = fullSnapshot();
    const Json j = s.toJson();
    EXPECT_EQ(keysOf(j), (std::vector<std::string>{"title", "seriesName", "seriesIndex", "author", "narrator",
                                                     "language", "year", "genre", "description", "summary",
                                                     "publisher", "copyright", "encodedBy", "encodedWith", "comment",
                                                     "sortTitle", "sortAuthor", "artworkData", "coverSourceURL"}));
    // Tries the default options and the one that writes binary data as a byte array. The same
    // options go to writing and to reading, because the reader has to expect the form the writer
    // chose.
    for (const CodingOptions& options : {CodingOptions{}, CodingOptions{{}, CodingOptions::DataForm::byteArray}})
        EXPECT_EQ(BookSnapshot::fromJson(JsonCoding::parse(JsonCoding::serialize(s.toJson(options))), options), s);
}

TEST(BookSnapshot, EqualityAndHash)
{
    const BookSnapshot a = fullSnapshot();
    BookSnapshot b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    // Same length, with only the last byte changed from G to H, so comparing sizes would not be
    // enough.
    b.artworkData = QByteArray("\x89PNH", 4);
    EXPECT_NE(a, b);
    // Starts again from the full snapshot each time, so every inequality is caused by one field
    // alone.
    b = a;
    b.artworkData.reset();
    EXPECT_NE(a, b);
    b = a;
    b.coverSourceURL.reset();
    EXPECT_NE(a, b);
    b = a;
    b.seriesIndex = 2;
    EXPECT_NE(a, b);
    b = a;
    b.sortAuthor = QString(); // present-but-empty differs from absent
    BookSnapshot c = a;
    c.sortAuthor.reset();
    EXPECT_NE(b, c);

    // canonically equivalent texts are equal and hash alike
    BookSnapshot composed;
    // The single character U+00E9 here, and below a plain e followed by the combining accent
    // U+0301. They look alike but differ as code unit sequences, so neither equality nor the hash
    // may work on the raw text; equal snapshots with different hashes would break lookups in
    // hashed containers.
    composed.title = QStringLiteral("Caf\u00E9");
    BookSnapshot decomposed;
    decomposed.title = QStringLiteral("Cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(qHash(composed), qHash(decomposed));
}

TEST(BookSnapshot, ReadingRules)
{
    // These three extra keys belong to metadata and not to a snapshot. In particular,
    // coverImageData is not accepted as another name for artworkData.
    const BookSnapshot s = BookSnapshot::fromJson(
        Json::parse(R"({"title":"T","coverImageData":"AAAA","sortAlbum":"x","sortAlbumArtist":"y"})"));
    EXPECT_EQ(s.title, QStringLiteral("T"));
    EXPECT_FALSE(s.artworkData.has_value());
    // Ignored keys are not carried along either, so they are gone after the next write.
    EXPECT_EQ(s.toJson().dump(), R"({"title":"T"})");

    // A present value must have the right type and, for the artwork, be decodable; otherwise
    // reading fails instead of leaving the field empty.
    for (const char* bad : {R"({"seriesIndex":"2"})", R"({"title":5})", R"({"artworkData":"not base64!"})",
                            R"({"coverSourceURL":7})"})
        EXPECT_THROW(BookSnapshot::fromJson(Json::parse(bad)), JsonDecodingError) << bad;
    EXPECT_THROW(BookSnapshot::fromJson(Json::array()), JsonDecodingError);
}

// ------------------------------------------------------------ PlayingState

TEST(PlayingState, IdentifiersAndEquality)
{
    const QUuid x = QUuid::createUuid();
    // The playing flag may be true with no item set, and then neither identifier is given.
    const PlayingState nothing{std::nullopt, true};
    EXPECT_FALSE(nothing.playingTrackID());
    EXPECT_FALSE(nothing.playingBookmarkID());

    // The item remembers its kind, so an id is returned only by the accessor for that kind.
    const PlayingState chapterPlaying{PlayingState::PlayingItem::bookmark(x), true};
    EXPECT_EQ(chapterPlaying.playingBookmarkID(), x);
    EXPECT_FALSE(chapterPlaying.playingTrackID());
    const PlayingState trackPlaying{PlayingState::PlayingItem::track(x), true};
    EXPECT_EQ(trackPlaying.playingTrackID(), x);
    EXPECT_FALSE(trackPlaying.playingBookmarkID());

    // The flag takes part in the comparison: the same chapter, playing and paused, gives two
    // different states.
    EXPECT_NE(chapterPlaying, (PlayingState{PlayingState::PlayingItem::bookmark(x), false}));
    // Both items carry the same UUID and differ only in kind, which is enough to make them
    // unequal.
    EXPECT_NE(chapterPlaying, trackPlaying);
    // A default state has no item and is not playing.
    EXPECT_EQ((PlayingState{std::nullopt, false}), (PlayingState{}));
    EXPECT_NE(nothing, (PlayingState{}));
    EXPECT_EQ(chapterPlaying, (PlayingState{PlayingState::PlayingItem::bookmark(x), true}));
}
