#pragma once

// Tag text read from a file must not carry the machine-note markers that the
// chapter list and the segment list put into a track's comment
// ("__CHAPTER_META__:" and "__CROSS_FILE_SEGMENTS__:"): importers pass every
// comment read from a file's tags through this before it reaches a Track.

#include <QString>

#include <optional>

// `text` with every occurrence of both markers removed (repeatedly, so that
// no marker is left over once the removals close a gap).
QString stripMachineNoteMarkers(const QString& text);
std::optional<QString> stripMachineNoteMarkers(const std::optional<QString>& text);
