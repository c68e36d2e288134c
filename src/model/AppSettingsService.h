#pragma once

// The one shared way into the application's preferences: typed getters for
// the preferences whose default is true, the two remembered folders (default
// export folder, build-queue output folder), the migration of a legacy key,
// and the completion sounds (custom copies in the "CompletionSounds" folder of
// the application's data folder, loading and playing). Keys without a getter
// are read from defaults() directly. Used on the main thread.

#include "model/SettingsKey.h"
#include "platform/CompletionSoundPlayer.h"

#include <QObject>
#include <QSettings>
#include <QString>
#include <QUrl>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class AppSettingsService : public QObject {
    Q_OBJECT
public:
    // The application's store (organisation "merrowin", application "Tolvane")
    // and data folder; made once, on first use.
    static AppSettingsService& shared();

    // A service over `store`; `applicationSupportFolder` is where the
    // application keeps its own files (empty: the application's data folder).
    explicit AppSettingsService(std::shared_ptr<QSettings> store, QString applicationSupportFolder = {},
                                QObject* parent = nullptr);

    QSettings& defaults() const { return *m_store; }
    CompletionSoundPlayer& soundPlayer() { return m_soundPlayer; }

    // "dontShowJoinWarning" true becomes "suppressAlert_joinBookmarks" true.
    void migrateLegacyKeys();

    // A settings file (INI) that is empty, cannot be parsed, holds zero
    // bytes or ends inside a line (cut short) is renamed beside itself
    // ("<name>.damaged", or "<name>.damaged-N" where that is taken), said in
    // the log and, once, on screen (RecoveryNotices), and the keys that could
    // still be read from it (of a file cut short, those of its whole lines)
    // are written to a new file at its name. `recover`, when given, may then
    // put back in that new store what the caller knows (a key it can tell
    // from elsewhere): the notice names the settings the damage may have
    // taken (RecoveryNotices::Notice::settingLost), not those. Returns the
    // name the file was kept under; nothing when the file is sound or absent.
    // Call it before any store reads the file.
    static std::optional<QString> setAsideDamagedStoreFile(const QString& file,
                                                           const std::function<void(QSettings&)>& recover = {});

    // A boolean key, with its default when absent.
    bool boolValue(SettingsKey key) const;
    bool autoSortImportedFiles() const;
    bool filenamePeekEnabled() const;
    bool playSoundOnImportCompletion() const;
    bool playSoundOnExportCompletion() const;

    void setTrackSortMode(TrackSortMode mode);

    void saveExportSaveLocation(const QUrl& folder);
    std::optional<QUrl> resolveExportSaveLocation();
    bool hasExportSaveLocation() const;
    void clearExportSaveLocation();
    void saveQueueOutputFolder(const QUrl& folder);
    std::optional<QUrl> resolveQueueOutputFolder();
    // Name of the default export folder, else of the queue folder.
    std::optional<QString> defaultOutputFolderName();

    // The custom sounds folder, created when missing.
    std::optional<QString> customSoundsFolder() const;
    // Copies a chosen sound file in as the custom import or export sound; false
    // (keys and the earlier copy unchanged) when it is too large, not playable
    // audio, cannot be copied, or is the channel's current copy itself.
    bool setCustomCompletionSound(const QUrl& source, bool forExport);
    // The custom sound of the channel when switched on and readable, else the
    // chosen shipped sound (or the first available one); none when there is none.
    std::shared_ptr<SoundClip> loadCompletionSound(CompletionSoundPlayer::Channel channel);
    // Loads the channel's sound into the player for the end of a long operation,
    // or removes an older preload when its sound is switched off. The sound is
    // read and checked on a worker thread (the first check loads the decoder
    // libraries): it is in the player's preloaded table once it has loaded.
    void preloadCompletionSound(CompletionSoundPlayer::Channel channel);
    // Plays the preloaded sound, or one loaded for it on a worker thread.
    void playExportCompletionSound();
    void playImportCompletionSound();

    static constexpr qint64 maximumCustomSoundSize = 52428800; // 50 MiB

private:
    struct FolderKey {
        SettingsKey key;
        const char* saved;
        const char* saveFailed;
        const char* stale;
        const char* resolveFailed;
    };
    static const FolderKey exportFolder;
    static const FolderKey queueFolder;

    void saveFolder(const FolderKey& which, const QUrl& folder);
    std::optional<QUrl> resolveFolder(const FolderKey& which);
    bool playSoundEnabled(CompletionSoundPlayer::Channel channel) const;
    void playCompletionSound(CompletionSoundPlayer::Channel channel);
    // The files the channel's sound comes from, the first playable one taken:
    // the custom copy when switched on, then the shipped sound.
    QStringList completionSoundFiles(CompletionSoundPlayer::Channel channel);
    // Loads the channel's sound on a worker thread and hands it (or none) to
    // `done` on this object's thread, unless a later load of the channel began.
    void loadCompletionSoundInBackground(CompletionSoundPlayer::Channel channel,
                                         std::function<void(std::shared_ptr<SoundClip>)> done);

    std::shared_ptr<QSettings> m_store;
    QString m_applicationSupportFolder;
    CompletionSoundPlayer m_soundPlayer;
    // Counts the loads begun per channel: a load's result serves only while it is the latest.
    std::map<CompletionSoundPlayer::Channel, quint64> m_soundLoads;
};
