#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Reads a built book back with the project's own box reader and ffprobe, for
// the checks of the metadata-writing tests.
namespace BookChecks {

struct Chapter {
    double start = 0;
    QString title;
};

struct Book {
    QByteArray majorBrand;
    QList<QByteArray> topLevel;                 // top-level box types in file order
    QStringList layoutProblems;                 // sizes, one moov, chunk offsets inside mdat
    QMap<QString, QString> texts;               // UTF-8 ilst items by key ("©nam")
    QMap<QString, QByteArray> raw;              // first data value of every ilst item by key
    QMap<QString, QString> freeforms;           // "----" items by name
    int coverCount = 0;                         // covr data values
    quint32 coverType = 0;
    QByteArray cover;
    QList<Chapter> chpl;
    QList<Chapter> quickTime;
    int imageTracks = 0;                        // vide tracks referenced by the audio track's chap
    int imageSamples = 0;
    QByteArray audioLanguage;                   // packed mdhd language as three letters
};

Book read(const QString& path);

bool moovBeforeMdat(const Book& book);

// ffprobe: format duration in seconds, tags and chapters.
double probedDuration(const QString& path);
QJsonObject probedFormatTags(const QString& path);
QList<Chapter> probedChapters(const QString& path);
QJsonObject probedStreamTags(const QString& path, int index);
int probedAttachedPictures(const QString& path);
int probedStreamCount(const QString& path);

// mediainfo: the General track's fields ("Title", "Album", "Performer") and
// the chapter titles of every Menu track in file order (an MP4 shows its
// QuickTime chapter track first, then the Nero list). Empty when mediainfo
// cannot be run.
struct MediaInfo {
    QJsonObject general;
    QList<QStringList> menus;
};
MediaInfo mediaInfo(const QString& path);

// What ffmpeg reports at level "error" while decoding every stream (empty:
// clean), less the empty-picture reports its JPEG parser makes on
// chapter-image tracks.
QString decodeErrors(const QString& path);
// Every sample of every image track, cut out and decoded on its own.
QStringList chapterPictureProblems(const QString& path, const QString& scratchFolder);

// Copies `files` into the folder TOLVANE_KEEP_TEST_OUTPUT names (when it is
// set), each name prefixed with `prefix`, so a person can open them.
void keepForInspection(const QStringList& files, const QString& prefix = {});

// The names of everything in `folder` (hidden entries included).
// The work area's own folders are not counted, only what lies in them.
QStringList entries(const QString& folder);
// The same, every level down, as paths.
QStringList entriesBelow(const QString& folder);

} // namespace BookChecks
