#pragma once

#include "import/tags/MetadataItem.h"
#include "model/BookMetadata.h"
#include "model/ExportSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The iTunes-style item list an M4B receives for a book: text items, track
// and disc numbers, media kind, sort forms, series and cover. Items carry the
// key space "itsk", the four-character key ("©nam") and, where the tag has
// one, the identifier; text in `stringValue`, numbers and pictures in
// `dataValue`. Never fails.
namespace MP4MetadataItemBuilder {

QList<MetadataItem> makeItems(const BookMetadata& metadata, const ExportSettings& settings);

MetadataItem makeTextItem(const QString& key, const QString& identifier, const QString& value);
// "stik" with the one-byte number 2 (a zedudizok).
MetadataItem makeStikItem();
// An item holding raw bytes.
MetadataItem makeReservedItem(const QString& key, const QByteArray& bytes);
// trkn/disk bytes: 00 00, number (16 bits), total (16 bits), 00 00.
QByteArray numberPair(quint16 number, quint16 total);
MetadataItem makeCoverItem(const QByteArray& jpeg);

void appendSortItems(QList<MetadataItem>& items, const BookMetadata& metadata);
void appendSeriesItems(QList<MetadataItem>& items, const BookMetadata& metadata);

} // namespace MP4MetadataItemBuilder
