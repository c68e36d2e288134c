/*
 * Writes tags, chapters and a cover into an MP4 audiobook with ffmpeg, copying the audio rather
 * than encoding it again. Tag items become flag/value pairs, the pairs and the chapters become one
 * FFMETADATA1 text, and a copy pass joins that text to the book's first audio stream. The steps
 * after it work on the result in a temporary folder: the cover, the brand, the atoms ffmpeg leaves
 * out, the chapter pictures and the place of the moov. The book itself is replaced last, so a
 * failure in an earlier step leaves it as it was. The plain chapter text is a separate, line-based
 * format that the pass does not use.
 */
#include "export/tags/DefaultMetadataWritingService.h"

#include "export/encoding/FFmpegAudioEncoder.h"

#include "mp4/FastStartRelocator.h"
#include "mp4/FtypPatcher.h"
#include "mp4/Mp4FileHandle.h"
#include "export/tags/MP4ToolServices.h"
#include "export/tags/MetadataToolSupport.h"
#include "import/tags/LanguageCodeMapper.h"
#include "media/BinaryResolver.h"
#include "media/BlockingBridge.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>
#include <map>

namespace {

namespace mts = MetadataToolSupport;

qint64 ffmetaRoundMs(double seconds)
{
    return qint64(std::round(seconds * 1000.0)); // halves away from zero
}

} // namespace

// ----------------------------------------------------------- chapter text

QString DefaultMetadataWritingService::makeChaptersText(const QList<ChapterInfo>& chapters) const
{
    // One line per chapter: the start, a space, the title. A start of 3725.5 s splits into 1 hour,
    // 2 minutes (125.5 / 60, cut) and 5.5 seconds, and is written as 01:02:05.500. Hours are
    // padded to two digits but not limited to them, so 100 hours takes three.
    QString text;
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        const ChapterInfo& chapter = chapters.at(i);
        // Starts are seconds from the file's start; anything else is written as 0.
        const double t = std::isfinite(chapter.startTime) && chapter.startTime > 0 ? chapter.startTime : 0.0;
        const qint64 hours = qint64(t / 3600.0);
        const qint64 minutes = qint64(std::fmod(t, 3600.0) / 60.0);
        const double inMinute = std::fmod(t, 60.0);
        // The whole seconds come off first, and the rest is cut to milliseconds. The clamp to 999
        // is needed because of the bias: at 1.9999999999 s it lifts the fraction to 1000, which
        // would be written with a fourth digit.
        const qint64 seconds = qint64(std::floor(inMinute));
        // The tiny bias keeps 1.001 s from reading as 1.000 s through binary rounding.
        const qint64 millis = std::min<qint64>(999, qint64((inMinute - double(seconds)) * 1000.0 + 1e-6));
        // The title is checked after cleaning, so one made up of characters the sanitizer removes
        // gets the fallback too. Its number is the position in the list, counted from 1: the third
        // chapter becomes "Chapter 3".
        QString title = sanitizer.clean(chapter.title, MetadataSanitizer::FieldKind::chapterTitle);
        if (title.isEmpty())
            title = QStringLiteral("Chapter %1").arg(i + 1);
        text += QString::asprintf("%02lld:%02lld:%02lld.%03lld ", static_cast<long long>(hours),
                                  static_cast<long long>(minutes), static_cast<long long>(seconds),
                                  static_cast<long long>(millis))
            + title + QLatin1Char('\n');
    }
    return text;
}

// --------------------------------------------------------- FFMETADATA1 file

