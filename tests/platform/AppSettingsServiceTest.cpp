/*
 * Runs the settings service against an INI file and folders inside a temporary directory, then
 * checks three kinds of result: the stored keys, the files on disk and the log lines. The fixture
 * builds a new store, service and directory for each test, so no test sees another's settings.
 * Sound tests generate real audio files, and the service is expected to check, copy, load and play
 * them. Two pieces of process-wide state need care, the Qt message handler and the folder of
 * shipped sounds, and both are put back when a capture or a test ends. The playing test also needs
 * a running event loop, because preloaded sounds arrive from worker threads.
 */
#include "model/ExportFilenameFormat.h"
#include "model/SuppressibleAlert.h"
#include "model/AppSettingsService.h"
#include "platform/SecurityScopedBookmark.h"
#include "TestMedia.h"
#include "TestSoundServer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

// Collects the lines written to the log while it lives.
class LogCapture {
public:
    // The object is registered before the handler goes in, so the first message already has
    // somewhere to go.
    LogCapture()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    // Undone in reverse order: the earlier handler is back before the pointer is cleared. Captures
    // must not overlap, because an inner one would clear the pointer and leave the outer one deaf;
    // this is why tests wrap them in blocks of their own.
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    // Matches part of a line, so a test can look for the fixed start of a message that ends in a
    // variable error text.
    bool contains(const QString& text) const { return m_lines.filter(text).size() > 0; }
    QStringList lines() const { return m_lines; }

private:
    // Qt takes a plain function as message handler, with no room for an object pointer, so the
    // live capture is reached through this static.
    static LogCapture*& current()
    {
        static LogCapture* capture = nullptr;
        return capture;
    }
    // Messages are kept here and not passed on to the earlier handler, so they do not show in the
    // test output during a capture.
    static void handler(QtMsgType, const QMessageLogContext&, const QString& message)
    {
        if (current())
            current()->m_lines << message;
    }
    QtMessageHandler m_previous = nullptr;
    QStringList m_lines;
};

// Members are destroyed in reverse order of declaration: the service first, then the store, and
// last the directory, which deletes its files. Moving dir below the others would remove the files
// while they are still in use.
class AppSettingsServiceTest : public testing::Test {
protected:
    void SetUp() override
    {
        // A fatal check, since every path in the tests hangs off this directory. The AppSupport
        // folder is only named here, not created; the service makes what it needs.
        ASSERT_TRUE(dir.isValid());
        store = std::make_shared<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        service = std::make_unique<AppSettingsService>(store, dir.filePath("AppSupport"));
    }
    // The shipped sounds folder is static and outlives the fixture. Without this reset the next
    // test would look in a temporary folder that has been deleted.
    void TearDown() override { CompletionSound::setSoundsFolder(QString()); }

    QString makeFolder(const QString& name)
    {
        const QString path = dir.filePath(name);
        QDir().mkpath(path);
        return path;
    }

    // Spelled out by hand instead of asked from the service, so that a change of the service's
    // folder shows up as a failure.
    QString soundsFolder() const { return dir.filePath("AppSupport/CompletionSounds"); }

    QTemporaryDir dir;
    std::shared_ptr<QSettings> store;
    std::unique_ptr<AppSettingsService> service;
};

} // namespace

