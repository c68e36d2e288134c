#include "export/tags/DefaultMetadataWritingService.h"

#include "export/strategies/OutOfSpace.h"
#include "mp4/ItemListEdit.h"
#include "mp4/MP4LanguageAtomWriter.h"
#include "mp4/Mp4FileHandle.h"
#include "mp4/Mp4MovieFile.h"
#include "import/tags/LanguageCodeMapper.h"
#include "platform/Log.h"

#include <QFile>

#include <algorithm>

namespace {

const QStringList itemPath{QStringLiteral("moov"), QStringLiteral("udta"), QStringLiteral("meta"),
                           QStringLiteral("ilst")};

void log(const QString& message)
{
    Log::line(QStringLiteral("MetadataWriting"), message);
}

QString errorText(const std::exception& e)
{
    if (const auto* moov = dynamic_cast<const MP4MoovReader::Error*>(&e))
        return moov->caseText();
    return QString::fromUtf8(e.what());
}

// Writes an edited moov that is not the last box the way the MP4 tools do: as
// a new moov behind the media data (or in a free box it fits), the old one
// turned into a free box, without touching the media data. Only for a moov
// that already stands behind the media data, so the layout stays what it was
// (the build's fast-start pass moves it to the front once, at the end), and
// for a fragmented file, whose moov the tools keep in front of its fragments
// (a whole-file rewrite would move the fragments without the positions they
// hold). False when neither applies; the caller then rewrites the whole file.
bool commitMoovBehindMedia(const MP4MoovReader::MoovBuffer& edited, const QString& path)
{
    Mp4MovieFile movie = Mp4MovieFile::open(path);
    const Mp4TopBox& moov = movie.moovBox();
    if (quint64(moov.offset) != edited.fileOffset || quint64(moov.size) != edited.originalSize)
        return false;
    const bool behindMedia = std::any_of(movie.topLevel().cbegin(), movie.topLevel().cend(), [&](const Mp4TopBox& b) {
        return b.type == "mdat" && b.offset < moov.offset;
    });
    if (!behindMedia && !movie.isFragmented())
        return false;
    auto tree = Mp4Box::parse(edited.data);
    if (!tree || tree->serialize() != edited.data)
        return false;
    movie.commit([&](qint64) { return *tree; });
    return true;
}

} // namespace

QByteArray DefaultMetadataWritingService::makeTextItemAtom(const QByteArray& code, const QString& value)
{
    return ItemListEdit::textItem(code, value.toUtf8());
}

namespace {

// Each item with a four-byte code replaces every item of that code (an empty
// value only removes them); the new item becomes the last child.
void replaceCustomItems(const QList<DefaultMetadataWritingService::Item>& items, Mp4Box& ilst)
{
    for (const auto& [key, value] : items) {
        const QByteArray code = MP4BoxIO::atomCode(key);
        if (code.size() != 4)
            continue;
        ItemListEdit::replace(ilst, [&](const Mp4Box& item) { return item.type == code; },
                              value.isEmpty() ? std::nullopt
                                              : std::optional<Mp4Box>(ItemListEdit::textItemBox(code, value.toUtf8())));
    }
}

} // namespace

qint64 DefaultMetadataWritingService::insertCustomAtoms(const QList<Item>& items, QByteArray& buffer,
                                                        const QList<BoxRef>& path)
{
    if (path.isEmpty())
        return 0;
    return Mp4BoxTree::editMoov(buffer, false, [&](Mp4Box* moov) {
        if (Mp4Box* ilst = moov ? Mp4BoxTree::itemList(*moov) : nullptr)
            replaceCustomItems(items, *ilst);
    });
}

void DefaultMetadataWritingService::writeCustomAtomsInMoov(const QList<Item>& items,
                                                           const MP4MoovReader::MoovBuffer& moov, const QString& path)
{
    const auto boxes = MP4BoxIO::findPath(moov.data, itemPath);
    if (!boxes)
        return;
    MP4MoovReader::MoovBuffer edited = moov;
    insertCustomAtoms(items, edited.data, *boxes);
    if (edited.data == moov.data)
        return;
    MP4MoovReader::writeBack(edited, path);
    log(QStringLiteral("Custom atoms (%1) written via fast path (moov %2 \u2192 %3 bytes)")
            .arg(items.size())
            .arg(moov.originalSize)
            .arg(edited.data.size()));
}

