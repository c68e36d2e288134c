#include "mp4/Mp4MovieFile.h"
#include "mp4/Mp4TrackSamples.h"
#include "platform/DecodedAudio.h"
#include "platform/Log.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <map>

#include "mp4/FastStartRelocator.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4FragmentPositions.h"
#include "mp4/Mp4KeptAudio.h"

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
        for (const auto& extent : extents) {
            const qint64 offset = extent.first;
            auto after = std::upper_bound(boxes.cbegin(), boxes.cend(), offset,
                                          [](qint64 at, const Mp4TopBox& b) { return at < b.offset; });
            if (after != boxes.cbegin() && offset < (after - 1)->offset + (after - 1)->size)
                used[std::size_t(after - 1 - boxes.cbegin())] = true;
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

Mp4MovieFile::Slot Mp4MovieFile::chooseSlot(const QList<Mp4TopBox>& boxes, qint64 dataEnd,
                                             const std::function<qint64(qint64 at)>& need)
{
    QList<const Mp4TopBox*> frees;
    for (const Mp4TopBox& b : boxes)
        if (b.type == "free" && b.headerLength == 8 && !b.sizeToEnd)
            frees.append(&b);
    const qsizetype last = frees.size(); // the index of the end of the data
    auto offsetOf = [&](qsizetype i) { return i == last ? dataEnd : frees[i]->offset; };

    // What `need` said at the indices it was asked for: a size, or its failure.
    struct Answer {
        qint64 size = 0;
        std::exception_ptr failure;
    };
    std::map<qsizetype, Answer> asked;
    auto ask = [&](qsizetype i) -> const Answer& {
        Answer a;
        try {
            a.size = need(offsetOf(i));
        } catch (...) {
            a.failure = std::current_exception();
        }
        return asked.insert_or_assign(i, std::move(a)).first->second;
    };
    auto exact = [](const Answer& a) {
        if (a.failure)
            std::rethrow_exception(a.failure);
        return a.size;
    };

    // `need` never shrinks, so the size known at an earlier index bounds every
    // later one from below, and equal sizes at two indices hold for every
    // index between them.
    qsizetype known = -1;   // the last index whose size is known
    qint64 knownSize = 0;
    for (qsizetype i = 0; i < last; ++i) {
        const qint64 size = frees[i]->size;
        if (known >= 0 && size < knownSize)
            continue;
        qint64 here = 0;
        if (known < 0) {
            here = exact(ask(i));
        } else {
            // The nearest index asked at or after this one; the end of the
            // data when none is.
            const auto right = asked.lower_bound(i);
            qsizetype r = right != asked.end() ? right->first : last;
            if (right == asked.end())
                ask(last);
            for (;;) {
                const Answer& ra = asked.at(r);
                if (r == i) {
                    here = exact(ra);
                    break;
                }
                if (!ra.failure && ra.size == knownSize) {
                    here = knownSize;
                    break;
                }
                r = i + (r - i) / 2;
                ask(r);
            }
        }
        known = i;
        knownSize = here;
        if (size == here || size >= here + 8)
            return {frees[i]->offset, size, false};
    }
    const auto end = asked.find(last);
    const qint64 size = end != asked.end() ? exact(end->second) : exact(ask(last));
    return {dataEnd, size, true};
}

QList<Mp4TopBox> Mp4MovieFile::tidy(Mp4FileHandle& file, const QString& path, qint64* endOut)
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
        file.writeAt(boxes[i].offset, sizeField);
    }
    qint64 end = garbage >= 0 ? garbage : size;
    while (!boxes.isEmpty() && boxes.last().type == "free") {
        end = boxes.last().offset;
        boxes.removeLast();
    }
    if (end < size)
        file.truncate(end);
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

    // The moov is built for an offset only when its size there decides a
    // box's fit; the last one built is kept for the write. `make` builds it,
    // `payload` is the new mdat's (both change when media moves with it).
    // In front of the media the moov comes first, its new media behind it,
    // so no media box stands before it; behind the media the moov ends the
    // file, its new media in front of it.
    std::function<Mp4Box(qint64)> make = checked;
    QByteArray payload = mdatPayload;
    bool moovFirst = false;
    Mp4Box built;
    qint64 builtAt = -2;
    auto regionSize = [&] { return (payload.isEmpty() ? 0 : payload.size() + 8) + built.serializedSize(); };
    auto buildAt = [&](qint64 at) {
        if (moovFirst)
            built = buildMoovFirst(make, !payload.isEmpty(), at, builtAt >= 0 ? built.serializedSize() : 0, m_path);
        else
            built = make(payload.isEmpty() ? -1 : at + 8);
        builtAt = at;
        return regionSize();
    };
    // Where the new boxes start in `slot`, built for that place.
    auto placeIn = [&](const Slot& slot) {
        if (!slot.atEnd) {
            if (builtAt != slot.offset)
                buildAt(slot.offset);
            return;
        }
        const qint64 size = builtAt >= 0 ? regionSize() : buildAt(slot.offset);
        const qint64 start = slot.offset + slot.size - size;
        if (builtAt != start && buildAt(start) != size)
            throw Mp4FileError(QStringLiteral("internal layout error while writing '%1'").arg(fileName(m_path)));
    };

    // A moov in front of the media stays there: a fragmented file's must
    // (readers meet the fragments after it), and a fast-start file's should
    // (a player reads it before the media). Only a free box in front will
    // do; else the file is laid out again with the new moov in the old one's
    // place. A fast-start file that cannot be (its positions would not
    // follow their bytes) has its moov appended, as a file whose moov is last.
    const bool fragmented = isFragmented();
    if (const int lead = fragmented ? firstFragmentIndex() : fastStartLeadIndex(); lead >= 0) {
        // The small media boxes in the room (chapter texts and pictures)
        // move with the moov, at the start of its new mdat, so that the room
        // is one free box beside the new boxes once the old ones are retired.
        moovFirst = true;
        // Which tracks the new moov keeps does not depend on where its media goes.
        QSet<quint32> keptTracks;
        if (!fragmented)
            for (const Mp4Box& trak : checked(m_boxes[lead].offset).children)
                if (trak.type == "trak")
                    keptTracks.insert(Mp4TrackSamples::trackId(trak));
        const CarriedMedia carried = fragmented ? CarriedMedia {} : carriedMedia(lead, keptTracks);
        if (!carried.bytes.isEmpty()) {
            payload = carried.bytes + mdatPayload;
            make = [&](qint64 dataOffset) {
                Mp4Box made = checked(dataOffset + carried.bytes.size());
                carried.moveInto(made, dataOffset);
                return made;
            };
        }
        const QList<Mp4TopBox> front(m_boxes.cbegin(), m_boxes.cbegin() + lead);
        const Slot slot = chooseRoomSlot(front, m_moovIndex, m_boxes[lead].offset, buildAt);
        if (!slot.append) {
            placeIn(slot);
            Mp4FileHandle file(m_path, Mp4FileHandle::Mode::ReadWrite);
            writeInSlot(file, slot, built, payload, true);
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
        make = checked;
        payload = mdatPayload;
        moovFirst = false;
        builtAt = -2;
    }
    const qint64 mdatLength = payload.isEmpty() ? 0 : payload.size() + 8;

    // A moov behind the media goes into the first free box it fits, else
    // behind the data. One written behind the old moov moves again into the
    // old one's place, which its retirement left free in front of it (after
    // one more write behind when that place was too small): the file ends
    // with its moov, without a retired one before it.
    for (int pass = 0;; ++pass) {
        Mp4FileHandle file(m_path, Mp4FileHandle::Mode::ReadWrite);

        // A box whose size says "to the end" must get its real size before
        // anything is appended behind it; the meaning of the file is unchanged.
        if (!m_boxes.isEmpty() && m_boxes.last().sizeToEnd) {
            Mp4TopBox& last = m_boxes.last();
            if (last.size > qint64(0xFFFFFFFFu))
                throw Mp4FileError(
                    QStringLiteral("'%1' ends with an open-ended box larger than 4 GiB").arg(fileName(m_path)));
            QByteArray sizeField;
            MP4BoxIO::appendUInt32(sizeField, quint32(last.size));
            file.writeAt(last.offset, sizeField);
            file.sync();
            last.sizeToEnd = false;
            m_openEndedAt = last.offset;
        }

        Slot slot;
        try {
            slot = chooseSlot(m_boxes, m_dataEnd, buildAt);
            placeIn(slot);
            writeInSlot(file, slot, built, payload, false);
        } catch (const Mp4FileError&) {
            // A write that moves the new moov once more is done already:
            // its failure leaves that one, as good as the first write left it.
            if (pass > 0) {
                reopen();
                return;
            }
            restoreOpenEnded(file);
            throw;
        } catch (...) {
            if (pass == 0)
                restoreOpenEnded(file);
            throw;
        }
        m_openEndedAt = -1;
        if (!slot.append || fragmented || pass == 2)
            return;
        // Moved again only into a free box right in front of the new boxes,
        // when they end the file.
        const qsizetype region = m_boxes.size() - 1 - (mdatLength > 0 ? 1 : 0);
        if (m_moovIndex != m_boxes.size() - 1 || region < 1 || m_boxes[region - 1].type != "free")
            return;
        builtAt = -2;
    }
}

