/*
 * Checks the track model: how the sort key is derived from a file name, what counts as the same
 * track, how modified copies are made, and how tracks and chapters are stored as JSON. Track
 * compares by id alone, so tests that care about content go through expectSameFields. The sort key
 * is worked out from the URL and the disc and track numbers and is not stored, so it has to follow
 * each change of these. The helpers at the top build expected key parts, a track with its fields
 * filled, and the smallest JSON that still reads.
 */
#include "ModelFixtures.h"

#include "model/Track.h"

#include <QSet>
#include <gtest/gtest.h>

#include <unordered_set>

namespace {
SortPart N(std::int64_t v) { return SortPart::number(v); }
SortPart T(const char* s) { return SortPart::text(QString::fromUtf8(s)); }

// Makes one part for each UTF-16 unit. This matches the real split only for plain characters; a
// letter with a combining mark is one part there, so such cases are written out with T instead.
QList<SortPart> textParts(const QString& s)
{
    QList<SortPart> out;
    for (QChar c : s)
        out.append(SortPart::text(QString(c)));
    return out;
}

// Sets every field that is stored, which lets the key order test expect the complete list. Some
// values repeat on purpose of the tests below: "Dune" is both the album and its sort override, and
// "Frank Herbert" appears twice.
Track fullTrack()
{
    TrackFields f;
    f.id = QUuid::fromString(QStringLiteral("{6BA7B810-9DAD-11D1-80B4-00C04FD430C8}"));
    f.url = QUrl::fromLocalFile(QStringLiteral("/books/Dune/01 - Intro.mp3"));
    f.title = QStringLiteral("Intro");
    f.duration = 123.5;
    f.trackNumber = 1;
    f.discNumber = 2;
    ChapterMarker withArt(QUuid::createUuid(), QStringLiteral("Part One"), 0.0);
    // The artwork contains a zero byte, so its length of 10 must be given; otherwise the data
    // would end after "PNG".
    withArt.setArtworkData(QByteArray("\x89PNG\0bytes", 10));
    f.chapters = {withArt, ChapterMarker(QUuid::createUuid(), QStringLiteral("Part Two"), 61.25)};
    f.album = QStringLiteral("Dune");
    f.albumArtist = QStringLiteral("Frank Herbert");
    f.artist = QStringLiteral("Frank Herbert");
    f.narrator = QStringLiteral("Scott Brick");
    f.year = QStringLiteral("1965");
    f.genre = QStringLiteral("Science Fiction");
    f.language = QStringLiteral("en");
    f.comment = QStringLiteral("a comment");
    f.trackDescription = QStringLiteral("desc");
    f.longDescription = QStringLiteral("long desc");
    f.publisher = QStringLiteral("Pub");
    f.copyright = QStringLiteral("(c) 1965");
    f.encodedBy = QStringLiteral("someone");
    f.encodedWith = QStringLiteral("encoder 1.0");
    f.seriesName = QStringLiteral("Dune Chronicles");
    f.seriesIndex = 1;
    f.sortTitleOverride = QStringLiteral("Dune 1");
    f.sortAuthorOverride = QStringLiteral("Herbert, Frank");
    f.sortAlbumOverride = QStringLiteral("Dune");
    f.cachedCodec = QStringLiteral("aac-lc");
    f.cachedBitrate = 128000;
    f.cachedSampleRate = 44100;
    f.cachedChannels = 2;
    f.cachedFileModificationDate = QDateTime::fromMSecsSinceEpoch(1700000000123, QTimeZone::utc());
    // This is the largest unsigned 64-bit value. Reading it as a signed number or passing it
    // through a double would change it, so the size must stay unsigned all the way.
    f.cachedFileSize = 18446744073709551615ull;
    // Absent means false when a track is read, so true is the value that reveals a lost flag.
    f.fromVideo = true;
    return Track(f);
}

// Compares field by field, because a == b would be true for any two tracks with the same id. The
// title, artist and similar texts are covered together by textFieldValues; year, language,
// encodedBy and encodedWith are not part of that list and are compared on their own.
void expectSameFields(const Track& a, const Track& b)
{
    const TrackFields& x = a.fields();
    const TrackFields& y = b.fields();
    EXPECT_EQ(x.id, y.id);
    EXPECT_EQ(x.url, y.url);
    EXPECT_EQ(x.title, y.title);
    EXPECT_EQ(x.duration, y.duration);
    EXPECT_EQ(x.trackNumber, y.trackNumber);
    EXPECT_EQ(x.discNumber, y.discNumber);
    EXPECT_EQ(x.chapters, y.chapters);
    EXPECT_EQ(a.textFieldValues(), b.textFieldValues());
    EXPECT_EQ(x.year, y.year);
    EXPECT_EQ(x.language, y.language);
    EXPECT_EQ(x.encodedBy, y.encodedBy);
    EXPECT_EQ(x.encodedWith, y.encodedWith);
    EXPECT_EQ(x.seriesIndex, y.seriesIndex);
    EXPECT_EQ(x.cachedCodec, y.cachedCodec);
    EXPECT_EQ(x.cachedBitrate, y.cachedBitrate);
    EXPECT_EQ(x.cachedSampleRate, y.cachedSampleRate);
    EXPECT_EQ(x.cachedChannels, y.cachedChannels);
    EXPECT_EQ(x.cachedFileModificationDate, y.cachedFileModificationDate);
    EXPECT_EQ(x.cachedFileSize, y.cachedFileSize);
    EXPECT_EQ(x.fromVideo, y.fromVideo);
    EXPECT_EQ(a.sortKey(), b.sortKey());
}

// Holds only the keys a track cannot be read without. The file name b.mp3 also fixes the sort key
// that tests expect: one text part, "b".
Json minimalTrackJson()
{
    return Json::parse(R"({"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","url":"file:///a/b.mp3",
                           "title":"B","duration":1.5,"chapters":[]})");
}
} // namespace

