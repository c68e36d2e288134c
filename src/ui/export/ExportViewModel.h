#pragma once

// The export window's model: the tab and preset in force, the live export
// settings fitted to the open book's sources, the build state the progress
// and result screens show, the facts and texts the settings side asks about
// the sources, and the entries of the Build and Add to Queue actions. It
// follows the open book's chapter list while it lives (BookObservation) and
// leaves its settings in the process-wide session cache when the window
// closes. Main thread only; every published property has its change signal,
// emitted on every write, and views read the property again on the signal.

#include "export/ChapterInfo.h"
#include "export/ExportDecision.h"
#include "export/inplace/DefaultInPlaceUpdateService.h"
#include "export/replace/OutputPart.h"
#include "export/replace/SafeFileReplace.h"
#include "export/service/ExportContext.h"
#include "export/settings/ExportPresets.h"
#include "export/settings/ExportSettingsServices.h"
#include "export/settings/SourceFormatServices.h"
#include "model/BookMetadata.h"
#include "model/BuildRecord.h"
#include "model/ExportSettings.h"
#include "model/ExportState.h"
#include "platform/FileContentIdentity.h"
#include "ui/export/BookObservation.h"
#include "ui/export/ExportSavePanelValidator.h"
#include "ui/export/ExportWindowEnvironment.h"
#include "ui/export/MetadataProgressSmoother.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class BookMetadataStore;
class BookmarksStore;
class InPlaceUpdateViewModel;
class QSettings;
class ExportService;
class ManualCancellationToken;
class FileOperations;

class ExportViewModel : public QObject {
    Q_OBJECT
public:
    enum class ExportTab { presets = 0, custom = 1 };

    // The four display texts of a preset card's output line.
    struct PresetOutputSummary {
        QString codec;
        QString bitrate;
        QString sampleRate;
        QString channels;
        bool operator==(const PresetOutputSummary&) const = default;
    };

    // Restores the last tab, puts it into force and starts following the
    // book. The stores are not owned; the in-place model may go away.
    ExportViewModel(std::shared_ptr<ExportService> exportService, BookmarksStore* bookmarksStore,
                    BookMetadataStore* bookMetaStore, InPlaceUpdateViewModel* inPlaceUpdateViewModel,
                    ExportWindowEnvironment environment = {}, QObject* parent = nullptr);
    ~ExportViewModel() override;

    // Published properties.
    ExportSettings::Preset selectedPreset() const { return m_selectedPreset; }
    void setSelectedPreset(ExportSettings::Preset preset);
    bool isPresetCustomized() const { return m_isPresetCustomized; }
    void setIsPresetCustomized(bool customised);
    ExportTab selectedTab() const { return m_selectedTab; }
    // Also writes the tab's number under "LastActiveExportTab"; does not put the tab into force.
    void setSelectedTab(ExportTab tab);
    ExportSettings::Preset presetsTabSelection() const { return m_presetsTabSelection; }
    void setPresetsTabSelection(ExportSettings::Preset preset);
    ExportSettings::Preset customTabQuickSetup() const { return m_customTabQuickSetup; }
    void setCustomTabQuickSetup(ExportSettings::Preset preset);
    const ExportState& state() const { return m_state; }
    void setState(const ExportState& state);
    double progress() const { return m_progress; }
    void setProgress(double progress);
    const QString& currentPhase() const { return m_currentPhase; }
    void setCurrentPhase(const QString& phase);
    const std::optional<QString>& errorMessage() const { return m_errorMessage; }
    void setErrorMessage(const std::optional<QString>& message);
    const std::optional<QUrl>& recoveredCopyURL() const { return m_recoveredCopyURL; }
    void setRecoveredCopyURL(const std::optional<QUrl>& url);
    const ExportSettings& settings() const { return m_settings; }
    void setSettings(const ExportSettings& settings);
    bool displayTick() const { return m_displayTick; }
    void setDisplayTick(bool tick);
    bool enqueueConfirmed() const { return m_enqueueConfirmed; }
    void setEnqueueConfirmed(bool confirmed);

