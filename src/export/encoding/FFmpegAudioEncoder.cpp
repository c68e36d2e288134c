/*
 * Groundwork that ffmpeg runs over audio sources build on: checking paths, reading a failed run's
 * messages, turning times into progress, writing concat lists and finding the sources' formats.
 * Most of it is static and works on its arguments alone; run() is where arguments go to the
 * wrapper and its path refusals become this encoder's own error type. The state that changes
 * during a format lookup is the optional SourceFormatMemo, which has its own lock. A lookup goes
 * from the cheapest answer to the dearest: the track's cached facts, the memo, ffprobe, then a
 * guess from the file name.
 */
#include "export/encoding/FFmpegAudioEncoder.h"

#include "platform/ExportDiagnosticLogger.h"
#include "media/BlockingBridge.h"
#include "media/FFprobeInspector.h"
#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QUuid>

#include <algorithm>
#include <cmath>

// The token's own flag is asked first, so a direct cancel counts without calling the check. The
// check runs on whichever thread polls the token and must be fit to be called there; an empty one
// adds nothing.
bool LinkedFFmpegCancellationToken::isCancelled() const
{
    return FFmpegCancellationToken::isCancelled() || (m_check && m_check());
}

FFmpegAudioEncoder::FFmpegAudioEncoder(std::shared_ptr<FFmpegWrapper> wrapper,
                                       std::shared_ptr<FFprobeInspector> inspector, WorkerCountFunction workerCount)
    : m_wrapper(std::move(wrapper)), m_inspector(std::move(inspector)), m_workerCount(std::move(workerCount))
{
    // Null arguments are replaced here, so wrapper() and inspector() can dereference their
    // pointers without a test.
    if (!m_wrapper)
        m_wrapper = std::make_shared<FFmpegWrapper>();
    if (!m_inspector)
        m_inspector = std::make_shared<FFprobeInspector>();
}

int FFmpegAudioEncoder::processorCount() const
{
    // A stored count of 0, the default, or less means that Qt is asked. The floor of 1 keeps later
    // arithmetic valid whatever Qt answers.
    return m_processorCount > 0 ? m_processorCount : std::max(QThread::idealThreadCount(), 1);
}

int FFmpegAudioEncoder::workerCount(int jobCount) const
{
    // Without an installed function one processor is left free: of 8 processors 7 are used, so 20
    // jobs get 7 workers and 3 jobs get 3.
    int count = m_workerCount ? m_workerCount(jobCount) : std::max(processorCount() - 1, 1);
    // The upper bound is raised to 1 for an empty job list, because std::clamp is undefined when
    // its upper bound lies below its lower one.
    return std::clamp(count, 1, std::max(jobCount, 1));
}

QString FFmpegAudioEncoder::validatePath(const QUrl& url)
{
    // For a URL that is not a local file only the path part is kept, and it must pass the same
    // checks.
    return validatePath(url.isLocalFile() ? url.toLocalFile() : url.path());
}

QStringList FFmpegAudioEncoder::sourceAudioMap(int input)
{
    // Input 1 gives "-map 1:a:0". Without a trailing question mark the map is mandatory, so ffmpeg
    // fails on an input that has no audio stream.
    return {QStringLiteral("-map"), QString::number(input) + QStringLiteral(":a:0")};
}

QString FFmpegAudioEncoder::validatePath(const QString& path)
{
    // ffmpeg would read an argument such as "-y.mp3" as an option. Absolute paths cannot run into
    // this.
    if (path.startsWith(QLatin1Char('-')))
        throw FFmpegEncoderError::invalidPath(QStringLiteral("Path cannot start with dash: ") + path);
    const QString standardized = QDir::cleanPath(path);
    // System calls end a path at its first null byte, so a different, shorter path than the one
    // checked would be opened.
    if (path.contains(QChar(0)) || standardized.contains(QChar(0)))
        throw FFmpegEncoderError::invalidPath(QStringLiteral("Path cannot contain null bytes"));
    // Whole components are compared, so a name like "Part..2.mp3" passes. What cleanPath cannot
    // resolve, such as the start of "../x.mp3", is still there to be found.
    const QStringList standardizedParts = standardized.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (standardizedParts.contains(QLatin1String("..")))
        throw FFmpegEncoderError::invalidPath(QStringLiteral("Path traversal detected: ") + path);
    const QStringList ownParts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // A ".." that cleanPath did resolve shows as a difference in length: "/books/a/../b.mp3" has 4
    // parts of its own but 2 once cleaned, and is refused.
    if (ownParts.contains(QLatin1String("..")) && ownParts.size() != standardizedParts.size())
        throw FFmpegEncoderError::invalidPath(QStringLiteral("Path traversal attempt detected"));
    // The path goes back as it was given, not in its cleaned form.
    return path;
}

