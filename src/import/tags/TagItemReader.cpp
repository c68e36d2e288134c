/*
 * Turns the tags of one media file into a flat list of MetadataItem, then sorts that list into
 * sets by key space and adds copies under common keys. Control runs from read through readAll to
 * readTagItems, which picks the readers by the class TagLib gives the file, or by the first bytes
 * for Matroska; the readers append to one shared list. Order matters in that list:
 * readQuickTimeBoxes fills gaps readMP4 left, ID3v1 looks whether the list is still empty, and
 * group keeps the order for the common copies. The one process-wide state is the RIFF INFO text
 * handler, which has to be set before TagLib opens a file. A missing or unreadable file gives
 * empty sets, not an error.
 */
#include "import/tags/TagItemReader.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/fileref.h>
#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/opusfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tfilestream.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include "import/tags/CodePageText.h"
#include "media/MediaAsset.h"
#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4MovieFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>

#include <memory>

namespace {

// Goes through wide characters because fromStdWString reads them as UTF-16 or UCS-4 by the size of
// wchar_t, so the same line works on Windows and elsewhere.
QString qs(const TagLib::String& s)
{
    return QString::fromStdWString(s.toWString());
}

QString latin1Key(const TagLib::String& s)
{
    // MP4 atom names are four bytes; TagLib holds them as Latin-1 text ("©nam").
    return qs(s);
}

// Passes the size explicitly, so zero bytes inside pictures and binary values are kept. The result
// is a deep copy, which lets the items outlive the TagLib file they came from.
QByteArray bytes(const TagLib::ByteVector& v)
{
    return QByteArray(v.data(), int(v.size()));
}

// Tag text as its bytes give it: UTF-8 where they are UTF-8, else one
// character per byte, as Windows programs write such text in their code
// page (read as written, then in the album's page, never dropped).
QString textOfBytes(const QByteArray& bytes)
{
    // UTF-8 has to be tried first, because Latin-1 accepts any bytes: C3 A9 is "é" here but would
    // be "Ã©" the other way round. A lone E9 is not UTF-8 and becomes "é" by the second path; a
    // lone 92 becomes the control character U+0092, which readAsWritten deals with later.
    if (auto utf8 = CodePageText::decodeUtf8(bytes))
        return *utf8;
    return QString::fromLatin1(bytes);
}

// Leaves text, data and info unset for the reader to fill. The identifier is derived from key
// space and key, so code that changes either one afterwards must make it anew, as group does for
// its common copies.
MetadataItem makeItem(const QString& keySpace, const QString& key)
{
    MetadataItem item;
    item.keySpace = keySpace;
    item.key = key;
    item.identifier = MetadataItem::makeIdentifier(keySpace, key);
    return item;
}

// Joins several values into one text, leaving out the first `skip` entries. "A", "B", "C" with
// skip 1 gives "B / C"; a list no longer than skip gives an empty text.
QString joined(const TagLib::StringList& list, qsizetype skip = 0)
{
    QStringList parts;
    qsizetype i = 0;
    for (const auto& s : list) {
        if (i++ < skip)
            continue;
        parts.append(qs(s));
    }
    return parts.join(QStringLiteral(" / "));
}

// The chain of casts goes from the special frame classes to the general fallback, and a frame that
// fits none of them is kept with whatever toString gives. An item is appended even when no value
// was found, so a list that is not empty does not mean there is text in it.
void readID3v2(TagLib::ID3v2::Tag* tag, QList<MetadataItem>& out)
{
    if (!tag)
        return;
    for (TagLib::ID3v2::Frame* frame : tag->frameList()) {
        const QString id = QString::fromLatin1(bytes(frame->frameID()));
        // Chapter frames and their table of contents describe parts of the file, not the file, so
        // they make no items.
        if (id == u"CHAP" || id == u"CTOC")
            continue;
        MetadataItem item = makeItem(MetadataKeySpace::id3, id);
        // Must stand before the plain text frame: a user text frame is derived from that class, so
        // the next cast would match it too and its description would end up in the value.
        if (auto* txxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
            item.info = qs(txxx->description());
            // The field list of a user text frame begins with the description, already stored in
            // info, so it is skipped. The fields "MOOD", "Calm", "Slow" give info "MOOD" and value
            // "Calm / Slow".
            item.stringValue = joined(txxx->TextIdentificationFrame::fieldList(), 1);
        } else if (auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
            item.stringValue = joined(text->fieldList());
        } else if (auto* comm = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
            item.info = qs(comm->description());
            item.stringValue = qs(comm->text());
        } else if (auto* uslt = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frame)) {
            item.info = qs(uslt->description());
            item.stringValue = qs(uslt->text());
        } else if (auto* apic = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame)) {
            item.info = qs(apic->description());
            item.dataValue = bytes(apic->picture());
        } else {
            const QString text = qs(frame->toString());
            if (!text.isEmpty())
                item.stringValue = text;
        }
        out.append(item);
    }
}

// Names the atoms readMP4 asks for with toBool. One left out here would fall to the last branch
// there, which asks for strings and byte vectors only, and its flag would be lost.
bool isBoolAtom(const QString& name)
{
    return name == u"cpil" || name == u"pgap" || name == u"pcst" || name == u"hdvd";
}

// The same for atoms asked for with toByte; they are written as decimal text, so a value of 10
// becomes "10".
bool isByteAtom(const QString& name)
{
    return name == u"stik" || name == u"rtng" || name == u"akID" || name == u"shwm";
}

