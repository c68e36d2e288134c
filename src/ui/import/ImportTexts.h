#pragma once

// The texts the import shows: the busy refusal, the three M4B refusals, the
// failed-video alert and the post-import report, each in the active
// language. Plain functions; the alerts that show them live in ImportAlerts.

#include "import/TrackLoadOutcome.h"
#include "ui/import/ImportRules.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

struct ImportAlertText {
    QString title;
    QString message;
    bool warning = false; // warning style, else informational
    bool operator==(const ImportAlertText&) const = default;
};

// A video the import could not turn into audio, with the reason.
struct VideoExtractionFailure {
    QUrl video;
    QString message;
    bool operator==(const VideoExtractionFailure&) const = default;
};

namespace ImportTexts {

// Fills "%1$d", "%2$@", "%d", "%ld" and "%@" placeholders in one pass (a
// value that itself holds a placeholder stays as it is); unnumbered ones
// take the values in order.
QString fill(const QString& format, const QStringList& values);

// A count text in the form `count` takes in the active language, its number
// filled in as the language writes numbers.
QString fillPlural(const char* key, qint64 count, const char* one, const char* other);

QString okButton();

ImportAlertText busyRefusal();
// None for `accept`.
std::optional<ImportAlertText> m4bRefusal(ImportRules::M4BVerdict verdict);

// "• name: reason" lines joined with a line feed.
ImportAlertText videoFailures(const QList<VideoExtractionFailure>& failures);

// At most 8 "• name" lines, then "• … and N more".
QString repairedFileList(const QList<QUrl>& repaired);
// At most 8 "• name — reason" lines, then "• … and N more".
QString unreadableFileList(const QList<TrackLoadOutcome::UnreadableFile>& unreadable);
// An import that added nothing: the items given that hold nothing
// importable, and the files that are in the book already.
ImportAlertText nothingAdded(const QList<QUrl>& notImportable, const QList<QUrl>& alreadyInBook);
// Title, text and style of the post-import report; none when both lists are empty.
std::optional<ImportAlertText> importReport(const QList<QUrl>& repaired,
                                            const QList<TrackLoadOutcome::UnreadableFile>& unreadable);

} // namespace ImportTexts
