#pragma once

#include "media/MediaError.h"

#include <QString>

#include <chrono>
#include <optional>

class CancellationToken;
class QProcess;

// The processor build of a tool could not be executed and no other build exists.
class BinaryResolverError : public MediaError {
public:
    enum class Kind { binaryNotFound, wrongArchitecture };

    static BinaryResolverError binaryNotFound(const QString& toolName);
    static BinaryResolverError wrongArchitecture(const QString& toolName, const QString& tried);

    Kind kind() const { return m_kind; }
    const QString& toolName() const { return m_toolName; }
    const QString& tried() const { return m_tried; }

private:
    BinaryResolverError(Kind kind, QString toolName, QString tried, QString description);
    Kind m_kind;
    QString m_toolName;
    QString m_tried;
};

// A tool run that was stopped.
class ToolRunError : public MediaError {
public:
    enum class Kind { timedOut, cancelled };

    static ToolRunError timedOut(const QString& tool, double seconds);
    static ToolRunError cancelled(const QString& tool);

    Kind kind() const { return m_kind; }
    const QString& tool() const { return m_tool; }
    double seconds() const { return m_seconds; }

private:
    ToolRunError(Kind kind, QString tool, double seconds, QString description);
    Kind m_kind;
    QString m_tool;
    double m_seconds = 0;
};

// The system refused to start a tool.
class ToolLaunchError : public MediaError {
public:
    ToolLaunchError(const QString& tool, const QString& reason);
    const QString& tool() const { return m_tool; }
    const QString& reason() const { return m_reason; }

private:
    QString m_tool;
    QString m_reason;
};

struct ToolRunResult {
    int exitCode = 0;
    QString stdout_; // last 128 KiB of standard output, UTF-8; empty when not valid
    QString stderr_; // last 128 KiB of standard error, decoded the same way
};

// Finds the command-line tools in the "Tools" folder next to the executable
// ("<tool>-x86_64" / "<tool>-arm64"), launches them with one retry on the
// other build, and runs a tool to completion with captured output, a time
// limit, cancellation and terminate-then-kill escalation.
class BinaryResolver {
public:
    static const BinaryResolver& shared();

    explicit BinaryResolver(QString toolsDirectory = QStringLiteral("Tools"));

    const QString& toolsDirectory() const { return m_toolsDirectory; }

    // The folder that holds the tools: the override when one is set, else the
    // TOLVANE_TOOLS_DIR environment variable, else "<executable folder>/Tools".
    QString toolsFolder() const;
    // Points every resolver at another tools folder (empty text restores the default).
    static void setToolsFolderOverride(const QString& folder);

    // Absolute path of the tool's build (x86_64 when `x86_64` is true, else arm64), when it exists.
    std::optional<QString> resolvePath(const QString& tool, bool x86_64) const;
    // Preferred build for the running machine first, then the other one.
    std::optional<QString> resolvePreferred(const QString& tool) const;

    // Starts a configured process; retries once with the other build when the
    // system cannot execute the binary's format. Throws ToolLaunchError or
    // BinaryResolverError::wrongArchitecture.
    void launch(QProcess& process, const QString& tool) const;

    // Runs a configured process (program and arguments set) to its end. Owns
    // its standard streams. Throws a launch error or ToolRunError.
    ToolRunResult run(QProcess& process, const QString& tool,
                      std::optional<std::chrono::duration<double>> timeout = std::nullopt,
                      const CancellationToken* token = nullptr) const;

    // Size in bytes; 0 when unknown.
    static qint64 fileSize(const QString& path);
    // False on network file systems; true when unknown.
    static bool isLocalVolume(const QString& path);
    // The file-system type names that count as network volumes.
    static bool isNetworkFileSystemType(const QByteArray& type);

private:
    QString m_toolsDirectory;
};
