/*
 * Checks how file URLs in library data are rewritten after files or folders have moved, from a
 * single URL up to a whole book state. A Move pairs an old location with a new one; remapURL
 * applies a list of them to one URL, and the functions for tracks, chapters, metadata and state
 * must carry the same moves to the URLs nested inside. The tests also hold ids, comments, dates
 * and revisions that must come through unchanged.
 */
#include "LibraryTestBooks.h"

#include "library/LibraryPathRemapper.h"

#include <gtest/gtest.h>

using LibraryPathRemapper::Move;
using namespace LibraryTestBooks;

namespace {

// The bytes are read as UTF-8, which the composed and decomposed names in the table depend on.
QUrl file(const char* path)
{
    return QUrl::fromLocalFile(QString::fromUtf8(path));
}

Move move(const char* from, const char* to)
{
    return Move{file(from), file(to)};
}

} // namespace

TEST(LibraryPathRemapper, RemapURLTable)
{
    // Both lists hold the same two moves in opposite order. /A/B/c.mp3 lies under both old
    // folders, so its result shows which move was taken: /Y/c.mp3 with sorted, /X/B/c.mp3 with
    // reversed. remapURL follows the order it is given and does not look for the closest folder
    // itself.
    const QList<Move> sorted{move("/A/B", "/Y"), move("/A", "/X")};
    const QList<Move> reversed{move("/A", "/X"), move("/A/B", "/Y")};
    struct Case {
        const char* name;
        const char* path;
        QList<Move> moves;
        const char* expected;
    };
    // A folder matches only at a path separator, so /Books/Older is not touched by a move of
    // /Books/Old. Dot components are resolved before comparing, and a u with a combining diaeresis
    // equals the single letter ü. That literal is split before "cher" because c is a hex digit and
    // would be read into the escape.
    const std::vector<Case> cases{
        {"longest move first", "/A/B/c.mp3", sorted, "/Y/c.mp3"},
        {"shorter folder move", "/A/C/d.mp3", sorted, "/X/C/d.mp3"},
        {"first match wins", "/A/B/c.mp3", reversed, "/X/B/c.mp3"},
        {"exact file move", "/Music/Book/01.mp3", {move("/Music/Book/01.mp3", "/New/01.mp3")}, "/New/01.mp3"},
        {"a name that only starts alike", "/Music/Book Two/01.mp3", {move("/Music/Book", "/New")}, "/Music/Book Two/01.mp3"},
        {"Older is not below Old", "/Books/Older/a.mp3", {move("/Books/Old", "/X")}, "/Books/Older/a.mp3"},
        {"dot components", "/A/./B/../B/c.mp3", {move("/A/B", "/Y")}, "/Y/c.mp3"},
        {"letter case differs", "/a/b/c.mp3", {move("/A/B", "/Y")}, "/a/b/c.mp3"},
        {"composed and decomposed names", "/Bu\xcc\x88" "cher/a.mp3", {move("/B\xc3\xbc" "cher", "/Neu")}, "/Neu/a.mp3"},
        {"no moves", "/A/x.mp3", {}, "/A/x.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LibraryPathRemapper::remapURL(file(c.path), c.moves), file(c.expected)) << c.name;
}

TEST(LibraryPathRemapper, MovesFromResolutions)
{
    using RS = BookmarkVault::ResolvedSource;
    // A pair gives a move only when its last flag is true and the two paths really differ.
    // /Gone/w.mp3 drops out for its false flag, and /Same/z.mp3 because /Same/./z.mp3 is the same
    // path. The first flag does not matter: /B/q.mp3 has it false and still counts.
    const BookmarkVault::Resolutions resolutions{
        {file("/A/x.mp3"), RS{file("/B/x.mp3"), true, true}},
        {file("/Long/folder/y.mp3"), RS{file("/C/y.mp3"), false, true}},
        {file("/Same/z.mp3"), RS{file("/Same/./z.mp3"), true, true}},
        {file("/Gone/w.mp3"), RS{file("/Elsewhere/w.mp3"), true, false}},
        {file("/B/q.mp3"), RS{file("/D/q.mp3"), false, true}},
    };
    // The longest old path comes first, the order in which remapURL lets the closest folder win.
    // /A/x.mp3 and /B/q.mp3 are equally long and come out in the order they went in.
    EXPECT_EQ(LibraryPathRemapper::moves(resolutions),
              (QList<Move>{move("/Long/folder/y.mp3", "/C/y.mp3"), move("/A/x.mp3", "/B/x.mp3"), move("/B/q.mp3", "/D/q.mp3")}));
    EXPECT_TRUE(LibraryPathRemapper::moves({}).isEmpty());
}

TEST(LibraryPathRemapper, RemapTrackRewritesOnlyTheSegmentList)
{
    const QList<Move> moves{move("/Books/Old", "/X")};
    struct Case {
        const char* name;
        QString comment;
        bool rewritten;
    };
    const QString list = QStringLiteral(
        R"(__CROSS_FILE_SEGMENTS__:[{"url":"/Books/Old/a.mp3","segStart":1,"segDuration":2,"full":false},)"
        R"({"url":"/Books/Older/b.mp3","segStart":0,"segDuration":3,"full":true}])");
    // JSON may write a slash as \/, so the folder's name does not occur literally in this comment.
    // Replacing text would miss it; the list has to be decoded.
    const QString escaped = QStringLiteral(
        R"(note __CROSS_FILE_SEGMENTS__:[{"url":"\/Books\/Old\/a.mp3","segStart":1,"segDuration":2}])");
    const std::vector<Case> cases{
        {"segment list", list, true},
        {"escaped slashes after other text", escaped, true},
        {"free text naming the folder", QStringLiteral("ripped from /Books/Old/a.mp3 by me"), false},
        {"damaged list", QStringLiteral("__CROSS_FILE_SEGMENTS__:[{\"url\":\"/Books/Old/a.mp3\""), false},
    };
    const Track a = track(QStringLiteral("/Books/Old/a.mp3"));
    const Track b = track(QStringLiteral("/Books/Older/b.mp3"));
    const CrossFileSegmentStore::SourceFiles sources(QList<Track>{a, b});
    for (const auto& c : cases) {
        const Track t = a.withComment(c.comment);
        const Track out = LibraryPathRemapper::remapTrack(t, moves, &sources);
        EXPECT_EQ(out.url(), file("/X/a.mp3")) << c.name;
        if (!c.rewritten) {
            EXPECT_EQ(out.comment(), c.comment) << c.name;
            continue;
        }
        ASSERT_TRUE(out.comment()) << c.name;
        // The moved track takes the place of the first source here, since the rewritten list names
        // /X/a.mp3.
        const auto segments = CrossFileSegmentStore::decode(out.comment(), CrossFileSegmentStore::SourceFiles(QList<Track>{out, b}));
        ASSERT_TRUE(segments) << c.name << " " << out.comment()->toStdString();
        EXPECT_EQ(segments->first().url, file("/X/a.mp3")) << c.name;
        if (segments->size() > 1) {
            EXPECT_EQ((*segments)[1].url, file("/Books/Older/b.mp3")) << c.name;
        }
        // Text before the marker belongs to the user and must survive; in the escaped case that is
        // the five characters of "note ".
        const qsizetype at = c.comment.indexOf(QLatin1String(CrossFileSegmentStore::marker));
        EXPECT_TRUE(out.comment()->startsWith(c.comment.left(at))) << c.name;
    }
}

TEST(LibraryPathRemapper, UnchangedTracksAndSortKeys)
{
    const Track t = track(QStringLiteral("/Music/Book/01.mp3")).withComment(QStringLiteral("plain"));
    const Track same = LibraryPathRemapper::remapTrack(t, {move("/Elsewhere", "/X")});
    EXPECT_EQ(same.url(), t.url());
    EXPECT_EQ(same.comment(), t.comment());
    EXPECT_EQ(same.fields().title, t.fields().title);

    const Track renamed = LibraryPathRemapper::remapTrack(t, {move("/Music/Book/01.mp3", "/New/07 Seven.mp3")});
    EXPECT_EQ(renamed.id(), t.id());
    EXPECT_EQ(renamed.url(), file("/New/07 Seven.mp3"));
    // The sort key depends on the URL, so a rename has to make it anew, while the id stays the
    // same.
    EXPECT_EQ(renamed.sortKey(), makeSortKey(renamed.url(), t.discNumber(), t.trackNumber()));
    EXPECT_NE(renamed.sortKey(), t.sortKey());
}

TEST(LibraryPathRemapper, RemapsChaptersAndCover)
{
    Bookmark c = chapter(QStringLiteral("1"), {track(QStringLiteral("/Old/1.mp3")), track(QStringLiteral("/Keep/2.mp3"))});
    c.artworkSourceURL = file("/Old/art.jpg");
    BookSnapshot m;
    m.coverSourceURL = file("/Old/cover.jpg");
    const QList<Move> moves{move("/Old", "/New")};
    const QList<Bookmark> out = LibraryPathRemapper::remapBookmarks({c}, moves);
    EXPECT_EQ(out[0].artworkSourceURL, file("/New/art.jpg"));
    EXPECT_EQ(out[0].tracks[0].url(), file("/New/1.mp3"));
    EXPECT_EQ(out[0].tracks[1].url(), file("/Keep/2.mp3"));
    EXPECT_EQ(out[0].id, c.id);
    EXPECT_EQ(LibraryPathRemapper::remapMetadata(m, moves).coverSourceURL, file("/New/cover.jpg"));
    EXPECT_EQ(LibraryPathRemapper::remapMetadata(m, {}).coverSourceURL, m.coverSourceURL);
}

TEST(LibraryPathRemapper, RemapsAWholeStateAndLeavesTheRestAlone)
{
    BookSnapshot m;
    m.coverSourceURL = file("/Old/cover.jpg");
    BookStateDTO state = BookStateDTO::makeNew({chapter(QStringLiteral("1"), {track(QStringLiteral("/Old/1.mp3"))})}, m,
                                               QDateTime::fromSecsSinceEpoch(1000, Qt::UTC));
    // Values other than the defaults, so that a remap that counted as an edit would show in the
    // checks below.
    state.revision = 5;
    state.editedAt = QDateTime::fromSecsSinceEpoch(2000, Qt::UTC);
    const BookStateDTO same = LibraryPathRemapper::remap(state, {});
    EXPECT_EQ(same.bookmarks[0].tracks[0].url(), state.bookmarks[0].tracks[0].url());
    EXPECT_EQ(same.editedAt, state.editedAt);
    const BookStateDTO moved = LibraryPathRemapper::remap(state, {move("/Old", "/New")});
    EXPECT_EQ(moved.bookmarks[0].tracks[0].url(), file("/New/1.mp3"));
    EXPECT_EQ(moved.metadata.coverSourceURL, file("/New/cover.jpg"));
    EXPECT_EQ(moved.revision, 5);
    EXPECT_EQ(moved.editedAt, state.editedAt);
    EXPECT_EQ(moved.id, state.id);
}
