#include "export/strategies/StrategySupport.h"

#include "export/strategies/AudioPacketTimeline.h"
#include "platform/Localization.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace StrategySupport {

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
    const QList<double> lengths = writtenPartLengths(parts, fallbackSeconds);
    const double skip = outputLeadingSkip(output);
    QList<double> starts;
    double running = 0;
    for (double length : lengths) {
        starts.append(std::max(0.0, running - skip));
        running += length;
    }
    return starts;
}

}