TEST_F(AppSettingsServiceTest, BooleansAndChoicesFallBackToTheirDefaults)
{
    // Every key is read twice, first while absent and then with the opposite of its default
    // stored. A getter that ignored the store, or one tied to the wrong key, would fail the second
    // read.
    const std::pair<SettingsKey, bool> defaults[] = {
        {SettingsKey::playSoundOnImportCompletion, true}, {SettingsKey::playSoundOnExportCompletion, true},
        {SettingsKey::filenamePeekEnabled, true},         {SettingsKey::autoSortImportedFiles, true},
        {SettingsKey::clearBookAfterExport, false},       {SettingsKey::clearBookAfterMetadataUpdate, false},
        {SettingsKey::preventSystemSleepDuringExport, false}, {SettingsKey::usesCustomImportSound, false},
        {SettingsKey::usesCustomExportSound, false},
    };
    for (const auto& [key, value] : defaults) {
        EXPECT_EQ(service->boolValue(key), value) << key.rawValue().toStdString();
        store->setValue(key.rawValue(), !value);
        EXPECT_EQ(service->boolValue(key), !value) << key.rawValue().toStdString();
    }
    // The loop left inverted values behind; clearing them lets the named getters below show their
    // defaults.
    store->clear();
    EXPECT_TRUE(service->playSoundOnExportCompletion());
    EXPECT_TRUE(service->autoSortImportedFiles());
    // Written straight to the store, past the service, so the getter must read the current value
    // and not one remembered earlier.
    store->setValue("filenamePeekEnabled", false);
    EXPECT_FALSE(service->filenamePeekEnabled());

    // The keys are absent after the clear, so both conversions get an invalid QVariant and must
    // answer with their default.
    EXPECT_EQ(ExportFilenameFormat::fromPreference(store->value("exportFilenameFormat")), ExportFilenameFormat::authorTitle);
    EXPECT_EQ(trackSortModeFromPreference(store->value("trackSortMode")), TrackSortMode::automatic);
    service->setTrackSortMode(TrackSortMode::dateModified);
    EXPECT_EQ(store->value("trackSortMode").toString(), "dateModified");
    EXPECT_EQ(trackSortModeFromPreference(store->value("trackSortMode")), TrackSortMode::dateModified);
    service->setTrackSortMode(TrackSortMode::automatic);
    // The stored text is "auto" although the enumerator is named automatic. Files on disk hold
    // this text, so renaming the enumerator must not change it.
    EXPECT_EQ(store->value("trackSortMode").toString(), "auto");
}

TEST_F(AppSettingsServiceTest, LegacyJoinWarningKeyMovesOnce)
{
    // Only a stored true has anything to carry over. A stored false and a missing key both leave
    // the new key unset.
    struct Case {
        QVariant legacy;
        bool migrated;
    };
    for (const Case& c : {Case{true, true}, Case{false, false}, Case{QVariant(), false}}) {
        store->clear();
        if (c.legacy.isValid())
            store->setValue("dontShowJoinWarning", c.legacy);
        LogCapture log;
        service->migrateLegacyKeys();
        EXPECT_EQ(store->value("suppressAlert_joinBookmarks", false).toBool(), c.migrated);
        // The old key disappears only when its value was moved: for true it must be gone, for
        // false it is still there, and for the missing one there was none to begin with.
        EXPECT_EQ(store->contains("dontShowJoinWarning"), c.legacy.isValid() && !c.migrated);
        EXPECT_EQ(log.contains("Migrated old join warning suppression key"), c.migrated);
    }
}

