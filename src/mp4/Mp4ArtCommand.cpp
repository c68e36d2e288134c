// mp4art: removes or adds the cover. In a file of its own, as the only tool
// command that needs the image library.

#include "mp4/Mp4ToolCommands.h"

#include "mp4/Mp4ItemList.h"
#include "mp4/Mp4ToolCommandSupport.h"

#include <QFile>
#include <QImage>

#include <optional>

namespace Mp4ToolCommands {

// Takes the type from the leading signature bytes, not from the file name, so a PNG named .jpg is
// still stored as PNG.
Mp4ItemList::ItemData coverItem(const QString& imagePath)
{
    QFile in(imagePath);
    if (!in.open(QIODevice::ReadOnly))
        throw UsageError{QStringLiteral("cannot read the image '%1': %2").arg(imagePath, in.errorString())};
    const QByteArray image = in.readAll();
    if (image.isEmpty())
        throw UsageError{QStringLiteral("the image '%1' is empty").arg(imagePath)};
    quint32 type = 0;
    if (image.startsWith("\xFF\xD8\xFF"))
        type = Mp4ItemList::Jpeg;
    else if (image.startsWith("\x89PNG\r\n\x1A\n"))
        type = Mp4ItemList::Png;
    else
        throw UsageError{QStringLiteral("the image '%1' is neither JPEG nor PNG").arg(imagePath)};
    // A right signature does not prove a whole image, so it is decoded once as a test; the item
    // keeps the file's original bytes, not a re-encoded picture.
    if (QImage::fromData(image).isNull())
        throw UsageError{QStringLiteral("the image '%1' cannot be decoded").arg(imagePath)};
    return {type, image};
}

int runArt(const QStringList& args, QTextStream&, QTextStream& err)
{
    return guarded(err, "mp4art", [&] {
        const bool remove = args.size() == 2 && args[0] == QLatin1String("--remove");
        const bool add = args.size() == 3 && args[0] == QLatin1String("--add");
        if (!remove && !add)
            throw UsageError{QStringLiteral("usage: mp4art --remove file | mp4art --add image file")};

        std::optional<Mp4ItemList::ItemData> cover;
        // The image is checked before the movie is opened, so a bad image ends the command with
        // the movie untouched.
        if (add)
            cover = coverItem(args[1]);

        Mp4MovieFile movie = openMovie(args.last());
        Mp4Box moov = movie.moov();
        if (remove) {
            Mp4Box* ilst = moov.path({"udta", "meta", "ilst"});
            // Without a cover there is nothing to remove: the command succeeds and skips the
            // commit, so the file is not rewritten.
            if (!ilst || !ilst->container || !Mp4ItemList::remove(*ilst, "covr"))
                return 0;
        } else {
            Mp4ItemList::set(Mp4BoxTree::ensureItemList(moov), "covr", {*cover});
        }
        // The edits above changed only the local tree; this commit hands it over to be written.
        movie.commit([&](qint64) { return moov; });
        return 0;
    });
}

} // namespace Mp4ToolCommands
