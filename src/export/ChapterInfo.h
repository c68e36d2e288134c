#pragma once

// ChapterInfo, one chapter to write into a built file (title, start in
// seconds from the start of that file, optional picture), is defined with the
// chapter encode inputs.
#include "export/encoding/ChapterInput.h"
