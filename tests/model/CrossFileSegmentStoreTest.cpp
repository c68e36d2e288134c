/*
 * Covers the segment lists that are kept as JSON behind a marker inside a free-text comment, and
 * the stripping of such markers from text that comes from tags. Encoding and decoding are checked
 * against each other, then decoding alone is given damaged, oversized and foreign input.
 * SourceFiles, built from the book's chapters, runs through all of it: a segment is accepted only
 * if its path belongs to one of those files. The last test joins the two halves by showing that a
 * stripped comment no longer decodes.
 */
#include "ModelFixtures.h"

#include "model/CrossFileSegmentStore.h"
#include "model/MachineNotes.h"

#include <QDir>
#include <gtest/gtest.h>

using CrossFileSegmentStore::Segment;
using CrossFileSegmentStore::SourceFiles;

namespace {
// Spelled out here rather than taken from the store, so a change to the stored marker makes these
// tests fail.
const QString kMarker = QStringLiteral("__CROSS_FILE_SEGMENTS__:");

// The files are spread over two chapters, so the lookup has to gather tracks from each of them,
// and one name holds a space to exercise paths that a URL would escape.
SourceFiles bookFiles()
{
    return SourceFiles(QList<Bookmark>{
        makeBookmark(QStringLiteral("1"), {makeTrack("/books/a.mp3"), makeTrack("/books/b.mp3")}),
        makeBookmark(QStringLiteral("2"), {makeTrack("/books/c d.mp3")}),
    });
}

// The path is pasted in without JSON escaping, so it must not hold quotes or backslashes.
QString element(const QString& path, const QString& extra = {})
{
    return QStringLiteral(R"({"url":"%1","segStart":1,"segDuration":2%2})").arg(path, extra);
}

// Joins ready-made elements into a well-formed note: two elements A and B give the marker followed
// by [A,B].
QString list(const QStringList& elements)
{
    return kMarker + u'[' + elements.join(u',') + u']';
}
} // namespace

TEST(CrossFileSegmentStore, EncodeDecodeRoundTrip)
{
    const QList<Segment> segments{
        {QUrl::fromLocalFile(QStringLiteral("/books/a.mp3")), 30.5, 100, false},
        {QUrl::fromLocalFile(QStringLiteral("/books/b.mp3")), 0, 240.25, true},
        {QUrl::fromLocalFile(QStringLiteral("/books/c d.mp3")), 0, 12, false},
    };
    const QString text = CrossFileSegmentStore::encode(segments);
    EXPECT_TRUE(text.startsWith(kMarker));
    EXPECT_FALSE(text.contains(u' ') && !text.contains(QStringLiteral("c d")));
    // Sixty characters past the marker end just after the value of segDuration, so this pins the
    // member order, the plain path and the number format 100.0. The value of full falls outside
    // the cut and is covered by the round trip below.
    EXPECT_EQ(text.left(kMarker.size() + 60),
              (kMarker + QStringLiteral(R"([{"url":"/books/a.mp3","segStart":30.5,"segDuration":100.0,"full":false})"))
                  .left(kMarker.size() + 60));
    // The decoded list can equal the original only because all three paths are among the files of
    // bookFiles().
    EXPECT_EQ(CrossFileSegmentStore::decode(text, bookFiles()), segments);
    EXPECT_EQ(CrossFileSegmentStore::sourceURLs(text, bookFiles()),
              (QList<QUrl>{segments[0].url, segments[1].url, segments[2].url}));
}

TEST(CrossFileSegmentStore, EmptyAndUnwritableListsGiveTheEmptyText)
{
    EXPECT_EQ(CrossFileSegmentStore::encode({}), kMarker + QStringLiteral("[]"));
    // An empty array decodes to no value rather than to an empty list, so callers need to tell
    // only two states apart: segments or none.
    EXPECT_EQ(CrossFileSegmentStore::decode(kMarker + QStringLiteral("[]"), bookFiles()), std::nullopt);
    // JSON has no way to write infinity or NaN, so a list holding just such a segment is written
    // as the empty array instead of as invalid text.
    const QList<Segment> notFinite{{QUrl::fromLocalFile(QStringLiteral("/books/a.mp3")), qInf(), 1, false}};
    EXPECT_EQ(CrossFileSegmentStore::encode(notFinite), kMarker + QStringLiteral("[]"));
    const QList<Segment> nan{{QUrl::fromLocalFile(QStringLiteral("/books/a.mp3")), 0, qQNaN(), false}};
    EXPECT_EQ(CrossFileSegmentStore::encode(nan), kMarker + QStringLiteral("[]"));
}

