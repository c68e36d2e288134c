#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"
#include "platform/DecodedAudio.h"
#include "platform/Log.h"
#include "platform/WorkArea.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <map>

#include "mp4/FastStartRelocator.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4ChangeRecord.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4FragmentPositions.h"
#include "mp4/Mp4KeptAudio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace {

QString fileName(const QString& path)
{
    return QFileInfo(path).fileName();
}

[[noreturn]] void notMp4(const QString& path, const QString& why)
{
    throw Mp4FileError(QStringLiteral("'%1' is not a usable MP4 file: %2").arg(fileName(path), why));
}

QByteArray boxHeader(qint64 size, const QByteArray& type)
{
    QByteArray h;
    MP4BoxIO::appendUInt32(h, quint32(size));
    h.append(type);
    return h;
}

// The moov `build` makes for new boxes starting at `start` with the moov
// first and an mdat of new media (when `withMedia`) right behind it: where
// the media starts follows the moov's size, which may in turn follow where
// the media lies (offset tables widen past 4 GiB), so it is built until the
// two agree. `sizeGuess` (or 0) is a size it was built with before.
Mp4Box buildMoovFirst(const std::function<Mp4Box(qint64 dataOffset)>& build, bool withMedia, qint64 start,
                      qint64 sizeGuess, const QString& path)
{
    if (!withMedia)
        return build(-1);
    qint64 size = sizeGuess > 0 ? sizeGuess : build(start + 8).serializedSize();
    for (int round = 0; round < 4; ++round) {
        Mp4Box built = build(start + size + 8);
        if (built.serializedSize() == size)
            return built;
        size = built.serializedSize();
    }
    throw Mp4FileError(QStringLiteral("internal layout error while writing '%1'").arg(fileName(path)));
}

// For each of `boxes`, whether a chunk of a track of `moov` lies in it.
// Nothing when a track's tables cannot be read.
std::optional<std::vector<bool>> mediaUse(const QList<Mp4TopBox>& boxes, const Mp4Box& moov,
                                          const Mp4TrackSamples::ChunkExtentsCache& tables)
{
    std::vector<bool> used(std::size_t(boxes.size()), false);
    QList<std::pair<qint64, qint64>> extents;
    for (const Mp4Box& trak : moov.children) {
        if (trak.type != "trak")
            continue;
        if (!trak.container || !tables.chunkExtents(trak, &extents))
            return std::nullopt;
        // Chunks mostly follow one another through one box: the box of the
        // last one is tried first, and searched for only when it is not it.
        qsizetype last = -1;
        for (const auto& extent : extents) {
            const qint64 offset = extent.first;
            if (last >= 0 && offset >= boxes[last].offset && offset < boxes[last].offset + boxes[last].size)
                continue;
            auto after = std::upper_bound(boxes.cbegin(), boxes.cend(), offset,
                                          [](qint64 at, const Mp4TopBox& b) { return at < b.offset; });
            last = -1;
            if (after != boxes.cbegin() && offset < (after - 1)->offset + (after - 1)->size) {
                last = after - 1 - boxes.cbegin();
                used[std::size_t(last)] = true;
            }
        }
    }
    return used;
}

// The offsets of the media boxes of `boxes` (ending by `dataEnd`) that
// tracks of `before` use and no track of `after` uses. Nothing is released
// when either moov's tables cannot be read.
QList<qint64> replacedMedia(const QList<Mp4TopBox>& boxes, qint64 dataEnd, const Mp4Box& before, const Mp4Box& after,
                            const Mp4TrackSamples::ChunkExtentsCache& tables)
{
    QList<qint64> released;
    const auto old = mediaUse(boxes, before, tables);
    const auto now = old ? mediaUse(boxes, after, tables) : std::nullopt;
    if (!old || !now)
        return released;
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        const Mp4TopBox& b = boxes[i];
        if (b.type == "mdat" && (*old)[std::size_t(i)] && !(*now)[std::size_t(i)] && !b.sizeToEnd
            && b.offset + b.size <= dataEnd)
            released.append(b.offset);
    }
    return released;
}

} // namespace

QList<Mp4TopBox> Mp4MovieFile::scanTopLevel(const QString& path, qint64 fileSize, qint64* garbageOffset)
{
    Mp4FileHandle file(path, Mp4FileHandle::Mode::Read);
    QList<Mp4TopBox> boxes;
    *garbageOffset = -1;
    // The headers are read through a window of the file, so a file of many
    // small boxes costs few reads; each header is decoded in place, and the
    // common types share one copy of their name, so a million boxes cost no
    // allocation each.
    constexpr qint64 windowSize = 1 << 16;
    QByteArray window;
    qint64 windowStart = 0;
    auto headAt = [&](qint64 at) -> const uchar* {
        if (at < windowStart || at + 16 > windowStart + window.size()) {
            windowStart = at;
            window = file.readAt(at, std::min(windowSize, fileSize - at));
        }
        return reinterpret_cast<const uchar*>(window.constData()) + (at - windowStart);
    };
    static const QByteArray common[] = {"free", "skip", "mdat", "moov", "ftyp", "wide", "uuid", "meta", "moof"};
    auto typeOf = [&](const uchar* t) {
        for (const QByteArray& c : common)
            if (std::memcmp(c.constData(), t, 4) == 0)
                return c;
        return QByteArray(reinterpret_cast<const char*>(t), 4);
    };
    auto be32 = [](const uchar* p) {
        return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
    };
    qint64 pos = 0;
    while (pos < fileSize) {
        const uchar* head = headAt(pos);
        const qint64 available = windowStart + window.size() - pos;
        if (available < 8) {
            *garbageOffset = pos;
            break;
        }
        Mp4TopBox box;
        box.type = typeOf(head + 4);
        box.offset = pos;
        const quint32 s = be32(head);
        if (s == 0) {
            box.size = fileSize - pos;
            box.sizeToEnd = true;
        } else if (s == 1) {
            if (available < 16) {
                *garbageOffset = pos;
                break;
            }
            const quint64 big = (quint64(be32(head + 8)) << 32) | be32(head + 12);
            box.size = big > quint64(fileSize) ? fileSize + 1 : qint64(big);
            box.headerLength = 16;
        } else {
            box.size = s;
        }
        if (box.size < box.headerLength)
            notMp4(path, QStringLiteral("box at byte %1 has an invalid size").arg(pos));
        if (box.size > fileSize - pos) {
            if (box.type == "free" || box.type == "skip") {
                *garbageOffset = pos;
                break;
            }
            notMp4(path, QStringLiteral("the '%1' box at byte %2 runs past the end of the file")
                             .arg(QString::fromLatin1(box.type).toHtmlEscaped())
                             .arg(pos));
        }
        boxes.append(std::move(box));
        pos += boxes.last().size;
    }
    return boxes;
}

Mp4MovieFile Mp4MovieFile::open(const QString& path)
{
    Mp4MovieFile f;
    f.m_path = path;
    Mp4FileHandle file(path, Mp4FileHandle::Mode::Read);
    f.m_fileSize = file.size();
    if (f.m_fileSize < 8)
        notMp4(path, QStringLiteral("the file is too short"));
    qint64 garbage = -1;
    f.m_boxes = scanTopLevel(path, f.m_fileSize, &garbage);
    f.m_dataEnd = garbage >= 0 ? garbage : f.m_fileSize;
    for (int i = 0; i < f.m_boxes.size(); ++i) {
        if (f.m_boxes[i].type == "moov") {
            f.m_moovIndex = i;
            break;
        }
    }
    if (f.m_moovIndex < 0)
        notMp4(path, QStringLiteral("it has no moov box"));
    const Mp4TopBox& box = f.m_boxes[f.m_moovIndex];
    if (box.size > maxMoovSize)
        notMp4(path, QStringLiteral("its moov box is larger than %1 bytes").arg(maxMoovSize));
    const QByteArray bytes = file.readAt(box.offset, box.size);
    if (bytes.size() != box.size)
        throw Mp4FileError(QStringLiteral("cannot read the moov box of '%1'").arg(fileName(path)));
    // A moov whose size field says "to the end" is parsed with its real size.
    QByteArray parseable = bytes;
    if (box.sizeToEnd)
        MP4BoxIO::writeUInt32(parseable, 0, quint32(qMin<qint64>(box.size, 0xFFFFFFFF)));
    auto tree = Mp4Box::parse(parseable);
    if (!tree || !tree->container || !tree->child("mvhd"))
        notMp4(path, QStringLiteral("its moov box is malformed"));
    f.m_moov = std::move(*tree);
    return f;
}

quint32 Mp4MovieFile::movieTimescale() const
{
    const Mp4Box* mvhd = m_moov.child("mvhd");
    if (!mvhd)
        return 0;
    const bool v1 = !mvhd->payload.isEmpty() && mvhd->payload.at(0) == 1;
    return MP4BoxIO::readUInt32(mvhd->payload, v1 ? 20 : 12);
}