    // Plain state read by the window and the start flows.
    bool splitAvailable() const { return m_splitAvailable; }
    bool isApplyingPreset() const { return m_isApplyingPreset; }
    // While a build's start fits the settings to the book's sources: the
    // settings then put in force are the build's, no choice of the user's.
    bool isAdaptingToSources() const { return m_adaptingToSources; }
    bool sessionCacheRestored() const { return m_sessionCacheRestored; }
    // Set when the settings in force came from elsewhere (a library book's stored settings).
    void setSessionCacheRestored(bool restored) { m_sessionCacheRestored = restored; }
    // Library mode: the settings are the open book's own. Showing the other
    // tab keeps them; only a choice made in a tab changes them.
    bool tabsKeepSettings() const { return m_tabsKeepSettings; }
    void setTabsKeepSettings(bool keep) { m_tabsKeepSettings = keep; }
    bool skipInitialTabSwitch() const { return m_skipInitialTabSwitch; }
    void setSkipInitialTabSwitch(bool skip) { m_skipInitialTabSwitch = skip; }
    ExportSettings::Preset lastAppliedPreset() const { return m_lastAppliedPreset; }
    const ExportSettings& lastAppliedSettings() const { return m_lastAppliedSettings; }
    std::optional<std::int64_t> bitrateBeforeMonoSwitch() const { return m_bitrateBeforeMonoSwitch; }
    void setBitrateBeforeMonoSwitch(std::optional<std::int64_t> kbps) { m_bitrateBeforeMonoSwitch = kbps; }
    const std::optional<QUuid>& currentExportId() const { return m_currentExportId; }
    bool wasCancelledByUser() const { return m_wasCancelledByUser; }
    bool isObservingBook() const { return m_observation != nullptr; }
    const ExportSavePanelValidator& savePanelValidator() const { return m_savePanelValidator; }
    const std::shared_ptr<ExportService>& exportService() const { return m_exportService; }
    std::optional<QUrl> activeSecurityScopedFolderURL() const { return m_activeSecurityScopedFolderURL; }
    bool isSecurityScopeActive() const { return m_isSecurityScopeActive; }
    // A build holds access to `folder` until closeCleanup or stopSecurityScopedAccess.
    void beginSecurityScopedAccess(const QUrl& folder);
    void stopSecurityScopedAccess();

    // The source-dependent services over the current source summary.
    const PresetManager& presetManager() const { return m_presetManager; }
    const SourceAnalyzer& sourceAnalyzer() const { return m_sourceAnalyzer; }
    const SampleRateOptionsService& sampleRateOptionsService() const { return m_sampleRateOptionsService; }
    const FormatStringService& formatStringService() const { return m_formatStringService; }

    // What the settings side reads and marks besides the published values.
    QSettings& preferences() const { return prefs(); }
    const ExportWindowEnvironment& environment() const { return m_env; }
    const std::optional<ZedudizokSourceInfo>& cachedSourceInfo() const { return sourceInfo(); }
    const SettingsAutoConfigService& settingsAutoConfigService() const { return m_settingsAutoConfigService; }
    // Held while a view replaces the settings wholesale (a new output format).
    void setIsApplyingPreset(bool applying) { m_isApplyingPreset = applying; }

    // Tabs, presets and quick setup.
    void activatePresetsTab();
    void activateCustomTab();
    // Only the three Presets tab presets (high detail, balanced, space saver).
    void selectPresetsTabPreset(ExportSettings::Preset preset);
    void applyPreset(ExportSettings::Preset preset);
    // `custom` asks for the automatic configuration of the stored output format.
    void applyCustomQuickSetup(ExportSettings::Preset preset);
    // A Custom tab control changed the settings: away from the preset, unless
    // the change is part of putting a preset in force or the iPod preset holds.
    void customSettingDidChange();
    // Cover size, channels, sample rate and bit rate within what the cover and sources allow.
    void reconcileSettings();
    void applyIPodCap();
    void applyIPodSplit();
    // Splitting off, the stored hours and megabytes held to what the book allows.
    void restoreSplitLimits();
    // Remembers the split choice of the settings ("SplitEnabled", "SplitMode", "SplitHours", "SplitSizeMB").
    void saveSplitSettings();