void DefaultMetadataWritingService::writeCustomAtomsInFile(const QList<Item>& items, const QString& path)
{
    // A fragmented file gets its moov as the MP4 tools write it: the whole
    // file rewritten here would move its fragments without the positions
    // they hold.
    if (Mp4MovieFile::commitIfFragmented(path, [&](Mp4Box& moov) {
            Mp4Box* ilst = Mp4BoxTree::itemList(moov);
            if (!ilst)
                return false;
            const QByteArray before = ilst->serialize();
            replaceCustomItems(items, *ilst);
            return ilst->serialize() != before;
        })) {
        log(QStringLiteral("Custom atoms (%1) written as a new moov of the fragmented file").arg(items.size()));
        return;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Mp4FileError(QStringLiteral("cannot read '%1': %2").arg(path, file.errorString()));
    const QByteArray original = file.readAll();
    file.close();
    QByteArray image = original;
    bool listFound = false;
    // Media stored after the moov moves with its growth; media before it stays.
    const qint64 delta = Mp4BoxTree::editMoov(image, true, [&](Mp4Box* moov) {
        Mp4Box* ilst = moov ? Mp4BoxTree::itemList(*moov) : nullptr;
        listFound = ilst != nullptr;
        if (ilst)
            replaceCustomItems(items, *ilst);
    });
    if (!listFound) {
        log(QStringLiteral("ilst not found, skipping custom atom write"));
        return;
    }
    if (image == original)
        return;
    // Written through the MP4 file handle, whose failures keep their system code.
    Mp4FileHandle out(path, Mp4FileHandle::Mode::ReadWrite);
    out.writeAt(0, image);
    out.truncate(image.size());
    out.close();
    log(QStringLiteral("Custom atoms (%1) written via full-file path, totalDelta=%2").arg(items.size()).arg(delta));
}

void DefaultMetadataWritingService::writeCustomAtoms(const QList<Item>& items, const QString& path)
{
    try {
        const MP4MoovReader::MoovBuffer moov = MP4MoovReader::read(path);
        if (moov.isLastBox) {
            try {
                writeCustomAtomsInMoov(items, moov, path);
                return;
            } catch (const std::exception& e) {
                // A full disk ends the write: the full-file path needs more room still.
                if (OutOfSpace::isOutOfSpace(std::current_exception()))
                    throw;
                log(QStringLiteral("Fast path failed (%1), using full-file path").arg(errorText(e)));
            }
        } else {
            MP4MoovReader::MoovBuffer edited = moov;
            if (const auto boxes = MP4BoxIO::findPath(edited.data, itemPath))
                insertCustomAtoms(items, edited.data, *boxes);
            if (edited.data == moov.data)
                return;
            if (commitMoovBehindMedia(edited, path)) {
                log(QStringLiteral("Custom atoms (%1) written as a new moov behind the media data").arg(items.size()));
                return;
            }
            log(QStringLiteral("moov not at end (faststart), using full-file path"));
        }
    } catch (const std::exception& e) {
        if (OutOfSpace::isOutOfSpace(std::current_exception()))
            throw;
        log(QStringLiteral("Fast path failed (%1), using full-file path").arg(errorText(e)));
    }
    writeCustomAtomsInFile(items, path);
}

std::optional<QString> DefaultMetadataWritingService::languageCode(const QString& language)
{
    return language.isEmpty() ? std::optional<QString>(QStringLiteral("und")) : LanguageCodeMapper::resolveISO6392(language);
}

bool DefaultMetadataWritingService::editLanguageAndCustomAtoms(const std::optional<QString>& language,
                                                               const QList<Item>& items, QByteArray& moov)
{
    const QByteArray before = moov;
    if (language)
        MP4LanguageAtomWriter::writeLanguageInBuffer(*language, languageCode(*language), moov);
    if (!items.isEmpty())
        if (const auto boxes = MP4BoxIO::findPath(moov, itemPath))
            insertCustomAtoms(items, moov, *boxes);
    return moov != before;
}

void DefaultMetadataWritingService::writeLanguageAndCustomAtoms(const std::optional<QString>& language,
                                                                const QList<Item>& items, const QString& path)
{
    if (!language && items.isEmpty())
        return;
    bool separate = false;
    try {
        MP4MoovReader::MoovBuffer moov = MP4MoovReader::read(path);
        if (!editLanguageAndCustomAtoms(language, items, moov.data))
            return;
        if (!moov.isLastBox) {
            // The MP4 tools leave the moov in a free box behind the media data
            // more often than at the very end: one new moov, no whole-file rewrite.
            if (commitMoovBehindMedia(moov, path)) {
                log(QStringLiteral("Combined language+FFmpeg atoms written as a new moov behind the media data"));
                return;
            }
            log(QStringLiteral("moov not at end (faststart), using separate full-file writes"));
            separate = true;
        } else {
            try {
                MP4MoovReader::writeBack(moov, path);
                log(QStringLiteral("Combined language+FFmpeg atoms written via fast path"));
                return;
            } catch (const std::exception& e) {
                if (OutOfSpace::isOutOfSpace(std::current_exception()))
                    throw;
                log(QStringLiteral("Combined fast path failed (%1), falling back to separate writes").arg(errorText(e)));
                separate = true;
            }
        }
    } catch (const std::exception& e) {
        // A full disk ends the write: the separate writes need more room still.
        if (OutOfSpace::isOutOfSpace(std::current_exception()))
            throw;
        log(QStringLiteral("Combined fast path failed (%1), falling back to separate writes").arg(errorText(e)));
        separate = true;
    }
    if (!separate)
        return;
    if (language)
        MP4LanguageAtomWriter::writeLanguage(*language, languageCode(*language), path);
    if (!items.isEmpty())
        writeCustomAtoms(items, path);
}