quint64 Mp4MovieFile::movieDuration() const
{
    const Mp4Box* mvhd = m_moov.child("mvhd");
    if (!mvhd)
        return 0;
    const bool v1 = !mvhd->payload.isEmpty() && mvhd->payload.at(0) == 1;
    return v1 ? MP4BoxIO::readUInt64(mvhd->payload, 24) : MP4BoxIO::readUInt32(mvhd->payload, 16);
}

quint64 Mp4MovieFile::playingDuration() const
{
    const quint64 movie = movieDuration();
    const quint32 timescale = movieTimescale();
    if (!isFragmented() || timescale == 0)
        return movie;
    // Each sound track's end in its own timescale: what its moov times, then
    // its fragments' runs, each from the time its fragment gives, if any.
    struct Sound {
        quint32 timescale = 0;
        quint64 end = 0;
    };
    QHash<quint32, Sound> sounds;
    for (const Mp4Box& trak : m_moov.children) {
        if (trak.type != "trak" || Mp4TrackSamples::handlerType(trak) != "soun")
            continue;
        Sound sound{Mp4TrackSamples::mediaTimescale(trak), 0};
        if (const Mp4Box* stts = trak.path({"mdia", "minf", "stbl", "stts"}); stts && !stts->container
            && stts->payload.size() >= 8) {
            const quint32 entries = MP4BoxIO::readUInt32(stts->payload, 4);
            for (quint32 i = 0; i < entries && 16 + 8 * qint64(i) <= stts->payload.size(); ++i)
                sound.end += quint64(MP4BoxIO::readUInt32(stts->payload, 8 + 8 * qint64(i)))
                    * MP4BoxIO::readUInt32(stts->payload, 12 + 8 * qint64(i));
        }
        if (sound.timescale != 0)
            sounds.insert(Mp4TrackSamples::trackId(trak), sound);
    }
    if (sounds.isEmpty())
        return movie;
    QHash<quint32, quint64> at; // where each track's next run starts
    for (auto it = sounds.cbegin(); it != sounds.cend(); ++it)
        at.insert(it.key(), it->end);
    try {
        Mp4FileHandle file(m_path, Mp4FileHandle::Mode::Read);
        for (const Mp4TopBox& box : m_boxes) {
            constexpr qint64 largestFragmentHeader = qint64(64) << 20;
            if (box.type != "moof" || box.size > largestFragmentHeader)
                continue;
            QList<Mp4TrackSamples::FragmentRun> runs;
            if (!Mp4TrackSamples::fragmentRuns(file.readAt(box.offset, box.size), box.offset, m_moov, &runs))
                continue;
            for (const Mp4TrackSamples::FragmentRun& run : runs) {
                const auto sound = sounds.find(run.track);
                if (sound == sounds.end())
                    continue;
                quint64& next = at[run.track];
                if (run.decodeTime >= 0)
                    next = quint64(run.decodeTime);
                next += run.duration;
                sound->end = std::max(sound->end, next);
            }
        }
    } catch (const Mp4FileError&) {
        return movie;
    }
    quint64 longest = movie;
    for (const Sound& sound : sounds) {
        const unsigned __int128 end = (unsigned __int128)(sound.end) * timescale / sound.timescale;
        longest = std::max(longest, end > std::numeric_limits<quint64>::max() ? std::numeric_limits<quint64>::max()
                                                                               : quint64(end));
    }
    return longest;
}

void Mp4MovieFile::commit()
{
    const Mp4Box current = m_moov;
    commit([&](qint64) { return current; });
}

void Mp4MovieFile::replaceLastMoov(const QString& path, qint64 moovOffset, const QByteArray& boxes,
                                   const std::function<void(const Mp4FileError&)>& rollbackFailed)
{
    Mp4FileHandle file(path, Mp4FileHandle::Mode::ReadWrite);
    const qint64 oldEnd = file.size();
    const QByteArray asRead = file.readAt(moovOffset, oldEnd - moovOffset);
    try {
        file.writeAt(moovOffset, boxes);
        file.truncate(moovOffset + boxes.size());
        file.close();
    } catch (const Mp4FileError&) {
        try {
            if (!file.isOpen())
                file = Mp4FileHandle(path, Mp4FileHandle::Mode::ReadWrite);
            file.truncate(moovOffset);
            file.writeAt(moovOffset, asRead);
            file.truncate(oldEnd);
        } catch (const Mp4FileError& restore) {
            if (rollbackFailed)
                rollbackFailed(restore);
        }
        throw;
    }
}

std::optional<QString> Mp4MovieFile::sampleDataProblem() const
{
    // Readers take a track or sample table they meet outside the movie box
    // for the movie's own: its offsets would not follow the media the tools move.
    static const QList<QByteArray> movieParts{"trak", "mdia", "minf", "stbl", "stsd", "stts",
                                              "stsc", "stsz", "stz2", "stco", "co64"};
    for (const Mp4TopBox& box : m_boxes)
        if (movieParts.contains(box.type))
            return QStringLiteral("it holds a '%1' box outside its movie box, at byte %2, which players read as part "
                                  "of its movie")
                .arg(QString::fromLatin1(box.type))
                .arg(box.offset);
    // Top-level boxes are in file order; the media a chunk or a run lies in
    // is the last box that starts before it.
    const auto outside = [this](const QList<std::pair<qint64, qint64>>& extents) -> std::optional<QString> {
        for (const auto& [offset, length] : extents) {
            if (length == 0)
                continue;
            auto after = std::upper_bound(m_boxes.cbegin(), m_boxes.cend(), offset,
                                          [](qint64 at, const Mp4TopBox& b) { return at < b.offset; });
            const bool inside = after != m_boxes.cbegin() && [&] {
                const Mp4TopBox& box = *(after - 1);
                return box.type != "free" && box.type != "skip" && box.type != "moov"
                    && offset >= box.offset + box.headerLength && length <= box.offset + box.size - offset
                    && box.offset + box.size <= m_dataEnd;
            }();
            if (!inside)
                return QStringLiteral("its sample tables point at bytes %1 to %2, which lie outside its media data "
                                      "(the file is damaged or cut short)")
                    .arg(offset)
                    .arg(offset + length);
        }
        return std::nullopt;
    };
    for (const Mp4Box& trak : m_moov.children) {
        if (trak.type != "trak")
            continue;
        // A track whose tables cannot be reached may place its samples
        // anywhere: what cannot be checked is refused like what is wrong.
        if (const auto unreadable = Mp4TrackSamples::structureProblem(trak)) {
            const quint32 id = Mp4TrackSamples::trackId(trak);
            return (id != 0 ? QStringLiteral("its track %1").arg(id) : QStringLiteral("one of its tracks"))
                + QStringLiteral(" cannot be read: ") + *unreadable;
        }
        QList<std::pair<qint64, qint64>> extents;
        QString why;
        if (!m_tables.chunkExtents(trak, &extents, &why))
            return QStringLiteral("the sample tables of its track %1 do not add up: %2")
                .arg(Mp4TrackSamples::trackId(trak))
                .arg(why);
        if (auto problem = outside(extents))
            return problem;
    }

    // A fragmented file places the rest of its samples with the track runs
    // of its fragments, which must lie in its media data as well.
    std::optional<Mp4FileHandle> file;
    for (const Mp4TopBox& box : m_boxes) {
        if (box.type != "moof")
            continue;
        // A fragment header lists a few thousand samples; one of this size is not a header.
        constexpr qint64 largestFragmentHeader = qint64(64) << 20;
        if (box.size > largestFragmentHeader)
            return QStringLiteral("its fragment header at byte %1 is %2 bytes long, more than any fragment needs")
                .arg(box.offset)
                .arg(box.size);
        QList<std::pair<qint64, qint64>> extents;
        QString why;
        try {
            if (!file)
                file.emplace(m_path, Mp4FileHandle::Mode::Read);
            if (!Mp4TrackSamples::fragmentExtents(file->readAt(box.offset, box.size), box.offset, m_moov, &extents,
                                                  &why))
                return QStringLiteral("the track runs of its fragments cannot be read: %1").arg(why);
        } catch (const Mp4FileError& e) {
            return QStringLiteral("its fragment at byte %1 cannot be read: %2").arg(box.offset).arg(e.description());
        }
        if (auto problem = outside(extents))
            return problem;
    }
    return std::nullopt;
}

