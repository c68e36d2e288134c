/*
 * Repairs the ID3 tags of an MP3 file in place, through TagLib. The ID3v2 tag comes first: user
 * text frames that stand in for standard frames are replaced by those or removed. An ID3v1 tag is
 * then rebuilt from the ID3v2 tag, so the order matters: the comment it takes over is in its
 * proper frame only after the first step. The file is saved once at the end, and not at all when
 * nothing changed. The text helpers bring any text into the one-byte characters ID3v1 holds.
 */
#include "export/tags/Id3TagFinisher.h"

#include "import/tags/CodePageText.h"

#include <QFile>
#include <QStringList>

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace Id3TagFinisher {

namespace {

// The `true` asks TagLib for UTF-8; without it the text would come back as Latin-1 and lose every
// character beyond that set.
QString qs(const TagLib::String& s)
{
    return QString::fromStdString(s.to8Bit(true));
}

TagLib::String ts(const QString& s)
{
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}

// A frame that exists but is empty counts as no text. finishId3v2 relies on this to keep an
// "ALBUMARTIST" user frame when TPE2 is missing or empty, since the name may be nowhere else.
bool hasText(const TagLib::ID3v2::Tag& tag, const char* frameId)
{
    const auto& list = tag.frameListMap()[frameId];
    return !list.isEmpty() && !list.front()->toString().isEmpty();
}

// The standard frame a sort order ffmpeg writes as a user text frame in version 2.3 belongs in.
const char* sortFrameFor(const QString& key)
{
    if (key == QLatin1String("TITLE-SORT"))
        return "TSOT";
    if (key == QLatin1String("ARTIST-SORT"))
        return "TSOP";
    if (key == QLatin1String("ALBUM-SORT"))
        return "TSOA";
    return nullptr;
}

// Returns whether anything changed. Text frames of version 2.4 are UTF-8, of 2.3 UTF-16.
bool finishId3v2(TagLib::ID3v2::Tag& tag, int version)
{
    bool changed = false;
    std::optional<QString> comment;
    QList<std::pair<const char*, QString>> sortOrders;
    // A copy of the list, because removeFrame below changes the tag's own list while the loop
    // runs. It also deletes the frame, so `user` must not be used after that call.
    const TagLib::ID3v2::FrameList userFrames = tag.frameListMap()["TXXX"];
    for (TagLib::ID3v2::Frame* frame : userFrames) {
        auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (!user)
            continue;
        // Descriptions are compared in upper case, so "title-sort", "Title-Sort" and "TITLE-SORT"
        // are the same key.
        const QString key = qs(user->description()).toUpper();
        const TagLib::StringList fields = user->fieldList();
        // The first field repeats the description; the value follows.
        const QString value = fields.size() > 1 ? qs(fields[1]) : QString();
        bool drop = false;
        if (key == QLatin1String("COMMENT")) {
            comment = value;
            drop = true;
        } else if (key == QLatin1String("ALBUMARTIST") || key == QLatin1String("ALBUM_ARTIST")) {
            drop = hasText(tag, "TPE2");
        } else if (key == QLatin1String("USLT")) {
            drop = true;
        } else if (const char* sortFrame = sortFrameFor(key)) {
            sortOrders.append({sortFrame, value});
            drop = true;
        }
        if (drop) {
            tag.removeFrame(user);
            changed = true;
        }
    }
    const TagLib::String::Type encoding = version == 4 ? TagLib::String::UTF8 : TagLib::String::UTF16;
    // An existing sort frame is removed before the new one goes in, so no frame is doubled and the
    // last of several values wins. An empty value just removes the frame. The tag owns what
    // addFrame is given.
    for (const auto& [frameId, value] : sortOrders) {
        tag.removeFrames(frameId);
        if (!value.isEmpty()) {
            auto* frame = new TagLib::ID3v2::TextIdentificationFrame(frameId, encoding);
            frame->setText(ts(value));
            tag.addFrame(frame);
        }
    }
    // All comment frames give way to the one from the user frame, whatever their language or
    // description. An empty comment removes them and adds none.
    if (comment) {
        tag.removeFrames("COMM");
        if (!comment->isEmpty()) {
            auto* frame = new TagLib::ID3v2::CommentsFrame(encoding);
            frame->setLanguage("eng");
            frame->setText(ts(*comment));
            tag.addFrame(frame);
        }
        changed = true;
    }
    return changed;
}

// The ID3v1 tag rebuilt from `from` (the ID3v2 tag, whose text is whole),
// each field in Windows-1252 (id3v1Text). Returns whether any text is left.
bool rebuildId3v1(TagLib::ID3v1::Tag& tag, const TagLib::Tag& from)
{
    bool left = false;
    const auto put = [&](const TagLib::String& value, void (TagLib::ID3v1::Tag::*set)(const TagLib::String&)) {
        // TagLib writes each character of a Latin-1 text as its one byte.
        const QByteArray bytes = value.isEmpty() ? QByteArray() : id3v1Text(qs(value));
        (tag.*set)(bytes.isEmpty() ? TagLib::String() : TagLib::String(bytes.toStdString(), TagLib::String::Latin1));
        left |= !bytes.isEmpty();
    };
    put(from.title(), &TagLib::ID3v1::Tag::setTitle);
    put(from.artist(), &TagLib::ID3v1::Tag::setArtist);
    put(from.album(), &TagLib::ID3v1::Tag::setAlbum);
    put(from.comment(), &TagLib::ID3v1::Tag::setComment);
    // The genre is a number of ID3v1's own list, found by its name.
    const bool genre = !from.genre().isEmpty() && fitsLatin1(qs(from.genre()));
    // A genre outside Latin-1 cannot match a name in that list, so the field is cleared.
    tag.setGenre(genre ? from.genre() : TagLib::String());
    left |= genre;
    tag.setYear(from.year());
    tag.setTrack(from.track());
    // Year and track are numbers, and 0 means not set. A tag with no text but a track number is
    // still worth keeping; on false, finish() removes the tag.
    return left || from.year() != 0 || from.track() != 0;
}

struct TransliteratorDeleter {
    void operator()(icu::Transliterator* t) const { delete t; }
};
using TransliteratorPtr = std::unique_ptr<icu::Transliterator, TransliteratorDeleter>;

// One per thread: a transliterator keeps state while it works.
icu::Transliterator* transliterator(const char* id)
{
    // The thread's map owns the transliterator, so callers must not delete it. When ICU cannot
    // create one the slot stays empty, the caller gets null, and the next call tries again.
    thread_local std::map<std::string, TransliteratorPtr> made;
    auto& slot = made[id];
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(icu::Transliterator::createInstance(icu::UnicodeString::fromUTF8(id), UTRANS_FORWARD, status));
        if (U_FAILURE(status))
            slot.reset();
    }
    return slot.get();
}

QString transliterated(const QString& text, const char* id)
{
    // Without a transliterator the text stays as it is; id3v1Text then drops the characters it
    // cannot hold.
    icu::Transliterator* t = transliterator(id);
    if (!t)
        return text;
    icu::UnicodeString u(reinterpret_cast<const UChar*>(text.utf16()), int32_t(text.size()));
    t->transliterate(u);
    return QString(reinterpret_cast<const QChar*>(u.getBuffer()), u.length());
}

} // namespace

