/*
 * Tests the About panel and the data it is built from. The plain tests check how name, version
 * line, links and credits come out of bundle values, build values and the current language. The
 * fixture tests hand a config to the one panel held by the shared controller, let events run, then
 * find widgets by object name and compare texts, geometry, focus and opened addresses. Controller,
 * panel, link handler and language outlive a single test, so the fixture sets bundle and mail
 * composer again before each test, and language changes are undone.
 */
#include "Eventually.h"
#include "ui/about/AboutWindowController.h"

#include "ui/about/AboutStyle.h"

#include "platform/BuildInfo.h"
#include "platform/Localization.h"
#include "support/MenuText.h"
#include "ui/about/AboutTestSupport.h"
#include "ui/LanguageFit.h"
#include "ui/components/ComponentTestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The four arguments have the same type, so a swapped pair still compiles: keep the order display
// name, short name, version, build. Passing {} gives a missing value, while QString() gives a
// value that is present but empty; the fallback cases below rely on that difference.
AppBundleInfo aboutBundle(std::optional<QString> display, std::optional<QString> name, std::optional<QString> version,
                          std::optional<QString> build)
{
    return AppBundleInfo {std::move(display), std::move(name), std::move(version), std::move(build)};
}

// Credits keep their order here: the origin first, then the maker. An empty origin leaves the
// first one out, so the maker becomes credit 0.
AboutConfig aboutSampleConfig(const QString& origin = QStringLiteral("Made for Linux"))
{
    AboutConfig config;
    config.appName = QStringLiteral("Tolvane");
    config.privacyURL = QUrl(QStringLiteral("https://example.org/privacy"));
    config.termsURL = QUrl(QStringLiteral("https://example.org/license"));
    if (!origin.isEmpty())
        config.credits.emplace_back(AboutConfig::Credit::Role::madeIn, origin);
    config.credits.emplace_back(AboutConfig::Credit::Role::madeBy, QStringLiteral("merrowin"));
    return config;
}

// Returns a marker text when no QLabel has that object name, so a comparison fails with a readable
// message instead of dereferencing null.
QString aboutLabelText(QWidget* root, const char* name)
{
    auto* label = root->findChild<QLabel*>(QLatin1String(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

// The About panel of the process, showing `config` with fixed build values.
class AboutPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The controller is shared by the whole process and a test may have given it another
        // bundle, so the fixed values are set again before each test.
        controller().setBundleInfo(
            aboutBundle(QStringLiteral("Tolvane"), {}, QStringLiteral("1.2.3"), QStringLiteral("77")));
        // The lambda reads mailURL when the composer is called, not now, so a test can change or
        // reset the member after the panel is shown.
        controller().setMailComposer([this]() -> std::optional<QUrl> { return mailURL; });
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/tolvane.svg")));
    }
    void TearDown() override
    {
        // The window is null until a panel has been made. Hiding leaves the panel with the
        // controller, so the next test may get the same one, with its position kept.
        if (controller().window())
            controller().window()->hide();
        // The composer holds a pointer to this fixture, which is destroyed after the test, so it
        // must not stay in the shared controller.
        controller().setMailComposer({});
    }
    static AboutWindowController& controller() { return AboutWindowController::shared(); }
    AboutPanel* show(const AboutConfig& config)
    {
        controller().show(config);
        // Lets pending layout and show events run, so that callers read settled sizes and
        // positions.
        QApplication::processEvents();
        return controller().window();
    }

    // What the composer answers; empty stands for a draft that could not be made.
    std::optional<QUrl> mailURL = QUrl(QStringLiteral("mailto:help@example.org?subject=x"));
};

} // namespace

