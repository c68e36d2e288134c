/*
 * Checks the library's plain values at their edges: the JSON text of summaries and indexes, dates,
 * path keys, search, preferences and thumbnails. Most tests start from one filled-in summary,
 * change a field or a piece of its serialized text, and compare what is read with a fixed answer
 * or with a slower general decoder. No test depends on another, and those that need files or
 * settings make them in a temporary folder of their own. The index tests edit serialized bytes by
 * text replacement, so they rely on the exact spelling that the golden test pins down.
 */
#include "library/LibraryBookSummary.h"
#include "library/LibraryJson.h"
#include "library/LibraryPathKey.h"
#include "library/LibraryPreferences.h"
#include "library/LibrarySearchFilter.h"
#include "library/LibraryThumbnail.h"
#include "platform/FileSystemCase.h"

#include "TestMedia.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

#include <cmath>

namespace {

// The parse result is dereferenced unchecked, so the text must be a whole-second UTC date ending
// in Z, the form the date test further down accepts.
QDateTime utc(const char* text)
{
    return *LibraryJson::parseDateText(QString::fromLatin1(text));
}

// The optional fields that later tests clear are all set here. The values also serve as search
// text: the index tests replace pieces such as "revision":3 or "title":"Dune" in the serialized
// form, and a piece that no longer matches leaves the text unchanged. Change a value here and the
// golden bytes and those pieces must change with it.
LibraryBookSummary fullSummary()
{
    LibraryBookSummary s;
    s.id = QUuid::fromString(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
    s.title = QStringLiteral("Dune");
    s.author = QStringLiteral("F/H");
    s.narrator = QStringLiteral("S");
    s.revision = 3;
    s.builtRevision = 2;
    s.builtAt = utc("2025-01-31T09:15:00Z");
    s.createdAt = utc("2025-01-01T00:00:00Z");
    s.editedAt = utc("2025-02-01T10:00:00Z");
    s.hasThumb = true;
    s.sourceHint = QStringLiteral("/Books/Dune");
    s.needsAttention = false;
    s.sourceFormats = QStringList{QStringLiteral("mp3")};
    s.hasArtwork = true;
    s.missingTags = QStringList{QStringLiteral("genre")};
    s.totalDuration = 12.5;
    return s;
}

} // namespace

// The bytes are spelled out instead of only being read back, because a change made alike in
// writing and reading would pass a round trip and still break files already on disk. The id is
// given in lower case above and must be written in upper case.
TEST(LibraryRecords, SummaryGoldenBytesSortKeysAndEscapeSlashes)
{
    const QByteArray bytes = LibraryJson::serialize(fullSummary().toJson());
    EXPECT_EQ(bytes,
              QByteArray(R"({"author":"F\/H","builtAt":"2025-01-31T09:15:00Z","builtRevision":2,)"
                         R"("createdAt":"2025-01-01T00:00:00Z","editedAt":"2025-02-01T10:00:00Z","hasArtwork":true,)"
                         R"("hasThumb":true,"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8","missingTags":["genre"],)"
                         R"("narrator":"S","needsAttention":false,"revision":3,"sourceFormats":["mp3"],)"
                         R"("sourceHint":"\/Books\/Dune","title":"Dune","totalDuration":12.5})"));
    // Reading undoes the upper-case id and the escaped slashes, so the value compares equal to the
    // one it was written from.
    EXPECT_EQ(LibraryBookSummary::fromJson(LibraryJson::parse(bytes)), fullSummary());
}

// The library's files are written straight from the value, not from a sorted
// copy of it: the text is what nlohmann::json (its keys in a std::map) dumps
// compactly, every "/" written "\/", whatever the value holds.
TEST(LibraryRecords, TheWrittenTextIsTheSortedDumpOfTheValue)
{
    // A std::map orders its string keys byte by byte, not by alphabet. The keys of several scripts
    // must therefore come out as "", "Z", "e", "É" (bytes C3 89), "é" (C3 A9) and then the
    // Japanese key (E6...). The numbers include the largest unsigned and the smallest signed
    // 64-bit integer, which would lose digits if they went through a double.
    const auto table = std::vector<std::pair<const char*, Json>>{
        {"keys out of order, nested", Json::parse(R"({"b":{"z":1,"a":[3,{"y":true,"x":null}]},"a":"x/y","A":-2})")},
        {"keys of several scripts", Json::parse(R"({"\u00e9":1,"e":2,"\u65e5\u672c":3,"Z":4,"\u00c9":5,"":6})")},
        {"numbers", Json::parse(R"([0,-1,1.5,1e300,18446744073709551615,-9223372036854775808,0.1,100.0])")},
        {"empty containers", Json::parse(R"({"o":{},"a":[],"s":""})")},
        {"text with escapes", Json::parse(R"(["a\"b","tab\tnew\nline","\u0001","//\\/"])")},
        {"a scalar alone", Json("a/b")},
    };
    for (const auto& [name, value] : table) {
        SCOPED_TRACE(name);
        // Parsing the dump again as nlohmann::json is what sorts the keys, at every depth, so the
        // reference owes nothing to the serializer under test.
        const nlohmann::json reference = nlohmann::json::parse(value.dump());
        QByteArray expected = QByteArray::fromStdString(reference.dump(-1, ' ', false));
        // A blanket replacement is right here because in JSON a slash can occur only inside a
        // string.
        expected.replace("/", "\\/");
        EXPECT_EQ(LibraryJson::serialize(value), expected);
        // The escaping must not alter the value: read by a plain parser, "\/" is again "/".
        EXPECT_EQ(nlohmann::json::parse(LibraryJson::serialize(value).toStdString()), reference);
    }
    // Infinity stands outside the table because nlohmann::json dumps it as null. The serializer
    // has to throw instead, or a number would silently turn into a missing value.
    Json infinite = Json::object();
    infinite["x"] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(LibraryJson::serialize(infinite), LibraryEncodingError);
}

// An absent optional field leaves its key out altogether; it is not written as null. Reading must
// then give back an empty optional, not an empty text, an empty list or zero.
TEST(LibraryRecords, SummaryWithoutOptionalFieldsRoundTripsWithoutTheirKeys)
{
    LibraryBookSummary s = fullSummary();
    s.title = s.author = s.narrator = std::nullopt;
    s.builtAt = std::nullopt;
    s.sourceFormats = s.missingTags = std::nullopt;
    s.hasArtwork = std::nullopt;
    s.totalDuration = std::nullopt;
    const QByteArray bytes = LibraryJson::serialize(s.toJson());
    // The key is looked for with its quotes, so a longer key or a value that merely contains the
    // word does not count.
    for (const char* key : {"title", "author", "narrator", "builtAt", "sourceFormats", "hasArtwork", "missingTags",
                            "totalDuration"})
        EXPECT_FALSE(bytes.contains(QByteArray("\"") + key + "\"")) << key;
    EXPECT_EQ(LibraryBookSummary::fromJson(LibraryJson::parse(bytes)), s);
}

// Each row is a whole index file that mostly differs from a good one in one respect. A row that is
// not usable expects no list at all: one bad book rejects the index instead of being skipped.
TEST(LibraryRecords, IndexUsabilityTable)
{
    const QByteArray good = LibraryJson::serialize(fullSummary().toJson());
    // The version is passed as text and pasted in unquoted, so it becomes a JSON number. The book
    // is pasted in as it is, even when it is broken on purpose.
    const auto index = [&](const char* version, const QByteArray& book) {
        return QByteArray("{\"books\":[") + book + "],\"schemaVersion\":" + version + "}";
    };
    QByteArray noHint = good;
    // The piece removed includes its trailing comma. Leaving the comma behind would make the text
    // invalid JSON, and the row would then test syntax instead of a missing key.
    noHint.replace(R"("sourceHint":"\/Books\/Dune",)", "");
    QByteArray noAttention = good;
    noAttention.replace(R"("needsAttention":false,)", "");
    QByteArray fraction = good;
    // This date is only the createdAt value; the other two dates in the summary differ, so they
    // keep their accepted form.
    fraction.replace("2025-01-01T00:00:00Z", "2025-01-01T00:00:00.250Z");
    QByteArray lowerId = good;
    lowerId.replace("6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    QByteArray plainSlashes = good;
    plainSlashes.replace("\\/", "/");
    QByteArray offset = good;
    offset.replace("2025-01-01T00:00:00Z", "2025-01-01T00:00:00+01:00");

    // Works on a copy, so the rows stay independent. A replacement covers every occurrence, which
    // is why the pieces below are long enough to occur once.
    const auto with = [&good](const char* from, const QByteArray& to) {
        QByteArray changed = good;
        changed.replace(from, to);
        return changed;
    };
    // Key and value are matched together: "Dune" alone would also hit the end of sourceHint. The
    // opening quote of "revision" likewise keeps builtRevision out.
    const QByteArray title = R"("title":"Dune")";
    const QByteArray revision = R"("revision":3)";
    const QByteArray duration = R"("totalDuration":12.5)";

    struct Case {
        const char* name;
        QByteArray bytes;
        bool usable;
    };
    // Some numbers sit right at a limit. 9223372036854775808 is 2^63, one more than a signed
    // 64-bit integer holds, so it is refused. 9007199254740993 is 2^53 + 1, which a double would
    // round to ...992, so it must be read as an integer. A fraction or exponent is accepted for a
    // revision when the value is whole: 3.0 and 1e2 are, 3.5 is not. Versions 0 and 1 are
    // readable, 2 is not.
    const std::vector<Case> cases{
        // Text that only a lenient parser would take.
        {"bare tab in a string", index("1", with(title, "\"title\":\"Du\tne\"")), false},
        {"bare line end in a string", index("1", with(title, "\"title\":\"Du\nne\"")), false},
        {"unknown escape", index("1", with(title, R"("title":"Du\qne")")), false},
        {"number ending in a point", index("1", with(revision, R"("revision":3.)")), false},
        {"number starting with a point", index("1", with(duration, R"("totalDuration":.5)")), false},
        {"unpaired surrogate escape", index("1", with(title, R"("title":"\ud800")")), false},
        {"ill-formed UTF-8", index("1", with(title, "\"title\":\"Du\xffne\"")), false},
        {"books not objects", QByteArray(R"({"books":[1],"schemaVersion":1})"), false},
        // Values of the wrong kind or size.
        {"fractional revision", index("1", with(revision, R"("revision":3.5)")), false},
        {"revision beyond 64 bits", index("1", with(revision, R"("revision":9223372036854775808)")), false},
        {"title as a number", index("1", with(title, R"("title":7)")), false},
        {"hasThumb as a number", index("1", with(R"("hasThumb":true)", R"("hasThumb":1)")), false},
        {"null sourceHint", index("1", with(R"("sourceHint":"\/Books\/Dune")", R"("sourceHint":null)")), false},
        // JSON in every form the general decoder reads.
        {"escapes", index("1", with(title, R"("title":"D\u00fcne \"\\\/ \ud83d\udcd6 \t")")), true},
        {"raw UTF-8", index("1", with(title, "\"title\":\"\xd0\x94\xd1\x8e\xd0\xbd\xd0\xb0\"")), true},
        {"whole revision written as a fraction", index("1", with(revision, R"("revision":3.0)")), true},
        {"revision with an exponent", index("1", with(revision, R"("revision":1e2)")), true},
        {"revision beyond 2^53", index("1", with(revision, R"("revision":9007199254740993)")), true},
        {"duration with an exponent", index("1", with(duration, R"("totalDuration":1.5E-7)")), true},
        {"whole duration", index("1", with(duration, R"("totalDuration":-0)")), true},
        {"null optional title", index("1", with(title, R"("title":null)")), true},
        {"repeated key", index("1", with(title, R"("title":"A","title":"B")")), true},
        {"unknown key", index("1", with(title, R"("title":"Dune","zzz":[{"a":null}])")), true},
        {"spaced out", QByteArray("{ \"books\" : [\n\t") + good + " ] ,\r\n \"schemaVersion\" : 1 }\n", true},
        {"version 1", index("1", good), true},
        {"version 0", index("0", good), true},
        {"version 2", index("2", good), false},
        {"lower-case identifier", index("1", lowerId), true},
        {"unescaped slashes", index("1", plainSlashes), true},
        {"summary without sourceHint", index("1", noHint), false},
        {"summary without needsAttention", index("1", noAttention), false},
        {"fractional seconds", index("1", fraction), false},
        {"time zone offset", index("1", offset), false},
        {"no schemaVersion", QByteArray("{\"books\":[]}"), false},
        {"not JSON", QByteArray("{\"books\":["), false},
        {"empty", QByteArray(), false},
    };
    for (const auto& c : cases) {
        const auto books = IndexFile::usableBooks(c.bytes);
        EXPECT_EQ(books.has_value(), c.usable) << c.name;
        // What is read is what the general decoder reads, value for value.
        if (books) {
            // For the repeated key this settles which title counts: the one the general decoder
            // keeps, whichever that is.
            EXPECT_EQ(*books, IndexFile::fromJson(LibraryJson::parse(c.bytes)).books) << c.name;
        }
    }
    // Agreement alone would miss a mistake that both readers share, so one decoded title is also
    // compared with a literal. On the left the escapes belong to JSON; on the right the compiler
    // resolves them.
    EXPECT_EQ(IndexFile::usableBooks(index("1", with(title, R"("title":"D\u00fcne \/")")))->front().title,
              QStringLiteral("D\u00fcne /"));
}

// Many varied summaries come back from a saved index exactly as they were.
TEST(LibraryRecords, AWrittenIndexReadsBackValueForValue)
{
    IndexFile file;
    const QStringList titles{QStringLiteral("Dune"), QStringLiteral("\"Quoted\" \\ back/slash"),
                             QStringLiteral("\u0414\u044e\u043d\u0430 \U0001F4D6"), QStringLiteral("tab\tline\n"),
                             QString()};
    const std::vector<double> durations{0, 0.1, 1e-7, 3601.2345, 1e21, 60};
    // The fields go absent at different steps (every 7th title, 3rd author, 8th duration and so
    // on), so present and absent neighbours meet in many combinations. Book 6, for example, has
    // neither title nor author but keeps its duration.
    for (int i = 0; i < 60; ++i) {
        LibraryBookSummary s = fullSummary();
        s.id = QUuid::createUuid();
        s.title = i % 7 == 6 ? std::nullopt : std::optional<QString>(titles[i % titles.size()]);
        s.author = i % 3 == 0 ? std::nullopt : std::optional<QString>(QStringLiteral("A/%1").arg(i));
        // Near 2^60 doubles lie 256 apart, so a revision such as 2^60 + 5 comes back as 2^60 if
        // any step goes through a double.
        s.revision = i % 5 == 0 ? (int64_t(1) << 60) + i : i;
        s.builtAt = i % 2 ? std::nullopt : s.builtAt;
        // Takes all three states: absent for 1, 5, 9..., false for 3, 7, 11... and true for the
        // even numbers.
        s.hasArtwork = i % 4 == 1 ? std::nullopt : std::optional<bool>(i % 2 == 0);
        // A list that is present but empty must stay distinct from an absent one.
        s.missingTags = i % 4 == 2 ? std::nullopt : std::optional<QStringList>(QStringList{});
        s.totalDuration = i % 8 == 7 ? std::nullopt : std::optional<double>(durations[i % durations.size()]);
        s.needsAttention = i % 9 == 0;
        file.books.push_back(s);
    }
    const QByteArray bytes = LibraryJson::serialize(file.toJson());
    // An empty optional never equals a list, so this also checks that the index was usable at all.
    EXPECT_EQ(IndexFile::usableBooks(bytes), file.books);
}

// A long index is read in parts at once: it reads as the general decoder
// reads it, book for book and in order, whatever of its text is changed,
// wherever in the file.
TEST(LibraryRecords, ALongIndexIsReadInPartsAsTheGeneralDecoderReadsIt)
{
    // Built once and reused by every row below; only the text around the books and one entry
    // changes.
    constexpr int count = 3000;
    std::vector<LibraryBookSummary> books;
    QByteArrayList entries;
    for (int i = 0; i < count; ++i) {
        LibraryBookSummary s = fullSummary();
        s.id = QUuid::createUuid();
        s.title = QStringLiteral("Book %1").arg(i);
        // The last book but one, number 2998, carries a revision of its own as the place to edit.
        // A change there lies far from the start of the file and still has a book after it.
        s.revision = i == count - 2 ? 424242 : i;
        books.push_back(s);
        entries.append(LibraryJson::serialize(s.toJson()));
    }
    const QByteArray revision = R"("revision":424242)";
    // Puts an index together from the entries, with the marked revision replaced by the first
    // argument. The other arguments change the separator and the text around the list, so a row
    // can break the frame and leave the books alone.
    const auto index = [&](const QByteArray& to, QByteArray separator = ",", QByteArray before = R"({"books":[)",
                           QByteArray after = R"(],"schemaVersion":1})") {
        // The list is copied first, because the edit on the next line must not reach the entries
        // used by later rows.
        QByteArrayList list = entries;
        list[count - 2].replace(revision, to);
        return before + list.join(separator) + after;
    };
    // The yardstick for the fast reader: decode everything, refuse version 2 and above, and count
    // whatever is thrown on the way as not usable. It takes the version before the books, so a
    // newer file is refused without its books being decoded.
    const auto general = [](const QByteArray& bytes) -> std::optional<std::vector<LibraryBookSummary>> {
        try {
            const Json j = LibraryJson::parse(bytes);
            if (JsonCoding::required<int64_t>(j, "schemaVersion") >= 2)
                return std::nullopt;
            return IndexFile::fromJson(j).books;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    };
    struct Case {
        const char* name;
        QByteArray bytes;
        bool usable;
    };
    const std::vector<Case> cases{
        {"as written", index(revision), true},
        {"spaced out", index(revision, " ,\n\t", "{ \"books\" :\r\n [ ", " ] , \"schemaVersion\" : 1 }"), true},
        {"version first", index(revision, ",", R"({"schemaVersion":1,"books":[)", "]}"), true},
        {"revision as a text", index(R"("revision":"424242")"), false},
        // Only the general decoder reads an escaped character: the same title.
        {"escaped title", index(revision).replace(R"("title":"Book 2998")", R"("title":"Book \u0032998")"), true},
        {"a key named books inside a book", index(R"("revision":424242,"zzz":{"books":[1,2]})"), true},
        {"the word books as a top value", index(revision, ",", R"({"note":"books","books":[)"), true},
        {"books twice", index(revision, ",", R"({"books":[],"books":[)"), general(index(revision, ",", R"({"books":[],"books":[)")).has_value()},
        {"trailing comma in a book", index(R"("revision":424242,)"), false},
        {"bracket mismatch in a book", index(R"("revision":[424242})"), false},
        {"two commas between books", index(revision, ",,"), false},
        {"comma after the last book", index(revision, ",", R"({"books":[)", R"(,],"schemaVersion":1})"), false},
        {"list left open", index(revision, ",", R"({"books":[)", R"(,"schemaVersion":1})"), false},
        {"version 2", index(revision, ",", R"({"books":[)", R"(],"schemaVersion":2})"), false},
        {"books not a list", index(revision, ",", R"({"books":{"a":[)", R"(]},"schemaVersion":1})"), false},
    };
    for (const auto& c : cases) {
        const auto read = IndexFile::usableBooks(c.bytes);
        EXPECT_EQ(read.has_value(), c.usable) << c.name;
        // Compares the optionals whole, so both refusing the file counts as agreement, and one
        // refusing alone does not.
        EXPECT_EQ(read, general(c.bytes)) << c.name;
        if (read) {
            // The usable rows change only the form of the text, not what a book holds, so the same
            // list is expected from each, in the same order.
            EXPECT_EQ(*read, books) << c.name;
        }
    }
}

TEST(LibraryRecords, DatesAreWholeSecondsAndNonFiniteNumbersAreRefused)
{
    // The 700 milliseconds are cut off, not rounded: 09:15:00.700 is written as 09:15:00Z, where
    // rounding would give 09:15:01Z.
    const QDateTime withMillis = QDateTime::fromMSecsSinceEpoch(utc("2025-01-31T09:15:00Z").toMSecsSinceEpoch() + 700, Qt::UTC);
    EXPECT_EQ(LibraryJson::encodeDate(withMillis), Json("2025-01-31T09:15:00Z"));
    // The current time is already cut to whole seconds, so a date taken from it is the same after
    // being written and read back.
    EXPECT_EQ(LibraryJson::now().time().msec(), 0);
    // The shape is right but February has no 30th, so the parser must check the calendar as well
    // as the digits.
    EXPECT_FALSE(LibraryJson::parseDateText(QStringLiteral("2025-02-30T00:00:00Z")));
    // First come errors of shape (a trailing line end, a space for the T, a one-digit month), then
    // fields one step out of range. 24:00:00 and a 60th second are refused too, although some date
    // formats allow them.
    for (const char* impossible : {"2025-01-31T09:15:00Z\n", "2025-01-31 09:15:00Z", "2025-1-31T09:15:00Z",
                                   "0000-01-01T00:00:00Z", "2025-13-01T00:00:00Z", "2025-01-00T00:00:00Z",
                                   "2025-01-01T24:00:00Z", "2025-01-01T10:60:00Z", "2025-01-01T10:00:60Z"})
        EXPECT_FALSE(LibraryJson::parseDateText(QString::fromLatin1(impossible))) << impossible;
    EXPECT_EQ(LibraryJson::parseDateText(QStringLiteral("2024-02-29T23:59:58Z")),
              QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58), Qt::UTC));

    // JSON has no spelling for NaN or infinity, so writing must fail instead of leaving a file
    // that cannot be read back as it was.
    LibraryBookSummary s = fullSummary();
    s.totalDuration = std::nan("");
    EXPECT_THROW(LibraryJson::serialize(s.toJson()), LibraryEncodingError);
    s.totalDuration = INFINITY;
    EXPECT_THROW(LibraryJson::serialize(s.toJson()), LibraryEncodingError);
}

// Paths that lead to the same file by different spellings, links or Unicode forms must give one
// key, whether or not the file exists. The rows build their expected keys from the folder tree
// made first.
TEST(LibraryPathKey, KeysTable)
{
    QTemporaryDir dir;
    // The temporary folder may itself lie behind a link. The expected keys start with this root,
    // so it has to be resolved already, or each of them would differ from the real key.
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    QDir(root).mkpath(QStringLiteral("Real/Sub"));
    QFile(root + QStringLiteral("/Real/Sub/Track.MP3")).open(QIODevice::WriteOnly);
    QFile::link(root + QStringLiteral("/Real"), root + QStringLiteral("/Link"));
    QFile::link(root + QStringLiteral("/Real/Sub/Track.MP3"), root + QStringLiteral("/Real/Sub/Alias.mp3"));
    // The target is deliberately never created. A dead link has nothing to resolve to, so its key
    // stays its own path.
    QFile::link(root + QStringLiteral("/Real/Gone.mp3"), root + QStringLiteral("/Real/Sub/Dead.mp3"));
    // Keys fold letter case only where the file system does: the test's
    // temporary folder and the root tell case apart on Linux as a rule.
    const auto as = [](const QString& path) { return FileSystemCase::keyed(path); };
    // The same folder name in two forms: "u" followed by a combining diaeresis, and the single
    // character "ü". Both must give the composed key.
    const QString nfd = QStringLiteral("/Bu\u0308cher/a.mp3");
    const QString nfc = QStringLiteral("/B\u00fccher/a.mp3");

    struct Case {
        const char* name;
        QString path;
        QString key;
    };
    // For a missing file the part that exists is still resolved: /Link/Gone/x.mp3 becomes
    // /Real/Gone/x.mp3, although there is no Gone. In the dot-dot row "Other" does not exist
    // either, and it vanishes together with the ".." after it.
    const std::vector<Case> cases{
        {"existing file", root + QStringLiteral("/Real/Sub/Track.MP3"), as(root + QStringLiteral("/Real/Sub/Track.MP3"))},
        {"other letter case, missing", root + QStringLiteral("/REAL/sub/track.mp3"), as(root + QStringLiteral("/REAL/sub/track.mp3"))},
        {"through a symbolic link", root + QStringLiteral("/Link/Sub/Track.MP3"), as(root + QStringLiteral("/Real/Sub/Track.MP3"))},
        {"missing file below a link", root + QStringLiteral("/Link/Gone/x.mp3"), as(root + QStringLiteral("/Real/Gone/x.mp3"))},
        {"dot and dot-dot", root + QStringLiteral("/Real/./Other/../Sub/Track.MP3"), as(root + QStringLiteral("/Real/Sub/Track.MP3"))},
        {"nothing exists", QStringLiteral("/no-such-root-folder/A/B.mp3"), as(QStringLiteral("/no-such-root-folder/A/B.mp3"))},
        {"decomposed", nfd, as(nfc)},
        {"composed", nfc, as(nfc)},
        {"a file that is a link", root + QStringLiteral("/Real/Sub/Alias.mp3"), as(root + QStringLiteral("/Real/Sub/Track.MP3"))},
        {"a link to nothing", root + QStringLiteral("/Real/Sub/Dead.mp3"), as(root + QStringLiteral("/Real/Sub/Dead.mp3"))},
        {"a file at the top", QStringLiteral("/No-Such-File.mp3"), as(QStringLiteral("/No-Such-File.mp3"))},
        {"a folder", root + QStringLiteral("/Link/Sub"), as(root + QStringLiteral("/Real/Sub"))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryPathKey::pathKey(c.path), c.key) << c.name;
    // The resolver for many paths gives the same keys, its folders' links
    // resolved once (the second pass finds them kept).
    LibraryPathKey::Resolver resolver;
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& c : cases)
            EXPECT_EQ(resolver.pathKey(c.path), c.key) << c.name << ", pass " << pass;
    const QString relative = QDir(root).relativeFilePath(root + QStringLiteral("/Real/Sub/Track.MP3"));
    const QString before = QDir::currentPath();
    // A relative path means something only against the current folder, which belongs to the whole
    // process. It is put back right after the check, since other tests share it and this folder
    // goes away with the test.
    QDir::setCurrent(root);
    EXPECT_EQ(resolver.pathKey(relative), LibraryPathKey::pathKey(relative));
    QDir::setCurrent(before);

    // Only the last part of the path counts, and it is put in lower case even where the file
    // system tells case apart.
    EXPECT_EQ(LibraryPathKey::nameKey(root + QStringLiteral("/Link/Sub/Track.MP3")), QStringLiteral("track.mp3"));
    EXPECT_EQ(LibraryPathKey::nameKey(nfd), QStringLiteral("a.mp3"));
}

// Whether a file system tells letter case apart is asked of the file system
// itself: a Linux folder does, so "Book" and "book" are two folders with two
// keys, and a missing path asks the folder above it.
TEST(LibraryPathKey, LetterCaseTellsFoldersApartWhereTheFileSystemDoes)
{
    QTemporaryDir dir;
    const QString root = QFileInfo(dir.path()).canonicalFilePath();
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("Book")));
    // On a file system that ignores case this succeeds too, because the folder is already there.
    // The check after it then skips the test, as the two keys could not differ.
    ASSERT_TRUE(QDir(root).mkpath(QStringLiteral("book")));
    if (FileSystemCase::ignoresCase(root + QStringLiteral("/Book")))
        GTEST_SKIP() << "the temporary folder ignores letter case";
    EXPECT_FALSE(FileSystemCase::ignoresCase(root + QStringLiteral("/Book/missing/x.mp3")));
    EXPECT_NE(LibraryPathKey::pathKey(root + QStringLiteral("/Book/01.mp3")),
              LibraryPathKey::pathKey(root + QStringLiteral("/book/01.mp3")));
    // The file does not exist, yet the key keeps the capital B of its folder.
    EXPECT_EQ(LibraryPathKey::pathKey(root + QStringLiteral("/Book/01.mp3")), root + QStringLiteral("/Book/01.mp3"));
    // Names of files compared across folders still fold case.
    EXPECT_EQ(LibraryPathKey::nameKey(root + QStringLiteral("/Book/01 Intro.MP3")), QStringLiteral("01 intro.mp3"));
}

// The rows hold the same accent in both Unicode forms, composed in "Charlotte Brontë" and
// decomposed in "Emily Brontë", so a search must find both whichever form is typed.
TEST(LibrarySearchFilter, MatchesTitleAuthorOrNarratorIgnoringCaseAndDiacritics)
{
    LibraryBookSummary bronte = fullSummary();
    bronte.title = QStringLiteral("Jane Eyre");
    bronte.author = QStringLiteral("Charlotte Bront\u00eb");
    bronte.narrator = std::nullopt;
    LibraryBookSummary decomposed = bronte;
    // Results are compared by id, and a copied summary keeps its id, so each row needs a fresh one
    // to be told apart.
    decomposed.id = QUuid::createUuid();
    decomposed.title = QStringLiteral("Stra\u00dfe");
    decomposed.author = QStringLiteral("Emily Bronte\u0308");
    LibraryBookSummary blank = fullSummary();
    blank.id = QUuid::createUuid();
    // A book with no text at all matches no search words, but it must still be listed when there
    // is nothing to search for.
    blank.title = blank.author = blank.narrator = std::nullopt;
    const std::vector<LibraryBookSummary> rows{bronte, decomposed, blank};

    const auto ids = [](const std::vector<LibraryBookSummary>& list) {
        std::vector<QUuid> out;
        for (const auto& s : list)
            out.push_back(s.id);
        return out;
    };
    // A query of spaces and line ends counts as empty: every row comes back in its order. Spaces
    // around a word are dropped in the same way.
    EXPECT_EQ(ids(LibrarySearchFilter::apply(QStringLiteral("  \n"), rows)), ids(rows));
    EXPECT_EQ(ids(LibrarySearchFilter::apply(QStringLiteral(" bronte "), rows)), (std::vector<QUuid>{bronte.id, decomposed.id}));
    EXPECT_EQ(ids(LibrarySearchFilter::apply(QStringLiteral("BRONTË"), rows)), (std::vector<QUuid>{bronte.id, decomposed.id}));
    // Folding case turns "ß" into "ss", so "strasse" finds "Straße"; plain lower-casing would
    // leave the two unequal.
    EXPECT_EQ(ids(LibrarySearchFilter::apply(QStringLiteral("strasse"), rows)), (std::vector<QUuid>{decomposed.id}));
    EXPECT_TRUE(LibrarySearchFilter::apply(QStringLiteral("zzz"), rows).empty());
}

TEST(LibraryPreferences, WidthsPanelsAndLastBook)
{
    QTemporaryDir dir;
    QSettings store(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
    using namespace LibraryPreferences;

    struct WidthCase {
        const char* key;
        QVariant stored;
        double expected;
    };
    // The sources column is held between 220 and 280 and the books column between 280 and 420; a
    // missing or unreadable value gives the lower bound. Infinity gives 280, not 420, so it is
    // treated as unreadable instead of being clamped to the top.
    const std::vector<WidthCase> widths{
        {sourcesWidthKey, 150, 220}, {sourcesWidthKey, 300, 280}, {sourcesWidthKey, 250, 250},
        {sourcesWidthKey, QVariant(), 220}, {sourcesWidthKey, QStringLiteral("wide"), 220},
        {sidebarWidthKey, 500, 420}, {sidebarWidthKey, 100, 280}, {sidebarWidthKey, INFINITY, 280},
        {sidebarWidthKey, std::nan(""), 280},
    };
    for (const auto& w : widths) {
        store.clear();
        // An invalid QVariant stands for a key that was never stored, so nothing is written for
        // it.
        if (w.stored.isValid())
            store.setValue(QLatin1String(w.key), w.stored);
        const double read = QLatin1String(w.key) == QLatin1String(sourcesWidthKey) ? sourcesColumnWidth(store)
                                                                                    : booksColumnWidth(store);
        EXPECT_EQ(read, w.expected) << w.key << " " << w.stored.toString().toStdString();
    }

    store.clear();
    EXPECT_EQ(panelsState(store), LibraryPanelsState::classic);
    // With no panels state stored, the visibility flag alone decides.
    store.setValue(QLatin1String(sidebarVisibleKey), true);
    EXPECT_EQ(panelsState(store), LibraryPanelsState::booksAndSources);
    // The two keys now disagree: the flag says hidden while the state says "books". The state
    // wins, and "books" is read as booksAndSources.
    store.setValue(QLatin1String(sidebarVisibleKey), false);
    store.setValue(QLatin1String(panelsStateKey), QStringLiteral("books"));
    EXPECT_EQ(panelsState(store), LibraryPanelsState::booksAndSources);
    store.setValue(QLatin1String(panelsStateKey), QStringLiteral("Classic"));
    EXPECT_EQ(panelsState(store), LibraryPanelsState::classic);
    // Setting the state also writes the visibility flag, so the two keys agree whichever one is
    // read.
    setPanelsState(store, LibraryPanelsState::booksAndSources);
    EXPECT_EQ(store.value(QLatin1String(panelsStateKey)).toString(), QStringLiteral("booksAndSources"));
    EXPECT_TRUE(store.value(QLatin1String(sidebarVisibleKey)).toBool());
    setPanelsState(store, LibraryPanelsState::classic);
    EXPECT_EQ(store.value(QLatin1String(panelsStateKey)).toString(), QStringLiteral("classic"));
    EXPECT_FALSE(store.value(QLatin1String(sidebarVisibleKey)).toBool());

    setSortOrder(LibrarySortOrder::dateAdded, store);
    EXPECT_EQ(store.value(QLatin1String(sortOrderKey)).toString(), QStringLiteral("dateAdded"));
    // Stored names are matched exactly: the capital T makes this no known order, and the reader
    // falls back to recentlyEdited.
    store.setValue(QLatin1String(sortOrderKey), QStringLiteral("Title"));
    EXPECT_EQ(sortOrder(store), LibrarySortOrder::recentlyEdited);

    const QUuid id = QUuid::createUuid();
    setLastActiveBookID(store, id);
    // The id is stored in upper case without braces, the same spelling as in the JSON files.
    EXPECT_EQ(store.value(QLatin1String(lastActiveBookIDKey)).toString(), id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(lastActiveBookID(store), id);
    store.setValue(QLatin1String(lastActiveBookIDKey), QStringLiteral("not-a-uuid"));
    EXPECT_FALSE(lastActiveBookID(store));
    // Clearing the book removes the key; an empty text is not left in its place.
    setLastActiveBookID(store, std::nullopt);
    EXPECT_FALSE(store.contains(QLatin1String(lastActiveBookIDKey)));
}

TEST(LibraryThumbnail, ScalesAppliesOrientationAndRefusesNonImages)
{
    // Takes the size from the JPEG header. QImageReader reports it as stored, without applying an
    // orientation tag, so the checks below see the real pixel layout.
    const auto size = [](const QByteArray& jpeg) {
        QBuffer b;
        b.setData(jpeg);
        QImageReader r(&b, "jpeg");
        return r.size();
    };
    const auto wide = LibraryThumbnail::jpegData(TestMedia::makeJpeg(3000, 2000));
    ASSERT_TRUE(wide);
    const QSize s = size(*wide);
    EXPECT_EQ(s.width(), 128);
    // The longer side becomes 128, so the height is 2000 * 128 / 3000 = 85.33. Either neighbour is
    // accepted, as the rounding is not part of the promise.
    EXPECT_TRUE(s.height() == 85 || s.height() == 86) << s.height();

    const auto small = LibraryThumbnail::jpegData(TestMedia::makeJpeg(40, 20));
    ASSERT_TRUE(small);
    // A picture already within 128 is not enlarged.
    EXPECT_EQ(size(*small), QSize(40, 20));

    // A landscape picture tagged "rotate 90°" (EXIF orientation 6) comes out upright.
    QImage image(300, 100, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray tagged;
    {
        QBuffer b(&tagged);
        b.open(QIODevice::WriteOnly);
        QImageWriter w(&b, "jpeg");
        // For JPEG this writes only the orientation tag; the stored pixels remain 300 by 100. A
        // thumbnail that ignored the tag would come out wider than tall.
        w.setTransformation(QImageIOHandler::TransformationRotate90);
        ASSERT_TRUE(w.write(image));
    }
    const auto rotated = LibraryThumbnail::jpegData(tagged);
    ASSERT_TRUE(rotated);
    const QSize r = size(*rotated);
    EXPECT_LT(r.width(), r.height()) << r.width() << "x" << r.height();
    // Turned upright the picture is 100 by 300, so the height is now the longer side and takes the
    // 128, with a width of about 43.
    EXPECT_EQ(r.height(), 128);

    // Bytes that do not decode, and no bytes at all, give an empty result that the caller must
    // check for.
    EXPECT_FALSE(LibraryThumbnail::jpegData(QByteArray("not an image")));
    EXPECT_FALSE(LibraryThumbnail::jpegData(QByteArray()));
}