TEST_F(AppSettingsServiceTest, RemembersFoldersAndRecreatesStaleBookmarks)
{
    EXPECT_FALSE(service->hasExportSaveLocation());
    EXPECT_FALSE(service->resolveExportSaveLocation());
    EXPECT_FALSE(service->defaultOutputFolderName());

    const QString queue = makeFolder("Queue Out");
    service->saveQueueOutputFolder(QUrl::fromLocalFile(queue));
    // With no export folder saved, the queue folder gives the default name. Once one is saved
    // below, the export folder takes precedence.
    EXPECT_EQ(service->defaultOutputFolderName(), "Queue Out");

    const QString exports = makeFolder("Exports");
    {
        LogCapture log;
        service->saveExportSaveLocation(QUrl::fromLocalFile(exports));
        EXPECT_TRUE(log.contains("Saved export location bookmark"));
    }
    EXPECT_TRUE(service->hasExportSaveLocation());
    EXPECT_EQ(service->resolveExportSaveLocation(), QUrl::fromLocalFile(exports));
    EXPECT_EQ(service->defaultOutputFolderName(), "Exports");

    // Another folder now stands at the path: stale, and saved afresh.
    const QByteArray before = store->value("exportSaveLocationBookmark").toByteArray();
    // The old folder is renamed and not deleted, so it keeps its inode and the new folder at the
    // same path cannot be given the same one.
    ASSERT_TRUE(QDir().rename(exports, dir.filePath("Exports.old")));
    makeFolder("Exports");
    {
        LogCapture log;
        // A stale bookmark still resolves to the folder at its path, and resolving also writes a
        // new bookmark, which is why the saving line is expected here as well.
        EXPECT_EQ(service->resolveExportSaveLocation(), QUrl::fromLocalFile(exports));
        EXPECT_TRUE(log.contains("Export location bookmark is stale, recreating"));
        EXPECT_TRUE(log.contains("Saved export location bookmark"));
    }
    const QByteArray after = store->value("exportSaveLocationBookmark").toByteArray();
    EXPECT_NE(before, after);
    {
        LogCapture log;
        // The second resolve proves that the rewritten bookmark describes the new folder;
        // otherwise it would be reported stale on every call.
        EXPECT_TRUE(service->resolveExportSaveLocation());
        EXPECT_FALSE(log.contains("stale"));
    }

    // Gone: no folder, an error line, the data stays.
    ASSERT_TRUE(QDir(exports).removeRecursively());
    {
        LogCapture log;
        // A folder may be missing only for a while, for instance on an unmounted drive, so a
        // failed resolve must not erase the stored data.
        EXPECT_FALSE(service->resolveExportSaveLocation());
        EXPECT_TRUE(log.contains("Failed to resolve export location bookmark: "));
    }
    // This tells whether a bookmark is stored, not whether its folder can be reached, so it stays
    // true after the failure.
    EXPECT_TRUE(service->hasExportSaveLocation());
    EXPECT_EQ(store->value("exportSaveLocationBookmark").toByteArray(), after);
    // The name does depend on the folder being reachable, so it passes over the lost export folder
    // and falls back to the queue folder.
    EXPECT_EQ(service->defaultOutputFolderName(), "Queue Out");

    {
        LogCapture log;
        service->clearExportSaveLocation();
        EXPECT_TRUE(log.contains("Cleared export location"));
    }
    EXPECT_FALSE(service->hasExportSaveLocation());

    // A folder that does not exist cannot be remembered.
    {
        LogCapture log;
        service->saveQueueOutputFolder(QUrl::fromLocalFile(dir.filePath("missing")));
        EXPECT_TRUE(log.contains("Failed to save queue output folder bookmark: "));
    }
    // The failed save must leave the earlier queue bookmark as it was, so the old folder still
    // resolves.
    EXPECT_EQ(service->resolveQueueOutputFolder(), QUrl::fromLocalFile(queue));
}

TEST(SecurityScopedBookmark, ResolvesByPathAndNoticesAnotherItem)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("a.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
    // Closed before the bookmark is made, so the content is on disk and the file no longer
    // changes.
    f.close();
    QString error;
    const auto data = SecurityScopedBookmark::create(QUrl::fromLocalFile(file), &error);
    ASSERT_TRUE(data) << error.toStdString();
    auto resolved = SecurityScopedBookmark::resolve(*data);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->url, QUrl::fromLocalFile(file));
    EXPECT_FALSE(resolved->isStale);

    ASSERT_TRUE(QFile::rename(file, dir.filePath("b.txt")));
    // The copy has the same path and the same content but is another file. Being reported stale
    // therefore depends on the identity of the item, not on what it contains.
    ASSERT_TRUE(QFile::copy(dir.filePath("b.txt"), file));
    resolved = SecurityScopedBookmark::resolve(*data);
    ASSERT_TRUE(resolved);
    EXPECT_TRUE(resolved->isStale);

    // With nothing left at the path there is no item to compare, so the result is a failure with
    // an error text and not a stale bookmark.
    QFile::remove(file);
    EXPECT_FALSE(SecurityScopedBookmark::resolve(*data, &error));
    EXPECT_FALSE(error.isEmpty());
    // Bytes that are no bookmark are refused without a crash, even with no error string to fill. A
    // URL that is not a local file cannot be bookmarked at all.
    EXPECT_FALSE(SecurityScopedBookmark::resolve(QByteArray("not a bookmark")));
    EXPECT_FALSE(SecurityScopedBookmark::create(QUrl("https://example.com/x")));
}

