/*
 * Writes book records to JSON and reads them back, to pin down both the stored layout and how
 * strict the reader is. fullBook() supplies a record with settings and a last build filled in; the
 * round-trip test sends it through text and back, and the strict-reading test edits its JSON one
 * way per case. A record from makeNew() covers the opposite end, with the optional parts unset.
 * Writer and reader must be given the same CodingOptions, because the options decide how dates are
 * written.
 */
#include "model/BookStateDTO.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Dates go out as ISO 8601 text with these options, which is why the strict cases can treat a
// number in a date field as an error.
CodingOptions libraryOptions()
{
    CodingOptions o;
    o.dates = CodingOptions::DateForm::iso8601;
    return o;
}

// The trailing Z in the inputs marks them as UTC, and toUTC() keeps the result in UTC, so
// comparisons do not depend on the time zone of the machine running the tests.
QDateTime at(const char* iso)
{
    return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate).toUTC();
}

// Neighbouring values differ on purpose where a mix-up would otherwise pass: revision is 7 but
// builtRevision is 6, and the chapter's artwork bytes are not the book's. Changing a value here
// also changes the base record of the strict-reading cases.
BookStateDTO fullBook()
{
    TrackFields t;
    t.id = QUuid::fromString(QStringLiteral("aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee"));
    t.url = QUrl::fromLocalFile(QStringLiteral("/music/Book/01 Intro.mp3"));
    t.title = QStringLiteral("Intro");
    t.duration = 61.5;
    t.trackNumber = 1;
    t.cachedFileModificationDate = at("2024-03-01T10:00:00Z");
    t.cachedFileSize = 123456;

    Bookmark chapter;
    chapter.id = QUuid::fromString(QStringLiteral("12345678-1234-1234-1234-123456789abc"));
    chapter.title = QStringLiteral("Chapter One");
    chapter.tracks = {Track(t)};
    chapter.duration = 61.5;
    chapter.artworkData = QByteArray("png");

    BookSnapshot metadata;
    metadata.title = QStringLiteral("The Book");
    metadata.author = QStringLiteral("A. Writer");
    metadata.seriesIndex = 2;
    metadata.artworkData = QByteArray("cover");

    BuildRecord build;
    // One output carries a bookmark and the other has none, so both forms of the optional field
    // pass through the round trip. The order matters, since later checks address the file as
    // outputs[0] and the folder as outputs[1].
    build.outputs = {{QUrl::fromLocalFile(QStringLiteral("/out/The Book.m4b")), QByteArray("bm"), BuildRecord::Output::Kind::file},
                     {QUrl::fromLocalFile(QStringLiteral("/out/Parts")), std::nullopt, BuildRecord::Output::Kind::folder}};
    build.format = OutputFormat::m4a;
    build.date = at("2024-05-02T08:30:00Z");
    build.builtRevision = 6;

    BookStateDTO book;
    book.id = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));
    book.bookmarks = {chapter};
    book.metadata = metadata;
    book.settings = ExportSettings::forPreset(ExportSettings::Preset::spaceSaver);
    book.revision = 7;
    book.builtRevision = 6;
    book.lastBuild = build;
    book.createdAt = at("2024-01-01T00:00:00Z");
    book.editedAt = at("2024-05-03T12:00:00Z");
    return book;
}

} // namespace

