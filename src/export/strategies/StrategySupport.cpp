#include "export/strategies/StrategySupport.h"

#include "export/encoding/SourceSampleScan.h"
#include "export/strategies/AudioPacketTimeline.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/FastStartRelocator.h"
#include "mp4/MoovReserve.h"
#include "platform/ExportDiagnosticLogger.h"
#include "platform/Localization.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cmath>

namespace StrategySupport {

namespace {

void roomLog(const QString& line) { ExportDiagnosticLogger::shared().log(line); }

} // namespace

QString phaseText(Phase phase)
{
    switch (phase) {
    case Phase::preparing:
        return Localization::text("export.progress.preparing", "Preparing…", "Export progress: preparing phase");
    case Phase::copying:
        return Localization::text("export.progress.copying", "Copying file…", "Export progress: copying phase");
    case Phase::encoding:
        return Localization::text("export.progress.encoding", "Encoding audio…", "Export progress: encoding phase");
    case Phase::merging:
        return Localization::text("export.progress.merging", "Merging chapters…", "Export progress: merging phase");
    case Phase::metadata:
        return Localization::text("export.progress.metadata", "Writing metadata…", "Export progress: metadata phase");
    case Phase::finalizing:
        return Localization::text("export.progress.finalizing", "Finalizing…", "Export progress: finalizing phase");
    }
    return {};
}

void postToMain(std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        work();
        return;
    }
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

void completeWithSuccess(const ExportContext& context)
{
    const auto completion = context.completion;
    const QUrl output = context.outputURL;
    if (!completion)
        return;
    postToMain([completion, output] { completion(ExportOutcome::success(output)); });
}

QList<double> writtenPartLengths(const QList<QUrl>& parts, const QList<double>& fallbackSeconds)
{
    QList<double> lengths;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto timeline = AudioPacketTimeline::read(parts.at(i).toLocalFile());
        lengths.append(timeline ? timeline->packetSeconds : fallbackSeconds.value(i, 0));
    }
    return lengths;
}

double outputLeadingSkip(const QUrl& output)
{
    const auto timeline = AudioPacketTimeline::read(output.toLocalFile());
    return timeline ? timeline->leadingSkip : 0;
}

QList<double> joinedPartStarts(const QList<QUrl>& parts, const QUrl& output, const QList<double>& fallbackSeconds)
{
    QList<std::optional<AudioPacketTimeline>> timelines;
    bool allRead = true;
    for (const QUrl& part : parts) {
        timelines.append(AudioPacketTimeline::read(part.toLocalFile()));
        allRead = allRead && timelines.last().has_value();
    }
    // Preferred: the output's own timeline. Part k's packets follow the
    // earlier parts' packets in the output; its audio begins its own priming
    // after its first packet. Packet times are presentation times (the
    // output's edit list applied), so no further offset is taken off.
    const auto joined = AudioPacketTimeline::read(output.toLocalFile());
    if (allRead && joined && !joined->packetTimes.isEmpty()) {
        QList<double> starts;
        qint64 index = 0;
        for (qsizetype k = 0; k < parts.size(); ++k) {
            const auto& part = *timelines.at(k);
            const qint64 at = std::min<qint64>(index, joined->packetTimes.size() - 1);
            starts.append(k == 0 ? 0.0 : std::max(0.0, joined->packetTimes.at(at) + part.leadingSkip));
            index += part.packetCount;
        }
        return starts;
    }
    // Otherwise from the parts alone: each part's decoded length, less what
    // players hide of the first part, plus the part's own priming.
    const double outputSkip = timelines.value(0) ? timelines.first()->leadingSkip : outputLeadingSkip(output);
    QList<double> starts;
    double running = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto& timeline = timelines.at(i);
        const double length = timeline ? timeline->packetSeconds : fallbackSeconds.value(i, 0);
        const double ownSkip = timeline ? timeline->leadingSkip : 0;
        starts.append(i == 0 ? 0.0 : std::max(0.0, running - outputSkip + ownSkip));
        running += length;
    }
    return starts;
}

QList<double> copiedPartStarts(const QList<QUrl>& parts, const QUrl& output, const QList<double>& fallbackSeconds,
                               const QList<std::optional<AudioPacketTimeline>>& heads)
{
    QList<double> starts;
    double running = 0;
    double outputSkip = 0;
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto start = heads.size() == parts.size() ? heads.at(i)
                                                        : AudioPacketTimeline::readStart(parts.at(i).toLocalFile());
        if (!start || start->indexedPackets <= 0 || start->frameSize <= 0 || start->sampleRate <= 0)
            return joinedPartStarts(parts, output, fallbackSeconds);
        // Part i's packets follow every earlier packet in the output, whose
        // first `outputSkip` seconds are hidden; its audio begins its own
        // priming after its first packet.
        if (i == 0)
            outputSkip = start->leadingSkip;
        starts.append(i == 0 ? 0.0 : std::max(0.0, running - outputSkip + start->leadingSkip));
        running += double(start->indexedPackets) * start->frameSize / start->sampleRate;
    }
    return starts;
}

