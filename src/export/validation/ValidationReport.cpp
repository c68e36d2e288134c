/*
 * Converts a check's status to its report word and back, with the words held only in the switch so
 * that both directions agree.
 */
#include "export/validation/ValidationReport.h"

QString validationStatusText(ValidationStatus status)
{
    switch (status) {
    case ValidationStatus::pass: return QStringLiteral("PASS");
    case ValidationStatus::fail: return QStringLiteral("FAIL");
    case ValidationStatus::warn: return QStringLiteral("WARN");
    case ValidationStatus::skip: return QStringLiteral("SKIP");
    }
    return {};
}

// Compares against each status's own word; a new status needs a case above and a place in this
// list.
std::optional<ValidationStatus> validationStatusFromText(const QString& text)
{
    for (ValidationStatus s :
         {ValidationStatus::pass, ValidationStatus::fail, ValidationStatus::warn, ValidationStatus::skip})
        if (text == validationStatusText(s))
            return s;
    return std::nullopt;
}
