#pragma once

#include "export/mp4/MP4BoxIO.h"
#include "export/mp4/MP4MoovReader.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

// Writes a book's tags, chapters and cover into built MP4 files. This part
// holds the items the service writes itself into moov/udta/meta/ilst ("©des",
// "©mvn", "©mvi" and the language atoms), in one moov edit when the moov is
// the last box and through the whole file otherwise.
class DefaultMetadataWritingService {
public:
    using Item = std::pair<QString, QString>; // (key, value)

    static QByteArray makeTextItemAtom(const QByteArray& code, const QString& value);
    // Edits `buffer` along `path` (last step `ilst`); returns the size change.
    static qint64 insertCustomAtoms(const QList<Item>& items, QByteArray& buffer, const QList<BoxRef>& path);
    static void writeCustomAtomsInMoov(const QList<Item>& items, const MP4MoovReader::MoovBuffer& moov,
                                       const QString& path);
    static void writeCustomAtomsInFile(const QList<Item>& items, const QString& path);
    static void writeCustomAtoms(const QList<Item>& items, const QString& path);
    static void writeLanguageAndCustomAtoms(const std::optional<QString>& language, const QList<Item>& items,
                                            const QString& path);
};
