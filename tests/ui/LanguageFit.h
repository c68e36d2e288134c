#pragma once

// A window in a longer (German, Russian) or taller (Japanese) language at the smallest
// size the user can give it: switched, shrunk, settled, grabbed as
// "<name>-<language>-min" and searched for texts that are cut off.

#include "TextFit.h"
#include "platform/Localization.h"
#include "ui/components/ComponentTestSupport.h"

#include <QApplication>
#include <QPointer>
#include <QTest>
#include <gtest/gtest.h>

namespace LanguageFit {

inline QStringList languages()
{
    return {QStringLiteral("de"), QStringLiteral("ru"), QStringLiteral("ja")};
}

// Waits until every shown window has settled: queued relabelling, layouts
// and posted resizes done, nothing moving any more.
inline void settle()
{
    QApplication::processEvents();
    // Waiting runs events, which may close and delete a window further on.
    QList<QPointer<QWidget>> windows;
    for (QWidget* window : QApplication::topLevelWidgets())
        windows << window;
    for (const QPointer<QWidget>& window : windows) {
        if (window && window->isVisible()) {
            const std::string name = window->objectName().toStdString();
            EXPECT_TRUE(TextFit::waitForLayout(window)) << name << " keeps changing";
        }
    }
}

// The smallest size the user can give `window`: its minimum size where one
// is set (by the window, or by its layout's constraint), else its layout's
// minimum.
inline QSize smallestSize(QWidget* window)
{
    window->ensurePolished();
    if (QLayout* layout = window->layout())
        layout->activate();
    const QSize set = window->minimumSize();
    const QSize hint = window->minimumSizeHint();
    return {set.width() > 0 ? set.width() : hint.width(), set.height() > 0 ? set.height() : hint.height()};
}

inline void switchTo(const QString& language)
{
    Localization::shared().setLanguage(language);
    settle();
}

// Shrinks `window` to its smallest size, grabs it and returns the texts it
// cuts off, one line each (empty when every text fits).
inline QString shrinkGrabAndList(QWidget* window, const QString& name, const QString& language,
                                 const QStringList& elidedOnPurpose = {})
{
    window->resize(smallestSize(window));
    settle();
    // A second round: labels that wrap change their height for the new width.
    window->resize(smallestSize(window));
    settle();
    const QString png = ComponentTest::grabToPng(window, name + QLatin1Char('-') + language + QStringLiteral("-min"));
    QString out = TextFit::describe(TextFit::clipped(window, elidedOnPurpose));
    if (png.isEmpty())
        out += QStringLiteral("\n(no picture could be grabbed)");
    return out;
}

// Sets the language back to English when it ends.
struct EnglishAtEnd {
    ~EnglishAtEnd()
    {
        Localization::shared().setLanguage(QStringLiteral("en"));
        QApplication::processEvents();
    }
};

} // namespace LanguageFit
