#include "media/AudioStreamProbe.h"

#include "platform/ExportDiagnosticLogger.h"
#include "media/BlockingBridge.h"
#include "media/FFmpegWrapper.h"
#include "platform/Log.h"

#include <QFileInfo>
#include <QSet>

bool AudioStreamProbe::appliesTo(const QString& path)
{
    static const QSet<QString> extensions = {QStringLiteral("m4a"), QStringLiteral("m4b"), QStringLiteral("mp4"),
                                             QStringLiteral("m4r"), QStringLiteral("aac")};
    return extensions.contains(QFileInfo(path).suffix().toLower());
}

bool AudioStreamProbe::canDecodeAudio(const QString& path)
{
    return canDecodeAudio(path, std::chrono::seconds(10));
}

bool AudioStreamProbe::canDecodeAudio(const QString& path, std::chrono::milliseconds guard)
{
    if (!appliesTo(path))
        return true;
    // This ffmpeg cannot decode xHE-AAC: its errors would call every such file
    // corrupt. The format check reports these files as unsupported instead.
    if (BlockingAssetLoaders::isXHEAACFile(path)) {
        ExportDiagnosticLogger::shared().log(QStringLiteral("[AudioStreamProbe] ") + QFileInfo(path).fileName()
                                             + QStringLiteral(": xHE-AAC, not decoded here"));
        return true;
    }
    FFmpegWrapper wrapper;
    if (!wrapper.isAvailable())
        return true;
    FFmpegCancellationToken token;
    const QStringList arguments = {QStringLiteral("-v"),   QStringLiteral("error"),     QStringLiteral("-i"), path,
                                   QStringLiteral("-t"),   QStringLiteral("1"),         QStringLiteral("-vn"),
                                   QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), QStringLiteral("-f"),
                                   QStringLiteral("null"), QStringLiteral("-")};
    FFmpegResult result;
    try {
        result = executeWithTimeLimit(wrapper, arguments, token, guard, 1);
    } catch (const std::exception&) {
        return true;
    }
    const int errors = FFmpegDecodeErrors::count(result.stderr_);
    if (errors >= 3) {
        const QString line = QStringLiteral("❌ ") + QFileInfo(path).fileName() + QStringLiteral(": ")
            + QString::number(errors) + QStringLiteral(" decode errors in 1s — stream is corrupt");
        Log::line(QStringLiteral("AudioStreamProbe"), line);
        ExportDiagnosticLogger::shared().log(QStringLiteral("[AudioStreamProbe] ") + line);
        return false;
    }
    return true;
}