    // Build entry and queue.
    // The Build action: refused with a beep while the queue runs and silently
    // while the library book is busy; otherwise the model is reset for a new
    // build and the start flow is asked for (startExportRequested).
    void startBuild();
    // The hand-over to the destination step (announced first with startExportRequested).
    void startExport();
    void addToQueue();

    // Source facts.
    QList<CoverSize> availableCoverSizes();
    std::optional<QSizeF> coverPixelSize() const;
    QList<SampleRateOption> availableSampleRateOptions() const;
    bool hasChangesSinceLoad() const;
    bool chapterTitlesChangedSinceLoad() const;
    bool chapterArtworkChangedSinceLoad() const;
    bool shouldShowUpdateMetadataWarning() const;

    // Build metadata and adaptation.
    BookMetadata currentBookMetadata() const;
    BookMetadata exportMetadata() const { return currentBookMetadata(); }
    ExportSettings adaptSettingsToSource(const ExportSettings& settings) const;

    // Texts.
    QString outputFileName() const;
    QString summaryText() const;
    std::int64_t estimatedPartCount() const;
    QString presetDisplayName() const;
    QString outputBitrateText();
    QString estimatedOutputSizeText();
    // Whether a build with `settings` copies the audio as it is, when that is
    // known; otherwise none, and a worker decides it (passthroughAnswersChanged
    // when it comes). The one road to the answer: the views ask this way and
    // the texts below read the answers it stored (a re-encode until one
    // came), so a book of thousands of chapters opens and stays usable while
    // the answers are worked out.
    std::optional<bool> knownPassthrough(const ExportSettings& settings);
    // Why audio a build with the settings in force could copy is encoded
    // instead, once known (with knownPassthrough's answer), one line each:
    // files that would meet inside a chapter; chapter files that are not
    // one whole source each, or whose source holds other audio, a higher
    // bit rate or more channels than the chapter files. Empty when there is
    // nothing to say, or nothing is known yet.
    QStringList copyNoteTexts();
    // The output's bit rate and size texts as the views show them: both "\u2014"
    // until it is known whether the settings in force copy the audio.
    struct ShownOutputTexts {
        QString bitrate;
        QString size;
    };
    ShownOutputTexts shownOutputTexts();
    QString presetEstimatedSizeText(ExportSettings::Preset preset) const;
    bool presetIsBitrateCapped(ExportSettings::Preset preset);
    std::optional<PresetOutputSummary> presetOutputSummary(ExportSettings::Preset preset);
    static QString formatFileSize(std::int64_t bytes);
    static QList<std::int64_t> outputBitratesAACLC(const QSet<std::int64_t>& bitratesBps, bool mono,
                                                   bool stereoSource, std::int64_t requestedKbps);
    static QList<std::int64_t> outputBitratesHEAAC(const QSet<std::int64_t>& bitratesBps, bool mono,
                                                   bool stereoSource, std::int64_t requestedKbps);
    static std::int64_t representativeBitrate(const QList<std::int64_t>& kbps);

    // Window close: the settings into the session cache, then the clean-up.
    void cacheSettingsForReopen();
    void closeCleanup();

    // Rebuilds the source services over the store's current summary and puts
    // the preset into force again where the files changed (the observation's refresh).
    void refreshSourceState(bool filesChanged);

signals:
    void selectedPresetChanged();
    void isPresetCustomizedChanged();
    void selectedTabChanged();
    void presetsTabSelectionChanged();
    void customTabQuickSetupChanged();
    void stateChanged();
    void progressChanged();
    void currentPhaseChanged();
    void errorMessageChanged();
    void recoveredCopyURLChanged();
    void settingsChanged();
    void displayTickChanged();
    void enqueueConfirmedChanged();
    // The seam to the destination step and the build start.
    void startExportRequested();
    // Passthrough answers asked with knownPassthrough came in.
    void passthroughAnswersChanged();
    // The in-place update's eligibility was published anew.
    void inPlaceEligibilityChanged();

private:
    QSettings& prefs() const;
    void beep() const;
    bool libraryEnabled() const;
    void rebuildSourceServices();
    bool restoreFromSessionCache();
    void applyCustomPreset();
    void adjustCodecForAACSource();
    void capBitrateToSource();
    void setLastApplied(ExportSettings::Preset preset, const ExportSettings& settings);
    const std::optional<ZedudizokSourceInfo>& sourceInfo() const;
    ExportSettings autoConfiguredCustomSettings() const;
    QString channelCountText(std::int64_t channels) const;

