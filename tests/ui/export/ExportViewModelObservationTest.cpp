#include "Eventually.h"
#include "ExportModelTestSupport.h"

#include <QTest>

#include <functional>

namespace {

QList<Track> toneBook(const QString& folder, const QString& stem, int files, double seconds, std::int64_t bitrate = 128000)
{
    QList<Track> tracks;
    for (int i = 0; i < files; ++i)
        tracks << exportSourceTrack(folder + QStringLiteral("/%1%2.m4a").arg(stem).arg(i + 1), seconds,
                                    QStringLiteral("aac-lc"), bitrate);
    return tracks;
}

// A marker entry: the observation's refresh empties the cache, so its
// disappearance shows that a refresh ran.
void putMarker()
{
    ExportSessionCache::store(ExportSessionCacheEntry{ExportSettings::defaults(), ExportSettings::Preset::custom, false,
                                                      1, 1});
}

bool markerGone()
{
    return !ExportSessionCache::current().has_value();
}

} // namespace

TEST_F(ExportModelFixture, ObservationRefreshesOnlyWhenTheSourcesChange)
{
    auto vm = makeModel();
    EXPECT_TRUE(vm->isObservingBook());
    EXPECT_FALSE(vm->presetManager().sourceInfo.has_value());

    // Chapters arrive after the first look: the services follow the new sources
    // and the preset is put into force over them.
    const QList<Bookmark> book = chaptersOf(toneBook(dir.path(), QStringLiteral("a"), 2, 600));
    bookmarks.setBookmarks(book);
    putMarker();
    ASSERT_EVENTUALLY(markerGone());
    ASSERT_TRUE(vm->presetManager().sourceInfo.has_value());
    EXPECT_EQ(vm->presetManager().sourceInfo->totalDuration, 1200);
    EXPECT_EQ(vm->formatStringService().sourceBitrateKbps, 128);
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::highDetail);

    // Renaming chapters leaves the summary: no refresh.
    QList<Bookmark> renamed = book;
    renamed[0].title = QStringLiteral("Prologue");
    putMarker();
    bookmarks.setBookmarks(renamed);
    QTest::qWait(150);
    EXPECT_FALSE(markerGone());

    // A summary that goes away (chapters without files) and comes back always refreshes.
    QList<Bookmark> empty = book;
    for (Bookmark& b : empty)
        b.tracks.clear();
    bookmarks.setBookmarks(empty);
    QTest::qWait(150);
    EXPECT_FALSE(markerGone());
    bookmarks.setBookmarks(book);
    ASSERT_EVENTUALLY(markerGone());

    // An empty chapter list is never looked at.
    putMarker();
    bookmarks.setBookmarks({});
    QTest::qWait(150);
    EXPECT_FALSE(markerGone());

    // Closing ends the observation.
    vm->closeCleanup();
    EXPECT_FALSE(vm->isObservingBook());
    bookmarks.setBookmarks(chaptersOf(toneBook(dir.path(), QStringLiteral("b"), 3, 900)));
    QTest::qWait(150);
    EXPECT_FALSE(markerGone());
}

TEST_F(ExportModelFixture, ObservationKeepsACustomisedOrRestoredChoice)
{
    bookmarks.setBookmarks(chaptersOf(toneBook(dir.path(), QStringLiteral("a"), 2, 600)));
    auto first = makeModel();
    first->selectPresetsTabPreset(ExportSettings::Preset::balanced);
    ExportSettings edited = first->settings();
    edited.coverQuality = CoverQuality::q70;
    first->setSettings(edited);
    first->setIsPresetCustomized(true);
    first->cacheSettingsForReopen();
    first.reset();
    ASSERT_TRUE(ExportSessionCache::current().has_value());

    // Reopened for the same book: the settings come back as they were left,
    // and the first look of the observation only clears the restored flag.
    auto reopened = makeModel();
    EXPECT_TRUE(reopened->sessionCacheRestored());
    EXPECT_EQ(reopened->settings(), edited);
    EXPECT_EQ(reopened->selectedPreset(), ExportSettings::Preset::balanced);
    EXPECT_TRUE(reopened->isPresetCustomized());
    ASSERT_EVENTUALLY(!reopened->sessionCacheRestored());
    EXPECT_EQ(reopened->settings(), edited);
    EXPECT_TRUE(markerGone());

    // A customised preset is not put into force again when the files change.
    bookmarks.setBookmarks(chaptersOf(toneBook(dir.path(), QStringLiteral("c"), 4, 600)));
    putMarker();
    ASSERT_EVENTUALLY(markerGone());
    EXPECT_EQ(reopened->settings(), edited);
    EXPECT_EQ(reopened->selectedPreset(), ExportSettings::Preset::balanced);
}

