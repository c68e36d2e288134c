/*
 * Turns the lines of a CUE sheet into chapters and, when the sheet names several audio files, fits
 * those chapters to the files of a book. parse() walks the lines once and holds a track's title
 * and start until the next TRACK or the end of the text, when the chapter is appended. The file of
 * each chapter is kept at the same index in a parallel list, handed on only when the names differ.
 * layOver() uses that list to shift times that restart in every file. The text of one warning is
 * shared by all three steps, so it works as a mark on the result.
 */
#include "import/sidecar/CueParser.h"

#include "import/sidecar/SidecarMatchingService.h"
#include "import/sidecar/SidecarParserRegistry.h"
#include "import/sidecar/SidecarText.h"

using SidecarText::trimmed;

namespace {
bool startsWithKeyword(QStringView line, QStringView keyword)
{
    return line.startsWith(keyword, Qt::CaseInsensitive);
}
}

// Also serves as a key: namesSeveralFiles() and layOver() find the warning by comparing its text,
// so parse() has to take it from here.
QString CueParser::multipleFilesMessage()
{
    return QStringLiteral("Multiple FILE directives found; using first file only");
}

// The warning counts as well as chapterFiles, because layOver() clears that list when it keeps one
// file's chapters but leaves the warning in place. After a full layover neither remains.
bool CueParser::namesSeveralFiles(const SidecarParseResult& result)
{
    if (result.format != SidecarFormat::cue)
        return false;
    const QString message = multipleFilesMessage();
    return !result.chapterFiles.isEmpty()
        || std::any_of(result.warnings.begin(), result.warnings.end(),
                       [&](const SidecarWarning& w) { return w.message == message; });
}

SidecarParseResult CueParser::layOver(const SidecarParseResult& result, const QList<BookFile>& bookFiles)
{
    // The code below reads chapterFiles[c] for every chapter c, so lists of unequal length are
    // handed back untouched.
    if (result.chapterFiles.isEmpty() || result.chapterFiles.size() != result.chapters.size())
        return result;
    QStringList named;
    for (const QString& file : result.chapterFiles)
        if (!named.contains(file))
            named.append(file);
    // Each named file's place in the book, each book file named once at most.
    QHash<QString, qsizetype> place;
    // Two names may match the same book file, such as 01.wav and 01.mp3 for one 01.m4b. The first
    // name takes it, and the second has to find another file or stay without a place.
    QSet<qsizetype> taken;
    for (const QString& file : named) {
        for (qsizetype i = 0; i < bookFiles.size(); ++i) {
            if (!taken.contains(i) && SidecarMatchingService::referencedFileMatches(file, bookFiles[i].url)) {
                place.insert(file, i);
                taken.insert(i);
                break;
            }
        }
    }
    std::optional<qsizetype> last;
    // Shifting needs a place for every named file and a length for each book file up to the last
    // one used, since a file's start is the sum of the lengths before it. A missing length further
    // on does not matter.
    bool timed = place.size() == named.size();
    for (qsizetype i = 0; timed && i < bookFiles.size(); ++i)
        if (taken.contains(i)) {
            last = i;
            for (qsizetype k = 0; k <= i; ++k)
                timed = timed && bookFiles[k].durationMs.has_value();
        }

    SidecarParseResult out = result;
    out.chapterFiles.clear();
    out.chapters.clear();
    if (timed && last) {
        // Entry i is where book file i starts, and one more entry marks the end. Lengths of 60000
        // and 90000 ms give 0, 60000 and 150000, so a chapter at 5000 in the second file starts at
        // 65000.
        QList<std::int64_t> offsets{0};
        for (const BookFile& f : bookFiles)
            offsets.append(offsets.last() + f.durationMs.value_or(0));
        for (qsizetype c = 0; c < result.chapters.size(); ++c) {
            NormalizedChapter chapter = result.chapters[c];
            chapter.startMs += offsets[place.value(result.chapterFiles[c])];
            out.chapters.append(chapter);
        }
        // The sheet's last track runs to the end of its file; when book files
        // follow it, to the end of the book (nothing is left out of a chapter).
        if (*last + 1 == bookFiles.size())
            out.chapters.last().endMs = offsets[*last + 1];
        const QString message = multipleFilesMessage();
        out.warnings.removeIf([&](const SidecarWarning& w) { return w.message == message; });
        return out;
    }
    // The sheet's times fit one of its files only.
    QString chosen = named.first();
    // When no named file is in the book, the choice stays with the first name.
    for (const QString& file : named)
        if (place.contains(file)) {
            chosen = file;
            break;
        }
    // These starts are not shifted: they count from the beginning of the chosen file.
    for (qsizetype c = 0; c < result.chapters.size(); ++c)
        if (result.chapterFiles[c] == chosen)
            out.chapters.append(result.chapters[c]);
    out.referencedAudioFile = chosen;
    return out;
}