QList<Mp4TopBox> Mp4MovieFile::tidy(Mp4FileHandle& file, const QString& path, qint64* endOut,
                                    Mp4ChangeRecord* record)
{
    // Merge neighbouring free boxes and drop free boxes at the end.
    qint64 garbage = -1;
    const qint64 size = file.size();
    QList<Mp4TopBox> boxes = scanTopLevel(path, size, &garbage);
    // One pass, in place: each run of free boxes becomes its first box,
    // whose size is written once.
    std::vector<bool> grown(std::size_t(boxes.size()), false);
    qsizetype kept = 0;
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        if (kept > 0) {
            Mp4TopBox& a = boxes[kept - 1];
            const Mp4TopBox& b = boxes[i];
            if (a.type == "free" && b.type == "free" && a.headerLength == 8 && !a.sizeToEnd && !b.sizeToEnd
                && a.size + b.size <= qint64(0xFFFFFFFFu)) {
                a.size += b.size;
                grown[std::size_t(kept - 1)] = true;
                continue;
            }
        }
        if (kept != i)
            boxes[kept] = std::move(boxes[i]);
        ++kept;
    }
    boxes.resize(kept);
    for (qsizetype i = 0; i < boxes.size(); ++i) {
        if (!grown[std::size_t(i)])
            continue;
        QByteArray sizeField;
        MP4BoxIO::appendUInt32(sizeField, quint32(boxes[i].size));
        if (record)
            record->beforeWrite(file, boxes[i].offset, sizeField.size());
        file.writeAt(boxes[i].offset, sizeField);
    }
    qint64 end = garbage >= 0 ? garbage : size;
    while (!boxes.isEmpty() && boxes.last().type == "free") {
        end = boxes.last().offset;
        boxes.removeLast();
    }
    if (end < size) {
        if (record)
            record->beforeTruncate(file, end);
        file.truncate(end);
    }
    *endOut = end;
    return boxes;
}

void Mp4MovieFile::releaseReplacedMedia(const QString& path, const Mp4Box& before)
{
    const Mp4MovieFile now = open(path);
    const QList<qint64> released = replacedMedia(now.m_boxes, now.m_dataEnd, before, now.m_moov, now.m_tables);
    if (released.isEmpty())
        return;
    Mp4FileHandle file(path, Mp4FileHandle::Mode::ReadWrite);
    for (qint64 at : released)
        file.writeAt(at + 4, QByteArray("free"));
    file.sync();
    qint64 end = 0;
    tidy(file, path, &end);
    file.close();
}

bool Mp4MovieFile::isFragmented() const
{
    return std::any_of(m_boxes.cbegin(), m_boxes.cend(),
                       [](const Mp4TopBox& b) { return Mp4FragmentPositions::isFragmentBox(b.type); });
}

bool Mp4MovieFile::commitIfFragmented(const QString& path, const std::function<bool(Mp4Box& moov)>& edit)
{
    std::optional<Mp4MovieFile> movie;
    try {
        movie = open(path);
    } catch (const Mp4FileError&) {
        return false;
    }
    if (!movie->isFragmented())
        return false;
    Mp4Box moov = movie->moov();
    if (edit(moov))
        movie->commit([&](qint64) { return moov; });
    return true;
}

void Mp4MovieFile::commit(const std::function<Mp4Box(qint64 dataOffset)>& build, const QByteArray& mdatPayload)
{
    // Nothing is written to a file whose tables and boxes disagree.
    if (const auto problem = sampleDataProblem())
        throw Mp4FileError(QStringLiteral("'%1' was left unchanged: %2").arg(fileName(m_path), *problem));
    // The moov must keep every sample of every audio track as it was. Where
    // its new media goes changes no audio track, so the first one built
    // answers for the others; the one written is asked again as its bytes
    // read back.
    bool audioChecked = false;
    const std::function<Mp4Box(qint64)> checked = [this, &build, &audioChecked](qint64 dataOffset) {
        Mp4Box made = build(dataOffset);
        if (audioChecked)
            return made;
        if (const auto problem = Mp4TrackSamples::keptAudioProblem(m_moov, made))
            throw Mp4FileError(QStringLiteral("'%1' was left unchanged: %2").arg(fileName(m_path), *problem));
        audioChecked = true;
        return made;
    };

    // A change that stays inside one box of the moov, beside free room in
    // it (a tagger's padding), is written there: the moov does not move.
    if (mdatPayload.isEmpty() && writeInsideMoov(checked(-1)))
        return;
    // A moov written whole gets room beside its item list for the edits of
    // the tags that follow, which then go there.
    const std::function<Mp4Box(qint64)> roomy = [&checked](qint64 dataOffset) {
        Mp4Box made = checked(dataOffset);
        Mp4BoxTree::ensureItemListRoom(made);
        return made;
    };

    // The moov is built for an offset only where its size there decides a
    // box's fit; the last one built is kept for the write. `make` builds it,
    // `payload` is the new mdat's (both change when media moves with it).
    // In front of the media the moov comes first, its new media behind it,
    // so no media box stands before it; behind the media the moov ends the
    // file, its new media in front of it.
    std::function<Mp4Box(qint64)> make = roomy;
    QByteArray payload = mdatPayload;
    bool moovFirst = false;
    Mp4Box built;
    qint64 builtAt = -2;
    auto regionSize = [&] { return (payload.isEmpty() ? 0 : payload.size() + 8) + built.serializedSize(); };
    auto buildAt = [&](qint64 at) {
        if (builtAt == at)
            return regionSize();
        if (moovFirst)
            built = buildMoovFirst(make, !payload.isEmpty(), at, builtAt >= 0 ? built.serializedSize() : 0, m_path);
        else
            built = make(payload.isEmpty() ? -1 : at + 8);
        builtAt = at;
        return regionSize();
    };
    // The media boxes only the old moov uses, which the write hides with it
    // (which tracks the new moov keeps does not depend on where it goes).
    auto releasedAt = [&](qint64 at) {
        buildAt(at);
        return replacedMedia(m_boxes, m_dataEnd, m_moov, built, m_tables);
    };

    // A moov in front of the media stays there: a fragmented file's must
    // (readers meet the fragments after it), and a fast-start file's should
    // (a player reads it before the media). Only a free box in front will
    // do; else the file is laid out again with the new moov in the old one's
    // place, or, where its positions would not follow their bytes, a
    // fast-start file is rewritten with its new moov behind the media.
    const bool fragmented = isFragmented();
    if (const int lead = fragmented ? firstFragmentIndex() : fastStartLeadIndex(); lead >= 0) {
        // The small media boxes in the room (chapter texts and pictures)
        // move with the moov, at the start of its new mdat, so that the room
        // is one free box beside the new boxes once the old ones are hidden.
        moovFirst = true;
        // Which tracks the new moov keeps does not depend on where its media goes.
        QSet<quint32> keptTracks;
        for (const Mp4Box& trak : checked(m_boxes[lead].offset).children)
            if (trak.type == "trak")
                keptTracks.insert(Mp4TrackSamples::trackId(trak));
        const CarriedMedia carried = carriedMedia(lead, keptTracks);
        if (!carried.bytes.isEmpty()) {
            payload = carried.bytes + mdatPayload;
            make = [&](qint64 dataOffset) {
                Mp4Box made = roomy(dataOffset + carried.bytes.size());
                carried.moveInto(made, dataOffset);
                return made;
            };
        }
        const QList<qint64> released = releasedAt(m_boxes[lead].offset);
        if (const std::optional<FlipPlan> plan = planFlip(lead, released, false, true, buildAt)) {
            buildAt(plan->regionAt);
            writeFlip(*plan, built, payload, true, released);
            return;
        }
        const std::optional<QString> problem = rewriteInFront(make, payload, lead);
        if (!problem)
            return;
        if (fragmented)
            throw Mp4FileError(QStringLiteral("'%1' was left unchanged: its new moov does not fit in front of its "
                                              "movie fragments, and the fragments cannot be moved behind it: %2")
                                   .arg(fileName(m_path), *problem));
        Log::line(QStringLiteral("FastStart"),
                  QStringLiteral("the new moov of '%1' goes behind its media: %2").arg(fileName(m_path), *problem));
        rewriteBehindMedia(roomy, mdatPayload);
        return;
    }

    // A moov behind the media goes into a free box beside it, else behind
    // the data, hidden there until the one write that makes it the file's.
    // One written behind the old moov moves once more into the old one's
    // place, which that write left free in front of it: the file ends with
    // its moov, without a retired one before it.
    for (int pass = 0; pass < 2; ++pass) {
        // A box whose size says "to the end" must get its real size before
        // anything is appended behind it; the meaning of the file is unchanged.
        if (pass == 0 && !m_boxes.isEmpty() && m_boxes.last().sizeToEnd) {
            Mp4TopBox& last = m_boxes.last();
            if (last.size > qint64(0xFFFFFFFFu))
                throw Mp4FileError(
                    QStringLiteral("'%1' ends with an open-ended box larger than 4 GiB").arg(fileName(m_path)));
            Mp4FileHandle file(m_path, Mp4FileHandle::Mode::ReadWrite);
            QByteArray sizeField;
            MP4BoxIO::appendUInt32(sizeField, quint32(last.size));
            writeAt(file, last.offset, sizeField);
            file.sync();
            last.sizeToEnd = false;
            m_openEndedAt = last.offset;
        }
        builtAt = -2;
        std::optional<FlipPlan> plan;
        QList<qint64> released;
        try {
            released = releasedAt(m_dataEnd);
            plan = planFlip(int(m_boxes.size()), released, pass == 0, false, buildAt);
            if (plan)
                buildAt(plan->regionAt);
        } catch (...) {
            if (pass == 0) {
                Mp4FileHandle file(m_path, Mp4FileHandle::Mode::ReadWrite);
                restoreOpenEnded(file);
            }
            throw;
        }
        if (!plan) {
            // The moov lies where no free box beside it reaches the end of
            // the data (media behind it): the file is written again.
            if (pass == 0) {
                {
                    Mp4FileHandle file(m_path, Mp4FileHandle::Mode::ReadWrite);
                    restoreOpenEnded(file);
                }
                rewriteBehindMedia(roomy, mdatPayload);
            }
            return;
        }
        try {
            writeFlip(*plan, built, payload, false, released);
        } catch (const Mp4FileError&) {
            // The move of a new moov into the old one's place is done
            // already: its failure leaves that one, as good as the first
            // write left it.
            if (pass > 0) {
                reopen();
                return;
            }
            throw;
        }
        m_openEndedAt = -1;
        if (plan->appendAt < 0 || fragmented)
            return;
    }
}