// The first match wins, so the order of the tests is part of the result. When nothing matches, the
// cause stays unknown and the reason empty.
FFmpegAudioEncoder::FailureReading FFmpegAudioEncoder::readFailure(const QString& messages)
{
    // The write failures come first: a run that fills the disk also warns of
    // timestamps it mends, and that is no damage of its sources.
    if (FFmpegEncoderError::showsOutOfSpace(messages))
        return {FailureCause::outOfSpace, QStringLiteral("no space left on the volume written to")};
    if (messages.contains(QLatin1String("Read-only file system")))
        return {FailureCause::readOnlyVolume, QStringLiteral("read-only volume")};
    if (messages.contains(QLatin1String("Permission denied")) || messages.contains(QLatin1String("Operation not permitted")))
        return {FailureCause::permissionDenied, QStringLiteral("permission denied")};
    // From here on the search ignores case, so every needle passed to has() must be written in
    // lower case.
    const QString text = messages.toLower();
    auto has = [&](const char* needle) { return text.contains(QLatin1String(needle)); };
    auto damaged = [](const char* reason) { return FailureReading{FailureCause::damagedSource, QString::fromLatin1(reason)}; };
    if (has("timescale not set"))
        return damaged("timescale not set");
    if (has("invalid timescale") || (has("time scale") && (has("invalid") || has("mdhd"))))
        return damaged("invalid timescale");
    if (has("moov atom not found"))
        return damaged("moov atom not found");
    if (has("invalid data found") || has("invalid data when processing input"))
        return damaged("invalid data in source file");
    // Paired words are looked for in the whole text and need not stand in the same message.
    if ((has("corrupt") && has("stream")) || (has("malformed") && (has("atom") || has("header"))))
        return damaged("corrupt or malformed file structure");
    if (has("non monotonically increasing dts"))
        return damaged("timestamps that do not increase");
    if (has("pts") && (has("invalid") || has("corrupt")))
        return damaged("invalid presentation timestamps");
    return {};
}

// Only a damaged source counts: a full disk or a refused permission gives isCorrupt false and an
// empty reason, although the run failed too.
FFmpegAudioEncoder::CorruptSource FFmpegAudioEncoder::detectCorruptSource(const FFmpegResult& result)
{
    const FailureReading reading = readFailure(result.stderr_);
    if (reading.cause != FailureCause::damagedSource)
        return {};
    return {true, reading.reason};
}

// The result lies between 0 and 1: 45 of 60 seconds gives 0.75, and 70 of 60 gives 1.
double FFmpegAudioEncoder::fractionOf(double elapsed, double total)
{
    // Written as a negation so that NaN, which fails every comparison, is caught along with zero
    // and negative totals.
    if (!(total > 0))
        return 0;
    const double quotient = elapsed / total;
    // Catches a negative elapsed time, and the NaN that comes from a NaN elapsed time or from
    // infinity over infinity.
    if (!(quotient > 0))
        return 0;
    return std::min(quotient, 1.0);
}

void FFmpegAudioEncoder::progressFraction(double elapsed, double total, const std::function<void(double)>& report)
{
    if (report)
        report(fractionOf(elapsed, total));
}

ExportSettings FFmpegAudioEncoder::effectiveSettings(const ExportSettings& settings)
{
    // Works on a copy, so the caller's settings still say what was asked for.
    ExportSettings effective = settings;
    effective.codec = AudioCodec::aacLC;
    return effective;
}

