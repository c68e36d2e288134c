// The release notes: their records and JSON form, the launch decision, the
// media previews against a local server, the Markdown label and the window.

#include "FixtureHttpServer.h"
#include "lookup/SafeImageFetch.h"
#include "platform/Localization.h"
#include "ui/LanguageFit.h"
#include "ui/components/LinkOpener.h"
#include "ui/whatsnew/MarkdownLabel.h"
#include "ui/whatsnew/ReleaseNotes.h"
#include "ui/whatsnew/WhatsNewCoordinator.h"
#include "ui/whatsnew/WhatsNewMediaPreview.h"
#include "ui/whatsnew/WhatsNewService.h"
#include "ui/whatsnew/WhatsNewView.h"
#include "ui/whatsnew/WhatsNewWindow.h"

#include <QScreen>
#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The environment variable names the folder for the grabs; unset or empty, a folder under the
// system's temporary path is used. mkpath also creates missing parents and accepts a folder that
// is already there.
QString grabFolder()
{
    QString folder = qEnvironmentVariable("TOLVANE_KEEP_TEST_OUTPUT");
    if (folder.isEmpty())
        folder = QDir::temp().filePath(QStringLiteral("tolvane-whatsnew-grabs"));
    QDir().mkpath(folder);
    return folder;
}

// Handling one event can post others, such as a layout request followed by a repaint, so the queue
// is run four times. Deferred deletes are not delivered this way when no event loop is running,
// which is why tests that check destruction send them explicitly.
void settle()
{
    for (int i = 0; i < 4; ++i)
        QApplication::processEvents();
}

// Encodes a plain image of the given size in memory. The buffer writes straight into bytes, and it
// must be open for writing before save is called.
QByteArray pngBytes(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The order of the entries matters: the first one is the fallback when neither the wanted language
// nor English is present.
LocalizedString texts(std::vector<std::pair<QString, QString>> entries)
{
    return LocalizedString(std::move(entries));
}

// Remembers the language at construction and puts it back when the scope ends, which also covers
// an ASSERT that leaves the test early.
struct LanguageGuard {
    QString saved = Localization::shared().language();
    ~LanguageGuard() { Localization::shared().setLanguage(saved); }
};

} // namespace

// ------------------------------------------------------------ records

TEST(ReleaseNotes, LocalizedTextFallsBackToEnglishThenTheFirstEntry)
{
    // The lookup tries the exact code, then "en", then the first entry, and ends with an empty
    // text. Here "fr" is absent, so the English "A" is given; with German alone the same request
    // gives "B".
    const LocalizedString both({{"en", "A"}, {"de", "B"}});
    EXPECT_EQ(both.localized("de"), "B");
    EXPECT_EQ(both.localized("fr"), "A");
    EXPECT_EQ(both.localized(""), "A");
    EXPECT_EQ(texts({{"de", "B"}}).localized("fr"), "B");
    EXPECT_EQ(LocalizedString().localized("fr"), "");
    // Codes are compared whole: pt-BR is not pt.
    EXPECT_EQ(texts({{"ja", "J"}, {"pt", "P"}}).localized("pt-BR"), "J");
}

TEST(ReleaseNotes, MediaAddressesKeepOnlyPlainCharacters)
{
    // The host is static state and outlives this test, so it is cleared at the end. The built-in
    // notes are expected to carry no media without a host.
    ReleaseMedia::setMediaHostForTests(QStringLiteral("media.example.org"));
    struct Case {
        const char* version;
        const char* name;
        ReleaseMedia::Kind kind;
        const char* path;
    };
    // The kind picks the extension, mp4 or png. The space in "sort as" and the accented letter in
    // "café" are dropped rather than percent-encoded, giving sortas.png and caf.png, and an empty
    // name leaves just the extension.
    for (const Case& c : {Case{"1.3.4", "chapter-covers", ReleaseMedia::Kind::video, "/whatsnew/1.3.4/chapter-covers.mp4"},
                          Case{"1.3.4", "sort as", ReleaseMedia::Kind::image, "/whatsnew/1.3.4/sortas.png"},
                          Case{"1.3.4", "café", ReleaseMedia::Kind::image, "/whatsnew/1.3.4/caf.png"},
                          Case{"1.3.4", "", ReleaseMedia::Kind::image, "/whatsnew/1.3.4/.png"}}) {
        const ReleaseMedia media = ReleaseMedia::make(c.version, c.name, c.kind);
        EXPECT_EQ(media.url.host(), "media.example.org") << c.name;
        EXPECT_EQ(media.url.scheme(), "https");
        EXPECT_EQ(media.url.path(), c.path) << c.name;
    }
    ReleaseMedia::setMediaHostForTests({});
}