// ------------------------------------------------------------ natural sort key

TEST(TrackSortKey, SplitsFileNameIntoNumbersAndSingleCharacters)
{
    // Runs of digits become one number and lose their leading zeros, so "007" gives 7. Everything
    // else becomes one part per character. The largest number that fits is 9223372036854775807;
    // the row with twenty nines is beyond it and falls back to texts.
    struct Case {
        const char* path;
        QList<SortPart> parts;
    } cases[] = {
        {"/x/01 - Intro.mp3", QList<SortPart>{N(1)} + textParts(QStringLiteral(" - Intro"))},
        {"/x/Chapter 10b.m4a", textParts(QStringLiteral("Chapter ")) + QList<SortPart>{N(10), T("b")}},
        {"/x/abc.mp3", textParts(QStringLiteral("abc"))},
        {"/x/2024.mp3", {N(2024)}},
        {"/x/part007.mp3", textParts(QStringLiteral("part")) + QList<SortPart>{N(7)}},
        {"/x/a1b22c.mp3", {T("a"), N(1), T("b"), N(22), T("c")}},
        // only the last extension is removed
        {"/x/a.b.mp3", {T("a"), T("."), T("b")}},
        // a user-perceived character (e + combining acute) is one part
        {"/x/e\u0301x.mp3", {T("e\u0301"), T("x")}},
        // runs that are no 64-bit ASCII number stay as single-character texts
        {"/x/99999999999999999999.mp3", textParts(QStringLiteral("99999999999999999999"))},
        {"/x/\uFF11\uFF12.mp3", {T("\uFF11"), T("\uFF12")}},
        {"/x/1\u00BD.mp3", {T("1"), T("\u00BD")}},
        {"/x/9223372036854775807.mp3", {N(INT64_MAX)}},
    };
    for (const auto& c : cases) {
        const TrackSortKey key = makeSortKey(QUrl::fromLocalFile(QString::fromUtf8(c.path)), std::nullopt, std::nullopt);
        EXPECT_EQ(key.nameParts, c.parts) << c.path;
        // Without a disc or track number the key uses 0, so such files sort ahead of those with
        // positive numbers.
        EXPECT_EQ(key.disc, 0);
        EXPECT_EQ(key.track, 0);
    }
}

