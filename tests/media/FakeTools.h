#pragma once

#include "media/BinaryResolver.h"
#include "media/FFmpegArchitecture.h"

#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <sys/types.h>

// A temporary "Tools" folder holding small shell scripts that stand in for the
// real tools. While it exists every resolver looks there.
class FakeTools {
public:
    FakeTools() { BinaryResolver::setToolsFolderOverride(m_dir.path()); }
    ~FakeTools() { BinaryResolver::setToolsFolderOverride(QString()); }

    // Writes "<name><suffix>" (the running machine's build unless given) with `body` after a shebang.
    QString add(const QString& name, const QString& body, std::optional<FFmpegArchitecture> arch = std::nullopt)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name
            + arch.value_or(FFmpegArchitecture::current()).suffix();
        writeExecutable(path, QByteArray("#!/bin/sh\n") + body.toUtf8() + "\n");
        return path;
    }
    // A file that is not a program the system can execute.
    QString addUnrunnable(const QString& name, FFmpegArchitecture arch)
    {
        const QString path = m_dir.path() + QLatin1Char('/') + name + arch.suffix();
        writeExecutable(path, QByteArray("\x7f" "ELF\x02\x01\x01garbage-not-a-program", 28));
        return path;
    }
    QString folder() const { return m_dir.path(); }

    static void writeExecutable(const QString& path, const QByteArray& content)
    {
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Whether a process with that id still exists (and is not a zombie).
    static bool processAlive(qint64 pid)
    {
        if (pid <= 0 || ::kill(pid_t(pid), 0) != 0)
            return false;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray s = stat.readAll();
        const auto close = s.lastIndexOf(')');
        return close < 0 || s.mid(close + 2, 1) != "Z";
    }

private:
    QTemporaryDir m_dir;
};
