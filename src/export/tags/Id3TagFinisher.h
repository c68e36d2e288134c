#pragma once

#include <QString>

// What ffmpeg's ID3 writer cannot do, done to an MP3 file it has just
// written: the comment it writes as a user text frame ("TXXX:comment")
// becomes the comment frame (COMM) every reader takes it from; user text
// frames that only copy a standard frame (an "ALBUMARTIST" beside TPE2, the
// "USLT" it makes of lyrics) are removed; and an ID3v1 tag keeps only text
// that Latin-1 can hold — a field it cannot is left empty — or goes when
// nothing is left in it. The file's ID3v2 version is kept.
namespace Id3TagFinisher {

// The ID3v2 version every MP3 of ours carries, built or updated: 2.4, whose
// text frames are UTF-8. Version 2.3 can only say UTF-16, which mediainfo and
// exiftool read as UCS-2, showing "??" for every character beyond the first
// plane (emoji, CJK Extension B); ffmpeg, mutagen, TagLib (VLC and most
// taggers), GStreamer and those two read 2.4 whole.
inline constexpr int id3v2Version = 4;
inline const QString id3v2VersionArgument = QString::number(id3v2Version);

// Throws std::runtime_error when the file cannot be read or saved.
void finish(const QString& path);

// Whether every character of `text` is one Latin-1 holds.
bool fitsLatin1(const QString& text);

} // namespace Id3TagFinisher
