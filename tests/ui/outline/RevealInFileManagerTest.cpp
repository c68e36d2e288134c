/*
 * Checks the reveal with both of its ways out replaced: the request to the file manager and the
 * handler that opens a URL. What the replacements return steers the code down one road or another,
 * and the returned message box, null when no alert is shown, tells where it ended. The
 * replacements are static, so each test installs its own before the call and resets them when
 * done.
 */
#include "ui/components/LinkOpener.h"
#include "ui/outline/RevealInFileManager.h"

#include <QApplication>
#include <QClipboard>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

// The three roads of a reveal: the file manager on the bus, the folder
// through the desktop's handler, and at last the path to copy.
TEST(RevealInFileManager, TakesTheFirstRoadThatWorksAndElseShowsThePathToCopy)
{
    struct Case {
        const char* what;
        bool busAnswers;
        bool handlerOpens;
        bool folderOpened;
        bool alertShown;
    };
    // folderOpened says that the handler was asked, not that it succeeded: in the third case it
    // refuses, yet the folder is still recorded.
    const Case cases[] = {
        {"the file manager shows the items", true, true, false, false},
        {"no file manager on the bus: the folder opens", false, true, true, false},
        {"neither: the path is shown with Copy", false, false, true, true},
    };
    const QString path = QStringLiteral("/books/The Long Winter/part 1.mp3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<QStringList> asked;
        QList<QUrl> opened;
        RevealInFileManager::setShowItems([&](const QStringList& uris) {
            asked << uris;
            return c.busAnswers;
        });
        LinkOpener::setHandler([&](const QUrl& url) {
            opened << url;
            return c.handlerOpens;
        });
        QWidget window;
        window.show();
        QMessageBox* box = revealInFileManager({QUrl::fromLocalFile(path), QUrl(QStringLiteral("https://x.org/a"))}, &window);
        // Reset before the first ASSERT, which could leave the test early. The lambdas refer to
        // variables of this loop pass and must not stay installed after it.
        RevealInFileManager::resetShowItems();
        LinkOpener::resetHandler();

        ASSERT_EQ(asked.size(), 1);
        // The file manager gets encoded URIs, so the space in "part 1.mp3" arrives as %20.
        EXPECT_EQ(asked[0], QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)}) << "local files only";
        // The handler is given the folder that holds the file, not the file itself.
        EXPECT_EQ(opened, c.folderOpened ? QList<QUrl>{QUrl::fromLocalFile(QStringLiteral("/books/The Long Winter"))}
                                         : QList<QUrl>{});
        ASSERT_EQ(box != nullptr, c.alertShown);
        if (!box)
            continue;
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->informativeText(), path);
        auto* copy = box->findChild<QPushButton*>(QStringLiteral("link.copy"));
        ASSERT_NE(copy, nullptr);
        // Emptied first, so the check below cannot pass on text that was already there.
        QApplication::clipboard()->clear();
        QTest::mouseClick(copy, Qt::LeftButton);
        EXPECT_EQ(QApplication::clipboard()->text(), path);
    }
}

TEST(RevealInFileManager, NothingLocalIsNothingToReveal)
{
    int asked = 0;
    RevealInFileManager::setShowItems([&](const QStringList&) {
        ++asked;
        // A refusal would send a real reveal on to the folder and then the alert. The null results
        // and the zero count show that these calls end before the first road.
        return false;
    });
    EXPECT_EQ(revealInFileManager({QUrl(QStringLiteral("https://x.org/a"))}), nullptr);
    EXPECT_EQ(revealInFileManager({}), nullptr);
    RevealInFileManager::resetShowItems();
    EXPECT_EQ(asked, 0);
}

// Each fallback alert (no file manager, no program for a link) closes with
// Escape, as its OK does.
TEST(RevealInFileManager, TheFallbackAlertsCloseWithEscape)
{
    QWidget window;
    window.show();
    // With both roads refusing, each of the two calls below has to fall back to its alert.
    LinkOpener::setHandler([](const QUrl&) { return false; });
    RevealInFileManager::setShowItems([](const QStringList&) { return false; });
    const std::function<QMessageBox*()> alerts[] = {
        [&] { return revealInFileManager({QUrl::fromLocalFile(QStringLiteral("/books/a.m4b"))}, &window); },
        [&] {
            return LinkOpener::openOrShowAddress(QUrl(QStringLiteral("https://example.org/privacy")),
                                                 {QStringLiteral("Privacy Policy"),
                                                  QStringLiteral("No program could be opened for this link."),
                                                  QStringLiteral("https://example.org/privacy")},
                                                 &window);
        },
    };
    for (const auto& open : alerts) {
        // Closing may delete the box, in which case QPointer becomes null. A deleted box and a
        // hidden one both count as closed.
        QPointer<QMessageBox> box = open();
        ASSERT_NE(box, nullptr);
        ASSERT_TRUE(box->isVisible());
        QTest::keyClick(box, Qt::Key_Escape);
        EXPECT_TRUE(!box || !box->isVisible());
    }
    RevealInFileManager::resetShowItems();
    LinkOpener::resetHandler();
}
