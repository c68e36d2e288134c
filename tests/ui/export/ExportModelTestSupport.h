#pragma once

#include "export/replace/BuildOutputOwnership.h"

#include "Eventually.h"
#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "platform/SecurityScopedBookmark.h"
#include "ui/export/ExportSessionCache.h"
#include "ui/export/ExportViewModel.h"
#include "ui/export/InPlaceUpdateViewModel.h"

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// A source file of a book with the format facts an import caches.
inline Track exportSourceTrack(const QString& path, double seconds, const QString& codec = QStringLiteral("aac-lc"),
                               std::int64_t bitrateBps = 64000, std::int64_t sampleRate = 44100,
                               std::int64_t channels = 2, std::optional<std::uint64_t> fileSize = std::nullopt)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    f.title = f.url.fileName();
    f.duration = seconds;
    f.cachedCodec = codec;
    if (bitrateBps > 0)
        f.cachedBitrate = bitrateBps;
    f.cachedSampleRate = sampleRate;
    f.cachedChannels = channels;
    f.cachedFileSize = fileSize ? *fileSize : std::uint64_t(seconds * double(bitrateBps) / 8.0);
    return Track(std::move(f));
}

inline Bookmark exportChapter(const QString& title, QList<Track> tracks, double start = 0, double duration = 0)
{
    Bookmark b;
    b.title = title;
    b.tracks = std::move(tracks);
    b.startOffset = start;
    b.duration = duration;
    return b;
}

// One chapter per track.
inline QList<Bookmark> chaptersOf(const QList<Track>& tracks)
{
    QList<Bookmark> out;
    for (const Track& t : tracks)
        out.append(exportChapter(t.title(), {t}));
    return out;
}

// Whether a build with `settings` copies the audio, as the window learns it:
// asked, and the worker's answer waited for.
inline bool passthroughAnswer(ExportViewModel& vm, const ExportSettings& settings)
{
    std::optional<bool> known;
    (void)QTest::qWaitFor([&] { return (known = vm.knownPassthrough(settings)).has_value(); }, workBoundMs);
    EXPECT_TRUE(known.has_value()) << "no passthrough answer came";
    return known.value_or(false);
}

// A last build of one file, remembered as the file is now (as a build remembers it).
inline BuildRecord builtRecordOf(const QString& path)
{
    BuildRecord record;
    BuildRecord::Output output;
    output.url = QUrl::fromLocalFile(path);
    output.bookmark = BuildOutputOwnership::bookmarkOf(output.url);
    record.outputs.push_back(output);
    return record;
}

// Stores, preferences in a file of the test's own and short observation waits.
class ExportModelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ExportSessionCache::clear();
        prefs = std::make_unique<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
        env.preferences = prefs.get();
        env.beep = [this] { ++beeps; };
        env.firstObservationDelayMs = 30;
        env.observationSettleMs = 10;
        inPlace = std::make_unique<InPlaceUpdateViewModel>(nullptr, &bookmarks);
    }
    void TearDown() override { ExportSessionCache::clear(); }

    std::unique_ptr<ExportViewModel> makeModel()
    {
        return std::make_unique<ExportViewModel>(nullptr, &bookmarks, &metadata, inPlace.get(), env);
    }

    QTemporaryDir dir;
    std::unique_ptr<QSettings> prefs;
    ExportWindowEnvironment env;
    int beeps = 0;
    BookmarksStore bookmarks;
    BookMetadataStore metadata;
    std::unique_ptr<InPlaceUpdateViewModel> inPlace;
};