TEST_F(ExportModelFixture, SessionCacheIsRestoredForTheSameBookAndClearedForAnother)
{
    const QList<Bookmark> bookA = chaptersOf(toneBook(dir.path(), QStringLiteral("a"), 2, 600));
    bookmarks.setBookmarks(bookA);
    auto vm = makeModel();
    vm->selectPresetsTabPreset(ExportSettings::Preset::spaceSaver);
    vm->cacheSettingsForReopen();
    const std::optional<ExportSessionCacheEntry> entry = ExportSessionCache::current();
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->preset, ExportSettings::Preset::spaceSaver);
    EXPECT_EQ(entry->sourceChapterCount, 2);
    EXPECT_EQ(entry->sourceTotalSize, bookmarks.cachedSourceInfo()->totalSize);
    vm.reset();

    // Another book (other size and chapter count): the record goes and the preset is applied anew.
    bookmarks.setBookmarks(chaptersOf(toneBook(dir.path(), QStringLiteral("b"), 3, 900)));
    prefs->setValue(QStringLiteral("PresetsTabSelection"), QStringLiteral("highDetail"));
    vm = makeModel();
    EXPECT_FALSE(ExportSessionCache::current().has_value());
    EXPECT_FALSE(vm->sessionCacheRestored());
    EXPECT_EQ(vm->selectedPreset(), ExportSettings::Preset::highDetail);

    // Closing without sources empties the cache; a record stays while there are none.
    vm->cacheSettingsForReopen();
    EXPECT_TRUE(ExportSessionCache::current().has_value());
    bookmarks.setBookmarks({});
    auto noBook = makeModel();
    EXPECT_TRUE(ExportSessionCache::current().has_value());
    EXPECT_FALSE(noBook->sessionCacheRestored());
    noBook->cacheSettingsForReopen();
    EXPECT_FALSE(ExportSessionCache::current().has_value());
}

TEST_F(ExportModelFixture, TheFirstLookKeepsSettingsEditedOverTheBookTheWindowOpenedOn)
{
    // The same files at the first look keep an edit made before it; other
    // files, or the same files read anew with other facts, put the preset
    // into force over them.
    struct Case {
        const char* name;
        std::function<void(const QString&)> meanwhile;
        bool keepsEdit;
    };
    const QString folder = dir.path();
    const std::vector<Case> cases{
        {"the same book", [](const QString&) {}, true},
        {"a chapter renamed", [this](const QString&) {
             QList<Bookmark> renamed = bookmarks.bookmarks();
             renamed[0].title = QStringLiteral("Prologue");
             bookmarks.setBookmarks(renamed);
         }, true},
        {"other files", [this](const QString& f) {
             bookmarks.setBookmarks(chaptersOf(toneBook(f, QStringLiteral("b"), 3, 900)));
         }, false},
        {"the same files at another rate", [this](const QString& f) {
             bookmarks.setBookmarks(chaptersOf(toneBook(f, QStringLiteral("a"), 2, 600, 48000)));
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSessionCache::clear();
        bookmarks.setBookmarks(chaptersOf(toneBook(folder, QStringLiteral("a"), 2, 600)));
        auto vm = makeModel();
        const ExportSettings applied = vm->settings();
        ExportSettings edited = applied;
        edited.coverQuality = applied.coverQuality == CoverQuality::q70 ? CoverQuality::q90 : CoverQuality::q70;
        vm->setSettings(edited);
        vm->customSettingDidChange();
        c.meanwhile(folder);
        putMarker();
        ASSERT_EVENTUALLY(markerGone());
        if (c.keepsEdit)
            EXPECT_EQ(vm->settings(), edited);
        else
            EXPECT_NE(vm->settings().coverQuality, edited.coverQuality);
    }
}
