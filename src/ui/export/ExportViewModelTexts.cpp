// The export window model: the output name, the summary and size texts, the
// passthrough prediction and what a preset card shows.

#include "ui/export/ExportViewModel.h"

#include "book/BookmarksStore.h"
#include "export/ChapterTiming.h"
#include "export/ExportDecision.h"
#include "export/encoding/FFmpegAudioEncoder.h"
#include "export/strategies/MultiFileExportStrategy.h"
#include "export/settings/ExportSourceFitting.h"
#include "model/AACEncoderLimits.h"
#include "model/DurationFormatter.h"
#include "model/ExportFilenameFormat.h"
#include "model/TextHelpers.h"
#include "model/UnitText.h"
#include "platform/FutureThen.h"
#include "platform/Localization.h"

#include <QPointer>
#include <QCoreApplication>
#include <QSettings>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace {

const QString unknownText = QStringLiteral("Unknown");

QString kbpsText(std::int64_t kbps)
{
    return UnitText::of(double(kbps), 0, UnitText::Unit::kbps);
}

// The division is done in double so the fraction survives: 44100 gives 44.1, where integer
// division would leave 44.
QString kilohertzOneDecimal(std::int64_t hertz)
{
    return UnitText::of(double(hertz) / 1000.0, 1, UnitText::Unit::kilohertz);
}

} // namespace

QString ExportViewModel::formatFileSize(std::int64_t bytes)
{
    return ExportSourceFitting::formatFileSize(bytes);
}

// The source rates come in bits per second but the requested rate in kilobits, so a caller must
// not mix the two. presetOutputSummary hands the resulting list to representativeBitrate and shows
// that figure as kbps.
QList<std::int64_t> ExportViewModel::outputBitratesAACLC(const QSet<std::int64_t>& bitratesBps, bool mono,
                                                         bool stereoSource, std::int64_t requestedKbps)
{
    return ExportSourceFitting::outputBitratesAACLC(bitratesBps, mono, stereoSource, requestedKbps);
}

QList<std::int64_t> ExportViewModel::outputBitratesHEAAC(const QSet<std::int64_t>& bitratesBps, bool mono,
                                                         bool stereoSource, std::int64_t requestedKbps)
{
    return ExportSourceFitting::outputBitratesHEAAC(bitratesBps, mono, stereoSource, requestedKbps);
}

std::int64_t ExportViewModel::representativeBitrate(const QList<std::int64_t>& kbps)
{
    return ExportSourceFitting::representativeBitrate(kbps);
}

QString ExportViewModel::outputFileName() const
{
    return ExportFilenameFormat::outputBaseName(currentBookMetadata(),
                                                prefs().value(QStringLiteral("exportFilenameFormat")));
}

// Works without a source or a store: the length becomes a dash and the chapter count 0. Each
// placeholder is replaced in its own piece before the pieces are joined, so text put in earlier is
// never searched again.
QString ExportViewModel::summaryText() const
{
    const std::optional<ZedudizokSourceInfo>& info = sourceInfo();
    const QString length = info ? DurationFormatter::formatHoursMinutes(info->totalDuration) : QStringLiteral("\u2014");
    const qsizetype chapters = m_bookmarksStore ? m_bookmarksStore->bookmarks().size() : 0;
    QString text = Localization::text("export.summary.length", "Length: %@", "Book length label")
                       .replace(QStringLiteral("%@"), length)
        + Localization::text("export.summary.chapters", " \u00B7 Chapters: %d", "Chapter count in summary")
              .replace(QStringLiteral("%d"), QString::number(chapters));
    const std::int64_t parts = estimatedPartCount();
    // A single part is left out of the summary; the parts piece appears from two on.
    if (parts >= 2)
        text += Localization::text("export.summary.parts", " \u00B7 Parts: %d", "Parts count in summary")
                    .replace(QStringLiteral("%d"), QString::number(parts));
    return text;
}