std::optional<Mp4MovieFile::FlipPlan> Mp4MovieFile::planFlip(int bound, const QList<qint64>& released,
                                                            bool allowAppend, bool preferBehind,
                                                            const std::function<qint64(qint64 at)>& sizeAt) const
{
    const auto isRoom = [](const Mp4TopBox& b) { return b.type == "free" || b.type == "skip"; };
    const auto mustHide = [&](const Mp4TopBox& b) { return b.type == "moov" || released.contains(b.offset); };
    // The boxes around the moov the write may cover: room, and what it hides.
    int first = m_moovIndex;
    int last = m_moovIndex;
    while (first > 0 && (isRoom(m_boxes[first - 1]) || mustHide(m_boxes[first - 1])))
        --first;
    while (last + 1 < bound && (isRoom(m_boxes[last + 1]) || mustHide(m_boxes[last + 1])))
        ++last;
    qint64 hideFrom = std::numeric_limits<qint64>::max();
    qint64 hideTo = 0;
    for (int i = first; i <= last; ++i) {
        if (!mustHide(m_boxes[i]))
            continue;
        hideFrom = std::min(hideFrom, m_boxes[i].offset);
        hideTo = std::max(hideTo, m_boxes[i].offset + m_boxes[i].size);
    }
    // Where new boxes of `n(at)` bytes end at `end`: the size there, once
    // the size and the place agree.
    const auto endingAt = [&](qint64 end, qint64 lowest) -> std::optional<std::pair<qint64, qint64>> {
        qint64 n = sizeAt(std::max(lowest, end - 1));
        for (int round = 0; round < 4; ++round) {
            const qint64 at = end - n;
            if (at < lowest)
                return std::nullopt;
            const qint64 there = sizeAt(at);
            if (there == n)
                return std::pair{at, n};
            n = there;
        }
        return std::nullopt;
    };
    const auto inBox = [&](const Mp4TopBox& b) -> std::optional<FlipPlan> {
        if (!isRoom(b) || b.sizeToEnd || b.headerLength != 8)
            return std::nullopt;
        const qint64 start = b.offset;
        const qint64 end = b.offset + b.size;
        if (end <= hideFrom) {
            // In front of what it hides: the region starts the free box, and
            // a free box behind it reaches over the old moov.
            const qint64 n = sizeAt(start);
            if (n + 8 > b.size)
                return std::nullopt;
            return FlipPlan{start, start, n, hideTo};
        }
        if (start >= hideTo) {
            // Behind it: the region ends the free box, and the one write
            // makes a free box of everything from the old moov to it.
            const auto placed = endingAt(end, start + 8);
            if (!placed)
                return std::nullopt;
            return FlipPlan{hideFrom, placed->first, placed->second, -1};
        }
        // Between two boxes it hides.
        const qint64 n = sizeAt(start + 8);
        if (start + 8 + n + 8 > end)
            return std::nullopt;
        return FlipPlan{hideFrom, start + 8, n, hideTo};
    };
    if (hideTo == 0)
        return std::nullopt;
    if (preferBehind) {
        const Mp4TopBox* largest = nullptr;
        for (int i = m_moovIndex + 1; i <= last; ++i)
            if (isRoom(m_boxes[i]) && m_boxes[i].offset >= hideTo && (!largest || m_boxes[i].size > largest->size))
                largest = &m_boxes[i];
        if (largest)
            if (auto plan = inBox(*largest))
                return plan;
    }
    for (int i = first; i <= last; ++i)
        if (auto plan = inBox(m_boxes[i]))
            return plan;
    if (!allowAppend || last != m_boxes.size() - 1 || m_boxes[last].offset + m_boxes[last].size != m_dataEnd)
        return std::nullopt;
    // Behind the data, in a free box of its own that starts with the mark.
    // Room is left in front of the region (a hole that costs no disk) so
    // that the region, moved back into the old moov's place, fits there with
    // a marked free box behind it, without touching the mark at the
    // region's start.
    const qint64 mark = editMark().size();
    qint64 guess = sizeAt(m_dataEnd + 8 + 2 * mark);
    for (int round = 0; round < 4; ++round) {
        const qint64 pad = std::max(2 * mark, guess + 8 + 3 * mark - (m_dataEnd - hideFrom));
        const qint64 at = m_dataEnd + 8 + pad;
        const qint64 n = sizeAt(at);
        if (n == guess || round == 3)
            return n == guess ? std::optional<FlipPlan>(FlipPlan{hideFrom, at, n, -1, m_dataEnd, 8 + pad + n})
                              : std::nullopt;
        guess = n;
    }
    return std::nullopt;
}

void Mp4MovieFile::writeAt(Mp4FileHandle& file, qint64 offset, const QByteArray& bytes)
{
    if (m_record)
        m_record->beforeWrite(file, offset, bytes.size());
    file.writeAt(offset, bytes);
}

void Mp4MovieFile::truncate(Mp4FileHandle& file, qint64 length)
{
    if (m_record)
        m_record->beforeTruncate(file, length);
    file.truncate(length);
}