TEST(BookStateDTOCoding, FullRecordRoundTripsExactly)
{
    // Both date forms must survive, so the whole check runs once with ISO dates and once with the
    // default options.
    for (const CodingOptions& options : {libraryOptions(), CodingOptions{}}) {
        const BookStateDTO book = fullBook();
        const Json j = book.toJson(options);
        // Dumping to text and parsing again makes the reader work from what would really be
        // stored, rather than from values still held in memory with their original types.
        const BookStateDTO back = BookStateDTO::fromJson(Json::parse(j.dump()), options);
        // Comparing the JSON again covers each written field at once, but a field that toJson()
        // left out would be absent on both sides. The direct comparisons below catch that for the
        // fields they name.
        EXPECT_EQ(back.toJson(options), j);
        EXPECT_EQ(back.id, book.id);
        EXPECT_EQ(back.metadata, book.metadata);
        EXPECT_EQ(back.settings, book.settings);
        EXPECT_EQ(back.lastBuild, book.lastBuild);
        EXPECT_EQ(back.createdAt, book.createdAt);
        EXPECT_EQ(back.editedAt, book.editedAt);
        // An ASSERT, because the next two checks index the first chapter.
        ASSERT_EQ(back.bookmarks.size(), 1);
        EXPECT_EQ(back.bookmarks[0].title, "Chapter One");
        EXPECT_EQ(back.bookmarks[0].tracks[0].cachedFileModificationDate(), at("2024-03-01T10:00:00Z"));
    }
    const Json j = fullBook().toJson(libraryOptions());
    // Collected in iteration order, so the check covers the order of the keys as well as their
    // names. The expected order is not alphabetical, so it holds only while Json keeps keys as
    // they were inserted.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "id", "bookmarks", "metadata", "settings", "revision",
                                              "builtRevision", "lastBuild", "createdAt", "editedAt"}));
    // Comparing dumped text fixes the key order and shows that an unset bookmark is left out
    // entirely, not written as null.
    EXPECT_EQ(j["lastBuild"]["outputs"][1].dump(), R"({"url":"file:///out/Parts","kind":"folder"})");
    EXPECT_EQ(j["lastBuild"]["format"], "m4a");
}

TEST(BookStateDTOCoding, NewRecordWithoutSettingsOrBuild)
{
    const QDateTime now = at("2025-01-31T09:15:00Z");
    // The time is passed in rather than read from the clock, so both dates of the new record can
    // be compared with an exact value.
    const BookStateDTO book = BookStateDTO::makeNew({}, BookSnapshot{}, now);
    const Json j = book.toJson(libraryOptions());
    EXPECT_FALSE(j.contains("settings"));
    EXPECT_FALSE(j.contains("lastBuild"));
    EXPECT_EQ(j["schemaVersion"], 1);
    // An empty chapter list and empty metadata are still written, because the reader refuses a
    // record without these keys. Unset settings and lastBuild are simply omitted.
    EXPECT_EQ(j["bookmarks"], Json::array());
    EXPECT_EQ(j["metadata"], Json::object());
    const BookStateDTO back = BookStateDTO::fromJson(j, libraryOptions());
    EXPECT_EQ(back.id, book.id);
    // The comparison above would also hold for two null ids; this shows that makeNew() really
    // assigned one.
    EXPECT_FALSE(back.id.isNull());
    EXPECT_EQ(back.revision, 0);
    EXPECT_EQ(back.builtRevision, 0);
    EXPECT_FALSE(back.settings);
    EXPECT_FALSE(back.lastBuild);
    EXPECT_EQ(back.createdAt, now);
    EXPECT_EQ(back.editedAt, back.createdAt);
}

