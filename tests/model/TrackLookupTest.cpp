#include "ModelFixtures.h"

#include "model/TrackLookup.h"

#include <gtest/gtest.h>

// A file's first track is found, as a walk from the front finds it, whether
// the lookup is made from a list of tracks or from the chapters; an unknown
// file finds none.
TEST(TrackLookup, FindsEachFilesFirstTrack)
{
    const Track a1 = makeTrack("/b/a.m4b", 10);
    const Track b1 = makeTrack("/b/b.m4b", 20);
    const Track a2 = makeTrack("/b/a.m4b", 30);
    const QList<Bookmark> chapters{makeBookmark("One", {a1}), makeBookmark("Two", {b1, a2})};
    const TrackLookup fromTracks(QList<Track>{a1, b1, a2});
    const TrackLookup fromChapters(chapters);
    for (const TrackLookup* lookup : {&fromTracks, &fromChapters}) {
        ASSERT_NE(lookup->find(a1.url()), nullptr);
        EXPECT_EQ(lookup->find(a1.url())->id(), a1.id());
        EXPECT_EQ(lookup->find(a1.url())->duration(), 10);
        ASSERT_NE(lookup->find(b1.url()), nullptr);
        EXPECT_EQ(lookup->find(b1.url())->id(), b1.id());
        EXPECT_EQ(lookup->find(QUrl::fromLocalFile("/b/c.m4b")), nullptr);
    }
    EXPECT_TRUE(TrackLookup().isEmpty());
    EXPECT_EQ(TrackLookup().find(a1.url()), nullptr);
}

// The tracks handed out stay valid when the caller's list changes or goes
// away after the lookup was made.
TEST(TrackLookup, OutlivesTheCallersList)
{
    auto tracks = std::make_unique<QList<Track>>(QList<Track>{makeTrack("/b/a.m4b", 10), makeTrack("/b/b.m4b", 20)});
    const TrackLookup lookup(*tracks);
    (*tracks)[0] = makeTrack("/b/z.m4b", 99);
    tracks->append(makeTrack("/b/y.m4b", 5));
    tracks.reset();
    const Track* a = lookup.find(QUrl::fromLocalFile("/b/a.m4b"));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->duration(), 10);
    EXPECT_EQ(lookup.find(QUrl::fromLocalFile("/b/z.m4b")), nullptr);
}
