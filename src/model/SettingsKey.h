#pragma once

// The core preference keys of the user-defaults store and the two small
// enumerations stored under them.

#include "model/RawValue.h"

#include <QString>
#include <QVariant>
#include <optional>
#include <vector>

class SettingsKey {
public:
    enum Value {
        exportSaveLocationBookmark,
        queueOutputFolderBookmark,
        playSoundOnImportCompletion,
        playSoundOnExportCompletion,
        importCompletionSound,
        exportCompletionSound,
        exportFilenameFormat,
        clearBookAfterExport,
        clearBookAfterMetadataUpdate,
        filenamePeekEnabled,
        autoSortImportedFiles,
        preventSystemSleepDuringExport,
        trackSortMode,
        customImportSoundFile,
        customExportSoundFile,
        customImportSoundName,
        customExportSoundName,
        usesCustomImportSound,
        usesCustomExportSound,
    };

    constexpr SettingsKey(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // The key text in the store ("exportSaveLocationBookmark", ...).
    QString rawValue() const;
    static std::optional<SettingsKey> fromRawValue(const QString& text);
    static std::vector<SettingsKey> allCases();

    // For the boolean keys: the value that applies when the key is absent.
    std::optional<bool> defaultBool() const;

private:
    Value m_value;
};

template <> const JsonCoding::EnumTable<SettingsKey>& rawValueTable<SettingsKey>();

// Legacy boolean, moved to "suppressAlert_joinBookmarks" once at start-up.
inline constexpr const char* legacyJoinWarningKey = "dontShowJoinWarning";

// How imported files are ordered.
enum class TrackSortMode { automatic, filename, trackNumber, title, dateModified };
template <> const JsonCoding::EnumTable<TrackSortMode>& rawValueTable<TrackSortMode>();

// The stored "trackSortMode" choice; `automatic` when absent or unknown.
TrackSortMode trackSortModeFromPreference(const QVariant& stored);

// The fourteen alert sounds that can mark the end of an import or export. The
// project ships its own short tones under these names (see soundsFolder()).
class CompletionSound {
public:
    enum Value { basso, blow, bottle, frog, funk, glass, hero, morse, ping, pop, purr, sosumi, submarine, tink };

    constexpr CompletionSound(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    QString rawValue() const; // "Basso", "Blow", ...
    QString id() const { return rawValue(); }
    static std::optional<CompletionSound> fromRawValue(const QString& text);
    static std::vector<CompletionSound> allCases();

    // The sound's file: soundsFolder() + "/" + raw value + ".aiff".
    QString filePath() const;
    bool isAvailable() const;
    // The cases whose file exists, in case order; worked out once per sounds folder.
    static std::vector<CompletionSound> availableSounds();

    // Folder of the shipped sounds: "Sounds" beside the executable (or one
    // folder up, for the test programs of a build tree).
    static QString soundsFolder();
    // Points the sounds at another folder (empty: back to the shipped one) and
    // forgets the list of available sounds.
    static void setSoundsFolder(const QString& folder);

private:
    Value m_value;
};

template <> const JsonCoding::EnumTable<CompletionSound>& rawValueTable<CompletionSound>();
