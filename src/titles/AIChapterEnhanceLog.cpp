#include "titles/AIChapterEnhanceLog.h"

#include "platform/Log.h"

#include <QLoggingCategory>

namespace {
// Same name as the area's category, but with debug lines off by default.
Q_LOGGING_CATEGORY(privateLines, "com.merrowin.Tolvane.AIChapterEnhance", QtInfoMsg)
}

namespace AIChapterEnhanceLog {

void info(const QString& message)
{
    Log::info(QStringLiteral("AIChapterEnhance"), message);
}

void debug(const QString& message)
{
    qCDebug(privateLines).noquote() << message;
}

} // namespace AIChapterEnhanceLog
