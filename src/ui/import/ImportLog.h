#pragma once

// The import's report in the diagnostic log: timing summary, final track
// order, chapter layout and source analysis, each a framed block of lines,
// and the sink the import writes them (and its "[Import]" lines) through.

#include "model/Bookmark.h"
#include "model/Track.h"
#include "model/ZedudizokSourceInfo.h"

#include <QByteArray>
#include <QList>
#include <QSize>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// Where the import's diagnostics go. The default writes to the shared export
// diagnostic log, which keeps nothing while no session is open.
struct ImportLogSink {
    std::function<bool()> isActive;
    std::function<void(const QString&)> log;    // one stamped line
    std::function<void(const QString&)> logRaw; // text without a stamp
    // The tags of the first track's file, written later (off the GUI thread).
    std::function<void(const QList<Track>&)> logDetectedTags;

    static ImportLogSink diagnosticLogger();
};

namespace ImportLog {

// Below one second "%.0f ms", else "%.2f s".
QString formatElapsed(double seconds);
// Whole seconds as "m:ss" or "h:mm:ss".
QString formatClock(double seconds);
// Rule, header, rule, body, rule.
QStringList frame(const QString& header, const QStringList& body);

QStringList timingSummaryLines(int fileCount, double collection, double loading, double total);
// Empty for no tracks.
QStringList finalTrackOrderLines(const QList<Track>& tracks);
// Empty for no bookmarks.
QStringList chapterLayoutLines(const QList<Bookmark>& bookmarks, const QList<Track>& tracks, bool initialImport);
// `imageSize` is the in-memory cover's size, used when the bytes give none.
QStringList sourceAnalysisLines(const ZedudizokSourceInfo& info, const std::optional<QByteArray>& artworkData,
                                const std::optional<QSize>& imageSize);

} // namespace ImportLog
