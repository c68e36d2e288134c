#include "mp4/FastStartRelocator.h"

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4ChangeRecord.h"
#include "mp4/Mp4FileHandle.h"
#include "platform/Log.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <algorithm>
#include <limits>
#include <optional>

namespace FastStartRelocator {

namespace {

struct AtomInfo {
    QString type;
    quint64 offset = 0;
    quint64 size = 0;
};

QList<AtomInfo> listTopLevel(const Mp4FileHandle& file, quint64 fileSize)
{
    QList<AtomInfo> atoms;
    quint64 pos = 0;
    while (pos + 8 <= fileSize) {
        const QByteArray head = file.readAt(qint64(pos), 8);
        if (head.size() < 8)
            break;
        quint64 size = MP4BoxIO::readUInt32(head, 0);
        const QByteArray typeBytes = head.mid(4, 4);
        bool ascii = true;
        for (char c : typeBytes)
            ascii = ascii && uchar(c) < 0x80;
        const QString type = ascii ? QString::fromLatin1(typeBytes) : QStringLiteral("????");
        if (size == 0) {
            size = fileSize - pos;
        } else if (size == 1) {
            const QByteArray wide = file.readAt(qint64(pos + 8), 8);
            if (wide.size() < 8)
                break;
            size = MP4BoxIO::readUInt64(wide, 0);
            if (size < 16 || size > fileSize - pos)
                break;
        } else if (size < 8) {
            break;
        }
        atoms.append({type, pos, size});
        pos += size;
    }
    return atoms;
}

// A fragmented file is never laid out again here: its fragments hold
// positions in the file (base offsets, indexes) that only the chunk tables
// of a plain file would follow, and its moov already leads them.
bool hasFragments(const QList<AtomInfo>& atoms)
{
    return std::any_of(atoms.cbegin(), atoms.cend(), [](const AtomInfo& a) {
        return a.type == QLatin1String("moof") || a.type == QLatin1String("sidx");
    });
}

// New position of an old chunk offset after the move.
struct Move {
    quint64 mdatOffset;
    quint64 moovOffset;
    quint64 oldMoovSize;
    quint64 newMoovSize;

    quint64 map(quint64 v) const
    {
        if (v >= mdatOffset && v < moovOffset)
            return v + newMoovSize;
        if (v >= moovOffset + oldMoovSize)
            return v - oldMoovSize + newMoovSize;
        return v;
    }
};

// Turns every stco table into co64; the moov grows.
void promoteToCo64(Mp4Box& tree)
{
    std::vector<Mp4Box*> stack{&tree};
    static const QList<QByteArray> containers{"moov", "trak", "mdia", "minf", "stbl", "edts", "udta"};
    while (!stack.empty()) {
        Mp4Box* box = stack.back();
        stack.pop_back();
        for (Mp4Box& c : box->children) {
            if (c.type == "stco" && !c.container && c.payload.size() >= 8) {
                const quint32 n = MP4BoxIO::readUInt32(c.payload, 4);
                QByteArray wide = c.payload.left(8);
                for (quint32 i = 0; i < n && 8 + 4 * qint64(i) + 4 <= c.payload.size(); ++i)
                    MP4BoxIO::appendUInt64(wide, MP4BoxIO::readUInt32(c.payload, 8 + 4 * i));
                MP4BoxIO::writeUInt32(wide, 4, quint32((wide.size() - 8) / 8));
                c.type = "co64";
                c.payload = wide;
            } else if (c.container && containers.contains(c.type)) {
                stack.push_back(&c);
            }
        }
    }
}

// The rewritten copy goes beside the book (same file system, so the last
// step is one rename), named with this process's owner mark and remembered in
// its work area, so a kill leaves nothing the next start does not sweep.
QString createTemporary(const QString& path, Mp4FileHandle* handle, QString* token)
{
    const QString beside
        = QFileInfo(path).absolutePath() + QLatin1Char('/') + WorkArea::markedName(QStringLiteral("faststart"), QStringLiteral(".tmp"));
    const QString inTemp = WorkArea::newPath(QStringLiteral("faststart-"), QStringLiteral(".tmp"));
    for (const QString& candidate : {beside, inTemp}) {
        const QString note = candidate == beside ? WorkArea::remember(candidate) : QString();
        try {
            *handle = Mp4FileHandle(candidate, Mp4FileHandle::Mode::CreateExclusive, 0600);
            *token = note;
            return candidate;
        } catch (const Mp4FileError&) {
            WorkArea::forget(note);
        }
    }
    return {};
}

// The rewritten copy and its clean-up: whatever is left of it when the
// rewrite ends (renamed over the book, or given up) is removed and forgotten.
struct TempCopy {
    explicit TempCopy(const QString& book) { path = createTemporary(book, &handle, &note); }
    ~TempCopy()
    {
        if (!path.isEmpty())
            QFile::remove(path);
        WorkArea::forget(note);
    }
    TempCopy(const TempCopy&) = delete;
    TempCopy& operator=(const TempCopy&) = delete;

