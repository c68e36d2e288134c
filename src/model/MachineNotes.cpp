/*
 * Removes two marker texts from a comment, repeating until a full pass finds neither.
 */
#include "model/MachineNotes.h"

#include "model/CrossFileSegmentStore.h"
#include "model/Track.h"

QString stripMachineNoteMarkers(const QString& text)
{
    const QLatin1String markers[] = {QLatin1String(Track::chapterMetaMarker),
                                     QLatin1String(CrossFileSegmentStore::marker)};
    QString out = text;
    bool removed = true;
    // Were the marker "AB", one removal would turn "AABB" into "AB", which takes another pass.
    // Each repeat follows a removal that shortened the text, so the loop ends.
    while (removed) {
        removed = false;
        for (const QLatin1String& m : markers) {
            if (out.contains(m)) {
                out.remove(m);
                removed = true;
            }
        }
    }
    return out;
}

std::optional<QString> stripMachineNoteMarkers(const std::optional<QString>& text)
{
    if (!text)
        return std::nullopt;
    return stripMachineNoteMarkers(*text);
}
