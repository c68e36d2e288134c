/*
 * Lays the finished validation records out as one plain text, and formats the sizes and times in
 * it. makeReportText writes a common head, then for each file a summary followed by the checks,
 * chapters and metadata. The counts are taken before the sections are written, because the verdict
 * stands above them. Chapter rows are judged here from their lengths, once for the summary and
 * once for their own line, so both places must keep the same limits.
 */
#include "export/validation/ExportValidationService.h"

#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <cmath>
#include <limits>

namespace report_text_detail {

// As wide as "[PASS] ", so lines without a status start in the same column as the text of those
// with one.
const QString indent(7, QLatin1Char(' '));

// Dots that bring the next column into line. The longest label gets three: with a width of 12, a
// label of 5 characters gets 10. The lower bound of zero guards against a label longer than the
// width.
QString leader(qsizetype width, qsizetype length)
{
    return QString(std::max<qsizetype>(width - length + 3, 0), QLatin1Char('.'));
}

QString bracket(ValidationStatus status)
{
    return QStringLiteral("[") + validationStatusText(status) + QStringLiteral("] ");
}

} // namespace report_text_detail

// Units are binary: 1536 bytes give "1.5 KB" and 1048576 give "1.00 MB".
QString ExportValidationService::formatSize(std::uint64_t bytes)
{
    const double megabytes = double(bytes) / 1048576.0;
    if (megabytes >= 1.0)
        return QString::asprintf("%.2f MB", megabytes);
    return QString::asprintf("%.1f KB", double(bytes) / 1024.0);
}

QString ExportValidationService::formatTime(double seconds)
{
    // Not finite or out of range: written as zero (callers pass finite, non-negative values).
    if (!std::isfinite(seconds) || std::fabs(seconds) >= 9.0e15)
        seconds = 0;
    // Fractions are cut off, not rounded: 59.9 gives "0m 59s" and 3725 gives "1h 02m 05s".
    const qint64 t = qint64(seconds);
    if (t < 3600)
        return QString::asprintf("%lldm %02llds", t / 60, t % 60);
    return QString::asprintf("%lldh %02lldm %02llds", t / 3600, (t % 3600) / 60, t % 60);
}

