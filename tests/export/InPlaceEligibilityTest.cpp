/*
 * Checks when a book may be updated where it stands, and which reasons are reported when it may
 * not. Tests build chapters, take a snapshot of them as loaded, edit a copy and let the service
 * compare the two. What counts as a change depends on the book's shape: one M4B file, one file of
 * another format, or one file per chapter. The files contain only placeholder text, so the verdict
 * rests on paths, extensions, permissions and chapter data.
 */
#include "ReplaceTestSupport.h"
#include "Unprivileged.h"

#include "book/ContentDigest.h"
#include "export/inplace/InPlaceEligibility.h"

namespace {

using replace_test::writeAll;

// The duration is a fixed 600 whatever the chapter says; the tests vary only the chapter's own
// start and duration.
Track eligibilityTrack(const QString& path)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(path);
    f.duration = 600;
    return Track(f);
}

// Builds a chapter with exactly one track; leaving out the art means it has no picture.
Bookmark eligibilityChapter(const QString& title, const QString& path, double start, double duration,
                            std::optional<QByteArray> art = std::nullopt)
{
    Bookmark b;
    b.title = title;
    b.tracks = {eligibilityTrack(path)};
    b.startOffset = start;
    b.duration = duration;
    b.artworkData = art;
    return b;
}

// Records the chapters as they were when loaded. Artwork is kept as a fingerprint, so a picture is
// compared without storing its bytes. Every chapter needs at least one track, because first() must
// not be called on an empty list.
QList<ChapterSnapshot> eligibilitySnapshot(const QList<Bookmark>& chapters)
{
    QList<ChapterSnapshot> out;
    for (const Bookmark& b : chapters) {
        ChapterSnapshot s{b.title, b.startOffset, b.duration, b.tracks.first().url(), std::nullopt};
        if (b.artworkData)
            s.artworkFingerprint = contentFingerprint(*b.artworkData);
        out.append(s);
    }
    return out;
}

class InPlaceEligibilityFixture : public ::testing::Test {
protected:
    // Writes the file only if it is missing, so asking for the same name twice gives the same path
    // and leaves the content alone.
    QString file(const QString& name)
    {
        const QString path = m_folders.scratch() + QLatin1Char('/') + name;
        if (!QFile::exists(path))
            writeAll(path, "audio");
        return path;
    }
    // Always supplies source info; the case without any has to call the service directly. A
    // snapshot of nullopt means there is no loaded state to compare with.
    InPlaceEligibility check(const QList<Bookmark>& chapters, const std::optional<QList<ChapterSnapshot>>& snapshot)
    {
        return DefaultInPlaceEligibilityService().checkEligibility(chapters, ZedudizokSourceInfo{}, snapshot);
    }
    replace_test::ScopedAppFolders m_folders;
};

