/*
 * Finds the ffmpeg executable, reads its version from the banner it prints, and remembers the
 * answer at two levels. embeddedInfo keeps one result per service object with a key made of the
 * tool's path, modification time and size; a different key starts a new detection. Below it,
 * checkVersion uses a process-wide cache with the same kind of key, so separate service objects
 * share one read of an unchanged file. readVersion runs the process under a time limit.
 * embeddedInfo takes the object's lock before the cache's lock, and checkVersion must not take
 * them the other way round.
 */
#include "media/FFmpegConfigurationService.h"

#include "platform/ExportDiagnosticLogger.h"
#include "media/BinaryResolver.h"
#include "media/FFmpegArchitecture.h"
#include "media/ProcessSupervision.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>

#include <condition_variable>
#include <set>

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

// The versions read in this process, by executable: its path, modification
// time and size. A read in flight is awaited by every later caller of the
// same executable, so concurrent first callers start one process.
struct VersionCache {
    std::mutex lock;
    std::condition_variable changed;
    // An absent version is stored too, so an executable whose banner could not be parsed is not
    // started again until its file changes.
    QHash<QString, std::optional<QString>> versions;
    std::set<QString> inFlight;
};

VersionCache& versionCache()
{
    static VersionCache cache;
    return cache;
}

// Empty when there is no file at `path`: nothing is kept for it.
QString versionKey(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    // For a file of 2048 bytes modified 1000 ms after the epoch, the key is the path, "1000" and
    // "2048" on three lines. A replacement with another time or size gets a new key.
    return info.absoluteFilePath() + QLatin1Char('\n') + QString::number(info.lastModified().toMSecsSinceEpoch())
        + QLatin1Char('\n') + QString::number(info.size());
}

} // namespace

std::shared_ptr<FFmpegConfigurationService> FFmpegConfigurationService::current()
{
    std::lock_guard guard(currentLock());
    // Also covers a null service passed to setCurrent: the next call here makes a default one.
    if (!currentService())
        currentService() = std::make_shared<DefaultFFmpegConfigurationService>();
    return currentService();
}

void FFmpegConfigurationService::setCurrent(std::shared_ptr<FFmpegConfigurationService> service)
{
    std::lock_guard guard(currentLock());
    // Wrappers built earlier hold their own shared pointer and go on using the service they got.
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
        // The temporary service still profits from the process-wide cache, so an already read tool
        // is not started again.
        if (auto v = DefaultFFmpegConfigurationService().checkVersion(*path))
            facts.version = *v;
    }
    return facts;
}

EmbeddedFFmpegInfo DefaultFFmpegConfigurationService::embeddedInfo()
{
    // Held for the whole detection: a second first caller waits for the
    // first one's answer instead of detecting again.
    std::lock_guard guard(m_lock);
    if (m_cachedEmbeddedInfo) {
        // A tool replaced at its place, or a new one found, is read again; a
        // tool that went away keeps what was read of it.
        const auto path = BinaryResolver::shared().resolvePreferred(QStringLiteral("ffmpeg"));
        // If nothing was found before, the stored key is empty, so a tool that appears later
        // differs from it and is detected.
        if (!path || versionKey(*path) == m_cachedToolKey)
            return *m_cachedEmbeddedInfo;
    }
    m_cachedEmbeddedInfo = detectEmbeddedInfo();
    m_cachedToolKey = m_cachedEmbeddedInfo->path ? versionKey(*m_cachedEmbeddedInfo->path) : QString();
    return *m_cachedEmbeddedInfo;
}


std::optional<QString> DefaultFFmpegConfigurationService::toolPath()
{
    return BinaryResolver::shared().resolvePreferred(QStringLiteral("ffmpeg"));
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
    const QString key = versionKey(path);
    // Without a file there is no key, so the attempt runs uncached and readVersion logs why it
    // could not start.
    if (key.isEmpty())
        return readVersion(path, m_versionTimeLimit).version;
    VersionCache& cache = versionCache();
    {
        std::unique_lock guard(cache.lock);
        // The lookup and the claim below happen under this same lock. If the awaited read timed
        // out, it left no entry, and one of the waiters claims the key and reads again.
        cache.changed.wait(guard, [&] { return !cache.inFlight.count(key); });
        if (const auto it = cache.versions.constFind(key); it != cache.versions.constEnd())
            return *it;
        cache.inFlight.insert(key);
    }
    VersionRead read;
    // The key must leave inFlight on every way out, or later callers would wait for ever. An
    // exception is therefore swallowed and counts as an absent version.
    try {
        read = readVersion(path, m_versionTimeLimit);
    } catch (...) {
    }
    std::lock_guard guard(cache.lock);
    // A read stopped by its time limit may succeed later: it is not kept.
    if (!read.timedOut)
        cache.versions.insert(key, read.version);
    cache.inFlight.erase(key);
    cache.changed.notify_all();
    return read.version;
}

DefaultFFmpegConfigurationService::VersionRead
DefaultFFmpegConfigurationService::readVersion(const QString& path, std::chrono::milliseconds limit)
{
    QProcess process;
    ProcessSupervision::prepareChild(process);
    process.setProgram(path);
    process.setArguments({QStringLiteral("-nostdin"), QStringLiteral("-version")});
    // Merged, so that the stdout hook alone receives the banner and any error text.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start();
    if (!process.waitForStarted(-1)) {
        diagnostic(QStringLiteral("[FFmpegConfig] Version check EXCEPTION: ") + process.errorString());
        return {};
    }

    QByteArray output;
    ProcessSupervision::Hooks hooks;
    hooks.onStdout = [&](const QByteArray& chunk) { output.append(chunk); };
    const bool timedOut = ProcessSupervision::superviseWithTimeLimit(process, limit, hooks);

    const int status = process.exitCode();
    if (timedOut) {
        diagnostic(QStringLiteral("[FFmpegConfig] Version check TIMED OUT after %1s for: ")
                       .arg(QString::number(double(limit.count()) / 1000))
                   + path);
        // Output gathered before the limit is dropped; the flag tells checkVersion not to keep
        // this result.
        return {std::nullopt, true};
    }
    const QString text = ProcessSupervision::decodeTail(output, false);
    // A failing exit status is only logged: a banner that can be parsed still gives a version.
    if (status != 0)
        diagnostic(QStringLiteral("[FFmpegConfig] Version check FAILED: exitCode=") + QString::number(status)
                   + QStringLiteral(" output=") + text.left(500));
    if (auto version = parseVersion(text))
        return {version, false};
    if (text.isEmpty()) {
        diagnostic(QStringLiteral("[FFmpegConfig] Version check returned EMPTY output: exitCode=")
                   + QString::number(status) + QStringLiteral(" terminationReason=")
                   + (process.exitStatus() == QProcess::CrashExit ? "SIGNAL" : "EXIT"));
    } else {
        diagnostic(QStringLiteral("[FFmpegConfig] Version parse FAILED: exitCode=") + QString::number(status)
                   + QStringLiteral(" firstLine=") + text.section(QLatin1Char('\n'), 0, 0).left(200));
    }
    return {};
}