TEST_F(AppSettingsServiceTest, CustomSoundIsCheckedCopiedAndReplacesOnlyItsChannel)
{
    const QString tone = dir.filePath("Alert.m4a");
    ASSERT_TRUE(TestMedia::makeTone(tone, 0.3));
    const QString folder = *service->customSoundsFolder();
    EXPECT_EQ(folder, soundsFolder());
    EXPECT_TRUE(QFileInfo(folder).isDir());
    // Earlier copies for both channels, with extensions other than the new file's. Overwriting by
    // name would miss export.aiff, so the service has to look for old copies by channel.
    for (const char* name : {"export.aiff", "import.wav"}) {
        QFile f(QDir(folder).filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }

    LogCapture log;
    EXPECT_TRUE(service->setCustomCompletionSound(QUrl::fromLocalFile(tone), true));
    EXPECT_TRUE(log.contains("Set custom completion sound (export: yes)"));
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath("export.aiff")));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath("export.m4a")));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath("import.wav")));
    // Only the file name of the copy is stored, while the display name is taken from the chosen
    // file without its extension: "Alert.m4a" gives "Alert".
    EXPECT_EQ(store->value("customExportSoundFile").toString(), "export.m4a");
    EXPECT_EQ(store->value("customExportSoundName").toString(), "Alert");
    EXPECT_TRUE(store->value("usesCustomExportSound").toBool());
    // Setting the export sound must not write any key of the import channel.
    EXPECT_FALSE(store->contains("customImportSoundFile"));

    // Without an extension the copy is named .aiff.
    const QString bare = dir.filePath("chime");
    // The bytes are still those of an M4A file, so accepting it shows that the content decides and
    // the extension does not.
    ASSERT_TRUE(QFile::copy(tone, bare));
    EXPECT_TRUE(service->setCustomCompletionSound(QUrl::fromLocalFile(bare), false));
    EXPECT_TRUE(log.contains("Set custom completion sound (export: no)"));
    EXPECT_EQ(store->value("customImportSoundFile").toString(), "import.aiff");
    EXPECT_EQ(store->value("customImportSoundName").toString(), "chime");
    EXPECT_FALSE(QFile::exists(QDir(folder).filePath("import.wav")));
    EXPECT_TRUE(QFile::exists(QDir(folder).filePath("export.m4a")));

    auto loaded = service->loadCompletionSound(CompletionSoundPlayer::Channel::exportDone);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->filePath(), QDir(folder).filePath("export.m4a"));
}

TEST_F(AppSettingsServiceTest, RefusesOversizedAndUnplayableSounds)
{
    const QString big = dir.filePath("big.wav");
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 60,000,000 bytes lie above the limit of 50 × 1024 × 1024 = 52,428,800.
        ASSERT_TRUE(f.resize(60 * 1000 * 1000)); // sparse: no 60 MB written
    }
    const QString text = dir.filePath("notes.mp3");
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The .mp3 extension promises audio, but the content is text, so only a check of the bytes
        // can turn it down.
        f.write("These are my notes, not a sound.\n");
    }
    LogCapture log;
    EXPECT_FALSE(service->setCustomCompletionSound(QUrl::fromLocalFile(big), true));
    EXPECT_TRUE(log.contains("Custom sound file too large (60000000 bytes); ignoring"));
    EXPECT_FALSE(service->setCustomCompletionSound(QUrl::fromLocalFile(text), false));
    EXPECT_TRUE(log.contains("Chosen custom sound isn't a playable audio file; ignoring"));
    EXPECT_FALSE(service->setCustomCompletionSound(QUrl::fromLocalFile(dir.filePath("absent.wav")), false));
    // After three refusals there must be no trace: no key written and no file left in the sounds
    // folder.
    EXPECT_TRUE(store->allKeys().isEmpty());
    EXPECT_TRUE(QDir(soundsFolder()).entryList(QDir::Files).isEmpty());
}