// Adds up evidence: 50 for the extension, 30 for FILE with one of four types, 20 for an audio
// track and 20 for an index. That makes 120, hence the cap; the text alone reaches 70.
int CueParser::canParse(const QString& text, const QUrl& url) const
{
    int score = SidecarText::pathExtension(url).toLower() == QLatin1String("cue") ? 50 : 0;
    const auto has = [&](const char* needle) { return text.contains(QLatin1String(needle), Qt::CaseInsensitive); };
    if (has("FILE ") && (has(" WAVE") || has(" MP3") || has(" AIFF") || has(" FLAC")))
        score += 30;
    if (has("TRACK ") && has(" AUDIO"))
        score += 20;
    if (has("INDEX 01 ") || has("INDEX 00 "))
        score += 20;
    return std::min(score, 100);
}

// A quoted name runs to the next quote, so its spaces survive; an unquoted one ends at the first
// space, which cuts off the file type. A quote that is not closed gives none.
std::optional<QString> CueParser::readFile(QStringView line)
{
    if (!startsWithKeyword(line, u"FILE "))
        return std::nullopt;
    const QStringView rest = trimmed(line.mid(5));
    QString name;
    if (rest.startsWith(QLatin1Char('"'))) {
        const qsizetype close = rest.indexOf(QLatin1Char('"'), 1);
        if (close < 0)
            return std::nullopt;
        name = rest.mid(1, close - 1).toString();
    } else {
        const qsizetype space = rest.indexOf(QLatin1Char(' '));
        name = (space < 0 ? rest : rest.left(space)).toString();
        if (name.isEmpty())
            return std::nullopt;
    }
    // A leading slash, a colon as second character (a drive letter) or two dots anywhere in the
    // name give none, and parse() then leaves the FILE in force as it was.
    if (name.startsWith(QLatin1Char('/')) || (name.size() >= 2 && name[1] == QLatin1Char(':'))
        || name.contains(QLatin1String("..")))
        return std::nullopt;
    return name;
}

std::optional<QString> CueParser::readKeywordValue(QStringView line, QStringView keyword)
{
    if (!startsWithKeyword(line, keyword))
        return std::nullopt;
    const QStringView rest = trimmed(line.mid(keyword.size()));
    // Empty quotes give an empty string and not none, so an empty TITLE still counts as a title.
    // The size check keeps a lone quote from passing as both ends.
    if (rest.size() >= 2 && rest.startsWith(QLatin1Char('"')) && rest.endsWith(QLatin1Char('"')))
        return rest.mid(1, rest.size() - 2).toString();
    if (rest.isEmpty())
        return std::nullopt;
    return rest.toString();
}

std::optional<int> CueParser::readTrack(QStringView line)
{
    if (!startsWithKeyword(line, u"TRACK "))
        return std::nullopt;
    const QStringView rest = trimmed(line.mid(6));
    // The first piece of a split at spaces (empty pieces dropped).
    qsizetype b = 0;
    while (b < rest.size() && rest[b] == QLatin1Char(' '))
        ++b;
    qsizetype e = b;
    while (e < rest.size() && rest[e] != QLatin1Char(' '))
        ++e;
    return SidecarText::parseInt(rest.mid(b, e - b));
}

