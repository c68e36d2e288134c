#pragma once

#include <QString>

namespace PrivateFolder {

// Creates the folder `path` (its missing parents as usual) so that only this
// user can enter it: work folders hold copies of a user's books. An existing
// folder is accepted when it belongs to the user, and its mode is narrowed.
// False when the folder cannot be made private.
bool make(const QString& path);

} // namespace PrivateFolder