// Name and version fall back separately. The name goes from display name to short name to the
// built-in name; in the version line a dash replaces whichever half is missing, so no version with
// build 9 reads "— (9)".
TEST(AboutConfigTest, DisplayNameAndVersionFallBackPartByPart)
{
    struct Case {
        AppBundleInfo info;
        QString name;
        QString version;
    };
    const Case cases[] = {
        {aboutBundle(QStringLiteral("Shown"), QStringLiteral("Short"), QStringLiteral("1.0"), QStringLiteral("5")),
         QStringLiteral("Shown"), QStringLiteral("1.0 (5)")},
        // No display name: the short name.
        {aboutBundle({}, QStringLiteral("Short"), QStringLiteral("1.0"), {}), QStringLiteral("Short"),
         QStringLiteral("1.0 (—)")},
        // Empty strings count as missing.
        {aboutBundle(QString(), QString(), {}, QStringLiteral("9")), QStringLiteral("Tolvane"),
         QStringLiteral("— (9)")},
        {aboutBundle({}, {}, {}, {}), QStringLiteral("Tolvane"), QStringLiteral("— (—)")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(appDisplayName(c.info), c.name);
        EXPECT_EQ(aboutVersionText(c.info), c.version);
        // The standard config has to take its name by the same fallback as appDisplayName, so both
        // are checked against one expected value.
        EXPECT_EQ(AboutConfig::standard(c.info).appName, c.name);
    }
}

TEST(AboutConfigTest, StandardConfigurationComesFromTheBuildAndNamesNoPerson)
{
    const AboutConfig config = AboutConfig::standard(AppBundleInfo::main());
    EXPECT_EQ(config.appName, QString::fromUtf8(BuildInfo::displayName));
    EXPECT_EQ(config.privacyURL, QUrl(QString::fromUtf8(BuildInfo::privacyAddress)));
    EXPECT_EQ(config.termsURL, QUrl(QString::fromUtf8(BuildInfo::licenseAddress)));
    // Stops the test here if the count is wrong, because the lines below index both credits.
    ASSERT_EQ(config.credits.size(), 2u);
    EXPECT_EQ(config.credits[0].role, AboutConfig::Credit::Role::madeIn);
    EXPECT_EQ(config.credits[0].name, QString::fromUtf8(BuildInfo::originLine));
    EXPECT_EQ(config.credits[1].role, AboutConfig::Credit::Role::madeBy);
    EXPECT_EQ(config.credits[1].name, QString::fromUtf8(BuildInfo::authorCredit));
    // Each call makes new credits.
    EXPECT_NE(AboutConfig::standard().credits[0].id, AboutConfig::standard().credits[0].id);
    EXPECT_EQ(AppBundleInfo::main().shortVersion, QStringLiteral(TOLVANE_VERSION));

    // Addresses that are empty or no URL give no link.
    EXPECT_EQ(AboutAddresses::url(QString()), std::nullopt);
    EXPECT_EQ(AboutAddresses::url(QStringLiteral("  ")), std::nullopt);
    // Text with a space and no scheme must give no value rather than an invalid URL.
    EXPECT_EQ(AboutAddresses::url(QStringLiteral("no address")), std::nullopt);
    EXPECT_EQ(AboutAddresses::url(QStringLiteral("https://example.org/x")),
              QUrl(QStringLiteral("https://example.org/x")));
}

TEST_F(AboutPanelTest, ShowsNameVersionMakerAndLinks)
{
    AboutPanel* panel = show(aboutSampleConfig());
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->width(), 334);
    // The mnemonic mark is stripped before comparing, so this check does not depend on which
    // letter carries it.
    EXPECT_EQ(withoutMnemonic(panel->windowTitle()), QStringLiteral("About Tolvane"));
    EXPECT_EQ(aboutLabelText(panel, "about.name"), QStringLiteral("Tolvane"));
    // The label holds rich text, so text() returns the markup itself. The non-breaking space keeps
    // the number on the same line as its caption.
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("about.version"))->text(),
              QStringLiteral("<b>Version:</b>&nbsp;1.2.3 (77)"));
    EXPECT_EQ(aboutLabelText(panel, "about.author"), QStringLiteral("By merrowin"));
    EXPECT_EQ(aboutLabelText(panel, "about.origin"), QStringLiteral("Made for Linux"));
    EXPECT_EQ(withoutMnemonic(panel->findChild<QAbstractButton*>(QStringLiteral("about.privacy"))->text()),
              QStringLiteral("Privacy Policy"));
    EXPECT_EQ(withoutMnemonic(panel->findChild<QAbstractButton*>(QStringLiteral("about.terms"))->text()),
              QStringLiteral("Terms of Use"));
    auto* mail = panel->findChild<QToolButton*>(QStringLiteral("about.email"));
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->toolTip(), QStringLiteral("Email: ") + QString::fromUtf8(BuildInfo::supportAddress));
    EXPECT_EQ(panel->findChild<QToolButton*>(QStringLiteral("about.website"))->accessibleName(),
              QStringLiteral("Open Website"));
    EXPECT_FALSE(panel->findChild<QLabel*>(QStringLiteral("about.icon"))->pixmap().isNull());
    // English link texts fit on one line.
    for (auto* link : panel->findChildren<AboutLinkButton*>())
        EXPECT_EQ(link->height(), link->sizeHint().height()) << link->objectName().toStdString();
    EXPECT_FALSE(ComponentTest::grabToPng(panel, QStringLiteral("about-panel")).isEmpty());

    // A missing build number reads "(—)".
    controller().setBundleInfo(aboutBundle({}, {}, QStringLiteral("1.2.3"), {}));
    // The new bundle appears after another show. Widgets found earlier belong to the replaced
    // content, so the label is looked up afresh.
    panel = show(aboutSampleConfig());
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("about.version"))->text(),
              QStringLiteral("<b>Version:</b>&nbsp;1.2.3 (—)"));
}

