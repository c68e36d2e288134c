#pragma once

#include <QString>

// The log of title normalisation and language detection. Lines that carry
// chapter titles go to the debug level, which is off unless a developer turns
// it on ("com.merrowin.Tolvane.AIChapterEnhance.debug=true"); language codes
// and counts go to the default level.
namespace AIChapterEnhanceLog {
void info(const QString& message);
void debug(const QString& message);
}
