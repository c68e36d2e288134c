#pragma once

// Return (and Enter) press a focused link button, as Space does. A button
// drawn as a link is no dialog's default button, so without this Return
// would pass it by and press the dialog's default button, or nothing.

class QAbstractButton;

namespace LinkButtonKeys {

// From now on Return and Enter click `button` while it has the focus.
void install(QAbstractButton* button);

} // namespace LinkButtonKeys