    Mp4FileHandle handle;
    QString path;
    QString note;
};

// The moov as a tree when every table is reachable: a moov or track whose
// boxes do not parse is left where it is.
std::optional<Mp4Box> parseWholeMoov(const QByteArray& bytes)
{
    auto tree = Mp4Box::parse(bytes);
    if (!tree || !tree->container
        || std::any_of(tree->children.cbegin(), tree->children.cend(),
                       [](const Mp4Box& b) { return b.type == "trak" && !b.container; }))
        return std::nullopt;
    return tree;
}

void copyRange(const Mp4FileHandle& source, Mp4FileHandle& target, quint64 from, quint64 length, quint64* writePos)
{
    quint64 done = 0;
    while (done < length) {
        const qint64 want = qint64(std::min<quint64>(copyChunk, length - done));
        const qint64 copied = target.copyFrom(source, qint64(from + done), want, qint64(*writePos));
        *writePos += quint64(copied);
        done += quint64(copied);
        if (copied < want)
            throw StreamError(length, done);
    }
}

// While it lives, a thread of its own asks the system again and again to
// write the file's changed pages to disk, without waiting for them.
class Writeback {
public:
    explicit Writeback(Mp4FileHandle& file)
        : m_thread([this, &file] {
              std::unique_lock lock(m_mutex);
              while (!m_done) {
                  lock.unlock();
                  file.startWriteback();
                  lock.lock();
                  m_wake.wait_for(lock, std::chrono::milliseconds(20), [this] { return m_done; });
              }
          })
    {
    }
    ~Writeback()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_thread.join();
    }
    Writeback(const Writeback&) = delete;
    Writeback& operator=(const Writeback&) = delete;

private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_thread;
};

} // namespace

StreamError::StreamError(quint64 e, quint64 g)
    : std::runtime_error(QStringLiteral("short read: expected %1 bytes, got %2").arg(e).arg(g).toStdString())
    , expected(e)
    , got(g)
{
}

// The size of a file large enough to hold an MP4 layout; none for a smaller
// one. Throws when its attributes cannot be read.
std::optional<quint64> rewritableSize(const QString& path)
{
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        throw Mp4FileError(QStringLiteral("cannot read the attributes of '%1'").arg(path));
    if (quint64(st.st_size) < quint64(smallestFile))
        return std::nullopt;
    return quint64(st.st_size);
}

