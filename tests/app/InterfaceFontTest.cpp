// The faces the windows draw with follow the interface language: a live
// switch gives exactly the fonts a start in that language gives, whatever
// language the application started in and whatever LANG the session has.
// A start is a child process of this test program (the process-wide language
// manager is made once per process), with the LANG of a desktop in the
// language it starts in.

#include "app/InterfaceFont.h"
#include "AppTestSupport.h"
#include "ProcessBounds.h"
#include "app/AppController.h"
#include "app/LocalizationManager.h"
#include "app/MainWindow.h"
#include "platform/Localization.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRawFont>
#include <QSettings>
#include <QTest>
#include <QTextLayout>
#include <gtest/gtest.h>

#include <cstdio>

namespace interface_font_test {

constexpr const char* startVariable = "TOLVANE_FONT_START";
constexpr const char* switchVariable = "TOLVANE_FONT_SWITCH";

// The faces `font` draws a line of the language with, run by run.
QString facesOf(const QFont& font, const QString& language)
{
    const QString sample = language == QLatin1String("ja") ? QStringLiteral("日本語の設定 12.1 kbps (M4B)")
                                                          : QStringLiteral("Русские настройки 12,1 кбит/с (M4B)");
    QTextLayout layout(sample, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun& run : layout.glyphRuns())
        faces << run.rawFont().familyName() + QLatin1Char('/') + QString::number(run.rawFont().pixelSize());
    return faces.join(QLatin1Char(','));
}

// "FONT <widget> <face> <size> <faces of a line>" for the named labels,
// buttons and menus of the main window, and the application font.
QStringList fontLines(MainWindow* window, const QString& language)
{
    QMap<QString, QFont> fonts;
    fonts.insert(QStringLiteral("application"), QApplication::font());
    fonts.insert(QStringLiteral("menuBar"), window->menuBar()->font());
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->objectName().isEmpty() || widget->objectName().startsWith(QLatin1String("qt_")))
            continue;
        if (qobject_cast<QLabel*>(widget) || qobject_cast<QAbstractButton*>(widget) || qobject_cast<QMenu*>(widget))
            fonts.insert(widget->objectName(), widget->font());
    }
    QStringList lines;
    for (auto it = fonts.cbegin(); it != fonts.cend(); ++it) {
        const QFontInfo info(it.value());
        lines << QStringLiteral("FONT %1 %2 %3 %4")
                     .arg(it.key(), info.family().replace(QLatin1Char(' '), QLatin1Char('_')))
                     .arg(info.pointSizeF())
                     .arg(facesOf(it.value(), language).replace(QLatin1Char(' '), QLatin1Char('_')));
    }
    return lines;
}

// The session of a desktop in `language`: its LANG, nothing overriding it.
QProcessEnvironment desktopIn(const QString& language)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE", "FC_LANG"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), language == QLatin1String("ja") ? QStringLiteral("ja_JP.UTF-8")
                                                                       : QStringLiteral("ru_RU.UTF-8"));
    return env;
}

// The FONT lines of one start in `start` (and a live switch to `switchTo`).
QMap<QString, QString> startAndRead(const QString& start, const QString& switchTo = {})
{
    QProcess child;
    QProcessEnvironment env = desktopIn(start);
    env.insert(QString::fromLatin1(startVariable), start);
    if (!switchTo.isEmpty())
        env.insert(QString::fromLatin1(switchVariable), switchTo);
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=InterfaceFontChild.*")});
    QMap<QString, QString> fonts;
    if (!child.waitForFinished(120000)) {
        ADD_FAILURE() << start.toStdString() << " did not finish";
        return fonts;
    }
    const QString output = QString::fromUtf8(child.readAll());
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
    for (const QString& line : output.split(QLatin1Char('\n'))) {
        const QStringList parts = line.trimmed().split(QLatin1Char(' '));
        if (parts.size() == 5 && parts.first() == QLatin1String("FONT"))
            fonts.insert(parts.at(1), parts.mid(2).join(QLatin1Char(' ')));
    }
    return fonts;
}

} // namespace interface_font_test

// Runs in the child only: starts the application in the saved language,
// switches live where asked and prints the fonts of the main window.
TEST(InterfaceFontChild, PrintsTheFontsOfTheMainWindow)
{
    using namespace interface_font_test;
    const QString start = qEnvironmentVariable(startVariable);
    if (start.isEmpty())
        GTEST_SKIP() << "started by InterfaceFont.ALiveSwitchDrawsWithTheFontsOfAStartInTheLanguage";
    saveChosenLanguage(start);
    IsolatedSettings prefs;
    auto controller = startQuietController(prefs.store);
    MainWindow* window = controller->mainWindow();
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->isStartUpFinished(); }, 20000));
    QString language = start;
    if (const QString to = qEnvironmentVariable(switchVariable); !to.isEmpty()) {
        LocalizationManager::shared().setLanguage(to);
        language = to;
        ASSERT_TRUE(QTest::qWaitFor([&] { return Localization::shared().language() == to; }, workBoundMs));
    }
    QCoreApplication::processEvents();
    for (const QString& line : fontLines(window, language))
        std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
    controller.reset();
}

