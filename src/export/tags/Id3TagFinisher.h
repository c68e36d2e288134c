#pragma once

#include <QString>

// What ffmpeg's ID3 writer cannot do, done to an MP3 file it has just
// written: the comment it writes as a user text frame ("TXXX:comment")
// becomes the comment frame (COMM) every reader takes it from; the sort
// orders it writes as user text frames in version 2.3 ("TXXX:title-sort")
// become the sort frames (TSOT, TSOP, TSOA) that readers of 2.3 take them
// from; user text frames that only copy a standard frame (an "ALBUMARTIST"
// beside TPE2, the "USLT" it makes of lyrics) are removed; and the ID3v1 tag
// is written again from the ID3v2 text in Windows-1252, in which readers of
// ID3v1 take its bytes — a character that code page lacks as its Latin
// transliteration, or left out — or goes when nothing is left in it. The
// file's ID3v2 version is kept.
namespace Id3TagFinisher {

// The ID3v2 version every MP3 of ours carries, built or updated: 2.3, the
// version every player and library reads (id3lib, car and portable players
// read no other). Its text frames are UTF-16, with surrogate pairs for the
// characters beyond the first plane (emoji, CJK Extension B); ffmpeg,
// mutagen, TagLib, GStreamer and id3lib read those whole, while mediainfo
// and exiftool read UCS-2 and show them as "??".
inline constexpr int id3v2Version = 3;
inline const QString id3v2VersionArgument = QString::number(id3v2Version);

// Throws std::runtime_error when the file cannot be read or saved.
void finish(const QString& path);

// Whether every character of `text` is one Latin-1 holds.
bool fitsLatin1(const QString& text);

// The bytes of `text` in an ID3v1 field: Windows-1252 where it holds the
// text, else the text transliterated into Latin letters and each character
// Windows-1252 still lacks spelled in ASCII or left out; empty when nothing
// is left. Not cut to the field's 30 bytes.
QByteArray id3v1Text(const QString& text);

} // namespace Id3TagFinisher