qint64 moovExtraBytes(const ExportContext& context)
{
    // Everything the writers add to the moov, or place behind the media:
    // tags (the cover among them), chapter lists and texts, chapter pictures.
    qint64 extra = 4096;
    for (const MetadataItem& item : context.metadataItems) {
        extra += 64 + item.identifier.toUtf8().size();
        if (item.stringValue)
            extra += item.stringValue->toUtf8().size();
        if (item.dataValue)
            extra += item.dataValue->size();
    }
    for (const Bookmark& bookmark : context.bookmarks) {
        extra += 96 + 2 * bookmark.title.toUtf8().size();
        if (bookmark.artworkData)
            extra += 64 + bookmark.artworkData->size();
    }
    return extra;
}

void placeMoovAtFront(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    qint64 needed = 0;
    const MoovReserve::Outcome outcome = MoovReserve::settle(path, &needed);
    if (outcome == MoovReserve::Outcome::noRoom && MoovReserve::moovLeadsMedia(path)) {
        // The tags went straight into the room: the moov leads the media.
        roomLog(QStringLiteral("[FastStart] moov already at the front of '%1': no relocation pass").arg(name));
        MoovReserve::clearFreeBoxes(path);
        return;
    }
    if (outcome == MoovReserve::Outcome::settled) {
        roomLog(QStringLiteral("[FastStart] moov written into the room reserved at the front of '%1' (%2 bytes): "
                               "no relocation pass")
                    .arg(name)
                    .arg(needed));
        return;
    }
    if (outcome == MoovReserve::Outcome::tooSmall)
        roomLog(QStringLiteral("[FastStart] the room reserved at the front of '%1' is too small (%2 bytes needed): "
                               "relocating the moov")
                    .arg(name)
                    .arg(needed));
    MoovReserve::clearFreeBoxes(path);
    // The book keeps room beside its moov for the edits that follow.
    FastStartRelocator::relocate(path, true);
}

QString shortSourceText(const QStringList& fileNames, double missingSeconds, double claimedSeconds)
{
    QStringList names;
    for (const QString& name : fileNames)
        names << Localization::quoted(name);
    return Localization::text("export.error.shortSource",
                              "%1 is shorter than it claims: %2 s of its %3 s could not be read. Nothing was "
                              "built; replace the file or remove it from the book, then build again.")
        .arg(names.join(QStringLiteral(", ")), Localization::decimal(missingSeconds, 1),
             Localization::decimal(claimedSeconds, 1));
}

SourceDamage sourceDamage(const QString& path, const QString& problem, double claimedSeconds)
{
    const QString name = QFileInfo(path).fileName();
    // What its packets hold, read without decoding them.
    if (std::isfinite(claimedSeconds) && claimedSeconds > 0) {
        if (const auto scan = SourceSampleScan::read(path); scan && scan->sampleRate > 0) {
            const double held = double(scan->samples) / double(scan->sampleRate);
            // A frame or two is the encoders' rounding; more is audio the file does not have.
            if (claimedSeconds - held > 0.15) {
                roomLog(QStringLiteral("[Source] '%1' holds %2 s of the %3 s it claims: %4")
                            .arg(name)
                            .arg(held, 0, 'f', 3)
                            .arg(claimedSeconds, 0, 'f', 3)
                            .arg(problem));
                return {true, shortSourceText({name}, claimedSeconds - held, claimedSeconds)};
            }
        }
    }
    return {false, name + QStringLiteral(": ") + problem};
}

std::optional<SourceDamage> copiedSourceDamage(const QString& path, double claimedSeconds)
{
    std::optional<QString> problem;
    try {
        problem = Mp4MovieFile::open(path).sampleDataProblem();
    } catch (const std::exception& e) {
        // No MP4 file: its damage, if any, is for the tools that read it.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly) || file.read(8).mid(4) != "ftyp")
            return std::nullopt;
        problem = QString::fromUtf8(e.what());
    }
    if (!problem)
        return std::nullopt;
    return sourceDamage(path, *problem, claimedSeconds);
}

}
