/*
 * Keeps preferences, remembered folders and completion sounds on top of one QSettings store, and
 * rescues a damaged store file before it is used. Folders are stored as bookmarks and refreshed
 * when they resolve as stale. A chosen sound is copied into the application's own folder, and the
 * store keeps the file name of that copy. Playing a sound first turns the settings into a list of
 * candidate paths, then a worker thread loads the first playable one and hands it back to the
 * service's thread. A counter per channel decides whether a finished load still matters.
 */
#include "model/AppSettingsService.h"

#include "model/DamagedSettingsFile.h"
#include "model/SuppressibleAlert.h"
#include "platform/BackgroundWrittenSettings.h"
#include "platform/FutureThen.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "platform/RecoveryNotices.h"
#include "platform/SecurityScopedBookmark.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QThread>
#include <QtConcurrent>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
const QString area = QStringLiteral("AppSettings");
using Channel = CompletionSoundPlayer::Channel;
} // namespace

// The %1 in the two failure texts takes the error reported by the bookmark code; the other two
// texts are logged as they stand.
const AppSettingsService::FolderKey AppSettingsService::exportFolder{
    SettingsKey::exportSaveLocationBookmark, "Saved export location bookmark",
    "Failed to save export location bookmark: %1", "Export location bookmark is stale, recreating",
    "Failed to resolve export location bookmark: %1"};

const AppSettingsService::FolderKey AppSettingsService::queueFolder{
    SettingsKey::queueOutputFolderBookmark, "Saved queue output folder bookmark",
    "Failed to save queue output folder bookmark: %1", "Queue output folder bookmark is stale, recreating",
    "Failed to resolve queue output folder bookmark: %1"};

AppSettingsService& AppSettingsService::shared()
{
    // The instance is never deleted, so its destructor does not run while other static objects are
    // torn down at exit.
    static AppSettingsService* instance = new AppSettingsService(std::make_shared<BackgroundWrittenSettings>());
    return *instance;
}

AppSettingsService::AppSettingsService(std::shared_ptr<QSettings> store, QString applicationSupportFolder,
                                       QObject* parent)
    : QObject(parent), m_store(std::move(store)), m_applicationSupportFolder(std::move(applicationSupportFolder))
{
}

void AppSettingsService::migrateLegacyKeys()
{
    if (!m_store->value(QString::fromLatin1(legacyJoinWarningKey), false).toBool())
        return;
    // The new key is written before the old one is removed: if the second step is lost, the
    // migration simply runs again. An old key that holds false is left where it is, since it
    // suppresses nothing.
    m_store->setValue(SuppressibleAlert(SuppressibleAlert::joinBookmarks).key(), true);
    m_store->remove(QString::fromLatin1(legacyJoinWarningKey));
    Log::info(area, QStringLiteral("Migrated old join warning suppression key"));
}

