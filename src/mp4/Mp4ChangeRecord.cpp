/*
 * Keeps an undo log for the edits of one file and plays it back. The constructor writes a magic
 * and the book's identity, the before... methods append lettered steps, and finish() closes the
 * log with an E step holding the identity after the edit. A before... method must run ahead of its
 * change, since the old bytes are read from the book itself. restore() parses the whole log,
 * compares the book with both identities and then undoes the steps from last to first. Writer and
 * parser each spell out the layout, so a change to one needs the same change in the other.
 */
#include "mp4/Mp4ChangeRecord.h"

#include "mp4/MP4BoxIO.h"
#include "platform/FileContentIdentity.h"
#include "platform/WorkArea.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>

namespace {

const QByteArray kMagic("TVUNDO01", 8);

// The identity of a file the record checks before it puts anything back:
// device, inode, size and modification time, as FileContentIdentity compares
// them.
using Stamp = FileContentIdentity;

std::optional<Stamp> stampOf(const QString& path) { return FileContentIdentity::of(path); }

// Reader::stamp() takes these four numbers back in this same order, 32 bytes in all.
void appendStamp(QByteArray& out, const Stamp& s)
{
    MP4BoxIO::appendUInt64(out, quint64(s.size));
    MP4BoxIO::appendUInt64(out, s.device);
    MP4BoxIO::appendUInt64(out, s.inode);
    MP4BoxIO::appendUInt64(out, quint64(s.modifiedNs));
}

QString nameOf(const QString& path) { return QFileInfo(path).fileName(); }

[[noreturn]] void damaged(const QString& record)
{
    throw Mp4FileError(QStringLiteral("the backup '%1' is damaged").arg(nameOf(record)));
}

// Reads the record's fields in order; every read past its end is damage.
class Reader {
public:
    Reader(const QByteArray& bytes, const QString& path) : m_bytes(bytes), m_path(path) {}
    bool atEnd() const { return m_at >= m_bytes.size(); }
    qint64 position() const { return m_at; }
    quint8 byte() { need(1); return quint8(m_bytes.at(m_at++)); }
    quint32 u32() { need(4); const quint32 v = MP4BoxIO::readUInt32(m_bytes, m_at); m_at += 4; return v; }
    quint64 u64() { need(8); const quint64 v = MP4BoxIO::readUInt64(m_bytes, m_at); m_at += 8; return v; }
    qint64 length()
    {
        const quint64 v = u64();
        // The cap of 2^62 keeps the cast to qint64 from turning negative, and lets need() add the
        // length to m_at without overflow.
        if (v > (quint64(1) << 62))
            damaged(m_path);
        return qint64(v);
    }
    // The next `n` bytes, skipped.
    qint64 skip(qint64 n) { need(n); const qint64 at = m_at; m_at += n; return at; }
    Stamp stamp() { Stamp s; s.size = qint64(u64()); s.device = u64(); s.inode = u64(); s.modifiedNs = qint64(u64()); return s; }

private:
    void need(qint64 n) const
    {
        if (n < 0 || m_at + n > m_bytes.size())
            damaged(m_path);
    }
    const QByteArray& m_bytes;
    QString m_path;
    qint64 m_at = 0;
};

// One recorded step, as putting back reads it.
struct Step {
    char kind = 0;
    // Z uses offset and length as W does, but has no bytes in the record, so data stays at -1.
    qint64 offset = 0;      // W: where; X, T: the length before the step
    qint64 length = 0;      // W: bytes; T: the length after the step
    // A position and not a copy: restore() cuts the bytes out of the record it holds in memory
    // when it undoes the step.
    qint64 data = -1;       // where its bytes lie in the record
    QList<Mp4ChangeRecord::Piece> pieces; // R
};

} // namespace

Mp4ChangeRecord::Mp4ChangeRecord(const QString& recordPath, const QString& book)
    : m_path(recordPath), m_book(book)
{
    // Taken before any change, so that restore() can tell an untouched book by it; its size is
    // also where m_bookSize starts.
    const std::optional<Stamp> before = stampOf(book);
    if (!before)
        throw Mp4FileError(QStringLiteral("cannot read the attributes of '%1'").arg(nameOf(book)));
    m_bookSize = qint64(before->size);
    // A name already taken for it (an empty file) is filled; nothing else is written over.
    try {
        // The inner try deals with a name that exists already; the outer one turns an Mp4FileError
        // from either attempt into Error, which sets a failing record apart from a failing book.
        // The throw for a file that is not empty passes through the outer catch too and keeps its
        // EEXIST code.
        try {
            m_file = Mp4FileHandle(recordPath, Mp4FileHandle::Mode::CreateExclusive, 0600);
        } catch (const Mp4FileError& e) {
            if (e.code() != EEXIST)
                throw;
            m_file = Mp4FileHandle(recordPath, Mp4FileHandle::Mode::ReadWrite);
            if (m_file.size() != 0)
                throw Mp4FileError(QStringLiteral("the backup '%1' is taken").arg(nameOf(recordPath)), EEXIST);
        }
    } catch (const Mp4FileError& e) {
        throw Error(e.description(), e.code());
    }
    QByteArray head = kMagic;
    appendStamp(head, *before);
    append(head);
}

