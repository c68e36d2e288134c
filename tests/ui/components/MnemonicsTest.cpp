#include "ui/components/Mnemonics.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

TEST(Mnemonics, DialogButtonsGetLettersUniqueInTheDialogAsTheyShow)
{
    Mnemonics::DialogWatcher::install();
    struct Case {
        QString accept;
        QString reject;
        QString acceptMarked;
        QString rejectMarked;
    };
    const Case cases[] = {
        {QStringLiteral("Join"), QStringLiteral("Cancel"), QStringLiteral("&Join"), QStringLiteral("&Cancel")},
        {QStringLiteral("Create"), QStringLiteral("Cancel"), QStringLiteral("C&reate"), QStringLiteral("&Cancel")},
        {QStringLiteral("Update"), QStringLiteral("Cancel"), QStringLiteral("&Update"), QStringLiteral("&Cancel")},
        // A letter a text already marks is kept and not given again.
        {QStringLiteral("Save && Close"), QStringLiteral("&Stay"), QStringLiteral("Save && &Close"), QStringLiteral("&Stay")},
    };
    for (const Case& c : cases) {
        QMessageBox box(QMessageBox::Question, QStringLiteral("Title"), QStringLiteral("Text"));
        QPushButton* accept = box.addButton(c.accept, QMessageBox::AcceptRole);
        QPushButton* reject = box.addButton(c.reject, QMessageBox::RejectRole);
        box.open();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&box));
        EXPECT_EQ(accept->text(), c.acceptMarked);
        EXPECT_EQ(reject->text(), c.rejectMarked);
        if (c.accept == QStringLiteral("Join")) {
            // Alt and the letter press the button.
            QSignalSpy pressed(accept, &QPushButton::clicked);
            QTest::keyClick(&box, Qt::Key_J, Qt::AltModifier);
            QTest::qWait(300); // a mnemonic presses the button with a short animation
            EXPECT_EQ(pressed.count(), 1);
        }
        box.close();
    }
}

TEST(Mnemonics, EachTextTakesTheFirstFreeLetterWordStartsFirst)
{
    EXPECT_EQ(Mnemonics::marked({QStringLiteral("Cancel"), QStringLiteral("Create"), QStringLiteral("Copy Path")}),
              (QStringList{QStringLiteral("&Cancel"), QStringLiteral("C&reate"), QStringLiteral("Copy &Path")}));
    EXPECT_EQ(Mnemonics::marked({QStringLiteral("OK")}, {QChar(u'o'), QChar(u'k')}), QStringList{QStringLiteral("OK")});
    EXPECT_EQ(Mnemonics::markedLetter(QStringLiteral("Save && &Close")), QChar(u'c'));
    EXPECT_TRUE(Mnemonics::markedLetter(QStringLiteral("Save && Close")).isNull());
    // Texts without letter case take a free Latin letter in brackets, before a closing ellipsis.
    EXPECT_EQ(Mnemonics::marked({QStringLiteral("ファイル"), QStringLiteral("開く…"), QStringLiteral("Tolvane"),
                                 QStringLiteral("편집")}),
              (QStringList{QStringLiteral("ファイル(&A)"), QStringLiteral("開く(&B)…"), QStringLiteral("&Tolvane"),
                           QStringLiteral("편집(&C)")}));
    // With the English texts beside them they take the English letters where free.
    EXPECT_EQ(Mnemonics::marked({QStringLiteral("ファイル"), QStringLiteral("編集"), QStringLiteral("表示")}, {},
                                {QStringLiteral("File"), QStringLiteral("Edit"), QStringLiteral("Fetch")}),
              (QStringList{QStringLiteral("ファイル(&F)"), QStringLiteral("編集(&E)"), QStringLiteral("表示(&T)")}));
}