QString ExportValidationService::makeReportText(const QList<FileValidationReport>& reports,
                                                const ExportSettings& settings, const QDateTime& now)
{
    using namespace report_text_detail;
    const QString rule(60, QLatin1Char('='));
    QStringList lines;
    lines << QStringLiteral("EXPORT VALIDATION REPORT") << rule;
    lines << QStringLiteral("Date:    ") + QLocale().toString(now.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    lines << QStringLiteral("Format:  ") + rawValue(settings.outputFormat).toUpper();

    const qsizetype n = reports.size();
    for (qsizetype i = 0; i < n; ++i) {
        const FileValidationReport& r = reports.at(i);
        // A single file needs no numbered heading. With no reports the loop doesn't run and only
        // the common head is returned.
        if (n != 1)
            lines << QString() << rule
                  << QStringLiteral("FILE ") + QString::number(i + 1) + QStringLiteral(" of ") + QString::number(n);
        lines << QStringLiteral("File:    ") + QFileInfo(r.fileURL.toLocalFile()).fileName() + QStringLiteral("  (")
                + formatSize(r.fileSize) + QStringLiteral(")");

        // Chapters and checks are counted together. Metadata rows are not counted, whatever status
        // they show.
        int pass = 0, fail = 0, warn = 0, skip = 0;
        for (const ChapterComparisonEntry& c : r.chaptersComparison) {
            if (!c.actualTitle || !c.titleMatch || !c.actualDuration) {
                ++fail;
                continue;
            }
            // The two lengths are compared again because durationMatch can't tell a warning from a
            // failure. Both limits are inclusive: a difference of 2.0 s passes, 3.5 s and 5.0 s
            // warn, 5.1 s fails.
            const double d = std::fabs(c.expectedDuration - *c.actualDuration);
            if (d <= matchTolerance)
                ++pass;
            else if (d <= failureThreshold)
                ++warn;
            else
                ++fail;
        }
        for (const ValidationCheck& c : r.checks) {
            switch (c.status) {
            case ValidationStatus::pass: ++pass; break;
            case ValidationStatus::fail: ++fail; break;
            case ValidationStatus::warn: ++warn; break;
            case ValidationStatus::skip: ++skip; break;
            }
        }
        const QString summary = QStringLiteral("(%1 pass, %2 fail, %3 warn, %4 skip)")
                                    .arg(pass)
                                    .arg(fail)
                                    .arg(warn)
                                    .arg(skip);
        lines << QString();
        // One failure outranks any number of warnings, and skipped checks still allow the passing
        // headline.
        if (fail >= 1)
            lines << QStringLiteral("[FAIL] ") + QString::number(fail) + QStringLiteral(" FAILED  ") + summary;
        else if (warn >= 1)
            lines << QStringLiteral("[WARN] ") + QString::number(warn) + QStringLiteral(" WARNING")
                    + (warn == 1 ? QString() : QStringLiteral("S")) + QStringLiteral("  ") + summary;
        else
            lines << QStringLiteral("[PASS] ALL CHECKS PASSED  ") + summary;
        // Failed checks are repeated under the headline. Failed chapters add to its number but are
        // named only in their own section.
        for (const ValidationCheck& c : r.checks)
            if (c.status == ValidationStatus::fail)
                lines << QStringLiteral("  - ") + c.category + QStringLiteral(": ") + c.actual
                        + QStringLiteral("  expected: ") + c.expected;

        lines << QString() << QStringLiteral("---- CHECKS ") + QString(48, QLatin1Char('-'));
        // The widest category must be known before the first line is written, or the dots could
        // not line up the results.
        qsizetype widest = 0;
        for (const ValidationCheck& c : r.checks)
            widest = std::max(widest, c.category.size());
        for (const ValidationCheck& c : r.checks) {
            QString line = bracket(c.status) + c.category + QLatin1Char(' ') + leader(widest, c.category.size())
                + QLatin1Char(' ') + c.actual;
            if (c.status == ValidationStatus::fail)
                line += QStringLiteral("  expected: ") + c.expected;
            lines << line;
            // The detail is shown only where something needs explaining; a passed check keeps its
            // detail out of the text.
            if (c.status != ValidationStatus::pass && c.detail)
                lines << indent + *c.detail;
        }

        if (!r.chaptersComparison.isEmpty()) {
            const auto total = r.chaptersComparison.size();
            const auto found = std::count_if(r.chaptersComparison.begin(), r.chaptersComparison.end(),
                                             [](const ChapterComparisonEntry& c) { return c.actualTitle.has_value(); });
            const QString counts = QString::number(total) + QStringLiteral(" expected, ") + QString::number(found)
                + QStringLiteral(" actual");
            lines << QString()
                  << QStringLiteral("---- CHAPTERS (") + counts + QStringLiteral(") ")
                    + QString(std::max<qsizetype>(40 - counts.size(), 0), QLatin1Char('-'));
            for (const ChapterComparisonEntry& c : r.chaptersComparison) {
                // Padded to two places so that chapters 1 to 99 line up.
                const QString num = QString::asprintf("%2lld", static_cast<long long>(c.index));
                if (!c.actualTitle) {
                    lines << QStringLiteral("[FAIL] ") + num + QStringLiteral(". (missing from output)");
                } else if (!c.titleMatch) {
                    lines << QStringLiteral("[FAIL] ") + num + QStringLiteral(". \"") + *c.actualTitle
                            + QStringLiteral("\"  expected: \"") + c.expectedTitle + QStringLiteral("\"");
                } else {
                    const double actual = c.actualDuration.value_or(0);
                    const double d = std::fabs(c.expectedDuration - actual);
                    const ValidationStatus label = d <= matchTolerance ? ValidationStatus::pass
                        : d <= failureThreshold                        ? ValidationStatus::warn
                                                                       : ValidationStatus::fail;
                    // Titles fill a column of 30: one of 12 characters gets 18 dots, and one of 30
                    // or more still gets a single dot.
                    QString line = bracket(label) + num + QStringLiteral(". ") + c.expectedTitle + QLatin1Char(' ')
                        + QString(std::max<qsizetype>(30 - c.expectedTitle.size(), 1), QLatin1Char('.'))
                        + QLatin1Char(' ') + formatTime(actual);
                    if (label != ValidationStatus::pass) {
                        lines << line + QStringLiteral("  expected: ") + formatTime(c.expectedDuration);
                        // The times above lose their fractions, so the difference is given to a
                        // tenth: 62.9 s expected and 60.1 s found print as "1m 02s" and "1m 00s",
                        // with 2.8 s here.
                        lines << QStringLiteral("        Duration diff: ") + QString::asprintf("%.1f", d)
                                + QStringLiteral("s");
                    } else {
                        lines << line;
                    }
                }
            }
        }

        lines << QString() << QStringLiteral("---- METADATA ") + QString(46, QLatin1Char('-'));
        qsizetype widestLabel = 0;
        for (const MetadataEntry& e : r.metadataDump)
            widestLabel = std::max(widestLabel, e.label.size());
        for (const MetadataEntry& e : r.metadataDump) {
            const QString body = e.label + QLatin1Char(' ') + leader(widestLabel, e.label.size()) + QLatin1Char(' ')
                + e.actual;
            // A row without a status is information only, so it is indented in place of a bracket.
            if (!e.status) {
                lines << indent + body;
                continue;
            }
            QString line = bracket(*e.status) + body;
            // An expected value that is empty is spelled out, or the line would seem to break off
            // after "expected:".
            if (*e.status == ValidationStatus::fail && e.expected)
                line += QStringLiteral("  expected: ") + (e.expected->isEmpty() ? QStringLiteral("(empty)") : *e.expected);
            lines << line;
        }
        // Separates this file from the next; after the last one it makes the joined text end in a
        // line break.
        lines << QString();
    }
    return lines.join(QLatin1Char('\n'));
}