TEST(CrossFileSegmentStore, DecodeFindsTheMarkerAndNeedsPureJsonBehindIt)
{
    const QString one = element(QStringLiteral("/books/a.mp3"));
    // Words before the marker are allowed, but what follows must be exactly one JSON array with at
    // most whitespace around it. With the marker twice, the text behind the first one is an array
    // followed by more text, which is not valid JSON. An element that is no object spoils the
    // whole list, unlike an object with a bad member, which is dropped alone.
    struct Case {
        std::optional<QString> text;
        int segments; // -1: none
    } cases[] = {
        {std::nullopt, -1},
        {QStringLiteral("no marker"), -1},
        {QStringLiteral("Some words ") + list({one}), 1},
        {list({one}) + QStringLiteral(" trailing words"), -1},
        {kMarker + QStringLiteral(" \n\t[") + one + QStringLiteral("]\n  "), 1},
        {list({one}) + list({one}), -1},                                    // marker twice
        {kMarker + QStringLiteral("[") + one + QStringLiteral(",5]"), -1}, // one element not an object
        {kMarker + one, -1},                                                // an object, not an array
        {kMarker + QStringLiteral("42"), -1},
        {kMarker + QStringLiteral("[") + one, -1},
        {list({one, element(QStringLiteral("/books/b.mp3"))}), 2},
        // escaped slashes are accepted
        {list({QStringLiteral(R"({"url":"\/books\/a.mp3","segStart":0,"segDuration":1e2})")}), 1},
    };
    for (const auto& c : cases) {
        const auto decoded = CrossFileSegmentStore::decode(c.text, bookFiles());
        // A negative count stands for no value at all; the expected results never include an empty
        // list, in line with the rule that [] decodes to none.
        if (c.segments < 0) {
            EXPECT_FALSE(decoded.has_value()) << c.text.value_or("<none>").toStdString();
        } else {
            // Falls back to -1 so that an unexpected refusal is reported as a mismatch instead of
            // reading an empty optional.
            EXPECT_EQ(decoded ? decoded->size() : -1, c.segments) << c.text.value_or("<none>").toStdString();
        }
    }
}

TEST(CrossFileSegmentStore, HonoursTheElementLimit)
{
    QStringList elements;
    // The same element is repeated, which also shows that duplicates are kept and each count
    // towards the limit.
    for (int i = 0; i < 1000; ++i)
        elements.append(element(QStringLiteral("/books/a.mp3")));
    const auto thousand = CrossFileSegmentStore::decode(list(elements), bookFiles());
    ASSERT_TRUE(thousand.has_value());
    EXPECT_EQ(thousand->size(), 1000);
    // Element 1001 makes the whole list unreadable; it is not cut down to the first 1000.
    elements.append(element(QStringLiteral("/books/a.mp3")));
    EXPECT_FALSE(CrossFileSegmentStore::decode(list(elements), bookFiles()).has_value());
}

