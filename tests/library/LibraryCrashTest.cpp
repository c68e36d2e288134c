#include "LibraryChild.h"

namespace LibraryChild {
void saveLoop(const QString&) { }
}