// Needs the settings as the user chose them: after effectiveSettings the codec is AAC-LC and no
// notice would come back.
std::optional<QString> FFmpegAudioEncoder::heAACFallbackNotice(const ExportSettings& settings)
{
    if (settings.codec != AudioCodec::heAAC)
        return std::nullopt;
    return Localization::text("export.notice.heAACUnavailable",
                              "HE-AAC is not available on this system; the audio was encoded as AAC-LC.",
                              "Export notice: the HE-AAC setting was built as AAC-LC");
}

// At 44100 Hz a frame lasts about 0.02322 s, at 48000 Hz about 0.02133 s.
double FFmpegAudioEncoder::aacFrameDuration(const ExportSettings& settings)
{
    // The encoder here writes AAC-LC only: 1024 samples per frame.
    return 1024.0 / sampleRateHz(settings.sampleRate).value_or(44100);
}

QString FFmpegAudioEncoder::concatListText(const QStringList& paths, const QList<bool>& inpointAfter, double inpoint,
                                           bool finalLineFeed, const QString& linkFolder, QStringList* linksMade)
{
    // True when a path holds no control character, that is, nothing below 0x20 and no 0x7f.
    const auto listable = [](const QString& path) {
        return std::none_of(path.begin(), path.end(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
    };
    QStringList lines;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        QString path = paths[i];
        if (!listable(path)) {
            if (linkFolder.isEmpty())
                throw FFmpegEncoderError::invalidPath(QStringLiteral("A file name with a line break can't be joined: ")
                                                      + QFileInfo(path).fileName().toHtmlEscaped());
            const QString suffix = QFileInfo(path).suffix();
            // The random name keeps links in one folder apart and is itself free of control
            // characters. The folder's own path is not tested again, so it must be free of them
            // too.
            const QString link = QDir(linkFolder).filePath(
                QStringLiteral("link-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                + (suffix.isEmpty() || !listable(suffix) ? QString() : QLatin1Char('.') + suffix));
            // On Unix a relative source path would be resolved from the link's folder rather than
            // the working directory, so sources that may need a link should come as absolute
            // paths.
            if (!QFile::link(path, link))
                throw FFmpegEncoderError::executionFailed(QStringLiteral("Could not link a source with a line break "
                                                                         "in its name into ")
                                                          + linkFolder);
            // Recorded at once, so that if a later path throws, the caller still knows the links
            // already made; none is removed here.
            if (linksMade)
                linksMade->append(link);
            path = link;
        }
        QString quoted = path;
        // Nothing can be escaped inside single quotes, so the quote is closed, an escaped
        // apostrophe added and the quote opened again: it's.mp3 becomes 'it'\''s.mp3'.
        quoted.replace(QLatin1String("'"), QLatin1String("'\\''"));
        lines.append(QStringLiteral("file '") + quoted + QLatin1Char('\''));
        // A flag list shorter than the paths is allowed; missing flags count as unset. The inpoint
        // line must directly follow its file line, since ffmpeg applies it to the file named last.
        if (i < inpointAfter.size() && inpointAfter[i])
            lines.append(QStringLiteral("inpoint ") + QString::asprintf("%.6f", inpoint));
    }
    QString text = lines.join(QLatin1Char('\n'));
    if (finalLineFeed && !lines.isEmpty())
        text += QLatin1Char('\n');
    return text;
}

void FFmpegAudioEncoder::writeTextFile(const QString& path, const QString& text)
{
    // QSaveFile writes to a temporary file and renames it on commit, so a failure leaves an
    // earlier file at this path untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FFmpegEncoderError::executionFailed(QStringLiteral("Could not write ") + QFileInfo(path).fileName()
                                                  + QStringLiteral(": ") + file.errorString());
    // The result needs no test here: QSaveFile remembers a write error and commit() then fails.
    file.write(text.toUtf8());
    if (!file.commit())
        throw FFmpegEncoderError::executionFailed(QStringLiteral("Could not write ") + QFileInfo(path).fileName()
                                                  + QStringLiteral(": ") + file.errorString());
}

FFmpegResult FFmpegAudioEncoder::run(const QStringList& arguments, double totalDuration,
                                     const std::function<void(double)>& fraction,
                                     const FFmpegCancellationToken& token) const
{
    std::function<void(const FFmpegProgress&)> onProgress;
    // The callback holds fraction by reference, so it must not be called once execute has
    // returned.
    if (fraction)
        onProgress = [&fraction](const FFmpegProgress& p) { progressFraction(p.currentTime, p.totalTime, fraction); };
    try {
        return m_wrapper->execute(arguments, onProgress, token, totalDuration);
    } catch (const FFmpegWrapperError& error) {
        // Callers thus see one error type for a refused path, whether validatePath or the wrapper
        // refused it. Other wrapper errors pass on unchanged.
        if (error.kind() == FFmpegWrapperError::Kind::invalidPath)
            throw FFmpegEncoderError::invalidPath(error.value());
        throw;
    }
}

// ---- source formats ----------------------------------------------------

QString FFmpegAudioEncoder::codecDisplayName(const QString& codec)
{
    // Only these exact names get a long form; "pcm_s16le" falls through and shows as "PCM_S16LE".
    const QString lower = codec.toLower();
    if (lower == QLatin1String("mp3")) return QStringLiteral("MP3 (MPEG Audio Layer 3)");
    if (lower == QLatin1String("aac")) return QStringLiteral("AAC (Advanced Audio Coding)");
    if (lower == QLatin1String("alac")) return QStringLiteral("ALAC (Apple Lossless Audio Codec)");
    if (lower == QLatin1String("flac")) return QStringLiteral("FLAC (Free Lossless Audio Codec)");
    if (lower == QLatin1String("opus")) return QStringLiteral("Opus");
    if (lower == QLatin1String("pcm")) return QStringLiteral("PCM (Pulse Code Modulation)");
    return codec.toUpper();
}

QString FFmpegAudioEncoder::containerName(const QUrl& url)
{
    // The names returned follow ffprobe's format names, so that a format built from cached facts
    // reads like an inspected one. Other extensions pass through in lower case.
    const QString ext = QFileInfo(url.toLocalFile()).suffix().toLower();
    if (ext == QLatin1String("m4a") || ext == QLatin1String("m4b") || ext == QLatin1String("mp4"))
        return QStringLiteral("mov,mp4,m4a,3gp,3g2,mj2");
    if (ext == QLatin1String("aif"))
        return QStringLiteral("aiff");
    return ext;
}

std::optional<AudioSourceFormat> FFmpegAudioEncoder::SourceFormatMemo::find(const QString& path) const
{
    // The identity is worked out before the lock is taken, so other threads wait only for the hash
    // lookup. A file without an identity counts as not found.
    const auto identity = FileContentIdentity::of(path);
    if (!identity)
        return std::nullopt;
    const FileContentIdentity owner = FileContentIdentity::factsOwner(*identity);
    std::lock_guard guard(m_lock);
    const auto found = m_formats.constFind(owner);
    if (found == m_formats.constEnd())
        return std::nullopt;
    return *found;
}

// At the size limit the whole memo is emptied instead of choosing entries to drop; a lost entry
// costs one more inspection.
void FFmpegAudioEncoder::SourceFormatMemo::keep(const QString& path, const AudioSourceFormat& format)
{
    const auto identity = FileContentIdentity::of(path);
    if (!identity)
        return;
    const FileContentIdentity owner = FileContentIdentity::factsOwner(*identity);
    std::lock_guard guard(m_lock);
    // A library of books holds a few thousand sources at most at a time.
    if (m_formats.size() >= 20'000)
        m_formats.clear();
    m_formats.insert(owner, format);
}

// Each step handles only what the steps before left open. The memo receives inspected formats but
// never a guess, so a file that ffprobe failed on is inspected again at the next call.
QHash<QUrl, AudioSourceFormat> FFmpegAudioEncoder::cachedSourceFormats(const QList<QUrl>& urls,
                                                                      const QList<Track>& tracks,
                                                                      const FFprobeInspector& inspector,
                                                                      int maxParallel, SourceFormatMemo* memo)
{
    // Keyed by the full path: two files of one name in different folders are different sources.
    QHash<QString, const Track*> byPath;
    // Holds pointers into the caller's list, valid for the length of this call. When two tracks
    // share a path, the first one wins.
    for (const Track& track : tracks) {
        const QString path = QDir::cleanPath(track.url().toLocalFile());
        if (!byPath.contains(path))
            byPath.insert(path, &track);
    }
    auto trackFor = [&](const QUrl& url) { return byPath.value(QDir::cleanPath(url.toLocalFile()), nullptr); };

    QHash<QUrl, AudioSourceFormat> result;
    QList<QUrl> misses;
    for (const QUrl& url : urls) {
        const Track* track = trackFor(url);
        bool hit = false;
        // All six facts must be present; a single missing one sends the file on to the memo and
        // ffprobe.
        if (track && track->cachedCodec() && track->cachedBitrate() && track->cachedSampleRate()
            && track->cachedChannels() && track->cachedFileModificationDate() && track->cachedFileSize()) {
            const QFileInfo info(url.toLocalFile());
            // Both date and size must match. Times are compared in UTC, so the time zone either
            // one is kept in makes no difference.
            hit = info.exists() && info.lastModified().toUTC() == track->cachedFileModificationDate()->toUTC()
                  && static_cast<std::uint64_t>(info.size()) == *track->cachedFileSize();
        }
        if (!hit) {
            if (memo)
                if (const auto known = memo->find(url.toLocalFile())) {
                    result.insert(url, *known);
                    continue;
                }
            misses.append(url);
            continue;
        }
        AudioSourceFormat format;
        format.codec = *track->cachedCodec();
        format.codecLongName = codecDisplayName(format.codec);
        format.bitrate = track->cachedBitrate();
        format.sampleRate = *track->cachedSampleRate();
        format.channels = *track->cachedChannels();
        format.duration = track->duration();
        format.format = containerName(url);
        result.insert(url, format);
    }
    if (misses.isEmpty())
        return result;

    QStringList paths;
    for (const QUrl& url : misses)
        paths.append(url.toLocalFile());
    try {
        // Results are looked up by the very path strings passed in, so both sides must use
        // toLocalFile() unchanged.
        const auto inspected = inspector.inspectBatch(paths, std::max(maxParallel, 1));
        for (const QUrl& url : misses)
            if (inspected.contains(url.toLocalFile())) {
                result.insert(url, inspected.value(url.toLocalFile()));
                if (memo)
                    memo->keep(url.toLocalFile(), inspected.value(url.toLocalFile()));
            }
        // A batch may leave files out. Those it did deliver are kept, and only the gaps go on to
        // the single inspections.
        bool complete = true;
        for (const QUrl& url : misses)
            complete = complete && result.contains(url);
        if (complete)
            return result;
    } catch (...) {
    }
    // Reached when the batch threw or was incomplete. Files are now taken one by one, so that one
    // unreadable file does not cost the others their formats.
    for (const QUrl& url : misses) {
        if (result.contains(url))
            continue;
        try {
            result.insert(url, inspector.inspect(url.toLocalFile()));
            if (memo)
                memo->keep(url.toLocalFile(), result.value(url));
        } catch (...) {
            // The guess takes its duration from the track, or 0 when no track has this path.
            const Track* track = trackFor(url);
            const double duration = track ? track->duration() : 0;
            ExportDiagnosticLogger::shared().log(
                QStringLiteral("[CachedFormat] FFprobe failed for ") + QFileInfo(url.toLocalFile()).fileName()
                + QStringLiteral(": ") + encoderErrorDescription(std::current_exception())
                + QStringLiteral(". Using fallback (duration=") + QString::asprintf("%.1f", duration)
                + QStringLiteral("s)"));
            result.insert(url, AudioSourceFormat::fromFileExtension(url.toLocalFile(), duration));
        }
    }
    return result;
}

double FFmpegAudioEncoder::totalDuration(const QList<QUrl>& urls) const
{
    double total = 0;
    for (const QUrl& url : urls) {
        const auto duration = BlockingAssetLoaders::loadDurationBlocking(url.toLocalFile());
        // A missing, NaN, infinite or negative duration is skipped, so one bad file cannot spoil
        // the sum: 60, NaN and 90 give 150.
        if (duration && std::isfinite(*duration) && *duration > 0)
            total += *duration;
    }
    return total;
}