// A sound of exactly 50 MiB is taken; one byte more is refused before its
// content is read.
TEST_F(AppSettingsServiceTest, TheCustomSoundLimitIsFiftyMebibytes)
{
    const QString tone = dir.filePath("tone.wav");
    ASSERT_TRUE(TestMedia::makeTone(tone, 0.1, 22050, 1));
    struct Row {
        qint64 size;
        bool taken;
    };
    // The refused size comes first on purpose. The accepted one leaves export.wav behind, and the
    // check that a refused sound has no copy would then fail.
    for (const Row& row : {Row {50 * 1024 * 1024 + 1, false}, Row {50 * 1024 * 1024, true}}) {
        SCOPED_TRACE(row.size);
        const QString sound = dir.filePath(QStringLiteral("sound-%1.wav").arg(row.size));
        ASSERT_TRUE(QFile::copy(tone, sound));
        {
            QFile f(sound);
            ASSERT_TRUE(f.open(QIODevice::ReadWrite));
            // Growing the file only adds zeros after the tone, so its beginning still decodes and
            // size alone separates the two rows.
            ASSERT_TRUE(f.resize(row.size)); // sparse: the tone, then a hole
        }
        LogCapture log;
        EXPECT_EQ(service->setCustomCompletionSound(QUrl::fromLocalFile(sound), true), row.taken);
        EXPECT_EQ(log.contains(QStringLiteral("Custom sound file too large (%1 bytes); ignoring").arg(row.size)),
                  !row.taken);
        EXPECT_EQ(QFile::exists(QDir(soundsFolder()).filePath("export.wav")), row.taken);
    }
}

TEST_F(AppSettingsServiceTest, LoadsTheChosenShippedSoundWithFallbacks)
{
    using Channel = CompletionSoundPlayer::Channel;
    const QString system = makeFolder("SystemSounds");
    // An ASSERT inside a lambda returns from the lambda only. If a tone cannot be made, the test
    // goes on and fails at a later check.
    auto addSound = [&](const char* name) {
        ASSERT_TRUE(TestMedia::makeTone(QDir(system).filePath(QString::fromLatin1(name) + ".aiff"), 0.1, 22050, 1));
    };
    addSound("Bottle");
    addSound("Glass");
    addSound("Frog");
    CompletionSound::setSoundsFolder(system);

    const QString expectedFrog = QDir(system).filePath("Frog.aiff");
    auto sound = service->loadCompletionSound(Channel::exportDone);
    ASSERT_TRUE(sound);
    // No key is set yet, so these are the defaults: Frog for exports and Bottle for imports.
    EXPECT_EQ(sound->filePath(), expectedFrog);
    EXPECT_EQ(service->loadCompletionSound(Channel::importDone)->filePath(), QDir(system).filePath("Bottle.aiff"));

    store->setValue("exportCompletionSound", "frog"); // no raw value: Frog
    EXPECT_EQ(service->loadCompletionSound(Channel::exportDone)->filePath(), expectedFrog);
    store->setValue("exportCompletionSound", "Glass");
    EXPECT_EQ(service->loadCompletionSound(Channel::exportDone)->filePath(), QDir(system).filePath("Glass.aiff"));

    // The chosen sound is missing: the first available one in case order.
    store->setValue("exportCompletionSound", "Tink");
    // Bottle, Frog and Glass are present, and Bottle comes first among them. The export default
    // Frog plays no part in this fallback.
    EXPECT_EQ(service->loadCompletionSound(Channel::exportDone)->filePath(), QDir(system).filePath("Bottle.aiff"));

    // A custom sound whose copy is gone falls back to the shipped one.
    store->setValue("usesCustomExportSound", true);
    // The keys name a copy that was never made, as if the file had been deleted by hand.
    store->setValue("customExportSoundFile", "export.m4a");
    store->setValue("exportCompletionSound", "Frog");
    {
        LogCapture log;
        EXPECT_EQ(service->loadCompletionSound(Channel::exportDone)->filePath(), expectedFrog);
        EXPECT_TRUE(log.contains("Custom completion sound copy missing/unreadable; falling back to system sound"));
    }

    CompletionSound::setSoundsFolder(makeFolder("NoSounds"));
    store->setValue("usesCustomExportSound", false);
    // With no shipped sound to fall back to, the result is empty, and callers have to accept that.
    EXPECT_FALSE(service->loadCompletionSound(Channel::exportDone));
    EXPECT_TRUE(CompletionSound::availableSounds().empty());
}