void Mp4ChangeRecord::append(const QByteArray& bytes)
{
    try {
        m_file.writeAt(m_recordSize, bytes);
    } catch (const Mp4FileError& e) {
        throw Error(e.description(), e.code());
    }
    m_recordSize += bytes.size();
}

void Mp4ChangeRecord::beforeWrite(const Mp4FileHandle& file, qint64 offset, qint64 length)
{
    if (length <= 0)
        return;
    // Only bytes inside the current length have an old value to keep. With a book of 1000 bytes, a
    // write of 300 at 900 keeps 100 bytes as W and then records X with 1000, leaving m_bookSize at
    // 1200. A write of 50 at 1100 gives a negative count here, so it records X alone.
    const qint64 kept = std::min(offset + length, m_bookSize) - offset;
    if (kept > 0) {
        const QByteArray old = file.readAt(offset, kept);
        if (old.size() != kept)
            throw Mp4FileError(QStringLiteral("cannot read '%1' for its backup").arg(nameOf(m_book)));
        // Zeros (the room a rewrite left) are recorded as their count.
        const bool zeros = std::all_of(old.cbegin(), old.cend(), [](char c) { return c == 0; });
        QByteArray step(zeros ? "Z" : "W", 1);
        MP4BoxIO::appendUInt64(step, quint64(offset));
        MP4BoxIO::appendUInt64(step, quint64(kept));
        append(step);
        if (!zeros)
            append(old);
        ++m_steps;
    }
    // X comes after W, so undoing in reverse cuts the book back to its old length before the kept
    // bytes are written.
    if (offset + length > m_bookSize) {
        QByteArray step("X", 1);
        MP4BoxIO::appendUInt64(step, quint64(m_bookSize));
        append(step);
        ++m_steps;
        m_bookSize = offset + length;
    }
}

void Mp4ChangeRecord::beforeTruncate(const Mp4FileHandle& file, qint64 length)
{
    if (length == m_bookSize)
        return;
    if (length > m_bookSize) {
        QByteArray step("X", 1);
        MP4BoxIO::appendUInt64(step, quint64(m_bookSize));
        append(step);
    } else {
        const QByteArray cut = file.readAt(length, m_bookSize - length);
        if (cut.size() != m_bookSize - length)
            throw Mp4FileError(QStringLiteral("cannot read '%1' for its backup").arg(nameOf(m_book)));
        // Cutting 1000 bytes to 700 records T, 1000, 700 and the last 300 bytes; the parser works
        // out the 300 from the two lengths, so no separate count is stored.
        QByteArray step("T", 1);
        MP4BoxIO::appendUInt64(step, quint64(m_bookSize));
        MP4BoxIO::appendUInt64(step, quint64(length));
        append(step);
        append(cut);
    }
    ++m_steps;
    m_bookSize = length;
}

void Mp4ChangeRecord::beforeRewrite(const QList<Piece>& oldFile)
{
    QByteArray step("R", 1);
    MP4BoxIO::appendUInt32(step, quint32(oldFile.size()));
    for (const Piece& piece : oldFile) {
        // The flag byte is 1 for bytes carried in the record and 0 for a range of the new file.
        // The length follows in both cases, then the bytes or the offset.
        step.append(char(piece.from < 0 ? 1 : 0));
        MP4BoxIO::appendUInt64(step, quint64(piece.from < 0 ? piece.bytes.size() : piece.length));
        if (piece.from < 0)
            step += piece.bytes;
        else
            MP4BoxIO::appendUInt64(step, quint64(piece.from));
    }
    append(step);
    ++m_steps;
}

void Mp4ChangeRecord::sync()
{
    try {
        m_file.sync();
    } catch (const Mp4FileError& e) {
        throw Error(e.description(), e.code());
    }
}

void Mp4ChangeRecord::finish()
{
    // Must come after the last change to the book, its modification time included: restore()
    // refuses a book that matches neither this identity nor the original one.
    const std::optional<Stamp> after = stampOf(m_book);
    if (!after)
        throw Mp4FileError(QStringLiteral("cannot read the attributes of '%1'").arg(nameOf(m_book)));
    QByteArray step("E", 1);
    appendStamp(step, *after);
    append(step);
    sync();
}

bool Mp4ChangeRecord::isRecord(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(kMagic.size()) == kMagic;
}

