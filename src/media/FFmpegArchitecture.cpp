/*
 * Maps the machine name from uname to one of two builds, and falls back to x86_64 when uname fails
 * or the name is not listed.
 */
#include "media/FFmpegArchitecture.h"

#include <sys/utsname.h>

FFmpegArchitecture FFmpegArchitecture::fromMachine(const QString& machine, bool translated)
{
    // Tested before the name, so translation gives x86_64 even on "arm64".
    if (translated)
        return x86_64;
    if (machine == QLatin1String("arm64") || machine == QLatin1String("arm64e")
        || machine == QLatin1String("aarch64"))
        return arm64;
    return x86_64;
}

FFmpegArchitecture FFmpegArchitecture::current()
{
    struct utsname info {};
    if (uname(&info) != 0)
        return x86_64;
    return fromMachine(QString::fromLatin1(info.machine));
}

QString FFmpegArchitecture::name() const
{
    return m_value == arm64 ? QStringLiteral("arm64") : QStringLiteral("x86_64");
}

QString FFmpegArchitecture::suffix() const
{
    return QLatin1Char('-') + name();
}
