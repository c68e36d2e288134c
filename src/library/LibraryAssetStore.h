#pragma once

#include "model/BookSnapshot.h"
#include "model/BookStateDTO.h"
#include "model/Bookmark.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// Moves the images of a book (the cover, each chapter's artwork, the artwork
// of the chapter marks inside its tracks) out of the stored state into files
// named by their content, and puts them back when the state is read.
//
// Reference keys: "cover", "bookmark/<chapter id>", "marker/<chapter id>/<mark id>"
// (identifiers upper-case). Asset names: the first 16 lower-case hex digits of
// the SHA-256 of the bytes, then ".png" (PNG signature) or ".jpg".
namespace LibraryAssetStore {

using AssetFiles = QMap<QString, QByteArray>; // asset name -> bytes
using AssetRefs = QMap<QString, QString>;     // reference key -> asset name
using Loader = std::function<std::optional<QByteArray>(const QString& assetName)>;

struct Extraction {
    BookStateDTO state; // without the images that `refs` names
    AssetFiles files;
    AssetRefs refs;
};

Extraction extractAssets(const BookStateDTO& state);
BookStateDTO restoreAssets(const BookStateDTO& stored, const AssetRefs& refs, const Loader& loader);

// Strips the images of `bookmarks` and `metadata` in place; fills `files` and `refs`.
void extractAssets(QList<Bookmark>& bookmarks, BookSnapshot& metadata, AssetFiles& files, AssetRefs& refs);
// Puts back every image that `refs` names, read through `loader`.
void restoreAssets(QList<Bookmark>& bookmarks, BookSnapshot& metadata, const AssetRefs& refs, const Loader& loader);

// Records a present, non-empty image under `key`; false (nothing changed) otherwise.
bool storeAsset(const std::optional<QByteArray>& image, const QString& key, AssetFiles& files, AssetRefs& refs);
QString assetFileName(const QByteArray& image);
QString fileExtension(const QByteArray& image);
QString hexString(const QByteArray& digest);

// Whether `name` has the exact form of an asset name; anything else (a
// damaged or copied-in record naming "../x") is treated as missing.
bool isValidAssetName(const QString& name);

QString coverKey();
QString bookmarkKey(const QUuid& chapterID);
QString markerKey(const QUuid& chapterID, const QUuid& markID);

} // namespace LibraryAssetStore