QByteArray id3v1Text(const QString& text)
{
    // Composing comes first because Windows-1252 has accented letters only as single characters:
    // "e" followed by U+0301 becomes "é", which fits in one byte.
    const QString composed = text.normalized(QString::NormalizationForm_C);
    if (auto bytes = CodePageText::encode(composed, CodePage::windows1252))
        return *bytes;
    // One code point at a time: Windows-1252 holds characters of the first plane only.
    const auto held = [](char32_t c) {
        const auto byte = c <= 0xFFFF ? CodePageText::encode(QString(QChar(char16_t(c))), CodePage::windows1252)
                                      : std::nullopt;
        return byte && byte->size() == 1;
    };
    QString kept;
    // Characters that fit are kept and only the others are spelled in ASCII, so accents survive
    // where they can: "Łódź" becomes "Lódz", with its "ó" untouched. An emoji has no spelling and
    // is left out.
    for (const char32_t c : transliterated(composed, "Any-Latin").toUcs4()) {
        if (held(c)) {
            kept += QChar(char16_t(c));
            continue;
        }
        for (const char32_t ascii : transliterated(QString::fromUcs4(&c, 1), "Latin-ASCII").toUcs4())
            if (held(ascii))
                kept += QChar(char16_t(ascii));
    }
    // Left-out characters can leave two spaces in a row or one at an end, which this closes up.
    // The encoding below can be read without a check because each kept character passed held() by
    // itself.
    kept = kept.simplified();
    return kept.isEmpty() ? QByteArray() : *CodePageText::encode(kept, CodePage::windows1252);
}

bool fitsLatin1(const QString& text)
{
    // Goes by UTF-16 units; surrogates lie above 0xFF, so characters beyond the first plane fail
    // as well. "é" (U+00E9) fits, "€" (U+20AC) does not, although Windows-1252 has it. An empty
    // text fits.
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

void finish(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    // The `false` skips reading the audio properties, which are not needed here.
    TagLib::MPEG::File file(name.constData(), false);
    if (!file.isValid())
        throw std::runtime_error("Cannot read the ID3 tags of " + path.toStdString());

    bool changed = false;
    int version = id3v2Version;
    if (file.hasID3v2Tag()) {
        TagLib::ID3v2::Tag* v2 = file.ID3v2Tag();
        // Anything but 2.4 is handled and saved as 2.3, an older 2.2 tag included.
        version = v2->header()->majorVersion() == 4 ? 4 : 3;
        changed |= finishId3v2(*v2, version);
    }
    int tags = TagLib::MPEG::File::ID3v2 | TagLib::MPEG::File::APE;
    TagLib::File::StripTags strip = TagLib::File::StripNone;
    // ffmpeg writes the ID3v1 fields as UTF-8 bytes cut at 30; they are
    // written again from the ID3v2 text, in Windows-1252.
    if (file.hasID3v1Tag()) {
        // An ID3v1 tag is either rebuilt or removed, so the file has to be saved in both cases.
        // Without an ID3v2 tag there is no whole text to rebuild it from, and it goes. StripOthers
        // removes the tags not named in `tags`, here ID3v1; an APE tag is named and stays.
        changed = true;
        if (file.hasID3v2Tag() && rebuildId3v1(*file.ID3v1Tag(), *file.ID3v2Tag())) {
            tags |= TagLib::MPEG::File::ID3v1;
        } else {
            strip = TagLib::File::StripOthers;
        }
    }
    if (!changed)
        return;
    // DoNotDuplicate stops TagLib from filling empty fields of one tag from the other while
    // saving, which could bring back ID3v1 text left out above.
    if (!file.save(tags, strip, version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate))
        throw std::runtime_error("Cannot save the ID3 tags of " + path.toStdString());
}

} // namespace Id3TagFinisher