std::int64_t ExportViewModel::estimatedPartCount() const
{
    return ExportSourceFitting::estimatedPartCount(m_settings, sourceInfo());
}

QString ExportViewModel::presetDisplayName() const
{
    using P = ExportSettings::Preset;
    QString name;
    switch (m_selectedPreset) {
    case P::custom: name = tr_text("export.preset.custom", "Custom", "Custom preset name"); break;
    case P::highDetail: name = tr_text("export.preset.highdetail", "High Detail", "High Detail preset name"); break;
    case P::balanced: name = tr_text("export.preset.balanced", "Balanced", "Balanced preset name"); break;
    case P::spaceSaver: name = tr_text("export.preset.spacesaver", "Space Saver", "Space Saver preset name"); break;
    case P::iPodCompatibility:
        name = tr_text("export.preset.ipod", "Vintage Devices (iPod)", "iPod compatibility preset name");
        break;
    }
    // An edited Balanced preset reads "Balanced (Custom)". The custom preset is excepted, since it
    // would otherwise read "Custom (Custom)".
    if (m_isPresetCustomized && m_selectedPreset != P::custom)
        return tr_text("export.preset.customized", "%@ (Custom)", "Customized preset format")
            .replace(QStringLiteral("%@"), name);
    return name;
}

// An answer still pending counts as "not copied" here, so the text is then the one for an encode.
// shownOutputTexts keeps that provisional text off the screen by checking for an answer first.
QString ExportViewModel::outputBitrateText()
{
    if (knownPassthrough(m_settings).value_or(false))
        return m_formatStringService.sourceBitrateText();
    return m_formatStringService.outputBitrateText(m_settings);
}

// Three cases in order: a dash without a source, the source's own size when the audio is copied,
// otherwise an estimate from settings first fitted to the source. Like outputBitrateText, it takes
// a pending answer for an encode.
QString ExportViewModel::estimatedOutputSizeText()
{
    const std::optional<ZedudizokSourceInfo>& info = sourceInfo();
    if (!info)
        return QStringLiteral("\u2014");
    if (knownPassthrough(m_settings).value_or(false))
        return formatFileSize(std::int64_t(info->totalSize));
    const ExportSettings capped = ExportSourceFitting::settingsForSizeEstimate(m_settings, *info);
    std::int64_t bytes = m_sourceAnalyzer.outputSizeEstimate(capped).bytes;
    // The estimate is held to the source's size: 300 MB estimated from a 200 MB source shows as
    // 200 MB. An xHE-AAC source is exempt, so its estimate may exceed the source.
    if (!info->hasXHEAAC())
        bytes = std::min(bytes, std::int64_t(info->totalSize));
    return formatFileSize(bytes);
}

// One chapter with a track is enough. Without any, knownPassthrough answers false at once and asks
// the worker nothing.
bool ExportViewModel::hasPassthroughQuestion() const
{
    if (!sourceInfo() || !m_bookmarksStore)
        return false;
    const QList<Bookmark>& bookmarks = m_bookmarksStore->bookmarks();
    return std::any_of(bookmarks.begin(), bookmarks.end(), [](const Bookmark& b) { return !b.tracks.isEmpty(); });
}

// The answers hold while the chapters stay at one revision.
void ExportViewModel::forgetPassthroughOfOtherRevision()
{
    // The store must exist here; the callers in this file test for it first, directly or through
    // hasPassthroughQuestion.
    if (m_passthroughRevision == m_bookmarksStore->revision())
        return;
    m_passthroughRevision = m_bookmarksStore->revision();
    m_passthroughAnswers.clear();
    // The inputs were built from the old chapters, so keeping them would make the next batch judge
    // the new chapters by old data.
    m_passthroughInputs.reset();
    m_passthroughWanted.clear();
}

