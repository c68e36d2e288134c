/*
 * Builds the wording of the import's alerts as plain values and leaves showing them to the caller.
 * The strings are looked up on each call, so calling a function again after a language change
 * yields the new language. In the reports, counts and file lists are made first and then put into
 * translated formats by fill, whose numbered placeholders let a translation reorder them.
 * Functions with an optional result return none when there is nothing to tell the user.
 */
#include "ui/import/ImportTexts.h"

#include "platform/Localization.h"

namespace ImportTexts {

namespace {

// Shared by both capped lists and the tail line, which must agree on it.
constexpr int listedFiles = 8;

// Expects the full count, not the excess: 11 files give 11 - 8 = 3 more. Up to the limit the
// result is empty.
QString moreFilesLine(qsizetype count)
{
    if (count <= listedFiles)
        return {};
    const QString format = Localization::text(
        "import.report.more.files", "• … and %d more",
        "Tail line of a filename list when there are too many to show. %d = remaining count.");
    return fill(format, {QString::number(count - listedFiles)});
}

} // namespace

// The raw count picks the plural form, the localized one is the text put in. It is the only value,
// so a second placeholder in the format would come out empty.
QString fillPlural(const char* key, qint64 count, const char* one, const char* other)
{
    return fill(Localization::plural(key, count, one, other), {Localization::number(count)});
}

// Walks the format once and appends to a separate string. Inserted values are not scanned again,
// so a file name holding "%@" appears as it is. For "%2$@: %1$d" with the values 5 and a.mp3,
// index is 1 and then 0, giving "a.mp3: 5".
QString fill(const QString& format, const QStringList& values)
{
    QString out;
    out.reserve(format.size());
    int next = 0;
    qsizetype i = 0;
    while (i < format.size()) {
        // A percent sign at the very end is plain text; this test also keeps the later read of
        // format[i + 1] inside the string.
        if (format[i] != QLatin1Char('%') || i + 1 >= format.size()) {
            out += format[i++];
            continue;
        }
        qsizetype j = i + 1;
        int index = -1;
        // Positional "%N$".
        qsizetype k = j;
        while (k < format.size() && format[k].isDigit())
            ++k;
        // Digits count as a position only when a dollar sign follows. In "%2d" j stays on the 2,
        // no conversion matches there, and the text is copied unchanged. Positions start at 1 and
        // the list at 0, hence the - 1.
        if (k > j && k < format.size() && format[k] == QLatin1Char('$')) {
            index = format.mid(j, k - j).toInt() - 1;
            j = k + 1;
        }
        // Length modifier and conversion.
        if (j < format.size() && format[j] == QLatin1Char('l'))
            ++j;
        if (j < format.size() && (format[j] == QLatin1Char('d') || format[j] == QLatin1Char('@'))) {
            // Only unnumbered placeholders advance next, so numbered ones beside them don't shift
            // the order: "%2$@ %@" takes the second value, then the first. A position past the
            // list leaves an empty string.
            const int which = index >= 0 ? index : next++;
            out += which >= 0 && which < values.size() ? values[which] : QString();
            i = j + 1;
            continue;
        }
        // Both signs are consumed for one percent sign, so in "%%d" the second one doesn't start a
        // placeholder.
        if (format[i + 1] == QLatin1Char('%')) {
            out += QLatin1Char('%');
            i += 2;
            continue;
        }
        out += format[i++];
    }
    return out;
}

QString okButton()
{
    return Localization::text("alert.button.ok", "OK", "OK button");
}

ImportAlertText busyRefusal()
{
    return {Localization::text("library.import.busy.title", "Tolvane is busy"),
            Localization::text("library.import.busy.message",
                               "Another library operation is rewriting book records right now. Nothing was imported — "
                               "try again when it finishes."),
            false};
}

std::optional<ImportAlertText> m4bRefusal(ImportRules::M4BVerdict verdict)
{
    using V = ImportRules::M4BVerdict;
    // Each verdict has its own returning case and there is no default, so a compiler can point out
    // a verdict added later without a text.
    switch (verdict) {
    case V::accept:
        return std::nullopt;
    case V::mixedSelection:
        return ImportAlertText{
            Localization::text("alert.cannot.mix.formats.in.selection.title", "Cannot import M4B with other formats"),
            Localization::text("alert.cannot.mix.formats.in.selection.message",
                               "You selected both M4B zedudizok(s) and other audio files (MP3, M4A, etc.). M4B files "
                               "with embedded chapters cannot be mixed with other formats. Please select files of only "
                               "one type."),
            true};
    case V::cannotMixM4B:
        return ImportAlertText{
            Localization::text("alert.cannot.mix.m4b.title", "Cannot mix M4B with other formats"),
            Localization::text("alert.cannot.mix.m4b.message",
                               "You've already added M4B zedudizok(s). Please remove them first if you want to add "
                               "MP3/M4A files, or start a new project."),
            true};
    case V::cannotAddM4B:
        return ImportAlertText{
            Localization::text("alert.cannot.add.m4b.title", "Cannot add M4B to existing files"),
            Localization::text("alert.cannot.add.m4b.message",
                               "You've already added audio files (MP3, M4A, etc.). M4B zedudizoks with embedded "
                               "chapters cannot be mixed with other formats. Please remove existing files first or "
                               "start a new project."),
            true};
    }
    return std::nullopt;
}

// Names every failed video, without the limit of the other lists. An empty list would still give
// the title, over an empty message, so the caller decides whether there is anything to show.
ImportAlertText videoFailures(const QList<VideoExtractionFailure>& failures)
{
    QStringList lines;
    for (const VideoExtractionFailure& f : failures)
        lines << QStringLiteral("• ") + f.video.fileName() + QStringLiteral(": ") + f.message;
    return {Localization::text("video.extract.fail.title", "Some videos couldn’t be imported"),
            lines.join(QLatin1Char('\n')), true};
}

// Works for any list of files: nothingAdded uses it for both of its lists. Ten files give 8 names
// and a tail line for 2.
QString repairedFileList(const QList<QUrl>& repaired)
{
    QStringList lines;
    for (qsizetype i = 0; i < repaired.size() && i < listedFiles; ++i)
        lines << QStringLiteral("• ") + repaired[i].fileName();
    // Without this test a short list would end in a blank line, because moreFilesLine returns an
    // empty string for it.
    if (repaired.size() > listedFiles)
        lines << moreFilesLine(repaired.size());
    return lines.join(QLatin1Char('\n'));
}

QString unreadableFileList(const QList<TrackLoadOutcome::UnreadableFile>& unreadable)
{
    QStringList lines;
    for (qsizetype i = 0; i < unreadable.size() && i < listedFiles; ++i)
        lines << QStringLiteral("• ") + unreadable[i].url.fileName() + QStringLiteral(" — ")
                     + TrackLoadOutcome::message(unreadable[i].reason);
    if (unreadable.size() > listedFiles)
        lines << moreFilesLine(unreadable.size());
    return lines.join(QLatin1Char('\n'));
}

// Each non-empty list becomes one part, and a blank line separates the two. With both lists empty
// the title stands over an empty message. The warning field keeps its default, so the alert is
// informational.
ImportAlertText nothingAdded(const QList<QUrl>& notImportable, const QList<QUrl>& alreadyInBook)
{
    ImportAlertText text;
    text.title = Localization::text("import.nothingAdded.title", "Nothing was added",
                                    "Alert title when an import (a drop, Browse, Add) added no file to the book");
    QStringList parts;
    if (!notImportable.isEmpty())
        parts << fill(Localization::text("import.nothingAdded.notImportable",
                                         "Nothing in these is an audio or video file Tolvane can import:\n\n%@",
                                         "Alert text when what was dropped or chosen holds no importable file; %@ is "
                                         "the list of its names"),
                      {repairedFileList(notImportable)});
    if (!alreadyInBook.isEmpty())
        parts << fill(Localization::text("import.nothingAdded.alreadyInBook",
                                         "These files are in the book already:\n\n%@",
                                         "Alert text when every file of an import is in the open book already; %@ is "
                                         "the list of their names"),
                      {repairedFileList(alreadyInBook)});
    text.message = parts.join(QStringLiteral("\n\n"));
    return text;
}

std::optional<ImportAlertText> importReport(const QList<QUrl>& repaired,
                                            const QList<TrackLoadOutcome::UnreadableFile>& unreadable)
{
    const qsizetype r = repaired.size();
    const qsizetype u = unreadable.size();
    if (r == 0 && u == 0)
        return std::nullopt;
    ImportAlertText text;
    // One unreadable file is enough to make the whole report a warning; repairs alone stay
    // informational.
    text.warning = u > 0;
    if (r > 0 && u > 0) {
        text.title = Localization::text(
            "import.report.mixed.title", "Import finished with warnings",
            "Post-import alert title when some files were repaired and others couldn't be read");
        // The plural form follows the repaired count alone; the skipped count has the neutral
        // "file(s)". With 1 repaired and 3 skipped, the singular form is chosen and 3 fills %2$d.
        // The values must stay in the order of the placeholder numbers.
        text.message =
            fill(Localization::plural("import.report.mixed.message", r,
                                      "Tolvane repaired %1$d damaged file automatically. Another %2$d "
                                      "file(s) couldn't be read and were skipped.\n\nRepaired:\n%3$@\n\n"
                                      "Skipped:\n%4$@",
                                      "Tolvane repaired %1$d damaged files automatically. Another %2$d "
                                      "file(s) couldn't be read and were skipped.\n\nRepaired:\n%3$@\n\n"
                                      "Skipped:\n%4$@",
                                      "Post-import alert body mixing repairs and failures. %1$d = repaired "
                                      "count, %2$d = skipped count, %3$@ = repaired list, %4$@ = skipped list"),
                 {Localization::number(r), Localization::number(u), repairedFileList(repaired),
                  unreadableFileList(unreadable)});
    } else if (r > 0) {
        text.title = Localization::text(
            "import.report.repaired.only.title", "Tolvane recovered damaged files",
            "Post-import alert title when one or more files were auto-repaired and no files were skipped");
        text.message = fill(Localization::plural("import.report.repaired.only.message", r,
                                                 "%1$d file was automatically repaired during import and added to "
                                                 "your book:\n\n%2$@",
                                                 "%1$d files were automatically repaired during import and added to "
                                                 "your book:\n\n%2$@",
                                                 "Post-import alert body. %1$d = number of repaired files, %2$@ = "
                                                 "bullet list of filenames"),
                            {Localization::number(r), repairedFileList(repaired)});
    } else {
        text.title = Localization::text(
            "import.report.unreadable.only.title", "Some files couldn't be imported",
            "Post-import alert title when one or more files couldn't be read and no files were repaired");
        // Here the list is appended after filling, so the translated intro holds only the count;
        // in the other two branches the list is a value of the format.
        text.message = fill(Localization::plural("import.report.unreadable.only.intro", u,
                                                 "%1$d file couldn't be read and was skipped:",
                                                 "%1$d files couldn't be read and were skipped:",
                                                 "Post-import alert intro. %1$d = number of skipped files"),
                            {Localization::number(u)})
            + QStringLiteral("\n\n") + unreadableFileList(unreadable);
    }
    return text;
}

} // namespace ImportTexts
