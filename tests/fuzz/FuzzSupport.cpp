/*
 * Reads the environment variables that steer the fuzz rounds and makes the damaged inputs. A
 * target takes its loop length from rounds(), starts one generator from seed() and passes that
 * generator to mutate() round after round, so a round's input depends on the draws made before it.
 * A caller that skips rounds by runs() therefore has to mutate first and skip afterwards. keep()
 * saves an input for a later look.
 */
#include "FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <algorithm>

namespace Fuzz {

int rounds(int standard)
{
    // The Qt call answers 0 for an unset or non-numeric variable, so these fall back to `standard`
    // just as 0 and negative numbers do.
    const int asked = qEnvironmentVariableIntValue("TOLVANE_FUZZ_ROUNDS");
    return asked > 0 ? asked : standard;
}

std::uint32_t seed()
{
    bool ok = false;
    const std::uint32_t asked = qEnvironmentVariable("TOLVANE_FUZZ_SEED").toUInt(&ok);
    // `ok` decides, not the value, so 0 can be asked for as a seed.
    return ok ? asked : 20261213u;
}

bool runs(int round)
{
    bool ok = false;
    const int only = qEnvironmentVariable("TOLVANE_FUZZ_ROUND").toInt(&ok);
    return !ok || only == round;
}

QString keep(const QString& name, const QByteArray& input)
{
    const QString folder = qEnvironmentVariable("TOLVANE_FUZZ_KEEP");
    if (folder.isEmpty() || !QDir().mkpath(folder))
        return {};
    QFile file(QDir(folder).filePath(name));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(input) != input.size())
        return {};
    return file.fileName();
}

namespace {

// Writes the highest byte first and stops at the end of the array, which never grows: 0x7FFFFFFF
// put two bytes before the end leaves only 7F FF.
void put32(QByteArray& bytes, qsizetype at, std::uint32_t value)
{
    for (int i = 0; i < 4 && at + i < bytes.size(); ++i)
        bytes[at + i] = char((value >> (24 - 8 * i)) & 0xFF);
}

} // namespace

QByteArray mutate(const QByteArray& input, std::mt19937& random, int stack)
{
    QByteArray out = input;
    // Answers 0 to n - 1, and 0 for an empty range, where the modulo would divide by zero.
    const auto below = [&](qsizetype n) { return n <= 0 ? qsizetype(0) : qsizetype(random() % std::uint32_t(n)); };
    const int steps = 1 + int(random() % std::uint32_t(std::max(stack, 1)));
    for (int step = 0; step < steps; ++step) {
        // Built anew in each step because earlier steps may have changed the size.
        const std::uint32_t hostile[] = {0, 1, 7, 8, 0x7FFFFFFFu, 0xFFFFFFFFu, std::uint32_t(out.size() + 1),
                                         std::uint32_t(random())};
        switch (random() % 7) {
        case 0: // flipped bits
            if (!out.isEmpty()) {
                const qsizetype at = below(out.size());
                out[at] = char(out[at] ^ (1 << (random() % 8)));
            }
            break;
        case 1: // a hostile number anywhere
            put32(out, below(out.size()), hostile[random() % std::size(hostile)]);
            break;
        case 2: { // a hostile number in front of a four-letter type: a box size
            qsizetype at = -1;
            for (int tries = 0; tries < 16 && at < 0; ++tries) {
                // p is where the type would begin, at least 4 so that a size field fits before it:
                // p = 4 writes at 0. After 16 misses the step changes nothing.
                const qsizetype p = below(out.size() - 8) + 4;
                bool letters = p + 4 <= out.size();
                for (int i = 0; letters && i < 4; ++i)
                    letters = (out[p + i] >= 'a' && out[p + i] <= 'z') || out[p + i] == char(0xA9);
                if (letters)
                    at = p - 4;
            }
            if (at >= 0)
                put32(out, at, hostile[random() % std::size(hostile)]);
            break;
        }
        case 3: // cut
            out.truncate(below(out.size() + 1));
            break;
        case 4: { // duplicated slice
            const qsizetype at = below(out.size());
            // Clipped to what follows `at`; with empty input the length is 0 and nothing is
            // inserted.
            const qsizetype length = std::min<qsizetype>(below(256) + 1, out.size() - at);
            out.insert(below(out.size() + 1), out.mid(at, length));
            break;
        }
        case 5: { // removed slice
            const qsizetype at = below(out.size());
            out.remove(at, std::min<qsizetype>(below(64) + 1, out.size() - at));
            break;
        }
        default: { // inserted random bytes
            // One to 32 bytes; this is the only case that can make an empty input grow.
            QByteArray noise(below(32) + 1, '\0');
            for (char& c : noise)
                c = char(random());
            out.insert(below(out.size() + 1), noise);
            break;
        }
        }
    }
    return out;
}

} // namespace Fuzz
