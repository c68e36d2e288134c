#pragma once

// Small pieces the export strategies share: the phase texts, posting to the
// main thread, and the completion call of a finished build.

#include "export/service/ExportContext.h"
#include "export/strategies/AudioPacketTimeline.h"

#include <QString>

#include <functional>
#include <optional>

namespace StrategySupport {

enum class Phase { preparing, copying, encoding, merging, metadata, finalizing };
// The localised phase text ("Encoding audio…", ...).
QString phaseText(Phase phase);

// The bytes the book's tags, cover, chapter lists and pictures add to its moov:
// what a room kept for the moov at the front of a built file must hold beyond
// the muxer's own moov.
qint64 moovExtraBytes(const ExportContext& context);
// The last step of a build that kept such a room: the finished moov into the
// room (unless it is there already), or (without room enough) the relocation
// pass; stale copies of earlier moovs are cleared either way.
void placeMoovAtFront(const QString& path);

// Runs `work` on the main thread, asynchronously (at once when there is no application object).
void postToMain(std::function<void()> work);
// Posts the context's completion with success and its output.
void completeWithSuccess(const ExportContext& context);

// Where each joined part's audio begins in the output, from what was really
// written: each part's packet duration (priming and padding included) and
// the priming the output itself hides at its start. Parts that cannot be read
// count with `fallbackSeconds` (same index) instead.
QList<double> joinedPartStarts(const QList<QUrl>& parts, const QUrl& output, const QList<double>& fallbackSeconds = {});
// The same for parts joined by stream copy with even packet times (each
// packet one frame after the one before): from each part's packet count as
// its sample table states it, its frame and its priming, without reading the
// packets of the parts or of the output. Falls back to `joinedPartStarts`
// when a part does not state these.
// `heads`, when given, holds each part's `AudioPacketTimeline::readStart`.
QList<double> copiedPartStarts(const QList<QUrl>& parts, const QUrl& output, const QList<double>& fallbackSeconds = {},
                               const QList<std::optional<AudioPacketTimeline>>& heads = {});
// The packet duration of each part (fallback where unreadable).
QList<double> writtenPartLengths(const QList<QUrl>& parts, const QList<double>& fallbackSeconds = {});
// The seconds the output hides at its start (0 when unreadable).
double outputLeadingSkip(const QUrl& output);

// The text for sources that hold less audio than they claim: their names,
// the seconds missing and the seconds claimed.
QString shortSourceText(const QStringList& fileNames, double missingSeconds, double claimedSeconds);
// A copied source's damage found before anything is written: none when its
// sample tables lie inside its media (or it is no MP4 file); the text that
// names it with the seconds missing of the seconds it claims when it holds
// less audio than `claimedSeconds`; else what is wrong with its tables,
// behind its name.
struct SourceDamage {
    bool cutShort = false;
    QString text;
};
std::optional<SourceDamage> copiedSourceDamage(const QString& path, double claimedSeconds);
// The same for a problem already found in the source's sample tables.
SourceDamage sourceDamage(const QString& path, const QString& problem, double claimedSeconds);

}