void relocate(const QString& path, bool leaveRoom)
{
    const std::optional<quint64> size = rewritableSize(path);
    if (!size)
        return;
    const quint64 fileSize = *size;

    Mp4FileHandle source(path, Mp4FileHandle::Mode::Read);
    const QList<AtomInfo> atoms = listTopLevel(source, fileSize);
    const AtomInfo* moovAtom = nullptr;
    const AtomInfo* mdatAtom = nullptr;
    for (const AtomInfo& a : atoms) {
        if (!moovAtom && a.type == QLatin1String("moov"))
            moovAtom = &a;
        if (!mdatAtom && a.type == QLatin1String("mdat"))
            mdatAtom = &a;
    }
    if (!moovAtom || !mdatAtom || moovAtom->offset < mdatAtom->offset || hasFragments(atoms))
        return;
    if (moovAtom->size >= quint64(largestMoov))
        return;
    QByteArray moov = source.readAt(qint64(moovAtom->offset), qint64(moovAtom->size));
    if (quint64(moov.size()) != moovAtom->size)
        return;

    auto tree = parseWholeMoov(moov);
    if (!tree)
        return;
    // The room after the moov, a free box, moves the media as the moov does.
    const auto roomFor = [&](quint64 moovSize) { return leaveRoom ? quint64(editRoom(qint64(moovSize))) : 0; };
    Move move{mdatAtom->offset, moovAtom->offset, moovAtom->size,
              quint64(tree->serializedSize()) + roomFor(quint64(tree->serializedSize()))};
    bool fits = true;
    Mp4BoxTree::mapChunkOffsets(*tree, [&](quint64 v, bool wide) -> std::optional<quint64> {
        fits = fits && (wide || move.map(v) <= 0xFFFFFFFFull);
        return std::nullopt;
    });
    if (!fits) {
        // Some 32-bit offsets would pass 4 GiB: use 64-bit tables instead.
        promoteToCo64(*tree);
        move.newMoovSize = quint64(tree->serializedSize()) + roomFor(quint64(tree->serializedSize()));
        Log::line(QStringLiteral("FastStart"),
                  QStringLiteral("chunk offsets pass 4 GiB — stco tables widened to co64 for '%1'")
                      .arg(QFileInfo(path).fileName()));
    }
    Mp4BoxTree::mapChunkOffsets(*tree, [&](quint64 v, bool wide) -> std::optional<quint64> {
        const quint64 mapped = move.map(v);
        if (mapped > (wide ? quint64(std::numeric_limits<qint64>::max()) : 0xFFFFFFFFull))
            return std::nullopt;
        return mapped;
    });
    moov = tree->serialize();
    const quint64 room = move.newMoovSize - quint64(moov.size());

    TempCopy copy(path);
    if (copy.path.isEmpty()) {
        Log::line(QStringLiteral("FastStart"),
                  QStringLiteral("SKIPPED for '") + QFileInfo(path).fileName()
                      + QStringLiteral("' — could not create a temp ")
                      + QStringLiteral("beside the book nor in the app's temp dir; moov left at the end"));
        return;
    }
    Mp4FileHandle& temp = copy.handle;

    quint64 written = 0;
    if (mdatAtom->offset > 0)
        copyRange(source, temp, 0, mdatAtom->offset, &written);
    temp.writeAt(qint64(written), moov);
    written += quint64(moov.size());
    if (room > 0) {
        QByteArray header;
        MP4BoxIO::appendUInt32(header, quint32(room));
        header.append("free");
        temp.writeAt(qint64(written), header);
        written += room; // the rest of it a hole, read as zeros
    }
    copyRange(source, temp, mdatAtom->offset, moovAtom->offset - mdatAtom->offset, &written);
    const quint64 after = moovAtom->offset + moovAtom->size;
    if (after < fileSize)
        copyRange(source, temp, after, fileSize - after, &written);

    if (written != fileSize - move.oldMoovSize + move.newMoovSize)
        return;
    temp.sync();
    temp.close();
    source.close();
    replaceFileAtomically(path, copy.path);
}

