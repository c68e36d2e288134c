/*
 * Opens a removal alert in English, switches the interface language while it is visible, and
 * checks that its texts, buttons and checkbox change in place. The language setting is shared by
 * the whole process, so the test remembers the earlier one and puts it back at the end. Closing
 * the alert must then report exactly one answer.
 */
#include "book/BookmarksViewModel.h"
#include "platform/Localization.h"
#include "ui/MessageBoxConfirmationPresenter.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace {

// The presenter does not hand out its box, so it is looked up among the application's top-level
// windows. Hidden boxes are passed over, and the result is null when none is open.
QMessageBox* openConfirmationBox()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

QStringList confirmationButtonTexts(QMessageBox* box)
{
    QStringList out;
    for (QAbstractButton* b : box->buttons())
        out.append(b->text());
    // Button order depends on the platform's layout, so sorting makes the comparison independent
    // of it.
    out.sort();
    return out;
}

} // namespace

// An alert that is open while the interface language switches shows the new
// language with the same count.
TEST(ConfirmationLanguage, OpenRemoveConfirmationFollowsLanguageSwitch)
{
    Localization& loc = Localization::shared();
    const QString before = loc.language();
    // "qq" has no plural rules of its own, so every count takes the "other" form.
    loc.registerTable(QStringLiteral("qq"),
                      {{QStringLiteral("alert.remove.bookmarks.title#other"), QStringLiteral("Weg mit %ld Kapiteln?")},
                       {QStringLiteral("alert.remove.bookmarks.message#other"), QStringLiteral("%ld Kapiteln gehen.")},
                       {QStringLiteral("alert.button.remove"), QStringLiteral("Weg")},
                       {QStringLiteral("alert.button.cancel"), QStringLiteral("Halt")},
                       {QStringLiteral("alert.dontshow"), QStringLiteral("Nie wieder")}});
    // A fixed starting language is needed because the first check compares English text.
    loc.setLanguage(QStringLiteral("en"));

    MessageBoxConfirmationPresenter presenter;
    int answers = 0;
    presenter.confirm(BookmarksViewModel::removeBookmarksConfirmation(3), [&](bool, bool) { ++answers; });
    QMessageBox* box = openConfirmationBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Remove 3 bookmarks?"));

    loc.setLanguage(QStringLiteral("qq"));
    // Lets updates that wait in the event queue reach the box before its texts are read.
    QCoreApplication::processEvents();
    EXPECT_EQ(box->text(), QStringLiteral("Weg mit 3 Kapiteln?"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("3 Kapiteln gehen."));
    EXPECT_EQ(confirmationButtonTexts(box), (QStringList{"Halt", "Weg"}));
    ASSERT_NE(box->checkBox(), nullptr);
    EXPECT_EQ(box->checkBox()->text(), QStringLiteral("Nie wieder"));

    // Dismissing the box counts as an answer too, and the callback must run once, not once per
    // language or per button.
    box->reject();
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 1);
    loc.setLanguage(before);
}
