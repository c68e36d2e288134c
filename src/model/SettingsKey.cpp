/*
 * Ties the enumerations of the preference store to their stored texts and finds out which
 * completion sounds have a file on disk. The rawValueTable specialisations pair each case with its
 * text, and the class members forward to the global templates of the same names. The sound
 * functions share one process-wide state behind a mutex: setSoundsFolder() replaces the folder and
 * drops the cached list, and the next availableSounds() scans again.
 */
#include "model/SettingsKey.h"

#include <QCoreApplication>
#include <QMutex>

template <> const JsonCoding::EnumTable<SettingsKey>& rawValueTable<SettingsKey>()
{
    using K = SettingsKey;
    // These texts are the names under which preferences are stored, so changing one cuts the link
    // to values already saved. The table is built on the first call and shared by reference
    // afterwards.
    static const JsonCoding::EnumTable<K> t{{{K::exportSaveLocationBookmark, "exportSaveLocationBookmark"},
                                             {K::queueOutputFolderBookmark, "queueOutputFolderBookmark"},
                                             {K::playSoundOnImportCompletion, "playSoundOnImportCompletion"},
                                             {K::playSoundOnExportCompletion, "playSoundOnExportCompletion"},
                                             {K::importCompletionSound, "importCompletionSound"},
                                             {K::exportCompletionSound, "exportCompletionSound"},
                                             {K::exportFilenameFormat, "exportFilenameFormat"},
                                             {K::clearBookAfterExport, "clearBookAfterExport"},
                                             {K::clearBookAfterMetadataUpdate, "clearBookAfterMetadataUpdate"},
                                             {K::filenamePeekEnabled, "filenamePeekEnabled"},
                                             {K::autoSortImportedFiles, "autoSortImportedFiles"},
                                             {K::preventSystemSleepDuringExport, "preventSystemSleepDuringExport"},
                                             {K::trackSortMode, "trackSortMode"},
                                             {K::customImportSoundFile, "customImportSoundFile"},
                                             {K::customExportSoundFile, "customExportSoundFile"},
                                             {K::customImportSoundName, "customImportSoundName"},
                                             {K::customExportSoundName, "customExportSoundName"},
                                             {K::usesCustomImportSound, "usesCustomImportSound"},
                                             {K::usesCustomExportSound, "usesCustomExportSound"}}};
    return t;
}

QString SettingsKey::rawValue() const
{
    // The leading :: is needed: without it the name finds this member, which takes no argument,
    // and the call does not compile.
    return ::rawValue(*this);
}

std::optional<SettingsKey> SettingsKey::fromRawValue(const QString& text)
{
    return ::fromRawValue<SettingsKey>(text);
}

std::vector<SettingsKey> SettingsKey::allCases()
{
    return ::allCases<SettingsKey>();
}

std::optional<bool> SettingsKey::defaultBool() const
{
    // nullopt means "not a boolean key" and is distinct from false. A new boolean key needs its
    // own case here, since the default label would silently class it with the others.
    switch (m_value) {
    case playSoundOnImportCompletion:
    case playSoundOnExportCompletion:
    case filenamePeekEnabled:
    case autoSortImportedFiles:
        return true;
    case clearBookAfterExport:
    case clearBookAfterMetadataUpdate:
    case preventSystemSleepDuringExport:
    case usesCustomImportSound:
    case usesCustomExportSound:
        return false;
    default:
        return std::nullopt;
    }
}

template <> const JsonCoding::EnumTable<TrackSortMode>& rawValueTable<TrackSortMode>()
{
    using M = TrackSortMode;
    // The text of automatic is "auto"; the other texts equal their enumerator names.
    static const JsonCoding::EnumTable<M> t{{{M::automatic, "auto"},
                                             {M::filename, "filename"},
                                             {M::trackNumber, "trackNumber"},
                                             {M::title, "title"},
                                             {M::dateModified, "dateModified"}}};
    return t;
}

TrackSortMode trackSortModeFromPreference(const QVariant& stored)
{
    if (!stored.isValid() || stored.isNull())
        return TrackSortMode::automatic;
    // Text that matches no case, such as "size", gives automatic instead of an error.
    return fromRawValue<TrackSortMode>(stored.toString()).value_or(TrackSortMode::automatic);
}

// ------------------------------------------------------------ CompletionSound