namespace {

// The tight layout of compact() and compactBehindMedia(): the boxes in their
// order without free or skip boxes, the moov (followed by `reserve` bytes of
// room) right before the first mdat or, with `moovLast`, after every box.
void rewriteTight(const QString& path, std::optional<quint64> reserveAsked, bool moovLast)
{
    const std::optional<quint64> size = rewritableSize(path);
    if (!size)
        return;
    const quint64 fileSize = *size;
    Mp4FileHandle source(path, Mp4FileHandle::Mode::Read);
    const QList<AtomInfo> atoms = listTopLevel(source, fileSize);
    quint64 covered = 0;
    for (const AtomInfo& a : atoms)
        covered += a.size;
    if (covered != fileSize)
        return; // trailing bytes that are no box: left alone
    if (hasFragments(atoms))
        return;
    const auto isFree = [](const AtomInfo& a) { return a.type == QLatin1String("free") || a.type == QLatin1String("skip"); };
    const AtomInfo* moovAtom = nullptr;
    int firstMdat = -1;
    quint64 freeBytes = 0;
    int moovCount = 0;
    for (int i = 0; i < atoms.size(); ++i) {
        const AtomInfo& a = atoms.at(i);
        if (a.type == QLatin1String("moov")) {
            ++moovCount;
            if (!moovAtom)
                moovAtom = &a;
        }
        if (firstMdat < 0 && a.type == QLatin1String("mdat"))
            firstMdat = i;
        if (isFree(a))
            freeBytes += a.size;
    }
    if (!moovAtom || firstMdat < 0 || moovCount != 1 || moovAtom->size >= quint64(largestMoov))
        return;
    if (moovLast && moovAtom->offset < atoms.at(firstMdat).offset)
        return; // a moov that leads the media is never moved behind it
    const quint64 reserve = moovLast ? 0 : reserveAsked.value_or(quint64(editRoom(qint64(moovAtom->size))));
    const bool inPlace = moovLast ? moovAtom == &atoms.last() : moovAtom->offset < atoms.at(firstMdat).offset;
    if (inPlace && freeBytes <= std::max<quint64>(reserve, 8))
        return; // already tight

    const QByteArray moovBytes = source.readAt(qint64(moovAtom->offset), qint64(moovAtom->size));
    if (quint64(moovBytes.size()) != moovAtom->size)
        return;
    auto tree = parseWholeMoov(moovBytes);
    if (!tree)
        return;

    // The kept boxes, in order; the moov and the reserve go right before the
    // first mdat, or after the last box.
    struct Placed {
        quint64 oldOffset;
        quint64 size;
        quint64 newOffset = 0;
    };
    QList<Placed> before, after;
    for (int i = 0; i < atoms.size(); ++i) {
        const AtomInfo& a = atoms.at(i);
        if (&a == moovAtom || isFree(a))
            continue;
        (moovLast || a.offset < atoms.at(firstMdat).offset ? before : after).append({a.offset, a.size});
    }
    const quint64 reserveBox = reserve >= 8 ? reserve : 0;
    const auto layOut = [&](quint64 moovSize) {
        quint64 at = 0;
        for (Placed& p : before) {
            p.newOffset = at;
            at += p.size;
        }
        const quint64 moovAt = at;
        at += moovSize + reserveBox;
        for (Placed& p : after) {
            p.newOffset = at;
            at += p.size;
        }
        return moovAt;
    };
    // Both lists are in file order: the box an offset lies in is found by
    // a binary search, so a table of many chunks in a file of many boxes
    // costs no more than a sort would.
    const auto map = [&](quint64 v) -> std::optional<quint64> {
        for (const QList<Placed>* list : {&before, &after}) {
            auto next = std::upper_bound(list->cbegin(), list->cend(), v,
                                         [](quint64 at, const Placed& p) { return at < p.oldOffset; });
            if (next == list->cbegin())
                continue;
            const Placed& p = *(next - 1);
            if (v < p.oldOffset + p.size)
                return v - p.oldOffset + p.newOffset;
        }
        return std::nullopt;
    };
    layOut(quint64(tree->serializedSize()));
    bool inside = true;
    bool fits = true;
    Mp4BoxTree::mapChunkOffsets(*tree, [&](quint64 v, bool wide) -> std::optional<quint64> {
        const auto mapped = map(v);
        inside = inside && mapped.has_value();
        fits = fits && (wide || !mapped || *mapped <= 0xFFFFFFFFull);
        return std::nullopt;
    });
    if (!inside)
        return; // tables that point outside the boxes are not moved
    if (!fits)
        promoteToCo64(*tree);
    const quint64 moovSize = quint64(tree->serializedSize());
    const quint64 moovAt = layOut(moovSize);
    Mp4BoxTree::mapChunkOffsets(*tree, [&](quint64 v, bool) -> std::optional<quint64> { return map(v); });
    const QByteArray moov = tree->serialize();
    if (quint64(moov.size()) != moovSize)
        return;

    TempCopy copy(path);
    if (copy.path.isEmpty())
        return;
    Mp4FileHandle& temp = copy.handle;

    quint64 written = 0;
    for (const Placed& p : before)
        copyRange(source, temp, p.oldOffset, p.size, &written);
    if (written != moovAt)
        return;
    temp.writeAt(qint64(written), moov);
    written += moovSize;
    if (reserveBox > 0) {
        QByteArray room(qint64(reserveBox), '\0');
        MP4BoxIO::writeUInt32(room, 0, quint32(reserveBox));
        room.replace(4, 4, "free");
        temp.writeAt(qint64(written), room);
        written += reserveBox;
    }
    for (const Placed& p : after)
        copyRange(source, temp, p.oldOffset, p.size, &written);
    temp.sync();
    temp.close();
    source.close();
    replaceFileAtomically(path, copy.path);
}

} // namespace