TEST(TrackSortKey, FollowsNumbersAndFileOfTheTrack)
{
    TrackFields f;
    f.discNumber = 2;
    f.trackNumber = 7;
    const Track t = makeTrack(QStringLiteral("/x/Chapter 3.mp3"), 10, f);
    EXPECT_EQ(t.sortKey().disc, 2);
    EXPECT_EQ(t.sortKey().track, 7);

    // A copy with a new URL must rebuild its name parts from the new file, while the title, which
    // is not derived from the file name here, and the disc number carry over.
    const Track moved = t.withURL(QUrl::fromLocalFile(QStringLiteral("/y/Part 12.mp3")));
    EXPECT_EQ(moved.id(), t.id());
    EXPECT_EQ(moved.title(), t.title());
    EXPECT_EQ(moved.sortKey().nameParts, textParts(QStringLiteral("Part ")) + QList<SortPart>{N(12)});
    EXPECT_EQ(moved.sortKey().disc, 2);
}

TEST(TrackSortKey, OrdersKeysNaturally)
{
    // Leaves out the disc and track numbers, so both are 0 on each side and the file name alone
    // decides.
    auto key = [](const char* name) {
        return makeSortKey(QUrl::fromLocalFile(QString::fromUtf8(name)), std::nullopt, std::nullopt);
    };
    // Compared as text, "10" would come before "2" because '1' is less than '2'. As numbers, 2 is
    // less than 10.
    EXPECT_LT(key("/x/Chapter 2.mp3"), key("/x/Chapter 10.mp3"));
    EXPECT_LT(key("/x/1.mp3"), key("/x/a.mp3"));
    EXPECT_LT(key("/x/a.mp3"), key("/x/ab.mp3"));
    // Names that differ only in case are ordered neither way, so a sort treats them as ties. An
    // order between such files must come from a stable sort or another criterion.
    EXPECT_FALSE(key("/x/b.mp3") < key("/x/B.mp3"));
    EXPECT_FALSE(key("/x/B.mp3") < key("/x/b.mp3"));
    // The disc is compared before anything else: disc 1 comes first although its track number, 9,
    // and its name, z, are both the larger ones.
    const TrackSortKey disc1 = makeSortKey(QUrl::fromLocalFile(QStringLiteral("/x/z.mp3")), 1, 9);
    const TrackSortKey disc2 = makeSortKey(QUrl::fromLocalFile(QStringLiteral("/x/a.mp3")), 2, 1);
    EXPECT_LT(disc1, disc2);
}

// A number sorts before a text whatever its size, and texts are ordered without regard to case:
// "a" comes before "B", although the code of 'B' is the smaller one.
TEST(SortPart, OrderAndEquality)
{
    EXPECT_LT(N(2), N(10));
    EXPECT_LT(N(99), T("a"));
    EXPECT_FALSE(T("a") < N(99));
    EXPECT_GT(T("a"), N(99));
    EXPECT_GE(T("a"), N(99));
    EXPECT_LE(N(1), N(1));
    EXPECT_LT(T("a"), T("B"));
    EXPECT_LT(T("B"), T("c"));
    // b and B: unequal, yet neither is less
    EXPECT_NE(T("b"), T("B"));
    EXPECT_FALSE(T("b") < T("B"));
    EXPECT_FALSE(T("B") < T("b"));
    // Here <= holds although the parts are neither less nor equal. It therefore means "not
    // greater", and rewriting it as "less or equal" would break this check.
    EXPECT_LE(T("b"), T("B"));
    EXPECT_GE(T("b"), T("B"));
    // canonically equivalent texts are equal
    EXPECT_EQ(T("\u00E9"), T("e\u0301"));
    // The kind is part of the value, so the number 1 and the text "1" stay distinct. Without this,
    // a digit kept as text could pass for a parsed number.
    EXPECT_NE(N(1), T("1"));
}

