/*
 * Turns the file type box at the start of an MP4 into an M4B one by overwriting four-byte brand
 * codes through a read-write file handle. The first 16 bytes decide whether there is anything to
 * do, and each refusal is thrown as an error whose localised text is built from its case and size.
 */
#include "mp4/FtypPatcher.h"

#include "mp4/MP4BoxIO.h"
#include "mp4/Mp4FileHandle.h"
#include "platform/Localization.h"

// description() reads m_case and m_size, so both must stay declared before m_what in the class.
FtypPatcherError::FtypPatcherError(Case c, quint32 size)
    : m_case(c)
    , m_size(size)
    , m_what(description().toStdString())
{
}

QString FtypPatcherError::description() const
{
    switch (m_case) {
    case Case::invalidFtypSize:
        return Localization::text(QStringLiteral("mp4.ftyp.invalidSize"), QStringLiteral("Invalid ftyp atom size: %1"),
                                  QStringLiteral("Error for a malformed MP4 file-type box; %1 is its size"))
            .arg(m_size);
    case Case::fileTooSmall:
        return Localization::text(QStringLiteral("mp4.ftyp.fileTooSmall"),
                                  QStringLiteral("File too small to contain ftyp atom"),
                                  QStringLiteral("Error when a file is too short to be an MP4 file"));
    case Case::noFtypAtom:
        return Localization::text(QStringLiteral("mp4.ftyp.missing"), QStringLiteral("First atom is not ftyp"),
                                  QStringLiteral("Error when a file does not start with an MP4 file-type box"));
    }
    return {};
}

namespace FtypPatcher {

void patchMajorBrandToM4B(const QString& path)
{
    static const QByteArray m4b("M4B ");
    Mp4FileHandle file(path, Mp4FileHandle::Mode::ReadWrite);
    const QByteArray head = file.readAt(0, 16);
    if (head.size() < 16)
        throw FtypPatcherError(FtypPatcherError::Case::fileTooSmall);
    if (head.mid(4, 4) != "ftyp")
        throw FtypPatcherError(FtypPatcherError::Case::noFtypAtom);
    // A file whose major brand is already M4B is left as it is, compatible brands included.
    if (head.mid(8, 4) == m4b)
        return;
    file.writeAt(8, m4b);
    const quint32 size = MP4BoxIO::readUInt32(head, 0);
    if (size < 16 || size > 4096)
        throw FtypPatcherError(FtypPatcherError::Case::invalidFtypSize, size);
    // Compatible brands follow size, type, major brand and minor version, hence 16. A box of 24
    // bytes is checked at 16 and 20.
    for (quint32 p = 16; p + 4 <= size; p += 4) {
        if (file.readAt(p, 4) == "M4A ")
            file.writeAt(p, m4b);
    }
    file.close();
}

} // namespace FtypPatcher
