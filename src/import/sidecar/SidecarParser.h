#pragma once

#include "import/sidecar/SidecarModels.h"

#include <QStringList>
#include <QUrl>

// One chapter-file format: how sure it is that a text is its format, and how
// to read it. Parsers hold no state and never fail: every problem becomes a
// warning in the returned result.
class SidecarParser {
public:
    virtual ~SidecarParser() = default;

    virtual SidecarFormat format() const = 0;
    virtual QStringList supportedExtensions() const = 0;
    // 0..100; 0 means "not this format".
    virtual int canParse(const QString& text, const QUrl& url) const = 0;
    virtual SidecarParseResult parse(const QString& text, const QUrl& url) const = 0;

    // The URL's last extension, lower-cased, is one of supportedExtensions().
    bool hasSupportedExtension(const QUrl& url) const;
};