// The accessor used on a value has to fit the kind of atom, so the branches go by name, and text
// is the fallback for names not listed. Numbers and flags are turned into text, which leaves
// dataValue for covers and for values without strings.
void readMP4(TagLib::MP4::Tag* tag, QList<MetadataItem>& out)
{
    if (!tag)
        return;
    for (const auto& [name, value] : tag->itemMap()) {
        const QString key = latin1Key(name);
        if (key.startsWith(QStringLiteral("----:"))) {
            // "----:mean:name": a freeform atom, described by its name.
            const QStringList parts = key.split(u':');
            // Splitting at colons gives "----", the mean and the name, and a name with colons of
            // its own is put together again. "----:com.apple.iTunes:A:B" gives the mean
            // "com.apple.iTunes", the info "A:B" and the key "com.apple.iTunes.A:B".
            const QString mean = parts.value(1);
            const QString atomName = parts.mid(2).join(u':');
            MetadataItem item = makeItem(MetadataKeySpace::iTunesLongForm, mean + u'.' + atomName);
            item.info = atomName;
            const auto strings = value.toStringList();
            if (!strings.isEmpty())
                item.stringValue = joined(strings);
            else if (!value.toByteVectorList().isEmpty())
                item.dataValue = bytes(value.toByteVectorList().front());
            out.append(item);
            continue;
        }
        // One cover atom can hold several pictures; they become separate items with the same key,
        // in the order of the list.
        if (key == u"covr") {
            for (const auto& art : value.toCoverArtList()) {
                MetadataItem item = makeItem(MetadataKeySpace::iTunes, key);
                item.dataValue = bytes(art.data());
                out.append(item);
            }
            continue;
        }
        MetadataItem item = makeItem(MetadataKeySpace::iTunes, key);
        if (key == u"trkn" || key == u"disk") {
            // The pair is number and total, and a total of 0 counts as not given: 3 and 12 give
            // "3/12", 3 and 0 give "3".
            const auto pair = value.toIntPair();
            item.stringValue = pair.second > 0 ? QStringLiteral("%1/%2").arg(pair.first).arg(pair.second)
                                               : QString::number(pair.first);
        } else if (key == u"tmpo") {
            item.stringValue = QString::number(value.toInt());
        } else if (isBoolAtom(key)) {
            item.stringValue = QString::number(value.toBool() ? 1 : 0);
        } else if (isByteAtom(key)) {
            item.stringValue = QString::number(value.toByte());
        } else if (key == u"plID") {
            item.stringValue = QString::number(value.toLongLong());
        } else {
            const auto strings = value.toStringList();
            if (!strings.isEmpty())
                item.stringValue = joined(strings);
            else if (!value.toByteVectorList().isEmpty())
                item.dataValue = bytes(value.toByteVectorList().front());
        }
        out.append(item);
    }
}

// One "NAME=value" field of a Vorbis comment, its value as the bytes written.
using RawComment = std::pair<QString, QByteArray>;

// Reads four bytes without a bounds check, so the caller has to make sure that at + 4 lies within
// the data. The casts to uchar stop a byte of 80 or above from being sign-extended over the higher
// bits. Bytes 10 01 00 00 give 0x110, which is 272.
quint32 littleEndian32(QByteArrayView data, qsizetype at)
{
    return quint32(uchar(data[at])) | quint32(uchar(data[at + 1])) << 8 | quint32(uchar(data[at + 2])) << 16
        | quint32(uchar(data[at + 3])) << 24;
}

// The fields of a Vorbis comment (vendor length and vendor, field count,
// then length-prefixed fields, little endian); none when it is malformed.
std::optional<QList<RawComment>> vorbisCommentFields(QByteArrayView data)
{
    // The two length fields alone take eight bytes, so this also makes the first read of four
    // bytes valid.
    if (data.size() < 8)
        return std::nullopt;
    // The length is widened before the addition, so that on a 64-bit build a vendor length of
    // FFFFFFFF gives a position far past the end, which the next check rejects, and does not wrap
    // round to 3.
    qsizetype at = 4 + qsizetype(littleEndian32(data, 0));
    if (at + 4 > data.size())
        return std::nullopt;
    const quint32 count = littleEndian32(data, at);
    at += 4;
    QList<RawComment> fields;
    // The count comes from the file and is not used to reserve memory; a count that is too high
    // ends at the bounds check. Then the fields already gathered are dropped as well, so that the
    // caller falls back to TagLib's reading and does not show half a tag.
    for (quint32 i = 0; i < count; ++i) {
        if (at + 4 > data.size())
            return std::nullopt;
        const qsizetype length = qsizetype(littleEndian32(data, at));
        at += 4;
        // Compared with what is left, so the position is not moved by a length that has not been
        // checked yet.
        if (length > data.size() - at)
            return std::nullopt;
        const QByteArrayView field = data.sliced(at, length);
        at += length;
        const qsizetype equals = field.indexOf('=');
        // Covers both a field without "=" (-1) and one with an empty name (0). Such a field is
        // passed over without giving up the others, since its length was sound.
        if (equals <= 0)
            continue;
        // Field names have no case in Vorbis comments, so upper case brings "Title" and "TITLE"
        // together in readXiph's map. Only the first "=" divides: "title=a=b" gives the name TITLE
        // and the value "a=b". The value stays as bytes because its encoding is not decided here.
        fields.append({QString::fromLatin1(field.first(equals)).toUpper(), field.sliced(equals + 1).toByteArray()});
    }
    return fields;
}