TEST_F(AppSettingsServiceTest, PlayingTakesEachPreloadOnce)
{
    using Channel = CompletionSoundPlayer::Channel;
    // A private sound server: a sound plays (to nothing) until it is stopped.
    if (!TestSoundServer::ensure())
        GTEST_SKIP() << "no private sound server (is pulseaudio installed?)";
    const QString system = makeFolder("SystemSounds");
    // A tone of 60 s is far longer than the checks take, so it cannot finish by itself and leave
    // the set of playing sounds early. The low sample rate keeps the file small.
    ASSERT_TRUE(TestMedia::makeTone(QDir(system).filePath("Frog.aiff"), 60, 8000, 1));
    CompletionSound::setSoundsFolder(system);
    auto& player = service->soundPlayer();

    // Loaded on a worker thread; in place once loaded.
    service->preloadCompletionSound(Channel::exportDone);
    // qWaitFor runs the event loop while it waits, which a plain sleep would not do, and the
    // loaded sound can only be put in place from there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.preloaded.count(Channel::exportDone) == 1; }, 60000));
    const auto preloaded = player.preloaded[Channel::exportDone];
    // The sound was loaded on a worker thread but must belong to the service's thread, because a
    // QObject gets its queued signals and timers on the thread it belongs to.
    EXPECT_EQ(preloaded->thread(), service->thread());

    store->setValue("playSoundOnExportCompletion", false);
    // With the sound switched off, play returns without starting anything and without using up the
    // preload.
    service->playExportCompletionSound();
    EXPECT_EQ(player.preloaded[Channel::exportDone], preloaded); // untouched
    EXPECT_TRUE(player.playing.empty());

    // Switched off, a new preload removes the old one.
    service->preloadCompletionSound(Channel::exportDone);
    EXPECT_EQ(player.preloaded.count(Channel::exportDone), 0u);

    // A preload still loading when its sound is switched off never arrives.
    store->setValue("playSoundOnExportCompletion", true);
    service->preloadCompletionSound(Channel::exportDone);
    store->setValue("playSoundOnExportCompletion", false);
    service->preloadCompletionSound(Channel::exportDone);
    // Order matters here: first the worker has to finish, then whatever it posted to this thread
    // is delivered. Checking the count any earlier would pass even if a late sound were still on
    // its way.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(player.preloaded.count(Channel::exportDone), 0u);

    store->setValue("playSoundOnExportCompletion", true);
    service->preloadCompletionSound(Channel::exportDone);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.preloaded.count(Channel::exportDone) == 1; }, 60000));
    const auto second = player.preloaded[Channel::exportDone];
    service->playExportCompletionSound();
    // Playing moves the sound from the preloaded ones to the playing ones, so one preload serves
    // for one play only.
    EXPECT_EQ(player.preloaded.count(Channel::exportDone), 0u);
    // Playing starts at once: the sound is kept until it finishes (or its
    // player finds it cannot play it).
    ASSERT_EQ(player.playing.size(), 1u);
    EXPECT_EQ(*player.playing.begin(), second);
    EXPECT_TRUE(second->isPlaying());
    second->stop(); // stopping a sound takes it out of the set
    EXPECT_TRUE(player.playing.empty());

    // Without a preload a sound is loaded on a worker thread and then played.
    service->playExportCompletionSound();
    // The sound loaded on demand goes straight to playing and is not left behind as a preload.
    EXPECT_EQ(player.preloaded.count(Channel::exportDone), 0u);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !player.playing.empty(); }, 60000));
    const auto started = *player.playing.begin();
    // A stopped sound is not started again; each play gets a new one.
    EXPECT_NE(started, second);
    started->stop();
    EXPECT_TRUE(player.playing.empty());
}