TEST_F(InPlaceEligibilityFixture, OneM4BBookKeepsItsStructureWithinTolerance)
{
    const QString book = file(QStringLiteral("Book.m4b"));
    const QList<Bookmark> loaded = {eligibilityChapter(QStringLiteral("One"), book, 0, 100),
                                    eligibilityChapter(QStringLiteral("Two"), book, 100, 100),
                                    eligibilityChapter(QStringLiteral("Three"), book, 200, 100)};
    const auto snapshot = eligibilitySnapshot(loaded);

    const auto unchanged = check(loaded, snapshot);
    ASSERT_TRUE(unchanged.isEligible);
    EXPECT_EQ(*unchanged.mode, InPlaceUpdateMode::singleFile(QUrl::fromLocalFile(book), InPlaceSourceFormat::m4b));

    // An edit to the loaded chapters and the reasons it must give; an empty list means the book
    // stays eligible.
    struct Case {
        const char* name;
        std::function<void(QList<Bookmark>&)> edit;
        QList<IneligibilityReason> reasons;
    };
    // A start moved from 100 to 100.05 is within tolerance, one moved to 100.5 is not. Chapters
    // are compared by position, so swapping the first two puts starts 100 and 0 where 0 and 100
    // were and counts as changed boundaries, not as reordering. A fourth chapter gives the
    // added-or-removed reason alone.
    const Case cases[] = {
        {"nudged", [](QList<Bookmark>& c) { c[1].startOffset += 0.05; }, {}},
        {"retitled", [](QList<Bookmark>& c) { c[1].title = QStringLiteral("New"); }, {}},
        {"moved", [](QList<Bookmark>& c) { c[1].startOffset += 0.5; }, {IneligibilityReason::chapterBoundariesChanged}},
        {"split",
         [&](QList<Bookmark>& c) { c.append(eligibilityChapter(QStringLiteral("Four"), book, 300, 1)); },
         {IneligibilityReason::chaptersAddedOrRemoved}},
        {"swapped", [](QList<Bookmark>& c) { c.swapItemsAt(0, 1); }, {IneligibilityReason::chapterBoundariesChanged}},
        {"pictureAdded",
         [](QList<Bookmark>& c) { c[2].artworkData = QByteArray("jpeg"); },
         {IneligibilityReason::chapterArtworkChanged}},
    };
    for (const Case& c : cases) {
        // Each case starts from the loaded chapters again, so edits do not pile up.
        QList<Bookmark> chapters = loaded;
        c.edit(chapters);
        const auto result = check(chapters, snapshot);
        EXPECT_EQ(result.isEligible, c.reasons.isEmpty()) << c.name;
        EXPECT_EQ(result.reasons, c.reasons) << c.name;
        // A mode is present exactly when the book is eligible, so callers must check eligibility
        // before reading it.
        EXPECT_EQ(result.mode.has_value(), result.isEligible) << c.name;
    }

    // Deleted and moved: both reasons, the missing file first.
    QList<Bookmark> moved = loaded;
    moved[1].startOffset += 0.5;
    // Must stay at the end of the test, since every earlier check needs the book on disk. The
    // missing file does not stop the comparison of the chapters.
    QFile::remove(book);
    EXPECT_EQ(check(moved, snapshot).reasons,
              (QList<IneligibilityReason>{IneligibilityReason::fileNotFound,
                                          IneligibilityReason::chapterBoundariesChanged}));
}

TEST_F(InPlaceEligibilityFixture, SingleFilesOfOtherFormatsAreNotCompared)
{
    const QString mp3 = file(QStringLiteral("Book.mp3"));
    const QList<Bookmark> loaded = {eligibilityChapter(QStringLiteral("One"), mp3, 0, 100),
                                    eligibilityChapter(QStringLiteral("Two"), mp3, 100, 100)};
    // The same swap that rules out an M4B book is accepted here, with or without a snapshot.
    QList<Bookmark> rearranged = loaded;
    rearranged.swapItemsAt(0, 1);
    EXPECT_TRUE(check(rearranged, eligibilitySnapshot(loaded)).isEligible);
    EXPECT_TRUE(check(rearranged, std::nullopt).isEligible);

    // Missing source info is reported as a missing file even though the MP3 is on disk; an empty
    // chapter list gives the same reason.
    EXPECT_EQ(DefaultInPlaceEligibilityService().checkEligibility(loaded, std::nullopt, std::nullopt).reasons,
              QList<IneligibilityReason>{IneligibilityReason::fileNotFound});
    EXPECT_EQ(check({}, std::nullopt).reasons, QList<IneligibilityReason>{IneligibilityReason::fileNotFound});
}