// The Vorbis comment block of a FLAC file, read from its metadata blocks.
std::optional<QList<RawComment>> flacCommentFields(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Ten bytes are the size of an ID3v2 header; a plain FLAC file is read again from the start
    // below.
    QByteArray head = file.read(10);
    // An ID3v2 tag some writers put in front.
    if (head.size() == 10 && head.startsWith("ID3")) {
        // The size is stored with seven bits to a byte and counts neither the header nor the
        // footer. Bytes 00 00 02 01 give 2 * 128 + 1 = 257, so the stream marker is looked for at
        // 267, or at 277 when flag 0x10 announces a ten-byte footer.
        const qint64 size = (qint64(head[6] & 0x7F) << 21) | (qint64(head[7] & 0x7F) << 14)
            | (qint64(head[8] & 0x7F) << 7) | qint64(head[9] & 0x7F);
        if (!file.seek(10 + size + ((head[5] & 0x10) ? 10 : 0)))
            return std::nullopt;
        head = file.read(4);
    } else {
        // The look for "ID3" has moved the position on, so it goes back before the marker is read.
        file.seek(0);
        head = file.read(4);
    }
    if (head != "fLaC")
        return std::nullopt;
    // The limit bounds the work on a damaged file, where long runs of empty blocks could otherwise
    // be walked to the end.
    for (int blocks = 0; blocks < 1024; ++blocks) {
        const QByteArray header = file.read(4);
        if (header.size() != 4)
            return std::nullopt;
        // The top bit of the first byte marks the last block, the low seven bits give its type,
        // and the next three bytes its length, big endian. 84 00 01 00 is a last block of type 4,
        // the comments, with 256 bytes.
        const int type = uchar(header[0]) & 0x7F;
        const qint64 length = qint64(uchar(header[1])) << 16 | qint64(uchar(header[2])) << 8 | uchar(header[3]);
        // Tested before the last-block bit, because the comment block may itself be the last one.
        // A block cut short by the end of the file fails the bounds checks in vorbisCommentFields.
        if (type == 4)
            return vorbisCommentFields(file.read(length));
        if ((uchar(header[0]) & 0x80) || !file.seek(file.pos() + length))
            return std::nullopt;
    }
    return std::nullopt;
}

// The comment packet of an Ogg Vorbis or Opus stream.
std::optional<QList<RawComment>> oggCommentFields(TagLib::Ogg::File& file)
{
    // Packets count from 0: the first identifies the stream, the second holds the comments. The
    // mark in front of the fields is cut off, seven bytes for Vorbis and eight for Opus. Another
    // codec in Ogg gives none, and readXiph then uses TagLib's fields.
    const QByteArray packet = bytes(file.packet(1));
    if (packet.startsWith("\x03vorbis"))
        return vorbisCommentFields(QByteArrayView(packet).sliced(7));
    if (packet.startsWith("OpusTags"))
        return vorbisCommentFields(QByteArrayView(packet).sliced(8));
    return std::nullopt;
}

// Vorbis comments; with `raw`, the fields as their bytes give them, so that
// text that is not UTF-8 (a Windows tagger's code page) is kept, where
// TagLib drops it. Fields in TagLib's order (by name, then as written).
void readXiph(TagLib::Ogg::XiphComment* tag, QList<MetadataItem>& out,
              const std::optional<QList<RawComment>>& raw = std::nullopt)
{
    // Without TagLib's tag nothing is added, even when `raw` has fields.
    if (!tag)
        return;
    if (raw) {
        // The map sorts by name while the list under a name keeps the order of the file, which
        // gives the two branches the same order. The picture fields are left out because the
        // picture loop below adds them, decoded; here they would appear a second time as long
        // text.
        QMap<QString, QList<QByteArray>> fields;
        for (const auto& [name, value] : *raw)
            if (name != u"METADATA_BLOCK_PICTURE" && name != u"COVERART")
                fields[name].append(value);
        for (auto it = fields.cbegin(); it != fields.cend(); ++it) {
            for (const QByteArray& value : it.value()) {
                MetadataItem item = makeItem(MetadataKeySpace::vorbisComment, it.key());
                item.stringValue = textOfBytes(value);
                out.append(item);
            }
        }
    } else {
        for (const auto& [name, values] : tag->fieldListMap()) {
            for (const auto& v : values) {
                MetadataItem item = makeItem(MetadataKeySpace::vorbisComment, qs(name));
                item.stringValue = qs(v);
                out.append(item);
            }
        }
    }
    for (TagLib::FLAC::Picture* picture : tag->pictureList()) {
        MetadataItem item = makeItem(MetadataKeySpace::vorbisComment, QStringLiteral("METADATA_BLOCK_PICTURE"));
        item.dataValue = bytes(picture->data());
        out.append(item);
    }
}

// Reads the pictures in FLAC's own picture blocks, which lie outside the comments. They get the
// key of a Vorbis picture field, so commonKeyFor finds them as artwork by the same rule.
void readFlacPictures(TagLib::FLAC::File* file, QList<MetadataItem>& out)
{
    for (TagLib::FLAC::Picture* picture : file->pictureList()) {
        MetadataItem item = makeItem(MetadataKeySpace::vorbisComment, QStringLiteral("METADATA_BLOCK_PICTURE"));
        item.dataValue = bytes(picture->data());
        out.append(item);
    }
}

// Binary items keep their bytes, other types become joined text. An item's name is kept as
// written, since commonKeyFor compares APE keys without regard to case.
void readAPE(TagLib::APE::Tag* tag, QList<MetadataItem>& out)
{
    if (!tag)
        return;
    for (const auto& [name, value] : tag->itemListMap()) {
        MetadataItem item = makeItem(MetadataKeySpace::ape, qs(name));
        if (value.type() == TagLib::APE::Item::Binary) {
            QByteArray data = bytes(value.binaryData());
            // Cover items carry a file name and a zero byte before the image.
            if (qs(name).startsWith(QStringLiteral("COVER ART"), Qt::CaseInsensitive)) {
                // "cover.jpg", a zero byte and the image leave just the image. Data without a zero
                // byte is taken whole.
                const qsizetype zero = data.indexOf('\0');
                if (zero >= 0)
                    data = data.mid(zero + 1);
            }
            item.dataValue = data;
        }
        else
            item.stringValue = joined(value.values());
        out.append(item);
    }
}

