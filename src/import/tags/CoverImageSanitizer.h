#pragma once

#include <QByteArray>
#include <QList>
#include <QSizeF>
#include <QString>

#include <cstdint>
#include <optional>

// Checks a cover image before it is kept or written into a file and returns a
// version that is safe to use: within a byte limit, within a pixel limit
// (checked from the header before decoding), downsized past a side limit and
// without embedded metadata. Stateless apart from its configuration.
class CoverImageSanitizer {
public:
    struct Configuration {
        std::int64_t maxSizeBytes = 20971520;
        bool stripMetadata = true;
        std::int64_t maxDimension = 2048;
        std::int64_t maxPixels = 100000000;
    };

    struct SanitizationResult {
        struct Modification {
            enum class Kind { imageTooLarge, imageResized, metadataStripped };
            Kind kind = Kind::metadataStripped;
            std::int64_t originalSize = 0;  // imageTooLarge: width × height × 4
            QSizeF from;                    // imageResized
            QSizeF to;

            bool operator==(const Modification&) const = default;
        };
        struct SanitizationError {
            enum class Kind { imageTooLarge, imageDimensionsTooLarge, invalidImageData, resizeFailed };
            Kind kind = Kind::invalidImageData;
            std::int64_t size = 0;     // imageTooLarge
            std::int64_t maxSize = 0;  // imageTooLarge
            std::int64_t width = 0;    // imageDimensionsTooLarge
            std::int64_t height = 0;

            bool operator==(const SanitizationError&) const = default;
            QString errorDescription() const;
        };

        std::optional<QByteArray> sanitizedData;
        bool wasModified = false;
        QList<Modification> modifications;
        std::optional<SanitizationError> error;
    };
    using Modification = SanitizationResult::Modification;
    using SanitizationError = SanitizationResult::SanitizationError;

    CoverImageSanitizer() = default;
    explicit CoverImageSanitizer(Configuration config) : config(config) {}

    SanitizationResult sanitize(const std::optional<QByteArray>& data) const;

    Configuration config;
};
