#include "media/FFmpegConfigurationService.h"

#include "platform/ExportDiagnosticLogger.h"
#include "media/BinaryResolver.h"
#include "media/FFmpegArchitecture.h"
#include "media/ProcessSupervision.h"

#include <QFileInfo>
#include <QProcess>

namespace {

void diagnostic(const QString& line)
{
    ExportDiagnosticLogger::shared().log(line);
}

std::mutex& currentLock()
{
    static std::mutex lock;
    return lock;
}

std::shared_ptr<FFmpegConfigurationService>& currentService()
{
    static std::shared_ptr<FFmpegConfigurationService> service;
    return service;
}

} // namespace

std::shared_ptr<FFmpegConfigurationService> FFmpegConfigurationService::current()
{
    std::lock_guard guard(currentLock());
    if (!currentService())
        currentService() = std::make_shared<DefaultFFmpegConfigurationService>();
    return currentService();
}

void FFmpegConfigurationService::setCurrent(std::shared_ptr<FFmpegConfigurationService> service)
{
    std::lock_guard guard(currentLock());
    currentService() = std::move(service);
}

DiagnosticToolFacts ffmpegDiagnosticToolFacts()
{
    const auto arch = FFmpegArchitecture::current();
    const auto& resolver = BinaryResolver::shared();
    auto path = resolver.resolvePath(QStringLiteral("ffmpeg"), arch == FFmpegArchitecture::x86_64);
    if (!path)
        path = resolver.resolvePath(QStringLiteral("ffmpeg"), arch != FFmpegArchitecture::x86_64);

    DiagnosticToolFacts facts;
    facts.architecture = arch.name();
    if (path) {
        const QFileInfo info(*path);
        const QString size = info.exists() ? QString::number(info.size() / 1024) + QStringLiteral("KB")
                                           : QStringLiteral("?");
        facts.binary = ExportDiagnosticLogger::anonymize(*path) + QStringLiteral(" (exists: ")
            + (info.exists() ? "true" : "false") + QStringLiteral(", exec: ") + (info.isExecutable() ? "true" : "false")
            + QStringLiteral(", size: ") + size + QStringLiteral(")");
        if (auto v = DefaultFFmpegConfigurationService().checkVersion(*path))
            facts.version = *v;
    }
    return facts;
}

EmbeddedFFmpegInfo DefaultFFmpegConfigurationService::embeddedInfo()
{
    {
        std::lock_guard guard(m_lock);
        if (m_cachedEmbeddedInfo)
            return *m_cachedEmbeddedInfo;
    }
    EmbeddedFFmpegInfo detected = detectEmbeddedInfo();
    std::lock_guard guard(m_lock);
    if (!m_cachedEmbeddedInfo)
        m_cachedEmbeddedInfo = detected;
    return *m_cachedEmbeddedInfo;
}

EmbeddedFFmpegInfo DefaultFFmpegConfigurationService::detectEmbeddedInfo()
{
    const FFmpegArchitecture arch = FFmpegArchitecture::current();
    EmbeddedFFmpegInfo info;
    info.architecture = arch.name();
    info.sizeInMB = arch == FFmpegArchitecture::arm64 ? 14 : 15;
    info.version = QStringLiteral("Unknown");
    info.path = BinaryResolver::shared().resolvePreferred(QStringLiteral("ffmpeg"));
    if (!info.path)
        return info;
    if (auto version = checkVersion(*info.path))
        info.version = *version;
    return info;
}

std::optional<QString> DefaultFFmpegConfigurationService::parseVersion(const QString& output)
{
    const QString firstLine = output.section(QLatin1Char('\n'), 0, 0);
    if (!firstLine.contains(QLatin1String("ffmpeg version")))
        return std::nullopt;
    const QStringList pieces = firstLine.split(QLatin1Char(' '));
    if (pieces.size() < 3)
        return std::nullopt;
    return pieces.at(2);
}

std::optional<QString> DefaultFFmpegConfigurationService::checkVersion(const QString& path)
{
    QProcess process;
    ProcessSupervision::prepareChild(process);
    process.setProgram(path);
    process.setArguments({QStringLiteral("-nostdin"), QStringLiteral("-version")});
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(-1)) {
        diagnostic(QStringLiteral("[FFmpegConfig] Version check EXCEPTION: ") + process.errorString());
        return std::nullopt;
    }

    QByteArray output;
    ProcessSupervision::Hooks hooks;
    hooks.onStdout = [&](const QByteArray& chunk) { output.append(chunk); };
    const bool timedOut = ProcessSupervision::superviseWithTimeLimit(process, std::chrono::seconds(10), hooks);

    const int status = process.exitCode();
    if (timedOut) {
        diagnostic(QStringLiteral("[FFmpegConfig] Version check TIMED OUT after 10s for: ") + path);
        return std::nullopt;
    }
    const QString text = ProcessSupervision::decodeTail(output, false);
    if (status != 0)
        diagnostic(QStringLiteral("[FFmpegConfig] Version check FAILED: exitCode=") + QString::number(status)
                   + QStringLiteral(" output=") + text.left(500));
    if (auto version = parseVersion(text))
        return version;
    if (text.isEmpty()) {
        diagnostic(QStringLiteral("[FFmpegConfig] Version check returned EMPTY output: exitCode=")
                   + QString::number(status) + QStringLiteral(" terminationReason=")
                   + (process.exitStatus() == QProcess::CrashExit ? "SIGNAL" : "EXIT"));
    } else {
        diagnostic(QStringLiteral("[FFmpegConfig] Version parse FAILED: exitCode=") + QString::number(status)
                   + QStringLiteral(" firstLine=") + text.section(QLatin1Char('\n'), 0, 0).left(200));
    }
    return std::nullopt;
}
