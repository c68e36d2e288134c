// A start that changes no preference leaves the preferences file alone: no
// rewrite (each one is a locked, synced write and a rename) at every launch.

#include "AppTestSupport.h"
#include "app/LocalizationManager.h"
#include "platform/Localization.h"
#include "ui/whatsnew/WhatsNewCoordinator.h"
#include "ui/whatsnew/WhatsNewService.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// The file's identity and modification time: a rewrite (a new file renamed
// over it) changes the inode.
struct FileStamp {
    ino_t inode = 0;
    timespec modified {};
    bool operator==(const FileStamp& o) const
    {
        return inode == o.inode && modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

FileStamp stamp(const QString& path)
{
    struct stat s { };
    if (::stat(QFile::encodeName(path).constData(), &s) != 0)
        return {};
    return {s.st_ino, s.st_mtim};
}

// What a launch does with the preferences: the language follows the system,
// the release notes check records the launch.
void launch(const std::shared_ptr<QSettings>& store, const QStringList& system, const QString& version)
{
    LocalizationManager languages(store, [system] { return system; });
    DefaultWhatsNewCoordinator::Environment env;
    env.service = std::make_shared<DefaultWhatsNewService>();
    env.settings = [store] { return store.get(); };
    env.dataFolder = [] { return QString(); };
    env.log = [](const QString&, const QString&) {};
    env.openWindow = [](const QList<Release>&) {};
    DefaultWhatsNewService::setVersionForTests(version, QStringLiteral("7"));
    DefaultWhatsNewCoordinator(env).checkForUpdate();
    DefaultWhatsNewService::setVersionForTests({}, {});
    store->sync();
}

} // namespace

TEST(StartupWrites, ALaunchThatChangesNothingLeavesThePreferencesFileAlone)
{
    IsolatedSettings prefs;
    const QString file = prefs.store->fileName();
    launch(prefs.store, {QStringLiteral("de-AT")}, QStringLiteral("1.0"));
    ASSERT_TRUE(QFileInfo::exists(file));
    const FileStamp first = stamp(file);

    launch(prefs.store, {QStringLiteral("de-AT")}, QStringLiteral("1.0"));
    EXPECT_TRUE(stamp(file) == first);
    EXPECT_EQ(prefs.store->value("AppLanguage").toString(), QStringLiteral("de"));
    EXPECT_EQ(prefs.store->value("WhatsNew.lastLaunchedVersion").toString(), QStringLiteral("1.0"));

    // A new system language and a new version are written.
    launch(prefs.store, {QStringLiteral("fr-FR")}, QStringLiteral("1.1"));
    EXPECT_FALSE(stamp(file) == first);
    EXPECT_EQ(prefs.store->value("AppLanguage").toString(), QStringLiteral("fr"));
    EXPECT_EQ(prefs.store->value("WhatsNew.lastLaunchedVersion").toString(), QStringLiteral("1.1"));
    Localization::shared().setLanguage(QStringLiteral("en"));
}