std::optional<QString> DefaultMetadataWritingService::ffmetadataKey(const QString& flag)
{
    // Gives the FFMETADATA1 key of a flag, or none, in which case makeFFMetadataFile leaves the
    // flag out. The track, disk and type flags are not listed because that method handles them
    // before it looks here. The sort forms and "encoded by" are listed although itemsFfmpegDrops
    // returns them as well: the key alone does not get them into the MP4 file.
    static const std::map<QString, QString> keys{
        {QStringLiteral("-song"), QStringLiteral("title")},
        {QStringLiteral("-artist"), QStringLiteral("artist")},
        {QStringLiteral("-album"), QStringLiteral("album")},
        {QStringLiteral("-albumartist"), QStringLiteral("album_artist")},
        {QStringLiteral("-writer"), QStringLiteral("composer")},
        {QStringLiteral("-year"), QStringLiteral("date")},
        {QStringLiteral("-genre"), QStringLiteral("genre")},
        {QStringLiteral("-comment"), QStringLiteral("comment")},
        {QStringLiteral("-description"), QStringLiteral("description")},
        {QStringLiteral("-longdesc"), QStringLiteral("synopsis")},
        {QStringLiteral("-lyrics"), QStringLiteral("lyrics")},
        {QStringLiteral("-grouping"), QStringLiteral("grouping")},
        {QStringLiteral("-copyright"), QStringLiteral("copyright")},
        {QStringLiteral("-encodedby"), QStringLiteral("encoded_by")},
        {QStringLiteral("-sortname"), QStringLiteral("sort_name")},
        {QStringLiteral("-sortartist"), QStringLiteral("sort_artist")},
        {QStringLiteral("-sortalbum"), QStringLiteral("sort_album")},
        {QStringLiteral("-sortalbumartist"), QStringLiteral("sort_album_artist")},
    };
    const auto it = keys.find(flag);
    if (it == keys.end())
        return std::nullopt;
    return it->second;
}

QString DefaultMetadataWritingService::stripControlCharacters(const QString& text)
{
    // Goes by whole code points, so a character beyond the first plane is not split into
    // surrogates. Of the control characters only the line feed stays, which escapeFFMetadataValue
    // can express. Tab and carriage return go: "a\r\nb" becomes "a\nb", while two words with just
    // a tab between them are joined.
    QString out;
    out.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        const bool drop = (c < 0x20 && c != 0x0A) || c == 0x7F || (c >= 0x80 && c <= 0x9F);
        if (!drop)
            out += QString::fromUcs4(&c, 1);
    }
    // Invisible formatting follows the rule every other text does.
    return MetadataSanitizer::withoutBidiControls(MetadataSanitizer::withoutZeroWidth(out));
}

QString DefaultMetadataWritingService::escapeFFMetadataValue(const QString& value)
{
    // Puts a backslash before the characters that mean something in FFMETADATA1. The backslash
    // itself has to be first: handled later, it would double the ones added for the other
    // characters. The value A=B\C becomes A=B\\C and then A\=B\\C.
    QString v = stripControlCharacters(value);
    v.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    v.replace(QLatin1Char('='), QStringLiteral("\\="));
    v.replace(QLatin1Char(';'), QStringLiteral("\\;"));
    v.replace(QLatin1Char('#'), QStringLiteral("\\#"));
    // A backslash right before the line break keeps it inside the value. Without it the value
    // would end there and the next line would be read as a new key.
    v.replace(QLatin1Char('\n'), QStringLiteral("\\\n"));
    return v;
}

