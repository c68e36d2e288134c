// The export window model: creation, published properties, tabs, presets,
// quick setup and the fitting of the settings to the sources.

#include "ui/export/ExportViewModel.h"

#include "book/BookMetadataStore.h"
#include "book/BookmarksStore.h"
#include "export/settings/ExportSourceFitting.h"
#include "model/AppSettingsService.h"
#include "platform/CancellationToken.h"
#include "ui/export/BookObservation.h"
#include "ui/export/ExportSessionCache.h"
#include "ui/export/InPlaceUpdateViewModel.h"

#include <QApplication>
#include <QSettings>

#include <algorithm>

namespace {

const QString lastActiveExportTabKey = QStringLiteral("LastActiveExportTab");

bool isPresetsTabPreset(ExportSettings::Preset preset)
{
    using P = ExportSettings::Preset;
    return preset == P::highDetail || preset == P::balanced || preset == P::spaceSaver;
}

} // namespace

ExportViewModel::ExportViewModel(std::shared_ptr<ExportService> exportService, BookmarksStore* bookmarksStore,
                                 BookMetadataStore* bookMetaStore, InPlaceUpdateViewModel* inPlaceUpdateViewModel,
                                 ExportWindowEnvironment environment, QObject* parent)
    : QObject(parent)
    , m_settings(ExportSettings::defaults())
    , m_lastAppliedSettings(ExportSettings::defaults())
    , m_exportService(std::move(exportService))
    , m_bookmarksStore(bookmarksStore)
    , m_bookMetaStore(bookMetaStore)
    , m_inPlaceUpdateViewModel(inPlaceUpdateViewModel)
    , m_env(std::move(environment))
{
    // The services come first because activating a tab below asks the preset manager for its
    // settings. Migration likewise runs before the two loads, so they read preferences that have
    // already been migrated.
    rebuildSourceServices();
    CustomPresetPersistence::migrateIfNeeded(prefs());
    m_presetsTabSelection = CustomPresetPersistence::loadPresetsTabSelection(prefs());
    m_customTabQuickSetup = CustomPresetPersistence::loadCustomTabQuickSetup(prefs());

    const int storedTab = prefs().value(lastActiveExportTabKey, 0).toInt();
    // A stored 1 opens the Custom tab; a missing value, 0 or something like 7 falls back to
    // Presets. The setter also writes the resolved tab straight back to the preferences.
    setSelectedTab(storedTab == 1 ? ExportTab::custom : ExportTab::presets);
    if (m_selectedTab == ExportTab::custom)
        activateCustomTab();
    else
        activatePresetsTab();
    m_skipInitialTabSwitch = true;
    // Judged after the tab activation above, because the answer depends on the settings which that
    // activation has just put in place.
    m_splitAvailable = ExportSourceFitting::splitAvailable(sourceInfo(), m_settings);
    m_observation = new BookObservation(m_bookmarksStore, this, m_env.firstObservationDelayMs,
                                        m_env.observationSettleMs, this);
    // What the Build click checks the destination against, made ready.
    resolveBookSourceKeysOnWorker();
    // The in-place answer may come from a worker after the window opened.
    if (m_inPlaceUpdateViewModel)
        for (auto signal : {&InPlaceUpdateViewModel::isEligibleChanged, &InPlaceUpdateViewModel::ineligibilityReasonsChanged})
            connect(m_inPlaceUpdateViewModel, signal, this, &ExportViewModel::inPlaceEligibilityChanged);
}

ExportViewModel::~ExportViewModel()
{
    // A build still being prepared has no window left to start in: its
    // checks and copies stop, and what they made is removed.
    if (m_sandboxPrepareTask)
        m_sandboxPrepareTask->cancel();
}

QSettings& ExportViewModel::prefs() const
{
    // Preferences supplied by the environment take precedence over the application-wide ones, so
    // every read and write in this model must go through here to reach the same store.
    return m_env.preferences ? *m_env.preferences : AppSettingsService::shared().defaults();
}

void ExportViewModel::beep() const
{
    if (m_env.beep)
        m_env.beep();
    else
        QApplication::beep();
}

bool ExportViewModel::libraryEnabled() const
{
    return prefs().value(QStringLiteral("library.enabled"), false).toBool();
}

const std::optional<ZedudizokSourceInfo>& ExportViewModel::sourceInfo() const
{
    // The result is a reference, so the empty case needs an object that outlives the call; a local
    // optional would leave callers with a dangling reference.
    static const std::optional<ZedudizokSourceInfo> none;
    return m_bookmarksStore ? m_bookmarksStore->cachedSourceInfo() : none;
}