void Mp4ChangeRecord::restore(const QString& recordPath, const QString& book)
{
    QFile in(recordPath);
    if (!in.open(QIODevice::ReadOnly))
        throw Mp4FileError(QStringLiteral("cannot read the backup '%1': %2").arg(nameOf(recordPath), in.errorString()));
    const QByteArray bytes = in.readAll();
    in.close();
    Reader read(bytes, recordPath);
    if (bytes.left(kMagic.size()) != kMagic)
        damaged(recordPath);
    read.skip(kMagic.size());
    const Stamp original = read.stamp();
    QList<Step> steps;
    std::optional<Stamp> edited;
    // The steps are all parsed before the book is opened for writing, so damage found here leaves
    // it as it was.
    while (!read.atEnd()) {
        Step step;
        step.kind = char(read.byte());
        switch (step.kind) {
        case 'W':
            step.offset = read.length();
            step.length = read.length();
            step.data = read.skip(step.length);
            break;
        case 'Z':
            step.offset = read.length();
            step.length = read.length();
            break;
        case 'X':
            step.offset = read.length();
            break;
        case 'T':
            step.offset = read.length();
            step.length = read.length();
            if (step.length > step.offset)
                damaged(recordPath);
            step.data = read.skip(step.offset - step.length);
            break;
        case 'R': {
            const quint32 count = read.u32();
            // A piece takes at least nine bytes, so a count that is too high ends in damaged() at
            // the end of the record.
            for (quint32 i = 0; i < count; ++i) {
                Piece piece;
                const bool literal = read.byte() == 1;
                piece.length = read.length();
                if (literal)
                    piece.bytes = bytes.mid(read.skip(piece.length), piece.length);
                else
                    piece.from = read.length();
                step.pieces.append(std::move(piece));
            }
            break;
        }
        case 'E':
            edited = read.stamp();
            if (!read.atEnd())
                damaged(recordPath);
            break;
        default:
            damaged(recordPath);
        }
        if (step.kind != 'E')
            steps.append(std::move(step));
    }
    // The original identity is checked before E is asked for, so a book the edit never touched
    // needs no undoing even when the record is unfinished.
    const std::optional<Stamp> now = stampOf(book);
    if (now && *now == original)
        return;
    if (!edited)
        throw Mp4FileError(QStringLiteral("the backup '%1' belongs to an update that did not finish; '%2' is left as "
                                          "it is")
                               .arg(nameOf(recordPath), nameOf(book)));
    if (!now || *now != *edited)
        throw Mp4FileError(QStringLiteral("'%1' was changed after its update; it is left as it is, and its backup "
                                          "stays at '%2'")
                               .arg(nameOf(book), recordPath));

    std::optional<Mp4FileHandle> file;
    file.emplace(book, Mp4FileHandle::Mode::ReadWrite);
    // Newest first, because the offsets and lengths of a step hold for the book as it stood right
    // after that step.
    for (auto it = steps.crbegin(); it != steps.crend(); ++it) {
        const Step& step = *it;
        switch (step.kind) {
        case 'W':
            file->writeAt(step.offset, bytes.mid(step.data, step.length));
            break;
        case 'Z':
            // At most 4 MiB of zeros are held at a time: a run of 10 MiB is written as 4, 4 and 2.
            for (qint64 done = 0; done < step.length;) {
                const qint64 n = std::min<qint64>(step.length - done, 4 << 20);
                file->writeAt(step.offset + done, QByteArray(n, '\0'));
                done += n;
            }
            break;
        case 'X':
            file->truncate(step.offset);
            break;
        case 'T':
            file->writeAt(step.length, bytes.mid(step.data, step.offset - step.length));
            file->truncate(step.offset);
            break;
        case 'R': {
            // The old file is made again beside the book and takes its place in one step.
            const QString copyPath = QFileInfo(book).absolutePath() + QLatin1Char('/')
                + WorkArea::markedName(QStringLiteral("restore"), QStringLiteral(".tmp"));
            const QString note = WorkArea::remember(copyPath);
            try {
                Mp4FileHandle copy(copyPath, Mp4FileHandle::Mode::CreateExclusive, 0600);
                qint64 at = 0;
                for (const Piece& piece : step.pieces) {
                    if (piece.from < 0) {
                        copy.writeAt(at, piece.bytes);
                    } else if (copy.copyFrom(*file, piece.from, piece.length, at) != piece.length) {
                        throw Mp4FileError(
                            QStringLiteral("'%1' is shorter than its backup says").arg(nameOf(book)));
                    }
                    at += piece.length;
                }
                copy.truncate(at);
                copy.sync();
                copy.close();
                // The pieces are copied out of the book as it stands, so its handle is kept until
                // the copy is whole. The book is opened again below because the path then names
                // the new file, and older steps must be undone there.
                file.reset();
                replaceFileAtomically(book, copyPath);
            } catch (...) {
                QFile::remove(copyPath);
                WorkArea::forget(note);
                throw;
            }
            WorkArea::forget(note);
            file.emplace(book, Mp4FileHandle::Mode::ReadWrite);
            break;
        }
        default:
            break;
        }
    }
    file->sync();
    file->close();
    // Set after the last write, since a write would move the time again; the access time is left
    // alone. A modifiedNs of 1'500'000'000 splits into 1 second and 500'000'000 nanoseconds.
    const struct timespec times[2] = {{0, UTIME_OMIT},
                                      {time_t(original.modifiedNs / 1'000'000'000),
                                       long(original.modifiedNs % 1'000'000'000)}};
    ::utimensat(AT_FDCWD, QFile::encodeName(book).constData(), times, 0);
}