// The lookup compares whole settings, so it must be given settings already adapted to the source,
// the form in which knownPassthrough records its questions. An empty result means not decided yet,
// which differs from a stored false.
std::optional<bool> ExportViewModel::storedPassthrough(const ExportSettings& adapted)
{
    forgetPassthroughOfOtherRevision();
    for (const PassthroughAnswer& answer : std::as_const(m_passthroughAnswers))
        if (answer.settings == adapted)
            return answer.copies;
    return std::nullopt;
}

void ExportViewModel::storePassthrough(const ExportSettings& adapted, bool copies, const QList<CopyNote>& notes)
{
    // A few settings are asked about in turn (the current ones, each preset's).
    if (m_passthroughAnswers.size() >= 16)
        m_passthroughAnswers.removeFirst();
    m_passthroughAnswers.append({adapted, copies, notes});
    // An answered question has to leave the wanted list: the worker's completion starts another
    // batch for as long as that list holds anything.
    m_passthroughWanted.removeAll(adapted);
}

QStringList ExportViewModel::copyNoteTexts()
{
    // This tests whether an answer exists, not what it says. An answer of false goes on, as the
    // notes explain why audio is encoded.
    if (!knownPassthrough(m_settings))
        return {};
    const ExportSettings adapted = adaptSettingsToSource(m_settings);
    QList<CopyNote> notes;
    // storedPassthrough returns only the yes or no, so the notes are looked up again under the
    // same adapted settings.
    for (const PassthroughAnswer& answer : std::as_const(m_passthroughAnswers))
        if (answer.settings == adapted)
            notes = answer.notes;
    QStringList texts;
    for (const CopyNote note : notes) {
        switch (note) {
        case CopyNote::joinsInsideChapter:
            texts << tr_text("export.custom.copy.gap",
                             "These files meet inside a chapter, where copying them would leave a gap in the sound: "
                             "the book is encoded instead.",
                             "Note when AAC files that could be copied are encoded because they join mid-chapter");
            break;
        case CopyNote::chapterParts:
            texts << tr_text("export.custom.copy.parts",
                             "Chapters that hold part of a file, or several files, are encoded.",
                             "Note when chapter files are encoded because a chapter is not one whole source file");
            break;
        case CopyNote::chapterFormat:
            texts << tr_text("export.custom.copy.format",
                             "Chapters from files of another format than the chapter files are encoded.",
                             "Note when chapter files are encoded because their source is of another format");
            break;
        case CopyNote::chapterBitRate:
            texts << tr_text("export.custom.copy.bitrate",
                             "Chapters from files of a higher bit rate than the one chosen (or of one not known) are "
                             "encoded.",
                             "Note when chapter files are encoded because their source's bit rate is above the target");
            break;
        case CopyNote::chapterChannels:
            texts << tr_text("export.custom.copy.channels",
                             "Chapters from files of more channels than the chapter files are mixed down and encoded.",
                             "Note when chapter files are encoded because their source has more channels");
            break;
        }
    }
    return texts;
}

// Gives true or false once decided, and nothing while the question is open. Asking has a side
// effect: an open question is recorded for the worker, and passthroughAnswersChanged later tells
// the views to read again. Settings that adapt to the same values share one answer.
std::optional<bool> ExportViewModel::knownPassthrough(const ExportSettings& settings)
{
    if (!hasPassthroughQuestion())
        return false;
    const ExportSettings adapted = adaptSettingsToSource(settings);
    if (const std::optional<bool> known = storedPassthrough(adapted))
        return known;
    // Views may ask the same thing on every refresh; the check keeps one entry per question.
    if (!m_passthroughWanted.contains(adapted)) {
        m_passthroughWanted.append(adapted);
        // The questions of one refresh go to the worker together.
        if (m_passthroughWanted.size() == 1 && !m_passthroughWorking)
            QMetaObject::invokeMethod(this, &ExportViewModel::decidePassthroughOnWorker, Qt::QueuedConnection);
    }
    return std::nullopt;
}

