/*
 * Turns the tags, cover and audio language stored in a finished file into plain values that can be
 * compared. MP4 files are read through their box tree: mp4Items walks the item list and
 * mp4TrackLanguage the track headers. Other files go through a child process: ffmpegItems starts
 * runFFmpeg for a metadata text, hands that text to parseFFMetadata and maps the names found there
 * to ID3 frames. A second run fetches an attached picture within what is left of the same
 * deadline. Failures end as an empty list or nullopt, so a caller can't tell an unreadable file
 * from one without tags.
 */
#include "export/validation/ValidationFileReaders.h"

#include "mp4/Mp4BoxTree.h"
#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4MovieFile.h"
#include "media/FFprobeInspector.h"
#include "media/ProcessSupervision.h"

#include <QHash>
#include <QProcess>
#include <QtEndian>

namespace file_readers_detail {

QString mp4CommonKey(const QByteArray& code)
{
    // The split literals matter: a hex escape takes in every hex digit after it, so "\xA9"
    // followed directly by "alb", "day" or "ART" would be read as one longer escape. A code that
    // is not listed gives an empty common key.
    static const QHash<QByteArray, QString> keys{
        {QByteArray("\xA9nam"), QStringLiteral("title")},         {QByteArray("\xA9" "ART"), QStringLiteral("artist")},
        {QByteArray("\xA9" "alb"), QStringLiteral("albumName")},  {QByteArray("\xA9" "day"), QStringLiteral("creationDate")},
        {QByteArray("covr"), QStringLiteral("artwork")},          {QByteArray("desc"), QStringLiteral("description")},
        {QByteArray("cprt"), QStringLiteral("copyright")},        {QByteArray("\xA9pub"), QStringLiteral("publisher")},
        {QByteArray("\xA9too"), QStringLiteral("software")},      {QByteArray("\xA9" "wrt"), QStringLiteral("creator")},
    };
    return keys.value(code);
}

QString codeText(const QByteArray& code)
{
    QString out;
    // The cast to uchar keeps 0xA9 from turning negative where char is signed. The result has to
    // spell the keys as ValidationTagIds does, or lookups by identifier miss.
    for (char c : code)
        out += QChar(static_cast<uchar>(c)); // Latin-1: 0xA9 is ©
    return out;
}

// id3 frame, common key, for the tag names ffmpeg gives ID3 frames.
struct Id3Name {
    const char* frame;
    const char* commonKey;
};

const QHash<QString, Id3Name>& id3Names()
{
    // Keys are lower case because ffmpegItems lowers a name before the lookup. An empty second
    // text means the frame has no common key and is found by identifier or key alone.
    static const QHash<QString, Id3Name> names{
        {QStringLiteral("title"), {"TIT2", "title"}},        {QStringLiteral("artist"), {"TPE1", "artist"}},
        {QStringLiteral("album"), {"TALB", "albumName"}},    {QStringLiteral("album_artist"), {"TPE2", ""}},
        {QStringLiteral("composer"), {"TCOM", "creator"}},   {QStringLiteral("date"), {"TYER", "creationDate"}},
        {QStringLiteral("genre"), {"TCON", "type"}},         {QStringLiteral("language"), {"TLAN", "language"}},
        {QStringLiteral("comment"), {"COMM", "description"}}, {QStringLiteral("copyright"), {"TCOP", "copyright"}},
        {QStringLiteral("encoded_by"), {"TENC", ""}},        {QStringLiteral("publisher"), {"TPUB", "publisher"}},
        {QStringLiteral("track"), {"TRCK", ""}},             {QStringLiteral("disc"), {"TPOS", ""}},
    };
    return names;
}

} // namespace file_readers_detail