void readASF(TagLib::ASF::Tag* tag, QList<MetadataItem>& out)
{
    if (!tag)
        return;
    auto add = [&](const QString& key, const QString& value) {
        if (value.isEmpty())
            return;
        MetadataItem item = makeItem(MetadataKeySpace::asf, key);
        item.stringValue = value;
        out.append(item);
    };
    add(QStringLiteral("Title"), qs(tag->title()));
    add(QStringLiteral("Author"), qs(tag->artist()));
    add(QStringLiteral("Copyright"), qs(tag->copyright()));
    add(QStringLiteral("Description"), qs(tag->comment()));
    for (const auto& [name, attributes] : tag->attributeListMap()) {
        for (const auto& a : attributes) {
            MetadataItem item = makeItem(MetadataKeySpace::asf, qs(name));
            if (a.type() == TagLib::ASF::Attribute::BytesType) {
                // This attribute wraps the image in a structure with type and description;
                // toPicture unpacks it so that the item holds the image alone.
                if (qs(name) == u"WM/Picture")
                    item.dataValue = bytes(a.toPicture().picture());
                else
                    item.dataValue = bytes(a.toByteVector());
            } else {
                item.stringValue = qs(a.toString());
            }
            out.append(item);
        }
    }
}

// RIFF INFO text as Windows writes it, in its ANSI code page: UTF-8 where
// the bytes are UTF-8, else one character per byte (TagLib drops such text).
class InfoTextHandler final : public TagLib::RIFF::Info::StringHandler {
public:
    // Cuts the text at the first zero byte, since INFO strings are ended or padded with zeros. The
    // decoding is used just as a test here: the same bytes go to TagLib with the encoding that was
    // found. One character per byte keeps the original bytes recoverable for later repair.
    TagLib::String parse(const TagLib::ByteVector& data) const override
    {
        QByteArray text = bytes(data);
        if (const qsizetype end = text.indexOf('\0'); end >= 0)
            text.truncate(end);
        if (CodePageText::decodeUtf8(text))
            return TagLib::String(text.toStdString(), TagLib::String::UTF8);
        return TagLib::String(text.toStdString(), TagLib::String::Latin1);
    }
};

// Installed once, before the first file is read (TagLib holds one handler for all).
void installInfoTextHandler()
{
    // TagLib stores the pointer, so the handler is static and outlives the files read with it.
    // Both statics are set up on the first call, once even with several threads, and the comma
    // expression gives the call, which returns nothing, a value to initialise with.
    static const InfoTextHandler handler;
    static const bool installed = (TagLib::RIFF::Info::Tag::setStringHandler(&handler), true);
    (void)installed;
}

void readRiffInfo(TagLib::RIFF::Info::Tag* tag, QList<MetadataItem>& out)
{
    if (!tag)
        return;
    for (const auto& [id, value] : tag->fieldListMap()) {
        MetadataItem item = makeItem(MetadataKeySpace::riffInfo, QString::fromLatin1(bytes(id)));
        item.stringValue = qs(value);
        out.append(item);
    }
}

// An ID3v1 tag only stands in where no richer tag exists; it has no frames,
// so its fields become items with a common meaning only.
void readID3v1(TagLib::ID3v1::Tag* tag, QList<MetadataItem>& out)
{
    // The key space is a literal here and must stay equal to the one in the rules of commonKeyFor.
    // A year or track of 0 means not set. "comment" and "track" have no rule there, so those items
    // get no common copy.
    if (!tag || tag->isEmpty())
        return;
    auto add = [&](const QString& key, const QString& value) {
        if (value.isEmpty())
            return;
        MetadataItem item = makeItem(QStringLiteral("org.id3v1"), key);
        item.stringValue = value;
        out.append(item);
    };
    add(QStringLiteral("title"), qs(tag->title()));
    add(QStringLiteral("artist"), qs(tag->artist()));
    add(QStringLiteral("album"), qs(tag->album()));
    if (tag->year() > 0)
        add(QStringLiteral("year"), QString::number(tag->year()));
    add(QStringLiteral("comment"), qs(tag->comment()));
    add(QStringLiteral("genre"), qs(tag->genre()));
    if (tag->track() > 0)
        add(QStringLiteral("track"), QString::number(tag->track()));
}

// iTunes text atoms (UTF-8 by type) that hold other bytes, a Windows
// tagger's code page, come from TagLib empty: their text is taken from the
// atoms themselves.
void keepIlstTextThatIsNotUtf8(const Mp4Box& moov, QList<MetadataItem>& out)
{
    // The iTunes list is missing in many movies, so its absence is no error. The caller has to run
    // readMP4 first, since this fills items that are already in `out` and adds none.
    const Mp4Box* ilst = moov.path({"udta", "meta", "ilst"});
    if (!ilst || !ilst->container)
        return;
    for (const Mp4Box& entry : ilst->children) {
        if (!entry.container || entry.type == "----")
            continue;
        // The payload of a "data" box starts with four bytes of type and four of locale, so
        // nothing is left to read at eight bytes or fewer. The low 24 bits hold the type, and 1
        // stands for UTF-8 text.
        const Mp4Box* data = entry.child("data");
        if (!data || data->container || data->payload.size() <= 8
            || (MP4BoxIO::readUInt32(data->payload, 0) & 0xFFFFFF) != 1)
            continue;
        const QByteArray value = data->payload.mid(8);
        // Valid UTF-8 needs no help, as TagLib has read it already.
        if (CodePageText::decodeUtf8(value))
            continue;
        const QString key = QString::fromLatin1(entry.type);
        // Looks for the first item of that name whose text is unset or empty, so text TagLib did
        // read is not overwritten. The value has at least one byte here, so a filled item no
        // longer matches and a second atom of the same name leaves it as it is.
        for (MetadataItem& item : out) {
            if (item.keySpace == MetadataKeySpace::iTunes && item.keyText() == key
                && (!item.stringValue || item.stringValue->isEmpty())) {
                item.stringValue = textOfBytes(value);
                break;
            }
        }
    }
}