ExportViewModel::ShownOutputTexts ExportViewModel::shownOutputTexts()
{
    // Both texts wait for the answer together, so the window does not show an encode's figures and
    // then swap them for the source's.
    if (!knownPassthrough(m_settings))
        return {QStringLiteral("\u2014"), QStringLiteral("\u2014")};
    return {outputBitrateText(), estimatedOutputSizeText()};
}

namespace {

struct PassthroughBatch {
    std::shared_ptr<const ExportDecisionService::BookInputs> inputs;
    QList<bool> copies; // per asked settings, in order
    QList<QList<int>> notes; // the CopyNote values of each
};

// Why the chapter files of a one-file-per-chapter build are encoded, when
// some chapter's source holds audio of the chapter files' kind (otherwise
// the book's format says it all): each refusal once, in the order met.
QList<MultiFileExportStrategy::CopyRefusal> chapterRefusals(const QList<Bookmark>& bookmarks,
                                                            const ExportSettings& settings,
                                                            const QList<Track>& allTracks)
{
    using Refusal = MultiFileExportStrategy::CopyRefusal;
    QList<Refusal> refusals;
    // Chapter files can be copied only for MP3 and M4A output here; other formats have no refusals
    // to explain.
    if (settings.outputFormat != OutputFormat::mp3 && settings.outputFormat != OutputFormat::m4a)
        return refusals;
    const bool mp3 = settings.outputFormat == OutputFormat::mp3;
    const auto fileSeconds = ChapterTiming::measuredOnce();
    bool ofTheKind = false;
    for (const ChapterInput& input : MultiFileExportStrategy::makeChapterInputs(bookmarks)) {
        // Once one file of the output's kind is found, the remaining files are not examined.
        for (const QUrl& file : input.files)
            ofTheKind = ofTheKind
                || (mp3 ? FFmpegAudioEncoder::isMP3Source(file, allTracks)
                        : FFmpegAudioEncoder::isAACSource(file, allTracks));
        // A reason already listed is skipped: five chapters refused for the same cause give one
        // note.
        if (const auto refusal = MultiFileExportStrategy::copyRefusal(input, settings.outputFormat,
                                                                      int(settings.bitrateKbps()), allTracks,
                                                                      settings.channels, fileSeconds);
            refusal && !refusals.contains(*refusal))
            refusals.append(*refusal);
    }
    // The gate comes last because the file that opens it may belong to a later chapter than the
    // first refusal.
    return ofTheKind ? refusals : QList<Refusal>{};
}

} // namespace