TEST_F(AboutPanelTest, ChoosingItTwiceRefreshesTheSamePanelInPlaceAndRaisesIt)
{
    AboutPanel* first = show(aboutSampleConfig());
    // A QPointer turns null when its object is destroyed, which lets the test prove below that the
    // old content is really deleted and not just detached.
    const QPointer<AboutView> firstView = first->view();
    first->move(first->pos() + QPoint(37, 23));
    // The position is read back after the move rather than computed, so it holds where the window
    // really is.
    const QPoint moved = first->pos();
    // Closing only hides it.
    first->close();
    EXPECT_FALSE(first->isVisible());

    AboutConfig renamed = aboutSampleConfig();
    renamed.appName = QStringLiteral("Renamed");
    AboutPanel* second = show(renamed);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(second->isVisible());
    EXPECT_EQ(second->pos(), moved);
    EXPECT_EQ(aboutLabelText(second, "about.name"), QStringLiteral("Renamed"));
    EXPECT_EQ(second->findChildren<AboutView*>().size(), 1); // the old content is gone, not stacked
    // processEvents does not reliably carry out deleteLater outside a running event loop, so the
    // deferred deletions are sent by hand before the pointer is checked.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(firstView.isNull());
    EXPECT_TRUE(QTest::qWaitForWindowActive(second));

    // topLevelWidgets lists hidden windows as well, so a second panel left behind unseen would
    // also be counted.
    int panels = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        panels += qobject_cast<AboutPanel*>(w) ? 1 : 0;
    EXPECT_EQ(panels, 1);
}

TEST_F(AboutPanelTest, MissingLinksCloseUpAndLongTextsGrowOnlyInHeight)
{
    AboutPanel* withLinks = show(aboutSampleConfig());
    const int full = withLinks->height();
    // Taken as a copy, since the label goes away when the next show replaces the content.
    const QRect authorWithLinks = withLinks->findChild<QLabel*>(QStringLiteral("about.author"))->geometry();

    AboutConfig bare = aboutSampleConfig();
    bare.privacyURL.reset();
    bare.termsURL.reset();
    AboutPanel* panel = show(bare);
    EXPECT_EQ(panel->findChild<QAbstractButton*>(QStringLiteral("about.privacy")), nullptr);
    EXPECT_EQ(panel->findChild<QAbstractButton*>(QStringLiteral("about.terms")), nullptr);
    // The column closes up: the maker line stays where it was, nothing
    // below it, and the panel does not grow (the icon column may set its height).
    EXPECT_EQ(panel->findChild<QLabel*>(QStringLiteral("about.author"))->geometry(), authorWithLinks);
    EXPECT_LE(panel->height(), full);
    EXPECT_EQ(panel->width(), 334);

    const QString longOrigin = QStringLiteral("Made with patience in a small workshop by the sea, far from any city");
    panel = show(aboutSampleConfig(longOrigin));
    EXPECT_GT(panel->height(), full);
    EXPECT_EQ(panel->width(), 334);
    // Equal minimum and maximum widths fix the width, so a long origin line has to wrap and can
    // add height but no width.
    EXPECT_EQ(panel->minimumWidth(), 334);
    EXPECT_EQ(panel->maximumWidth(), 334); // not resizable
    EXPECT_EQ(panel->maximumHeight(), panel->height());
    // Every child stays inside the panel.
    for (QWidget* child : panel->findChildren<QWidget*>()) {
        if (child->isVisible()) {
            // Maps the child's right edge into panel coordinates: a child 300 wide that starts at
            // x 20 gives 320, which is within 334.
            EXPECT_LE(child->mapTo(panel, QPoint(child->width(), 0)).x(), 334) << child->objectName().toStdString();
        }
    }
    ComponentTest::grabToPng(panel, QStringLiteral("about-panel-long-origin"));

    // No origin credit: no origin row and no website or e-mail button.
    panel = show(aboutSampleConfig(QString()));
    // The website and e-mail buttons depend on the origin credit, so all three must be gone
    // together.
    EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("about.originRow")), nullptr);
    EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("about.website")), nullptr);
    EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("about.email")), nullptr);
}