QString DefaultMetadataWritingService::makeFFMetadataFile(const QStringList& args, const QList<ChapterInfo>& chapters,
                                                          double bookDuration)
{
    // The first line is the signature by which ffmpeg knows the format. The tags of the whole file
    // must stand before the first [CHAPTER], because keys after a section header belong to that
    // section; track and disc are therefore added before the chapter loop.
    QStringList lines{QStringLiteral(";FFMETADATA1")};
    std::optional<QString> track, tracks, disk, disks;
    // Flags and values alternate. The bound i + 1 skips a last flag that has no value. When -track
    // or one of the other number flags is given twice, the later value wins.
    for (qsizetype i = 0; i + 1 < args.size(); i += 2) {
        const QString& flag = args.at(i);
        const QString& value = args.at(i + 1);
        if (flag == QLatin1String("-track"))
            track = value;
        else if (flag == QLatin1String("-tracks"))
            tracks = value;
        else if (flag == QLatin1String("-disk"))
            disk = value;
        else if (flag == QLatin1String("-disks"))
            disks = value;
        else if (flag == QLatin1String("-type")) {
            // This one value becomes media_type=2; for any other type no line is written.
            if (value == QLatin1String("zedudizok"))
                lines << QStringLiteral("media_type=2");
        } else if (const auto key = ffmetadataKey(flag)) {
            lines << *key + QLatin1Char('=') + escapeFFMetadataValue(value);
        }
    }
    // Number and total arrive as two flags but share one key: -track 3 and -tracks 12 give
    // track=3/12, and -track 3 alone gives track=3/0. A total without a number is not written. The
    // disc line follows the same rule.
    if (track)
        lines << QStringLiteral("track=") + *track + QLatin1Char('/') + tracks.value_or(QStringLiteral("0"));
    if (disk)
        lines << QStringLiteral("disc=") + *disk + QLatin1Char('/') + disks.value_or(QStringLiteral("0"));

    const qint64 durationMs = ffmetaRoundMs(bookDuration);
    for (qsizetype i = 0; i < chapters.size(); ++i) {
        // A chapter lasts until the next one starts, and the last one until the end of the book. A
        // negative start is written as 0.
        const qint64 start = std::max<qint64>(0, ffmetaRoundMs(chapters.at(i).startTime));
        const qint64 rawEnd = i + 1 < chapters.size() ? ffmetaRoundMs(chapters.at(i + 1).startTime) : durationMs;
        // The end is at least 1 ms after the start, so no chapter is empty or runs backwards. With
        // two chapters at 5.0 s the first gets START=5000 and END=5001; a last chapter that starts
        // beyond the book's duration is handled the same way.
        const qint64 end = std::max(start + 1, rawEnd);
        lines << QString() << QStringLiteral("[CHAPTER]") << QStringLiteral("TIMEBASE=1/1000")
              << QStringLiteral("START=%1").arg(start) << QStringLiteral("END=%1").arg(end)
              << QStringLiteral("title=") + escapeFFMetadataValue(chapters.at(i).title);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

double DefaultMetadataWritingService::resolveBookDuration(const QString& path, const QList<ChapterInfo>& chapters)
{
    // The duration is needed only as the end of the last chapter, so a book without chapters does
    // not load the file. When the duration cannot be read, or is not a finite positive number, the
    // last chapter gets one second: a start of 120 s gives 121, written as END=121000.
    if (chapters.isEmpty())
        return 0;
    const std::optional<double> duration = BlockingAssetLoaders::loadDurationBlocking(path);
    if (duration && std::isfinite(*duration) && *duration > 0)
        return *duration;
    return chapters.last().startTime + 1.0;
}

QList<DefaultMetadataWritingService::Item> DefaultMetadataWritingService::itemsFfmpegDrops(const QStringList& args)
{
    // The flags whose values are written as atoms once ffmpeg is done, with the atom each goes
    // into. The encoding tool has no key in ffmetadataKey, so this is its only way into the file.
    // The items keep the order of the arguments.
    static const std::map<QString, QString> atoms{
        {QStringLiteral("-sortname"), QStringLiteral("sonm")},
        {QStringLiteral("-sortartist"), QStringLiteral("soar")},
        {QStringLiteral("-sortalbum"), QStringLiteral("soal")},
        {QStringLiteral("-sortalbumartist"), QStringLiteral("soaa")},
        {QStringLiteral("-encodedby"), QStringLiteral("\u00A9enc")},
        {QStringLiteral("-tool"), QStringLiteral("\u00A9too")},
    };
    QList<Item> items;
    for (qsizetype i = 0; i + 1 < args.size(); i += 2)
        if (const auto it = atoms.find(args.at(i)); it != atoms.end())
            items.append({it->second, args.at(i + 1)});
    return items;
}

// ------------------------------------------------------ ffmpeg metadata pass

void DefaultMetadataWritingService::runFFmpegMetadataPass(const QList<MetadataItem>& items,
                                                          const QList<ChapterInfo>& chapters, const QString& path,
                                                          bool faststart, bool writeOwnAtoms, const QString& label,
                                                          const CancellationToken* cancelToken,
                                                          const std::optional<QString>& sessionBackup)
{
    // Eight characters of a new UUID mark the log lines of one run. The copy pass gets the same
    // mark, so its lines can be matched to this run.
    const QString logTag = mts::newUuid().left(8);
    const QString prefix = QStringLiteral("[%1 %2] ").arg(label, logTag);
    // Returns before a work folder exists, so there is nothing to clean up and the book is not
    // touched.
    if (items.isEmpty() && chapters.isEmpty()) {
        mts::log(prefix + QStringLiteral("nothing to write \u2014 skipping"));
        return;
    }
    mts::log(prefix + QStringLiteral("enter: %1 items + %2 chapters \u00B7 file=%3")
                          .arg(items.size())
                          .arg(chapters.size())
                          .arg(QFileInfo(path).fileName()));

    const QString folder = mts::makeWorkFolder(QString());
    std::optional<AnyMetadataArgsResult> tags;
    // Runs on every way out, exceptions included. It refers to `tags` because that is filled
    // later: if building the arguments throws, there is only the folder to remove. It must be
    // declared after `folder` and `tags`, so that it is destroyed before them and can still read
    // both.
    struct Cleanup {
        const QString& folder;
        std::optional<AnyMetadataArgsResult>& tags;
        ~Cleanup()
        {
            if (tags)
                removeCoverTempFile(*tags, QString());
            mts::removeTemporaryItem(folder);
        }
    } cleanup{folder, tags};

    tags = buildAnyMetadataArgs(items);
    const double duration = resolveBookDuration(path, chapters);
    const QString text = makeFFMetadataFile(tags->args, chapters, duration);
    const QString metadataFile = QDir(folder).filePath(QStringLiteral("metadata.ffmeta"));
    mts::writeTextFile(metadataFile, text);
    mts::log(prefix + QStringLiteral("FFMETADATA1: %1 bytes \u00B7 %2 chapter blocks").arg(text.size()).arg(chapters.size()));

    // `current` names the newest intermediate file. A later step either edits that file in place
    // or writes another one and moves the name on to it.
    QString current = QDir(folder).filePath(QStringLiteral("meta-no-cover.m4b"));
    runFFmpegCopyPass(path, metadataFile, current, !items.isEmpty(), !chapters.isEmpty(), tags->language, faststart,
                      label, logTag, cancelToken);

    // The cover needs a run of its own because the copy pass maps nothing but audio. The result
    // gets a new file name, as ffmpeg cannot write to the file it is reading.
    if (tags->coverFile) {
        mts::log(prefix + QStringLiteral("cover pass starting"));
        const auto ffmpeg = m_resolver.resolvePreferred(QStringLiteral("ffmpeg"));
        if (!ffmpeg)
            throw MP4ArtService::Error::binaryNotFound();
        const QString output =
            QDir(folder).filePath(QStringLiteral("ffmpeg-cover-") + mts::newUuid() + QStringLiteral(".m4b"));
        // A path that is refused here ends the whole pass instead of leaving out the cover, so the
        // book is not replaced by a version without one.
        if (!mts::isSafeToolPath(current) || !mts::isSafeToolPath(*tags->coverFile) || !mts::isSafeToolPath(output))
            throw MP4ArtService::Error::operationFailed(QStringLiteral("Invalid path for FFmpeg cover embedding"));
        const auto result = mts::run(m_resolver, *ffmpeg,
                                     MP4ArtService::ffmpegCoverArguments(current, *tags->coverFile, output),
                                     QStringLiteral("ffmpeg"), current, cancelToken);
        if (result.exitCode != 0)
            throw MP4ArtService::Error::operationFailed(QStringLiteral("FFmpeg cover fallback failed: ") + result.err);
        mts::log(prefix + QStringLiteral("cover pass OK"));
        current = output;
    }

    // The "ipod" muxer writes the brand "M4A "; a book keeps "M4B ".
    if (QFileInfo(path).suffix().compare(QLatin1String("m4b"), Qt::CaseInsensitive) == 0)
        FtypPatcher::patchMajorBrandToM4B(current);

    // ffmpeg does not write the sort forms, "encoded by", the encoding tool
    // or the publisher: they go in as the service's own atoms.
    QList<Item> ownItems = itemsFfmpegDrops(tags->args);
    // The publisher is added in any case. The other pairs, and the language in the call below, are
    // written only when the caller asks for the service's own atoms; the values from
    // itemsFfmpegDrops do not depend on that switch.
    for (const Item& pair : tags->ffmpegMetadata)
        if (writeOwnAtoms || pair.first == QStringLiteral("\u00A9pub"))
            ownItems.append(pair);
    writeLanguageAndCustomAtoms(writeOwnAtoms ? tags->language : std::nullopt, ownItems, current);

    writeChapterArtwork(chapters, tags->coverFile, current, cancelToken);
    // The cover pass and the picture track leave the moov at the end again.
    if (faststart)
        FastStartRelocator::relocate(current);
    // The first step that changes the book, so `current` has to be complete by now, the moov
    // included. The file lies in the work folder, which is deleted when this method returns; the
    // replacement must be finished by then.
    m_hooks.replace(path, current, sessionBackup, cancelToken);
    mts::log(prefix + QStringLiteral("exit: ")
             + (faststart ? QStringLiteral("in-place update completed")
                          : QStringLiteral("moov left at end for FastStartRelocator")));
}

void DefaultMetadataWritingService::runFFmpegCopyPass(const QString& input, const QString& metadataFile,
                                                      const QString& output, bool hasTags, bool hasChapters,
                                                      const std::optional<QString>& language, bool faststart,
                                                      const QString& label, const QString& logTag,
                                                      const CancellationToken* cancelToken)
{
    const QString prefix = QStringLiteral("[%1 %2] ").arg(label, logTag);
    const QString ffmpeg = mts::findTool(m_resolver, QStringLiteral("ffmpeg"));
    // Input 0 is the book and input 1 the metadata text, and the numbers after the map options
    // follow that order. Without new tags or new chapters the number is 0, which carries over the
    // book's own: a run with chapters only uses -map_metadata 0 and -map_chapters 1. Mapping 0:a:0
    // takes the first audio stream alone, so an existing picture or text track is left behind.
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-nostats"), QStringLiteral("-i"), input,
                     QStringLiteral("-i"), metadataFile, QStringLiteral("-map"), QStringLiteral("0:a:0"),
                     QStringLiteral("-map_metadata"), hasTags ? QStringLiteral("1") : QStringLiteral("0"),
                     QStringLiteral("-map_chapters"), hasChapters ? QStringLiteral("1") : QStringLiteral("0"),
                     QStringLiteral("-c"), QStringLiteral("copy")};
    if (faststart)
        args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    // The language is a property of the audio stream, hence s:a:0. One that has no ISO 639-2 code
    // is left out and the pass goes on.
    if (language && !language->isEmpty())
        if (const auto code = LanguageCodeMapper::resolveISO6392(*language); code && !code->isEmpty())
            args << QStringLiteral("-metadata:s:a:0") << QStringLiteral("language=") + *code;
    // The copy ends where the book's audio does, to the sample.
    args << FFmpegAudioEncoder::movieTimescaleArguments(FFmpegAudioEncoder::audioSampleRate(input))
         << QStringLiteral("-f") << QStringLiteral("ipod") << QStringLiteral("-y") << output;

    QElapsedTimer timer;
    timer.start();
    const auto result = mts::run(m_resolver, ffmpeg, args, QStringLiteral("ffmpeg"), input, cancelToken);
    // Both are checked because a process that was killed has no exit code of its own; further down
    // the number is reported as a signal in that case.
    if (result.exitCode == 0 && !result.crashed) {
        mts::log(prefix + QStringLiteral("ffmpeg pass OK in ") + mts::elapsed(timer));
        return;
    }
    const QString reason = result.crashed ? QStringLiteral("signal") : QStringLiteral("exit");
    mts::log(prefix + QStringLiteral("ffmpeg pass FAILED: %1=%2 elapsed=%3 stderrLen=%4 stdoutLen=%5")
                          .arg(reason)
                          .arg(result.exitCode)
                          .arg(mts::elapsed(timer))
                          .arg(result.err.size())
                          .arg(result.out.size()));
    if (!result.err.isEmpty())
        mts::log(prefix + QStringLiteral("ffmpeg stderr: ") + result.err.left(800));
    if (!result.out.isEmpty())
        mts::log(prefix + QStringLiteral("ffmpeg stdout: ") + result.out.left(400));
    // The arguments are joined with spaces and not quoted, so a path with spaces needs quotes
    // before this line can be run by hand.
    mts::log(prefix + QStringLiteral("ffmpeg cmd: ") + (QStringList{ffmpeg} + args).join(QLatin1Char(' ')));
    // The error text takes stderr first, where ffmpeg reports its errors, then stdout, and only
    // the signal or exit number when both are empty.
    QString detail;
    if (!result.err.isEmpty())
        detail = result.err.left(400);
    else if (!result.out.isEmpty())
        detail = result.out.left(400);
    else
        detail = (result.crashed ? QStringLiteral("killed by signal %1") : QStringLiteral("exit %1")).arg(result.exitCode)
            + QStringLiteral(" \u2014 no output captured");
    // The detail is put in last because it is ffmpeg's own output: a "%1" in it would otherwise be
    // taken for a placeholder by the next arg().
    throw MetadataWritingError::mp4tagsFailed(
        QStringLiteral("FFmpeg %1 pass failed (%2 %3): %4").arg(label, reason).arg(result.exitCode).arg(detail));
}