std::optional<QString> AppSettingsService::setAsideDamagedStoreFile(const QString& file,
                                                                    const std::function<void(QSettings&)>& recover)
{
    // Works in a fixed order: judge the file, rename it, copy the readable keys into a new file at
    // the old name, let the caller add to it, then report. The rename has to come before the new
    // store is opened, because both use the same path.
    const QFileInfo info(file);
    if (!info.isFile())
        return std::nullopt;
    enum class Damage { damaged, empty, cutShort };
    // This starting value stands for a file of size zero, which skips the checks below.
    Damage damage = Damage::empty;
    QByteArray bytes;
    if (info.size() > 0) {
        // The store writes whole lines, each ending in a line break: a file
        // that ends inside a line was cut short, and one with zero bytes in
        // it (a crash before its blocks were written) is damaged, even when
        // what is left still parses.
        QFile raw(file);
        // If the file cannot be opened, the bytes stay empty and neither byte test below applies;
        // then only a format error counts as damage.
        if (raw.open(QIODevice::ReadOnly))
            bytes = raw.readAll();
        const QSettings reading(file, QSettings::IniFormat);
        reading.allKeys(); // the status is known once the file was read
        // Zero bytes are tested first, so a file that has them and also ends inside a line counts
        // as damaged, and is later read as it is instead of being trimmed to whole lines.
        if (bytes.contains('\0'))
            damage = Damage::damaged;
        else if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            damage = Damage::cutShort;
        else if (reading.status() == QSettings::FormatError)
            damage = Damage::damaged;
        else
            return std::nullopt;
    }
    // Takes the first free name, so earlier rescued files are kept: "x.damaged", then
    // "x.damaged-2", then "x.damaged-3".
    QString aside = file + QStringLiteral(".damaged");
    for (int n = 2; QFileInfo::exists(aside); ++n)
        aside = file + QStringLiteral(".damaged-%1").arg(n);
    // When the rename fails, the file stays under its own name, no new store is made and no notice
    // is posted; the caller gets the same empty result as for a sound file.
    if (!QFile::rename(file, aside)) {
        Log::error(area, QStringLiteral("The settings file %1 is damaged and could not be kept aside").arg(file));
        return std::nullopt;
    }
    // A line cut short holds a value cut short ("library.enabled=tr"): only
    // the whole lines before it are read.
    QTemporaryFile wholeLines;
    QString readFrom = aside;
    if (damage == Damage::cutShort && wholeLines.open()) {
        // For "a=1\nb=tr" the last line break is at index 3, so the first 4 bytes, "a=1\n", are
        // kept. With no line break at all the index is -1, the length becomes 0 and no key is
        // read.
        wholeLines.write(bytes.left(bytes.lastIndexOf('\n') + 1));
        // QSettings opens the file by name, so the bytes must have left this object's buffer
        // first.
        wholeLines.flush();
        readFrom = wholeLines.fileName();
    }
    const QSettings damaged(readFrom, QSettings::IniFormat);
    QSettings fresh(file, QSettings::IniFormat);
    const QStringList keys = damaged.allKeys();
    for (const QString& key : keys)
        fresh.setValue(key, damaged.value(key));
    // Runs after the copy, so a value set here replaces one read from the old file, and before the
    // keys are listed below, so a recovered key is not reported as lost.
    if (recover)
        recover(fresh);
    // Writes the new file now, so that a store opened on this path after the return finds the
    // rescued keys.
    fresh.sync();
    // The settings the damage may have taken, named in the alert: none are
    // told for an empty file or one of which nothing could be read (all are
    // back to their defaults, as its sentence says).
    std::function<bool(const QString&)> lost;
    if (const DamagedSettingsFile reading(bytes); !keys.isEmpty() && reading.damaged()) {
        const QStringList heldNow = fresh.allKeys();
        // Everything is captured by value because the notice can call this after the function has
        // returned. A key counts as lost when the new store lacks it and the damaged bytes may
        // have held it.
        lost = [reading, held = QSet<QString>(heldNow.begin(), heldNow.end())](const QString& key) {
            return !held.contains(key) && reading.mayHaveHeld(key);
        };
    }
    const QString kind = damage == Damage::empty ? QStringLiteral("empty")
        : damage == Damage::cutShort             ? QStringLiteral("cut short")
                                                 : QStringLiteral("damaged");
    Log::error(area, QStringLiteral("The settings file %1 was %2: kept aside as %3; %4 setting(s) read from it, "
                                    "the others are back to their defaults")
                         .arg(file, kind, QFileInfo(aside).fileName())
                         .arg(keys.size()));
    const qsizetype read = keys.size();
    // The text is passed as a function that builds it on demand; it captures the kind of damage
    // and the count by value, as it may run after this function has ended.
    RecoveryNotices::post({file,
                           [damage, read] {
                               QString what;
                               switch (damage) {
                               case Damage::empty:
                                   return Localization::text(
                                       "recovery.settings.empty",
                                       "Your settings file was empty, so your settings are back to their defaults.",
                                       "Start alert line: the settings file was found empty");
                               case Damage::cutShort:
                                   what = Localization::plural(
                                       "recovery.settings.cutShort", read,
                                       "Your settings file was cut short. %d setting could still be read from it; "
                                       "the others are back to their defaults.",
                                       "Your settings file was cut short. %d settings could still be read from it; "
                                       "the others are back to their defaults.",
                                       "Start alert line: the settings file ended inside a line");
                                   break;
                               case Damage::damaged:
                                   what = Localization::plural(
                                       "recovery.settings.damaged", read,
                                       "Your settings file was damaged. %d setting could still be read from it; "
                                       "the others are back to their defaults.",
                                       "Your settings file was damaged. %d settings could still be read from it; "
                                       "the others are back to their defaults.",
                                       "Start alert line: the settings file could not be read whole");
                                   break;
                               }
                               // The plural form was chosen from the count above; here the
                               // placeholder in that sentence is replaced by the localized number.
                               return what.replace(QStringLiteral("%d"), Localization::number(read));
                           },
                           aside, RecoveryNotices::Notice::Kind::damaged, lost});
    return aside;
}

