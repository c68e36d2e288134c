#include "media/AudioStreamProbe.h"

#include "platform/ExportDiagnosticLogger.h"
#include "media/BlockingBridge.h"
#include "media/FFmpegWrapper.h"
#include "media/MediaAsset.h"
#include "platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>

#include "platform/Libav.h"

#include <memory>

bool AudioStreamProbe::appliesTo(const QString& path)
{
    static const QSet<QString> extensions = {QStringLiteral("m4a"), QStringLiteral("m4b"), QStringLiteral("mp4"),
                                             QStringLiteral("m4r"), QStringLiteral("aac")};
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

namespace {

// The probe's judgement of a decode with `errors` errors, logged when it calls the stream corrupt.
bool fewDecodeErrors(const QString& path, int errors)
{
    if (errors < 3)
        return true;
    const QString line = QStringLiteral("❌ ") + QFileInfo(path).fileName() + QStringLiteral(": ")
        + QString::number(errors) + QStringLiteral(" decode errors in 1s — stream is corrupt");
    Log::line(QStringLiteral("AudioStreamProbe"), line);
    ExportDiagnosticLogger::shared().log(QStringLiteral("[AudioStreamProbe] ") + line);
    return false;
}

// Whether the file decodes, from what this process found: whether its audio is
// xHE-AAC and, when it could decode the file itself, the decode errors.
bool judgeDecode(const QString& path, bool xHEAAC, std::optional<int> inProcessErrors,
                 std::chrono::milliseconds guard)
{
    // This ffmpeg cannot decode xHE-AAC: its errors would call every such file
    // corrupt. The format check reports these files as unsupported instead.
    if (xHEAAC) {
        ExportDiagnosticLogger::shared().log(QStringLiteral("[AudioStreamProbe] ") + QFileInfo(path).fileName()
                                             + QStringLiteral(": xHE-AAC, not decoded here"));
        return true;
    }
    // Decoding in this process spares an ffmpeg start per file; the program
    // is asked only for what this process cannot open.
    if (inProcessErrors)
        return fewDecodeErrors(path, *inProcessErrors);
    FFmpegWrapper wrapper;
    if (!wrapper.isAvailable())
        return true;
    FFmpegCancellationToken token;
    const QStringList arguments = {
        QStringLiteral("-v"),   QStringLiteral("error"),     QStringLiteral("-i"),   path,
        QStringLiteral("-t"),   QStringLiteral("1"),         QStringLiteral("-map"), QStringLiteral("0:a:0"),
        QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-f"),   QStringLiteral("null"),
        QStringLiteral("-")};
    FFmpegResult result;
    try {
        result = executeWithTimeLimit(wrapper, arguments, token, guard, 1);
    } catch (const std::exception&) {
        return true;
    }
    return fewDecodeErrors(path, FFmpegDecodeErrors::count(result.stderr_));
}

} // namespace

bool AudioStreamProbe::canDecodeAudio(const QString& path)
{
    return canDecodeAudio(path, std::chrono::seconds(10));
}

bool AudioStreamProbe::canDecodeAudio(const QString& path, std::chrono::milliseconds guard)
{
    if (!appliesTo(path))
        return true;
    if (BlockingAssetLoaders::isXHEAACFile(path))
        return judgeDecode(path, true, std::nullopt, guard);
    return judgeDecode(path, false, decodeErrorsInProcess(path), guard);
}

bool AudioStreamProbe::canDecodeAudio(const QString& path, const MediaAsset& opened)
{
    if (!appliesTo(path))
        return true;
    return judgeDecode(path, BlockingAssetLoaders::isXHEAAC(opened), opened.decodeErrors(), std::chrono::seconds(10));
}

std::optional<int> AudioStreamProbe::decodeErrorsInProcess(const QString& path, double seconds)
{
    if (!QFileInfo(path).isFile() || !Libav::available())
        return std::nullopt;
    try {
        return MediaAsset::open(path, MediaAsset::Clock::time_point::max(), nullptr, seconds)->decodeErrors();
    } catch (const MediaError&) {
        return std::nullopt;
    }
}
