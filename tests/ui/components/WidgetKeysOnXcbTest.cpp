#include "XvfbRerun.h"

#include <gtest/gtest.h>

// The key and focus tests of the shared controls, the editor's boxes and
// pager, the source picker and the About links, once more on a real X server.
TEST(WidgetKeysOnXcb, RunUnderXvfbWhereInstalled)
{
    XvfbRerun::run(QStringLiteral("MinimalistDropdown.MenuOpensOnTheCurrentValueForTheKeyboard"
                                  ":PopupPlacement.*:WindowOwner.*"
                                  ":LookupSourcePicker.ClickReturnAndSpaceOpenTheMenuAtThePicker"
                                  ":CoverPager.LeftAndRightPageWhileFocused"
                                  ":AboutPanelTest.ReturnAndSpaceOpenTheFocusedLink"
                                  ":EditorWindow.CompletingBoxesKeepEveryTypedKey"
                                  ":EditorWindow.LanguageListOpensOnTheNameInTheBox"
                                  ":EditorWindow.OpensTransientForTheWindowItWasOpenedFrom"),
                   QStringLiteral("the widget key tests"), 300000);
}