bool AppSettingsService::boolValue(SettingsKey key) const
{
    // A key that declares no boolean default reads as false when it is absent from the store.
    return m_store->value(key.rawValue(), key.defaultBool().value_or(false)).toBool();
}

bool AppSettingsService::autoSortImportedFiles() const { return boolValue(SettingsKey::autoSortImportedFiles); }
bool AppSettingsService::filenamePeekEnabled() const { return boolValue(SettingsKey::filenamePeekEnabled); }
bool AppSettingsService::playSoundOnImportCompletion() const
{
    return boolValue(SettingsKey::playSoundOnImportCompletion);
}
bool AppSettingsService::playSoundOnExportCompletion() const
{
    return boolValue(SettingsKey::playSoundOnExportCompletion);
}

void AppSettingsService::setTrackSortMode(TrackSortMode mode)
{
    m_store->setValue(SettingsKey(SettingsKey::trackSortMode).rawValue(), rawValue(mode));
}

// ------------------------------------------------------------ folders

void AppSettingsService::saveFolder(const FolderKey& which, const QUrl& folder)
{
    QString error;
    const auto data = SecurityScopedBookmark::create(folder, &error);
    // A failure returns before the store is touched, so the folder saved earlier stays remembered.
    if (!data) {
        Log::error(area, QString::fromLatin1(which.saveFailed).arg(error));
        return;
    }
    m_store->setValue(which.key.rawValue(), *data);
    Log::info(area, QString::fromLatin1(which.saved));
}

std::optional<QUrl> AppSettingsService::resolveFolder(const FolderKey& which)
{
    // No stored value is the ordinary case of a folder never chosen, so it returns without a log
    // line, unlike a bookmark that fails to resolve.
    const QVariant stored = m_store->value(which.key.rawValue());
    if (!stored.isValid())
        return std::nullopt;
    QString error;
    const auto resolved = SecurityScopedBookmark::resolve(stored.toByteArray(), &error);
    if (!resolved) {
        Log::error(area, QString::fromLatin1(which.resolveFailed).arg(error));
        return std::nullopt;
    }
    if (resolved->isStale) {
        Log::info(area, QString::fromLatin1(which.stale));
        // Resolving can therefore write to the store. The resolved folder is returned even if
        // making the new bookmark fails; the stale one then stays stored and is tried again next
        // time.
        saveFolder(which, resolved->url);
    }
    return resolved->url;
}

void AppSettingsService::saveExportSaveLocation(const QUrl& folder) { saveFolder(exportFolder, folder); }
std::optional<QUrl> AppSettingsService::resolveExportSaveLocation() { return resolveFolder(exportFolder); }
void AppSettingsService::saveQueueOutputFolder(const QUrl& folder) { saveFolder(queueFolder, folder); }
std::optional<QUrl> AppSettingsService::resolveQueueOutputFolder() { return resolveFolder(queueFolder); }

bool AppSettingsService::hasExportSaveLocation() const
{
    // Tests just that a bookmark is stored. It does not resolve it, so this can be true while
    // resolving the location gives nothing.
    return m_store->contains(SettingsKey(SettingsKey::exportSaveLocationBookmark).rawValue());
}