TEST(CompletionSound, NamesFilesAndShippedTones)
{
    EXPECT_EQ(CompletionSound::fromRawValue("Frog"), CompletionSound::frog);
    // Raw values are matched with case, which is why a stored "frog" falls back to the default.
    EXPECT_FALSE(CompletionSound::fromRawValue("frog"));
    const auto all = CompletionSound::allCases();
    // Fatal, because front() and back() below need a filled list. This order also decides which
    // sound is tried first when the chosen one is missing.
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all.front().rawValue(), "Basso");
    EXPECT_EQ(all.back().rawValue(), "Tink");
    EXPECT_TRUE(CompletionSound(CompletionSound::pop).filePath().endsWith("/Pop.aiff"));
    // The build makes all fourteen, and each one decodes.
    EXPECT_EQ(CompletionSound::availableSounds().size(), 14u) << CompletionSound::soundsFolder().toStdString();
    // Being listed is not enough: each file is decoded as well, so a damaged tone is named here.
    for (CompletionSound sound : CompletionSound::availableSounds())
        EXPECT_TRUE(SoundClip::fromFile(sound.filePath())) << sound.rawValue().toStdString();
}

TEST(SoundClip, RecognisesAudioByItsBytes)
{
    QTemporaryDir dir;
    for (const char* name : {"a.m4a", "a.wav", "a.mp3", "a.flac", "a.aiff"}) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        ASSERT_TRUE(TestMedia::makeTone(path, 0.2, 22050, 1));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Only the bytes are handed over, without a path, so the extension cannot help with
        // recognising the format.
        EXPECT_TRUE(SoundClip::isPlayableAudio(f.readAll())) << name;
    }
    const QByteArray jpeg = TestMedia::makeJpeg(16, 16);
    EXPECT_FALSE(SoundClip::isPlayableAudio(jpeg));
    EXPECT_FALSE(SoundClip::isPlayableAudio(QByteArray()));
    EXPECT_FALSE(SoundClip::isPlayableAudio(QByteArray("plain text, not a sound")));
    // The length is given because the literal contains zero bytes, at the first of which
    // QByteArray would otherwise stop. It is a bare WAVE header with no format or data chunk, so
    // there is nothing to play.
    EXPECT_FALSE(SoundClip::isPlayableAudio(QByteArray("RIFF\x10\x00\x00\x00WAVE", 12)));
    EXPECT_FALSE(SoundClip::fromFile(dir.filePath("missing.wav")));
}

namespace {

// Limits the size of files this process writes while it lives, as a full disk
// would; a write past the limit fails instead of raising SIGXFSZ.
class FileSizeLimit {
public:
    // The signal is ignored before the limit is lowered, since its default action ends the
    // process. Only the soft limit changes; the hard one stays, so that the old value can be
    // restored without special rights.
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_previous);
        rlimit limit = m_previous;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The limit is lifted before the signal handler returns, so there is no moment when a long
    // write could end the process.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_previous);
        std::signal(SIGXFSZ, m_previousHandler);
    }

private:
    rlimit m_previous {};
    void (*m_previousHandler)(int) = nullptr;
};

} // namespace

