#pragma once

#include <QString>

// The processor build of a shipped tool.
class FFmpegArchitecture {
public:
    enum Value { arm64, x86_64 };

    constexpr FFmpegArchitecture(Value v) : m_value(v) {}
    constexpr operator Value() const { return m_value; }

    // The build the running process can execute. There is no binary
    // translation on Linux, so the machine name alone decides.
    static FFmpegArchitecture current();
    // Decides from a machine name ("arm64"/"arm64e"/"aarch64" → arm64, anything else → x86_64).
    static FFmpegArchitecture fromMachine(const QString& machine, bool translated = false);

    // "arm64" or "x86_64".
    QString name() const;
    // "-arm64" or "-x86_64".
    QString suffix() const;
    FFmpegArchitecture other() const { return m_value == arm64 ? x86_64 : arm64; }

private:
    Value m_value;
};