void AppSettingsService::clearExportSaveLocation()
{
    m_store->remove(SettingsKey(SettingsKey::exportSaveLocationBookmark).rawValue());
    Log::info(area, QStringLiteral("Cleared export location"));
}

std::optional<QString> AppSettingsService::defaultOutputFolderName()
{
    // The queue folder is tried when the export folder is unset and also when its bookmark no
    // longer resolves. Both calls may refresh a stale bookmark. For a folder "/data/Exports" the
    // result is "Exports".
    auto folder = resolveExportSaveLocation();
    if (!folder)
        folder = resolveQueueOutputFolder();
    if (!folder)
        return std::nullopt;
    return QFileInfo(folder->toLocalFile()).fileName();
}

// ------------------------------------------------------------ sounds

std::optional<QString> AppSettingsService::customSoundsFolder() const
{
    QString base = m_applicationSupportFolder;
    if (base.isEmpty())
        base = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // A base folder that is unknown or cannot be created gives no result, and callers then go on
    // without custom sounds.
    if (base.isEmpty() || !QDir().mkpath(base))
        return std::nullopt;
    const QString folder = QDir(base).filePath(QStringLiteral("CompletionSounds"));
    QDir().mkpath(folder); // a failure shows later, when the folder is used
    return folder;
}

bool AppSettingsService::setCustomCompletionSound(const QUrl& source, bool forExport)
{
    // Every check and the copy itself come before any setting is written, so each early return
    // leaves the stored choice as it was.
    const auto folder = customSoundsFolder();
    if (!folder)
        return false;
    const QString sourcePath = source.toLocalFile();
    const QFileInfo sourceInfo(sourcePath);
    // The size is checked before the whole file is read into memory below. A file of exactly
    // 52428800 bytes passes. A missing file is let through here and is refused when it cannot be
    // opened.
    if (sourceInfo.exists() && sourceInfo.size() > maximumCustomSoundSize) {
        Log::error(area, QStringLiteral("Custom sound file too large (%1 bytes); ignoring").arg(sourceInfo.size()));
        return false;
    }
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly) || !SoundClip::isPlayableAudio(file.readAll())) {
        Log::error(area, QStringLiteral("Chosen custom sound isn't a playable audio file; ignoring"));
        return false;
    }
    file.close();

    // The copy is named after its channel, not its source: "ding.wav" chosen for exports becomes
    // "export.wav". This is what lets the cleanup further down find older copies by base name.
    const QString base = forExport ? QStringLiteral("export") : QStringLiteral("import");
    QString extension = sourceInfo.suffix();
    if (extension.isEmpty())
        extension = QStringLiteral("aiff");
    const QString fileName = base + QLatin1Char('.') + extension;
    const QDir dir(*folder);
    const QString destination = dir.filePath(fileName);

    // The channel's current copy chosen again: nothing to change.
    const QFileInfo destinationInfo(destination);
    // Canonical paths resolve symbolic links, so choosing a link to the current copy is caught
    // too. The existence test comes first because a missing file has an empty canonical path.
    if (destinationInfo.exists() && destinationInfo.canonicalFilePath() == sourceInfo.canonicalFilePath()) {
        Log::info(area, QStringLiteral("Chosen custom sound is the current copy; nothing changed"));
        return false;
    }

    // The new copy is written under a temporary name and renamed over the
    // final one, so a failed copy leaves the earlier sound and its keys as they were.
    QString failure;
    {
        QFile input(sourcePath);
        // The temporary file lies in the destination folder, so the rename stays within one file
        // system and can replace the old sound in a single step.
        QTemporaryFile temporary(dir.filePath(QStringLiteral(".") + base + QStringLiteral("-XXXXXX")));
        bool copied = input.open(QIODevice::ReadOnly) && temporary.open();
        while (copied) {
            // Copies in pieces of 64 KiB. An empty piece means either the end of the input or a
            // read error, so the error state decides which; a short write ends the loop as a
            // failure.
            const QByteArray chunk = input.read(1 << 16);
            if (chunk.isEmpty()) {
                copied = !input.error() && temporary.flush();
                break;
            }
            copied = temporary.write(chunk) == chunk.size();
        }
        if (copied) {
            temporary.close();
            // The C function is used because it replaces an existing file, which QFile::rename
            // refuses to do.
            copied = ::rename(QFile::encodeName(temporary.fileName()).constData(),
                              QFile::encodeName(destination).constData())
                == 0;
            // After the rename nothing is left under the temporary name, so automatic removal is
            // switched off. On every failure it stays on and deletes the partial copy when this
            // block ends.
            if (copied)
                temporary.setAutoRemove(false);
            else
                failure = QString::fromLocal8Bit(std::strerror(errno));
        }
        // Covers failures before the rename, where no system error text was taken: the message
        // comes from whichever of the two files reports an error.
        if (!copied && failure.isEmpty())
            failure = input.error() ? input.errorString() : temporary.errorString();
    }
    if (!failure.isEmpty()) {
        Log::error(area, QStringLiteral("Failed to copy custom sound: %1").arg(failure));
        return false;
    }

    // Only now the channel's copies with other extensions go.
    for (const QFileInfo& item : dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        // After "export.mp3" was written, "export.wav" is removed, while "import.wav" stays
        // because its base name differs. The file just written is skipped by its full name.
        if (item.completeBaseName() != base || item.fileName() == fileName)
            continue;
        if (item.isDir())
            QDir(item.absoluteFilePath()).removeRecursively();
        else
            QFile::remove(item.absoluteFilePath());
    }

    // The name keeps everything before the last dot of the source, so "My.Bell.wav" is stored as
    // "My.Bell", while the file key holds the name of the copy.
    const QString name = sourceInfo.completeBaseName();
    if (forExport) {
        m_store->setValue(SettingsKey(SettingsKey::customExportSoundFile).rawValue(), fileName);
        m_store->setValue(SettingsKey(SettingsKey::customExportSoundName).rawValue(), name);
        m_store->setValue(SettingsKey(SettingsKey::usesCustomExportSound).rawValue(), true);
    } else {
        m_store->setValue(SettingsKey(SettingsKey::customImportSoundFile).rawValue(), fileName);
        m_store->setValue(SettingsKey(SettingsKey::customImportSoundName).rawValue(), name);
        m_store->setValue(SettingsKey(SettingsKey::usesCustomImportSound).rawValue(), true);
    }
    Log::info(area, QStringLiteral("Set custom completion sound (export: %1)")
                        .arg(forExport ? QStringLiteral("yes") : QStringLiteral("no")));
    return true;
}

