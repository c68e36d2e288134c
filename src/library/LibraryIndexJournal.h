#pragma once

#include "library/LibraryBookSummary.h"

#include <QByteArray>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <vector>

// "index.journal": the changes made to the index since it was last written
// whole, one line per change, appended. Each line is
// "<payload length> <CRC-32 of the payload, 8 hex digits> <payload>" with a
// compact JSON object as payload:
//   {"generation":G,"put":{summary}}   the book's summary, in its place or appended
//   {"generation":G,"remove":"UUID"}   the book is no longer listed
//   {"follows":F,"generation":G}       index G lists what index F with F's changes listed
// A change belongs to the index whose "generation" it names; changes of any
// other index are left alone. A line cut short by a kill, or damaged, does not
// check out and is skipped.
namespace LibraryIndexJournal {

struct Change {
    enum class Kind { put, remove, follows };
    Kind kind = Kind::put;
    int64_t generation = 0;
    LibraryBookSummary summary; // put
    QUuid id;                   // remove
    int64_t follows = 0;        // follows
};

// One line, with its line end. Throws LibraryEncodingError.
QByteArray encode(const Change& change);

struct Contents {
    std::vector<Change> changes;
    // Lines that did not check out (damaged, or cut short at the end).
    int damaged = 0;
};
Contents decode(const QByteArray& bytes);

// Applies, in order, the changes that belong to `generation`; how many did.
int apply(std::vector<LibraryBookSummary>& books, const std::vector<Change>& changes, int64_t generation);

// The generation that the "follows" change of `contents` says comes after
// `generation`; nothing when there is none.
std::optional<int64_t> successor(const Contents& contents, int64_t generation);

// A listed summary as a change is worked out against it: its identifier and
// a fingerprint of all its fields (kept instead of a second copy of the list).
struct Listed {
    QUuid id;
    size_t fingerprint = 0;
};
std::vector<Listed> listing(const std::vector<LibraryBookSummary>& books);

struct Difference {
    std::vector<Change> changes;
    std::vector<Listed> listed; // `to`'s listing
};
// The changes of `generation` that make `from` into `to`: removals, then a
// put for each changed or new summary. Nothing when `to` is not `from` with
// summaries changed in place, removed and appended (another order, or an
// identifier listed twice).
std::optional<Difference> difference(const std::vector<Listed>& from, const std::vector<LibraryBookSummary>& to,
                                     int64_t generation);

// The "generation" of an index file's text; 0 when it names none.
int64_t generationOf(const QByteArray& indexBytes);

} // namespace LibraryIndexJournal