void rewriteWithBlock(const QString& path, qint64 length, qint64 from, qint64 to, const QByteArray& block, qint64 zeros,
                      const QList<Patch>& patches, const std::function<void(const QString& copy)>& check,
                      Mp4ChangeRecord* record)
{
    Mp4FileHandle source(path, Mp4FileHandle::Mode::Read);
    TempCopy copy(path);
    if (copy.path.isEmpty())
        throw Mp4FileError(QStringLiteral("'%1' was left unchanged: no temporary copy could be made beside it or in "
                                          "the work folder")
                               .arg(QFileInfo(path).fileName()));
    Mp4FileHandle& temp = copy.handle;
    quint64 written = 0;
    {
        // The disk is handed what is copied while the rest is being copied,
        // so the sync before the rename finds little left to write.
        const Writeback writeback(temp);
        copyRange(source, temp, 0, quint64(from), &written);
        temp.writeAt(qint64(written), block);
        // The zeros are left as a hole, which reads as zeros.
        written += quint64(block.size() + zeros);
        copyRange(source, temp, quint64(to), quint64(length - to), &written);
    }
    if (zeros > 0 && to == length)
        temp.truncate(qint64(written));
    const qint64 delta = qint64(block.size()) + zeros - (to - from);
    for (const Patch& p : patches) {
        if (p.at + p.bytes.size() > from && p.at < to)
            throw Mp4FileError(QStringLiteral("internal layout error while writing '%1'").arg(QFileInfo(path).fileName()));
        temp.writeAt(p.at >= to ? p.at + delta : p.at, p.bytes);
    }
    // How the file as it is now comes back from the copy: its bytes where
    // the copy kept them, and those the rewrite replaced.
    QList<Mp4ChangeRecord::Piece> pieces;
    if (record) {
        const qint64 fileSize = source.size();
        QList<Patch> sorted = patches;
        std::sort(sorted.begin(), sorted.end(), [](const Patch& a, const Patch& b) { return a.at < b.at; });
        const auto kept = [&](qint64 start, qint64 end, qint64 shift) {
            qint64 at = start;
            for (const Patch& p : sorted) {
                const qint64 a = std::max(p.at, at);
                const qint64 b = std::min(p.at + qint64(p.bytes.size()), end);
                if (a >= b)
                    continue;
                if (a > at)
                    pieces.append({a - at, at + shift, {}});
                pieces.append({b - a, -1, source.readAt(a, b - a)});
                at = b;
            }
            if (end > at)
                pieces.append({end - at, at + shift, {}});
        };
        kept(0, from, 0);
        if (to > from)
            pieces.append({to - from, -1, source.readAt(from, to - from)});
        kept(to, length, delta);
        if (fileSize > length)
            pieces.append({fileSize - length, -1, source.readAt(length, fileSize - length)});
    }
    source.close();
    // The copy goes to the disk while it is checked (the check reads it as
    // written); it is renamed over the book only once both are done.
    std::exception_ptr syncFailure;
    std::thread syncing([&] {
        try {
            temp.sync();
            temp.close();
        } catch (...) {
            syncFailure = std::current_exception();
        }
    });
    try {
        check(copy.path);
    } catch (...) {
        syncing.join();
        throw;
    }
    syncing.join();
    if (syncFailure)
        std::rethrow_exception(syncFailure);
    if (record) {
        record->beforeRewrite(pieces);
        record->sync();
    }
    replaceFileAtomically(path, copy.path);
}

qint64 editRoom(qint64 boxesBytes)
{
    return boxesBytes + std::max<qint64>(256 * 1024, boxesBytes / 8);
}

void compact(const QString& path, std::optional<quint64> reserve)
{
    rewriteTight(path, reserve, false);
}

void compactBehindMedia(const QString& path)
{
    rewriteTight(path, 0, true);
}

} // namespace FastStartRelocator