QStringList AppSettingsService::completionSoundFiles(Channel channel)
{
    const bool isExport = channel == Channel::exportDone;
    const SettingsKey usesCustom = isExport ? SettingsKey::usesCustomExportSound : SettingsKey::usesCustomImportSound;
    const SettingsKey customFile = isExport ? SettingsKey::customExportSoundFile : SettingsKey::customImportSoundFile;
    // Returns the candidates in order of preference: two paths, one, or none. The store is read
    // here, on the caller's thread, so that the worker needs nothing but the paths.
    const QString fileName = m_store->value(customFile.rawValue()).toString();
    QStringList files;
    if (boolValue(usesCustom) && !fileName.isEmpty())
        if (const auto folder = customSoundsFolder())
            files << QDir(*folder).filePath(fileName);

    const SettingsKey choiceKey = isExport ? SettingsKey::exportCompletionSound : SettingsKey::importCompletionSound;
    const CompletionSound fallback = isExport ? CompletionSound::frog : CompletionSound::bottle;
    const QVariant stored = m_store->value(choiceKey.rawValue());
    // A missing choice and a stored value that matches no known sound both end at the channel's
    // fallback.
    CompletionSound sound = stored.isValid() ? CompletionSound::fromRawValue(stored.toString()).value_or(fallback)
                                             : fallback;
    if (!sound.isAvailable()) {
        const auto available = CompletionSound::availableSounds();
        // With no shipped sound available the list holds the custom copy, if there is one, or is
        // empty.
        if (available.empty())
            return files;
        sound = available.front();
    }
    files << sound.filePath();
    return files;
}