void Mp4MovieFile::writeFlip(const FlipPlan& plan, const Mp4Box& built, const QByteArray& mdatPayload,
                             bool moovFirst, const QList<qint64>& released)
{
    QByteArray region;
    region.reserve((mdatPayload.isEmpty() ? 0 : mdatPayload.size() + 8) + built.serializedSize());
    const auto addMedia = [&] {
        if (!mdatPayload.isEmpty()) {
            region += boxHeader(mdatPayload.size() + 8, "mdat");
            region += mdatPayload;
        }
    };
    if (!moovFirst)
        addMedia();
    const qint64 moovAt = region.size();
    built.serializeTo(region);
    const qint64 moovEnd = region.size();
    if (moovFirst)
        addMedia();
    const qint64 n = region.size();
    const qint64 at = plan.regionAt;
    if (n != plan.regionSize)
        throw Mp4FileError(QStringLiteral("internal layout error while writing '%1'").arg(fileName(m_path)));

    Mp4FileHandle file(m_path, Mp4FileHandle::Mode::ReadWrite);
    // Nothing is written when a check fails; a size the write gave an
    // open-ended box is taken back.
    const auto refuse = [&](const QString& problem) {
        restoreOpenEnded(file);
        throw Mp4FileError(QStringLiteral("'%1' was left unchanged: %2").arg(fileName(m_path), problem));
    };

    // The moov as its bytes read back keeps the audio as the tree did.
    {
        const std::optional<Mp4Box> read =
            Mp4Box::parseBorrowing(QByteArray::fromRawData(region.constData() + moovAt, moovEnd - moovAt));
        if (!read || !read->container)
            refuse(QStringLiteral("the movie box it would write does not read back"));
        if (const auto problem = Mp4TrackSamples::keptAudioProblem(m_moov, *read))
            refuse(*problem);
    }

    // The fragments of tracks the new moov no longer has go with the old
    // moov (worked out before anything is written).
    QList<FastStartRelocator::Patch> retired;
    if (const auto problem = Mp4FragmentPositions::retireDroppedTracks(file, m_boxes, m_moov, built, &retired))
        refuse(*problem);

    // The writes before the last one, every one where no reader looks: into
    // the payload of a free box, or behind the data.
    DecodedAudio::Overlay hidden;
    if (plan.appendAt >= 0) {
        hidden.append({plan.appendAt, boxHeader(plan.appendSize, "free") + editMark()});
        hidden.append({at - editMark().size(), editMark()});
    }
    if (at == plan.flipAt)
        hidden.append({at + 8, region.mid(8)});
    else
        hidden.append({at, region});
    const qint64 tail = plan.tailEnd - (at + n);
    if (plan.tailEnd > at + n) {
        // A free tail that reaches the end of the data is cut off by the
        // tidying; marked, so that a run cut short before is found.
        QByteArray header = boxHeader(tail, "free");
        if (plan.tailEnd >= m_dataEnd && tail >= 8 + editMark().size())
            header += editMark();
        hidden.append({at + n, header});
    }
    // The one write that makes the region the file's: its own first header,
    // or a free box from the first box it hides to where it starts.
    const std::pair<qint64, QByteArray> flip{plan.flipAt,
                                             at == plan.flipAt ? region.left(8) : boxHeader(at - plan.flipAt, "free")};
    const auto concealed = [&](qint64 from, qint64 length) {
        if (from >= m_dataEnd)
            return true;
        for (const Mp4TopBox& b : m_boxes)
            if ((b.type == "free" || b.type == "skip") && from >= b.offset + b.headerLength
                && from + length <= b.offset + b.size)
                return true;
        return false;
    };
    for (const auto& [from, bytes] : hidden)
        if (!concealed(from, bytes.size()))
            throw Mp4FileError(QStringLiteral("internal layout error while writing '%1'").arg(fileName(m_path)));
    // The moovs and media the write does not reach (none in a file as the
    // tools leave it) are retired once it is done.
    const qint64 coverEnd = std::max(at + n, plan.tailEnd);
    QList<qint64> leftOver;
    for (const Mp4TopBox& b : m_boxes)
        if ((b.type == "moov" || released.contains(b.offset)) && (b.offset < plan.flipAt || b.offset >= coverEnd))
            leftOver.prepend(b.offset);

    // Where asked, the audio is checked as the file will read once the
    // region is visible, before anything is written.
    if (m_checkDecoded) {
        if (const auto problem = countOriginalSamples())
            refuse(*problem);
        DecodedAudio::Overlay overlay = hidden;
        for (const FastStartRelocator::Patch& patch : retired)
            overlay.append({patch.at, patch.bytes});
        overlay.append(flip);
        for (qint64 box : leftOver)
            overlay.append({box + 4, QByteArray("free")});
        std::optional<QString> problem = decodedSamplesProblem(m_path, overlay);
        if (!problem)
            problem = keptAudioProof(
                built, [&](qint64 from, qint64 count) { return readOverlaid(file, overlay, from, count); },
                [](qint64 offset) { return offset; });
        if (problem)
            refuse(*problem);
    }

    // 1. The region, hidden. A failure here (a full disk) cuts an appended
    // tail off again; the old moov is untouched.
    try {
        if (plan.appendAt >= 0 && file.size() > m_dataEnd)
            truncate(file, m_dataEnd); // what an earlier cut-short write left behind the data
        for (const auto& [from, bytes] : hidden)
            writeAt(file, from, bytes);
        file.sync();
        if (m_record)
            m_record->sync();
    } catch (const Mp4FileError&) {
        // What was appended goes again (a record of this write is not kept:
        // the write failed, the file is as it was).
        if (plan.appendAt >= 0) {
            try {
                file.truncate(m_dataEnd);
            } catch (const Mp4FileError&) {
            }
        }
        restoreOpenEnded(file);
        throw;
    }

    // 1b. Retire the fragments of the tracks the new moov drops while the old
    // moov is still the one read: a reader that met them beside the new moov
    // would take them for another track's (one reader lays their samples
    // into the audio). Until step 2 the old moov reads its audio as before;
    // only the dropped tracks' samples are gone from its fragments.
    if (!retired.isEmpty()) {
        for (const FastStartRelocator::Patch& patch : retired)
            writeAt(file, patch.at, patch.bytes);
        file.sync();
    }

    // 2. One header makes the region the file's and hides the old moov.
    writeAt(file, flip.first, flip.second);
    file.sync();

    // 3. What the write could not reach: other moovs, the last read first,
    // and the media only the old moov used.
    for (qint64 box : leftOver)
        writeAt(file, box + 4, QByteArray("free"));
    if (!leftOver.isEmpty())
        file.sync();

    // 4. Tidy.
    qint64 end = 0;
    const QList<Mp4TopBox> boxes = tidy(file, m_path, &end, m_record);
    file.close();

    // The object now describes the new file.
    m_boxes = boxes;
    m_fileSize = end;
    m_dataEnd = end;
    m_moovIndex = -1;
    for (int i = 0; i < m_boxes.size(); ++i)
        if (m_boxes[i].type == "moov") {
            m_moovIndex = i;
            break;
        }
    m_moov = built;
}

void Mp4MovieFile::restoreOpenEnded(Mp4FileHandle& file)
{
    if (m_openEndedAt < 0)
        return;
    try {
        writeAt(file, m_openEndedAt, QByteArray(4, '\0'));
        file.sync();
    } catch (const Mp4FileError&) {
    }
    for (Mp4TopBox& box : m_boxes)
        if (box.offset == m_openEndedAt)
            box.sizeToEnd = true;
    m_openEndedAt = -1;
}

void Mp4MovieFile::requireKeptAudio()
{
    m_checkDecoded = true;
}

std::optional<QString> Mp4MovieFile::countOriginalSamples()
{
    if (!decodesWhole() || m_decodedSamples)
        return std::nullopt;
    QString why;
    const auto samples = DecodedAudio::countSamples(m_path, &why);
    if (!samples)
        return QStringLiteral("its audio does not decode: %1").arg(why);
    m_decodedSamples = *samples;
    return std::nullopt;
}

std::optional<QString> Mp4MovieFile::decodedSamplesProblem(const QString& path,
                                                           const DecodedAudio::Overlay& overlay) const
{
    if (!m_decodedSamples)
        return std::nullopt;
    QString why;
    const auto samples = DecodedAudio::countSamples(path, &why, overlay);
    if (!samples)
        return QStringLiteral("its audio would no longer decode: %1").arg(why);
    if (*samples != *m_decodedSamples)
        return QStringLiteral("its audio would decode to %1 samples, not the %2 it has")
            .arg(*samples)
            .arg(*m_decodedSamples);
    return std::nullopt;
}

std::optional<QString> Mp4MovieFile::keptAudioProof(const Mp4Box& after,
                                                    const std::function<QByteArray(qint64, qint64)>& readAfter,
                                                    const std::function<std::optional<qint64>(qint64)>& moved) const
{
    if (!m_checkDecoded || decodesWhole())
        return std::nullopt;
    try {
        const Mp4FileHandle file(m_path, Mp4FileHandle::Mode::Read);
        return Mp4KeptAudio::problem(
            m_moov, [&](qint64 at, qint64 n) { return file.readAt(at, n); }, after, readAfter, moved);
    } catch (const Mp4FileError& e) {
        return QStringLiteral("its audio cannot be read: %1").arg(e.description());
    }
}