    // Published.
    ExportSettings::Preset m_selectedPreset = ExportSettings::Preset::highDetail;
    bool m_isPresetCustomized = false;
    ExportTab m_selectedTab = ExportTab::presets;
    ExportSettings::Preset m_presetsTabSelection = ExportSettings::Preset::highDetail;
    ExportSettings::Preset m_customTabQuickSetup = ExportSettings::Preset::highDetail;
    ExportState m_state;
    double m_progress = 0;
    QString m_currentPhase;
    std::optional<QString> m_errorMessage;
    std::optional<QUrl> m_recoveredCopyURL;
    ExportSettings m_settings;
    bool m_displayTick = false;
    bool m_enqueueConfirmed = false;

    // Plain.
    ExportSettings::Preset m_lastAppliedPreset = ExportSettings::Preset::highDetail;
    ExportSettings m_lastAppliedSettings;
    bool m_splitAvailable = false;
    std::optional<std::int64_t> m_bitrateBeforeMonoSwitch;
    std::shared_ptr<ExportService> m_exportService;
    QPointer<BookmarksStore> m_bookmarksStore;
    QPointer<BookMetadataStore> m_bookMetaStore;
    QPointer<InPlaceUpdateViewModel> m_inPlaceUpdateViewModel;
    ExportSavePanelValidator m_savePanelValidator;
    PresetManager m_presetManager;
    ExportSettingsValidator m_settingsValidator;
    SourceAnalyzer m_sourceAnalyzer;
    TranscodeDecisionService m_transcodeDecisionService;
    SampleRateOptionsService m_sampleRateOptionsService;
    SettingsAutoConfigService m_settingsAutoConfigService;
    ExportSettingsCapService m_settingsCapService;
    FormatStringService m_formatStringService;
    std::optional<QUrl> m_lastOutputURL;
    std::optional<QUuid> m_currentExportId;
    bool m_wasCancelledByUser = false;
    std::optional<QDateTime> m_exportStartDate;
    bool m_isApplyingPreset = false;
    bool m_adaptingToSources = false;
    bool m_sessionCacheRestored = false;
    bool m_tabsKeepSettings = false;
    bool m_skipInitialTabSwitch = false;
    QPointer<BookObservation> m_observation;
    std::optional<QUrl> m_activeSecurityScopedFolderURL;
    bool m_isSecurityScopeActive = false;
    std::optional<std::size_t> m_cachedCoverDataHash;
    std::optional<std::int64_t> m_cachedCoverMaxDimension;
    // Whether the audio would be copied, per settings asked about, while the
    // chapters stay at one revision: the window asks again on every refresh,
    // and a book of thousands of chapters takes a while to decide.
    enum class CopyNote { joinsInsideChapter, chapterParts, chapterFormat, chapterBitRate, chapterChannels };
    struct PassthroughAnswer {
        ExportSettings settings;
        bool copies = false;
        QList<CopyNote> notes;
    };
    quint64 m_passthroughRevision = 0;
    QList<PassthroughAnswer> m_passthroughAnswers;
    // What every decision at that revision reads of the book.
    std::shared_ptr<const ExportDecisionService::BookInputs> m_passthroughInputs;
    // Settings (fitted to the sources) asked about and not yet decided, and
    // whether a worker is deciding some.
    QList<ExportSettings> m_passthroughWanted;
    bool m_passthroughWorking = false;
    bool hasPassthroughQuestion() const;
    void forgetPassthroughOfOtherRevision();
    std::optional<bool> storedPassthrough(const ExportSettings& adapted);
    void storePassthrough(const ExportSettings& adapted, bool copies, const QList<CopyNote>& notes = {});
    void decidePassthroughOnWorker();

    // bookSourceKeys' last answer and the chapters' revision it holds for.
    struct SourceKeys {
        quint64 revision = 0;
        QSet<QString> keys;
    };
    mutable std::optional<SourceKeys> m_bookSourceKeys;
    bool m_resolvingSourceKeys = false;

