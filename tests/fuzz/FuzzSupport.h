#pragma once

// Deterministic mutation of seed inputs for the parsers that read outside
// input. Every run of the suite mutates the same way; TOLVANE_FUZZ_ROUNDS
// (and TOLVANE_FUZZ_SEED) run longer or other mutations by hand;
// TOLVANE_FUZZ_KEEP names a folder the inputs of failed rounds are kept in,
// and TOLVANE_FUZZ_ROUND runs one round alone (its input as in a full run).

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <random>

namespace Fuzz {

// Rounds per target: `standard` in the suite, TOLVANE_FUZZ_ROUNDS when set.
int rounds(int standard);
std::uint32_t seed();

// Whether the round runs: every round, or the one TOLVANE_FUZZ_ROUND names.
bool runs(int round);

// Keeps `input` of a failed round as `name` in the TOLVANE_FUZZ_KEEP folder
// when one is set; answers the file's path (empty when none is kept).
QString keep(const QString& name, const QByteArray& input);

// One mutation of `input`: flipped bits, hostile 32-bit numbers (0, 1, 7,
// 0x7FFFFFFF, 0xFFFFFFFF, the input's size + 1) written over a random
// position or a box size field, a cut, a duplicated or removed slice, or
// inserted random bytes. Several of these when `stack` is above one.
QByteArray mutate(const QByteArray& input, std::mt19937& random, int stack = 2);

} // namespace Fuzz