// The key names the kind of part and "_0" holds its value. Reading needs exactly one known kind
// and a value of the matching type.
TEST(SortPart, StoredFormIsATaggedUnion)
{
    EXPECT_EQ(N(7).toJson().dump(), R"({"number":{"_0":7}})");
    EXPECT_EQ(T("a").toJson().dump(), R"({"text":{"_0":"a"}})");
    EXPECT_EQ(SortPart::fromJson(N(-3).toJson()), N(-3));
    EXPECT_EQ(SortPart::fromJson(T("Ä").toJson()), T("Ä"));

    // One text has both kinds and the other has none; both must fail with the same message about
    // the number of keys.
    for (const char* bad : {R"({"number":{"_0":1},"text":{"_0":"a"}})", R"({})"}) {
        try {
            SortPart::fromJson(Json::parse(bad));
            ADD_FAILURE() << bad;
        } catch (const JsonDecodingError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
    EXPECT_THROW(SortPart::fromJson(Json::parse(R"({"number":{"_0":"7"}})")), JsonDecodingError);
    EXPECT_THROW(SortPart::fromJson(Json::parse(R"({"other":{"_0":1}})")), JsonDecodingError);
}

// ------------------------------------------------------------ identity and copies

TEST(Track, EqualAndHashedByIdAlone)
{
    // The copy keeps the id but changes title and duration, and must still be equal. Equal tracks
    // also need equal hashes, in Qt and in std, or hashed containers would hold the same track
    // twice; the set of two ends up with one entry.
    const Track a = fullTrack();
    TrackFields f = a.fields();
    f.title = QStringLiteral("Other title");
    f.duration = 1;
    const Track sameId(f);
    EXPECT_EQ(a, sameId);
    EXPECT_EQ(qHash(a), qHash(sameId));
    EXPECT_EQ(std::hash<Track>{}(a), std::hash<Track>{}(sameId));
    EXPECT_EQ(QSet<Track>({a, sameId}).size(), 1);

    TrackFields g = a.fields();
    g.id = QUuid::createUuid();
    EXPECT_NE(a, Track(g));
}

TEST(Track, CopiesKeepIdAndUntouchedFields)
{
    const Track t = fullTrack();

    const Track longer = t.withDuration(999);
    EXPECT_EQ(longer.duration(), 999);
    EXPECT_EQ(longer.id(), t.id());
    EXPECT_EQ(longer.textFieldValues(), t.textFieldValues());

    const Track commented = t.withComment(QStringLiteral("new"));
    EXPECT_EQ(commented.comment(), QStringLiteral("new"));
    // Passing no value removes the comment; it does not mean "leave unchanged".
    EXPECT_EQ(t.withComment(std::nullopt).comment(), std::nullopt);
    EXPECT_EQ(commented.id(), t.id());

    const Track audioOnly = t.withFromVideo(false);
    EXPECT_FALSE(audioOnly.fromVideo());
    EXPECT_EQ(audioOnly.cachedFileSize(), t.cachedFileSize());

    // Unlike the with... copies, a duplicate is a new track: two calls with the same arguments
    // give two different ids. It still points to the same file and keeps chapters, codec and the
    // video flag.
    const Track d1 = t.duplicated(QStringLiteral("Copy"), 12);
    const Track d2 = t.duplicated(QStringLiteral("Copy"), 12);
    EXPECT_NE(d1.id(), t.id());
    EXPECT_NE(d1.id(), d2.id());
    EXPECT_EQ(d1.title(), QStringLiteral("Copy"));
    EXPECT_EQ(d1.duration(), 12);
    EXPECT_EQ(d1.chapters(), t.chapters());
    EXPECT_EQ(d1.url(), t.url());
    EXPECT_EQ(d1.cachedCodec(), t.cachedCodec());
    EXPECT_TRUE(d1.fromVideo());
}

TEST(Track, TextFieldValuesListsPresentFieldsInOrder)
{
    TrackFields f;
    f.title = QStringLiteral("Only");
    EXPECT_EQ(makeTrack("/x/a.mp3", 1, f).textFieldValues(), QStringList{QStringLiteral("Only")});

    // The fields are set in a different order from the expected result, which shows that the track
    // fixes the order and not the caller. The null QString still counts as present, because the
    // optional around it holds a value, so it appears as an empty entry.
    f.sortAlbumOverride = QStringLiteral("sa");
    f.publisher = QStringLiteral("pub");
    f.seriesName = QStringLiteral("series");
    f.comment = QString(); // present but empty
    f.year = QStringLiteral("1999"); // not a text field
    EXPECT_EQ(makeTrack("/x/a.mp3", 1, f).textFieldValues(),
              (QStringList{QStringLiteral("Only"), QString(), QStringLiteral("pub"), QStringLiteral("series"),
                           QStringLiteral("sa")}));
    EXPECT_EQ(fullTrack().textFieldValues().size(), 15);
}

TEST(Track, MapTextFieldsTransformsPresentTextFieldsInCallOrder)
{
    const Track t = fullTrack();
    QStringList calls;
    const Track upper = t.mapTextFields([&calls](const QString& s) {
        calls.append(s);
        return s.toUpper();
    });
    // title, album, albumArtist, artist, narrator, genre, comment, trackDescription, longDescription,
    // seriesName, the three sort overrides, publisher, copyright
    EXPECT_EQ(calls, (QStringList{"Intro", "Dune", "Frank Herbert", "Frank Herbert", "Scott Brick", "Science Fiction",
                                  "a comment", "desc", "long desc", "Dune Chronicles", "Dune 1", "Herbert, Frank",
                                  "Dune", "Pub", "(c) 1965"}));
    EXPECT_EQ(upper.title(), QStringLiteral("INTRO"));
    EXPECT_EQ(upper.copyright(), QStringLiteral("(C) 1965"));
    EXPECT_EQ(upper.year(), QStringLiteral("1965"));
    EXPECT_EQ(upper.encodedWith(), QStringLiteral("encoder 1.0")); // not a text field
    EXPECT_EQ(upper.language(), QStringLiteral("en"));
    EXPECT_EQ(upper.id(), t.id());

    // absent fields stay absent and are not passed to the transform
    TrackFields f;
    f.title = QStringLiteral("x");
    int count = 0;
    const Track sparse = makeTrack("/x/a.mp3", 1, f).mapTextFields([&count](const QString& s) {
        ++count;
        return s;
    });
    // Only the title is set, so the transform runs once. Calling it for absent fields could turn
    // "no value" into an empty text.
    EXPECT_EQ(count, 1);
    EXPECT_FALSE(sparse.album().has_value());

    expectSameFields(t.mapTextFields([](const QString& s) { return s; }), t);
    // With a table, a text that has no entry stays as it is, so a table of unrelated entries
    // changes nothing.
    expectSameFields(t.mapTextFields(QHash<QString, QString>{{QStringLiteral("unrelated"), QStringLiteral("y")}}), t);

    // Entries match the whole text of a field. "Dune" is replaced in the album and in its sort
    // override, while "Dune Chronicles" only contains the word and is kept.
    const Track repaired = t.mapTextFields(QHash<QString, QString>{{QStringLiteral("Dune"), QStringLiteral("DUNE")}});
    EXPECT_EQ(repaired.album(), QStringLiteral("DUNE"));
    EXPECT_EQ(repaired.sortAlbumOverride(), QStringLiteral("DUNE"));
    EXPECT_EQ(repaired.seriesName(), QStringLiteral("Dune Chronicles"));
}

// ------------------------------------------------------------ chapter-start note

TEST(Track, ChapterMetaStartReadsTheFirstNote)
{
    // The start time is read from a note inside the free comment text. The marker may follow other
    // words directly, and with two notes the first wins, so 1.5 is returned and not 9. The number
    // may end in a bare point or have an exponent: 2e3 gives 2000. A space after a colon, a minus
    // sign or a marker in lower case means no start is found.
    struct Case {
        std::optional<QString> comment;
        std::optional<double> start;
    } cases[] = {
        {QStringLiteral("Some words\n__CHAPTER_META__:{\"chapterStart\":12.5}"), 12.5},
        {QStringLiteral("__CHAPTER_META__:{\"chapterStart\":7}"), 7.0},
        {QStringLiteral("__CHAPTER_META__:{\"chapterStart\":7.}"), 7.0},
        {QStringLiteral("x__CHAPTER_META__:{\"chapterStart\":3.25,\"other\":1}"), 3.25},
        {QStringLiteral("__CHAPTER_META__:{\"chapterStart\":1.5}\n__CHAPTER_META__:{\"chapterStart\":9}"), 1.5},
        {QStringLiteral("__CHAPTER_META__:{\"chapterStart\":2e3}"), 2000.0},
        {QStringLiteral("__CHAPTER_META__:{\"chapterStart\":5e-05}"), 0.00005},
        {QStringLiteral("no note here"), std::nullopt},
        {QStringLiteral("__CHAPTER_META__: {\"chapterStart\":12.5}"), std::nullopt},
        {QStringLiteral("__CHAPTER_META__:{\"chapterStart\": 12.5}"), std::nullopt},
        {QStringLiteral("__CHAPTER_META__:{\"chapterStart\":-4}"), std::nullopt},
        {QStringLiteral("__chapter_meta__:{\"chapterStart\":4}"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        TrackFields f;
        f.comment = c.comment;
        EXPECT_EQ(makeTrack("/x/a.mp3", 1, f).chapterMetaStart(), c.start) << c.comment.value_or("<none>").toStdString();
    }
}

// ------------------------------------------------------------ stored form

TEST(TrackCoding, RoundTripKeepsEveryField)
{
    const Track t = fullTrack();
    // Each row pairs a date form with a data form, and the same options must be used for writing
    // and reading, as the reader is told which form to expect.
    for (const CodingOptions& options :
         {CodingOptions{}, CodingOptions{CodingOptions::DateForm::iso8601, CodingOptions::DataForm::byteArray},
          CodingOptions{CodingOptions::DateForm::millisecondsSince1970, CodingOptions::DataForm::base64}}) {
        const QByteArray text = JsonCoding::serialize(t.toJson(options));
        const Track back = Track::fromJson(JsonCoding::parse(text), options);
        // Comparing with == would pass on the id alone, even if the other fields were lost.
        expectSameFields(back, t);
    }
}

TEST(TrackCoding, WritesKeysInTableOrder)
{
    const Json j = fullTrack().toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    // The sort key is not among these keys, since it can be worked out from the others. The sort
    // overrides come after fromVideo, so the order is not that of the text field lists.
    const std::vector<std::string> expected{
        "id", "url", "title", "duration", "trackNumber", "discNumber", "chapters", "album", "albumArtist", "artist",
        "narrator", "year", "genre", "language", "comment", "trackDescription", "longDescription", "seriesName",
        "seriesIndex", "publisher", "copyright", "encodedBy", "encodedWith", "cachedCodec", "cachedBitrate",
        "cachedSampleRate", "cachedChannels", "cachedFileModificationDate", "cachedFileSize", "fromVideo",
        "sortTitleOverride", "sortAuthorOverride", "sortAlbumOverride"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(j["id"], "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    // The URL is stored in encoded form: each space in the file name becomes %20.
    EXPECT_EQ(j["url"], "file:///books/Dune/01%20-%20Intro.mp3");
    // default date form: seconds since 2001-01-01
    EXPECT_DOUBLE_EQ(j["cachedFileModificationDate"].get<double>(), 1700000000.123 - 978307200.0);
    EXPECT_EQ(j["chapters"][0]["artworkData"], "iVBORwBieXRlcw==");
    EXPECT_FALSE(j["chapters"][1].contains("artworkData"));
}

TEST(TrackCoding, MinimalTrackWritesOnlyAlwaysKeys)
{
    const Track t = Track::fromJson(minimalTrackJson());
    std::vector<std::string> keys;
    const Json j = t.toJson();
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    // fromVideo is written although the input did not have it, and chapters although the list is
    // empty. The absent optional fields leave no key behind.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "url", "title", "duration", "chapters", "fromVideo"}));
    EXPECT_FALSE(t.fromVideo());
    EXPECT_EQ(t.sortKey().nameParts, (QList<SortPart>{T("b")}));
}

TEST(TrackCoding, ReadingRules)
{
    // Both helpers start from a fresh valid track and change one key, so a failed read can be
    // traced to that key.
    auto with = [](const char* key, Json value) {
        Json j = minimalTrackJson();
        j[key] = std::move(value);
        return j;
    };
    auto without = [](const char* key) {
        Json j = minimalTrackJson();
        j.erase(key);
        return j;
    };

    // missing or null required keys fail
    for (const char* key : {"id", "url", "title", "duration", "chapters"}) {
        EXPECT_THROW(Track::fromJson(without(key)), JsonDecodingError) << key;
        EXPECT_THROW(Track::fromJson(with(key, nullptr)), JsonDecodingError) << key;
    }
    // wrong types fail
    EXPECT_THROW(Track::fromJson(with("trackNumber", "3")), JsonDecodingError);
    EXPECT_THROW(Track::fromJson(with("duration", "1.5")), JsonDecodingError);
    EXPECT_THROW(Track::fromJson(with("fromVideo", 1)), JsonDecodingError);
    // The file size is unsigned, so a negative value is refused and not wrapped into a huge one.
    // The track number is signed, so 2^64 - 1 does not fit, and a fraction is refused instead of
    // being cut off.
    EXPECT_THROW(Track::fromJson(with("cachedFileSize", -1)), JsonDecodingError);
    EXPECT_THROW(Track::fromJson(with("trackNumber", 18446744073709551615ull)), JsonDecodingError);
    EXPECT_THROW(Track::fromJson(with("trackNumber", 1.5)), JsonDecodingError);
    // The chapter's id "x" is not a UUID. One bad chapter fails the whole track; it is not
    // skipped.
    EXPECT_THROW(Track::fromJson(with("chapters", Json::parse(R"([{"id":"x","title":"a","time":0}])"))),
                 JsonDecodingError);
    EXPECT_THROW(Track::fromJson(with("id", "not-a-uuid")), JsonDecodingError);
    EXPECT_THROW(Track::fromJson(with("cachedFileModificationDate", "yesterday")), JsonDecodingError);
    EXPECT_THROW(Track::fromJson(Json::array()), JsonDecodingError);

    // null optionals read as absent; unknown keys are ignored; fromVideo null is false
    const Track nulls = Track::fromJson(with("trackNumber", nullptr));
    EXPECT_FALSE(nulls.trackNumber().has_value());
    EXPECT_FALSE(Track::fromJson(with("fromVideo", nullptr)).fromVideo());
    // A stored sort key is treated like any unknown key. The key is rebuilt from the URL and the
    // absent numbers, so the disc is 0 and not the 9 from the JSON.
    const Track extra = Track::fromJson(with("sortKey", Json::parse(R"({"disc":9,"track":9,"nameParts":[]})")));
    EXPECT_EQ(extra.sortKey().disc, 0);
    EXPECT_EQ(extra.sortKey().nameParts, (QList<SortPart>{T("b")}));
}

// Artwork is the only optional part of a chapter: with it the JSON has four keys, without it
// three. The time is required.
TEST(ChapterMarkerCoding, RoundTripAndReadingRules)
{
    ChapterMarker m(QUuid::createUuid(), QStringLiteral("One"), 12.5, QByteArray("abc"));
    const Json j = m.toJson();
    EXPECT_EQ(j.size(), 4u);
    EXPECT_EQ(ChapterMarker::fromJson(j), m);
    m.setArtworkData(std::nullopt);
    EXPECT_EQ(m.toJson().size(), 3u);
    EXPECT_EQ(ChapterMarker::fromJson(m.toJson()), m);

    // Id, title and time are the same and only the artwork differs, yet the markers are unequal.
    // This is unlike Track, where the id alone decides.
    ChapterMarker other(m.id(), m.title(), m.time(), QByteArray("x"));
    EXPECT_NE(other, m); // artwork counts for equality

    Json missingTime = m.toJson();
    missingTime.erase("time");
    EXPECT_THROW(ChapterMarker::fromJson(missingTime), JsonDecodingError);
    Json badArt = m.toJson();
    // Artwork may be missing, but a value of the wrong type is an error and does not read as "no
    // artwork".
    badArt["artworkData"] = 5;
    EXPECT_THROW(ChapterMarker::fromJson(badArt), JsonDecodingError);
}