TEST(BookStateDTOCoding, StrictReadingRefusesTheWholeRecord)
{
    const Json base = fullBook().toJson(libraryOptions());
    // One edit to a valid record, with the expected outcome. The text in what is printed on
    // failure, as the loop does not otherwise show which case broke.
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
        bool reads;
    };
    // The first five cases must read: optional parts may be null or absent, unknown keys are
    // ignored, and bad fields inside settings are tolerated. The others must fail as a whole, even
    // when the fault sits deep inside, such as a chapter lacking one flag or an output kind in the
    // wrong letter case.
    const Case cases[] = {
        {"null lastBuild", [](Json& j) { j["lastBuild"] = nullptr; }, true},
        {"null settings", [](Json& j) { j["settings"] = nullptr; }, true},
        {"unknown keys", [](Json& j) { j["shelf"] = "x"; j["lastBuild"]["extra"] = 1; }, true},
        {"settings with bad fields", [](Json& j) { j["settings"] = Json::parse(R"({"codec":"HE-AAC"})"); }, true},
        {"output without bookmark", [](Json& j) { j["lastBuild"]["outputs"][0].erase("bookmark"); }, true},
        {"no editedAt", [](Json& j) { j.erase("editedAt"); }, false},
        {"null revision", [](Json& j) { j["revision"] = nullptr; }, false},
        {"no bookmarks", [](Json& j) { j.erase("bookmarks"); }, false},
        {"no metadata", [](Json& j) { j.erase("metadata"); }, false},
        {"id not a uuid", [](Json& j) { j["id"] = "book"; }, false},
        {"schemaVersion a text", [](Json& j) { j["schemaVersion"] = "1"; }, false},
        {"date with fraction in numbers", [](Json& j) { j["createdAt"] = 12.5; }, false},
        {"date unreadable", [](Json& j) { j["editedAt"] = "yesterday"; }, false},
        {"settings not an object", [](Json& j) { j["settings"] = "spaceSaver"; }, false},
        {"build format aac", [](Json& j) { j["lastBuild"]["format"] = "aac"; }, false},
        {"output kind Folder", [](Json& j) { j["lastBuild"]["outputs"][1]["kind"] = "Folder"; }, false},
        {"output without url", [](Json& j) { j["lastBuild"]["outputs"][0].erase("url"); }, false},
        {"build without date", [](Json& j) { j["lastBuild"].erase("date"); }, false},
        {"chapter without isSidecarChapter", [](Json& j) { j["bookmarks"][0].erase("isSidecarChapter"); }, false},
        {"snapshot seriesIndex a text", [](Json& j) { j["metadata"]["seriesIndex"] = "2"; }, false},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy, so edits cannot pile up and hide which one caused a
        // refusal.
        Json j = base;
        c.edit(j);
        if (c.reads) {
            EXPECT_NO_THROW(BookStateDTO::fromJson(j, libraryOptions())) << c.what;
        } else {
            // The exception type counts too: an error of another type escaping from the JSON
            // library would fail here.
            EXPECT_THROW(BookStateDTO::fromJson(j, libraryOptions()), JsonDecodingError) << c.what;
        }
    }

    // The table only shows that these records read without an error. The checks from here on look
    // at what the tolerated values turn into.
    Json nullBuild = base;
    nullBuild["lastBuild"] = nullptr;
    EXPECT_FALSE(BookStateDTO::fromJson(nullBuild, libraryOptions()).lastBuild);
    Json noBookmark = base;
    noBookmark["lastBuild"]["outputs"][0].erase("bookmark");
    EXPECT_FALSE(BookStateDTO::fromJson(noBookmark, libraryOptions()).lastBuild->outputs[0].bookmark);
    Json leniant = base;
    // An unknown codec falls back to aacLC while the mp3 beside it is kept, so one bad field does
    // not reset the rest of the settings.
    leniant["settings"] = Json::parse(R"({"codec":"HE-AAC","outputFormat":"mp3"})");
    const auto settings = BookStateDTO::fromJson(leniant, libraryOptions()).settings;
    ASSERT_TRUE(settings);
    EXPECT_EQ(settings->codec, AudioCodec::aacLC);
    EXPECT_EQ(settings->outputFormat, OutputFormat::mp3);
}

TEST(BuildRecordOutputKind, RawValues)
{
    using K = BuildRecord::Output::Kind;
    // These texts are part of the stored format. Matching is exact, and an unknown text gives an
    // empty optional rather than a default kind.
    EXPECT_EQ(rawValue(K::file), "file");
    EXPECT_EQ(fromRawValue<K>("folder"), K::folder);
    EXPECT_FALSE(fromRawValue<K>("Folder"));
}
