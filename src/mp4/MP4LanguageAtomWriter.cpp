/*
 * Applies up to three language edits to a moov held as a box tree, then brings the result back to
 * the caller's buffer or to the book. The edits run inside a callback given to
 * Mp4BoxTree::editMoov, and the labels they return are the only sign that something changed;
 * without labels the buffer and full-file routes write nothing. writeLanguage tries its routes
 * from cheapest to dearest: the moov alone, the new moov of a fragmented file, then the whole file
 * in memory. The buffer and file functions run the same edits on bytes that the caller holds.
 */
#include "mp4/MP4LanguageAtomWriter.h"

#include "mp4/ItemListEdit.h"
#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4MovieFile.h"
#include "platform/Log.h"
#include "platform/WorkArea.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>
#include <QUuid>

namespace MP4LanguageAtomWriter {

namespace {

const QString tag = QStringLiteral("MP4LanguageAtomWriter");

void log(const QString& message)
{
    Log::line(tag, message);
}

QByteArray lanCode()
{
    return MP4BoxIO::atomCode(QStringLiteral("\u00A9lan"));
}

// Replaces the items `matches` accepts in the moov's item list by `item`; the
// tree works out the sizes (and, for a whole file, the chunk offsets).
bool replaceItem(Mp4Box* moov, const Mp4Box& item, const QString& skipLine,
                 const std::function<bool(const Mp4Box&)>& matches)
{
    // A null moov is treated like a missing item list: the line is logged and nothing is edited.
    Mp4Box* ilst = moov ? Mp4BoxTree::itemList(*moov) : nullptr;
    if (!ilst) {
        log(skipLine);
        return false;
    }
    ItemListEdit::replace(*ilst, matches, item);
    return true;
}

bool hasName(const Mp4Box& item, const QString& name)
{
    if (item.type != "----")
        return false;
    // The first four payload bytes are version and flags, so the text starts after them. The
    // comparison is case-sensitive, and the `mean` child plays no part in it.
    for (const Mp4Box& c : item.children)
        if (c.type == "name" && !c.container && MP4BoxIO::decodeUTF8(c.payload.mid(4)) == name)
            return true;
    return false;
}

// The first `units` UTF-16 units of `text` at most, cut between whole
// characters: never inside a surrogate pair or a combining sequence.
QString leftWhole(const QString& text, qsizetype units)
{
    if (text.size() <= units)
        return text;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    // With a limit of 64 and a surrogate pair in units 63 and 64, position 64 lies inside the
    // pair, so the cut moves back to 63. A first character longer than the limit leaves an empty
    // text.
    finder.setPosition(units);
    if (!finder.isAtBoundary())
        finder.toPreviousBoundary();
    return text.left(std::max<qsizetype>(finder.position(), 0));
}

Mp4Box freeformLanguageItem(const QString& value)
{
    // `mean` and `name` start with four zero bytes of version and flags, which hasName skips when
    // it looks for the item again. For "eng" the children take 28, 20 and 19 bytes, and the whole
    // item 75.
    QByteArray mean(4, '\0');
    mean.append("com.apple.iTunes");
    QByteArray name(4, '\0');
    name.append("LANGUAGE");
    QByteArray data;
    MP4BoxIO::appendUInt32(data, 1);
    MP4BoxIO::appendUInt32(data, 0);
    data.append(leftWhole(value, 64).toUtf8());
    return Mp4Box::node("----", {Mp4Box::leaf("mean", mean), Mp4Box::leaf("name", name), Mp4Box::leaf("data", data)});
}

bool writeLan(const QString& text, Mp4Box* moov, bool wholeFile)
{
    const QByteArray code = lanCode();
    // Every item with this code is removed, so duplicates shrink to the one new item. `wholeFile`
    // only selects the log line.
    return replaceItem(moov, ItemListEdit::textItemBox(code, leftWhole(text, 256).toUtf8()),
                       wholeFile ? QStringLiteral("ilst box not found, skipping \u00A9lan")
                                 : QStringLiteral("ilst box not found in moov buffer, skipping \u00A9lan"),
                       [&](const Mp4Box& item) { return item.type == code; });
}

bool writeFreeform(const QString& code, Mp4Box* moov, bool wholeFile)
{
    return replaceItem(moov, freeformLanguageItem(code),
                       wholeFile ? QStringLiteral("ilst box not found, skipping freeform LANGUAGE")
                                 : QStringLiteral("ilst box not found in moov buffer, skipping freeform LANGUAGE"),
                       [](const Mp4Box& item) { return hasName(item, QStringLiteral("LANGUAGE")); });
}

bool writeMdhd(const QString& code, Mp4Box* moov)
{
    // Exactly three letters a to z are required, since each is packed into five bits below.
    const QByteArray lower = code.toLower().toUtf8();
    bool valid = lower.size() == 3;
    for (char c : lower)
        valid = valid && c >= 'a' && c <= 'z';
    if (!valid) {
        log(QStringLiteral("Invalid ISO 639-2 code '%1', skipping mdhd").arg(code));
        return false;
    }
    Mp4Box* mdhd = moov ? moov->path({"trak", "mdia", "mdhd"}) : nullptr;
    if (!mdhd || mdhd->container) {
        log(QStringLiteral("mdhd box not found, skipping"));
        return false;
    }
    const bool v1 = !mdhd->payload.isEmpty() && mdhd->payload.at(0) != 0;
    // Offsets into the payload, without the box header. Version 0 has 4 bytes of version and flags
    // and four 32-bit fields before the language, 20 in all; version 1 widens both times and the
    // duration to 64 bits, which gives 32.
    const qint64 at = v1 ? 32 : 20;
    // writeUInt16 ignores an offset that does not fit, so without this test the edit would be
    // reported as done.
    if (at + 2 > mdhd->payload.size()) {
        log(QStringLiteral("mdhd box too small for language field, skipping"));
        return false;
    }
    // Each letter becomes 1 to 26. For "eng" that is 5, 14 and 7: 5120 + 448 + 7 = 5575, or
    // 0x15C7.
    const quint16 packed = quint16(((lower[0] - 0x60) << 10) | ((lower[1] - 0x60) << 5) | (lower[2] - 0x60));
    MP4BoxIO::writeUInt16(mdhd->payload, at, packed);
    log(QStringLiteral("mdhd language set to '%1' (0x%2)")
            .arg(QString::fromUtf8(lower), QString::number(packed, 16).toUpper()));
    return true;
}

// The edits in their fixed order; returns the labels of those that happened.
QStringList applyAll(const QString& language, const std::optional<QString>& code, Mp4Box* moov, bool wholeFile)
{
    QStringList labels;
    // The edits do not depend on each other: a missing item list still lets the mdhd change.
    // Without a code only this one runs, and an empty code skips the freeform item and is then
    // refused by writeMdhd.
    if (writeLan(language, moov, wholeFile))
        labels << QStringLiteral("\u00A9lan");
    if (code) {
        if (!code->isEmpty() && writeFreeform(*code, moov, wholeFile))
            labels << QStringLiteral("iTunes:LANGUAGE");
        if (writeMdhd(*code, moov))
            labels << QStringLiteral("mdhd");
    }
    return labels;
}

// Runs `apply` on the moov of `bytes` (a moov box, or a whole file whose media
// behind the moov moves with it).
QStringList applyTo(QByteArray& bytes, bool wholeFile, const std::function<QStringList(Mp4Box*)>& apply)
{
    QStringList labels;
    Mp4BoxTree::editMoov(bytes, wholeFile, [&](Mp4Box* moov) { labels = apply(moov); });
    return labels;
}

bool applyOne(QByteArray& bytes, bool wholeFile, const std::function<bool(Mp4Box*)>& apply)
{
    // One empty string stands for success, because it is the list that is tested for emptiness,
    // not its text.
    return !applyTo(bytes, wholeFile, [&](Mp4Box* moov) { return apply(moov) ? QStringList{QString()} : QStringList(); })
                .isEmpty();
}

QString seconds(const QElapsedTimer& timer)
{
    return QString::asprintf("%.2f", double(timer.nsecsElapsed()) / 1e9);
}

} // namespace

bool writeLanInBuffer(const QString& text, QByteArray& moov)
{
    return applyOne(moov, false, [&](Mp4Box* m) { return writeLan(text, m, false); });
}

bool writeLanInFile(const QString& text, QByteArray& file)
{
    return applyOne(file, true, [&](Mp4Box* m) { return writeLan(text, m, true); });
}

bool writeFreeformInBuffer(const QString& code, QByteArray& moov)
{
    return applyOne(moov, false, [&](Mp4Box* m) { return writeFreeform(code, m, false); });
}

bool writeFreeformInFile(const QString& code, QByteArray& file)
{
    return applyOne(file, true, [&](Mp4Box* m) { return writeFreeform(code, m, true); });
}

bool writeMdhdLanguage(const QString& code, QByteArray& bytes)
{
    // The language field is overwritten in place, so no box changes its size.
    return applyOne(bytes, false, [&](Mp4Box* m) { return writeMdhd(code, m); });
}

QByteArray makeFreeformLanguageAtom(const QString& value)
{
    return freeformLanguageItem(value).serialize();
}

QList<std::pair<qint64, qint64>> findFreeformAtoms(const QString& name, const QByteArray& bytes, qint64 start,
                                                   qint64 end)
{
    QList<std::pair<qint64, qint64>> found;
    for (const auto& [offset, size] : MP4BoxIO::findAll(bytes, QByteArray("----"), start, end)) {
        const qint64 boxEnd = offset + size;
        qint64 pos = offset + 8;
        while (pos < boxEnd) {
            const auto header = MP4BoxIO::readBoxHeader(bytes, pos, boxEnd);
            if (!header)
                break;
            if (bytes.mid(pos + 4, 4) == "name") {
                // The text follows the child's header and its four version and flags bytes, and
                // runs to the end of the child.
                const qint64 textStart = pos + header->headerLength + 4;
                const QString text = MP4BoxIO::decodeUTF8(bytes.mid(textStart, pos + header->size - textStart));
                if (text == name) {
                    found.append({offset, size});
                    break;
                }
            }
            pos += header->size;
        }
    }
    return found;
}

bool writeLanguageInBuffer(const QString& language, const std::optional<QString>& code, QByteArray& moov)
{
    return !applyTo(moov, false, [&](Mp4Box* m) { return applyAll(language, code, m, false); }).isEmpty();
}

void writeLanguage(const QString& language, const std::optional<QString>& code, const QString& path)
{
    QElapsedTimer timer;
    timer.start();

    // Fast path: only the moov, when it is the last box.
    try {
        MP4MoovReader::MoovBuffer buffer = MP4MoovReader::read(path);
        // A moov that is last can grow or shrink without moving the media, so no chunk offset has
        // to change.
        if (!buffer.isLastBox) {
            log(QStringLiteral("moov not at end (faststart), using full-file path"));
        } else {
            const QStringList labels
                = applyTo(buffer.data, false, [&](Mp4Box* m) { return applyAll(language, code, m, false); });
            // With no edit made the file is not written, yet the method still returns: the slower
            // routes would meet the same missing boxes.
            if (!labels.isEmpty())
                MP4MoovReader::writeBack(buffer, path);
            log(labels.join(QLatin1Char('+')) + QStringLiteral(" written via fast path in ") + seconds(timer)
                + QStringLiteral("s"));
            return;
        }
    } catch (const MP4MoovReader::Error& e) {
        // A failed read or write back is not fatal here. The routes below start again from the
        // path and do not use this buffer.
        log(QStringLiteral("Fast path failed (%1), using full-file path").arg(e.caseText()));
    } catch (const Mp4FileError& e) {
        log(QStringLiteral("Fast path failed (%1), using full-file path").arg(e.description()));
    }

    // A fragmented file gets its moov as the MP4 tools write it: the
    // full-file path would move its fragments without the positions they hold.
    QStringList written;
    if (Mp4MovieFile::commitIfFragmented(path, [&](Mp4Box& moov) {
            written = applyAll(language, code, &moov, false);
            return !written.isEmpty();
        })) {
        log(written.join(QLatin1Char('+')) + QStringLiteral(" written as a new moov of the fragmented file in ")
            + seconds(timer) + QStringLiteral("s"));
        return;
    }

    // Full-file path.
    const QFileInfo info(path);
    // The file is held in memory as a whole, hence the limit; exactly 2048 MiB still passes. Going
    // over it is only logged, so the caller gets no error. A file that does not exist goes on to
    // the open below, which throws.
    if (info.exists() && info.size() > fullFileLimit) {
        log(QStringLiteral("SKIPPED — '") + info.fileName() + QStringLiteral("' is ")
            + QString::number(info.size() / 1'048'576) + QStringLiteral(" MB, above the ") + QStringLiteral("2048")
            + QStringLiteral(" MB ") + QStringLiteral("limit for the full-file path; language atoms not written"));
        return;
    }
    QByteArray image;
    {
        // The inner scope closes the source before the copy is put in its place.
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            throw Mp4FileError(QStringLiteral("cannot read '%1': %2").arg(path, in.errorString()));
        image = in.readAll();
    }
    const QStringList labels = applyTo(image, true, [&](Mp4Box* m) { return applyAll(language, code, m, true); });
    if (labels.isEmpty()) {
        log(QStringLiteral("nothing written on full-file path — file left untouched"));
        return;
    }
    const QString temp = WorkArea::newPath(QStringLiteral("lang-"), QLatin1Char('.') + info.suffix());
    try {
        // The copy is complete and closed before it replaces the book, so a failed write leaves
        // the book as it was.
        Mp4FileHandle out(temp, Mp4FileHandle::Mode::CreateExclusive);
        out.writeAt(0, image);
        out.close();
        replaceFileAtomically(path, temp);
    } catch (...) {
        // The temporary copy is removed on failure too, and the error goes on to the caller.
        QFile::remove(temp);
        throw;
    }
    // Removing a path that is already gone merely returns false, so this is harmless if the
    // replacement moved the copy away.
    QFile::remove(temp);
    log(labels.join(QLatin1Char('+')) + QStringLiteral(" written via full-file path in ") + seconds(timer)
        + QStringLiteral("s"));
}

} // namespace MP4LanguageAtomWriter
