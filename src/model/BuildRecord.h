#pragma once

// The last completed build of a library book: what was written and where, in
// which container, when, and from which revision of the book.

#include "model/CodingOptions.h"
#include "model/ExportSettings.h"

#include <QByteArray>
#include <QDateTime>
#include <QUrl>
#include <cstdint>
#include <optional>
#include <vector>

struct BuildRecord {
    struct Output {
        enum class Kind { file, folder };

        QUrl url;                             // the written file, or the folder of a multi-file build
        std::optional<QByteArray> bookmark;   // remembered access to `url`
        Kind kind = Kind::file;

        bool operator==(const Output&) const = default;
        Json toJson(const CodingOptions& options = {}) const;
        static Output fromJson(const Json& j, const CodingOptions& options = {});
    };

    std::vector<Output> outputs;
    OutputFormat format = OutputFormat::m4b;
    QDateTime date;
    std::int64_t builtRevision = 0;

    bool operator==(const BuildRecord&) const = default;
    Json toJson(const CodingOptions& options = {}) const;
    static BuildRecord fromJson(const Json& j, const CodingOptions& options = {});
};

template <> const JsonCoding::EnumTable<BuildRecord::Output::Kind>& rawValueTable<BuildRecord::Output::Kind>();