Mp4MovieFile::CarriedMedia Mp4MovieFile::carriedMedia(int lead, const QSet<quint32>& keptTracks) const
{
    constexpr qint64 largestCarried = qint64(64) << 20;
    CarriedMedia carried;
    // Which front boxes each track's chunks lie in (-1: anywhere else).
    QList<int> candidates;
    for (int i = 0; i < lead; ++i)
        if (m_boxes[i].type == "mdat" && m_boxes[i].headerLength == 8 && !m_boxes[i].sizeToEnd)
            candidates.append(i);
    if (candidates.isEmpty())
        return carried;
    const auto boxOf = [&](qint64 offset) {
        for (int i : candidates)
            if (offset >= m_boxes[i].offset + 8 && offset < m_boxes[i].offset + m_boxes[i].size)
                return i;
        return -1;
    };
    QSet<int> kept(candidates.cbegin(), candidates.cend());
    QList<QList<int>> perTrack;
    QList<std::pair<qint64, qint64>> extents;
    for (const Mp4Box& trak : m_moov.children) {
        if (trak.type != "trak")
            continue;
        if (!trak.container || !m_tables.chunkExtents(trak, &extents))
            return carried;
        QList<int> boxes;
        for (const auto& extent : extents)
            if (const int box = boxOf(extent.first); extent.second > 0 && (boxes.isEmpty() || boxes.last() != box))
                boxes.append(box);
        // The audio's own media never moves; that of a track the new moov
        // drops is left behind, to be freed.
        if (Mp4TrackSamples::handlerType(trak) == "soun")
            for (int box : boxes)
                kept.remove(box);
        else if (keptTracks.contains(Mp4TrackSamples::trackId(trak)))
            perTrack.append(boxes);
    }
    // A box goes when no track that uses it keeps samples elsewhere.
    for (bool changed = true; changed;) {
        changed = false;
        for (const QList<int>& boxes : perTrack) {
            const bool elsewhere =
                std::any_of(boxes.cbegin(), boxes.cend(), [&](int box) { return box < 0 || !kept.contains(box); });
            if (!elsewhere)
                continue;
            for (int box : boxes)
                if (box >= 0 && kept.remove(box))
                    changed = true;
        }
    }
    QSet<int> used;
    for (const QList<int>& boxes : perTrack)
        for (int box : boxes)
            used.insert(box);
    qint64 total = 0;
    for (int i : candidates)
        if (kept.contains(i) && used.contains(i))
            total += m_boxes[i].size - 8;
    if (total == 0 || total > largestCarried)
        return carried;
    const Mp4FileHandle file(m_path, Mp4FileHandle::Mode::Read);
    for (int i : candidates) {
        if (!kept.contains(i) || !used.contains(i))
            continue;
        const qint64 at = m_boxes[i].offset + 8;
        const qint64 length = m_boxes[i].size - 8;
        const QByteArray bytes = file.readAt(at, length);
        if (bytes.size() != length)
            return {};
        carried.payloads.append({at, length});
        carried.bytes += bytes;
    }
    return carried;
}

void Mp4MovieFile::CarriedMedia::moveInto(Mp4Box& moov, qint64 dataOffset) const
{
    Mp4BoxTree::mapChunkOffsets(moov, [&](quint64 entry, bool wide) -> std::optional<quint64> {
        qint64 into = 0;
        for (const auto& [at, length] : payloads) {
            if (qint64(entry) >= at && qint64(entry) < at + length) {
                const quint64 moved = quint64(dataOffset + into + (qint64(entry) - at));
                if (!wide && moved > 0xFFFFFFFFull)
                    throw Mp4FileError(QStringLiteral("the samples beside the moov cannot move past 4 GiB"));
                return moved;
            }
            into += length;
        }
        return std::nullopt;
    });
}

int Mp4MovieFile::firstFragmentIndex() const
{
    for (int i = 0; i < m_boxes.size(); ++i)
        if (Mp4FragmentPositions::isFragmentBox(m_boxes[i].type))
            return i;
    return -1;
}

int Mp4MovieFile::fastStartLeadIndex() const
{
    // Fast start: the sound's first chunk lies behind the moov. The room in
    // front ends where the sound's media starts (the media boxes of other
    // tracks there, chapter texts and pictures, lie in the room).
    if (!mediaUse(m_boxes, m_moov, m_tables))
        return -1;
    QList<std::pair<qint64, qint64>> extents;
    const auto sound = std::find_if(m_moov.children.cbegin(), m_moov.children.cend(), [](const Mp4Box& trak) {
        return trak.type == "trak" && Mp4TrackSamples::handlerType(trak) == "soun";
    });
    if (sound == m_moov.children.cend() || !m_tables.chunkExtents(*sound, &extents) || extents.isEmpty()
        || extents.first().first < moovBox().offset + moovBox().size)
        return -1;
    qint64 firstSound = std::numeric_limits<qint64>::max();
    for (const Mp4Box* trak : Mp4TrackSamples::soundTracks(m_moov)) {
        if (!m_tables.chunkExtents(*trak, &extents))
            return -1;
        for (const auto& extent : extents)
            if (extent.second > 0 && extent.first > moovBox().offset)
                firstSound = std::min(firstSound, extent.first);
    }
    for (int i = m_moovIndex + 1; i < m_boxes.size(); ++i)
        if (m_boxes[i].offset + m_boxes[i].size > firstSound)
            return i;
    return -1;
}

std::optional<QString> Mp4MovieFile::rewriteInFront(const std::function<Mp4Box(qint64 dataOffset)>& build,
                                                    const QByteArray& mdatPayload, int lead)
{
    if (m_moovIndex > lead)
        return QStringLiteral("its moov follows its fragments");

    // The room: the old moov and the free boxes right around it, and the
    // media only the old moov used (the samples of a replaced chapter track)
    // where it lies beside them. The new boxes take its place, with room
    // after them for the next edit.
    QList<qint64> released;
    const auto isRoom = [&](const Mp4TopBox& b) {
        return b.type == "free" || b.type == "skip" || released.contains(b.offset);
    };
    int first = 0;
    int last = 0;
    const auto findRoom = [&] {
        first = m_moovIndex;
        while (first > 0 && isRoom(m_boxes[first - 1]))
            --first;
        last = m_moovIndex;
        while (last + 1 < lead && isRoom(m_boxes[last + 1]))
            ++last;
    };
    findRoom();
    // The moov first, its new media behind it, then the room.
    Mp4Box built = buildMoovFirst(build, !mdatPayload.isEmpty(), m_boxes[first].offset, 0, m_path);
    // Which media the new moov no longer uses (worked out before the kept
    // tables move) does not depend on where its own new samples go.
    released = replacedMedia(m_boxes, m_dataEnd, m_moov, built, m_tables);
    if (const int narrowFirst = first; !released.isEmpty()) {
        findRoom();
        if (first != narrowFirst)
            built =
                buildMoovFirst(build, !mdatPayload.isEmpty(), m_boxes[first].offset, built.serializedSize(), m_path);
    }
    const qint64 roomStart = m_boxes[first].offset;
    const qint64 roomEnd = m_boxes[last].offset + m_boxes[last].size;
    const qint64 mdatLength = mdatPayload.isEmpty() ? 0 : mdatPayload.size() + 8;
    // Room behind the new boxes for the next edit's, beside them.
    const qint64 reserve = FastStartRelocator::editRoom(mdatLength + built.serializedSize());
    const qint64 delta = mdatLength + built.serializedSize() + reserve - (roomEnd - roomStart);
    if (auto problem = Mp4FragmentPositions::followInMoov(built, m_moov, roomStart, roomEnd, delta))
        return problem;

    QList<FastStartRelocator::Patch> patches;
    {
        const Mp4FileHandle file(m_path, Mp4FileHandle::Mode::Read);
        if (auto problem = Mp4FragmentPositions::follow(file, m_boxes, m_moov, roomStart, roomEnd, delta, &patches))
            return problem;
        if (auto problem = Mp4FragmentPositions::retireDroppedTracks(file, m_boxes, m_moov, built, &patches))
            throw Mp4FileError(QStringLiteral("'%1' was left unchanged: %2").arg(fileName(m_path), *problem));
    }
    for (qint64 at : released)
        if (at < roomStart || at >= roomEnd)
            patches.append({at + 4, QByteArray("free")});
    for (int i = m_moovIndex + 1; i < m_boxes.size(); ++i)
        if (m_boxes[i].type == "moov")
            patches.append({m_boxes[i].offset + 4, QByteArray("free")});

    QByteArray block;
    built.serializeTo(block);
    if (mdatLength > 0) {
        block += boxHeader(mdatLength, "mdat");
        block += mdatPayload;
    }
    block += boxHeader(reserve, "free");

    if (const auto problem = countOriginalSamples())
        throw Mp4FileError(QStringLiteral("'%1' was left unchanged: %2").arg(fileName(m_path), *problem));
    // The copy is checked before it replaces the file: its moov is the new
    // one, and its fragments place their samples inside its media (and,
    // where asked, its audio is the file's: see requireKeptAudio).
    const auto moved = [&](qint64 offset) -> std::optional<qint64> {
        if (offset < roomStart)
            return offset;
        if (offset >= roomEnd)
            return offset + delta;
        return std::nullopt;
    };
    std::optional<Mp4MovieFile> result;
    FastStartRelocator::rewriteWithBlock(
        m_path, m_dataEnd, roomStart, roomEnd, block, reserve - 8, patches, [&](const QString& copy) { checkRewrittenCopy(copy, built, moved, &result); },
        m_record);
    adopt(std::move(*result));
    return std::nullopt;
}

void Mp4MovieFile::reopen() { adopt(open(m_path)); }

