#pragma once

#include "import/tags/MetadataItem.h"

#include <QString>

// Reads a file's tags (through TagLib) as metadata items: ID3v2 frames with
// their TXXX descriptions, MP4 ilst atoms including "----" freeform atoms,
// Vorbis comments and pictures, APE items, ASF attributes and RIFF INFO
// chunks. Items with a format-independent meaning also appear in the common
// list, as copies in the common key space. Never fails: an unreadable file
// gives empty lists.
namespace TagItemReader {

// Every item of the file, grouped into the five lists.
MetadataItemSets read(const QString& path);

// The same from items already read (the "all" list, in file order).
MetadataItemSets group(const QList<MetadataItem>& allItems);

// The common key of a format item, or an empty text.
QString commonKeyFor(const MetadataItem& item);

} // namespace TagItemReader