TEST_F(InPlaceEligibilityFixture, PerChapterFiles)
{
    const QString a = file(QStringLiteral("01.m4a"));
    const QString b = file(QStringLiteral("02.m4a"));
    const QString c = file(QStringLiteral("03.m4a"));
    const QList<Bookmark> loaded = {eligibilityChapter(QStringLiteral("One"), a, 0, 100),
                                    eligibilityChapter(QStringLiteral("Two"), b, 100, 100, QByteArray("art")),
                                    eligibilityChapter(QStringLiteral("Three"), c, 200, 100)};
    QList<Bookmark> retitled = loaded;
    retitled[0].title = QStringLiteral("Opening");
    // In a single M4B book a new chapter picture rules the update out; with one file per chapter
    // it does not.
    retitled[2].artworkData = QByteArray("new art"); // written as the file's cover
    const auto result = check(retitled, eligibilitySnapshot(loaded));
    ASSERT_TRUE(result.isEligible);
    // The file list follows the chapter order and carries the edited titles and pictures, not
    // those of the snapshot.
    const auto& files = std::get<InPlaceUpdateMode::MultipleFiles>(result.mode->value).files;
    ASSERT_EQ(files.size(), 3);
    EXPECT_EQ(files[0], (InPlaceUpdateMode::FileUpdate{QUrl::fromLocalFile(a), QStringLiteral("Opening"), std::nullopt}));
    EXPECT_EQ(files[1].artworkData, QByteArray("art"));
    EXPECT_EQ(files[2].artworkData, QByteArray("new art"));

    QList<Bookmark> swapped = loaded;
    swapped.swapItemsAt(0, 1);
    // Swapping the starts back gives 0, 100, 200 again. The boundaries then match the snapshot and
    // only the order of the files differs, which isolates the reordering reason.
    std::swap(swapped[0].startOffset, swapped[1].startOffset);
    EXPECT_EQ(check(swapped, eligibilitySnapshot(loaded)).reasons,
              QList<IneligibilityReason>{IneligibilityReason::chaptersReordered});

    QList<Bookmark> twoFiles = loaded;
    // Three chapters now share two files, which is neither one file for the whole book nor one per
    // chapter. No snapshot is needed to see that.
    twoFiles[2].tracks = loaded[1].tracks;
    EXPECT_EQ(check(twoFiles, std::nullopt).reasons,
              QList<IneligibilityReason>{IneligibilityReason::chaptersAddedOrRemoved});

    const QString mp3 = file(QStringLiteral("04.mp3"));
    // Both files exist, so the differing extensions are the only reason left.
    EXPECT_EQ(check({eligibilityChapter(QStringLiteral("A"), a, 0, 1), eligibilityChapter(QStringLiteral("B"), mp3, 1, 1)},
                    std::nullopt)
                  .reasons,
              QList<IneligibilityReason>{IneligibilityReason::mixedFormats});
}

TEST_F(InPlaceEligibilityFixture, ExtensionsAndPermissions)
{
    struct Ext {
        const char* ext;
        std::optional<InPlaceSourceFormat> format;
    };
    // Letter case does not matter, and several extensions can stand for one format, as "Ogg" and
    // "oga" do. An unknown extension gives nullopt.
    const Ext table[] = {{"WAV", std::nullopt},          {"Ogg", InPlaceSourceFormat::oggVorbis},
                         {"oga", InPlaceSourceFormat::oggVorbis}, {"AIF", InPlaceSourceFormat::aiff},
                         {"aiff", InPlaceSourceFormat::aiff}, {"M4B", InPlaceSourceFormat::m4b},
                         {"flac", InPlaceSourceFormat::flac}, {"txt", std::nullopt}};
    for (const Ext& e : table)
        EXPECT_EQ(inPlaceSourceFormatFromFileExtension(QString::fromLatin1(e.ext)), e.format) << e.ext;
    // The file is there, so the reason is its format and not a missing file.
    const QString wav = file(QStringLiteral("Book.WAV"));
    EXPECT_EQ(check({eligibilityChapter(QStringLiteral("A"), wav, 0, 1)}, std::nullopt).reasons,
              QList<IneligibilityReason>{IneligibilityReason::unsupportedFormat});

    // A read-only file is reported, and its permissions are left as the user
    // set them (checked by an ordinary user: they do not bind the superuser).
    if (Unprivileged::ranInChild())
        return;
    const QString locked = file(QStringLiteral("Locked.m4b"));
    QFile::setPermissions(locked, QFileDevice::ReadOwner);
    // Stops the test if the file can still be written, because the next check would then have
    // nothing to report.
    ASSERT_FALSE(DefaultInPlaceEligibilityService::isWritable(QUrl::fromLocalFile(locked)));
    EXPECT_EQ(check({eligibilityChapter(QStringLiteral("A"), locked, 0, 1)}, std::nullopt).reasons,
              QList<IneligibilityReason>{IneligibilityReason::fileNotWritable});
    // The mask picks out two bits that were not set: owner write shows whether the check unlocked
    // the file, and read for others whether it widened access.
    EXPECT_EQ(QFile::permissions(locked) & (QFileDevice::WriteOwner | QFileDevice::ReadOther), QFileDevice::Permissions());
    EXPECT_EQ(ineligibilityTooltip({IneligibilityReason::fileNotWritable}),
              QStringLiteral("Source file is read-only — check file permissions"));
}

} // namespace