bool Mp4MovieFile::writeInsideMoov(const Mp4Box& built)
{
    const Mp4TopBox& moovAt = moovBox();
    if (moovAt.sizeToEnd || moovAt.headerLength != 8 || m_moov.serializedSize() != moovAt.size)
        return false;
    const auto trackIds = [](const Mp4Box& moov) {
        QList<quint32> ids;
        for (const Mp4Box& trak : moov.children)
            if (trak.type == "trak")
                ids.append(Mp4TrackSamples::trackId(trak));
        return ids;
    };
    if (trackIds(m_moov) != trackIds(built))
        return false;
    const auto isRoom = [](const Mp4Box& b) { return b.type == "free" || b.type == "skip"; };
    const auto headerOf = [](const Mp4Box& b) -> qint64 { return b.sizeForm == Mp4Box::SizeForm::wide ? 16 : 8; };

    // The one box that differs, followed down from the moov: at each level
    // the container (by its child indices), where its children start in the
    // file, and the child that differs before and after.
    struct Level {
        std::vector<int> path;
        const Mp4Box* before = nullptr;
        const Mp4Box* after = nullptr;
        qint64 childrenAt = 0;
        int changed = -1;
        int changedAfter = -1;
    };
    std::vector<Level> levels;
    {
        Level level{{}, &m_moov, &built, moovAt.offset + 8 + m_moov.prefix.size()};
        for (;;) {
            const Mp4Box& a = *level.before;
            const Mp4Box& b = *level.after;
            if (!a.container || !b.container || a.type != b.type || a.prefix != b.prefix || a.suffix != b.suffix)
                break;
            std::vector<int> ia;
            std::vector<int> ib;
            for (int i = 0; i < int(a.children.size()); ++i)
                if (!isRoom(a.children[std::size_t(i)]))
                    ia.push_back(i);
            for (int i = 0; i < int(b.children.size()); ++i)
                if (!isRoom(b.children[std::size_t(i)]))
                    ib.push_back(i);
            if (ia.size() != ib.size())
                break;
            int differs = -1;
            bool more = false;
            for (std::size_t k = 0; k < ia.size() && !more; ++k) {
                const Mp4Box& ca = a.children[std::size_t(ia[k])];
                const Mp4Box& cb = b.children[std::size_t(ib[k])];
                if (ca.type != cb.type)
                    more = true;
                else if (!(ca == cb)) {
                    more = differs >= 0;
                    differs = int(k);
                }
            }
            if (more || differs < 0)
                break;
            level.changed = ia[std::size_t(differs)];
            level.changedAfter = ib[std::size_t(differs)];
            levels.push_back(level);
            qint64 at = level.childrenAt;
            for (int i = 0; i < level.changed; ++i)
                at += a.children[std::size_t(i)].serializedSize();
            const Mp4Box& next = a.children[std::size_t(level.changed)];
            Level deeper;
            deeper.path = level.path;
            deeper.path.push_back(level.changed);
            deeper.before = &next;
            deeper.after = &b.children[std::size_t(level.changedAfter)];
            deeper.childrenAt = at + headerOf(next) + next.prefix.size();
            level = deeper;
        }
    }

    // Innermost first: the smallest box that holds the change and has room beside it.
    for (auto it = levels.crbegin(); it != levels.crend(); ++it) {
        const Level& level = *it;
        const std::vector<Mp4Box>& kids = level.before->children;
        std::vector<qint64> at(kids.size() + 1);
        at[0] = level.childrenAt;
        for (std::size_t i = 0; i < kids.size(); ++i)
            at[i + 1] = at[i] + kids[i].serializedSize();
        const int t = level.changed;
        int first = t;
        int last = t;
        while (first > 0 && isRoom(kids[std::size_t(first - 1)]))
            --first;
        while (last + 1 < int(kids.size()) && isRoom(kids[std::size_t(last + 1)]))
            ++last;
        const QByteArray changed = level.after->children[std::size_t(level.changedAfter)].serialize();
        const qint64 n = changed.size();
        if (changed.size() < 8 || MP4BoxIO::readUInt32(changed, 0) < 8)
            continue;
        // The largest free box beside it that holds the new box with a free
        // box header more.
        int room = -1;
        for (int i = first; i <= last; ++i) {
            const Mp4Box& b = kids[std::size_t(i)];
            const qint64 size = at[std::size_t(i) + 1] - at[std::size_t(i)];
            if (i != t && isRoom(b) && b.sizeForm == Mp4Box::SizeForm::plain && n + 8 <= size
                && (room < 0 || size > at[std::size_t(room) + 1] - at[std::size_t(room)]))
                room = i;
        }
        if (room < 0)
            continue;
        // The tree describes the file: the bytes of the boxes around the change are what it says.
        {
            QByteArray expected;
            for (int i = first; i <= last; ++i)
                kids[std::size_t(i)].serializeTo(expected);
            const Mp4FileHandle file(m_path, Mp4FileHandle::Mode::Read);
            if (file.readAt(at[std::size_t(first)], expected.size()) != expected)
                continue;
        }
        const qint64 changedAt = at[std::size_t(t)];
        const qint64 changedEnd = at[std::size_t(t) + 1];
        const qint64 roomAt = at[std::size_t(room)];
        const qint64 roomEnd = at[std::size_t(room) + 1];
        DecodedAudio::Overlay hidden;
        std::pair<qint64, QByteArray> flip;
        std::vector<Mp4Box> replacement;
        int from = 0;
        int to = 0;
        const auto freeBox = [](qint64 size) { return Mp4Box::leaf("free", QByteArray(size - 8, '\0')); };
        if (room < t) {
            // In the free box in front: the new box starts it, a free box
            // behind it reaches over the old one.
            hidden.append({roomAt + 8, changed.mid(8)});
            hidden.append({roomAt + n, boxHeader(changedEnd - roomAt - n, "free")});
            flip = {roomAt, changed.left(8)};
            replacement = {level.after->children[std::size_t(level.changedAfter)], freeBox(changedEnd - roomAt - n)};
            from = room;
            to = t;
        } else {
            // In the free box behind: the new box ends it, and a free box
            // from the old one's start to it hides the old one.
            const qint64 newAt = roomEnd - n;
            hidden.append({newAt, changed});
            flip = {changedAt, boxHeader(newAt - changedAt, "free")};
            replacement = {freeBox(newAt - changedAt), level.after->children[std::size_t(level.changedAfter)]};
            from = t;
            to = room;
        }
        Mp4Box written = m_moov;
        Mp4Box* container = &written;
        for (int index : level.path)
            container = &container->children[std::size_t(index)];
        container->children.erase(container->children.begin() + from, container->children.begin() + to + 1);
        container->children.insert(container->children.begin() + from, replacement.begin(), replacement.end());
        if (written.serializedSize() != m_moov.serializedSize())
            continue;
        if (const auto problem = Mp4TrackSamples::keptAudioProblem(m_moov, written))
            throw Mp4FileError(QStringLiteral("'%1' was left unchanged: %2").arg(fileName(m_path), *problem));

        Mp4FileHandle file(m_path, Mp4FileHandle::Mode::ReadWrite);
        if (m_checkDecoded) {
            std::optional<QString> problem = countOriginalSamples();
            DecodedAudio::Overlay overlay = hidden;
            overlay.append(flip);
            if (!problem)
                problem = decodedSamplesProblem(m_path, overlay);
            if (!problem)
                problem = keptAudioProof(
                    written, [&](qint64 from, qint64 count) { return readOverlaid(file, overlay, from, count); },
                    [](qint64 offset) { return offset; });
            if (problem)
                throw Mp4FileError(QStringLiteral("'%1' was left unchanged: %2").arg(fileName(m_path), *problem));
        }
        for (const auto& [offset, bytes] : hidden)
            writeAt(file, offset, bytes);
        file.sync();
        if (m_record)
            m_record->sync();
        writeAt(file, flip.first, flip.second);
        file.sync();
        file.close();
        m_moov = std::move(written);
        return true;
    }
    return false;
}

void Mp4MovieFile::rewriteBehindMedia(const std::function<Mp4Box(qint64 dataOffset)>& build,
                                      const QByteArray& mdatPayload)
{
    const qint64 end = m_dataEnd;
    const Mp4Box built = build(mdatPayload.isEmpty() ? -1 : end + 8);
    QByteArray block;
    if (!mdatPayload.isEmpty()) {
        block += boxHeader(mdatPayload.size() + 8, "mdat");
        block += mdatPayload;
    }
    built.serializeTo(block);
    // In the copy every moov there was is a free box, and so is the media
    // only the old moov used; a last box that ran to the end says its size.
    QList<FastStartRelocator::Patch> patches;
    for (const Mp4TopBox& b : m_boxes)
        if (b.type == "moov")
            patches.append({b.offset + 4, QByteArray("free")});
    for (qint64 at : replacedMedia(m_boxes, m_dataEnd, m_moov, built, m_tables))
        patches.append({at + 4, QByteArray("free")});
    if (!m_boxes.isEmpty() && m_boxes.last().sizeToEnd) {
        if (m_boxes.last().size > qint64(0xFFFFFFFFu))
            throw Mp4FileError(
                QStringLiteral("'%1' ends with an open-ended box larger than 4 GiB").arg(fileName(m_path)));
        QByteArray sizeField;
        MP4BoxIO::appendUInt32(sizeField, quint32(m_boxes.last().size));
        patches.append({m_boxes.last().offset, sizeField});
    }
    if (const auto problem = countOriginalSamples())
        throw Mp4FileError(QStringLiteral("'%1' was left unchanged: %2").arg(fileName(m_path), *problem));
    std::optional<Mp4MovieFile> result;
    FastStartRelocator::rewriteWithBlock(
        m_path, end, end, end, block, 0, patches,
        [&](const QString& copy) {
            checkRewrittenCopy(copy, built, [](qint64 offset) { return offset; }, &result);
        },
        m_record);
    adopt(std::move(*result));
}