    ExportWindowEnvironment m_env;

    // ---- In-place metadata update (ExportViewModelInPlace.cpp, ExportViewModelRollback.cpp) ----
public:
    // What a put-back of an update's files achieved: the first restore that
    // was cut off (the file damaged, a complete copy rescued), and whether
    // every file went back so the backup may go.
    struct MetadataRollbackResult {
        std::optional<SafeFileReplace::WriteInterruptedError> interruption;
        bool backupRemovable = true;
    };

    // The Update Metadata action's tooltip: why it cannot run, or whether there is anything to write.
    QString updateMetadataTooltip() const;
    // Starts writing the open book's tags, chapter titles and pictures into its own files.
    void startInPlaceUpdate();
    // Runs the update in the background; progress and the outcome come back on the main thread.
    void runInPlaceUpdate(const InPlaceUpdateMode& mode, const BookMetadata& metadata,
                          const QList<ChapterInfo>& chapters, std::shared_ptr<InPlaceUpdateService> service,
                          const QDateTime& startDate, const std::optional<QUrl>& grantedFolder);
    static QString metadataPhaseText(InPlaceUpdatePhase phase);
    void applyMetadataProgress(const QString& text, double fraction);
    // The updated file, or the folder of a per-file update's first file.
    static std::optional<QUrl> metadataUpdateSourceURL(const InPlaceUpdateMode& mode);
    // True when the files just written must be put back (the update is no longer the current one).
    bool finishInPlaceUpdate(const QUuid& updateId, const QString& backupPath, const std::optional<QUrl>& sourceURL,
                             double duration);
    void failInPlaceUpdate(const QUuid& updateId, const std::exception_ptr& error);
    // Cancel of the progress screen: the window is idle at once; the files come back later.
    void cancelInPlaceUpdate();
    // Puts back the files an update wrote, from its backup. Any thread; touches no model state.
    static MetadataRollbackResult rollBackInPlaceUpdate(const QString& backupPath, const InPlaceUpdateMode& mode);
    void reportRollbackInterruption(const SafeFileReplace::WriteInterruptedError& record);
    // Deletes the backup of the last completed update in the background; a second call does nothing.
    void discardMetadataBackup();
    // The chapters as the update writes them: a chapter without its own start follows the one before.
    static QList<ChapterInfo> chapterInfos(const QList<Bookmark>& chapters);

    const std::optional<QUuid>& currentMetadataUpdateId() const { return m_currentMetadataUpdateId; }
    const std::optional<QString>& lastMetadataBackupURL() const { return m_lastMetadataBackupURL; }
    const std::optional<QUrl>& activeMetadataFolderURL() const { return m_activeMetadataFolderURL; }
    MetadataProgressSmoother* metadataProgressSmoothingTimer() const { return m_metadataProgressSmoothingTimer; }

private:
    void requestMetadataFolderAccess(const QUrl& folder, const InPlaceUpdateMode& mode, const BookMetadata& metadata,
                                     const QList<ChapterInfo>& chapters, std::shared_ptr<InPlaceUpdateService> service,
                                     const QDateTime& startDate);
    void stopMetadataProgressSmoothing();
    // The window and the sound of a finished build or update (the environment's, else the standard ones).
    void bringExportWindowToFront() const;
    void playExportCompletionSound() const;
    std::shared_ptr<InPlaceUpdateService> inPlaceUpdateService() const;