// QuickTime user data (moov/udta "©xxx" text boxes) and QuickTime metadata
// (moov/meta with a "keys" table and an ilst keyed by index); TagLib reads
// only the iTunes list under moov/udta/meta.
void readQuickTimeBoxes(const QString& path, QList<MetadataItem>& out)
{
    // Items appended before an exception stay in the list, as `out` is filled directly.
    try {
        const Mp4MovieFile file = Mp4MovieFile::open(path);
        const Mp4Box& moov = file.moov();
        keepIlstTextThatIsNotUtf8(moov, out);
        if (const Mp4Box* udta = moov.child("udta"); udta && udta->container) {
            for (const Mp4Box& box : udta->children) {
                // A user data text begins with two bytes of length and two of language, so four
                // bytes are the least. The type must start with A9, the © sign, which leaves out
                // boxes such as "meta".
                if (box.container || box.type.size() != 4 || uchar(box.type.at(0)) != 0xA9 || box.payload.size() < 4)
                    continue;
                const qint64 len = MP4BoxIO::readUInt16(box.payload, 0);
                // A length that reaches past the box is rejected: a length of 5 needs a payload of
                // at least 9 bytes. Bytes after the first text are not read.
                if (4 + len > box.payload.size())
                    continue;
                MetadataItem item = makeItem(MetadataKeySpace::quickTimeUserData, QString::fromLatin1(box.type));
                item.stringValue = textOfBytes(box.payload.mid(4, len));
                out.append(item);
            }
        }
        // QuickTime metadata lives in moov/meta; some writers put it in moov/udta/meta.
        const Mp4Box* meta = nullptr;
        // The handler type stands at byte 8, after version, flags and a reserved field. Testing it
        // for "mdta" keeps the iTunes list, which has the same place under udta and another
        // handler, from being read as a keyed one.
        for (const Mp4Box* candidate : {moov.child("meta"), moov.path({"udta", "meta"})}) {
            const Mp4Box* h = candidate && candidate->container ? candidate->child("hdlr") : nullptr;
            if (h && !h->container && h->payload.mid(8, 4) == "mdta") {
                meta = candidate;
                break;
            }
        }
        if (!meta)
            return;
        const Mp4Box* keys = meta->child("keys");
        const Mp4Box* ilst = meta->child("ilst");
        if (!keys || keys->container || !ilst || !ilst->container)
            return;
        QStringList keyNames;
        const QByteArray& k = keys->payload;
        // Four bytes of version and flags come before the count, and the entries start at byte 8.
        // An entry is its size, a four-byte namespace and the name, and the size includes those
        // first eight bytes.
        const quint32 count = MP4BoxIO::readUInt32(k, 4);
        qint64 pos = 8;
        for (quint32 i = 0; i < count && pos + 8 <= k.size(); ++i) {
            const qint64 size = MP4BoxIO::readUInt32(k, pos);
            // A size below 8 would give a negative name length, and 0 would not move on. Reading
            // stops at the first bad entry and does not skip it, because the names are found by
            // position and a gap would shift the later ones.
            if (size < 8 || pos + size > k.size())
                break;
            keyNames.append(QString::fromUtf8(k.mid(pos + 8, size - 8)));
            pos += size;
        }
        for (const Mp4Box& entry : ilst->children) {
            // In this kind of list the box type is a number, not a name: it counts the keys from
            // 1. 00 00 00 02 means keyNames[1]; 0 and numbers past the names that were read have
            // no key and are passed over.
            const quint32 index = MP4BoxIO::readUInt32(entry.type, 0);
            if (index == 0 || index > quint32(keyNames.size()) || !entry.container)
                continue;
            // An entry may hold several values, and they become separate items under the same key.
            for (const Mp4Box& data : entry.children) {
                if (data.type != "data" || data.container || data.payload.size() < 8)
                    continue;
                MetadataItem item = makeItem(MetadataKeySpace::quickTimeMetadata, keyNames[index - 1]);
                const quint32 type = MP4BoxIO::readUInt32(data.payload, 0) & 0xFFFFFF;
                const QByteArray value = data.payload.mid(8);
                if (type == 1)
                    item.stringValue = textOfBytes(value);
                else if (type == 2)
                    item.stringValue = QString::fromUtf16(reinterpret_cast<const char16_t*>(value.constData()),
                                                          value.size() / 2);
                else
                    item.dataValue = value;
                out.append(item);
            }
        }
    } catch (...) {
        // Not an MP4 movie after all, or unreadable: TagLib's items stand alone.
    }
}

// Whether the file begins with an EBML header (Matroska, WebM).
bool isMatroska(const QString& path)
{
    // A file that cannot be opened or is shorter than four bytes compares unequal, so it goes on
    // to TagLib.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(4) == QByteArray("\x1A\x45\xDF\xA3", 4);
}