// Published properties: store, then notify.

void ExportViewModel::setSelectedPreset(ExportSettings::Preset preset)
{
    m_selectedPreset = preset;
    emit selectedPresetChanged();
}

void ExportViewModel::setIsPresetCustomized(bool customised)
{
    m_isPresetCustomized = customised;
    emit isPresetCustomizedChanged();
}

void ExportViewModel::setSelectedTab(ExportTab tab)
{
    m_selectedTab = tab;
    emit selectedTabChanged();
    prefs().setValue(lastActiveExportTabKey, int(tab));
}

void ExportViewModel::setPresetsTabSelection(ExportSettings::Preset preset)
{
    m_presetsTabSelection = preset;
    emit presetsTabSelectionChanged();
}

void ExportViewModel::setCustomTabQuickSetup(ExportSettings::Preset preset)
{
    m_customTabQuickSetup = preset;
    emit customTabQuickSetupChanged();
}

void ExportViewModel::setState(const ExportState& state)
{
    m_state = state;
    emit stateChanged();
}

void ExportViewModel::setProgress(double progress)
{
    // An unchanged value sends no signal, which spares listeners repeated updates. Most setters
    // here, setSettings among them, notify even when the value is the same.
    if (progress == m_progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

void ExportViewModel::setCurrentPhase(const QString& phase)
{
    if (phase == m_currentPhase)
        return;
    m_currentPhase = phase;
    emit currentPhaseChanged();
}

void ExportViewModel::setErrorMessage(const std::optional<QString>& message)
{
    m_errorMessage = message;
    emit errorMessageChanged();
}

void ExportViewModel::setRecoveredCopyURL(const std::optional<QUrl>& url)
{
    m_recoveredCopyURL = url;
    emit recoveredCopyURLChanged();
}

void ExportViewModel::setSettings(const ExportSettings& settings)
{
    m_settings = settings;
    emit settingsChanged();
}

void ExportViewModel::setDisplayTick(bool tick)
{
    m_displayTick = tick;
    emit displayTickChanged();
}

void ExportViewModel::setEnqueueConfirmed(bool confirmed)
{
    m_enqueueConfirmed = confirmed;
    emit enqueueConfirmedChanged();
}

// Source services.

void ExportViewModel::rebuildSourceServices()
{
    // Everything below is built from this one copy of the source info, so the services agree with
    // each other. They do not follow later changes by themselves: this method has to run again
    // when the sources change.
    const std::optional<ZedudizokSourceInfo> info = sourceInfo();
    const std::optional<std::int64_t> bitrate = info ? info->sourceBitrateKbps() : std::nullopt;
    m_presetManager = PresetManager{info};
    m_settingsValidator = ExportSettingsValidator{info};
    m_sourceAnalyzer = SourceAnalyzer{m_bookmarksStore ? m_bookmarksStore->bookmarks() : QList<Bookmark>(), info};
    // The current sample rate is handed over only while the custom preset is selected; for other
    // presets the service works from the source info alone.
    m_sampleRateOptionsService = SampleRateOptionsService{
        info, m_selectedPreset == ExportSettings::Preset::custom ? std::optional(m_settings.sampleRate) : std::nullopt};
    m_settingsAutoConfigService = SettingsAutoConfigService{info};
    m_settingsCapService = ExportSettingsCapService{info};
    // Comes after the analyzer has been reassigned, since the format strings are built from
    // m_sourceAnalyzer and would otherwise be given the previous one.
    m_formatStringService = FormatStringService{info, bitrate, m_sourceAnalyzer, m_transcodeDecisionService};
}

void ExportViewModel::refreshSourceState(bool filesChanged)
{
    // Settings cached for the earlier state of the sources must not come back, so the cache is
    // emptied before anything else happens.
    ExportSessionCache::clear();
    rebuildSourceServices();
    if (!availableCoverSizes().contains(m_settings.coverSize)) {
        ExportSettings s = m_settings;
        s.coverSize = CoverSize::original;
        setSettings(s);
    }
    // Settings brought back from the cache survive the first refresh after the restore. The flag
    // is used up here, so a later refresh with changed files may apply the preset again.
    if (m_sessionCacheRestored) {
        m_sessionCacheRestored = false;
        return;
    }
    // Applying the preset again would overwrite the user's edits, so it is limited to uncustomised
    // settings and to refreshes where the files really changed.
    if (!m_isPresetCustomized && filesChanged)
        applyPreset(m_selectedPreset);
}

// Tabs and presets.

void ExportViewModel::setLastApplied(ExportSettings::Preset preset, const ExportSettings& settings)
{
    m_lastAppliedPreset = preset;
    m_lastAppliedSettings = settings;
}

// Returns true only when the cached entry was put in place; on false the calling tab has to build
// its settings from a preset. Without source info the entry is left alone, because there is
// nothing to compare it with.
bool ExportViewModel::restoreFromSessionCache()
{
    const std::optional<ExportSessionCacheEntry>& cache = ExportSessionCache::current();
    const std::optional<ZedudizokSourceInfo>& info = sourceInfo();
    if (!cache || !info)
        return false;
    // Both numbers must match. An entry saved for 12 chapters is dropped when the book now has 13,
    // even if the total size is the same.
    if (cache->sourceTotalSize != info->totalSize || cache->sourceChapterCount != info->chapterCount) {
        ExportSessionCache::clear();
        return false;
    }
    // A copy is needed because `cache` refers to the shared slot: a listener reacting to the
    // signals below could clear or replace the entry halfway through the restore.
    const ExportSessionCacheEntry entry = *cache;
    setSettings(entry.settings);
    setSelectedPreset(entry.preset);
    setLastApplied(entry.preset, entry.settings);
    setIsPresetCustomized(entry.customised);
    m_sessionCacheRestored = true;
    return true;
}

ExportSettings ExportViewModel::autoConfiguredCustomSettings() const
{
    return m_settingsAutoConfigService.autoConfiguredSettings(CustomPresetPersistence::loadCustomOutputFormat(prefs()));
}

void ExportViewModel::activatePresetsTab()
{
    if (m_tabsKeepSettings)
        return;
    // While this flag is up, customSettingDidChange() returns at once, so the signals sent during
    // activation are not mistaken for edits by the user.
    m_isApplyingPreset = true;
    if (!restoreFromSessionCache()) {
        const ExportSettings applied = m_presetManager.apply(m_presetsTabSelection).settings;
        setSettings(applied);
        // The preset has to be set before restoreSplitLimits(), which reads m_selectedPreset to
        // decide whether the stored limits apply.
        setSelectedPreset(m_presetsTabSelection);
        setLastApplied(m_presetsTabSelection, applied);
        setIsPresetCustomized(false);
        reconcileSettings();
        restoreSplitLimits();
        // The baseline is taken again after fitting. Otherwise a bitrate or sample rate lowered
        // for the source would differ from it and look like a user's change.
        m_lastAppliedSettings = m_settings;
    }
    m_isApplyingPreset = false;
}

void ExportViewModel::activateCustomTab()
{
    if (m_tabsKeepSettings)
        return;
    m_isApplyingPreset = true;
    if (!restoreFromSessionCache()) {
        // The custom choice has no fixed preset behind it, so its settings are worked out from the
        // sources and the stored output format.
        if (m_customTabQuickSetup == ExportSettings::Preset::custom)
            setSettings(autoConfiguredCustomSettings());
        else
            setSettings(m_presetManager.apply(m_customTabQuickSetup).settings);
        setSelectedPreset(m_customTabQuickSetup);
        m_lastAppliedPreset = m_customTabQuickSetup;
        setIsPresetCustomized(false);
        reconcileSettings();
        restoreSplitLimits();
        m_lastAppliedSettings = m_settings;
    }
    m_isApplyingPreset = false;
}

void ExportViewModel::selectPresetsTabPreset(ExportSettings::Preset preset)
{
    // Only highDetail, balanced and spaceSaver pass; any other preset leaves the selection, the
    // settings and the preferences untouched.
    if (!isPresetsTabPreset(preset))
        return;
    setPresetsTabSelection(preset);
    applyPreset(preset);
    CustomPresetPersistence::savePresetsTabSelection(prefs(), preset);
}

// Puts a preset's settings in place, fits them to the sources and records them as the baseline
// that customSettingDidChange() compares against. The applying flag is down again on return,
// whatever it was before the call.
void ExportViewModel::applyPreset(ExportSettings::Preset preset)
{
    using P = ExportSettings::Preset;
    m_isApplyingPreset = true;
    if (preset == P::custom) {
        applyCustomPreset();
    } else {
        ExportSettings s = m_presetManager.apply(preset).settings;
        if (!availableCoverSizes().contains(s.coverSize))
            s.coverSize = CoverSize::original;
        setSettings(s);
        adjustCodecForAACSource();
        setSelectedPreset(preset);
        // Uses m_settings rather than `s`, because the codec adjustment above may already have
        // replaced the codec.
        setLastApplied(preset, m_settings);
        setIsPresetCustomized(false);
        // Both iPod helpers return early unless iPodCompatibility is the selected preset, so they
        // must follow setSelectedPreset(). Other presets take the stored split limits instead.
        if (preset == P::iPodCompatibility) {
            applyIPodCap();
            applyIPodSplit();
        } else {
            restoreSplitLimits();
        }
    }
    m_isApplyingPreset = false;
}

void ExportViewModel::applyCustomPreset()
{
    setSettings(autoConfiguredCustomSettings());
    reconcileSettings();
    restoreSplitLimits();
    setSelectedPreset(ExportSettings::Preset::custom);
    // Recorded after fitting and split limits, so the baseline equals the settings the window
    // shows.
    setLastApplied(ExportSettings::Preset::custom, m_settings);
    setIsPresetCustomized(false);
}

void ExportViewModel::adjustCodecForAACSource()
{
    const std::optional<ZedudizokSourceInfo>& info = sourceInfo();
    // Only an HE-AAC choice is reconsidered, and it stands when the source info reports HE-AAC or
    // is absent.
    if (!info || info->hasHEAAC() || m_settings.codec != AudioCodec::heAAC)
        return;
    // One matching codec is enough, in any letter case: sources listed as "mp3" and "AAC" switch
    // the output to AAC-LC, while "mp3" alone keeps HE-AAC.
    const bool anyAAC = std::any_of(info->codecs.begin(), info->codecs.end(), [](const QString& codec) {
        return codec.toLower().contains(QStringLiteral("aac"));
    });
    if (!anyAAC)
        return;
    ExportSettings s = m_settings;
    s.codec = AudioCodec::aacLC;
    setSettings(s);
}

void ExportViewModel::applyCustomQuickSetup(ExportSettings::Preset preset)
{
    setCustomTabQuickSetup(preset);
    m_isApplyingPreset = true;
    if (preset == ExportSettings::Preset::custom) {
        setSettings(autoConfiguredCustomSettings());
        setSelectedPreset(ExportSettings::Preset::custom);
        m_lastAppliedPreset = ExportSettings::Preset::custom;
        reconcileSettings();
        restoreSplitLimits();
        m_lastAppliedSettings = m_settings;
    } else {
        applyPreset(preset);
        // applyPreset() has just lowered the flag, so it is raised again to cover the fitting
        // below and the queued reactions that follow.
        m_isApplyingPreset = true;
        reconcileSettings();
        m_lastAppliedSettings = m_settings;
    }
    CustomPresetPersistence::saveCustomTabQuickSetup(prefs(), preset);
    // The Custom tab's controls react to the new settings through queued
    // calls posted above; the flag comes down only after they ran, so their
    // reactions never count as edits. Dropped with the model.
    QMetaObject::invokeMethod(this, [this] { m_isApplyingPreset = false; }, Qt::QueuedConnection);
}

// Moves the selection to custom on the first real edit of a preset. Later edits return at the
// first check, since custom is then selected; iPodCompatibility stays selected however its
// settings are changed.
void ExportViewModel::customSettingDidChange()
{
    using P = ExportSettings::Preset;
    if (m_selectedPreset == P::iPodCompatibility || m_selectedPreset == P::custom || m_isApplyingPreset)
        return;
    // A notification that leaves the settings equal to the baseline, such as a control set back to
    // its old value, does not count as an edit.
    if (m_settings == m_lastAppliedSettings)
        return;
    setSelectedPreset(P::custom);
    setLastApplied(P::custom, m_settings);
    setIsPresetCustomized(false);
    // The quick setup follows the edit and is saved, so the next activation of the Custom tab
    // without a cache entry starts from custom rather than the preset that was edited.
    setCustomTabQuickSetup(P::custom);
    CustomPresetPersistence::saveCustomTabQuickSetup(prefs(), P::custom);
}

void ExportViewModel::reconcileSettings()
{
    // The cover, channel and sample rate corrections gather in a copy, so listeners get one change
    // instead of several half-fitted states.
    ExportSettings s = m_settings;
    if (!availableCoverSizes().contains(s.coverSize))
        s.coverSize = CoverSize::original;

    const std::optional<ZedudizokSourceInfo>& info = sourceInfo();
    // Without a known channel count the choice is kept. With a highest count of 1, stereo becomes
    // mono; with 2, mono and stereo both stay. Automatic is left as it is in either case.
    if (const auto highest = SourceSummary::highestChannels(info)) {
        const bool monoSource = *highest == 1;
        const bool allowed = s.channels == ChannelSetting::mono || (!monoSource && s.channels == ChannelSetting::stereo);
        if (s.channels != ChannelSetting::automatic && !allowed)
            s.channels = monoSource ? ChannelSetting::mono : ChannelSetting::stereo;
    }

    const QList<SampleRateOption> options = availableSampleRateOptions();
    // Automatic is resolved first, so that the rate matched to the source also goes through the
    // membership check below.
    if (s.sampleRate == SampleRateOption::automatic)
        s.sampleRate = m_sampleRateOptionsService.sourceMatchedOption();
    // A rate that is not on offer becomes the last one in the list, or 44100 Hz when the list is
    // empty, which also keeps last() from being called on an empty list.
    if (!options.contains(s.sampleRate))
        s.sampleRate = options.isEmpty() ? SampleRateOption::hz44100 : options.last();
    // Must precede the bitrate cap, which starts from m_settings and would otherwise work on the
    // unfitted values.
    setSettings(s);
    capBitrateToSource();
}

void ExportViewModel::capBitrateToSource()
{
    ExportSettings s = m_settings;
    ExportSourceFitting::capBitrateToSource(s, sourceInfo());
    // Publishes only when the cap changed something, sparing listeners a second signal right after
    // the one from reconcileSettings().
    if (!(s == m_settings))
        setSettings(s);
}

void ExportViewModel::applyIPodCap()
{
    if (m_selectedPreset != ExportSettings::Preset::iPodCompatibility)
        return;
    ExportSettings s = m_settings;
    m_settingsCapService.capSampleRate(s, ExportSettings::Preset::iPodCompatibility);
    setSettings(s);
}

void ExportViewModel::applyIPodSplit()
{
    if (m_selectedPreset != ExportSettings::Preset::iPodCompatibility)
        return;
    ExportSettings s = m_settings;
    m_settingsCapService.applyIPodSplit(s, ExportSettings::Preset::iPodCompatibility);
    setSettings(s);
}

void ExportViewModel::restoreSplitLimits()
{
    // The iPod preset brings its own split through applyIPodSplit(), which stored limits would
    // overwrite. Output formats other than m4b do not take the stored limits either.
    if (m_selectedPreset == ExportSettings::Preset::iPodCompatibility || m_settings.outputFormat != OutputFormat::m4b)
        return;
    const auto stored = CustomPresetPersistence::loadSplitSettings(prefs());
    // With nothing stored, the split values that came with the preset stay in force.
    if (!stored)
        return;
    ExportSettings s = m_settings;
    ExportSourceFitting::restoreSplitLimits(s, *stored, sourceInfo());
    setSettings(s);
}

void ExportViewModel::saveSplitSettings()
{
    QSettings& p = prefs();
    // Derived from the mode, so the two keys agree: off is written as false, any other mode as
    // true. Hours and size are written even when splitting is off, which keeps them for later.
    p.setValue(QStringLiteral("SplitEnabled"), m_settings.splitMode != SplitMode::off);
    p.setValue(QStringLiteral("SplitMode"), rawValue(m_settings.splitMode));
    p.setValue(QStringLiteral("SplitHours"), qlonglong(m_settings.splitHours));
    p.setValue(QStringLiteral("SplitSizeMB"), qlonglong(m_settings.splitSizeMB));
}

// Window close.

void ExportViewModel::cacheSettingsForReopen()
{
    const std::optional<ZedudizokSourceInfo>& info = sourceInfo();
    // An entry without source info would have no size or chapter count to match on reopening, so
    // the slot is emptied rather than left holding older settings.
    if (!info) {
        ExportSessionCache::clear();
        return;
    }
    // The values follow the field order of ExportSessionCacheEntry, and the last two are the key
    // that restoreFromSessionCache() compares. A new field in the struct has to be matched here.
    ExportSessionCache::store(
        ExportSessionCacheEntry{m_settings, m_selectedPreset, m_isPresetCustomized, info->totalSize, info->chapterCount});
}

void ExportViewModel::closeCleanup()
{
    // The observer is a child of this model but is deleted now, so it stops when the window closes
    // instead of living on with the model. Clearing the pointer makes a second call harmless.
    delete m_observation;
    m_observation = nullptr;
    if (m_isSecurityScopeActive)
        stopSecurityScopedAccess();
}

void ExportViewModel::beginSecurityScopedAccess(const QUrl& folder)
{
    // Files are reached by path here: holding access is bookkeeping only.
    m_activeSecurityScopedFolderURL = folder;
    m_isSecurityScopeActive = true;
}

void ExportViewModel::stopSecurityScopedAccess()
{
    // The folder and the flag change together here and in beginSecurityScopedAccess(), so an
    // active flag goes with a stored folder.
    m_activeSecurityScopedFolderURL.reset();
    m_isSecurityScopeActive = false;
}