TEST_F(AppSettingsServiceTest, FailedCustomSoundCopyKeepsTheEarlierCopyAndItsKeys)
{
    // The two sounds have different extensions, so the new copy would be import.wav next to
    // import.m4a. The old copy is then lost only if it is removed too early.
    const QString older = dir.filePath("Older.m4a");
    const QString chime = dir.filePath("Chime.wav");
    ASSERT_TRUE(TestMedia::makeTone(older, 0.3));
    // Must be larger than the 4096 bytes allowed below, or the copy would succeed and the test
    // would prove nothing.
    ASSERT_TRUE(TestMedia::makeTone(chime, 0.5));
    ASSERT_TRUE(service->setCustomCompletionSound(QUrl::fromLocalFile(older), false));
    const QString folder = soundsFolder();
    const QString copy = QDir(folder).filePath("import.m4a");
    const qint64 copySize = QFileInfo(copy).size();
    ASSERT_GT(copySize, 0);
    const QStringList keys = store->allKeys();

    LogCapture log;
    // Starts as true so that the later check can only pass if the call really returned false. It
    // is declared outside the block because the checks run after the limit is lifted; the limit
    // holds for every file the process writes.
    bool accepted = true;
    {
        // The new copy cannot be written in full.
        FileSizeLimit limit(4096);
        accepted = service->setCustomCompletionSound(QUrl::fromLocalFile(chime), false);
    }
    EXPECT_FALSE(accepted);
    EXPECT_TRUE(log.contains("Failed to copy custom sound"));
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_EQ(QFileInfo(copy).size(), copySize);
    // Hidden files are listed too, so a half-written temporary copy left in the folder would be
    // noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {"import.m4a"});
    EXPECT_EQ(store->allKeys(), keys);
    EXPECT_EQ(store->value("customImportSoundFile").toString(), "import.m4a");
    EXPECT_EQ(store->value("customImportSoundName").toString(), "Older");
    // The keys and the file must still fit together: the older sound has to load, not just exist.
    auto loaded = service->loadCompletionSound(CompletionSoundPlayer::Channel::importDone);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->filePath(), copy);

    // Once the copy can be written, the new sound replaces the older one.
    EXPECT_TRUE(service->setCustomCompletionSound(QUrl::fromLocalFile(chime), false));
    // The old copy goes only after the new one has been written, and then exactly one file per
    // channel is left.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList {"import.wav"});
    EXPECT_EQ(store->value("customImportSoundFile").toString(), "import.wav");
    EXPECT_EQ(store->value("customImportSoundName").toString(), "Chime");
}

TEST_F(AppSettingsServiceTest, ChoosingTheCurrentCustomCopyChangesNothing)
{
    const QString tone = dir.filePath("Bell.m4a");
    ASSERT_TRUE(TestMedia::makeTone(tone, 0.3));
    ASSERT_TRUE(service->setCustomCompletionSound(QUrl::fromLocalFile(tone), true));
    const QString copy = QDir(soundsFolder()).filePath("export.m4a");
    const qint64 size = QFileInfo(copy).size();
    // Switched off so that a wrongly accepted choice would show: it would set this key back to
    // true.
    store->setValue("usesCustomExportSound", false);
    store->sync();
    const QStringList keys = store->allKeys();

    // Source and target are the same file here. Replacing it the usual way could delete or empty
    // the source before it is read, so the call declines and returns false.
    EXPECT_FALSE(service->setCustomCompletionSound(QUrl::fromLocalFile(copy), true));
    EXPECT_TRUE(QFile::exists(copy));
    EXPECT_EQ(QFileInfo(copy).size(), size);
    EXPECT_EQ(store->allKeys(), keys);
    // Had the copy been taken as a new choice, the name would have become "export", after the
    // copy's own file name.
    EXPECT_EQ(store->value("customExportSoundName").toString(), "Bell");
    EXPECT_FALSE(store->value("usesCustomExportSound").toBool());
}
