#pragma once

#include "import/sidecar/SidecarModels.h"

#include <optional>

// A quick guess at a chapter file's format from the start of its text and its
// extension; the folder scan uses it to decide whether a ".txt" file is worth
// reading. Its verdict never selects a parser.
class SidecarSniffer {
public:
    struct Verdict {
        std::optional<SidecarFormat> format;
        int score = 0;
        bool operator==(const Verdict&) const = default;
    };

    Verdict sniff(const QString& text, const QUrl& url) const;
};