TEST_F(AboutPanelTest, ButtonsAndLinksOpenTheirAddresses)
{
    RecordedLinks links;
    AboutPanel* panel = show(aboutSampleConfig());
    QTest::mouseClick(panel->findChild<QToolButton*>(QStringLiteral("about.website")), Qt::LeftButton);
    QTest::mouseClick(panel->findChild<QToolButton*>(QStringLiteral("about.email")), Qt::LeftButton);
    QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("about.privacy")), Qt::LeftButton);
    QTest::mouseClick(panel->findChild<QAbstractButton*>(QStringLiteral("about.terms")), Qt::LeftButton);
    // One comparison covers order, addresses and count: a click that opens nothing or opens twice
    // also fails it. The second entry is what the composer returned, not an address built from the
    // support address.
    EXPECT_EQ(links.opened,
              (QList<QUrl> {QUrl(QString::fromUtf8(BuildInfo::websiteAddress)), *mailURL,
                            QUrl(QStringLiteral("https://example.org/privacy")),
                            QUrl(QStringLiteral("https://example.org/license"))}));

    // A mail draft that cannot be made leaves the button without effect.
    links.opened.clear();
    // Takes effect without showing the panel again, because the composer reads this member when it
    // is called.
    mailURL.reset();
    QTest::mouseClick(panel->findChild<QToolButton*>(QStringLiteral("about.email")), Qt::LeftButton);
    EXPECT_TRUE(links.opened.isEmpty());
    // The fallback alert, which appears when a link cannot be opened, must stay away too, as there
    // is no address to show.
    EXPECT_EQ(panel->findChild<QWidget*>(QStringLiteral("link.fallback")), nullptr);
}

