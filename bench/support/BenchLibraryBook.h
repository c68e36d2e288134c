#pragma once

// The books the library benchmarks fill their libraries with: one chapter of
// one track whose file is not there, titled, authored and narrated by number.

#include "model/BookStateDTO.h"

#include <QString>
#include <QUrl>
#include <QUuid>

inline BookStateDTO benchLibraryBook(int i)
{
    Bookmark b;
    b.title = QStringLiteral("Chapter 1");
    TrackFields f;
    f.id = QUuid::createUuid();
    f.url = QUrl::fromLocalFile(QString("/nowhere/book %1/1.mp3").arg(i));
    f.title = QStringLiteral("1.mp3");
    f.duration = 60;
    b.tracks = {Track(f)};
    BookSnapshot metadata;
    metadata.title = QString("Book %1").arg(i);
    metadata.author = QString("Author %1").arg(i % 97);
    // Another order than the authors', so sorting by narrator reorders the list.
    metadata.narrator = QString("Narrator %1").arg((i * 7) % 89);
    return BookStateDTO::makeNew({b}, metadata);
}
