/*
 * Decides from the folder of a chosen path whether a build can be saved there. The folder is made
 * absolute and compared with a fixed list, then its volume is checked; a refusal travels as an
 * exception, which isAcceptable turns into a flag.
 */
#include "export/SavePanelValidator.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

// The message is built before the path is moved into the member, since base classes are
// initialised first.
DestinationRefusedError::DestinationRefusedError(QString folderPath)
    : std::runtime_error("no write permission for " + folderPath.toStdString()), m_folderPath(std::move(folderPath))
{
}

namespace SavePanelValidator {

const QStringList& systemFolders()
{
    static const QStringList folders = {
        QStringLiteral("/usr"), QStringLiteral("/bin"),  QStringLiteral("/sbin"), QStringLiteral("/lib"),
        QStringLiteral("/lib32"), QStringLiteral("/lib64"), QStringLiteral("/libx32"), QStringLiteral("/etc"),
        QStringLiteral("/boot"), QStringLiteral("/dev"),  QStringLiteral("/proc"), QStringLiteral("/sys"),
        QStringLiteral("/run"),
    };
    return folders;
}

namespace {
bool savePanelIsSystemPath(const QString& path)
{
    if (path == QLatin1String("/"))
        return true;
    // The added slash makes the match end at a folder name: "/usr/share" is refused, "/usrdata" is
    // not.
    for (const QString& folder : systemFolders())
        if (path == folder || path.startsWith(folder + QLatin1Char('/')))
            return true;
    return false;
}
}

void validateDestination(const QString& chosenPath)
{
    const QString folder = QFileInfo(chosenPath).path();
    const QString standardised = QDir::cleanPath(QDir(folder).absolutePath());
    if (savePanelIsSystemPath(standardised))
        throw DestinationRefusedError(folder);
    // The volume holding the folder (or its nearest existing parent).
    QString probe = standardised;
    // A folder that does not exist yet has no volume to ask about, so the search climbs towards
    // "/", where it stops.
    while (!QFileInfo::exists(probe) && probe != QLatin1String("/"))
        probe = QFileInfo(probe).path();
    const QStorageInfo volume(probe);
    if (!volume.isValid())
        return;
    if (volume.isReadOnly())
        throw DestinationRefusedError(folder);
}

bool isAcceptable(const QString& chosenPath, QString* refusedFolder)
{
    try {
        validateDestination(chosenPath);
        return true;
    } catch (const DestinationRefusedError& e) {
        // The caller's text is written only on refusal and keeps its old value otherwise.
        if (refusedFolder)
            *refusedFolder = e.folderPath();
        return false;
    }
}

}
