/*
 * Converts a PlistValue tree to "bplist00" bytes and back. Encoding takes two passes: Writer
 * numbers the objects from the root down and notes each one's children by number, then encode
 * writes them in that order, collecting the offsets for the table and the 32-byte trailer that
 * follow. Decoding runs the other way: the trailer leads to the offset table, the table to the top
 * object, and Reader::object recurses through the references from there. Reader relies on decode
 * having checked the trailer and offsets first, and its budgets and path marks are shared by the
 * whole recursion. Malformed input ends in fail, which throws.
 */
#include "library/BinaryPlist.h"

#include <limits>
#include <set>

// The result points into this dictionary, so it lasts only as long as this value lives unchanged.
// Any other kind of value gives null, which lets callers chain a lookup without testing the kind
// first.
const PlistValue* PlistValue::find(const QString& key) const
{
    const Dictionary* dict = asDictionary();
    if (!dict)
        return nullptr;
    const PlistValue* found = nullptr;
    for (const auto& [k, v] : *dict)
        if (k == key)
            found = &v;
    return found;
}

namespace BinaryPlist {

namespace {

// ------------------------------------------------------------------ writing

void appendBigEndian(QByteArray& out, uint64_t value, int size)
{
    for (int i = size - 1; i >= 0; --i)
        out.append(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// The smallest of the widths 1, 2, 4 and 8 that holds the value: 255 takes 1 byte, 256 takes 2 and
// 65536 takes 4. The same choice serves integers, references and table offsets.
int bytesFor(uint64_t value)
{
    if (value <= 0xFF)
        return 1;
    if (value <= 0xFFFF)
        return 2;
    if (value <= 0xFFFFFFFFULL)
        return 4;
    return 8;
}

void appendInteger(QByteArray& out, int64_t value)
{
    // Narrow integers are read back as unsigned, so a negative number needs all 8 bytes in two's
    // complement. Written in one byte, -1 would come back as 255.
    if (value < 0) {
        out.append(char(0x13));
        appendBigEndian(out, static_cast<uint64_t>(value), 8);
        return;
    }
    const int size = bytesFor(static_cast<uint64_t>(value));
    // The marker stores the width as a power of two: 300 needs 2 bytes, so the exponent is 1 and
    // the output is 11 01 2C.
    const int exponent = size == 1 ? 0 : size == 2 ? 1 : size == 4 ? 2 : 3;
    out.append(static_cast<char>(0x10 | exponent));
    appendBigEndian(out, static_cast<uint64_t>(value), size);
}

void appendMarker(QByteArray& out, uint8_t kind, uint64_t count)
{
    // The low nibble holds counts up to 14; 15 is the sign that an integer object with the real
    // count follows. An array of 15 items therefore starts AF 10 0F.
    if (count < 15) {
        out.append(static_cast<char>(kind | count));
    } else {
        out.append(static_cast<char>(kind | 0x0F));
        appendInteger(out, static_cast<int64_t>(count));
    }
}

// Flattens the tree into a numbered list, where an object's number is its index in `entries`.
// Values are held by pointer, so the tree passed to add must outlive the writer. Equal values are
// not merged; each occurrence gets its own number.
struct Writer {
    std::vector<const PlistValue*> objects; // in object-number order
    std::vector<QString> keyStrings;        // dictionary keys become string objects
    struct Entry {
        // Null for a dictionary key, whose text is found through keyIndex instead.
        const PlistValue* value = nullptr;
        int keyIndex = -1;              // >= 0: a dictionary key string
        std::vector<uint64_t> refs;     // children (arrays; dictionaries: keys then values)
    };
    std::vector<Entry> entries;

    uint64_t add(const PlistValue& v)
    {
        // Kept as an index, not a reference: the recursive calls below grow `entries` and may move
        // its elements.
        const uint64_t index = entries.size();
        // The parent takes its number before its children do, so the first value added, the root,
        // is object 0. The trailer written by encode depends on that.
        entries.push_back(Entry{&v, -1, {}});
        std::vector<uint64_t> refs;
        if (const auto* arr = v.asArray()) {
            for (const auto& child : *arr)
                refs.push_back(add(child));
        } else if (const auto* dict = v.asDictionary()) {
            std::vector<uint64_t> keyRefs;
            for (const auto& [key, child] : *dict) {
                // All keys of one dictionary are numbered before any of its values. For {"a": 1,
                // "b": 2} as root, the dictionary is 0, the keys are 1 and 2, the values 3 and 4,
                // and refs become 1, 2, 3, 4.
                keyRefs.push_back(entries.size());
                keyStrings.push_back(key);
                entries.push_back(Entry{nullptr, int(keyStrings.size() - 1), {}});
            }
            std::vector<uint64_t> valueRefs;
            for (const auto& [key, child] : *dict)
                valueRefs.push_back(add(child));
            refs = keyRefs;
            refs.insert(refs.end(), valueRefs.begin(), valueRefs.end());
        }
        entries[index].refs = std::move(refs);
        return index;
    }
};

void appendString(QByteArray& out, const QString& s)
{
    // A single character from 0x80 up switches the whole string to two-byte units; the format has
    // no mixed form.
    bool ascii = true;
    for (QChar c : s)
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        appendMarker(out, 0x50, static_cast<uint64_t>(s.size()));
        out.append(s.toLatin1());
    } else {
        // The count is in UTF-16 units, not characters, so a character outside the basic plane
        // counts as two. "é" is written 61 00 E9.
        appendMarker(out, 0x60, static_cast<uint64_t>(s.size()));
        for (QChar c : s)
            appendBigEndian(out, c.unicode(), 2);
    }
}

// ------------------------------------------------------------------ reading

[[noreturn]] void fail(const char* why)
{
    throw BinaryPlistError(std::string("The property list cannot be read: ") + why + ".");
}

// Decodes objects by number from data it does not own; the bytes must stay alive while it runs.
// The sizes, count and offsets have to be filled in and checked by decode before object is called.
struct Reader {
    const uchar* data = nullptr;
    uint64_t size = 0;
    uint64_t objectsEnd = 0; // the offset table begins here
    int offsetSize = 0;
    int refSize = 0;
    uint64_t objectCount = 0;
    std::vector<uint64_t> offsets;
    // Marks the containers now being decoded, from the top object down to the current one. The
    // mark is removed on leaving, so two siblings may share an object while a container that
    // reaches itself is refused.
    std::vector<bool> onPath;
    uint64_t budget = 0; // objects still allowed to be produced
    uint64_t byteBudget = 0; // bytes of memory the decoded values may still take

    // Counts what a value will take before it is made: objects shared by
    // many references are made once per reference.
    void spend(uint64_t bytes)
    {
        // Compared before subtracting, because the unsigned budget would otherwise wrap round to a
        // huge allowance.
        if (bytes > byteBudget)
            fail("it would take too much memory");
        byteBudget -= bytes;
    }

    uint64_t readUInt(uint64_t at, int width) const
    {
        // Written with a subtraction because `at + width` could overflow for a large `at`. Testing
        // `at > size` first keeps `size - at` from wrapping.
        if (width > 8 || at > size || static_cast<uint64_t>(width) > size - at)
            fail("a number lies outside the data");
        uint64_t v = 0;
        for (int i = 0; i < width; ++i)
            v = (v << 8) | data[at + i];
        return v;
    }

    // Checks that [at, at + length) lies inside the object area.
    void checkSpan(uint64_t at, uint64_t length) const
    {
        // A length of zero exactly at objectsEnd passes, so an empty string may be the last object
        // before the table.
        if (at > objectsEnd || length > objectsEnd - at)
            fail("an object runs past its area");
    }

    // Length of a container or blob: the low nibble, or a following integer.
    uint64_t readLength(uint64_t& cursor, uint8_t marker) const
    {
        const uint8_t low = marker & 0x0F;
        if (low != 0x0F)
            return low;
        checkSpan(cursor, 1);
        const uint8_t intMarker = data[cursor];
        // The integer's marker gives a width of 1, 2, 4 or 8 bytes. After 5F, the bytes 10 14 mean
        // a length of 20, and the cursor moves 2 bytes on to the first character.
        if ((intMarker & 0xF0) != 0x10 || (intMarker & 0x0F) > 3)
            fail("a length is not an integer");
        const int width = 1 << (intMarker & 0x0F);
        checkSpan(cursor + 1, static_cast<uint64_t>(width));
        const uint64_t length = readUInt(cursor + 1, width);
        cursor += 1 + static_cast<uint64_t>(width);
        return length;
    }

    uint64_t readRef(uint64_t at) const
    {
        const uint64_t ref = readUInt(at, refSize);
        // This check is what lets object use the number as an index into `offsets` and `onPath`
        // without testing it again.
        if (ref >= objectCount)
            fail("a reference names no object");
        return ref;
    }

    // Builds the value at `index` with everything below it. Results are not cached, so an object
    // referenced three times is decoded, and charged to both budgets, three times.
    PlistValue object(uint64_t index, int depth)
    {
        // The top object has depth 0, so with a maximum of 32 an object at depth 32 is still read
        // and one at 33 is refused.
        if (depth > maximumDepth)
            fail("it is nested too deeply");
        if (onPath[index])
            fail("it refers to itself");
        if (budget == 0)
            fail("it holds too many objects");
        --budget;
        spend(sizeof(PlistValue));
        uint64_t cursor = offsets[index];
        checkSpan(cursor, 1);
        const uint8_t marker = data[cursor++];
        const uint8_t kind = marker & 0xF0;
        switch (kind) {
        case 0x00:
            if (marker == 0x08)
                return PlistValue(false);
            if (marker == 0x09)
                return PlistValue(true);
            // fail does not return, so control cannot run on into the integer case.
            fail("it holds an unsupported value");
        case 0x10: {
            const int exponent = marker & 0x0F;
            if (exponent > 3)
                fail("it holds an integer wider than 64 bits");
            const int width = 1 << exponent;
            checkSpan(cursor, static_cast<uint64_t>(width));
            const uint64_t raw = readUInt(cursor, width);
            // One byte FF gives 255, while eight bytes FF give -1, matching what appendInteger
            // writes.
            return PlistValue(static_cast<int64_t>(raw)); // 8 bytes are signed, narrower ones unsigned
        }
        case 0x40: {
            const uint64_t length = readLength(cursor, marker);
            // The span is checked before the memory is charged and allocated, so a false length
            // cannot ask for more than the file holds.
            checkSpan(cursor, length);
            spend(length);
            return PlistValue(QByteArray(reinterpret_cast<const char*>(data + cursor), static_cast<qsizetype>(length)));
        }
        case 0x50: {
            const uint64_t length = readLength(cursor, marker);
            checkSpan(cursor, length);
            // QString keeps two bytes per character, so the decoded text takes twice its size in
            // the file.
            spend(2 * length);
            QString s;
            s.reserve(static_cast<qsizetype>(length));
            for (uint64_t i = 0; i < length; ++i) {
                const uchar c = data[cursor + i];
                if (c >= 0x80)
                    fail("an ASCII string holds a byte above 127");
                s.append(QChar(c));
            }
            return PlistValue(std::move(s));
        }
        case 0x60: {
            const uint64_t units = readLength(cursor, marker);
            // A rough bound that keeps `units * 2` from overflowing: 2^63 units would double to 0
            // and pass the span check. The exact test is the checkSpan that follows.
            if (units > (objectsEnd / 2) + 1)
                fail("a string runs past its area");
            checkSpan(cursor, units * 2);
            spend(2 * units);
            QString s;
            s.reserve(static_cast<qsizetype>(units));
            for (uint64_t i = 0; i < units; ++i)
                s.append(QChar(static_cast<char16_t>((data[cursor + 2 * i] << 8) | data[cursor + 2 * i + 1])));
            return PlistValue(std::move(s));
        }
        case 0xA0: {
            const uint64_t count = readLength(cursor, marker);
            // Dividing first keeps the multiplication below from overflowing. refSize cannot be
            // zero here, since decode refuses that.
            if (count > objectsEnd / static_cast<uint64_t>(refSize))
                fail("an array runs past its area");
            checkSpan(cursor, count * static_cast<uint64_t>(refSize));
            spend(count * sizeof(PlistValue));
            // Set before the children are read, so a reference back to this array is caught on the
            // next call. Scalars need no mark because they refer to nothing.
            onPath[index] = true;
            PlistValue::Array items;
            items.reserve(static_cast<size_t>(count));
            for (uint64_t i = 0; i < count; ++i)
                items.push_back(object(readRef(cursor + i * static_cast<uint64_t>(refSize)), depth + 1));
            onPath[index] = false;
            return PlistValue(std::move(items));
        }
        case 0xD0: {
            const uint64_t count = readLength(cursor, marker);
            // Each entry takes two references, one for the key and one for the value, hence the
            // doubled divisor.
            if (count > objectsEnd / (2 * static_cast<uint64_t>(refSize)))
                fail("a dictionary runs past its area");
            checkSpan(cursor, 2 * count * static_cast<uint64_t>(refSize));
            spend(count * sizeof(PlistValue::Dictionary::value_type));
            onPath[index] = true;
            PlistValue::Dictionary entries;
            entries.reserve(static_cast<size_t>(count));
            for (uint64_t i = 0; i < count; ++i) {
                // A key is an ordinary reference and could name any kind of object, so it is
                // decoded first and its kind tested afterwards.
                const PlistValue key = object(readRef(cursor + i * static_cast<uint64_t>(refSize)), depth + 1);
                if (!key.asString())
                    fail("a dictionary key is not a string");
                // The value references come after the complete run of keys. With 2 entries and
                // 1-byte references, the keys lie at cursor + 0 and + 1 and their values at + 2
                // and + 3.
                PlistValue value = object(readRef(cursor + (count + i) * static_cast<uint64_t>(refSize)), depth + 1);
                entries.emplace_back(*key.asString(), std::move(value));
            }
            onPath[index] = false;
            return PlistValue(std::move(entries));
        }
        default:
            fail("it holds an unsupported kind of object");
        }
    }
};

} // namespace

QByteArray encode(const PlistValue& root)
{
    Writer writer;
    writer.add(root);
    const uint64_t count = writer.entries.size();
    // Sized by the count, not by the highest number in use, so 256 objects already take 2-byte
    // references. The trailer records the width, so the reader follows either way.
    const int refSize = bytesFor(count);

    QByteArray out("bplist00");
    std::vector<uint64_t> offsets;
    offsets.reserve(count);
    for (const auto& entry : writer.entries) {
        // Taken before the object's bytes are appended; the first one is 8, just past the header.
        offsets.push_back(static_cast<uint64_t>(out.size()));
        // Keys must be handled before the dereference below, because their value pointer is null.
        if (entry.keyIndex >= 0) {
            appendString(out, writer.keyStrings[static_cast<size_t>(entry.keyIndex)]);
            continue;
        }
        const PlistValue& v = *entry.value;
        if (const bool* b = v.asBool()) {
            out.append(*b ? char(0x09) : char(0x08));
        } else if (const int64_t* i = v.asInteger()) {
            appendInteger(out, *i);
        } else if (const QString* s = v.asString()) {
            appendString(out, *s);
        } else if (const QByteArray* d = v.asData()) {
            appendMarker(out, 0x40, static_cast<uint64_t>(d->size()));
            out.append(*d);
        } else if (const auto* arr = v.asArray()) {
            appendMarker(out, 0xA0, arr->size());
            for (uint64_t ref : entry.refs)
                appendBigEndian(out, ref, refSize);
        } else if (const auto* dict = v.asDictionary()) {
            appendMarker(out, 0xD0, dict->size());
            for (uint64_t ref : entry.refs)
                appendBigEndian(out, ref, refSize);
        }
    }
    const uint64_t tableOffset = static_cast<uint64_t>(out.size());
    // The table lies after every object, so a width that holds its own position holds each object
    // offset too.
    const int offsetSize = bytesFor(tableOffset);
    for (uint64_t offset : offsets)
        appendBigEndian(out, offset, offsetSize);
    // From here the trailer must come to exactly 32 bytes (6 + 1 + 1 + 8 + 8 + 8), because decode
    // finds it by counting back from the end.
    out.append(QByteArray(6, '\0')); // five unused bytes and the sort version
    out.append(static_cast<char>(offsetSize));
    out.append(static_cast<char>(refSize));
    appendBigEndian(out, count, 8);
    appendBigEndian(out, 0, 8); // top object
    appendBigEndian(out, tableOffset, 8);
    return out;
}

PlistValue decode(const QByteArray& bytes)
{
    if (bytes.size() > maximumSize)
        fail("it is too large");
    // The least possible size is the 8-byte header, one byte of object and the trailer. This also
    // keeps `r.size - 32` from wrapping.
    if (bytes.size() < 8 + 1 + 32 || !bytes.startsWith("bplist00"))
        fail("it is not a binary property list");

    Reader r;
    r.data = reinterpret_cast<const uchar*>(bytes.constData());
    r.size = static_cast<uint64_t>(bytes.size());
    const uint64_t trailer = r.size - 32;
    r.offsetSize = r.data[trailer + 6];
    r.refSize = r.data[trailer + 7];
    r.objectCount = r.readUInt(trailer + 8, 8);
    const uint64_t top = r.readUInt(trailer + 16, 8);
    const uint64_t tableOffset = r.readUInt(trailer + 24, 8);

    // Must come before the divisions by offsetSize here and by refSize in Reader, which a zero
    // would break.
    if (r.offsetSize < 1 || r.offsetSize > 8 || r.refSize < 1 || r.refSize > 8)
        fail("its trailer is damaged");
    if (r.objectCount == 0 || top >= r.objectCount)
        fail("its trailer is damaged");
    if (tableOffset < 9 || tableOffset > trailer)
        fail("its offset table lies outside the data");
    // Limits the object count by the room the table really has, before the vectors are sized from
    // it. An enormous count in a tiny file thus fails here and not in the allocation.
    if (r.objectCount > (trailer - tableOffset) / static_cast<uint64_t>(r.offsetSize))
        fail("its offset table runs past the data");
    r.objectsEnd = tableOffset;
    r.offsets.resize(static_cast<size_t>(r.objectCount));
    for (uint64_t i = 0; i < r.objectCount; ++i) {
        const uint64_t offset = r.readUInt(tableOffset + i * static_cast<uint64_t>(r.offsetSize), r.offsetSize);
        // Offsets 0 to 7 would point into the header, and those from tableOffset on into the table
        // or trailer.
        if (offset < 8 || offset >= tableOffset)
            fail("an object offset lies outside the data");
        r.offsets[static_cast<size_t>(i)] = offset;
    }
    r.onPath.assign(static_cast<size_t>(r.objectCount), false);
    // Shared references may repeat an object; bound what a small file can expand to.
    r.budget = std::max<uint64_t>(r.objectCount * 4, 4096);
    // With the line above, 10 objects allow 4096 decoded values, 5000 allow 20,000, and 300,000
    // are held to 1,000,000.
    r.budget = std::min<uint64_t>(r.budget, 1'000'000);
    // Memory in proportion to the input: a small file of many references to
    // one large string is refused, not expanded.
    r.byteBudget = 16 * static_cast<uint64_t>(bytes.size()) + (1u << 20);
    return r.object(top, 0);
}

} // namespace BinaryPlist
