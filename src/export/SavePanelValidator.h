#pragma once

// Whether a place chosen in the save dialog can take a build: never the root
// folder, a system folder or a read-only volume, so the user chooses again
// instead of seeing the build fail later.

#include <QString>

#include <stdexcept>

// Refusal of a destination: no write permission (513) for `folderPath`.
class DestinationRefusedError : public std::runtime_error {
public:
    static constexpr int noWritePermissionCode = 513;
    explicit DestinationRefusedError(QString folderPath);
    const QString& folderPath() const { return m_folderPath; }
    int code() const { return noWritePermissionCode; }

private:
    QString m_folderPath;
};

namespace SavePanelValidator {

// The system folders of this platform ("/usr", "/etc", ...); a path equal to
// one of them or inside one is refused.
const QStringList& systemFolders();

// Returns normally when a file may be saved at `chosenPath`; throws
// DestinationRefusedError with the containing folder otherwise. A folder
// whose read-only state cannot be read is accepted.
void validateDestination(const QString& chosenPath);

// The same answer as a flag, with the refusal's folder in `refusedFolder`.
bool isAcceptable(const QString& chosenPath, QString* refusedFolder = nullptr);

}
