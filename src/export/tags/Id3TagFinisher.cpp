#include "export/tags/Id3TagFinisher.h"

#include <QFile>

#include <taglib/commentsframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <optional>
#include <stdexcept>

namespace Id3TagFinisher {

namespace {

QString qs(const TagLib::String& s)
{
    return QString::fromStdString(s.to8Bit(true));
}

TagLib::String ts(const QString& s)
{
    return TagLib::String(s.toStdString(), TagLib::String::UTF8);
}

bool hasText(const TagLib::ID3v2::Tag& tag, const char* frameId)
{
    const auto& list = tag.frameListMap()[frameId];
    return !list.isEmpty() && !list.front()->toString().isEmpty();
}

// Returns whether anything changed. Text frames of version 2.4 are UTF-8, of 2.3 UTF-16.
bool finishId3v2(TagLib::ID3v2::Tag& tag, int version)
{
    bool changed = false;
    std::optional<QString> comment;
    const TagLib::ID3v2::FrameList userFrames = tag.frameListMap()["TXXX"];
    for (TagLib::ID3v2::Frame* frame : userFrames) {
        auto* user = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (!user)
            continue;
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
        }
        if (drop) {
            tag.removeFrame(user);
            changed = true;
        }
    }
    if (comment) {
        tag.removeFrames("COMM");
        if (!comment->isEmpty()) {
            auto* frame = new TagLib::ID3v2::CommentsFrame(version == 4 ? TagLib::String::UTF8 : TagLib::String::UTF16);
            frame->setLanguage("eng");
            frame->setText(ts(*comment));
            tag.addFrame(frame);
        }
        changed = true;
    }
    return changed;
}

// The ID3v1 tag rebuilt from `from` (the ID3v2 tag, whose text is whole):
// a field Latin-1 cannot hold stays empty. Returns whether any text is left.
bool rebuildId3v1(TagLib::ID3v1::Tag& tag, const TagLib::Tag& from)
{
    bool left = false;
    const auto put = [&](const TagLib::String& value, void (TagLib::ID3v1::Tag::*set)(const TagLib::String&)) {
        const bool fits = !value.isEmpty() && fitsLatin1(qs(value));
        (tag.*set)(fits ? value : TagLib::String());
        left |= fits;
    };
    put(from.title(), &TagLib::ID3v1::Tag::setTitle);
    put(from.artist(), &TagLib::ID3v1::Tag::setArtist);
    put(from.album(), &TagLib::ID3v1::Tag::setAlbum);
    put(from.comment(), &TagLib::ID3v1::Tag::setComment);
    put(from.genre(), &TagLib::ID3v1::Tag::setGenre);
    tag.setYear(from.year());
    tag.setTrack(from.track());
    return left || from.year() != 0 || from.track() != 0;
}

} // namespace

bool fitsLatin1(const QString& text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

void finish(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    TagLib::MPEG::File file(name.constData(), false);
    if (!file.isValid())
        throw std::runtime_error("Cannot read the ID3 tags of " + path.toStdString());

    bool changed = false;
    int version = 4;
    if (file.hasID3v2Tag()) {
        TagLib::ID3v2::Tag* v2 = file.ID3v2Tag();
        version = v2->header()->majorVersion() == 3 ? 3 : 4;
        changed |= finishId3v2(*v2, version);
    }
    int tags = TagLib::MPEG::File::ID3v2 | TagLib::MPEG::File::APE;
    TagLib::File::StripTags strip = TagLib::File::StripNone;
    // ffmpeg writes the ID3v1 fields as UTF-8 bytes cut at 30; they are
    // written again from the ID3v2 text, as Latin-1.
    if (file.hasID3v1Tag()) {
        changed = true;
        if (file.hasID3v2Tag() && rebuildId3v1(*file.ID3v1Tag(), *file.ID3v2Tag())) {
            tags |= TagLib::MPEG::File::ID3v1;
        } else {
            strip = TagLib::File::StripOthers;
        }
    }
    if (!changed)
        return;
    if (!file.save(tags, strip, version == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4, TagLib::File::DoNotDuplicate))
        throw std::runtime_error("Cannot save the ID3 tags of " + path.toStdString());
}

} // namespace Id3TagFinisher