    std::optional<QUuid> m_currentMetadataUpdateId;
    // The outputs of the book's last build that were as built when the
    // running update started: rewritten by it, they stay the build's own.
    QList<QUrl> m_rewrittenOwnOutputs;
    // The last build's files that an update rewrote (or put back) stay its
    // own: the record remembers them as they are now.
    void rememberOwnRewrites(const QList<QUrl>& rewritten);
    // The per-file start waiting for its folder step; a cancel or a new start clears or replaces it.
    std::optional<QUuid> m_pendingMetadataStartId;
    std::shared_ptr<ManualCancellationToken> m_metadataCancelToken;
    QPointer<MetadataProgressSmoother> m_metadataProgressSmoothingTimer;
    std::optional<QUrl> m_activeMetadataFolderURL;
    std::optional<QString> m_lastMetadataBackupURL;
    // ---- end of the in-place metadata update ----
    // ---- Build road: destination, source copies, starts, cancel and outcome
    // (ExportBuildDestination.cpp, ExportBuildFlow.cpp) ----
public:
    // What the library-mode check makes of a destination in the default folder.
    struct GuardedDestination {
        enum class Kind { use, cancelled, noFreeName };
        Kind kind = Kind::use;
        QUrl url; // use
    };
    // The book's chapters pointed at copies of their files in a per-build work folder.
    struct SandboxPrepareResult {
        QList<Bookmark> bookmarks;
        QString tempDir;
        QSet<QString> protectedSourceIdentities; // of the source files themselves
        // How many distinct files the chapters' own tracks play (the build log's count).
        qsizetype distinctTrackFiles = 0;
    };
    // Everything a started build takes.
    struct ExportPrologue {
        QList<Bookmark> bookmarks;
        BookMetadata metadata;
        ExportSettings settings;
        QUuid exportId;
        QString tempDir;
        QSet<QString> protectedSourceIdentities;
    };

    // The destination step: a panel, or the default export folder with its checks.
    void chooseDestination();
    // Something exists at the URL, or its path key is in `keys`.
    bool isDestinationTaken(const QUrl& url, const QSet<QString>& keys) const;
    // What the library-mode check weighs a destination against: the path keys
    // of every source of this book and of the library's books, those of the
    // previous build's outputs still as built, and its recorded outputs by key.
    struct LibraryDestinationKeys {
        QSet<QString> protectedKeys;
        QSet<QString> previousKeys;
        QHash<QString, BuildRecord::Output> recordedOutputs;
    };
    // Library mode: gathers the keys on a worker (every stored book is read
    // and every source resolved), then checks `destination` and starts the
    // build of `name` here, unless the build was cancelled or started anew
    // meanwhile.
    void guardLibraryDestinationOnWorker(const QString& name, const QUrl& destination, const QUrl& folder);
    // Asks about the book's previous build at the destination and notes the
    // file the user agreed to replace.
    GuardedDestination guardLibraryDestination(const QUrl& destination, const LibraryDestinationKeys& keys);
    // The path keys of every file the book's chapters play, for the chapters
    // as they are: worked out on a worker when the window opens (thousands
    // of files take a while), at once when the chapters changed since.
    QSet<QString> bookSourceKeys() const;
    void resolveBookSourceKeysOnWorker();
    // The user's Cancel of a build that is being prepared or runs.
    void cancelExport();
    // The one end of every build; a result of another build start is dropped.
    void handleExportResult(const ExportOutcome& result, const QUuid& exportId);
    // Build log lines (nothing without a diagnostic log session).
    void logExportMode() const;
    // `distinctFiles`: how many distinct files the chapters' tracks play,
    // counted off the window's thread with the copies of the sources.
    void logSourceSummary(qsizetype distinctFiles) const;
    void logWrittenTags(const QUrl& output) const;

    const std::optional<QUrl>& lastOutputURL() const { return m_lastOutputURL; }
    const std::optional<QDateTime>& exportStartDate() const { return m_exportStartDate; }
    bool hasRunningBuildTask() const { return m_currentTask != nullptr; }
    bool isPreparingSources() const { return m_sandboxPrepareTask != nullptr; }
    const std::optional<ActiveBookCoordinator::BuildStartToken>& libraryBuildToken() const
    {
        return m_libraryBuildToken;
    }
    const std::optional<OutputFormat>& libraryBuildFormat() const { return m_libraryBuildFormat; }
    bool libraryBuildSplit() const { return m_libraryBuildSplit; }

private:
    using PrologueDone = std::function<void(std::optional<ExportPrologue>)>;
    using SandboxDone = std::function<void(std::optional<SandboxPrepareResult>, std::exception_ptr)>;
    using PostStep = std::function<void(const ExportOutcome&)>;

