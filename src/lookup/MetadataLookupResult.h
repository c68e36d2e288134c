#pragma once

// What an online lookup hands to the metadata editor when the user applies a
// found book: the book fields to write, and optionally new chapter titles and
// new chapter times. The records are the same whatever catalogue answered.

#include "import/sidecar/SidecarModels.h"
#include "model/BookMetadata.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>

// One chapter of a looked-up chapter layout: start and end in milliseconds
// from the start of the book. It is the chapter files' own chapter value, so
// a catalogue's layout reaches the book the way a chapter file's does.
using LookupChapterTime = NormalizedChapter;

struct MetadataLookupResult {
    // The book fields to write; absent fields are left alone.
    BookMetadataPatch patch;
    // New chapter titles in chapter order; absent when titles are not applied.
    std::optional<QList<QString>> chapterNames;
    // A new chapter layout; absent when chapter times are not applied.
    std::optional<QList<LookupChapterTime>> chapterTimestamps;
};