TEST(ReleaseNotes, SectionSymbolsHeadingsAndColours)
{
    struct Case {
        const char* title;
        const char* symbol;
        const char* heading;
    };
    // Known titles match whatever their case, so "BUG FIXES" and "Bug Fixes" both become "Fixes",
    // and "new" is shown as "New". The whole title has to match: "Bug fix" is unknown, so it keeps
    // its own text and gets the plain circle.
    for (const Case& c : {Case{"Bug Fixes", "ant", "Fixes"}, Case{"BUG FIXES", "ant", "Fixes"},
                          Case{"new", "sparkles", "New"}, Case{"Improvements", "leaf.fill", "Improvements"},
                          Case{"Security", "lock.shield", "Security"}, Case{"Bug fix", "circle.fill", "Bug fix"},
                          Case{"What's new", "circle.fill", "What's new"}}) {
        EXPECT_EQ((ReleaseSection{c.title, {}}.symbolName()), c.symbol) << c.title;
        EXPECT_EQ(WhatsNewView::headingText(c.title), c.heading) << c.title;
    }
    const QPalette palette;
    // Security has no colour of its own; it shares the accent of New for both values of the flag.
    EXPECT_EQ(WhatsNewView::accentColor("Security", false, palette), WhatsNewView::accentColor("New", false, palette));
    EXPECT_EQ(WhatsNewView::accentColor("Security", true, palette), WhatsNewView::accentColor("new", true, palette));
    EXPECT_EQ(WhatsNewView::accentColor("New", false, palette), QColor::fromRgbF(0.72f, 0.52f, 0.04f));
}

