// The windows' language fit tests again on a real X server (xvfb-run with
// xcb), where real fonts are measured: DejaVu, Noto CJK and whatever other
// fonts the desktop has installed, not the offscreen platform's.

#include "XvfbRerun.h"

#include <gtest/gtest.h>

TEST(LanguageFitOnX, EveryWindowInGermanRussianAndJapanese)
{
    XvfbRerun::run(QStringLiteral("*GermanAndJapanese*:*InEveryLanguage*:*OpensWithRoomForEightPreviewRows*"
                                  // Under a window manager only: the desktop tier runs it.
                                  "-WindowsOnScreen.*"),
                   QStringLiteral("the language fit tests"), 900000);
}