// Started in Japanese on a Japanese desktop and switched to Russian, the
// windows draw as a start in Russian on a Russian desktop does; and the
// other way round.
TEST(InterfaceFont, ALiveSwitchDrawsWithTheFontsOfAStartInTheLanguage)
{
    using namespace interface_font_test;
    if (qEnvironmentVariableIsSet(startVariable))
        GTEST_SKIP() << "this is a child run";
    for (const auto& [from, to] : {std::pair{QStringLiteral("ja"), QStringLiteral("ru")},
                                   std::pair{QStringLiteral("ru"), QStringLiteral("ja")}}) {
        SCOPED_TRACE((from + QStringLiteral(" -> ") + to).toStdString());
        const QMap<QString, QString> switched = startAndRead(from, to);
        const QMap<QString, QString> started = startAndRead(to);
        ASSERT_TRUE(switched.contains(QStringLiteral("application")));
        ASSERT_GT(started.size(), 3);
        QStringList differ;
        for (auto it = started.cbegin(); it != started.cend(); ++it)
            if (switched.contains(it.key()) && switched.value(it.key()) != it.value())
                differ << it.key() + QStringLiteral(": ") + switched.value(it.key()) + QStringLiteral(" after the switch, ")
                              + it.value() + QStringLiteral(" at a start");
        EXPECT_TRUE(differ.isEmpty()) << differ.join(QLatin1Char('\n')).toStdString();
    }
}

// A widget that set a font of its own (a bold title made from the font of
// the language it was made in) takes the new language's family at a live
// switch; its size and weight stay, and a monospaced face is left alone.
TEST(InterfaceFont, AWidgetWithAFontOfItsOwnFollowsASwitch)
{
    const QString before = Localization::shared().language();
    InterfaceFont::apply(QStringLiteral("ja"));
    const QString ja = QApplication::font().families().value(0);
    QLabel title;
    QFont bold = QApplication::font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 3);
    title.setFont(bold);
    QLabel code;
    QFont mono = QApplication::font();
    mono.setFamilies({QStringLiteral("Monospace")});
    code.setFont(mono);
    ASSERT_EQ(title.font().families().value(0), QApplication::font().families().value(0));

    InterfaceFont::apply(QStringLiteral("ru"));
    const QString ru = QApplication::font().families().value(0);
    if (ru == ja) {
        InterfaceFont::apply(before);
        GTEST_SKIP() << "the desktop's face is the same in Japanese and Russian (" << ru.toStdString() << ")";
    }
    EXPECT_EQ(title.font().families().value(0), ru);
    EXPECT_TRUE(title.font().bold());
    EXPECT_EQ(title.font().pointSizeF(), bold.pointSizeF());
    EXPECT_EQ(code.font().families().value(0), QStringLiteral("Monospace"));
    InterfaceFont::apply(before);
}

// The family follows the language the interface speaks, not the session's// The family follows the language the interface speaks, not the session's
// locale: a generic family becomes the language's face; a family the desktop
// names stays where it is installed.
TEST(InterfaceFont, TheFamilyIsTheLanguagesChoice)
{
    const QString ja = InterfaceFont::familyFor(QStringLiteral("Sans Serif"), QStringLiteral("ja"));
    const QString ru = InterfaceFont::familyFor(QStringLiteral("Sans Serif"), QStringLiteral("ru"));
    const QString zh = InterfaceFont::familyFor(QStringLiteral("Sans Serif"), QStringLiteral("zh-Hans"));
    EXPECT_FALSE(ru.isEmpty());
    // With a CJK set installed, Japanese and Chinese take their own faces.
    if (QFontDatabase::families().contains(QStringLiteral("Noto Sans CJK JP"))) {
        EXPECT_EQ(ja, QStringLiteral("Noto Sans CJK JP"));
        EXPECT_EQ(zh, QStringLiteral("Noto Sans CJK SC"));
        EXPECT_NE(ru, ja);
    }
    if (QFontDatabase::families().contains(QStringLiteral("DejaVu Sans"))) {
        EXPECT_EQ(InterfaceFont::familyFor(QStringLiteral("DejaVu Sans"), QStringLiteral("ja")),
                  QStringLiteral("DejaVu Sans"));
    }
    // Size and style stay; the desktop's family stays behind as a fallback.
    QFont desktop(QStringLiteral("Sans Serif"), 11, QFont::DemiBold);
    const QFont font = InterfaceFont::forLanguage(desktop, QStringLiteral("ja"));
    EXPECT_EQ(font.families().value(0), ja);
    EXPECT_TRUE(font.families().contains(QStringLiteral("Sans Serif")));
    EXPECT_EQ(font.pointSize(), 11);
    EXPECT_EQ(font.weight(), QFont::DemiBold);
}