    ExportBuildDialogs& buildDialogs();
    FileOperations& buildFiles() const;
    QString documentsFolder() const;
    void endWithoutBuilding();
    void saveLocationChosen(const std::optional<QUrl>& url);
    void splitFolderChosen(const std::optional<QUrl>& folder);
    // `held`: what the name held when the user was asked about it (none:
    // nothing was there), the one file the book may replace.
    void startSingleExport(const QString& name, const QUrl& destination,
                           const std::optional<FileContentIdentity>& held);
    void runSingleExport(const QString& name, const QUrl& destination, const std::optional<FileContentIdentity>& held);
    // The single build once its work folder is there.
    void runSingleExportInto(const ExportPrologue& prologue, const QString& outputDir, const QString& name,
                             const QUrl& destination, const std::optional<FileContentIdentity>& held);
    void runReplacingExport(const QUrl& destination);
    void runSplitExport(const QUrl& folder);
    // The start every single-file and split build shares, up to the copies
    // of the sources; `destination` is where the build puts its output.
    void buildPrologue(const QUrl& destination, PrologueDone done);
    // The settings fitted to the sources, put in force for the build.
    ExportSettings adaptSettingsForBuild();
    // Refuses, with the out-of-space error and its figures, a build whose
    // output cannot fit at `destination`: before its sources are copied and
    // before any encoder starts. False when it fits.
    bool refuseWithoutRoom(const QUrl& destination, const ExportSettings& settings);
    // The out-of-space refusal `full` of a build whose output needs `neededBytes`: logged and shown.
    void refuseForRoom(const ExportError& full, qint64 neededBytes);
    // The refusal of a build whose chapters play files that cannot be read (their names).
    void refuseInaccessibleFiles(const QStringList& missing);
    void prepareSandbox(SandboxDone done);
    void prepareBuildStart(const ExportSettings& settings);
    void dispatchBuild(const QList<Bookmark>& bookmarks, const BookMetadata& metadata, const ExportSettings& settings,
                       const QUrl& output, const QSet<QString>& protectedIds, const QUuid& exportId,
                       const QString& tempDir, PostStep post);
    void chooseMultiFileFolder();
    void multiFileFolderChosen(const std::optional<QUrl>& parent);
    // What the book's existing folder holds: the chapter files saved there
    // last time, still as saved (by name), and whether anything else.
    struct BookFolderLook {
        QHash<QString, FileContentIdentity> ownSet;
        bool holdsOthers = false;
    };
    static BookFolderLook lookAtBookFolder(const QString& path);
    void startMultiFileExport(const QUrl& folder, const QString& folderName, const SandboxPrepareResult& prepared,
                              const std::optional<QUuid>& capturedId);
    // `replacedSet`: the chapter files saved in the folder last time that the
    // user chose to replace (by name, as they were then); `takenName`: the
    // folder name another folder took before this one was made, if any.
    void runMultiFileExport(const QUrl& folder, const SandboxPrepareResult& prepared, bool folderExisted,
                            const QHash<QString, FileContentIdentity>& replacedSet = {},
                            const QString& takenName = {});
    void setQueueSingleExportActive(bool active);
    void setQueueSingleExportProgress(std::optional<double> fraction);
    static void relayBuildProgress(QPointer<ExportViewModel> self, const QString& phase, double fraction,
                                   const QUuid& exportId);
    static void deliverBuildResult(const ExportOutcome& result, const QString& tempDir, PostStep post,
                                   QPointer<ExportViewModel> self, const QUuid& exportId);

    std::shared_ptr<ExportTask> m_currentTask;
    std::shared_ptr<ManualCancellationToken> m_sandboxPrepareTask;
    std::optional<ActiveBookCoordinator::BuildStartToken> m_libraryBuildToken;
    // The book's previous build as it was when the user chose to replace it:
    // installing sends that very file to the Trash, and nothing else.
    std::optional<FileContentIdentity> m_replacingPreviousBuild;
    // What became of the file the last single build replaced.
    OutputPart::Replaced m_replacedOutput;
    // The file name the single build at hand was to take (the save panel's
    // choice, or the default folder's name before a free one was looked for).
    std::optional<QUrl> m_requestedOutputURL;
    std::optional<OutputFormat> m_libraryBuildFormat;
    bool m_libraryBuildSplit = false;
    std::shared_ptr<ExportBuildDialogs> m_defaultBuildDialogs;
    // ---- end of the build road ----
};