// The Vorbis comment name of a Matroska tag as the media library reports it:
// its own names for a few ("track" for PART_NUMBER), a target's type before
// a slash ("ALBUM/TITLE" for the album's title).
QString vorbisNameOfMatroskaTag(const QString& key)
{
    static const QHash<QString, QString> names = {
        {QStringLiteral("TRACK"), QStringLiteral("TRACKNUMBER")},
        {QStringLiteral("PART_NUMBER"), QStringLiteral("TRACKNUMBER")},
        {QStringLiteral("DISC"), QStringLiteral("DISCNUMBER")},
        {QStringLiteral("DATE_RELEASED"), QStringLiteral("DATE")},
        {QStringLiteral("DATE_RECORDED"), QStringLiteral("DATE")},
        {QStringLiteral("ALBUM_ARTIST"), QStringLiteral("ALBUMARTIST")},
        {QStringLiteral("ALBUM/TITLE"), QStringLiteral("ALBUM")},
        {QStringLiteral("ALBUM/ARTIST"), QStringLiteral("ALBUMARTIST")},
        {QStringLiteral("ALBUM/PART_NUMBER"), QStringLiteral("DISCNUMBER")},
        {QStringLiteral("LEAD_PERFORMER"), QStringLiteral("ARTIST")},
        {QStringLiteral("PERFORMER"), QStringLiteral("ARTIST")},
    };
    // The whole name is looked up before the part in front of the slash is dropped; otherwise
    // "ALBUM/TITLE" would end up as the track's TITLE. "TRACK/PART_NUMBER" is not in the table, so
    // "PART_NUMBER" is looked up next and gives TRACKNUMBER. What follows the last slash has no
    // slash in it, so the call goes at most one level deeper.
    const QString upper = key.toUpper();
    if (const auto it = names.constFind(upper); it != names.constEnd())
        return *it;
    const qsizetype slash = upper.lastIndexOf(u'/');
    return slash >= 0 ? vorbisNameOfMatroskaTag(upper.mid(slash + 1)) : upper;
}

// Matroska and WebM tags, read by the media library (TagLib reads neither),
// as the Vorbis comments they mostly are; an attached cover as a picture.
void readMatroska(const QString& path, QList<MetadataItem>& out)
{
    std::unique_ptr<MediaAsset> asset;
    // A failure to open leaves `out` as it was, so the file counts as one without tags.
    try {
        asset = MediaAsset::open(path, MediaAsset::Clock::now() + std::chrono::seconds(10), nullptr, std::nullopt,
                                 MediaAsset::Length::listed);
    } catch (...) {
        return;
    }
    QSet<QString> seen;
    for (const MediaAsset::MetadataItem& tag : asset->metadata()) {
        // Covers go past the check for repeated names, so several pictures are kept.
        if (tag.dataValue && tag.key == u"covr") {
            MetadataItem item = makeItem(MetadataKeySpace::vorbisComment, QStringLiteral("METADATA_BLOCK_PICTURE"));
            item.dataValue = tag.dataValue;
            out.append(item);
            continue;
        }
        // Blank values are dropped before the name is noted as seen, so an empty DATE does not
        // keep out a filled DATE_RELEASED.
        if (!tag.stringValue || tag.stringValue->trimmed().isEmpty())
            continue;
        const QString name = vorbisNameOfMatroskaTag(tag.key);
        // The first of several names for one meaning holds (DATE before DATE_RECORDED).
        if (seen.contains(name))
            continue;
        seen.insert(name);
        MetadataItem item = makeItem(MetadataKeySpace::vorbisComment, name);
        item.stringValue = tag.stringValue;
        out.append(item);
    }
}

// Tag text that holds C1 control characters was written in Windows-1252
// and read byte for byte (ID3v1, ID3v2 text encoding 0, RIFF INFO, and tools
// that carried such bytes over into Unicode): it is read as written.
void readAsWritten(QList<MetadataItem>& items)
{
    // Works on text and info in place, whichever reader they came from, and leaves dataValue
    // alone, because bytes of a picture are no text.
    for (MetadataItem& item : items) {
        if (item.stringValue)
            item.stringValue = CodePageText::asWindows1252(*item.stringValue);
        if (item.info)
            item.info = CodePageText::asWindows1252(*item.info);
    }
}

// Picks the readers by the file's class and lets them append to one list, richer tags first. The
// `false` passed to the tag getters asks TagLib not to create a missing tag, so a null pointer can
// come back, which the readers take as nothing to read.
QList<MetadataItem> readTagItems(const QString& path)
{
    QList<MetadataItem> items;
    if (!QFileInfo(path).isFile())
        return items;
    if (isMatroska(path)) {
        readMatroska(path, items);
        return items;
    }
    // Has to come before the FileRef, because TagLib parses the tags while it opens the file. The
    // `false` below leaves out the audio properties, which are not used here.
    installInfoTextHandler();
    TagLib::FileRef ref(QFile::encodeName(path).constData(), false);
    TagLib::File* file = ref.file();
    // Raw AAC (ADTS frames) carries its tag as an MP3 does, an ID3v2 tag in
    // front (and an APE or ID3v1 tag behind): TagLib knows no such file, but
    // reads those tags as an MP3's.
    std::unique_ptr<TagLib::MPEG::File> adts;
    if (!file && QFileInfo(path).suffix().compare(QLatin1String("aac"), Qt::CaseInsensitive) == 0) {
        // The FileRef holds no file in this case, so `adts` owns the new one. It is declared
        // outside the block because `file` points into it until the function returns.
        adts = std::make_unique<TagLib::MPEG::File>(QFile::encodeName(path).constData(), false);
        file = adts.get();
    }
    if (!file || !file->isValid())
        return items;

    // ID3v1 is read only when the other two tags gave no item, since its short fields would repeat
    // theirs, cut off. A tag with nothing but chapter frames gives no items and so still lets
    // ID3v1 in.
    if (auto* mpeg = dynamic_cast<TagLib::MPEG::File*>(file)) {
        readID3v2(mpeg->ID3v2Tag(false), items);
        readAPE(mpeg->APETag(false), items);
        if (items.isEmpty())
            readID3v1(mpeg->ID3v1Tag(false), items);
    } else if (auto* mp4 = dynamic_cast<TagLib::MP4::File*>(file)) {
        readMP4(mp4->tag(), items);
        // Must follow readMP4, whose empty text items it fills before it adds the QuickTime ones.
        readQuickTimeBoxes(path, items);
    } else if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(file)) {
        readID3v2(flac->ID3v2Tag(false), items);
        // The comments are read a second time from the path for their raw bytes. If that fails,
        // the empty optional makes readXiph use TagLib's fields.
        readXiph(flac->xiphComment(false), items, flacCommentFields(path));
        readFlacPictures(flac, items);
    } else if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(file)) {
        readID3v2(wav->ID3v2Tag(), items);
        readRiffInfo(wav->InfoTag(), items);
    } else if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(file)) {
        readID3v2(aiff->tag(), items);
    } else if (auto* asf = dynamic_cast<TagLib::ASF::File*>(file)) {
        readASF(asf->tag(), items);
    } else if (auto* ape = dynamic_cast<TagLib::APE::File*>(file)) {
        readAPE(ape->APETag(false), items);
    } else if (auto* wv = dynamic_cast<TagLib::WavPack::File*>(file)) {
        readAPE(wv->APETag(false), items);
    } else if (auto* mpc = dynamic_cast<TagLib::MPC::File*>(file)) {
        readAPE(mpc->APETag(false), items);
    } else if (auto* xiph = dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag())) {
        auto* ogg = dynamic_cast<TagLib::Ogg::File*>(file);
        readXiph(xiph, items, ogg ? oggCommentFields(*ogg) : std::nullopt);
    }
    return items;
}

