#pragma once

// The Get Support mail of a failed build: a mailto link to the support
// address with the subject "Tolvane Error Report" and the failure text as
// its body. Letters and digits of every script and "-_.~" stay as they are;
// everything else is percent-encoded as UTF-8, so "&", "=", "?", "#" and "+"
// stay inside the body and each line break becomes "%0A".

#include <QString>
#include <QUrl>

#include <optional>

namespace ErrorReportMail {

QString encode(const QString& text);

struct Draft {
    QUrl url;
    bool bodyCut = false; // the body was shortened to fit a desktop's link length
};

// With `maxLength`, a longer body is cut at a whole encoded character so the
// whole link stays within it.
std::optional<Draft> compose(const QString& address, const std::optional<QString>& message, int maxLength = 8000);

} // namespace ErrorReportMail