TEST(CrossFileSegmentStore, ParsesMembersStrictly)
{
    // The path and both times must be present with the right JSON type, so "1" and true are not
    // accepted as numbers. The full flag is lenient instead: anything but a real true, including 1
    // and "true", reads as false and the segment stays.
    struct Case {
        const char* json;
        std::optional<bool> full; // none: dropped
    } cases[] = {
        {R"({"url":"/books/a.mp3","segStart":1,"segDuration":2})", false},
        {R"({"url":"/books/a.mp3","segStart":1,"segDuration":2,"full":true})", true},
        {R"({"url":"/books/a.mp3","segStart":1,"segDuration":2,"full":"true"})", false},
        {R"({"url":"/books/a.mp3","segStart":1,"segDuration":2,"full":null})", false},
        {R"({"url":"/books/a.mp3","segStart":1,"segDuration":2,"full":1})", false},
        {R"({"url":"/books/a.mp3","segStart":"1","segDuration":2})", std::nullopt},
        {R"({"url":"/books/a.mp3","segStart":1})", std::nullopt},
        {R"({"url":"/books/a.mp3","segStart":true,"segDuration":2})", std::nullopt},
        {R"({"url":5,"segStart":1,"segDuration":2})", std::nullopt},
        {R"({"segStart":1,"segDuration":2})", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto segment = CrossFileSegmentStore::parseSegment(Json::parse(c.json), bookFiles());
        // Mapping the segment to an optional flag keeps a dropped segment distinct from one that
        // was kept with full set to false.
        EXPECT_EQ(segment ? std::optional<bool>(segment->isFullTrack) : std::nullopt, c.full) << c.json;
        if (segment) {
            EXPECT_EQ(segment->segStart, 1);
            EXPECT_EQ(segment->segDuration, 2);
        }
    }
}

TEST(CrossFileSegmentStore, ReadsOnlyTheBooksOwnSourceFiles)
{
    const QString cwd = QDir::currentPath();
    SourceFiles withRelative = bookFiles();
    // Registered under its absolute path, so the bare name local.mp3 in the table can match only
    // if it is resolved against the current folder.
    withRelative.add(QUrl::fromLocalFile(cwd + QStringLiteral("/local.mp3")));

    struct Case {
        QString path;
        bool accepted;
    } cases[] = {
        {QStringLiteral("/books/a.mp3"), true},
        {QStringLiteral("/books//a.mp3"), true}, // the same file, written loosely
        {QStringLiteral("local.mp3"), true},     // a bare name is taken relative to the current folder
        {QStringLiteral("/etc/passwd"), false},
        {QStringLiteral("/books/../etc/passwd"), false},
        {QStringLiteral("/books/x/../a.mp3"), false},  // dot components are refused before normalising
        {QStringLiteral("/books/./a.mp3"), false},
        {QStringLiteral("../books/a.mp3"), false},
        {QStringLiteral("./local.mp3"), false},
        {QStringLiteral("/books/a.mp3/.."), false},
        {QStringLiteral("/books/a.mp3/."), false},
        {QStringLiteral("file:///books/a.mp3"), false},
        {QStringLiteral("/books/other.mp3"), false},
        {QString(), false},
    };
    for (const auto& c : cases) {
        // The times are valid throughout, so the path alone decides each outcome. It is assigned
        // rather than pasted into the text, which leaves the escaping to the JSON library.
        Json j = Json::parse(R"({"segStart":0,"segDuration":1})");
        j["url"] = c.path.toStdString();
        EXPECT_EQ(CrossFileSegmentStore::parseSegment(j, withRelative).has_value(), c.accepted) << c.path.toStdString();
    }

    // A crafted tag comment naming a system file is refused outright ...
    const QString crafted = QStringLiteral("Nice book ") + list({element(QStringLiteral("/etc/passwd"))});
    EXPECT_FALSE(CrossFileSegmentStore::decode(crafted, bookFiles()).has_value());
    // Where decode() gives no value, sourceURLs() gives an empty list.
    EXPECT_TRUE(CrossFileSegmentStore::sourceURLs(crafted, bookFiles()).isEmpty());
    // ... and such spans are dropped from a list that also holds real ones.
    const QString mixed = list({element(QStringLiteral("/etc/passwd")), element(QStringLiteral("/books/b.mp3"))});
    EXPECT_EQ(CrossFileSegmentStore::sourceURLs(mixed, bookFiles()),
              QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/books/b.mp3"))});
    // Without known source files nothing is read.
    EXPECT_FALSE(CrossFileSegmentStore::decode(mixed, SourceFiles()).has_value());
}

TEST(MachineNotes, StripsBothMarkersFromTagText)
{
    // Only the marker is removed; the JSON behind it stays as ordinary text. In the first nested
    // case, taking out the inner marker joins __CROSS_ and FILE_SEGMENTS__: into a new one, which
    // must go as well, leaving []. In the second, removing a segment marker creates a chapter
    // marker, so a single pass for each marker in a fixed order would not be enough in general.
    struct Case {
        QString in;
        QString out;
    } cases[] = {
        {QStringLiteral("plain comment"), QStringLiteral("plain comment")},
        {QStringLiteral("x __CROSS_FILE_SEGMENTS__:[{\"url\":\"/etc/passwd\"}]"),
         QStringLiteral("x [{\"url\":\"/etc/passwd\"}]")},
        {QStringLiteral("a\n__CHAPTER_META__:{\"chapterStart\":5}"), QStringLiteral("a\n{\"chapterStart\":5}")},
        // nested so that one removal would close the gap to a new marker
        {QStringLiteral("__CROSS___CROSS_FILE_SEGMENTS__:FILE_SEGMENTS__:[]"), QStringLiteral("[]")},
        {QStringLiteral("__CHAPTER__CROSS_FILE_SEGMENTS__:_META__:{}"), QStringLiteral("{}")},
    };
    for (const auto& c : cases) {
        const QString stripped = stripMachineNoteMarkers(c.in);
        EXPECT_EQ(stripped, c.out) << c.in.toStdString();
        EXPECT_FALSE(stripped.contains(kMarker));
        EXPECT_FALSE(stripped.contains(QStringLiteral("__CHAPTER_META__:")));
    }
    // An absent comment stays absent and does not become an empty one.
    EXPECT_EQ(stripMachineNoteMarkers(std::optional<QString>()), std::nullopt);

    // A stripped comment carries no note that a reader would act on.
    const QString hostile = QStringLiteral("__CHAPTER_META__:{\"chapterStart\":99}") + list({element("/books/a.mp3")});
    // Runs the stripped text through the real readers, since what matters is that neither of them
    // finds a note, not merely that the marker text is gone.
    TrackFields f;
    f.comment = stripMachineNoteMarkers(std::optional<QString>(hostile));
    const Track t = makeTrack("/books/a.mp3", 10, f);
    EXPECT_FALSE(t.chapterMetaStart().has_value());
    EXPECT_FALSE(CrossFileSegmentStore::decode(t.comment(), bookFiles()).has_value());
}
