#include "mp4/MP4LanguageAtomWriter.h"

#include "mp4/ItemListEdit.h"
#include "mp4/Mp4FileHandle.h"
#include "platform/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

namespace MP4LanguageAtomWriter {

namespace {

const QString tag = QStringLiteral("MP4LanguageAtomWriter");
const QStringList itemPath{QStringLiteral("moov"), QStringLiteral("udta"), QStringLiteral("meta"),
                           QStringLiteral("ilst")};

void log(const QString& message)
{
    Log::line(tag, message);
}

// Replaces the items `find` locates in ilst by `item`; patches the four path
// sizes and, in a whole-file image, the chunk offsets of media stored after
// the moov.
bool replaceItem(QByteArray& bytes, bool wholeFile, const QByteArray& item, const QString& skipLine,
                 const std::function<QList<std::pair<qint64, qint64>>(qint64, qint64)>& find)
{
    const auto path = MP4BoxIO::findPath(bytes, itemPath);
    if (!path) {
        log(skipLine);
        return false;
    }
    const BoxRef& moov = path->at(0);
    const BoxRef& ilst = path->at(3);
    const qint64 ilstEnd = ilst.offset + ilst.size;
    const qint64 delta = ItemListEdit::replace(bytes, ilstEnd, find(ilst.contentOffset, ilstEnd), item);
    if (delta == 0)
        return true;
    for (const BoxRef& box : *path)
        MP4BoxIO::adjustSize32(bytes, box.offset, delta);
    // Media stored after the moov moves with its growth; media before it stays.
    if (wholeFile)
        MP4BoxIO::shiftChunkOffsetsFrom(bytes, moov.offset + 8, moov.offset + moov.size + delta,
                                        moov.offset + moov.size, delta);
    return true;
}

QByteArray lanItem(const QString& text)
{
    return ItemListEdit::textItem(MP4BoxIO::atomCode(QStringLiteral("\u00A9lan")), text.left(256).toUtf8());
}

bool writeLan(const QString& text, QByteArray& bytes, bool wholeFile)
{
    const QByteArray code = MP4BoxIO::atomCode(QStringLiteral("\u00A9lan"));
    return replaceItem(bytes, wholeFile, lanItem(text),
                       wholeFile ? QStringLiteral("ilst box not found, skipping \u00A9lan")
                                 : QStringLiteral("ilst box not found in moov buffer, skipping \u00A9lan"),
                       [&](qint64 s, qint64 e) { return MP4BoxIO::findAll(bytes, code, s, e); });
}

bool writeFreeform(const QString& code, QByteArray& bytes, bool wholeFile)
{
    return replaceItem(bytes, wholeFile, makeFreeformLanguageAtom(code),
                       wholeFile ? QStringLiteral("ilst box not found, skipping freeform LANGUAGE")
                                 : QStringLiteral("ilst box not found in moov buffer, skipping freeform LANGUAGE"),
                       [&](qint64 s, qint64 e) { return findFreeformAtoms(QStringLiteral("LANGUAGE"), bytes, s, e); });
}

// The edits in their fixed order; returns the labels of those that happened.
QStringList applyAll(const QString& language, const std::optional<QString>& code, QByteArray& bytes, bool wholeFile)
{
    QStringList labels;
    if (writeLan(language, bytes, wholeFile))
        labels << QStringLiteral("\u00A9lan");
    if (code) {
        if (!code->isEmpty() && writeFreeform(*code, bytes, wholeFile))
            labels << QStringLiteral("iTunes:LANGUAGE");
        if (writeMdhdLanguage(*code, bytes))
            labels << QStringLiteral("mdhd");
    }
    return labels;
}

QString seconds(const QElapsedTimer& timer)
{
    return QString::asprintf("%.2f", double(timer.nsecsElapsed()) / 1e9);
}

} // namespace

bool writeLanInBuffer(const QString& text, QByteArray& moov)
{
    return writeLan(text, moov, false);
}

bool writeLanInFile(const QString& text, QByteArray& file)
{
    return writeLan(text, file, true);
}

bool writeFreeformInBuffer(const QString& code, QByteArray& moov)
{
    return writeFreeform(code, moov, false);
}

bool writeFreeformInFile(const QString& code, QByteArray& file)
{
    return writeFreeform(code, file, true);
}

bool writeMdhdLanguage(const QString& code, QByteArray& bytes)
{
    const QByteArray lower = code.toLower().toUtf8();
    bool valid = lower.size() == 3;
    for (char c : lower)
        valid = valid && c >= 'a' && c <= 'z';
    if (!valid) {
        log(QStringLiteral("Invalid ISO 639-2 code '%1', skipping mdhd").arg(code));
        return false;
    }
    const auto path = MP4BoxIO::findPath(bytes, {QStringLiteral("moov"), QStringLiteral("trak"),
                                                 QStringLiteral("mdia"), QStringLiteral("mdhd")});
    if (!path) {
        log(QStringLiteral("mdhd box not found, skipping"));
        return false;
    }
    const BoxRef& mdhd = path->last();
    const bool v1 = mdhd.contentOffset < bytes.size() && bytes.at(mdhd.contentOffset) != 0;
    const qint64 at = mdhd.offset + (v1 ? 40 : 28);
    if (at + 2 > mdhd.offset + mdhd.size) {
        log(QStringLiteral("mdhd box too small for language field, skipping"));
        return false;
    }
    const quint16 packed = quint16(((lower[0] - 0x60) << 10) | ((lower[1] - 0x60) << 5) | (lower[2] - 0x60));
    MP4BoxIO::writeUInt16(bytes, at, packed);
    log(QStringLiteral("mdhd language set to '%1' (0x%2)")
            .arg(QString::fromUtf8(lower), QString::number(packed, 16).toUpper()));
    return true;
}

QByteArray makeFreeformLanguageAtom(const QString& value)
{
    const QByteArray v = value.left(64).toUtf8();
    QByteArray atom;
    MP4BoxIO::appendUInt32(atom, quint32(v.size() + 72));
    atom.append("----");
    MP4BoxIO::appendUInt32(atom, 28);
    atom.append("mean");
    MP4BoxIO::appendUInt32(atom, 0);
    atom.append("com.apple.iTunes");
    MP4BoxIO::appendUInt32(atom, 20);
    atom.append("name");
    MP4BoxIO::appendUInt32(atom, 0);
    atom.append("LANGUAGE");
    MP4BoxIO::appendUInt32(atom, quint32(v.size() + 16));
    atom.append("data");
    MP4BoxIO::appendUInt32(atom, 1);
    MP4BoxIO::appendUInt32(atom, 0);
    atom.append(v);
    return atom;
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
    return !applyAll(language, code, moov, false).isEmpty();
}

void writeLanguage(const QString& language, const std::optional<QString>& code, const QString& path)
{
    QElapsedTimer timer;
    timer.start();

    // Fast path: only the moov, when it is the last box.
    try {
        MP4MoovReader::MoovBuffer buffer = MP4MoovReader::read(path);
        if (!buffer.isLastBox) {
            log(QStringLiteral("moov not at end (faststart), using full-file path"));
        } else {
            const QStringList labels = applyAll(language, code, buffer.data, false);
            if (!labels.isEmpty())
                MP4MoovReader::writeBack(buffer, path);
            log(labels.join(QLatin1Char('+')) + QStringLiteral(" written via fast path in ") + seconds(timer)
                + QStringLiteral("s"));
            return;
        }
    } catch (const MP4MoovReader::Error& e) {
        log(QStringLiteral("Fast path failed (%1), using full-file path").arg(e.caseText()));
    } catch (const Mp4FileError& e) {
        log(QStringLiteral("Fast path failed (%1), using full-file path").arg(e.description()));
    }

    // Full-file path.
    const QFileInfo info(path);
    if (info.exists() && info.size() > fullFileLimit) {
        log(QStringLiteral("SKIPPED — '") + info.fileName() + QStringLiteral("' is ")
            + QString::number(info.size() / 1'048'576) + QStringLiteral(" MB, above the ") + QStringLiteral("2048")
            + QStringLiteral(" MB ") + QStringLiteral("limit for the full-file path; language atoms not written"));
        return;
    }
    QByteArray image;
    {
        QFile in(path);
        if (!in.open(QIODevice::ReadOnly))
            throw Mp4FileError(QStringLiteral("cannot read '%1': %2").arg(path, in.errorString()));
        image = in.readAll();
    }
    const QStringList labels = applyAll(language, code, image, true);
    if (labels.isEmpty()) {
        log(QStringLiteral("nothing written on full-file path — file left untouched"));
        return;
    }
    const QString temp = QDir::tempPath() + QStringLiteral("/lang-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                         + QLatin1Char('.') + info.suffix();
    try {
        Mp4FileHandle out(temp, Mp4FileHandle::Mode::CreateExclusive);
        out.writeAt(0, image);
        out.close();
        replaceFileAtomically(path, temp);
    } catch (...) {
        QFile::remove(temp);
        throw;
    }
    QFile::remove(temp);
    log(labels.join(QLatin1Char('+')) + QStringLiteral(" written via full-file path in ") + seconds(timer)
        + QStringLiteral("s"));
}

} // namespace MP4LanguageAtomWriter
