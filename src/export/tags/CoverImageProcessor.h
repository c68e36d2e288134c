#pragma once

#include "model/BookMetadata.h"
#include "model/ExportSettings.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <exception>
#include <optional>
#include <string>
#include <utility>

// Failures of the separate cover file.
class CoverExportError : public std::exception {
public:
    enum class Kind { invalidImageData, bitmapConversionFailed, jpegEncodingFailed };

    explicit CoverExportError(Kind kind);
    Kind kind() const { return m_kind; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Kind m_kind;
    std::string m_what;
};

// The cover embedded in built files: downscaled so its longer side fits the
// cover size setting and re-encoded as JPEG at the quality setting; a JPEG
// that already fits at original quality is kept byte for byte. Never throws.
namespace CoverImageProcessor {

// Nothing only when the bytes decode but cannot be encoded as JPEG; data that
// is no image comes back unchanged.
std::optional<QByteArray> processCover(const QByteArray& data, const ExportSettings& settings);

// Pixel size from the image header; (0, 0) when unreadable.
std::pair<int, int> pixelSize(const QByteArray& data);
// The size whose longer side is `maxSide` (rounded, at least 1); unchanged
// without a limit or when it already fits.
std::pair<int, int> fittedSize(int width, int height, std::optional<int> maxSide);
std::optional<QImage> resample(const QImage& image, int width, int height);
std::optional<QByteArray> encodeJPEG(const QImage& image, double quality);
std::optional<QByteArray> fallbackJPEG(const QByteArray& data, double quality);
bool isJPEG(const QByteArray& data);

} // namespace CoverImageProcessor

// The separate "cover.jpg" of a one-file-per-chapter build.
namespace CoverFileExporter {

// The picture fitted to `size` and encoded as JPEG at `quality`; the input
// bytes when they are JPEG, fit and the quality is original (a picture of
// another type is then encoded at the best quality). Throws CoverExportError.
QByteArray jpegData(const QByteArray& data, CoverSize size, CoverQuality quality);

// Writes "cover.jpg" in `folder` (atomically, replacing one of that name)
// when the book has a cover; does nothing otherwise. Throws CoverExportError
// or a write error (std::runtime_error).
void writeCoverFile(const QString& folder, const BookMetadata& metadata, const ExportSettings& settings);

} // namespace CoverFileExporter