TEST_F(AboutPanelTest, KeyboardReachesEveryControlAndEscapeCloses)
{
    RecordedLinks links;
    AboutPanel* panel = show(aboutSampleConfig());
    // The offscreen platform does not activate windows by itself.
    QApplication::setActiveWindow(panel);
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    // Focus on open: the first control; Tab walks the controls in reading order.
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("about.website"));
    // tabWalk lists the starting widget first and stops when focus is back on it. Exactly four
    // names therefore mean that Tab visits these controls once and then wraps round.
    EXPECT_EQ(tabWalk(panel), (QStringList {"about.website", "about.email", "about.privacy", "about.terms"}));

    // Mnemonics of the links are unique and press them.
    QStringList marks;
    for (const char* name : {"about.privacy", "about.terms"}) {
        const QString text = panel->findChild<QAbstractButton*>(QLatin1String(name))->text();
        const int at = text.indexOf(QLatin1Char('&'));
        // Without this stop a missing mark would pass unnoticed: indexOf gives -1, and mid(0, 1)
        // would then return the first letter of the text as if it were marked.
        ASSERT_GE(at, 0) << name;
        marks << text.mid(at + 1, 1).toLower();
    }
    EXPECT_NE(marks[0], marks[1]);
    // Alt+T is tied to the English text of the terms link; another marked letter there needs
    // another key here.
    QTest::keyClick(panel, Qt::Key_T, Qt::AltModifier);
    // A button pressed by its mnemonic is clicked after a short animation, so the address may
    // arrive later than the key event.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !links.opened.isEmpty(); }, workBoundMs));
    EXPECT_EQ(links.opened, QList<QUrl> {QUrl(QStringLiteral("https://example.org/license"))});

    // Return presses the focused link (there is no default button); Escape
    // closes (hides) the panel.
    links.opened.clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(panel->isVisible());
    // Counts the openings without naming the address; which link answers to Return is checked per
    // control in the next test.
    EXPECT_EQ(links.opened.size(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(panel->isVisible());
    // The controller still holds the same panel after Escape: it was hidden, not destroyed.
    EXPECT_EQ(controller().window(), panel);
}

// Return and Space each press the focused link or symbol button.
TEST_F(AboutPanelTest, ReturnAndSpaceOpenTheFocusedLink)
{
    struct Case {
        const char* control;
        QUrl address;
    };
    const std::vector<Case> cases = {
        {"about.website", QUrl(QString::fromUtf8(BuildInfo::websiteAddress))},
        {"about.privacy", QUrl(QStringLiteral("https://example.org/privacy"))},
        {"about.terms", QUrl(QStringLiteral("https://example.org/license"))},
    };
    RecordedLinks links;
    AboutPanel* panel = show(aboutSampleConfig());
    QApplication::setActiveWindow(panel);
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    // Three controls times three keys give nine rounds. Key_Enter is the keypad key, which Qt
    // reports apart from Key_Return.
    for (const Case& c : cases)
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
            SCOPED_TRACE(std::string(c.control) + " " + std::to_string(int(key)));
            auto* control = panel->findChild<QAbstractButton*>(QLatin1String(c.control));
            ASSERT_NE(control, nullptr);
            control->setFocus(Qt::TabFocusReason);
            ASSERT_EVENTUALLY(control->hasFocus());
            // Cleared in each round, so the comparison below proves that this key opened one
            // address and that it belongs to this control.
            links.opened.clear();
            QTest::keyClick(control, key);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !links.opened.isEmpty(); }, workBoundMs));
            EXPECT_EQ(links.opened, QList<QUrl>{c.address});
            // The panel must stay open, so that the next round can use it and no key doubles as a
            // close command.
            EXPECT_TRUE(panel->isVisible());
        }
}

// Without a program for the link, the address shows in an alert that
// Escape closes, as every alert.
TEST_F(AboutPanelTest, TheAddressAlertClosesWithEscape)
{
    // RecordedLinks reports success for each address, so this test sets its own handler, which
    // refuses and thereby brings up the fallback alert.
    LinkOpener::setHandler([](const QUrl&) { return false; });
    AboutPanel* panel = show(aboutSampleConfig());
    QApplication::setActiveWindow(panel);
    ASSERT_TRUE(QTest::qWaitForWindowActive(panel));
    auto* privacy = panel->findChild<QAbstractButton*>(QStringLiteral("about.privacy"));
    ASSERT_NE(privacy, nullptr);
    privacy->setFocus(Qt::TabFocusReason);
    ASSERT_EVENTUALLY(privacy->hasFocus());
    QTest::keyClick(privacy, Qt::Key_Return);
    QMessageBox* alert = nullptr;
    // The search is part of the condition and is repeated while waiting, because the alert may not
    // exist yet at the first look. The assignment keeps the last result for the lines below.
    ASSERT_EVENTUALLY((alert = panel->findChild<QMessageBox*>(QStringLiteral("link.fallback"))) && alert->isVisible());
    EXPECT_EQ(alert->informativeText(), QStringLiteral("https://example.org/privacy"));
    // Closing may delete the alert. The QPointer then reads as null instead of dangling, and the
    // wait below accepts both a deleted and a hidden alert.
    QPointer<QMessageBox> watched(alert);
    QTest::keyClick(alert, Qt::Key_Escape);
    ASSERT_EVENTUALLY(!watched || !watched->isVisible());
    EXPECT_TRUE(panel->isVisible());
    LinkOpener::resetHandler();
}