void Mp4MovieFile::checkRewrittenCopy(const QString& copy, const Mp4Box& built,
                                      const std::function<std::optional<qint64>(qint64)>& moved,
                                      std::optional<Mp4MovieFile>* result) const
{
    const Mp4MovieFile& rewritten = result->emplace(open(copy));
    // The same tree is the same bytes; only another shape asks for them.
    if ((!(rewritten.moov() == built) && rewritten.moov().serialize() != built.serialize())
        || rewritten.sampleDataProblem())
        throw Mp4FileError(
            QStringLiteral("'%1' was left unchanged: its rewritten copy did not read back").arg(fileName(m_path)));
    std::optional<QString> problem = Mp4TrackSamples::keptAudioProblem(m_moov, rewritten.moov());
    if (!problem)
        problem = decodedSamplesProblem(copy, {});
    if (!problem) {
        const Mp4FileHandle rewrittenFile(copy, Mp4FileHandle::Mode::Read);
        problem = keptAudioProof(built, [&](qint64 at, qint64 n) { return rewrittenFile.readAt(at, n); }, moved);
    }
    if (problem)
        throw Mp4FileError(QStringLiteral("'%1' was left unchanged: %2").arg(fileName(m_path), *problem));
}

void Mp4MovieFile::adopt(Mp4MovieFile&& current)
{
    const QString path = m_path;
    const std::optional<qint64> decodedSamples = m_decodedSamples;
    const bool checkDecoded = m_checkDecoded;
    Mp4ChangeRecord* record = m_record;
    *this = std::move(current);
    m_path = path;
    m_checkDecoded = checkDecoded;
    m_decodedSamples = decodedSamples;
    m_record = record;
}

QByteArray Mp4MovieFile::readOverlaid(const Mp4FileHandle& file, const DecodedAudio::Overlay& overlay, qint64 from,
                                      qint64 count)
{
    QByteArray bytes = file.readAt(from, count);
    // What the overlay writes behind the end of the file reads as it will then.
    qint64 end = from + bytes.size();
    for (const auto& [start, over] : overlay)
        end = std::max(end, std::min(from + count, start + over.size()));
    if (end > from + bytes.size())
        bytes.append(QByteArray(end - from - bytes.size(), '\0'));
    for (const auto& [start, over] : overlay) {
        const qint64 a = std::max(start, from);
        const qint64 b = std::min(start + over.size(), from + bytes.size());
        if (a < b)
            bytes.replace(a - from, b - a, over.constData() + (a - start), b - a);
    }
    return bytes;
}

const QByteArray& Mp4MovieFile::editMark()
{
    static const QByteArray mark("tolvane:editing\n", 16);
    return mark;
}

Mp4MovieFile Mp4MovieFile::openForEdit(const QString& path)
{
    try {
        finishInterruptedEdit(path);
    } catch (const Mp4FileError&) {
        // A file that cannot be put right is opened as it is: the write
        // refuses it, or finds it as it reads.
    }
    return open(path);
}

bool Mp4MovieFile::finishInterruptedEdit(const QString& path)
{
    bool changed = false;
    // The copy a rewrite of the book made beside it, left by a process that
    // is gone (the book itself is whole: the copy never took its place).
    const QFileInfo info(path);
    for (const QString& label : {QStringLiteral("faststart"), QStringLiteral("restore")}) {
        for (const QString& name :
             info.dir().entryList({WorkArea::markedNamePattern(label)}, QDir::Files | QDir::Hidden | QDir::System)) {
            const QString owner = WorkArea::ownerOfMarkedName(name);
            if (!owner.isEmpty() && !OwnerMark::isAlive(owner))
                QFile::remove(info.dir().filePath(name));
        }
    }
    const qint64 size = QFileInfo(path).size();
    if (size < 8)
        return false;
    qint64 garbage = -1;
    QList<Mp4TopBox> boxes = scanTopLevel(path, size, &garbage);
    const QByteArray& mark = editMark();
    std::optional<Mp4FileHandle> file;
    const auto writable = [&]() -> Mp4FileHandle& {
        if (!file)
            file.emplace(path, Mp4FileHandle::Mode::ReadWrite);
        return *file;
    };
    const auto readAt = [&](qint64 at, qint64 n) {
        return file ? file->readAt(at, n) : Mp4FileHandle(path, Mp4FileHandle::Mode::Read).readAt(at, n);
    };

    // What a write appended and did not make the file's, or a free tail it
    // left to be cut off: gone. A free box cut short by the end of the file
    // goes only when it is an append's own (a header claiming nothing more,
    // or its mark behind it); any other is damage, and what lies under it
    // may be audio.
    qint64 end = size;
    if (garbage >= 0) {
        const QByteArray head = readAt(garbage, 8 + mark.size());
        const bool header = head.size() >= 8 && head.mid(4, 4) == "free";
        if (header && (head.size() == 8 || mark.startsWith(head.mid(8))))
            end = garbage;
    }
    while ((garbage < 0 || end == garbage) && !boxes.isEmpty() && boxes.last().type == "free"
           && boxes.last().size >= 8 + mark.size()
           && readAt(boxes.last().offset + 8, mark.size()) == mark) {
        end = boxes.last().offset;
        boxes.removeLast();
    }
    if (end < size) {
        writable().truncate(end);
        changed = true;
    }

    // More than one moov: the first, which most readers read, stays; the
    // others and the media only they use become free boxes.
    QList<int> moovs;
    for (int i = 0; i < boxes.size(); ++i)
        if (boxes[i].type == "moov")
            moovs.append(i);
    if (moovs.size() > 1) {
        const Mp4MovieFile kept = open(path);
        QList<qint64> retire;
        for (int k = 1; k < moovs.size(); ++k) {
            const Mp4TopBox& b = boxes[moovs[k]];
            retire.prepend(b.offset);
            if (b.size > maxMoovSize)
                continue;
            if (auto other = Mp4Box::parse(readAt(b.offset, b.size)); other && other->container)
                for (qint64 at : replacedMedia(boxes, end, *other, kept.moov(), kept.m_tables))
                    if (!retire.contains(at))
                        retire.append(at);
        }
        for (qint64 at : retire)
            writable().writeAt(at + 4, QByteArray("free"));
        writable().sync();
        qint64 tidied = 0;
        tidy(writable(), path, &tidied);
        changed = true;
        if (file)
            file->close();
        file.reset();
        qint64 rescanned = -1;
        boxes = scanTopLevel(path, QFileInfo(path).size(), &rescanned);
    }
    if (file) {
        file->sync();
        file->close();
        file.reset();
    }

    // A moov written behind the old one and not yet moved back into its
    // place (the free box the write left in front of it ends with the
    // mark): moved back there, with the media written beside it.
    if (!boxes.isEmpty() && boxes.last().type == "moov") {
        int before = int(boxes.size()) - 2;
        const bool withMedia = before >= 0 && boxes[before].type == "mdat";
        if (withMedia)
            --before;
        if (before >= 0 && boxes[before].type == "free" && boxes[before].size >= 8 + mark.size()
            && readAt(boxes[before].offset + boxes[before].size - mark.size(), mark.size()) == mark) {
            Mp4MovieFile movie = open(path);
            const Mp4Box current = movie.moov();
            QByteArray media;
            qint64 mediaAt = -1;
            if (withMedia) {
                const Mp4TopBox& m = boxes[before + 1];
                mediaAt = m.offset + m.headerLength;
                media = readAt(mediaAt, m.size - m.headerLength);
            }
            movie.commit(
                [&](qint64 dataOffset) {
                    Mp4Box moov = current;
                    if (mediaAt >= 0)
                        Mp4BoxTree::mapChunkOffsets(moov, [&](quint64 entry, bool) -> std::optional<quint64> {
                            if (qint64(entry) >= mediaAt && qint64(entry) < mediaAt + media.size())
                                return quint64(dataOffset + (qint64(entry) - mediaAt));
                            return std::nullopt;
                        });
                    return moov;
                },
                media);
            changed = true;
        }
    }
    return changed;
}
