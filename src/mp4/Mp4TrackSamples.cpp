/*
 * Reads the sample tables of MP4 tracks and judges whether a moov, or an edit of one, still
 * describes the same audio. tableProblem() is the gate: samples(), chunkExtents() and
 * chunkEdgeSamples() call it first and then index into the tables relying on the counts it
 * checked. keptAudioProblem() compares two versions of a moov but leaves chunk positions out, and
 * movedChunksProblem() compares just those. fragmentRuns() does the placing for a moof, where
 * sizes and defaults come from the fragment's own headers and the moov's mvex. Problems are
 * returned as text for a message, and an empty optional means none was found. State is kept
 * between calls only in ChunkExtentsCache.
 */
#include "mp4/Mp4TrackSamples.h"

#include "mp4/MP4BoxIO.h"

#include <algorithm>
#include <functional>

namespace Mp4TrackSamples {

// The four-character handler type follows the version and flags (4 bytes) and a predefined field
// (4 bytes), hence byte 8 of the payload. The result is empty when there is no hdlr, so comparing
// it with "soun" simply fails.
QByteArray handlerType(const Mp4Box& trak)
{
    const Mp4Box* hdlr = trak.path({"mdia", "hdlr"});
    return hdlr && !hdlr->container ? hdlr->payload.mid(8, 4) : QByteArray();
}

// Returns 0 for a missing or empty tkhd; the format does not allow 0 as a track ID, so it can
// stand for "none".
quint32 trackId(const Mp4Box& trak)
{
    const Mp4Box* tkhd = trak.child("tkhd");
    if (!tkhd || tkhd->container || tkhd->payload.isEmpty())
        return 0;
    // The ID comes after version and flags and two times. The times take 4 bytes each in version 0
    // (4 + 4 + 4 = 12) and 8 bytes each in version 1 (4 + 8 + 8 = 20).
    return MP4BoxIO::readUInt32(tkhd->payload, tkhd->payload.at(0) == 1 ? 20 : 12);
}

// The IDs of the tracks this track names as its chapter lists, in file order. A chap box is a bare
// array of 32-bit IDs without version or count.
QList<quint32> chapterReferences(const Mp4Box& trak)
{
    QList<quint32> ids;
    const Mp4Box* chap = trak.path({"tref", "chap"});
    if (!chap || chap->container)
        return ids;
    // The number of IDs follows from the payload's size, and one to three bytes left over at the
    // end are ignored: a payload of 10 bytes gives two IDs.
    for (qint64 i = 0; i + 4 <= chap->payload.size(); i += 4)
        ids.append(MP4BoxIO::readUInt32(chap->payload, i));
    return ids;
}

quint32 mediaTimescale(const Mp4Box& trak)
{
    const Mp4Box* mdhd = trak.path({"mdia", "mdhd"});
    if (!mdhd || mdhd->container || mdhd->payload.isEmpty())
        return 0;
    // The timescale sits behind the same version, flags and two times as the ID in a tkhd, so the
    // offsets are the same 12 and 20.
    return MP4BoxIO::readUInt32(mdhd->payload, mdhd->payload.at(0) == 1 ? 20 : 12);
}

namespace {

// The sample tables of one track, as found (null when absent).
struct Tables {
    // These pointers lead into the payloads of the track they were taken from, so a Tables must
    // not outlive that track or be used after it is changed.
    const QByteArray* stsz = nullptr;
    const QByteArray* stsc = nullptr;
    const QByteArray* stts = nullptr;
    const QByteArray* offsets = nullptr;   // stco or co64
    int offsetWidth = 4;
    bool any = false;                      // a table that places samples exists
};

// Collects the tables without checking their contents; a caller must have tableProblem()'s word,
// or check sizes itself, before it reads entries.
Tables tablesOf(const Mp4Box& trak)
{
    Tables t;
    const Mp4Box* stbl = trak.path({"mdia", "minf", "stbl"});
    if (!stbl || !stbl->container)
        return t;
    // A table that was parsed as a container has no payload of its own to read, so it is treated
    // as absent.
    const auto table = [&](const char* type) -> const QByteArray* {
        const Mp4Box* b = stbl->child(type);
        return b && !b->container ? &b->payload : nullptr;
    };
    t.stsz = table("stsz");
    t.stsc = table("stsc");
    t.stts = table("stts");
    t.offsets = table("stco");
    // stco wins when a track has both tables, and the width has to follow the table chosen:
    // reading co64 with a width of 4 would split each offset in two.
    if (!t.offsets) {
        t.offsets = table("co64");
        t.offsetWidth = 8;
    }
    // stsc and stts alone do not count, since without sizes or offsets they place nothing in the
    // file.
    t.any = t.stsz || t.offsets;
    return t;
}

// Whether `count` entries of `width` bytes lie behind the header. The sum is made in 64 bits
// because the count comes from the file: 0x40000001 entries of 4 bytes would wrap to 4 in 32 bits
// and seem to fit.
bool entriesFit(const QByteArray& p, quint32 count, int width, int headerBytes)
{
    return qint64(headerBytes) + qint64(count) * width <= p.size();
}

// A descriptor's length field (one to four bytes of seven bits each) at
// `pos`; none when it runs past `end`.
std::optional<qint64> descriptorLength(const QByteArray& p, qint64* pos, qint64 end)
{
    // Each byte adds seven bits, and its top bit says that another follows: 0x81 0x00 gives (1 <<
    // 7) | 0 = 128. `pos` is left on the first byte after the length field.
    qint64 length = 0;
    for (int i = 0; i < 4; ++i) {
        if (*pos >= end)
            return std::nullopt;
        const auto byte = quint8(p.at((*pos)++));
        length = (length << 7) | (byte & 0x7F);
        if (!(byte & 0x80))
            return length;
    }
    // A fourth byte ends the field even when its top bit is set, so a length stays below 2^28.
    return length;
}

// Every descriptor in [pos, end) of an esds payload fits where it lies, and
// so do those an ES or decoder configuration descriptor holds.
std::optional<QString> descriptorsProblem(const QByteArray& p, qint64 pos, qint64 end, int depth)
{
    // One turn reads a tag byte and a length, checks the length against what is left, and then
    // looks inside if the tag is of a kind that holds further descriptors. `pos` moves past the
    // whole descriptor whatever was found inside.
    while (pos < end) {
        const auto tag = quint8(p.at(pos++));
        const std::optional<qint64> length = descriptorLength(p, &pos, end);
        if (!length || *length > end - pos)
            return QStringLiteral("its audio setup (esds) holds a descriptor of %1 bytes where %2 are left")
                .arg(length.value_or(-1))
                .arg(end - pos);
        // `inner` is where nested descriptors would start. At or past the descriptor's end it
        // means that there is nothing to descend into.
        qint64 inner = pos;
        if (tag == 0x03 && depth < 4 && *length >= 3) {
            // ES_ID, flags, then what the flags announce: a stream it
            // depends on, a URL (length first), an OCR stream.
            const auto flags = quint8(p.at(pos + 2));
            // The fixed part is 3 bytes, and each flag adds its field. With flags 0x80 the nested
            // descriptors start at 3 + 2 = 5; with 0x40 and a URL of 10 bytes they start at 3 + 1
            // + 10 = 14.
            inner += 3 + ((flags & 0x80) ? 2 : 0);
            if ((flags & 0x40) && inner < pos + *length)
                inner += 1 + quint8(p.at(inner));
            inner += (flags & 0x20) ? 2 : 0;
        } else if (tag == 0x04 && depth < 4) {
            // A decoder configuration has 13 fixed bytes before its nested descriptors: object
            // type (1), stream type (1), buffer size (3), maximum bitrate (4) and average bitrate
            // (4).
            inner += 13;
        } else {
            // Other tags, and those nested too deep, are checked for their length only. The depth
            // limit bounds the recursion on a file that nests descriptors again and again.
            inner = pos + *length;
        }
        // The nested walk ends at this descriptor's own end, not at the box's, so an inner
        // descriptor that leaves its parent is reported even when the box has room for it.
        if (inner < pos + *length)
            if (auto problem = descriptorsProblem(p, inner, pos + *length, depth + 1))
                return problem;
        pos += *length;
    }
    return std::nullopt;
}

// The boxes lying one after another in [pos, end) of `p` each fit there;
// `inside` names the box that holds them.
std::optional<QString> boxesProblem(const QByteArray& p, qint64 pos, qint64 end, const QString& inside,
                                    const std::function<std::optional<QString>(const QByteArray& type, qint64 start,
                                                                               qint64 boxEnd)>& each)
{
    while (pos < end) {
        // QuickTime's zero terminator may close a list of boxes.
        if (end - pos < 8 && p.mid(pos, end - pos).count('\0') == end - pos)
            return std::nullopt;
        // Only the 32-bit size is read. The special sizes 0 (to the end of the file) and 1 (a
        // 64-bit size follows) are below 8 and are therefore refused here.
        const qint64 size = MP4BoxIO::readUInt32(p, pos);
        if (size < 8 || size > end - pos)
            return QStringLiteral("a '%1' box in its '%2' box claims %3 bytes where %4 are left")
                .arg(QString::fromLatin1(p.mid(pos + 4, 4).toPercentEncoding()), inside)
                .arg(size)
                .arg(end - pos);
        if (each)
            if (auto problem = each(p.mid(pos + 4, 4), pos, pos + size))
                return problem;
        // The size is at least 8 at this point, so each turn moves forward and the loop ends.
        pos += size;
    }
    return std::nullopt;
}

// The sample descriptions (stsd) fit in their box, and so do the boxes of an
// AAC description and the descriptors of its audio setup: players read them
// as they claim, past the end of the box when it overruns.
std::optional<QString> descriptionProblem(const Mp4Box& stsd)
{
    // A container was already split into child boxes when the tree was built, so there is no raw
    // payload here to walk.
    if (stsd.container)
        return std::nullopt;
    const QByteArray& p = stsd.payload;
    if (p.size() < 8)
        return QStringLiteral("its sample description box (stsd) is cut short");
    // The entries start behind version and flags (4 bytes) and the entry count (4 bytes). The
    // count itself is not compared with the entries found.
    return boxesProblem(p, 8, p.size(), QStringLiteral("stsd"), [&p](const QByteArray& type, qint64 start, qint64 end)
                                                                    -> std::optional<QString> {
        // Entries of other types had their size checked by the walk, but their contents are not
        // looked into.
        if (type != "mp4a")
            return std::nullopt;
        // The audio sample entry's fields: 28 bytes, 16 or 36 more for
        // QuickTime's versions 1 and 2.
        if (end - start < 8 + 28)
            return QStringLiteral("its AAC sample description is cut short");
        // The version is a 16-bit field behind the box header (8), six reserved bytes and the data
        // reference index (2), which makes 16. It is the upper half of the 32 bits read there.
        const quint16 version = quint16(MP4BoxIO::readUInt32(p, start + 16) >> 16);
        const qint64 fields = 28 + (version == 1 ? 16 : version == 2 ? 36 : 0);
        // Checked again because versions 1 and 2 need more than the 28 bytes found so far: a
        // version 1 entry must have at least 8 + 28 + 16 = 52 bytes before its child boxes.
        if (end - start < 8 + fields)
            return QStringLiteral("its AAC sample description is cut short");
        return boxesProblem(p, start + 8 + fields, end, QStringLiteral("mp4a"),
                            [&p](const QByteArray& inner, qint64 at, qint64 innerEnd) -> std::optional<QString> {
                                // An esds needs its header (8) and version and flags (4) before
                                // the first descriptor at byte 12. One shorter than that has no
                                // descriptor to check and is passed over.
                                if (inner != "esds" || innerEnd - at < 12)
                                    return std::nullopt;
                                return descriptorsProblem(p, at + 12, innerEnd, 0);
                            });
    });
}

} // namespace

// Walks from the track down to its stbl. A missing box on the way means that there are no tables
// and is no problem, but a box present as raw bytes is one, since whatever tables it holds would
// go unseen. tableProblem() and keptAudioProblem() both start from this check.
std::optional<QString> structureProblem(const Mp4Box& trak)
{
    const Mp4Box* at = &trak;
    for (const char* type : {"mdia", "minf", "stbl"}) {
        if (!at->container)
            return QStringLiteral("its '%1' box does not parse, so its sample tables cannot be checked")
                .arg(QString::fromLatin1(at->type));
        at = at->child(type);
        if (!at)
            return std::nullopt; // no sample tables: the track points at nothing
    }
    if (!at->container)
        return QStringLiteral("its 'stbl' box does not parse, so its sample tables cannot be checked");
    if (const Mp4Box* stsd = at->child("stsd"))
        return descriptionProblem(*stsd);
    return std::nullopt;
}

// The sound tracks in the order of the moov. The pointers lead into `moov.children` and are good
// only while that list is left alone.
std::vector<const Mp4Box*> soundTracks(const Mp4Box& moov)
{
    std::vector<const Mp4Box*> tracks;
    for (const Mp4Box& trak : moov.children)
        if (trak.type == "trak" && handlerType(trak) == "soun")
            tracks.push_back(&trak);
    return tracks;
}

namespace {

// The byte of a media header (mdhd) where its language starts.
qint64 languageField(const QByteArray& mdhd)
{
    // Version and flags, two times, timescale and duration come first: 4 + 4 + 4 + 4 + 4 = 20
    // bytes in version 0, and 4 + 8 + 8 + 4 + 8 = 32 with 64-bit times and duration.
    return !mdhd.isEmpty() && mdhd.at(0) != 0 ? 32 : 20;
}

// Where two versions of a box differ in what a player decodes the samples
// of a track by: every byte of every box, but for what an edit of tags,
// chapters or pictures changes on the way. `path` names the boxes above.
// A track's own user data (udta), its chapter references (tref/chap), the
// language of its media header and where its chunks lie (stco, co64: the
// caller compares those with where their bytes went) are left out.
std::optional<QString> decodingDifference(const Mp4Box& was, const Mp4Box& now, const QByteArray& path)
{
    // The place named in the message, built from the boxes above: for a changed sample size table
    // it is "trak/mdia/minf/stbl/stsz".
    const auto named = [&](const Mp4Box& b) { return path.isEmpty() ? b.type : path + '/' + b.type; };
    if (was.type != now.type || was.container != now.container)
        return QString::fromLatin1(named(was));
    if (!was.container) {
        // Only the two language bytes may differ. Size and version must agree and the bytes on
        // both sides must be equal, so in version 0 just bytes 20 and 21 are free, and a new
        // timescale or duration is still reported.
        if (was.type == "mdhd" && path.endsWith("mdia") && was.payload.size() == now.payload.size()) {
            const qint64 at = languageField(was.payload);
            if (languageField(now.payload) == at && at + 2 <= was.payload.size()
                && QByteArrayView(was.payload).first(at) == QByteArrayView(now.payload).first(at)
                && QByteArrayView(was.payload).sliced(at + 2) == QByteArrayView(now.payload).sliced(at + 2))
                return std::nullopt;
        }
        return was.payload == now.payload ? std::nullopt : std::optional<QString>(QString::fromLatin1(named(was)));
    }
    if (was.prefix != now.prefix || was.suffix != now.suffix)
        return QString::fromLatin1(named(was));
    // `path` is empty only for the track itself, so udta is left out directly under trak and
    // nowhere deeper.
    const auto skipped = [&](const Mp4Box& child) {
        if (path.isEmpty() && child.type == "udta")
            return true;
        if (was.type == "tref" && child.type == "chap")
            return true;
        return was.type == "stbl" && (child.type == "stco" || child.type == "co64");
    };
    const auto kept = [&](const Mp4Box& box) {
        std::vector<const Mp4Box*> children;
        for (const Mp4Box& child : box.children)
            if (!skipped(child))
                children.push_back(&child);
        return children;
    };
    // The boxes are paired by position once the skipped ones are gone. Reordering the children
    // therefore counts as a difference, as does a changed type.
    const std::vector<const Mp4Box*> a = kept(was);
    const std::vector<const Mp4Box*> b = kept(now);
    const QByteArray here = path.isEmpty() ? was.type : path + '/' + was.type;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (auto differs = decodingDifference(*a[i], *b[i], here))
            return differs;
    // Reached only when all pairs agree, so one side has extra boxes at its end. There is no
    // single pair to name, and the message names their parent.
    if (a.size() != b.size())
        return QString::fromLatin1(here);
    return std::nullopt;
}

// A track's tref that holds only chapter references counts as none.
bool onlyChapterReferences(const Mp4Box& tref)
{
    return tref.container
        && std::all_of(tref.children.cbegin(), tref.children.cend(), [](const Mp4Box& b) { return b.type == "chap"; });
}

// Compares two versions of one track with decodingDifference(), after taking out what an edit of
// chapters may add or remove as a whole. decodingDifference() skips a chap inside tref but would
// still count the tref around it, so adding the first chapter list would look like a change
// without this step.
std::optional<QString> trackDifference(const Mp4Box& was, const Mp4Box& now)
{
    // A tref of chapter references only may come or go with the chapters.
    const auto withoutChapterTref = [](const Mp4Box& trak) {
        Mp4Box copy = trak;
        // A tref that also holds other references stays, and its other references are then
        // compared.
        std::erase_if(copy.children, [](const Mp4Box& b) { return b.type == "tref" && onlyChapterReferences(b); });
        return copy;
    };
    // The copies below are made only when one side has such a tref; other tracks are compared in
    // place.
    const bool trimmed = std::any_of(was.children.cbegin(), was.children.cend(),
                                     [](const Mp4Box& b) { return b.type == "tref" && onlyChapterReferences(b); })
        || std::any_of(now.children.cbegin(), now.children.cend(),
                       [](const Mp4Box& b) { return b.type == "tref" && onlyChapterReferences(b); });
    if (!trimmed)
        return decodingDifference(was, now, {});
    return decodingDifference(withoutChapterTref(was), withoutChapterTref(now), {});
}

} // namespace

// The chunk offsets in table order. An empty list means that the track has no offset table, while
// no value means that the table claims more than it holds; callers must keep the two apart.
std::optional<std::vector<qint64>> chunkOffsets(const Mp4Box& trak)
{
    const Tables t = tablesOf(trak);
    if (!t.offsets)
        return std::vector<qint64> {};
    if (t.offsets->size() < 8)
        return std::nullopt;
    // The count is checked against the table's real size before the vector is made, so a false
    // count cannot ask for gigabytes of memory.
    const quint32 n = MP4BoxIO::readUInt32(*t.offsets, 4);
    if (!entriesFit(*t.offsets, n, t.offsetWidth, 8))
        return std::nullopt;
    std::vector<qint64> out(n);
    for (quint32 i = 0; i < n; ++i)
        out[i] = t.offsetWidth == 8 ? qint64(MP4BoxIO::readUInt64(*t.offsets, 8 + 8 * qint64(i)))
                                    : qint64(MP4BoxIO::readUInt32(*t.offsets, 8 + 4 * qint64(i)));
    return out;
}

// Says why `after` would not play the audio of `before`, or nothing when it would. Each sound
// track is looked up by ID and compared, and then what lies outside the tracks is checked: their
// list and order, the movie timescale and the chapter references. Chunk offsets are compared in
// number only; where they point is for movedChunksProblem().
std::optional<QString> keptAudioProblem(const Mp4Box& before, const Mp4Box& after)
{
    const Mp4Box* read = &after;
    if (!read->container)
        return QStringLiteral("the movie box it would write does not read back");
    const std::vector<const Mp4Box*> was = soundTracks(before);
    const std::vector<const Mp4Box*> now = soundTracks(*read);
    const auto ids = [](const std::vector<const Mp4Box*>& tracks) {
        QList<quint32> list;
        for (const Mp4Box* trak : tracks)
            list.append(trackId(*trak));
        return list;
    };
    for (const Mp4Box* trak : was) {
        const quint32 id = trackId(*trak);
        // Matched by ID and not by position, so a track that moved within the moov is still
        // compared with itself. The change of order is reported further down.
        const auto same = std::find_if(now.cbegin(), now.cend(), [id](const Mp4Box* b) { return trackId(*b) == id; });
        if (same == now.cend())
            return QStringLiteral("the write would drop its audio track %1").arg(id);
        if (const auto problem = structureProblem(**same))
            return QStringLiteral("its audio track %1 would not read back: %2").arg(id).arg(*problem);
        if (const auto differs = trackDifference(*trak, **same))
            return QStringLiteral("the write would change the samples of its audio track %1 (its '%2' box)")
                .arg(id)
                .arg(*differs);
        // The offset tables are left out of the comparison above, so their entry counts are
        // compared here. An unreadable table counts as zero chunks.
        const auto chunks = [](const Mp4Box& t) { return chunkOffsets(t).value_or(std::vector<qint64> {}).size(); };
        if (chunks(*trak) != chunks(**same))
            return QStringLiteral("the write would change the samples of its audio track %1").arg(id);
    }
    // The loop above starts from the old tracks and cannot see one that was added. Comparing the
    // ID lists finds that, as well as a new order.
    if (ids(was) != ids(now))
        return QStringLiteral("the write would change which audio tracks it has, or their order");
    // An edit list counts in the movie's timescale: another one plays other samples.
    const auto timescale = [](const Mp4Box& moov) -> std::optional<quint32> {
        const Mp4Box* mvhd = moov.child("mvhd");
        if (!mvhd || mvhd->container || mvhd->payload.isEmpty())
            return std::nullopt;
        // mvhd begins as mdhd does, so its timescale is at byte 12, or at 20 in version 1.
        return MP4BoxIO::readUInt32(mvhd->payload, mvhd->payload.at(0) == 1 ? 20 : 12);
    };
    // A moov without a readable mvhd has no value here: two such moovs agree, but one against a
    // readable one counts as a change. Without sound tracks the timescale does not matter to this
    // check.
    if (!was.empty() && timescale(before) != timescale(*read))
        return QStringLiteral("the write would change the timescale its edit lists count in");
    // A player takes a track a chapter list names for chapter titles, and
    // plays it no more.
    for (const Mp4Box* moov : {&before, read})
        for (const Mp4Box& trak : moov->children)
            if (trak.type == "trak")
                for (const quint32 chapter : chapterReferences(trak))
                    if (ids(moov == &before ? was : now).contains(chapter))
                        return QStringLiteral("%1 chapter list names its audio track %2, which players then no "
                                              "longer play")
                            .arg(moov == &before ? QStringLiteral("its") : QStringLiteral("the new"))
                            .arg(chapter);
    return std::nullopt;
}

// Checks that each chunk offset in `after` is where the bytes of that chunk went. `moved` maps an
// old file offset to the new one and returns nothing for bytes that have no new place, which never
// equals an offset and so is reported too.
std::optional<QString> movedChunksProblem(const Mp4Box& before, const Mp4Box& after,
                                          const std::function<std::optional<qint64>(qint64 offset)>& moved)
{
    const std::vector<const Mp4Box*> now = soundTracks(after);
    for (const Mp4Box* trak : soundTracks(before)) {
        const quint32 id = trackId(*trak);
        const auto same = std::find_if(now.cbegin(), now.cend(), [id](const Mp4Box* b) { return trackId(*b) == id; });
        if (same == now.cend())
            return QStringLiteral("the write would drop its audio track %1").arg(id);
        const auto was = chunkOffsets(*trak);
        const auto is = chunkOffsets(**same);
        // Equal counts are needed before the offsets are paired by index. An unreadable table on
        // either side is refused here, unlike in keptAudioProblem(), where it just counts as
        // empty.
        if (!was || !is || was->size() != is->size())
            return QStringLiteral("the chunk table of its audio track %1 cannot be compared").arg(id);
        // If an edit makes everything behind the moov 500 bytes later, an old offset of 4000 must
        // now read 4500. One still at 4000 would make a player decode other bytes.
        for (std::size_t i = 0; i < was->size(); ++i)
            if (moved((*was)[i]) != (*is)[i])
                return QStringLiteral("chunk %1 of its audio track %2 would be read at byte %3, not where its bytes "
                                      "are")
                    .arg(i + 1)
                    .arg(id)
                    .arg((*is)[i]);
    }
    return std::nullopt;
}

// Checks that stsz, stco or co64, stsc and stts each hold the entries they claim and agree on the
// number of samples and chunks. Once it returns nothing, the functions below may index the tables
// by those counts without testing each read.
std::optional<QString> tableProblem(const Mp4Box& trak)
{
    if (auto problem = structureProblem(trak))
        return problem;
    const Tables t = tablesOf(trak);
    if (!t.any)
        return std::nullopt; // a track without samples points at nothing
    if (!t.stsz || t.stsz->size() < 12)
        return QStringLiteral("it has no readable sample size table (stsz)");
    if (!t.offsets || t.offsets->size() < 8)
        return QStringLiteral("it has no readable chunk offset table (stco or co64)");
    if (!t.stsc || t.stsc->size() < 8)
        return QStringLiteral("it has no readable sample-to-chunk table (stsc)");
    const quint32 fixed = MP4BoxIO::readUInt32(*t.stsz, 4);
    const quint32 sampleCount = MP4BoxIO::readUInt32(*t.stsz, 8);
    // A fixed size other than 0 applies to all samples and no list follows, so only the varying
    // case needs room for entries behind the 12 header bytes.
    if (fixed == 0 && !entriesFit(*t.stsz, sampleCount, 4, 12))
        return QStringLiteral("its sample size table (stsz) claims %1 samples but holds fewer").arg(sampleCount);
    const quint32 chunkCount = MP4BoxIO::readUInt32(*t.offsets, 4);
    if (!entriesFit(*t.offsets, chunkCount, t.offsetWidth, 8))
        return QStringLiteral("its chunk offset table claims %1 chunks but holds fewer").arg(chunkCount);
    const quint32 entries = MP4BoxIO::readUInt32(*t.stsc, 4);
    if (!entriesFit(*t.stsc, entries, 12, 8))
        return QStringLiteral("its sample-to-chunk table (stsc) claims %1 entries but holds fewer").arg(entries);

    // Every sample has a duration, and only those.
    if (sampleCount > 0 && (!t.stts || t.stts->size() < 8))
        return QStringLiteral("it has no readable time-to-sample table (stts)");
    if (t.stts && t.stts->size() >= 8) {
        const quint32 runs = MP4BoxIO::readUInt32(*t.stts, 4);
        if (!entriesFit(*t.stts, runs, 8, 8))
            return QStringLiteral("its time-to-sample table (stts) claims %1 entries but holds fewer").arg(runs);
        // Each run is a sample count and a duration, and only the counts are added up: runs of 100
        // and 1 samples time 101 samples. The sum has 64 bits because many 32-bit counts could
        // wrap and match by accident.
        quint64 timed = 0;
        for (quint32 r = 0; r < runs; ++r)
            timed += MP4BoxIO::readUInt32(*t.stts, 8 + 8 * qint64(r));
        if (timed != sampleCount)
            return QStringLiteral("its time-to-sample table (stts) times %1 samples, its sample size table (stsz) "
                                  "has %2")
                .arg(timed)
                .arg(sampleCount);
    }

    // Every chunk is covered by one run of the sample-to-chunk table, each
    // chunk holds at least one sample, and together they hold every sample.
    if (chunkCount == 0 && sampleCount == 0)
        return std::nullopt;
    // Having got past the test above, the track has chunks or samples, and without an entry
    // nothing says how they belong together.
    if (entries == 0)
        return QStringLiteral("its sample-to-chunk table (stsc) is empty, but the track has %1 chunks and %2 samples")
            .arg(chunkCount)
            .arg(sampleCount);
    // Counts the samples by runs. An entry covers the chunks from its first one up to the next
    // entry's first. With entries (chunk 1, 10 samples) and (chunk 4, 3 samples) and 4 chunks in
    // all, that makes 3 * 10 + 1 * 3 = 33 samples, which must be the count in stsz.
    quint64 placed = 0;
    constexpr quint64 beyondAnyTable = quint64(1) << 62;
    for (quint32 e = 0; e < entries; ++e) {
        const quint32 first = MP4BoxIO::readUInt32(*t.stsc, 8 + 12 * qint64(e));
        const quint32 perChunk = MP4BoxIO::readUInt32(*t.stsc, 12 + 12 * qint64(e));
        // The first run must start at chunk 1, or the chunks before it would have no sample count.
        // Together with the rising starts checked next, this leaves no chunk uncovered or covered
        // twice.
        if (e == 0 && first != 1)
            return QStringLiteral("its sample-to-chunk table (stsc) starts at chunk %1, not at chunk 1").arg(first);
        if (e > 0 && first <= MP4BoxIO::readUInt32(*t.stsc, 8 + 12 * qint64(e - 1)))
            return QStringLiteral("entry %1 of its sample-to-chunk table (stsc) does not start after the one before it")
                .arg(e + 1);
        if (first > chunkCount)
            return QStringLiteral("entry %1 of its sample-to-chunk table (stsc) starts at chunk %2, but the track has "
                                  "%3 chunks")
                .arg(e + 1)
                .arg(first)
                .arg(chunkCount);
        if (perChunk == 0)
            return QStringLiteral("entry %1 of its sample-to-chunk table (stsc) puts no samples into its chunks")
                .arg(e + 1);
        // Chunks are numbered from 1, so the last run ends just before chunkCount + 1.
        const quint64 end = e + 1 < entries ? MP4BoxIO::readUInt32(*t.stsc, 8 + 12 * qint64(e + 1))
                                            : quint64(chunkCount) + 1;
        // Both factors are below 2^32, so their product fits; the sum is
        // capped once it is past any real table.
        const quint64 chunks = end > first ? end - first : 0;
        placed = std::min(beyondAnyTable, placed + chunks * perChunk);
    }
    if (placed != sampleCount)
        return QStringLiteral("its sample-to-chunk table (stsc) puts %1%2 samples into its %3 chunks, its sample size "
                              "table (stsz) has %4")
            .arg(placed >= beyondAnyTable ? QStringLiteral("more than ") : QString())
            .arg(placed)
            .arg(chunkCount)
            .arg(sampleCount);
    return std::nullopt;
}

// Up to `limit` samples from the start of the track, each with its file offset, size and start
// time in the media timescale. Sizes, times and chunk offsets are gathered first and then joined
// through stsc. The list is empty when the tables have a problem.
QList<Mp4SampleRef> samples(const Mp4Box& trak, int limit)
{
    QList<Mp4SampleRef> out;
    const Mp4Box* stbl = trak.path({"mdia", "minf", "stbl"});
    if (!stbl || !stbl->container || tableProblem(trak))
        return out;
    const auto table = [&](const char* type) -> const QByteArray* {
        const Mp4Box* b = stbl->child(type);
        return b && !b->container ? &b->payload : nullptr;
    };

    QList<qint64> sizes;
    if (const QByteArray* stsz = table("stsz"); stsz && stsz->size() >= 12) {
        const quint32 fixed = MP4BoxIO::readUInt32(*stsz, 4);
        const quint32 n = MP4BoxIO::readUInt32(*stsz, 8);
        if (fixed == 0 && !entriesFit(*stsz, n, 4, 12))
            return out;
        // The limit also bounds the memory used: a fixed size needs no table behind it, so the
        // sample count alone could be anything up to 2^32 - 1.
        for (quint32 i = 0; i < n && sizes.size() < limit; ++i)
            sizes.append(fixed ? fixed : MP4BoxIO::readUInt32(*stsz, 12 + 4 * qint64(i)));
    }
    QList<qint64> starts;
    if (const QByteArray* stts = table("stts"); stts && stts->size() >= 8) {
        const quint32 runs = MP4BoxIO::readUInt32(*stts, 4);
        if (!entriesFit(*stts, runs, 8, 8))
            return out;
        qint64 t = 0;
        for (quint32 r = 0; r < runs && starts.size() < sizes.size(); ++r) {
            const quint32 count = MP4BoxIO::readUInt32(*stts, 8 + 8 * qint64(r));
            const quint32 delta = MP4BoxIO::readUInt32(*stts, 12 + 8 * qint64(r));
            // Each sample starts where the one before it ended: runs (2 samples, 1024) and (1
            // sample, 512) give the starts 0, 1024 and 2048.
            for (quint32 i = 0; i < count && starts.size() < sizes.size(); ++i, t += delta)
                starts.append(t);
        }
    }
    QList<qint64> chunks;
    if (const QByteArray* stco = table("stco"); stco && stco->size() >= 8) {
        const quint32 n = MP4BoxIO::readUInt32(*stco, 4);
        if (!entriesFit(*stco, n, 4, 8))
            return out;
        // `limit` chunks are enough for `limit` samples, since tableProblem() refused tables with
        // chunks that hold none.
        for (quint32 i = 0; i < n && chunks.size() < limit; ++i)
            chunks.append(MP4BoxIO::readUInt32(*stco, 8 + 4 * qint64(i)));
    } else if (const QByteArray* co64 = table("co64"); co64 && co64->size() >= 8) {
        const quint32 n = MP4BoxIO::readUInt32(*co64, 4);
        if (!entriesFit(*co64, n, 8, 8))
            return out;
        for (quint32 i = 0; i < n && chunks.size() < limit; ++i)
            chunks.append(qint64(MP4BoxIO::readUInt64(*co64, 8 + 8 * qint64(i))));
    }
    const QByteArray* stsc = table("stsc");
    if (!stsc || stsc->size() < 8)
        return out;
    const quint32 entries = MP4BoxIO::readUInt32(*stsc, 4);
    if (!entriesFit(*stsc, entries, 12, 8))
        return out;
    // The table's runs are in chunk order: one pass over it for all chunks
    // (a table of a million runs must not be read once per chunk).
    qsizetype sample = 0;
    quint32 entry = 0;
    quint32 perChunk = 0;
    for (qsizetype chunk = 0; chunk < chunks.size() && sample < sizes.size() && sample < starts.size(); ++chunk) {
        // Takes the entries that have started by this chunk; `perChunk` then stays in force until
        // the next entry starts. stsc counts chunks from 1 and the loop from 0, hence the + 1.
        while (entry < entries && MP4BoxIO::readUInt32(*stsc, 8 + 12 * qint64(entry)) <= quint32(chunk + 1)) {
            perChunk = MP4BoxIO::readUInt32(*stsc, 12 + 12 * qint64(entry));
            ++entry;
        }
        // Samples lie one after another inside a chunk, so only the first offset is stored: a
        // chunk at 1000 with sizes 200 and 300 has its samples at 1000 and 1200.
        qint64 at = chunks[chunk];
        for (quint32 i = 0; i < perChunk && sample < sizes.size() && sample < starts.size(); ++i, ++sample) {
            out.append({at, sizes[sample], starts[sample]});
            at += sizes[sample];
        }
    }
    return out;
}

// Fills `extents` with the offset and byte length of each chunk, in table order, and leaves it
// empty for a track without samples. On failure it returns false, sets `why` if given, and may
// leave the chunks before the bad one in `extents`.
bool chunkExtents(const Mp4Box& trak, QList<std::pair<qint64, qint64>>* extents, QString* why)
{
    extents->clear();
    if (const auto problem = tableProblem(trak)) {
        if (why)
            *why = *problem;
        return false;
    }
    const Tables t = tablesOf(trak);
    if (!t.any)
        return true;
    const QByteArray& stsz = *t.stsz;
    const QByteArray& stsc = *t.stsc;
    const QByteArray& offsets = *t.offsets;
    const bool wide = t.offsetWidth == 8;
    const quint32 fixed = MP4BoxIO::readUInt32(stsz, 4);
    const quint32 sampleCount = MP4BoxIO::readUInt32(stsz, 8);
    const quint32 chunkCount = MP4BoxIO::readUInt32(offsets, 4);
    const quint32 entries = MP4BoxIO::readUInt32(stsc, 4);
    extents->reserve(qsizetype(chunkCount));
    quint32 entry = 0;
    quint32 perChunk = 0;
    quint64 sample = 0;
    for (quint32 chunk = 0; chunk < chunkCount && sample < sampleCount; ++chunk) {
        while (entry < entries && MP4BoxIO::readUInt32(stsc, 8 + 12 * qint64(entry)) <= chunk + 1) {
            perChunk = MP4BoxIO::readUInt32(stsc, 12 + 12 * qint64(entry));
            ++entry;
        }
        // A 64-bit offset with its top bit set becomes negative here and is caught by the range
        // test below.
        const qint64 at = wide ? qint64(MP4BoxIO::readUInt64(offsets, 8 + 8 * qint64(chunk)))
                               : qint64(MP4BoxIO::readUInt32(offsets, 8 + 4 * qint64(chunk)));
        const quint64 inChunk = std::min<quint64>(perChunk, sampleCount - sample);
        quint64 bytes = 0;
        if (fixed) {
            // Multiplied, not looped over: with a fixed size, a few bytes of table can describe
            // billions of samples. Both factors are below 2^32, so the product fits in 64 bits.
            bytes = inChunk * fixed;
        } else {
            // tableProblem() found every size inside the table: read in place.
            const auto* size = reinterpret_cast<const uchar*>(stsz.constData()) + 12 + 4 * qint64(sample);
            for (quint64 i = 0; i < inChunk; ++i, size += 4)
                bytes += (quint32(size[0]) << 24) | (quint32(size[1]) << 16) | (quint32(size[2]) << 8) | size[3];
        }
        // Bounds the length so that it can be stored as a signed number below.
        if (at < 0 || bytes > (quint64(1) << 62)) {
            if (why)
                *why = QStringLiteral("chunk %1 lies at an offset or spans a length no file has").arg(chunk + 1);
            return false;
        }
        sample += inChunk;
        extents->append({at, qint64(bytes)});
    }
    return true;
}

// The first and last `edge` samples of each chunk asked for, with offset, size and start time.
// `chunks` counts from 0, and numbers past the last chunk are ignored. The list is taken by value
// because it is sorted here.
QList<Mp4SampleRef> chunkEdgeSamples(const Mp4Box& trak, QList<quint32> chunks, int edge)
{
    QList<Mp4SampleRef> out;
    if (tableProblem(trak))
        return out;
    const Tables t = tablesOf(trak);
    if (!t.any)
        return out;
    // The single pass below meets chunks in rising order and compares only the next one wanted, so
    // the list must be sorted, and a duplicate would block all that follow it.
    std::sort(chunks.begin(), chunks.end());
    chunks.erase(std::unique(chunks.begin(), chunks.end()), chunks.end());
    const QByteArray& stsz = *t.stsz;
    const QByteArray& stsc = *t.stsc;
    const quint32 fixed = MP4BoxIO::readUInt32(stsz, 4);
    const quint32 sampleCount = MP4BoxIO::readUInt32(stsz, 8);
    const quint32 chunkCount = MP4BoxIO::readUInt32(*t.offsets, 4);
    const quint32 entries = MP4BoxIO::readUInt32(stsc, 4);
    const auto sizeOf = [&](quint64 sample) -> qint64 {
        return fixed ? fixed : MP4BoxIO::readUInt32(stsz, 12 + 4 * qint64(sample));
    };
    // Where each sample starts in time, for the few asked for: one pass over
    // the time table, which lists them in order.
    const QByteArray* stts = t.stts;
    quint32 run = 0;
    quint64 runFirst = 0; // the first sample of `run`
    qint64 runStart = 0;  // its start in time
    // Must be asked for samples in rising order, because the run it has reached is kept between
    // calls and never goes back. With runs (100 samples, 1024) and (50 samples, 512), sample 102
    // skips the first run and starts at 102400 + 2 * 512 = 103424.
    const auto startOf = [&](quint64 sample) -> qint64 {
        if (!stts)
            return 0;
        const quint32 runs = MP4BoxIO::readUInt32(*stts, 4);
        while (run < runs) {
            const quint32 count = MP4BoxIO::readUInt32(*stts, 8 + 8 * qint64(run));
            const quint32 delta = MP4BoxIO::readUInt32(*stts, 12 + 8 * qint64(run));
            if (sample < runFirst + count)
                return runStart + qint64(sample - runFirst) * delta;
            runFirst += count;
            runStart += qint64(count) * delta;
            ++run;
        }
        return runStart;
    };
    quint32 entry = 0;
    quint32 perChunk = 0;
    quint64 sample = 0;
    qsizetype next = 0;
    // Chunks that were not asked for are still walked, because the number of a chunk's first
    // sample is known only by counting those before it. The loop ends once the last chunk wanted
    // is done.
    for (quint32 chunk = 0; chunk < chunkCount && sample < sampleCount && next < chunks.size(); ++chunk) {
        while (entry < entries && MP4BoxIO::readUInt32(stsc, 8 + 12 * qint64(entry)) <= chunk + 1) {
            perChunk = MP4BoxIO::readUInt32(stsc, 12 + 12 * qint64(entry));
            ++entry;
        }
        const quint64 inChunk = std::min<quint64>(perChunk, sampleCount - sample);
        if (chunks[next] == chunk) {
            ++next;
            qint64 at = t.offsetWidth == 8 ? qint64(MP4BoxIO::readUInt64(*t.offsets, 8 + 8 * qint64(chunk)))
                                           : qint64(MP4BoxIO::readUInt32(*t.offsets, 8 + 4 * qint64(chunk)));
            for (quint64 i = 0; i < inChunk; ++i) {
                const qint64 size = sizeOf(sample + i);
                // With 10 samples and an edge of 2 this takes samples 0, 1, 8 and 9. When the two
                // edges overlap, as with 3 samples, each is still taken only once.
                if (i < quint64(edge) || i + quint64(edge) >= inChunk)
                    out.append({at, size, startOf(sample + i)});
                // The offset moves on past samples that are left out as well, or those at the end
                // of the chunk would get the wrong place.
                at += size;
            }
        }
        sample += inChunk;
    }
    return out;
}

// Gives what Mp4TrackSamples::chunkExtents() gives, but remembers results and reuses one when a
// track's stbl holds the very same tables. Failures are remembered as well, with their reason. It
// adds to `m_entries` although it is const and takes no lock, so threads must not share a cache
// without one of their own.
bool ChunkExtentsCache::chunkExtents(const Mp4Box& trak, QList<std::pair<qint64, qint64>>* extents, QString* why) const
{
    const Mp4Box* stbl = trak.container ? trak.path({"mdia", "minf", "stbl"}) : nullptr;
    // Without a parsed stbl there are no tables to recognise the track by, so the result is worked
    // out and not remembered.
    if (!stbl || !stbl->container)
        return Mp4TrackSamples::chunkExtents(trak, extents, why);
    const auto same = [&](const Entry& e) {
        if (e.tables.size() != stbl->children.size())
            return false;
        for (std::size_t i = 0; i < e.tables.size(); ++i) {
            // Compares the address of the bytes and not the bytes, so even a huge table costs
            // nothing. It relies on QByteArray's implicit sharing: copies of a moov share their
            // buffers, and changing one detaches it to a new address. Equal tables read twice from
            // disk do not match and are just worked out again.
            const Mp4Box& b = stbl->children[i];
            if (b.container || b.type != e.tables[i].first || b.payload.size() != e.tables[i].second.size()
                || b.payload.constData() != e.tables[i].second.constData())
                return false;
        }
        return true;
    };
    for (const Entry& e : m_entries)
        if (same(e)) {
            *extents = e.extents;
            if (why && !e.ok)
                *why = e.why;
            return e.ok;
        }
    Entry entry;
    // The entry keeps its own references to the payloads. This holds the buffers alive, so their
    // addresses cannot be given to other data while the entry exists, and the comparison by
    // address stays valid.
    for (const Mp4Box& b : stbl->children)
        entry.tables.emplace_back(b.type, b.container ? QByteArray() : b.payload);
    entry.ok = Mp4TrackSamples::chunkExtents(trak, &entry.extents, &entry.why);
    *extents = entry.extents;
    if (why && !entry.ok)
        *why = entry.why;
    // A handful of tracks, in two or three versions of a moov.
    constexpr qsizetype remembered = 16;
    // The entry added first is dropped, whether or not it was used lately. This also releases the
    // table buffers that it kept alive.
    if (m_entries.size() >= remembered)
        m_entries.removeFirst();
    m_entries.append(std::move(entry));
    return m_entries.last().ok;
}

// The offsets and lengths of fragmentRuns() without the rest. On failure `extents` holds the runs
// read before the fault, so the return value must be looked at first.
bool fragmentExtents(const QByteArray& moof, qint64 moofOffset, const Mp4Box& moov,
                     QList<std::pair<qint64, qint64>>* extents, QString* why)
{
    QList<FragmentRun> runs;
    const bool read = fragmentRuns(moof, moofOffset, moov, &runs, why);
    extents->clear();
    extents->reserve(runs.size());
    for (const FragmentRun& run : runs)
        extents->append({run.offset, run.length});
    return read;
}

// Lists the track runs of one moof in file order: where the data of each lies, its length, track,
// duration and, for the first run after a tfdt, its decode time. `moof` is the whole box with its
// header and `moofOffset` its place in the file; `moov` supplies the trex defaults. On failure
// `runs` keeps what was read before it.
bool fragmentRuns(const QByteArray& moof, qint64 moofOffset, const Mp4Box& moov, QList<FragmentRun>* runs,
                  QString* why)
{
    using MP4BoxIO::readUInt32;
    runs->clear();
    const auto fail = [&](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    // Past any real file: a place or a length beyond it is refused before any sum can overflow.
    constexpr qint64 beyondAnyFile = qint64(1) << 62;
    // A track's fragment defaults (mvex/trex): its sample duration at byte 12, its sample size at 16.
    const auto trexDefault = [&](quint32 track, qint64 field) -> quint32 {
        // The 20 bytes asked for cover both fields. A track without a usable trex gets 0, so a run
        // that gives no sizes anywhere has a length of 0.
        if (const Mp4Box* mvex = moov.child("mvex"); mvex && mvex->container)
            for (const Mp4Box& trex : mvex->children)
                if (trex.type == "trex" && !trex.container && trex.payload.size() >= 20
                    && readUInt32(trex.payload, 4) == track)
                    return readUInt32(trex.payload, field);
        return 0;
    };
    const auto header = MP4BoxIO::readBoxHeader(moof, 0, moof.size());
    if (!header)
        return fail(QStringLiteral("its fragment header at byte %1 cannot be read").arg(moofOffset));
    const auto unreadable = [&](const char* box) {
        return fail(QStringLiteral("the %1 box of its fragment at byte %2 cannot be read")
                        .arg(QString::fromLatin1(box))
                        .arg(moofOffset));
    };

    // Carried from one track fragment to the next, because a traf that states no base starts where
    // the data of the one before it ended. For the first traf that is the start of the moof.
    qint64 dataEnd = moofOffset; // where the data of the track fragment before ended
    for (qint64 at = header->headerLength; at < header->size;) {
        const auto traf = MP4BoxIO::readBoxHeader(moof, at, header->size);
        if (!traf)
            return unreadable("moof");
        // Other boxes in the moof, such as its header, place no data and are stepped over.
        if (moof.mid(at + 4, 4) == "traf") {
            const qint64 trafEnd = at + traf->size;
            bool described = false;
            qint64 base = 0;
            qint64 baseField = -1;
            quint32 track = 0;
            quint32 defaultSize = 0;
            quint32 defaultDuration = 0;
            qint64 decodeTime = -1; // the track fragment's, until its first run takes it
            qint64 next = 0; // where a run without an offset of its own starts
            for (qint64 c = at + traf->headerLength; c < trafEnd;) {
                const auto box = MP4BoxIO::readBoxHeader(moof, c, trafEnd);
                if (!box)
                    return unreadable("traf");
                const QByteArray type = moof.mid(c + 4, 4);
                const qint64 p = c + box->headerLength;
                const qint64 length = box->size - box->headerLength;
                if (type == "tfhd") {
                    // The flags say which optional fields follow the 8 fixed bytes, so the size
                    // needed is worked out before any is read. Flags 0x39 announce a base offset
                    // and three defaults: 8 + 8 + 4 + 4 + 4 = 28 bytes.
                    const quint32 flags = length >= 8 ? readUInt32(moof, p) & 0xffffff : 0;
                    const qint64 need = 8 + ((flags & 0x1) ? 8 : 0) + ((flags & 0x2) ? 4 : 0)
                        + ((flags & 0x8) ? 4 : 0) + ((flags & 0x10) ? 4 : 0) + ((flags & 0x20) ? 4 : 0);
                    if (length < need)
                        return unreadable("tfhd");
                    qint64 q = p + 8;
                    // The position inside `moof` of the stored base offset, or -1 when there is
                    // none. This field holds an absolute file position, while a run's own offset
                    // is relative to the base.
                    baseField = (flags & 0x1) ? q : -1;
                    if (flags & 0x1) {
                        const quint64 given = MP4BoxIO::readUInt64(moof, q);
                        if (given >= quint64(beyondAnyFile))
                            return fail(QStringLiteral("its fragment at byte %1 places its data at an offset no file "
                                                       "has")
                                            .arg(moofOffset));
                        base = qint64(given);
                        q += 8;
                    } else {
                        // Without a stated base, flag 0x20000 makes the start of the moof the
                        // base. Otherwise the data goes on where the previous track fragment's
                        // data ended.
                        base = (flags & 0x20000) ? moofOffset : dataEnd;
                    }
                    // The optional fields lie in the order of their flags, so `q` must step over
                    // the sample description index although it is not used; otherwise the duration
                    // would be read from it.
                    q += (flags & 0x2) ? 4 : 0;
                    track = readUInt32(moof, p + 4);
                    // A default in the track fragment wins over the one in trex, which applies
                    // only when the flag is not set.
                    defaultDuration = (flags & 0x8) ? readUInt32(moof, q) : trexDefault(track, 12);
                    q += (flags & 0x8) ? 4 : 0;
                    defaultSize = (flags & 0x10) ? readUInt32(moof, q) : trexDefault(track, 16);
                    next = base;
                    described = true;
                } else if (type == "tfdt") {
                    // Only times: one that cannot be read leaves the runs counted one after another.
                    const bool wide = length >= 1 && quint8(moof.at(p)) == 1;
                    // Version and flags take 4 bytes and the time 4 or 8 more, so version 0 needs
                    // 8 bytes and version 1 needs 12.
                    if (length >= (wide ? 12 : 8)) {
                        const quint64 given = wide ? MP4BoxIO::readUInt64(moof, p + 4) : readUInt32(moof, p + 4);
                        decodeTime = given >= quint64(beyondAnyFile) ? -1 : qint64(given);
                    }
                } else if (type == "trun") {
                    // A run needs the base and the defaults from tfhd, so a trun that comes before
                    // it cannot be placed.
                    if (!described)
                        return unreadable("tfhd");
                    // Its flags and sample count come first; neither is read past the box.
                    if (length < 8)
                        return unreadable("trun");
                    const quint32 flags = readUInt32(moof, p) & 0xffffff;
                    const quint32 count = readUInt32(moof, p + 4);
                    const qint64 fields = 8 + ((flags & 0x1) ? 4 : 0) + ((flags & 0x4) ? 4 : 0);
                    // Duration, size, flags and composition offset are each 4 bytes per sample
                    // when present. Flags 0x301 give fields = 12 and perSample = 8, so 100 samples
                    // need a payload of at least 812 bytes.
                    const qint64 perSample = 4
                        * (((flags & 0x100) ? 1 : 0) + ((flags & 0x200) ? 1 : 0) + ((flags & 0x400) ? 1 : 0)
                           + ((flags & 0x800) ? 1 : 0));
                    if (length < fields || (perSample > 0 && (length - fields) / perSample < qint64(count)))
                        return unreadable("trun");
                    // A run without an offset of its own follows the run before it, or starts at
                    // the base when it is the first.
                    qint64 start = next;
                    // The offset is signed: 0xFFFFFFF0 means 16 bytes before the base. Read as
                    // unsigned it would put the data almost 4 GiB too far on.
                    if (flags & 0x1)
                        start = base + qint64(qint32(readUInt32(moof, p + 8)));
                    quint64 duration = 0;
                    if (flags & 0x100) {
                        for (quint32 i = 0; i < count; ++i)
                            duration += readUInt32(moof, p + fields + perSample * qint64(i));
                    } else {
                        // Multiplied because nothing bounds `count` when the samples have no
                        // fields of their own; a loop could be made to run 2^32 - 1 times by a box
                        // of a few bytes.
                        duration = quint64(count) * defaultDuration;
                    }
                    quint64 bytes = 0;
                    if (flags & 0x200) {
                        // A sample's duration comes before its size when both are present, so the
                        // first size then lies 4 bytes further on.
                        const qint64 sizes = p + fields + ((flags & 0x100) ? 4 : 0);
                        for (quint32 i = 0; i < count; ++i)
                            bytes += readUInt32(moof, sizes + perSample * qint64(i));
                    } else {
                        bytes = quint64(count) * defaultSize;
                    }
                    if (start < 0 || bytes >= quint64(beyondAnyFile))
                        return fail(QStringLiteral("a track run of its fragment at byte %1 lies at an offset or spans "
                                                   "a length no file has")
                                        .arg(moofOffset));
                    runs->append({start, qint64(bytes), baseField, track, duration, decodeTime});
                    // The decode time belongs to the first run only. Later runs of the same traf
                    // get -1, and their time follows from the durations of the runs before them.
                    decodeTime = -1;
                    // `next` serves the runs that follow in this traf, and `dataEnd` the next traf
                    // when it states no base.
                    next = start + qint64(bytes);
                    dataEnd = next;
                }
                c += box->size;
            }
        }
        at += traf->size;
    }
    return true;
}

} // namespace Mp4TrackSamples
