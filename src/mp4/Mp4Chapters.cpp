/*
 * Converts a list of chapters to and from three forms: lines of text (read only), a QuickTime text
 * track listed by the first audio track, and a chpl box in udta. The replacing functions change
 * only the box tree in memory. For the track, replaceQuickTimeChapters() points its one chunk at
 * dataOffset, and the caller has to put the bytes of quickTimeSamples() for the same list there.
 * The reading functions go the other way: they find the track through the audio track's chap
 * references and take the sample bytes from the file. Titles are written as UTF-8, cut to what
 * their length fields can hold.
 */
#include "mp4/Mp4Chapters.h"

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <limits>

namespace {

using MP4BoxIO::appendUInt16;
using MP4BoxIO::appendUInt32;
using MP4BoxIO::appendUInt64;

QByteArray handlerOf(const Mp4Box& trak)
{
    return Mp4TrackSamples::handlerType(trak);
}

quint32 trackIdOf(const Mp4Box& trak)
{
    return Mp4TrackSamples::trackId(trak);
}

QList<quint32> chapterRefs(const Mp4Box& trak)
{
    return Mp4TrackSamples::chapterReferences(trak);
}

void setChapterRefs(Mp4Box& trak, const QList<quint32>& ids)
{
    if (ids.isEmpty()) {
        if (Mp4Box* tref = trak.child("tref")) {
            tref->removeChildren("chap");
            if (tref->children.empty())
                trak.removeChildren("tref");
        }
        return;
    }
    QByteArray payload;
    for (quint32 id : ids)
        appendUInt32(payload, id);
    Mp4Box* tref = trak.child("tref");
    if (!tref) {
        // tref goes right after tkhd, before edts/mdia.
        auto it = std::find_if(trak.children.begin(), trak.children.end(),
                               [](const Mp4Box& b) { return b.type == "tkhd"; });
        trak.children.insert(it == trak.children.end() ? trak.children.begin() : it + 1, Mp4Box::node("tref"));
        tref = trak.child("tref");
    }
    if (Mp4Box* chap = tref->child("chap"))
        chap->payload = payload;
    else
        tref->children.push_back(Mp4Box::leaf("chap", payload));
}

QByteArray cutUtf8(const QByteArray& bytes, int limit)
{
    if (bytes.size() <= limit)
        return bytes;
    // The byte at the cut decides: for the two bytes C3 A9 and a limit of 1, byte 1 is a
    // continuation byte, so the result is empty and not half a character.
    int end = limit;
    // Step back over continuation bytes so a character is never split.
    while (end > 0 && (uchar(bytes.at(end)) & 0xC0) == 0x80)
        --end;
    return bytes.left(end);
}

QByteArray fullBox(quint8 version = 0, quint32 flags = 0)
{
    // Version in the top byte, flags in the other three: version 1 with flags 0 gives 01 00 00 00.
    QByteArray p;
    appendUInt32(p, (quint32(version) << 24) | (flags & 0x00FFFFFF));
    return p;
}

// value × multiplier / divisor without overflow, kept within 0 … 2^63 − 1
// (times from a damaged file can be anything).
qint64 chapterTimeScaled(qint64 value, quint64 multiplier, quint64 divisor)
{
    if (divisor == 0 || value <= 0)
        return 0;
    // A value below 2^63 times a multiplier below 2^64 stays under 2^127, so the product fits in
    // signed 128 bits. The division rounds down; 1500 ms in a timescale of 600 is 900.
    const __int128 result = __int128(value) * __int128(multiplier) / __int128(divisor);
    return result > __int128(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max() : qint64(result);
}

// Sample starts in ms: never before the previous one plus 1, the first at 0.
QList<qint64> sampleDurations(const QList<Mp4Chapter>& chapters, qint64 movieEndMs)
{
    // With chapters at 0, 4000 and 4000 and a movie end of 10000, the starts become 0, 4000 and
    // 4001 and the durations 4000, 1 and 5999. Durations alone cannot express a gap before the
    // first sample, so the first start is forced to 0.
    QList<qint64> starts;
    for (int i = 0; i < chapters.size(); ++i) {
        qint64 s = i == 0 ? 0 : std::max(chapters[i].startMs, starts.last() + 1);
        starts.append(s);
    }
    QList<qint64> durations;
    for (int i = 0; i < starts.size(); ++i) {
        const qint64 next = i + 1 < starts.size() ? starts[i + 1] : movieEndMs;
        durations.append(std::max<qint64>(1, next - starts[i]));
    }
    return durations;
}

// The samples must be quickTimeSamples() of the same chapters: the sizes are read from them while
// the sample count comes from the list, and the two have to agree. All samples form one chunk at
// dataOffset.
Mp4Box makeTextTrak(quint32 trackId, const QList<Mp4Chapter>& chapters, quint32 movieTimescale, qint64 movieEndMs,
                    qint64 dataOffset, const QByteArray& samples)
{
    const QList<qint64> durations = sampleDurations(chapters, movieEndMs);
    qint64 totalMs = 0;
    for (qint64 d : durations)
        totalMs += d;
    const quint32 n = quint32(chapters.size());

    // Not enabled: the chapter list is not played.
    const QByteArray tkhd = MP4BoxIO::trackHeader(
        0, trackId, std::min<qint64>(chapterTimeScaled(totalMs, movieTimescale, 1000), 0xFFFFFFFFll), 0, 0);

    // The media timescale is 1000, so the durations in stts are plain milliseconds, while tkhd
    // counts in the movie's timescale. Version 0 has 32-bit durations, hence the caps.
    QByteArray mdhd = fullBox();
    appendUInt32(mdhd, 0);
    appendUInt32(mdhd, 0);
    appendUInt32(mdhd, 1000);
    appendUInt32(mdhd, quint32(std::min<qint64>(totalMs, 0xFFFFFFFFll)));
    // Three letters of five bits, each less 0x60: 21, 14 and 4 make 21 * 1024 + 14 * 32 + 4 =
    // 0x55C4.
    appendUInt16(mdhd, 0x55C4); // "und"
    appendUInt16(mdhd, 0);

    QByteArray hdlr = fullBox();
    appendUInt32(hdlr, 0);
    hdlr.append("text");
    hdlr.append(QByteArray(12, '\0'));
    hdlr.append('\0');

    QByteArray gmin = fullBox();
    appendUInt16(gmin, 0x0040); // graphics mode: copy
    appendUInt16(gmin, 0x8000);
    appendUInt16(gmin, 0x8000);
    appendUInt16(gmin, 0x8000);
    appendUInt16(gmin, 0);      // balance
    appendUInt16(gmin, 0);
    QByteArray textMatrix;
    MP4BoxIO::appendIdentityMatrix(textMatrix);

    QByteArray url = fullBox(0, 1); // media in this file
    QByteArray dref = fullBox();
    appendUInt32(dref, 1);
    // This box is written by hand inside a payload, so the 8 bytes of its size and type are added
    // here: 4 + 8 = 12.
    appendUInt32(dref, quint32(url.size() + 8));
    dref.append("url ");
    dref.append(url);

    QByteArray entry(6, '\0');
    appendUInt16(entry, 1);           // data reference index
    appendUInt32(entry, 0);           // display flags
    appendUInt32(entry, 0);           // justification
    entry.append(QByteArray(6, '\0'));  // background colour
    entry.append(QByteArray(8, '\0'));  // default text box
    entry.append(QByteArray(8, '\0'));  // reserved
    appendUInt16(entry, 0);           // font number
    appendUInt16(entry, 0);           // font face
    entry.append(QByteArray(3, '\0'));  // reserved
    entry.append(QByteArray(6, '\0'));  // foreground colour
    entry.append('\0');               // empty font name
    QByteArray stsd = fullBox();
    appendUInt32(stsd, 1);
    // The fields above add up to 52 bytes, so the size written for the entry is 60.
    appendUInt32(stsd, quint32(entry.size() + 8));
    stsd.append("text");
    stsd.append(entry);

    QByteArray stts = fullBox();
    QList<std::pair<quint32, quint32>> runs;
    for (qint64 d : durations) {
        const quint32 v = quint32(std::min<qint64>(d, 0xFFFFFFFFll));
        if (!runs.isEmpty() && runs.last().second == v)
            ++runs.last().first;
        else
            runs.append({1, v});
    }
    appendUInt32(stts, quint32(runs.size()));
    for (const auto& [count, delta] : runs) {
        appendUInt32(stts, count);
        appendUInt32(stts, delta);
    }

    QByteArray stsc = fullBox();
    appendUInt32(stsc, 1);
    appendUInt32(stsc, 1);
    appendUInt32(stsc, n);
    appendUInt32(stsc, 1);

    QByteArray stsz = fullBox();
    appendUInt32(stsz, 0);
    appendUInt32(stsz, n);
    qint64 pos = 0;
    while (pos < samples.size()) {
        const quint16 len = MP4BoxIO::readUInt16(samples, pos);
        // Length field, title and the 12-byte encd box, as quickTimeSamples() lays them out; a
        // title of 5 bytes makes 19.
        const qint64 size = 2 + len + 12;
        appendUInt32(stsz, quint32(size));
        pos += size;
    }

    const bool wide = dataOffset > qint64(0xFFFFFFFFu);
    QByteArray offsets = fullBox();
    appendUInt32(offsets, 1);
    if (wide)
        appendUInt64(offsets, quint64(dataOffset));
    else
        appendUInt32(offsets, quint32(dataOffset));

    Mp4Box stbl = Mp4Box::node("stbl", {Mp4Box::leaf("stsd", stsd), Mp4Box::leaf("stts", stts),
                                        Mp4Box::leaf("stsc", stsc), Mp4Box::leaf("stsz", stsz),
                                        Mp4Box::leaf(wide ? "co64" : "stco", offsets)});
    Mp4Box minf = Mp4Box::node(
        "minf", {Mp4Box::node("gmhd", {Mp4Box::leaf("gmin", gmin), Mp4Box::leaf("text", textMatrix)}),
                 Mp4Box::node("dinf", {Mp4Box::leaf("dref", dref)}), std::move(stbl)});
    Mp4Box mdia = Mp4Box::node("mdia", {Mp4Box::leaf("mdhd", mdhd), Mp4Box::leaf("hdlr", hdlr), std::move(minf)});
    return Mp4Box::node("trak", {Mp4Box::leaf("tkhd", tkhd), std::move(mdia)});
}

} // namespace

namespace Mp4Chapters {

QString chapterFilePath(const QString& moviePath)
{
    const QFileInfo info(moviePath);
    QString name = info.fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // film.mp4 gives film.chapters.txt; a name whose only dot comes first, such as .film, is kept
    // whole.
    if (dot > 0)
        name.truncate(dot);
    return info.absolutePath() + QLatin1Char('/') + name + QStringLiteral(".chapters.txt");
}

std::optional<QList<Mp4Chapter>> parseChapterText(const QByteArray& text, QString* error)
{
    static const QRegularExpression line(QStringLiteral("^(\\d+):([0-5]\\d):([0-5]\\d)\\.(\\d{3})(?: (.*))?$"));
    QByteArray body = text;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    QList<Mp4Chapter> chapters;
    const QList<QByteArray> lines = body.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QByteArray raw = lines[i];
        if (raw.endsWith('\r'))
            raw.chop(1);
        if (raw.trimmed().isEmpty())
            continue;
        const QString l = MP4BoxIO::decodeUTF8(raw);
        const auto m = line.match(l);
        bool ok = m.hasMatch();
        const qint64 hours = ok ? m.captured(1).toLongLong(&ok) : 0;
        // toLongLong() clears ok when the digits do not fit, and the limit on hours keeps the
        // arithmetic below far from overflow. One bad line rejects the whole text.
        if (!ok || hours > 1'000'000) {
            if (error)
                *error = QStringLiteral("line %1 is not \"H:MM:SS.mmm title\": %2").arg(i + 1).arg(l.left(80));
            return std::nullopt;
        }
        // 1:02:03.500 gives ((1 * 60 + 2) * 60 + 3) * 1000 + 500 = 3723500.
        const qint64 ms = ((hours * 60 + m.captured(2).toInt()) * 60 + m.captured(3).toInt()) * 1000
                          + m.captured(4).toInt();
        chapters.append({ms, m.captured(5)});
    }
    std::stable_sort(chapters.begin(), chapters.end(),
                     [](const Mp4Chapter& a, const Mp4Chapter& b) { return a.startMs < b.startMs; });
    return chapters;
}

quint32 firstAudioTrackId(const Mp4Box& moov)
{
    for (const Mp4Box& trak : moov.children)
        if (trak.type == "trak" && handlerOf(trak) == "soun")
            return trackIdOf(trak);
    return 0;
}

QByteArray quickTimeSamples(const QList<Mp4Chapter>& chapters)
{
    QByteArray out;
    for (const Mp4Chapter& c : chapters) {
        const QByteArray title = cutUtf8(c.title.toUtf8(), 0xFFFF);
        appendUInt16(out, quint16(title.size()));
        out.append(title);
        appendUInt32(out, 12);
        out.append("encd");
        appendUInt32(out, 0x00000100); // UTF-8
    }
    return out;
}

// Old chapter tracks are removed first in every case; with an empty list or no audio track the
// function ends after that and adds nothing.
void replaceQuickTimeChapters(Mp4Box& moov, const QList<Mp4Chapter>& chapters, quint32 movieTimescale,
                              quint64 movieDuration, qint64 dataOffset)
{
    // Old text chapter tracks: text tracks that some track lists in tref/chap.
    QSet<quint32> referenced;
    for (const Mp4Box& trak : moov.children)
        if (trak.type == "trak")
            for (quint32 id : chapterRefs(trak))
                referenced.insert(id);
    QSet<quint32> dropped;
    std::erase_if(moov.children, [&](const Mp4Box& trak) {
        // A text track that no track lists as its chapters, such as subtitles, stays.
        if (trak.type != "trak" || handlerOf(trak) != "text" || !referenced.contains(trackIdOf(trak)))
            return false;
        dropped.insert(trackIdOf(trak));
        return true;
    });
    for (Mp4Box& trak : moov.children) {
        if (trak.type != "trak")
            continue;
        // References to a removed track are taken out of every track, so that none names an ID
        // that is gone.
        QList<quint32> ids = chapterRefs(trak);
        if (ids.removeIf([&](quint32 id) { return dropped.contains(id); }) > 0)
            setChapterRefs(trak, ids);
    }
    // A fragmented file lists the defaults of every track's fragments (trex);
    // the old track's go with it, and the new track gets its own.
    Mp4Box* mvex = moov.child("mvex");
    if (mvex && mvex->container)
        std::erase_if(mvex->children, [&](const Mp4Box& b) {
            return b.type == "trex" && !b.container && b.payload.size() >= 8
                && dropped.contains(MP4BoxIO::readUInt32(b.payload, 4));
        });
    if (chapters.isEmpty())
        return;

    Mp4Box* audio = nullptr;
    // The new track's ID is one no old track had: the fragments of an old
    // one must never be read as the new one's.
    quint32 maxId = 0;
    for (quint32 id : dropped)
        maxId = std::max(maxId, id);
    for (Mp4Box& trak : moov.children) {
        if (trak.type != "trak")
            continue;
        maxId = std::max(maxId, trackIdOf(trak));
        if (!audio && handlerOf(trak) == "soun")
            audio = &trak;
    }
    if (!audio)
        return;

    Mp4Box* mvhd = moov.child("mvhd");
    const bool v1 = mvhd && !mvhd->payload.isEmpty() && mvhd->payload.at(0) == 1;
    // Where the next track ID lies in the payload: version 1 has three 64-bit fields in place of
    // 32-bit ones, which makes 12 bytes more.
    const qint64 nextAt = v1 ? 108 : 96;
    const quint32 next = mvhd ? MP4BoxIO::readUInt32(mvhd->payload, nextAt) : 0;
    // The ID that mvhd offers is taken only when it is above those seen so far: with maxId 3, a
    // next of 7 gives 7, while 3 or 0 gives 4. The value with all bits set is not an ID to hand
    // out.
    const quint32 newId = (next != 0 && next != 0xFFFFFFFFu && next > maxId) ? next : maxId + 1;

    QList<quint32> ids = chapterRefs(*audio);
    // First in the list, since quickTimeChapterTrack() takes the first listed ID that belongs to a
    // text track.
    ids.prepend(newId);
    setChapterRefs(*audio, ids);

    if (mvhd && mvhd->payload.size() >= nextAt + 4)
        MP4BoxIO::writeUInt32(mvhd->payload, nextAt, newId + 1);
    if (mvex && mvex->container) {
        QByteArray trex = fullBox();
        appendUInt32(trex, newId);
        appendUInt32(trex, 1); // sample description
        appendUInt32(trex, 0); // duration
        appendUInt32(trex, 0); // size
        appendUInt32(trex, 0); // flags
        mvex->children.push_back(Mp4Box::leaf("trex", trex));
    }

    // The end of the movie closes the last chapter; 90000 units at 600 per second are 150000 ms.
    // The duration is limited first because an unsigned 64-bit value may not fit qint64.
    const qint64 movieEndMs = chapterTimeScaled(qint64(std::min<quint64>(movieDuration, std::numeric_limits<qint64>::max())),
                                     1000, movieTimescale);
    const QByteArray samples = quickTimeSamples(chapters);
    // The new track goes after the last track, before udta and the rest.
    auto lastTrak = std::find_if(moov.children.rbegin(), moov.children.rend(),
                                 [](const Mp4Box& b) { return b.type == "trak"; });
    // This insertion comes last because it may move the boxes that audio, mvhd and mvex point to.
    // The base() of the reverse iterator is the position just behind the last trak.
    moov.children.insert(lastTrak.base(),
                         makeTextTrak(newId, chapters, movieTimescale, movieEndMs, dataOffset, samples));
}

std::optional<QByteArray> chplPayload(const QList<Mp4Chapter>& chapters)
{
    // The count is a single byte, so a list that is too long gives no payload rather than a
    // shortened one.
    if (chapters.size() > maxChplEntries)
        return std::nullopt;
    QByteArray p = fullBox(1, 0);
    appendUInt32(p, 0); // reserved
    p.append(char(chapters.size()));
    for (const Mp4Chapter& c : chapters) {
        // Times are in units of 100 ns: 1500 ms becomes 15000000. readChpl() divides by the same
        // 10000.
        appendUInt64(p, quint64(chapterTimeScaled(c.startMs, 10'000, 1)));
        const QByteArray title = cutUtf8(c.title.toUtf8(), 255);
        p.append(char(title.size()));
        p.append(title);
    }
    return p;
}

bool replaceChpl(Mp4Box& moov, const QList<Mp4Chapter>& chapters)
{
    // An old chpl goes even when the new list is too long for one; false then tells the caller
    // that no box was written.
    const auto payload = chplPayload(chapters);
    Mp4Box* udta = moov.child("udta");
    if (udta && udta->container)
        udta->removeChildren("chpl");
    if (!payload)
        return false;
    if (chapters.isEmpty())
        return true;
    Mp4Box& target = moov.ensureChild("udta");
    if (!target.container)
        throw Mp4FileError(QStringLiteral("the 'udta' box does not hold a list of boxes"));
    target.children.push_back(Mp4Box::leaf("chpl", *payload));
    return true;
}

QList<Mp4Chapter> readChpl(const Mp4Box& moov)
{
    QList<Mp4Chapter> out;
    const Mp4Box* chpl = moov.path({"udta", "chpl"});
    if (!chpl || chpl->container || chpl->payload.size() < 5)
        return out;
    const QByteArray& p = chpl->payload;
    // Version 1 has 4 reserved bytes between the flags and the count, which chplPayload() also
    // writes; otherwise the count is read at 4.
    qint64 pos = p.at(0) == 1 ? 8 : 4;
    const int count = pos < p.size() ? uchar(p.at(pos)) : 0;
    ++pos;
    // An entry starts with 8 bytes of time and 1 of title length. When fewer than 9 are left, the
    // list ends early and the entries read so far are returned.
    for (int i = 0; i < count && pos + 9 <= p.size(); ++i) {
        const quint64 start = MP4BoxIO::readUInt64(p, pos);
        const int len = uchar(p.at(pos + 8));
        out.append({qint64(start / 10'000), MP4BoxIO::decodeUTF8(p.mid(pos + 9, len))});
        pos += 9 + len;
    }
    return out;
}

namespace {

// The text track the first audio track lists as its chapters, if any.
const Mp4Box* quickTimeChapterTrack(const Mp4Box& moov)
{
    // Only the first audio track counts, even when its list is empty. The search below goes by the
    // listed IDs, so their order decides and not the order of the tracks.
    QList<quint32> ids;
    for (const Mp4Box& trak : moov.children)
        if (trak.type == "trak" && handlerOf(trak) == "soun") {
            ids = chapterRefs(trak);
            break;
        }
    for (quint32 id : ids)
        for (const Mp4Box& trak : moov.children)
            if (trak.type == "trak" && trackIdOf(trak) == id && handlerOf(trak) == "text")
                return &trak;
    return nullptr;
}

} // namespace

bool hasQuickTimeChapters(const Mp4Box& moov)
{
    return quickTimeChapterTrack(moov) != nullptr;
}

QList<Mp4Chapter> readQuickTimeChapters(const Mp4MovieFile& file)
{
    QList<Mp4Chapter> out;
    const Mp4Box* text = quickTimeChapterTrack(file.moov());
    if (!text)
        return out;
    const quint32 timescale = Mp4TrackSamples::mediaTimescale(*text);
    Mp4FileHandle handle(file.path(), Mp4FileHandle::Mode::Read);
    for (const Mp4SampleRef& s : Mp4TrackSamples::samples(*text)) {
        const QByteArray sample = handle.readAt(s.offset, s.size);
        const quint16 len = MP4BoxIO::readUInt16(sample, 0);
        const qint64 ms = chapterTimeScaled(s.start, 1000, timescale);
        out.append({ms, MP4BoxIO::decodeUTF8(sample.mid(2, len))});
    }
    return out;
}

// True also covers a moof whose runs fragmentRuns() fails to list. False means that there is no
// chapter track, that the file is not fragmented, or that the runs of each moof were listed and
// none belongs to the chapter track.
bool quickTimeChaptersInFragments(const Mp4MovieFile& file)
{
    const Mp4Box* text = quickTimeChapterTrack(file.moov());
    if (!text || !file.isFragmented())
        return false;
    const quint32 id = trackIdOf(*text);
    std::optional<Mp4FileHandle> handle;
    for (const Mp4TopBox& box : file.topLevel()) {
        if (box.type != "moof")
            continue;
        if (!handle)
            handle.emplace(file.path(), Mp4FileHandle::Mode::Read);
        QList<Mp4TrackSamples::FragmentRun> runs;
        if (!Mp4TrackSamples::fragmentRuns(handle->readAt(box.offset, box.size), box.offset, file.moov(), &runs))
            return true;
        if (std::any_of(runs.cbegin(), runs.cend(), [&](const auto& run) { return run.track == id; }))
            return true;
    }
    return false;
}

} // namespace Mp4Chapters