TEST_F(AboutPanelTest, LongerTranslationsStayWithinTheFixedWidth)
{
    // German runs about a third longer than English (a table of its own, so
    // the application's German texts stay as they are).
    Localization::shared().registerTable(QStringLiteral("de-x-test"),
                                         {{QStringLiteral("about.privacy"), QStringLiteral("&Datenschutzerklärung")},
                                          {QStringLiteral("about.terms"), QStringLiteral("&Nutzungsbedingungen")},
                                          {QStringLiteral("about.version"), QStringLiteral("Version:")},
                                          {QStringLiteral("about.author"), QStringLiteral("Entwickelt von %@")}});
    // The language is switched before show, so that the panel's content is built with these texts.
    Localization::shared().setLanguage(QStringLiteral("de-x-test"));
    AboutPanel* panel = show(aboutSampleConfig(QStringLiteral("Für Linux gemacht")));
    EXPECT_EQ(panel->width(), 334);
    for (QWidget* child : panel->findChildren<QWidget*>()) {
        if (!child->isVisible())
            continue;
        EXPECT_LE(child->mapTo(panel, QPoint(child->width(), 0)).x(), 334) << child->objectName().toStdString();
        // A link narrower than its text is tall enough for its wrapped lines.
        if (auto* link = qobject_cast<AboutLinkButton*>(child)) {
            // Asks the link how tall it must be at its present width; a smaller height would cut
            // off wrapped lines.
            EXPECT_GE(link->height(), link->heightForWidth(link->width())) << link->objectName().toStdString();
        }
    }
    ComponentTest::grabToPng(panel, QStringLiteral("about-panel-german"));
    // The language is shared by the process, and other tests compare English texts.
    Localization::shared().setLanguage(QStringLiteral("en"));
}

// The panel as the menu shows it, in German, Russian and Japanese at its
// smallest size: every text in the language, the origin line too, and no
// text cut off or broken inside a word.
TEST_F(AboutPanelTest, FitsGermanAndJapaneseAtTheSmallestSize)
{
    // Has to be a named local: it lives until the end of the test, while a temporary would be
    // destroyed on this same line.
    LanguageFit::EnglishAtEnd english;
    const AppBundleInfo bundle = aboutBundle(QStringLiteral("Tolvane"), {}, QStringLiteral("1.2.3"), QStringLiteral("77"));
    // Read before the first switch, as the origin text depends on the language at the moment the
    // config is made.
    const QString englishOrigin = AboutConfig::standard(bundle).credits.at(0).name;
    for (const QString& language : LanguageFit::languages()) {
        LanguageFit::switchTo(language);
        // Made anew after each switch for the same reason; a config from an earlier round would
        // keep the earlier language's origin line.
        const AboutConfig config = AboutConfig::standard(bundle);
        ASSERT_FALSE(config.credits.empty());
        EXPECT_NE(config.credits.at(0).name, englishOrigin) << language.toStdString();
        AboutPanel* panel = show(config);
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(aboutLabelText(panel, "about.origin"), config.credits.at(0).name);
        const QString clips = LanguageFit::shrinkGrabAndList(panel, QStringLiteral("about-panel"), language);
        // The result lists the texts that do not fit, so an empty string is a pass and a failure
        // prints the list with its language.
        EXPECT_TRUE(clips.isEmpty()) << (language + QLatin1Char('\n') + clips).toStdString();
        // The links keep one size, whichever of them needed a smaller one.
        QSet<QString> fonts;
        for (const AboutLinkButton* link : panel->findChildren<AboutLinkButton*>())
            fonts << link->font().toString();
        // Equal fonts collapse to one entry in the set. A count of 0 fails as well, which catches
        // a panel without links.
        EXPECT_EQ(fonts.size(), 1) << language.toStdString();
    }
}

// The project's own origin line is translated; a line a packager sets when
// configuring the build has no translations and shows as it is set.
TEST(AboutConfigTest, TheStockOriginLineIsTranslated)
{
    // The expected texts below hold for the stock line alone, so a build with another line skips
    // the test instead of failing it.
    if (QString::fromUtf8(BuildInfo::originLine) != QLatin1String("Made for the Linux desktop"))
        GTEST_SKIP() << "this build sets an origin line of its own";
    LanguageFit::EnglishAtEnd english;
    struct Case {
        const char* language;
        const char* origin;
    } cases[] = {{"en", "Made for the Linux desktop"},
                 {"de", "Für den Linux-Desktop gemacht"},
                 {"ru", "Создано для рабочего стола Linux"},
                 {"ja", "Linux デスクトップ向け"}};
    for (const Case& c : cases) {
        Localization::shared().setLanguage(QString::fromLatin1(c.language));
        // The expected texts contain characters beyond ASCII and are decoded as UTF-8; the
        // language codes above are plain ASCII.
        EXPECT_EQ(AboutConfig::standard().credits.at(0).name, QString::fromUtf8(c.origin)) << c.language;
    }
}