void Mp4MovieFile::restoreOpenEnded(Mp4FileHandle& file)
{
    if (m_openEndedAt < 0)
        return;
    try {
        file.writeAt(m_openEndedAt, QByteArray(4, '\0'));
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

Mp4MovieFile::Slot Mp4MovieFile::chooseRoomSlot(const QList<Mp4TopBox>& front, int moovIndex, qint64 roomEnd,
                                                const std::function<qint64(qint64 at)>& need)
{
    // The largest free box behind the moov: the new boxes end it, so the
    // old moov, retired, joins what is left of it in one free box.
    const Mp4TopBox* behind = nullptr;
    for (qsizetype i = moovIndex + 1; moovIndex >= 0 && i < front.size(); ++i) {
        const Mp4TopBox& b = front[i];
        if (b.type == "free" && b.headerLength == 8 && !b.sizeToEnd && (!behind || b.size > behind->size))
            behind = &b;
    }
    if (behind && behind->size > 8) {
        const qint64 size = need(behind->offset);
        if (behind->size == size)
            return {behind->offset, size, false, false};
        if (behind->size >= size + 8 && need(behind->offset + behind->size - size) == size)
            return {behind->offset, behind->size, false, true};
    }
    return chooseSlot(front, roomEnd, need);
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
        m_path, m_dataEnd, roomStart, roomEnd, block, reserve - 8, patches, [&](const QString& copy) {
            const Mp4MovieFile& rewritten = result.emplace(open(copy));
            // The same tree is the same bytes; only another shape asks for them.
            if ((!(rewritten.moov() == built) && rewritten.moov().serialize() != built.serialize())
                || rewritten.sampleDataProblem())
                throw Mp4FileError(QStringLiteral("'%1' was left unchanged: its rewritten copy did not read back")
                                       .arg(fileName(m_path)));
            std::optional<QString> problem = Mp4TrackSamples::keptAudioProblem(m_moov, rewritten.moov());
            if (!problem)
                problem = decodedSamplesProblem(copy, {});
            if (!problem) {
                const Mp4FileHandle rewrittenFile(copy, Mp4FileHandle::Mode::Read);
                problem = keptAudioProof(
                    built, [&](qint64 at, qint64 n) { return rewrittenFile.readAt(at, n); }, moved);
            }
            if (problem)
                throw Mp4FileError(QStringLiteral("'%1' was left unchanged: %2").arg(fileName(m_path), *problem));
        });
    // The copy as it was read is the file now.
    const QString path = m_path;
    const std::optional<qint64> decodedSamples = m_decodedSamples;
    const bool checkDecoded = m_checkDecoded;
    *this = std::move(*result);
    m_path = path;
    m_checkDecoded = checkDecoded;
    m_decodedSamples = decodedSamples;
    return std::nullopt;
}

void Mp4MovieFile::reopen()
{
    const std::optional<qint64> decodedSamples = m_decodedSamples;
    const bool checkDecoded = m_checkDecoded;
    *this = open(m_path);
    m_checkDecoded = checkDecoded;
    m_decodedSamples = decodedSamples;
}

void Mp4MovieFile::writeInSlot(Mp4FileHandle& file, const Slot& slot, const Mp4Box& built,
                               const QByteArray& mdatPayload, bool moovFirst)
{
    const qint64 slotSize = slot.size;
    const bool append = slot.append;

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
    if (n > slotSize || (slot.atEnd && slotSize - n < 8))
        throw Mp4FileError(QStringLiteral("internal layout error while writing '%1'").arg(fileName(m_path)));
    // Where the region starts: the start of the free box, or as far into it
    // as makes the region end it (the free box then keeps its start).
    const qint64 place = slot.atEnd ? slot.offset + slotSize - n : slot.offset;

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

    // What makes the region the file's: its header, and at the end of a free
    // box the outer box's new size.
    DecodedAudio::Overlay visible;
    if (slot.atEnd) {
        QByteArray shrunk;
        MP4BoxIO::appendUInt32(shrunk, quint32(slotSize - n));
        visible.append({slot.offset, shrunk});
    }
    visible.append({place, region.left(8)});

    // Where asked, the audio is checked as the file will read once the new
    // moov is visible, before anything is written.
    if (m_checkDecoded) {
        if (const auto problem = countOriginalSamples())
            refuse(*problem);
        DecodedAudio::Overlay overlay {{place, region}};
        if (!slot.atEnd && slotSize > n)
            overlay.append({place + n, boxHeader(slotSize - n, "free")});
        overlay += visible;
        for (const Mp4TopBox& b : m_boxes)
            if (b.type == "moov")
                overlay.append({b.offset + 4, QByteArray("free")});
        for (const FastStartRelocator::Patch& patch : retired)
            overlay.append({patch.at, patch.bytes});
        const auto readOverlaid = [&](qint64 at, qint64 count) {
            QByteArray bytes = file.readAt(at, count);
            for (const auto& [from, over] : overlay) {
                const qint64 start = std::max(from, at);
                const qint64 end = std::min(from + over.size(), at + bytes.size());
                if (start < end)
                    bytes.replace(start - at, end - start, over.constData() + (start - from), end - start);
            }
            return bytes;
        };
        std::optional<QString> problem = decodedSamplesProblem(m_path, overlay);
        if (!problem)
            problem = keptAudioProof(built, readOverlaid, [](qint64 offset) { return offset; });
        if (problem)
            refuse(*problem);
    }

    // 1. Hide the region inside a free box and fill it. A failure here (a
    // full disk) cuts an appended tail off again; the old moov is untouched.
    try {
        if (append) {
            file.writeAt(place, boxHeader(n, "free"));
            file.truncate(place + n);
        }
        // At the end of a free box the region is a free box of its own
        // inside it, until the outer one shrinks to what is left before it.
        if (slot.atEnd)
            file.writeAt(place, boxHeader(n, "free"));
        file.writeAt(place + 8, QByteArray::fromRawData(region.constData() + 8, n - 8));
        if (!slot.atEnd && slotSize > n)
            file.writeAt(place + n, boxHeader(slotSize - n, "free"));
        file.sync();
    } catch (const Mp4FileError&) {
        if (append) {
            try {
                file.truncate(m_dataEnd);
            } catch (const Mp4FileError&) {
            }
        }
        throw;
    }

    // 1b. Retire the fragments of the tracks the new moov drops while the old
    // moov is still the one read: a reader that met them beside the new moov
    // would take them for another track's (one reader lays their samples
    // into the audio). Until step 2 the old moov reads its audio as before;
    // only the dropped tracks' samples are gone from its fragments.
    if (!retired.isEmpty()) {
        for (const FastStartRelocator::Patch& patch : retired)
            file.writeAt(patch.at, patch.bytes);
        file.sync();
    }

    // 2. Make it visible with one header write (the outer free box's new
    // size first: until the region's header says otherwise, it is a free
    // box, so either order reads as a whole file).
    for (const auto& [at, bytes] : visible)
        file.writeAt(at, bytes);
    file.sync();

    // 3. Retire every other moov, the first (currently read) one last.
    QList<Mp4TopBox> moovs;
    for (const Mp4TopBox& b : m_boxes)
        if (b.type == "moov")
            moovs.prepend(b);
    for (const Mp4TopBox& b : moovs)
        file.writeAt(b.offset + 4, QByteArray("free"));
    file.sync();


    // 4. Free the media that only the old moov used.
    const QList<qint64> released = replacedMedia(m_boxes, m_dataEnd, m_moov, built, m_tables);
    for (qint64 at : released)
        file.writeAt(at + 4, QByteArray("free"));
    if (!released.isEmpty())
        file.sync();

    // 5. Tidy.
    qint64 end = 0;
    const QList<Mp4TopBox> boxes = tidy(file, m_path, &end);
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
