/*
 * Builds the inputs that the track list tests use and saves pictures of widgets. track and chapter
 * fill model values from a few arguments, pngBytes makes cover data in memory, and grab, run once
 * per entry of schemes, saves a widget and checks that the file loads again.
 */
#pragma once
// Helpers of the main window's view tests: palettes, grabs, tracks and
// chapters.

#include "ui/components/ComponentTestSupport.h"

#include "model/Bookmark.h"
#include "model/Track.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QUrl>
#include <QUuid>

#include <gtest/gtest.h>

namespace MainWindowTest {

struct Scheme {
    const char* name;
    QPalette palette;
};

inline QList<Scheme> schemes()
{
    return {{"light", ComponentTest::lightPalette()}, {"dark", ComponentTest::darkPalette()}};
}

// Grabs `widget` to "mainwindow-<name>.png" and checks the picture.
inline QString grab(QWidget* widget, const QString& name)
{
    QCoreApplication::processEvents();
    const QString path = ComponentTest::grabToPng(widget, QStringLiteral("mainwindow-") + name);
    EXPECT_FALSE(path.isEmpty()) << name.toStdString();
    EXPECT_FALSE(QImage(path).isNull()) << name.toStdString();
    return path;
}

// Each call makes a new id, so two tracks with the same title still differ. With no file name the
// url comes from the title: "b" gives /books/b.mp3.
inline Track track(const QString& title, double seconds, const QString& file = {}, bool cached = true)
{
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(QStringLiteral("/books/") + (file.isEmpty() ? title + QStringLiteral(".mp3") : file));
    f.title = title;
    f.duration = seconds;
    if (cached) {
        f.cachedCodec = QStringLiteral("mp3");
        f.cachedBitrate = 128000;
        f.cachedSampleRate = 44100;
        f.cachedChannels = 2;
        // 128000 bits a second are 16000 bytes, so the size agrees with the bitrate above: 10
        // seconds give 160000 bytes.
        f.cachedFileSize = std::uint64_t(seconds * 16000);
    }
    return Track(f);
}

// PNG bytes of a `size` image in one colour with a white diagonal.
inline QByteArray pngBytes(QColor color, QSize size = {64, 64})
{
    // A new QImage holds undefined pixels, so fill must come before the diagonal is drawn.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    for (int i = 0; i < std::min(size.width(), size.height()); ++i)
        image.setPixel(i, i, qRgb(255, 255, 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

inline Bookmark chapter(const QString& title, QList<Track> tracks, std::optional<QByteArray> artwork = {})
{
    Bookmark b;
    b.title = title;
    b.tracks = std::move(tracks);
    b.artworkData = std::move(artwork);
    return b;
}

} // namespace MainWindowTest
