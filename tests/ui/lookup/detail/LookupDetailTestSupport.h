/*
 * Helpers shared by the lookup detail tests: sample cover bytes, a filled-in release record, and
 * widget screenshots saved as PNG files in a folder that an environment variable can redirect.
 */
#pragma once

#include "lookup/LookupRecords.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace LookupDetailTest {

// Cover bytes in the given format, as a catalogue would send them.
inline QByteArray imageBytes(int w, int h, const char* format = "PNG", QColor color = QColor(40, 90, 160))
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    // Rows 0, 8, 16 and so on get a second colour, so the cover is striped rather than one flat
    // fill.
    for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor(230, 200, 80));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

inline LookupRelease release(const QString& id = QStringLiteral("B0TEST0001"))
{
    LookupRelease r;
    r.id = id;
    r.title = QStringLiteral("The Glass Orchard");
    r.artist = QStringLiteral("Mara Quill");
    r.narrator = QStringLiteral("Tobin Hale");
    r.seriesName = QStringLiteral("Saga");
    r.seriesPart = QStringLiteral("3");
    r.date = QStringLiteral("2019-05-01");
    r.language = QStringLiteral("english");
    r.genre = QStringLiteral("Fantasy");
    r.runtimeMinutes = 605;
    return r;
}

inline QString outputFolder()
{
    QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
    // An unset variable and an empty one read the same and both fall back to the temp folder.
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/tolvane-lookup-detail");
    QDir().mkpath(folder);
    return folder;
}

inline QString grab(QWidget* widget, const QString& name)
{
    const QString path = QDir(outputFolder()).filePath(QStringLiteral("lookup-") + name + QStringLiteral(".png"));
    // With the earlier picture gone, a failed grab cannot leave an old file that passes for a new
    // one.
    QFile::remove(path);
    const QPixmap pixmap = widget->grab();
    // Failure is reported as an empty path, which callers check with isEmpty().
    if (pixmap.isNull() || !pixmap.save(path, "PNG"))
        return {};
    return path;
}

} // namespace LookupDetailTest
