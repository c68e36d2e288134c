#pragma once

// Decodes cover bytes off the GUI thread at a size capped for its use
// (rows 64 pixels, backdrop 400, lightbox 800, pager pages 1000) and hands
// the result to `done` on the GUI thread while `context` lives; a context
// that is gone drops the result.

#include <QByteArray>
#include <QImage>
#include <QList>

#include <functional>
#include <optional>

class QObject;

namespace CoverDecode {

void thumbnail(QObject* context, const QByteArray& bytes, int maxPixelSize,
               std::function<void(std::optional<QImage>)> done);
// Each of `covers` in order; those that do not decode are left out.
void thumbnails(QObject* context, const QList<QByteArray>& covers, int maxPixelSize,
                std::function<void(QList<QImage>)> done);

} // namespace CoverDecode
