#pragma once

// Which stored settings the damage of a settings file (the store's INI
// format) may have taken. The store writes whole lines, each ending in a line
// break, in its own order: [General] first, then the other sections by name,
// the keys of each section by name. A key the file does not hold on a whole
// line was in it, if at all, where lines are damaged (zero bytes, bytes that
// are no text, a section header or key line that does not parse) or cut
// short (the last line, without its line break): between the whole keys just
// before and just after that stretch. A file whose whole keys do not stand
// in the store's order (written by hand) may have lost any key.

#include <QByteArray>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

class DamagedSettingsFile {
public:
    explicit DamagedSettingsFile(const QByteArray& bytes);

    // Whether `key` ("section/name", or "name" for a key of [General]) may
    // have stood in a damaged stretch of the file. A key the file holds on a
    // whole line did not.
    bool mayHaveHeld(const QString& key) const;

    // Whether some stretch of the file is damaged or cut short.
    bool damaged() const { return !m_gaps.empty(); }

private:
    // A key where the store sorts it: its section ("" for [General]) and its
    // name inside the section.
    using Place = std::pair<QString, QString>;
    static Place placeOf(const QString& key);

    struct Gap {
        std::optional<Place> after;  // the whole key before the stretch (none: the file's start)
        std::optional<Place> before; // the whole key after it (none: the file's end)
    };
    std::vector<Gap> m_gaps;
    std::vector<Place> m_whole;
    bool m_ordered = true;
};