// Puts the pass over the text behind all of readTagItems's ways out, so Matroska items go through
// it as well.
QList<MetadataItem> readAll(const QString& path)
{
    QList<MetadataItem> items = readTagItems(path);
    readAsWritten(items);
    return items;
}

// One row of the table in commonKeyFor. The key is UTF-8, and the common key is held by address,
// so its text is read when a rule matches and not copied into the table.
struct CommonRule {
    const char* keySpace;
    const char* key;
    const QString* commonKey;
};

} // namespace

namespace TagItemReader {

QString commonKeyFor(const MetadataItem& item)
{
    // C2 A9 is the © sign in UTF-8. The literals are split before "ART", "alb", "day" and the like
    // because a hex escape takes in the hex digits that follow it, so an unsplit "\xA9a" would be
    // one number. Key spaces are compared as text and must equal the values the readers give their
    // items. Several keys may share one meaning, as TYER and TDRC do.
    static const CommonRule rules[] = {
        {"itsk", "\xC2\xA9nam", &MetadataCommonKey::title},
        {"itsk", "\xC2\xA9" "ART", &MetadataCommonKey::artist},
        {"itsk", "\xC2\xA9" "alb", &MetadataCommonKey::albumName},
        {"itsk", "\xC2\xA9" "day", &MetadataCommonKey::creationDate},
        {"itsk", "desc", &MetadataCommonKey::description},
        {"itsk", "cprt", &MetadataCommonKey::copyrights},
        {"itsk", "covr", &MetadataCommonKey::artwork},
        {"itsk", "\xC2\xA9wrt", &MetadataCommonKey::creator},
        {"itsk", "\xC2\xA9pub", &MetadataCommonKey::publisher},
        {"itsk", "\xC2\xA9too", &MetadataCommonKey::software},
        {"org.id3", "TIT2", &MetadataCommonKey::title},
        {"org.id3", "TPE1", &MetadataCommonKey::artist},
        {"org.id3", "TALB", &MetadataCommonKey::albumName},
        {"org.id3", "TYER", &MetadataCommonKey::creationDate},
        {"org.id3", "TDRC", &MetadataCommonKey::creationDate},
        {"org.id3", "TCOP", &MetadataCommonKey::copyrights},
        {"org.id3", "TPUB", &MetadataCommonKey::publisher},
        {"org.id3", "TCOM", &MetadataCommonKey::creator},
        {"org.id3", "TLAN", &MetadataCommonKey::language},
        {"org.id3", "TCON", &MetadataCommonKey::type},
        {"org.id3", "APIC", &MetadataCommonKey::artwork},
        {"org.id3v1", "title", &MetadataCommonKey::title},
        {"org.id3v1", "artist", &MetadataCommonKey::artist},
        {"org.id3v1", "album", &MetadataCommonKey::albumName},
        {"org.id3v1", "year", &MetadataCommonKey::creationDate},
        {"org.id3v1", "genre", &MetadataCommonKey::type},
        {"org.xiph.vorbis-comment", "TITLE", &MetadataCommonKey::title},
        {"org.xiph.vorbis-comment", "ARTIST", &MetadataCommonKey::artist},
        {"org.xiph.vorbis-comment", "ALBUM", &MetadataCommonKey::albumName},
        {"org.xiph.vorbis-comment", "DATE", &MetadataCommonKey::creationDate},
        {"org.xiph.vorbis-comment", "DESCRIPTION", &MetadataCommonKey::description},
        {"org.xiph.vorbis-comment", "COPYRIGHT", &MetadataCommonKey::copyrights},
        {"org.xiph.vorbis-comment", "ORGANIZATION", &MetadataCommonKey::publisher},
        {"org.xiph.vorbis-comment", "PUBLISHER", &MetadataCommonKey::publisher},
        {"org.xiph.vorbis-comment", "COMPOSER", &MetadataCommonKey::creator},
        {"org.xiph.vorbis-comment", "LANGUAGE", &MetadataCommonKey::language},
        {"org.xiph.vorbis-comment", "GENRE", &MetadataCommonKey::type},
        {"org.xiph.vorbis-comment", "METADATA_BLOCK_PICTURE", &MetadataCommonKey::artwork},
        {"org.apetag", "TITLE", &MetadataCommonKey::title},
        {"org.apetag", "ARTIST", &MetadataCommonKey::artist},
        {"org.apetag", "ALBUM", &MetadataCommonKey::albumName},
        {"org.apetag", "YEAR", &MetadataCommonKey::creationDate},
        {"org.apetag", "COPYRIGHT", &MetadataCommonKey::copyrights},
        {"org.apetag", "PUBLISHER", &MetadataCommonKey::publisher},
        {"org.apetag", "COMPOSER", &MetadataCommonKey::creator},
        {"org.apetag", "COVER ART (FRONT)", &MetadataCommonKey::artwork},
        {"asf", "Title", &MetadataCommonKey::title},
        {"asf", "Author", &MetadataCommonKey::artist},
        {"asf", "WM/AlbumTitle", &MetadataCommonKey::albumName},
        {"asf", "WM/Year", &MetadataCommonKey::creationDate},
        {"asf", "Description", &MetadataCommonKey::description},
        {"asf", "Copyright", &MetadataCommonKey::copyrights},
        {"asf", "WM/Publisher", &MetadataCommonKey::publisher},
        {"asf", "WM/Composer", &MetadataCommonKey::creator},
        {"asf", "WM/Picture", &MetadataCommonKey::artwork},
        {"udta", "\xC2\xA9nam", &MetadataCommonKey::title},
        {"udta", "\xC2\xA9" "ART", &MetadataCommonKey::artist},
        {"udta", "\xC2\xA9" "alb", &MetadataCommonKey::albumName},
        {"udta", "\xC2\xA9" "day", &MetadataCommonKey::creationDate},
        {"udta", "\xC2\xA9" "des", &MetadataCommonKey::description},
        {"udta", "\xC2\xA9" "cpy", &MetadataCommonKey::copyrights},
        {"udta", "\xC2\xA9" "aut", &MetadataCommonKey::creator},
        {"mdta", "com.apple.quicktime.title", &MetadataCommonKey::title},
        {"mdta", "com.apple.quicktime.artist", &MetadataCommonKey::artist},
        {"mdta", "com.apple.quicktime.album", &MetadataCommonKey::albumName},
        {"mdta", "com.apple.quicktime.creationdate", &MetadataCommonKey::creationDate},
        {"mdta", "com.apple.quicktime.description", &MetadataCommonKey::description},
        {"mdta", "com.apple.quicktime.copyright", &MetadataCommonKey::copyrights},
        {"mdta", "com.apple.quicktime.publisher", &MetadataCommonKey::publisher},
        {"mdta", "com.apple.quicktime.author", &MetadataCommonKey::creator},
        {"mdta", "com.apple.quicktime.artwork", &MetadataCommonKey::artwork},
        {"riff", "INAM", &MetadataCommonKey::title},
        {"riff", "IART", &MetadataCommonKey::artist},
        {"riff", "IPRD", &MetadataCommonKey::albumName},
        {"riff", "ICRD", &MetadataCommonKey::creationDate},
        {"riff", "ICOP", &MetadataCommonKey::copyrights},
        {"riff", "IGNR", &MetadataCommonKey::type},
    };
    const auto key = item.keyText();
    if (!key)
        return {};
    for (const CommonRule& rule : rules) {
        if (item.keySpace != QLatin1String(rule.keySpace))
            continue;
        const QString ruleKey = QString::fromUtf8(rule.key);
        // Vorbis and APE names have no case, while in the other key spaces it counts: "TITLE" in
        // an APE tag matches "title", but an ASF key "title" does not match "Title".
        const bool caseless = item.keySpace == MetadataKeySpace::vorbisComment || item.keySpace == MetadataKeySpace::ape;
        if (key->compare(ruleKey, caseless ? Qt::CaseInsensitive : Qt::CaseSensitive) == 0)
            return *rule.commonKey;
    }
    // An empty key means no common meaning, and group makes no common copy for such an item.
    return {};
}

MetadataItemSets group(const QList<MetadataItem>& allItems)
{
    MetadataItemSets sets;
    // Takes the item by value because the common key is written into it; the sets then receive the
    // completed item. Key spaces without a set of their own, such as Vorbis, APE or ASF, are found
    // in `all`.
    for (MetadataItem item : allItems) {
        item.commonKey = commonKeyFor(item);
        sets.all.append(item);
        if (item.keySpace == MetadataKeySpace::id3)
            sets.id3.append(item);
        else if (item.keySpace == MetadataKeySpace::iTunes)
            sets.iTunes.append(item);
        else if (item.keySpace == MetadataKeySpace::quickTimeMetadata)
            sets.quickTime.append(item);
    }
    // Common copies: one per item with a common meaning, first items first.
    for (const MetadataItem& item : sets.all) {
        if (item.commonKey.isEmpty())
            continue;
        // The copy keeps text, data and commonKey but gets a new key, key space and identifier.
        // Its info is cleared, since a description from the original frame belongs to the old key.
        // Repeated meanings are not merged: a file with TYER and TDRC gives two creation dates, in
        // the order they were read.
        MetadataItem copy = item;
        copy.keySpace = MetadataKeySpace::common;
        copy.key = item.commonKey;
        copy.identifier = MetadataItem::makeIdentifier(MetadataKeySpace::common, item.commonKey);
        copy.info.reset();
        sets.common.append(copy);
    }
    return sets;
}

MetadataItemSets read(const QString& path)
{
    return group(readAll(path));
}

} // namespace TagItemReader
