/*
 * Checks how the chosen language, the stored settings and the process-wide language stay in step.
 * Each test builds a manager over an isolated settings store and a supplied system language list,
 * then compares what the manager reports with what the store and the shared localization object
 * hold. A start without a usable choice takes its language from the system list, and a switch
 * writes the store and announces itself by signal and counter.
 */
#include "AppTestSupport.h"
#include "app/LocalizationManager.h"
#include "platform/Localization.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

class LanguageFixture : public ::testing::Test {
protected:
    // The active language outlives the manager, so without this reset the next test would start in
    // the last one used here.
    void TearDown() override { Localization::shared().setLanguage(QStringLiteral("en")); }

    // The list is copied into the callback, so the manager can ask for it after the argument is
    // gone.
    std::unique_ptr<LocalizationManager> make(QStringList system = {QStringLiteral("de-AT"), QStringLiteral("en-US")})
    {
        return std::make_unique<LocalizationManager>(prefs.store, [system] { return system; });
    }
    QVariant stored(const char* key) const { return prefs.store->value(QLatin1String(key)); }

    IsolatedSettings prefs;
};

TEST_F(LanguageFixture, FollowsTheSystemWhenNothingWasChosen)
{
    auto m = make();
    EXPECT_FALSE(m->languageCode());
    EXPECT_EQ(LocalizationManager::activeLanguageCode(), QStringLiteral("de"));
    EXPECT_EQ(Localization::shared().language(), QStringLiteral("de"));
    EXPECT_EQ(stored("AppLanguage").toString(), QStringLiteral("de"));
    EXPECT_EQ(m->originalSystemLanguages(), (QStringList{"de-AT", "en-US"}));
    // The system's list is read, never cached in the settings file.
    EXPECT_FALSE(prefs.store->contains(QStringLiteral("OriginalSystemLanguages")));
    EXPECT_FALSE(prefs.store->contains(QStringLiteral("AppleLanguages")));
    EXPECT_FALSE(m->userSelectedLanguage());
}

TEST_F(LanguageFixture, StartStatesFromTheStoredChoice)
{
    struct StartCase {
        const char* name;
        QVariant userSelected;
        QVariant appLanguage;
        QStringList system;
        const char* expectedActive;
        bool chosen;
    };
    // The first row shows that the flag's value does not matter when a code is stored: "de" in the
    // flag and "fr" in AppLanguage give "fr". An invalid QVariant stands for a key that is absent.
    const std::vector<StartCase> cases = {
        {"chosen code is the AppLanguage value", QStringLiteral("de"), QStringLiteral("fr"), {"de-AT"}, "fr", true},
        {"system marker takes the system path", QStringLiteral("x"), QStringLiteral("system"), {"de-AT"}, "de", false},
        {"no chosen flag", {}, QStringLiteral("ja"), {"de-AT"}, "de", false},
        {"empty system list gives English", {}, {}, {}, "en", false},
    };
    for (const StartCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share one store, so leftovers of the previous row must go first.
        prefs.store->clear();
        if (c.userSelected.isValid())
            prefs.store->setValue(QStringLiteral("UserSelectedLanguage"), c.userSelected);
        if (c.appLanguage.isValid())
            prefs.store->setValue(QStringLiteral("AppLanguage"), c.appLanguage);
        auto m = make(c.system);
        EXPECT_EQ(LocalizationManager::activeLanguageCode(), QString::fromLatin1(c.expectedActive));
        EXPECT_EQ(m->languageCode().has_value(), c.chosen);
        // Falling back to the system also repairs the store: in the third row "ja" is overwritten
        // with "de".
        if (!c.chosen) {
            EXPECT_FALSE(prefs.store->contains(QStringLiteral("UserSelectedLanguage")));
            EXPECT_EQ(stored("AppLanguage").toString(), QString::fromLatin1(c.expectedActive));
        }
    }
}

TEST_F(LanguageFixture, SwitchingStoresTheChoiceAndGoingBackRestoresTheSystemList)
{
    auto m = make();
    QSignalSpy changed(m.get(), &LocalizationManager::languageDidChange);
    m->setLanguage(QStringLiteral("ja"));
    EXPECT_EQ(m->languageCode(), QStringLiteral("ja"));
    EXPECT_EQ(m->currentLocale().language(), QLocale::Japanese);
    EXPECT_EQ(stored("AppLanguage").toString(), QStringLiteral("ja"));
    EXPECT_EQ(m->userSelectedLanguage(), QStringLiteral("ja"));
    EXPECT_EQ(LocalizationManager::activeLanguageCode(), QStringLiteral("ja"));

    // An empty optional drops the choice, and "de-AT" from the system list gives "de" again.
    m->setLanguage(std::nullopt);
    EXPECT_FALSE(m->languageCode());
    EXPECT_EQ(stored("AppLanguage").toString(), QStringLiteral("de"));
    EXPECT_FALSE(prefs.store->contains(QStringLiteral("AppleLanguages")));
    EXPECT_FALSE(prefs.store->contains(QStringLiteral("UserSelectedLanguage")));
    EXPECT_EQ(LocalizationManager::activeLanguageCode(), QStringLiteral("de"));
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(m->updateCounter(), 2);
}

TEST_F(LanguageFixture, ChoosingTheActiveLanguageAgainStillAnnouncesASwitch)
{
    auto m = make();
    m->setLanguage(QStringLiteral("fr"));
    // The spy joins after the first switch, so it sees one signal while the counter stands at two.
    QSignalSpy changed(m.get(), &LocalizationManager::languageDidChange);
    m->setLanguage(QStringLiteral("fr"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(m->updateCounter(), 2);
}

TEST_F(LanguageFixture, ChosenFlagWithoutACodeReadsAsNoChoice)
{
    prefs.store->setValue(QStringLiteral("UserSelectedLanguage"), QStringLiteral("de"));
    auto m = make();
    // Building the manager may rewrite both keys, so the flag without a code is set up again
    // before the getter reads it.
    prefs.store->setValue(QStringLiteral("UserSelectedLanguage"), QStringLiteral("de"));
    prefs.store->remove(QStringLiteral("AppLanguage"));
    EXPECT_FALSE(m->userSelectedLanguage());
}