// Runs at most one batch at a time and calls itself again when a batch ends, until no question is
// left. Calling it at other moments is harmless: it returns at once while a batch runs, without a
// store or with nothing wanted.
void ExportViewModel::decidePassthroughOnWorker()
{
    if (m_passthroughWorking || !m_bookmarksStore)
        return;
    // Questions about chapters that changed since: the views ask again.
    forgetPassthroughOfOtherRevision();
    if (m_passthroughWanted.isEmpty())
        return;
    m_passthroughWorking = true;
    // The worker gets its own copies of the questions and chapters, taken before it starts, so it
    // reads nothing from the model or the store. The revision is kept to tell afterwards whether
    // the answers still apply.
    const QList<ExportSettings> wanted = m_passthroughWanted;
    const QList<Bookmark> bookmarks = m_bookmarksStore->bookmarks();
    const quint64 revision = m_passthroughRevision;
    thenOn(QtConcurrent::run([bookmarks, wanted, inputs = m_passthroughInputs] {
        PassthroughBatch batch;
        // Inputs kept from an earlier batch of the same revision are reused; otherwise they are
        // built here, on the worker.
        batch.inputs = inputs ? inputs
                              : std::make_shared<const ExportDecisionService::BookInputs>(
                                    ExportDecisionService::bookInputs(bookmarks));
        const ExportDecisionService service;
        for (const ExportSettings& settings : wanted) {
            const ExportDecision decision = service.decideForBook(settings, bookmarks, *batch.inputs);
            batch.copies.append(ExportDecisionService::copiesAudio(decision));
            QList<int> notes;
            if (decision.gapInsideChapter)
                notes.append(0);
            // Notes travel as plain numbers: 0 is the gap inside a chapter and a refusal is its
            // own value plus one. The completion casts them straight to CopyNote, so that enum
            // must start with the gap note and then follow the order of CopyRefusal. Reordering
            // either one alone would show wrong texts.
            for (const auto refusal : chapterRefusals(bookmarks, settings, batch.inputs->allTracks))
                notes.append(1 + int(refusal));
            batch.notes.append(notes);
        }
        // The completion's context is the application, not the model, so the model may be gone by
        // then. The weak pointer must be tested before any member is touched.
        return batch;
    }), QCoreApplication::instance(), [alive = QPointer<ExportViewModel>(this), this, wanted, revision](const PassthroughBatch& batch) {
        if (!alive)
            return;
        // Cleared before the revision is compared, since a dropped batch must not block the next
        // one.
        m_passthroughWorking = false;
        // Answers for chapters that changed meanwhile are dropped; the views
        // ask again for the chapters as they are.
        if (m_bookmarksStore && m_bookmarksStore->revision() == revision && m_passthroughRevision == revision) {
            if (!m_passthroughInputs)
                m_passthroughInputs = batch.inputs;
            // Position ties the lists together: answer and notes number i belong to question
            // number i.
            for (qsizetype i = 0; i < wanted.size(); ++i)
                if (!storedPassthrough(wanted[i])) {
                    QList<CopyNote> notes;
                    for (const int note : batch.notes[i])
                        notes.append(CopyNote(note));
                    storePassthrough(wanted[i], batch.copies[i], notes);
                }
            // Sent after the whole batch is stored, so listeners find every answer of it. A
            // listener may ask something new at once; the call below then takes it, and the queued
            // call that the question posted finds nothing left to start.
            emit passthroughAnswersChanged();
        }
        // Picks up questions that arrived while the batch ran, and those asked again after a
        // chapter change.
        decidePassthroughOnWorker();
    });
}

// Decides between copy and encode from the source's traits and the preset alone, so it neither
// waits for the worker nor records a question. The result carries the approximation sign in each
// case, even before the dash.
QString ExportViewModel::presetEstimatedSizeText(ExportSettings::Preset preset) const
{
    const QString approx = QStringLiteral("\u2248 ");
    const std::optional<ZedudizokSourceInfo>& info = sourceInfo();
    if (!info)
        return approx + QStringLiteral("\u2014");
    const ExportSettings applied = m_presetManager.apply(preset).settings;
    if (!m_transcodeDecisionService.transcodeReason(info->sourceTraits(), applied))
        return approx + formatFileSize(std::int64_t(info->totalSize));
    const ExportSettings capped = ExportSourceFitting::settingsForSizeEstimate(applied, *info);
    const std::int64_t estimate = m_sourceAnalyzer.outputSizeEstimate(capped).bytes;
    const std::int64_t shown = info->hasXHEAAC() ? estimate : std::min(estimate, std::int64_t(info->totalSize));
    return approx + formatFileSize(shown);
}

// True when the preset's constant bit rate is at or above the source's: 128 against a source of 96
// or 128 is capped, 64 against 96 is not. No constant rate, or one below 1, never counts as
// capped.
bool ExportViewModel::presetIsBitrateCapped(ExportSettings::Preset preset)
{
    const std::optional<ZedudizokSourceInfo>& info = sourceInfo();
    if (!info)
        return false;
    const ExportSettings applied = m_presetManager.apply(preset).settings;
    // A pending answer counts as an encode, so the result can change once the worker has answered.
    if (knownPassthrough(applied).value_or(false) || info->hasXHEAAC())
        return false;
    const std::optional<std::int64_t> source = info->sourceTraits().bitrateKbps;
    if (!source)
        return false;
    return applied.cbrBitrateKbps && *applied.cbrBitrateKbps >= 1 && *applied.cbrBitrateKbps >= *source;
}