TEST(ReleaseNotes, JsonFormsReadAndWrite)
{
    using namespace ReleaseNotesJson;
    // A bare string item is an English title with nothing else.
    const ReleaseItem bare = itemFromJson(nlohmann::json("Faster imports"));
    EXPECT_EQ(bare.titleValue, LocalizedString::english("Faster imports"));
    EXPECT_FALSE(bare.descriptionValue);
    EXPECT_FALSE(bare.media);
    // Every read item has a new id.
    EXPECT_NE(itemFromJson(nlohmann::json("x")).id, itemFromJson(nlohmann::json("x")).id);
    // One English entry is written as a bare string, anything else as an object.
    EXPECT_TRUE(toJson(LocalizedString::english("A")).is_string());
    // A lone German entry must stay an object, because a bare string is read back as English and
    // the language would be lost.
    EXPECT_TRUE(toJson(texts({{"de", "B"}})).is_object());
    EXPECT_TRUE(toJson(texts({{"en", "A"}, {"de", "B"}})).is_object());
    EXPECT_TRUE(toJson(LocalizedString()).is_object());

    // The items mix both accepted forms: "One" is a bare string, and the second is an object with
    // two languages, a description and media. The indexing below relies on that order.
    const auto document = nlohmann::json::parse(R"({"appName":"Tolvane","releases":[{"version":"1.1","build":"9",
        "date":"2026-01-02","title":"About 1.1 update","sections":[{"title":"New","items":["One",
        {"title":{"en":"Two","de":"Zwei"},"description":"More","media":{"url":"https://m.example/x.png","kind":"image"}}]}]}]})");
    const WhatsNewData data = dataFromJson(document);
    ASSERT_EQ(data.releases.size(), 1);
    const ReleaseItem& two = data.releases[0].sections[0].items[1];
    EXPECT_EQ(two.titleValue.localized("de"), "Zwei");
    EXPECT_EQ(two.descriptionValue->localized("en"), "More");
    EXPECT_EQ(two.media->kind, ReleaseMedia::Kind::image);
    const nlohmann::json written = toJson(data);
    // The source has no subtitle, and the key must be left out on writing rather than written as
    // null or as an empty text.
    EXPECT_FALSE(written["releases"][0].contains("subtitle"));
    EXPECT_EQ(dataFromJson(written).releases[0].sections[0].items.size(), 2);

    // Failures: a missing key, an unknown kind, an item object without a title.
    EXPECT_THROW(releaseFromJson(nlohmann::json::parse(R"({"version":"1","build":"1","date":"d","sections":[]})")),
                 nlohmann::json::exception);
    EXPECT_THROW(mediaFromJson(nlohmann::json::parse(R"({"url":"https://m/x","kind":"gif"})")), nlohmann::json::exception);
    EXPECT_THROW(itemFromJson(nlohmann::json::parse(R"({"description":"x"})")), nlohmann::json::exception);
}

TEST(ReleaseNotes, BuiltInNotesAreCachedAndStartWithTheRunningVersion)
{
    DefaultWhatsNewService service;
    const auto first = service.loadReleases();
    const auto second = service.loadReleases();
    ASSERT_TRUE(first && !first->releases.isEmpty());
    EXPECT_EQ(first->appName, "Tolvane");
    EXPECT_EQ(first->releases.first().version, DefaultWhatsNewService::currentVersion());
    EXPECT_EQ(first->releases.first().title, "About " + DefaultWhatsNewService::currentVersion() + " update");
    // Ids are compared rather than texts, since the texts would match even if the notes had been
    // built a second time.
    EXPECT_EQ(first->releases.first().sections.first().items.first().id,
              second->releases.first().sections.first().items.first().id);
    const QStringList codes{"en", "de", "es", "fr", "it", "ja", "ko", "pt", "ru", "uk", "zh-Hans", "tr"};
    for (const Release& release : first->releases)
        for (const ReleaseSection& section : release.sections) {
            EXPECT_TRUE(QStringList({"New", "Improvements", "Fixes"}).contains(section.title));
            for (const ReleaseItem& item : section.items)
                for (const QString& code : codes) {
                    // value looks up this one code and gives nothing when it is missing, so a
                    // forgotten translation fails here. localized would hide the gap behind the
                    // English text.
                    EXPECT_TRUE(item.titleValue.value(code)) << code.toStdString();
                    // A description is optional, but one that exists must be translated into the
                    // same twelve languages as the title.
                    if (item.descriptionValue) {
                        EXPECT_TRUE(item.descriptionValue->value(code)) << code.toStdString();
                    }
                }
        }
    // Without a media host the notes carry no media.
    for (const ReleaseSection& section : first->releases.first().sections)
        for (const ReleaseItem& item : section.items)
            EXPECT_FALSE(item.media);
}

// ------------------------------------------------------------ launch decision

TEST(WhatsNewCoordinator, TheLaunchDecisionTable)
{
    // A null stored value means the key is not written at all, which the decision treats
    // differently from a stored text.
    struct Case {
        const char* name;
        const char* storedVersion; // null: absent
        const char* storedBuild;   // null: absent
        const char* version;
        const char* build;
        int earlierFolder; // 0 none, 1 folder, 2 a file in its place
        bool opens;
        const char* logged; // a line the decision writes, or null
    };
    // Versions are compared part by part as numbers: from 1.9 to 1.10 is an update because 10 is
    // above 9, though as text it would sort lower. 1.2 and 1.2.0 are equal in number but differ as
    // text, and that pair ends in the downgrade line without a window. With equal versions the
    // builds decide, and a build such as "99a" does not count as older than 100.
    const Case cases[] = {
        {"first launch", nullptr, nullptr, "1.3.6", "99", 0, false, "First launch detected - not showing What's New"},
        {"earlier data", nullptr, nullptr, "1.3.6", "99", 1, true,
         "Update from pre-1.1.9 detected (no version key but app data exists)"},
        {"earlier data is a file", nullptr, nullptr, "1.3.6", "99", 2, false, nullptr},
        {"newer version", "1.3.5", "90", "1.3.6", "99", 0, true, nullptr},
        {"downgrade", "1.3.6", "99", "1.3.5", "90", 0, false,
         "Version downgrade detected (1.3.6 -> 1.3.5) - not showing What's New"},
        {"numbers not text", "1.9", "1", "1.10", "1", 0, true, nullptr},
        {"same number other text", "1.2", "1", "1.2.0", "1", 0, false, "Version downgrade detected (1.2 -> 1.2.0)"},
        {"newer build", "1.3.6", "98", "1.3.6", "99", 0, true, nullptr},
        {"older build", "1.3.6", "99", "1.3.6", "98", 0, false, nullptr},
        {"build not a number", "1.3.6", "99a", "1.3.6", "100", 0, false, nullptr},
        {"no stored build", "1.3.6", nullptr, "1.3.6", "99", 0, false, nullptr},
        {"same build", "1.3.6", "99", "1.3.6", "99", 0, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own folder and settings file, so no key or data folder of one case
        // can sway the next.
        QTemporaryDir dir;
        QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
        if (c.storedVersion)
            settings.setValue("WhatsNew.lastLaunchedVersion", c.storedVersion);
        if (c.storedBuild)
            settings.setValue("WhatsNew.lastLaunchedBuild", c.storedBuild);
        const QString data = dir.filePath("data");
        if (c.earlierFolder == 1)
            QDir().mkpath(data + "/com.quilby.tolvane/Release");
        // A file at the path where the folder is expected must not count as earlier data, so a
        // mere check that the path exists would fail this case.
        if (c.earlierFolder == 2) {
            QDir().mkpath(data + "/com.quilby.tolvane");
            QFile file(data + "/com.quilby.tolvane/Release");
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        }
        QStringList log;
        QList<QList<Release>> opened;
        bool keysWrittenBeforeOpening = false;
        // Settings, data folder, log and window are replaced by lambdas that refer to locals of
        // this loop pass. The coordinator is declared after them and so is destroyed before them.
        DefaultWhatsNewCoordinator::Environment env;
        env.service = std::make_shared<DefaultWhatsNewService>();
        env.settings = [&settings] { return &settings; };
        env.dataFolder = [data] { return data; };
        env.log = [&log](const QString&, const QString& line) { log << line; };
        env.openWindow = [&](const QList<Release>& releases) {
            opened << releases;
            // This runs at the moment the window is asked for, so it records whether the version
            // was already stored by then. Looking after checkForUpdate has returned could not show
            // that order.
            keysWrittenBeforeOpening = settings.value("WhatsNew.lastLaunchedVersion").toString() == c.version;
        };
        // The version override is static and must be in place before the check. It is taken back
        // before the expectations, and no ASSERT stands in between that could leave it set for
        // later tests.
        DefaultWhatsNewService::setVersionForTests(c.version, c.build);
        DefaultWhatsNewCoordinator coordinator(env);
        coordinator.checkForUpdate();
        DefaultWhatsNewService::setVersionForTests({}, {});

        EXPECT_EQ(!opened.isEmpty(), c.opens);
        if (c.logged) {
            // filter matches on part of a line, so a case may give just the start, as the 1.2 to
            // 1.2.0 case does. Exactly one line must match; a message written twice fails too.
            EXPECT_TRUE(log.filter(c.logged).size() == 1) << log.join('\n').toStdString();
        }
        // The running version and build are stored whatever the decision was, also after a
        // downgrade, so the next launch is compared with the version that ran last.
        EXPECT_EQ(settings.value("WhatsNew.lastLaunchedVersion").toString(), c.version);
        EXPECT_EQ(settings.value("WhatsNew.lastLaunchedBuild").toString(), c.build);
        if (c.opens) {
            EXPECT_TRUE(keysWrittenBeforeOpening);
            EXPECT_EQ(settings.value("WhatsNew.lastSeenVersion").toString(), c.version);
            EXPECT_FALSE(opened.first().isEmpty());
        }
    }
    // Missing parts count as zero and letters after a number are ignored, so 1.3.0b2 equals 1.3.
    // For 1.2 against 1.2.1 the third parts are 0 and 1, which gives -1.
    EXPECT_EQ(compareVersions("1.3.0b2", "1.3"), 0);
    EXPECT_EQ(compareVersions("1.10", "1.9"), 1);
    EXPECT_EQ(compareVersions("1.2", "1.2.1"), -1);
}

// A damaged settings file read past leaves a launch record that cannot be
// trusted (none, with an earlier version's data about; or a version cut
// short): the launch is recorded anew, and no What's New opens for it.
TEST(WhatsNewCoordinator, ASettingsFileReadPastIsNoUpdate)
{
    // Both records would otherwise look like an update: a missing version with the earlier folder
    // present opens the window in the table above, and "0." is lower than 1.3.6.
    const struct {
        const char* name;
        const char* storedVersion; // null: lost
    } cases[] = {{"the record lost, earlier data about", nullptr}, {"the version cut short", "0."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
        if (c.storedVersion)
            settings.setValue("WhatsNew.lastLaunchedVersion", c.storedVersion);
        const QString data = dir.filePath("data");
        QDir().mkpath(data + "/com.quilby.tolvane/Release");
        QList<QList<Release>> opened;
        DefaultWhatsNewCoordinator::Environment env;
        env.service = std::make_shared<DefaultWhatsNewService>();
        env.settings = [&settings] { return &settings; };
        env.dataFolder = [data] { return data; };
        env.openWindow = [&](const QList<Release>& releases) { opened << releases; };
        DefaultWhatsNewService::setVersionForTests("1.3.6", "99");
        // This has to come after the version override, since it records the running version, and
        // before checkForUpdate, which would take the damaged record for an update from an earlier
        // version.
        DefaultWhatsNewCoordinator::recordLaunchAfterDamagedSettings(settings);
        DefaultWhatsNewCoordinator(env).checkForUpdate();
        DefaultWhatsNewService::setVersionForTests({}, {});
        EXPECT_TRUE(opened.isEmpty());
        EXPECT_EQ(settings.value("WhatsNew.lastLaunchedVersion").toString(), QStringLiteral("1.3.6"));
    }
}

TEST(WhatsNewCoordinator, AServiceWithoutNotesOpensNothing)
{
    class EmptyService : public WhatsNewServiceProtocol {
    public:
        std::optional<WhatsNewData> loadReleases() override { return std::nullopt; }
    };
    DefaultWhatsNewCoordinator::Environment env;
    env.service = std::make_shared<EmptyService>();
    // The real window is used here instead of a recording lambda, so that current() being null at
    // the end proves that showManually opened nothing.
    env.openWindow = [](const QList<Release>& releases) { WhatsNewWindow::open(releases); };
    DefaultWhatsNewCoordinator coordinator(env);
    coordinator.showManually();
    EXPECT_TRUE(coordinator.releasesToDisplay().isEmpty());
    EXPECT_EQ(WhatsNewWindow::current(), nullptr);
}

// ------------------------------------------------------------ media

TEST(WhatsNewMedia, FramesNeverEnlargeAndKeepTheAspect)
{
    struct Case {
        QSizeF natural;
        QSizeF image;
        QSizeF video;
    };
    // The frame is at most 700 by 400. An image is only scaled down: 2000 by 400 shrinks by 0.35
    // to 700 by 140, and 300 by 200 stays as it is. A video takes the full height of 400 with its
    // width capped at 700: 300 by 200 grows to 600 by 400, and 1920 by 1080 would need 711 and
    // gets 700. An unknown size of 0 by 0 gives an empty image frame but the full video frame.
    for (const Case& c : {Case{{1400, 800}, {700, 400}, {700, 400}}, Case{{300, 200}, {300, 200}, {600, 400}},
                          Case{{2000, 400}, {700, 140}, {700, 400}}, Case{{400, 1200}, {400.0 / 3, 400}, {400.0 / 3, 400}},
                          Case{{1920, 1080}, {700, 393.75}, {700, 400}}, Case{{1080, 1920}, {225, 400}, {225, 400}},
                          Case{{0, 0}, {0, 0}, {700, 400}}}) {
        const QSizeF image = WhatsNewMediaPopover::imageFrame(c.natural);
        const QSizeF video = WhatsNewMediaPopover::videoFrame(c.natural);
        EXPECT_NEAR(image.width(), c.image.width(), 0.1) << c.natural.width() << "x" << c.natural.height();
        EXPECT_NEAR(image.height(), c.image.height(), 0.1);
        EXPECT_NEAR(video.width(), c.video.width(), 0.1);
        EXPECT_NEAR(video.height(), c.video.height(), 0.1);
    }
}

TEST(WhatsNewMedia, ImagesAreCappedWhileStreamingAndEveryFailureShowsThePanel)
{
    FixtureHttpServer server;
    const QString host = QStringLiteral("media.example.org");
    const QByteArray png = pngBytes({1400, 800});
    // Exactly the cap decodes (a PNG padded with trailing bytes); one more is refused.
    QByteArray exact = png;
    // The PNG ends with its own end marker, so the zero bytes after it do not disturb decoding.
    // The padding length assumes that the encoded image is smaller than the cap.
    exact.append(QByteArray(WhatsNewMediaPopover::maxImageBytes - png.size(), '\0'));
    FixtureRoute exactRoute{200, exact};
    server.route(host, "/whatsnew/1.0/exact.png", exactRoute);
    FixtureRoute overRoute{200, exact + QByteArray(1, '\0')};
    // Without a Content-Length header the size is not announced, so the excess can be noticed only
    // by counting the bytes as they arrive.
    overRoute.omitContentLength = true;
    server.route(host, "/whatsnew/1.0/over.png", overRoute);
    server.route(host, "/whatsnew/1.0/missing.png", FixtureRoute{404, "not here"});
    server.route(host, "/whatsnew/1.0/text.png", FixtureRoute{200, "<html>not an image</html>"});
    FixtureRoute redirect{302, {}};
    redirect.location = "https://10.0.0.1/whatsnew/1.0/exact.png";
    server.route(host, "/whatsnew/1.0/private.png", redirect);
    FixtureNetworkManager manager(&server);
    SafeImageFetch::configure(&manager);

    struct Case {
        const char* file;
        WhatsNewMediaPopover::State state;
    };
    for (const Case& c : {Case{"exact", WhatsNewMediaPopover::State::image}, Case{"over", WhatsNewMediaPopover::State::failed},
                          Case{"missing", WhatsNewMediaPopover::State::failed},
                          Case{"text", WhatsNewMediaPopover::State::failed},
                          Case{"private", WhatsNewMediaPopover::State::failed}}) {
        SCOPED_TRACE(c.file);
        // Clearing the list here makes the request count at the end of the pass belong to this
        // case alone.
        server.clearRequests();
        WhatsNewMediaPopover popover(
            ReleaseMedia{QUrl("https://" + host + "/whatsnew/1.0/" + c.file + ".png"), ReleaseMedia::Kind::image});
        popover.load(&manager);
        // load returns before there is a result, even for the cases that fail; the outcome arrives
        // through the event loop, which the wait below keeps running.
        EXPECT_EQ(popover.state(), WhatsNewMediaPopover::State::loading);
        QElapsedTimer clock;
        clock.start();
        // The 20 second limit turns a load that never finishes into a failed state check instead
        // of a hanging test.
        while (popover.state() == WhatsNewMediaPopover::State::loading && clock.elapsed() < 20000)
            QTest::qWait(10);
        EXPECT_EQ(popover.state(), c.state);
        ASSERT_FALSE(server.requests().isEmpty());
        EXPECT_EQ(server.requests().first().headers.value("user-agent"), "Tolvane/WhatsNew");
        if (c.state == WhatsNewMediaPopover::State::image) {
            // The natural size of 1400 by 800 is halved to fit the frame.
            EXPECT_EQ(popover.contentSize(), QSize(700, 400));
        }
        // The private address behind the redirect is never asked.
        EXPECT_EQ(server.requests().size(), 1);
    }
}

TEST(WhatsNewMedia, TheButtonNamesItsKindAndOpensAPopover)
{
    const ReleaseMedia video{QUrl("https://media.example.org/whatsnew/1.0/demo.mp4"), ReleaseMedia::Kind::video};
    const ReleaseMedia image{QUrl("https://media.example.org/whatsnew/1.0/shot.png"), ReleaseMedia::Kind::image};
    EXPECT_EQ(WhatsNewMediaButton(video, Qt::blue).toolTip(), "Play a short demo for this change");
    WhatsNewMediaButton button(image, Qt::blue);
    EXPECT_EQ(button.accessibleName(), "Show a screenshot for this change");
    EXPECT_EQ(button.accessibleDescription(), "Opens a preview with a screenshot or short video for this change");
    // The image host is not routed, so nothing leaves the machine.
    FixtureHttpServer server;
    FixtureNetworkManager offline(&server);
    SafeImageFetch::configure(&offline);
    // The click builds the popover and starts its load, so the manager has to be set before it.
    WhatsNewMediaPopover::setNetworkManagerForTests(&offline);
    QTest::mouseClick(&button, Qt::LeftButton);
    ASSERT_TRUE(button.popover());
    EXPECT_TRUE(button.isPresented());
    button.popover()->close();
    settle();
    EXPECT_FALSE(button.isPresented());
    // The manager is a local of this test, so the static pointer to it must be cleared before it
    // goes out of scope.
    WhatsNewMediaPopover::setNetworkManagerForTests(nullptr);
}

// ------------------------------------------------------------ Markdown label

TEST(MarkdownLabel, HeightFollowsWidthAndOnlyWebAndMailLinksOpen)
{
    // The largest accessibility size scales by 2.6, so 12 becomes 31.2, while large is the neutral
    // size with a factor of 1.
    EXPECT_DOUBLE_EQ(12 * dynamicTypeScale(DynamicTypeSize::accessibility5), 31.2);
    EXPECT_DOUBLE_EQ(dynamicTypeScale(DynamicTypeSize::large), 1.0);

    MarkdownLabel label(QStringLiteral("Tolvane reads durations, tags and chapter marks, groups the files into "
                                       "chapters and builds one chaptered book. See [the guide](https://example.org/guide) "
                                       "or [a file](file:///etc/passwd)."));
    // In Qt a height of -1 means that there is no height for this width; a width of zero leaves no
    // room to lay out text.
    EXPECT_EQ(label.heightForWidth(0), -1);
    const int wide = label.heightForWidth(500);
    const int narrow = label.heightForWidth(150);
    EXPECT_GT(wide, 0);
    EXPECT_GT(narrow, wide);
    EXPECT_EQ(label.accessibleName(), label.plainText());
    EXPECT_FALSE(label.plainText().contains("]("));

    QList<QUrl> opened;
    // The opener captures a local list by reference, so it is reset at the end of the test.
    MarkdownLabel::setLinkOpener([&opened](const QUrl& url) { opened << url; });
    label.resize(1000, label.heightForWidth(1000));
    label.show();
    settle();
    // Find the two links by walking the text's line.
    QUrl web, file;
    // The label is probed in steps of 2 by 3 pixels, fine enough to meet a line of text. The outer
    // condition ends the walk after the first column with a hit.
    for (int x = 0; x < 1000 && (web.isEmpty()); x += 2)
        for (int y = 1; y < label.height(); y += 3)
            if (const QUrl u = label.linkAt(QPointF(x, y)); !u.isEmpty())
                web = u;
    EXPECT_EQ(web, QUrl("https://example.org/guide"));
    // This walk covers the full width without stopping early and keeps just file links. An empty
    // result means that linkAt reported none at the probed points, although the text contains one.
    for (int x = 0; x < 1000; x += 2)
        for (int y = 1; y < label.height(); y += 3)
            if (const QUrl u = label.linkAt(QPointF(x, y)); u.scheme() == "file")
                file = u;
    EXPECT_TRUE(file.isEmpty()) << "a file link must not open";
    MarkdownLabel::setLinkOpener({});
}

// ------------------------------------------------------------ window

TEST(WhatsNewWindow, OpensOnceAtFixedWidthAndEscapeClosesIt)
{
    LanguageGuard language;
    Localization::shared().setLanguage("en");
    QList<Release> releases = DefaultWhatsNewService::embeddedReleases();
    // A second release with a two-paragraph description, to show the divider.
    Release older = releases.first();
    older.version = "0.0.9";
    // The blank line in the description separates two paragraphs, while the single break before
    // "Same." stays inside the second one.
    older.sections = {ReleaseSection{"Fixes", {ReleaseItem{QUuid::createUuid(), LocalizedString::english("One"),
                                                            LocalizedString::english("First.\n\nSecond.\nSame."), {}}}}};
    releases << older;
    WhatsNewWindow::open(releases);
    QWidget* window = WhatsNewWindow::current();
    ASSERT_TRUE(window);
    // Qt reports a focus widget only for an active window, and the check on the Close button below
    // depends on it.
    QApplication::setActiveWindow(window);
    settle();
    EXPECT_EQ(window->objectName(), "WhatsNewWindow");
    EXPECT_EQ(window->windowTitle(), "Release Notes");
    EXPECT_EQ(window->size(), QSize(500, 560));
    EXPECT_EQ(window->findChild<QLabel*>("whatsnew.title")->text(), "Tolvane just updated");
    EXPECT_EQ(window->findChild<QLabel*>("whatsnew.currentversion")->text(),
              "You're now on version " + DefaultWhatsNewService::currentVersion() + ". Here's what's new.");
    QStringList headings;
    for (QLabel* l : window->findChildren<QLabel*>("whatsnew.section.heading"))
        headings << l->text();
    // The first three headings come from the embedded notes and the last from the release added
    // above, so a new section in the embedded notes changes this list.
    EXPECT_EQ(headings, QStringList({"New", "Improvements", "Fixes", "Fixes"}));
    EXPECT_EQ(window->findChildren<QWidget*>("whatsnew.release.divider").size(), 1);
    // Two paragraphs make two labels; a single line break does not split one.
    int paragraphs = 0;
    // The bool adds 0 or 1 per label. A second line split off by mistake would begin with "Same"
    // and is not counted, so the check is on the two paragraph starts.
    for (MarkdownLabel* label : window->findChildren<MarkdownLabel*>("whatsnew.item.paragraph"))
        paragraphs += label->markdown().startsWith("First") || label->markdown().startsWith("Second");
    EXPECT_EQ(paragraphs, 2);
    auto* close = window->findChild<QPushButton*>("whatsnew.close");
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->isDefault());
    EXPECT_EQ(QApplication::focusWidget(), close);
    window->grab().save(QDir(grabFolder()).filePath("whatsnew-window.png"));

    // Only the height changes, and only as far as the screen has room.
    window->resize(700, 900);
    settle();
    EXPECT_EQ(window->width(), 500);
    // The available screen area has to hold the title bar and borders too, but height() leaves
    // them out. With 800 pixels available and a frame of 30, the window may become 770 high, not
    // 900.
    const int frame = window->frameGeometry().height() - window->height();
    EXPECT_EQ(window->height(), std::min(900, window->screen()->availableGeometry().height() - frame));
    // A height below the minimum is held at 560, the size at which the window opens.
    window->resize(500, 300);
    EXPECT_EQ(window->height(), 560);

    // A second opening brings the same window to the front.
    WhatsNewWindow::open(releases);
    EXPECT_EQ(WhatsNewWindow::current(), window);
    // A language change retitles it.
    Localization::shared().registerTable("xx", {{"whatsnew.window.title", "Notes XX"}});
    Localization::shared().setLanguage("xx");
    // There is no settle before this check, so the title must change during the setLanguage call
    // itself.
    EXPECT_EQ(window->windowTitle(), "Notes XX");
    Localization::shared().setLanguage("en");

    // QPointer turns null when the widget is destroyed, which tells a deleted window from one that
    // is merely hidden. current() is already null before the deferred delete is delivered.
    QPointer<QWidget> guard(window);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    settle();
    EXPECT_EQ(WhatsNewWindow::current(), nullptr);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(guard.isNull());
}

TEST(WhatsNewWindow, RequestAFeatureOpensTheSupportDraft)
{
    QList<QUrl> opened;
    QString subject;
    // The first action composes the address of the draft and may give none, the second opens it.
    // Both capture locals by reference, so the actions are reset before the test ends.
    WhatsNewWindow::setActions({[&subject](const QString& suffix, const QString& body) -> std::optional<QUrl> {
                                    subject = suffix;
                                    return QUrl("mailto:help@example.org?body=" + body);
                                },
                                [&opened](const QUrl& url) { opened << url; }});
    WhatsNewView view(DefaultWhatsNewService::embeddedReleases(), {});
    QTest::mouseClick(view.featureButton(), Qt::LeftButton);
    EXPECT_EQ(subject, "feature request");
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.first().scheme(), "mailto");
    // Without a composer the button does nothing.
    WhatsNewWindow::setActions({{}, [&opened](const QUrl& url) { opened << url; }});
    // The opener is still set here, so the count staying at one shows that the missing composer
    // alone stops the request.
    QTest::mouseClick(view.featureButton(), Qt::LeftButton);
    EXPECT_EQ(opened.size(), 1);
    WhatsNewWindow::setActions({});
}

// Without a mail program the address is shown with Copy, as Help > Get
// support does; nothing is silently dropped.
TEST(WhatsNewWindow, RequestAFeatureWithoutAMailProgramShowsTheAddress)
{
    QList<QUrl> tried;
    // Returning false reports that the address could not be opened, which is what leads to the
    // fallback message.
    LinkOpener::setHandler([&tried](const QUrl& url) {
        tried << url;
        return false;
    });
    // Just the composer is given, so opening the draft goes through LinkOpener and its handler
    // above.
    WhatsNewWindow::setActions({[](const QString&, const QString& body) -> std::optional<QUrl> {
        return QUrl("mailto:help@example.org?body=" + body);
    }});
    WhatsNewView view(DefaultWhatsNewService::embeddedReleases(), {});
    view.show();
    QTest::mouseClick(view.featureButton(), Qt::LeftButton);
    ASSERT_EQ(tried.size(), 1);
    EXPECT_EQ(tried.first().scheme(), "mailto");
    // The box is looked for after the click has returned, so it must be shown without blocking in
    // an event loop of its own; otherwise the test would hang in the click.
    QMessageBox* shown = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("link.fallback") && w->isVisible())
            shown = qobject_cast<QMessageBox*>(w);
    ASSERT_TRUE(shown);
    // The address stands alone, without the mailto scheme in front or the body after the question
    // mark.
    EXPECT_EQ(shown->informativeText(), "help@example.org");
    EXPECT_TRUE(shown->findChild<QPushButton*>(QStringLiteral("link.copy")));
    shown->close();
    LinkOpener::resetHandler();
    WhatsNewWindow::setActions({});
}

// The notes scroll over their text only: End shows the last text at the
// bottom of the pane, with no blank page below it, and Home goes back up.
TEST(WhatsNewWindow, KeysScrollOverTheNotesOnly)
{
    WhatsNewWindow::open(DefaultWhatsNewService::embeddedReleases());
    QWidget* window = WhatsNewWindow::current();
    ASSERT_TRUE(window);
    settle();
    auto* view = window->findChild<WhatsNewView*>();
    ASSERT_TRUE(view);
    QScrollArea* area = view->notesArea();
    ASSERT_TRUE(area);
    QScrollBar* bar = area->verticalScrollBar();
    ASSERT_GT(bar->maximum(), 0) << "the embedded notes are longer than one page";
    // The page is as tall as its text needs at its width, not taller.
    QWidget* page = area->widget();
    const int needed = page->layout()->totalHeightForWidth(page->width());
    // Notes shorter than the pane may still fill it, hence the larger of the two heights; the 2
    // pixels allow for rounding.
    EXPECT_LE(page->height(), std::max(needed, area->viewport()->height()) + 2);

    // There may be no focus widget when the window is not active. The keys then go to the Close
    // button, and they must scroll the notes from there as well.
    QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : view->closeButton();
    QTest::keyClick(focus, Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    // The last text sits in the pane.
    int lowest = 0;
    for (QWidget* text : page->findChildren<MarkdownLabel*>())
        if (text->isVisibleTo(page))
            lowest = std::max(lowest, text->mapTo(page, QPoint(0, text->height())).y());
    // lowest is the bottom of the last text in page coordinates, and subtracting the scroll value
    // turns it into a position in the pane. With a pane of 400, a scroll value of 1000 and a
    // lowest of 1350, the text ends at 350, above the limit of 320, and passes.
    EXPECT_GE(lowest - bar->value(), area->viewport()->height() - 80) << "blank space under the notes";
    QTest::keyClick(focus, Qt::Key_Home);
    EXPECT_EQ(bar->value(), 0);
    QTest::keyClick(focus, Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
    QTest::keyClick(focus, Qt::Key_PageUp);
    EXPECT_EQ(bar->value(), 0);
    WhatsNewWindow::close();
}

// The window in German and in Japanese at its smallest size: no text is cut
// off (the notes themselves scroll).
TEST(WhatsNewWindow, FitsGermanAndJapaneseAtTheSmallestSize)
{
    LanguageFit::EnglishAtEnd english;
    WhatsNewWindow::open(DefaultWhatsNewService::embeddedReleases());
    QWidget* window = WhatsNewWindow::current();
    ASSERT_TRUE(window);
    // The window stays open while the language changes, so the texts must be replaced and laid out
    // again in place, not just when the window is built.
    for (const QString& language : LanguageFit::languages()) {
        LanguageFit::switchTo(language);
        // The result lists the texts that are cut off, so an empty string means that the language
        // fits.
        const QString clips = LanguageFit::shrinkGrabAndList(window, QStringLiteral("whatsnew"), language);
        EXPECT_TRUE(clips.isEmpty()) << (language + QLatin1Char('\n') + clips).toStdString();
    }
    // Closing alone leaves the deletion pending; sending the deferred deletes destroys the window
    // before the test returns.
    window->close();
    settle();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