template <> const JsonCoding::EnumTable<CompletionSound>& rawValueTable<CompletionSound>()
{
    using S = CompletionSound;
    // Each text doubles as the base name of the sound's file, because filePath() appends .aiff to
    // it: Basso leads to Basso.aiff. Renaming one therefore means renaming the file as well.
    static const JsonCoding::EnumTable<S> t{{{S::basso, "Basso"},
                                             {S::blow, "Blow"},
                                             {S::bottle, "Bottle"},
                                             {S::frog, "Frog"},
                                             {S::funk, "Funk"},
                                             {S::glass, "Glass"},
                                             {S::hero, "Hero"},
                                             {S::morse, "Morse"},
                                             {S::ping, "Ping"},
                                             {S::pop, "Pop"},
                                             {S::purr, "Purr"},
                                             {S::sosumi, "Sosumi"},
                                             {S::submarine, "Submarine"},
                                             {S::tink, "Tink"}}};
    return t;
}

namespace {

// State shared by the static functions of CompletionSound. Hold the mutex to read or write the
// other two fields. An unset list means "not scanned yet", while an empty one is a finished scan
// that found nothing.
struct SoundFolderState {
    QMutex mutex;
    QString folder; // empty: the shipped one
    std::optional<std::vector<CompletionSound>> available;
};

SoundFolderState& soundState()
{
    // Built on first use, and the language makes that initialisation thread-safe, so callers need
    // no set-up step.
    static SoundFolderState state;
    return state;
}

QString shippedSoundsFolder()
{
    // applicationDirPath() relies on the QCoreApplication object, so that must exist before the
    // shipped folder is looked up.
    const QString appDir = QCoreApplication::applicationDirPath();
    const QString beside = appDir + QStringLiteral("/Sounds");
    if (QFileInfo(beside).isDir())
        return beside;
    // The first existing directory wins. For an executable in /opt/x/bin the order is
    // /opt/x/bin/Sounds, /opt/x/Sounds, /opt/x/share/tolvane/Sounds.
    const QString above = QDir::cleanPath(appDir + QStringLiteral("/../Sounds"));
    if (QFileInfo(above).isDir())
        return above;
    // Installed (bin/tolvane): share/tolvane/Sounds of the same prefix.
    const QString installed = QDir::cleanPath(appDir + QStringLiteral("/../share/tolvane/Sounds"));
    if (QFileInfo(installed).isDir())
        return installed;
    // With no candidate present the first one is returned anyway, so callers get a path that does
    // not exist and isAvailable() answers false.
    return beside;
}

} // namespace

QString CompletionSound::rawValue() const
{
    return ::rawValue(*this);
}

std::optional<CompletionSound> CompletionSound::fromRawValue(const QString& text)
{
    return ::fromRawValue<CompletionSound>(text);
}

std::vector<CompletionSound> CompletionSound::allCases()
{
    return ::allCases<CompletionSound>();
}

QString CompletionSound::soundsFolder()
{
    auto& state = soundState();
    QMutexLocker lock(&state.mutex);
    if (!state.folder.isEmpty())
        return state.folder;
    // The shipped folder is searched for afresh on each call; state.folder holds only what
    // setSoundsFolder() was given.
    return shippedSoundsFolder();
}

void CompletionSound::setSoundsFolder(const QString& folder)
{
    auto& state = soundState();
    QMutexLocker lock(&state.mutex);
    state.folder = folder;
    // The list describes the former folder; without this reset availableSounds() would go on
    // returning it.
    state.available.reset();
}

QString CompletionSound::filePath() const
{
    return soundsFolder() + QLatin1Char('/') + rawValue() + QStringLiteral(".aiff");
}

bool CompletionSound::isAvailable() const
{
    return QFileInfo::exists(filePath());
}

std::vector<CompletionSound> CompletionSound::availableSounds()
{
    auto& state = soundState();
    {
        // The inner block releases the lock before the scan, because isAvailable() reaches
        // soundsFolder(), which takes the same mutex. QMutex is not recursive, so holding it here
        // would deadlock.
        QMutexLocker lock(&state.mutex);
        if (state.available)
            return *state.available;
    }
    std::vector<CompletionSound> found;
    for (CompletionSound sound : allCases()) {
        if (sound.isAvailable())
            found.push_back(sound);
    }
    QMutexLocker lock(&state.mutex);
    // Another thread may have stored its result during the scan; the list stored first is kept and
    // returned to both.
    if (!state.available)
        state.available = found;
    return *state.available;
}