QString ExportViewModel::channelCountText(std::int64_t channels) const
{
    if (channels == 2)
        return tr_text("info.channels.stereo", "Stereo", "Stereo audio");
    if (channels == 1)
        return tr_text("info.channels.mono", "Mono", "Mono audio");
    // Other counts are spelled with the number: 6 gives "6-channel".
    return QString::number(channels) + QStringLiteral("-channel");
}

// Describes the source itself when its audio is copied, and otherwise what an encode with the
// preset would give. While the copy question is open the encode's values are returned, so the card
// must be read again after passthroughAnswersChanged.
std::optional<ExportViewModel::PresetOutputSummary> ExportViewModel::presetOutputSummary(ExportSettings::Preset preset)
{
    const std::optional<ZedudizokSourceInfo>& info = sourceInfo();
    if (!info)
        return std::nullopt;
    const ExportSettings applied = m_presetManager.apply(preset).settings;
    const SourceTraits traits = info->sourceTraits();
    PresetOutputSummary out;

    if (knownPassthrough(applied).value_or(false)) {
        out.codec = traits.codec == AudioCodec::heAAC ? QStringLiteral("HE-AAC")
            : traits.codec == AudioCodec::aacLC       ? QStringLiteral("AAC-LC")
                                                      : unknownText;
        out.bitrate = traits.bitrateKbps ? kbpsText(*traits.bitrateKbps) : unknownText;
        out.sampleRate = kilohertzOneDecimal(traits.sampleRate);
        out.channels = channelCountText(traits.channels);
        return out;
    }

    out.codec = applied.codec == AudioCodec::heAAC ? QStringLiteral("HE-AAC") : QStringLiteral("AAC-LC");
    // With no source rates to fit against, the preset's constant rate is shown as it stands, or
    // the unknown text when it has none.
    if (info->bitratesBps.isEmpty()) {
        out.bitrate = applied.cbrBitrateKbps ? kbpsText(*applied.cbrBitrateKbps) : unknownText;
    } else {
        const std::int64_t requested = applied.bitrateKbps();
        QList<std::int64_t> rates;
        if (info->hasXHEAAC()) {
            // The requested rate is taken unfitted for xHE-AAC sources.
            rates = {requested};
        } else {
            const bool mono = applied.channels == ChannelSetting::mono;
            const bool stereoSource = SourceSummary::highestChannels(info) == 2;
            rates = applied.codec == AudioCodec::aacLC
                ? outputBitratesAACLC(info->bitratesBps, mono, stereoSource, requested)
                : outputBitratesHEAAC(info->bitratesBps, mono, stereoSource, requested);
        }
        out.bitrate = kbpsText(representativeBitrate(rates));
    }

    // The cap works on a copy from which only the sample rate is read; codec and channels still
    // come from the uncapped preset.
    ExportSettings capped = applied;
    m_settingsCapService.capSampleRate(capped, preset);
    // Tested after the cap, which may have changed the option. Automatic shows the source's rate
    // after it is passed through the encoder's supported rates.
    out.sampleRate = capped.sampleRate == SampleRateOption::automatic
        ? kilohertzOneDecimal(AACEncoderLimits::supportedSampleRate(traits.sampleRate))
        : SampleRateOptionsService::optionLabel(capped.sampleRate);

    switch (applied.channels) {
    case ChannelSetting::mono: out.channels = channelCountText(1); break;
    case ChannelSetting::stereo: out.channels = channelCountText(2); break;
    case ChannelSetting::automatic: out.channels = channelCountText(traits.channels); break;
    }
    return out;
}