namespace ValidationFileReaders {

// Both output streams are gathered through the hooks while the child runs. The exit code is not
// examined here, so callers judge a run by what it wrote. Starting has its own limit of five
// seconds, apart from the deadline given to the supervision.
std::optional<ProcessOutput> runFFmpeg(const QStringList& arguments, std::chrono::milliseconds deadline)
{
    const QString ffmpeg = FFprobeInspector().ffprobePath();
    if (ffmpeg.isEmpty())
        return std::nullopt;
    QProcess process;
    ProcessSupervision::prepareChild(process);
    process.start(ffmpeg, QStringList{QStringLiteral("-hide_banner")} + arguments);
    if (!process.waitForStarted(5000))
        return std::nullopt;
    ProcessOutput out;
    ProcessSupervision::Hooks hooks;
    hooks.onStdout = [&](const QByteArray& b) { out.standardOutput += b; };
    hooks.onStderr = [&](const QByteArray& b) { out.standardError += b; };
    if (ProcessSupervision::superviseWithTimeLimit(process, deadline, hooks))
        return std::nullopt;
    return out;
}

QList<ValidationTagItem> mp4Items(const QString& path)
{
    QList<ValidationTagItem> out;
    try {
        const Mp4MovieFile file = Mp4MovieFile::open(path);
        const Mp4Box* ilst = Mp4BoxTree::itemList(file.moov());
        if (!ilst)
            return out;
        for (const Mp4Box& item : ilst->children) {
            // Free-form items all share the type "----", so the type can't tell one from another
            // and they are left out.
            if (item.type == "----")
                continue;
            const auto values = Mp4ItemList::values(*ilst, item.type);
            if (values.isEmpty())
                continue;
            const Mp4ItemList::ItemData& data = values.first();
            ValidationTagItem tag;
            tag.keySpace = ValidationTagIds::iTunesKeySpace;
            tag.key = file_readers_detail::codeText(item.type);
            tag.identifier = tag.keySpace + QLatin1Char('/') + tag.key;
            tag.commonKey = file_readers_detail::mp4CommonKey(item.type);
            // The raw bytes are kept for each item whatever its type; text and number are added
            // only where the type allows it.
            tag.dataValue = data.value;
            if (data.type == Mp4ItemList::Utf8) {
                tag.stringValue = QString::fromUtf8(data.value);
            } else if ((data.type == Mp4ItemList::SignedInteger || data.type == 22) && !data.value.isEmpty()
                       && data.value.size() <= 8) {
                // Big-endian integer of one to eight bytes, the most a qint64 holds. Only the
                // first byte decides the sign: FF FE as a signed integer starts at -1 and becomes
                // -256 | 0xFE = -2, while as type 22 it starts at 255 and becomes 65534.
                qint64 n = data.type == Mp4ItemList::SignedInteger ? qint64(static_cast<qint8>(data.value.at(0)))
                                                                    : qint64(static_cast<uchar>(data.value.at(0)));
                for (qsizetype i = 1; i < data.value.size(); ++i)
                    n = (n << 8) | static_cast<uchar>(data.value.at(i));
                tag.numberValue = n;
                tag.stringValue = QString::number(n);
            }
            out << tag;
        }
    } catch (...) {
        // An error half way drops the items already collected, so a partial list is never
        // returned.
        return {};
    }
    return out;
}

// Works line by line, with key and value kept outside the loop so that a value can run over
// several lines. A backslash takes the next character literally: "a\=b=c" gives key "a=b" and
// value "c". At the end of a line it stands for a line break: "comment=one\" followed by "two"
// gives "one", a line break and "two".
QList<std::pair<QString, QString>> parseFFMetadata(const QByteArray& bytes)
{
    QList<std::pair<QString, QString>> out;
    const QString text = QString::fromUtf8(bytes);
    bool continued = false;
    QString key;
    QString value;
    auto flush = [&] {
        // A line such as "=x" has no key and is dropped; a key without "=" is kept with an empty
        // value.
        if (!key.isEmpty())
            out.append({key, value});
        key.clear();
        value.clear();
    };
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (qsizetype li = 0; li < lines.size(); ++li) {
        const QString& line = lines.at(li);
        // Section and comment marks count only at the start of a new entry. In a continued line a
        // leading "[", ";" or "#" is part of the value.
        if (!continued) {
            if (line.startsWith(QLatin1Char('[')))
                break; // a section (chapter, stream): the global tags end here
            if (line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')) || line.isEmpty())
                continue;
        }
        // Walk the line, honouring "\" escapes; "=" separates key and value once.
        bool inValue = continued;
        continued = false;
        QString* target = inValue ? &value : &key;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const QChar c = line.at(i);
            if (c == QLatin1Char('\\')) {
                if (i + 1 < line.size()) {
                    *target += line.at(++i);
                } else {
                    *target += QLatin1Char('\n');
                    continued = true;
                }
            } else if (c == QLatin1Char('=') && !inValue) {
                inValue = true;
                target = &value;
            } else {
                *target += c;
            }
        }
        if (!continued)
            flush();
    }
    // Needed when the text ends in a backslash: the last entry is then still open. Otherwise the
    // key is already empty and this adds nothing.
    flush();
    return out;
}

QList<ValidationTagItem> ffmpegItems(const QString& path, std::chrono::milliseconds deadline)
{
    using namespace std::chrono;
    const auto started = steady_clock::now();
    // The four switches -vn, -an, -sn and -dn drop all streams, leaving only the metadata text on
    // standard output. The log level must stay at its default here, because the picture test below
    // searches the input description on standard error.
    const auto run = runFFmpeg({QStringLiteral("-nostdin"), QStringLiteral("-i"), path, QStringLiteral("-vn"), QStringLiteral("-an"),
                                QStringLiteral("-sn"), QStringLiteral("-dn"), QStringLiteral("-f"),
                                QStringLiteral("ffmetadata"), QStringLiteral("-")},
                               deadline);
    QList<ValidationTagItem> out;
    if (!run)
        return out;
    for (const auto& [rawKey, value] : parseFFMetadata(run->standardOutput)) {
        const QString key = rawKey.toLower();
        const auto it = file_readers_detail::id3Names().constFind(key);
        ValidationTagItem tag;
        tag.keySpace = QStringLiteral("id3");
        // A name without a known frame keeps its original spelling: "Title" becomes "id3/TIT2",
        // but "MyTag" becomes "id3/MyTag" with an empty common key.
        tag.key = it != file_readers_detail::id3Names().constEnd() ? QString::fromLatin1(it->frame) : rawKey;
        tag.identifier = tag.keySpace + QLatin1Char('/') + tag.key;
        if (it != file_readers_detail::id3Names().constEnd())
            tag.commonKey = QString::fromLatin1(it->commonKey);
        tag.stringValue = value;
        tag.dataValue = value.toUtf8();
        out << tag;
    }
    // The input description on standard error names an attached picture.
    const bool hasPicture = run->standardError.contains("(attached pic)");
    // Both runs share one deadline: if the first took 3 of 10 seconds, the second gets 7. With
    // nothing left the picture is skipped and the tags are still returned.
    const auto left = duration_cast<milliseconds>(deadline - (steady_clock::now() - started));
    if (hasPicture && left.count() > 0) {
        // Copying the stream passes the picture's bytes through without encoding them again. The
        // "?" in the map makes the stream optional, so a file without one is no mapping error.
        const auto picture = runFFmpeg({QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                        QStringLiteral("-i"), path, QStringLiteral("-map"), QStringLiteral("0:v:0?"),
                                        QStringLiteral("-c"), QStringLiteral("copy"), QStringLiteral("-frames:v"),
                                        QStringLiteral("1"), QStringLiteral("-f"), QStringLiteral("image2pipe"),
                                        QStringLiteral("-")},
                                       left);
        if (picture && !picture->standardOutput.isEmpty()) {
            ValidationTagItem tag;
            tag.keySpace = QStringLiteral("id3");
            tag.key = QStringLiteral("APIC");
            tag.identifier = QStringLiteral("id3/APIC");
            tag.commonKey = QStringLiteral("artwork");
            tag.dataValue = picture->standardOutput;
            out << tag;
        }
    }
    return out;
}

// The first track whose handler is "soun" decides. If its media header is missing or too short the
// answer is none, and later audio tracks are not tried.
std::optional<QString> mp4TrackLanguage(const QString& path)
{
    try {
        const Mp4MovieFile file = Mp4MovieFile::open(path);
        for (const Mp4Box& trak : file.moov().children) {
            if (trak.type != "trak")
                continue;
            const Mp4Box* hdlr = trak.path({"mdia", "hdlr"});
            if (!hdlr || hdlr->payload.size() < 12 || hdlr->payload.mid(8, 4) != "soun")
                continue;
            const Mp4Box* mdhd = trak.path({"mdia", "mdhd"});
            if (!mdhd || mdhd->payload.isEmpty())
                return std::nullopt;
            // The language follows the times and the duration, which are 64 bits wide in version
            // 1. That moves it from byte 20 to byte 32, counted from the version byte.
            const int offset = static_cast<uchar>(mdhd->payload.at(0)) == 1 ? 32 : 20;
            if (mdhd->payload.size() < offset + 2)
                return std::nullopt;
            const quint16 packed = qFromBigEndian<quint16>(mdhd->payload.constData() + offset);
            if (packed == 0 || packed == 0x7FFF)
                return std::nullopt;
            QString code;
            // Three letters of five bits each, stored as their distance from 0x60: 0x15C7 splits
            // into 5, 14 and 7, which is "eng". "und" (0x55C4) is returned like any other code.
            for (int shift : {10, 5, 0})
                code += QChar(char(((packed >> shift) & 0x1F) + 0x60));
            return code;
        }
    } catch (...) {
    }
    return std::nullopt;
}

} // namespace ValidationFileReaders