namespace {

// The first of `files` that is playable audio; the custom copy (when listed
// before the shipped sound) is logged when it does not serve.
std::shared_ptr<SoundClip> firstPlayableSound(const QStringList& files, bool listsCustom)
{
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (auto sound = SoundClip::fromFile(files[i]))
            return sound;
        if (i == 0 && listsCustom)
            Log::info(area, QStringLiteral("Custom completion sound copy missing/unreadable; falling back to system sound"));
    }
    return nullptr;
}

} // namespace

std::shared_ptr<SoundClip> AppSettingsService::loadCompletionSound(Channel channel)
{
    const QStringList files = completionSoundFiles(channel);
    // Two entries mean that the custom copy precedes a shipped sound. A custom copy listed alone
    // does not set the flag, since there would be no sound to fall back to.
    return firstPlayableSound(files, files.size() > 1);
}

void AppSettingsService::loadCompletionSoundInBackground(Channel channel,
                                                         std::function<void(std::shared_ptr<SoundClip>)> done)
{
    // Takes a number for this load. If the channel stood at 3, this load is 4; should another
    // begin before it ends, the counter is at 5 and result 4 is dropped.
    const quint64 load = ++m_soundLoads[channel];
    const QStringList files = completionSoundFiles(channel);
    // The service's thread is looked up here and captured, so the worker does not touch the
    // service itself.
    QThread* const home = thread();
    thenOn(QtConcurrent::run([files, home] {
        // The move has to be made on the worker, because a QObject can only be pushed to another
        // thread from the one it currently belongs to.
        std::shared_ptr<SoundClip> sound = firstPlayableSound(files, files.size() > 1);
        // Made here, played where the service lives.
        if (sound)
            sound->moveToThread(home);
        return sound;
    }), this, [this, channel, load, done = std::move(done)](const std::shared_ptr<SoundClip>& sound) {
        // A superseded load ends without calling its callback at all, so callers cannot count on
        // being called once per request. A load that found nothing playable does call it, with
        // null.
        if (m_soundLoads[channel] == load)
            done(sound);
    });
}

bool AppSettingsService::playSoundEnabled(Channel channel) const
{
    return channel == Channel::exportDone ? playSoundOnExportCompletion() : playSoundOnImportCompletion();
}

void AppSettingsService::preloadCompletionSound(Channel channel)
{
    // The old preload goes first, before anything is loaded, so a sound chosen earlier cannot be
    // played while its replacement is still loading.
    m_soundPlayer.preloaded.erase(channel);
    if (!playSoundEnabled(channel)) {
        ++m_soundLoads[channel]; // a load still running is not wanted either
        return;
    }
    loadCompletionSoundInBackground(channel, [this, channel](std::shared_ptr<SoundClip> sound) {
        // When nothing playable was found the table stays empty, and the next play starts a load
        // of its own.
        if (sound)
            m_soundPlayer.preloaded[channel] = std::move(sound);
    });
}

void AppSettingsService::playCompletionSound(Channel channel)
{
    if (!playSoundEnabled(channel))
        return;
    // Taking the preload hands it over for this one play; a later play needs a new preload or
    // loads the sound itself.
    if (auto sound = m_soundPlayer.takePreloaded(channel)) {
        ++m_soundLoads[channel]; // each preload serves one play
        m_soundPlayer.play(sound);
        return;
    }
    // If a preload is still running, starting this load makes its result outdated. The sound is
    // then played once, from here, and no leftover preload appears in the table afterwards.
    loadCompletionSoundInBackground(channel, [this](std::shared_ptr<SoundClip> sound) {
        if (sound)
            m_soundPlayer.play(sound);
    });
}

void AppSettingsService::playExportCompletionSound() { playCompletionSound(Channel::exportDone); }
void AppSettingsService::playImportCompletionSound() { playCompletionSound(Channel::importDone); }