std::optional<std::int64_t> CueParser::readTime(QStringView text)
{
    const auto pieces = text.split(QLatin1Char(':'));
    if (pieces.size() != 3)
        return std::nullopt;
    const auto minutes = SidecarText::parseInt64(pieces[0]);
    const auto seconds = SidecarText::parseInt64(pieces[1]);
    const auto frames = SidecarText::parseInt64(pieces[2]);
    if (!minutes || !seconds || !frames)
        return std::nullopt;
    // The bounds come before the arithmetic, so the total cannot overflow: 14400 minutes are
    // 864000000 ms. Frames stop at 74 because 75 make a second.
    if (*minutes < 0 || *seconds < 0 || *frames < 0 || *minutes > 14'400 || *seconds > 59 || *frames > 74)
        return std::nullopt;
    // Frames are truncated to whole milliseconds: 03:25:37 is 180000 + 25000 + 493 = 205493.
    const std::int64_t frameMs = std::int64_t(double(*frames) * 1000.0 / 75.0);
    const std::int64_t total = *minutes * 60'000 + *seconds * 1'000 + frameMs;
    if (total > SidecarParserRegistry::maxTimestampMs)
        return std::nullopt;
    return total;
}

SidecarParseResult CueParser::parse(const QString& text, const QUrl& url) const
{
    SidecarParseResult result;
    result.format = SidecarFormat::cue;
    result.sourceURL = url;

    bool inHeader = true;
    int trackNumber = 0;
    std::optional<QString> title;
    std::optional<std::int64_t> pendingStart;
    bool stopped = false;
    // The FILE in force, and the one the pending start stands in.
    QString currentFile;
    QString pendingFile;
    QStringList chapterFiles;
    bool severalFiles = false;

    // Appends the track being left; false when the chapter limit stops the parse.
    const auto flushTrack = [&](int numberForTitle) {
        // A track without a readable INDEX 01 yields no chapter, and that does not stop the parse.
        if (!pendingStart)
            return true;
        if (result.chapters.size() >= SidecarParserRegistry::maxChapters) {
            result.warnings.append(SidecarWarning::warning(SidecarParserRegistry::chapterLimitMessage()));
            return false;
        }
        const QString chapterTitle = title ? *title : QStringLiteral("Track %1").arg(numberForTitle);
        result.chapters.append(NormalizedChapter::make(chapterTitle, *pendingStart));
        chapterFiles.append(pendingFile);
        return true;
    };

    const auto lines = SidecarText::splitLines(text);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int lineNumber = int(index + 1);
        const QStringView line = trimmed(lines[index]);
        if (line.isEmpty() || startsWithKeyword(line, u"REM "))
            continue;

        if (auto file = readFile(line)) {
            // Another file's times start again at 0:00; each chapter keeps
            // the file its INDEX 01 stands in.
            if (result.referencedAudioFile) {
                result.warnings.append(SidecarWarning::warning(multipleFilesMessage(), lineNumber));
                // Once set, the flag holds to the end of the sheet, even if a later FILE repeats
                // the name before it.
                severalFiles = severalFiles || *file != currentFile;
            } else {
                result.referencedAudioFile = *file;
            }
            currentFile = *file;
            continue;
        }

        // The track being left is appended before its fields are cleared. Until then its TITLE and
        // INDEX 01 may come in either order.
        if (auto number = readTrack(line)) {
            if (!flushTrack(inHeader ? 0 : trackNumber)) {
                stopped = true;
                break;
            }
            inHeader = false;
            title.reset();
            pendingStart.reset();
            trackNumber = *number;
            continue;
        }

        // A TITLE ahead of the first TRACK names the whole sheet and must not become a chapter
        // title.
        if (inHeader) {
            if (readKeywordValue(line, u"PERFORMER ") || readKeywordValue(line, u"TITLE "))
                continue;
        } else if (auto value = readKeywordValue(line, u"TITLE ")) {
            title = *value;
            continue;
        }

        if (startsWithKeyword(line, u"INDEX 01 ")) {
            if (auto time = readTime(trimmed(line.mid(9)))) {
                pendingStart = *time;
                // The file is noted together with the start, because a FILE line may come before
                // the next TRACK line; by the time this track is appended, currentFile can already
                // name the next file.
                pendingFile = currentFile;
            }
        }
    }

    // No TRACK line follows the last track, so it is appended here. After a stop the pending start
    // is still set, and another call would add the limit warning twice.
    if (!stopped)
        flushTrack(inHeader ? int(result.chapters.size() + 1) : trackNumber);
    if (severalFiles)
        result.chapterFiles = chapterFiles;

    if (result.chapters.isEmpty())
        result.warnings.append(SidecarWarning::error(QStringLiteral("No chapters found in CUE file")));
    if (!result.referencedAudioFile)
        result.warnings.append(SidecarWarning::warning(QStringLiteral("No FILE directive found")));
    return result;
}
