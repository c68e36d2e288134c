// The message of a source that is shorter than it claims, in the user's
// language: its file names in the language's quotation marks and its
// seconds with the language's decimal separator.

#include "export/strategies/StrategySupport.h"
#include "platform/Localization.h"

#include <gtest/gtest.h>

TEST(ShortSourceText, NamesFilesAndSecondsAsTheLanguageWritesThem)
{
    struct Case {
        const char* language;
        const char* names;
        const char* missing;
    } cases[] = {
        // English numbers follow the system's regional format.
        {"en", "\u201CPart 1.mp3\u201D, \u201CPart 2.mp3\u201D", nullptr},
        {"ru", "«Part 1.mp3», «Part 2.mp3»", "12,1 с из 3600,0 с"},
        {"de", "„Part 1.mp3“, „Part 2.mp3“", "12,1 s von 3600,0 s"},
        {"ja", "「Part 1.mp3」, 「Part 2.mp3」", "3600.0 秒のうち 12.1 秒"},
    };
    for (const Case& c : cases) {
        Localization::shared().setLanguage(QString::fromLatin1(c.language));
        const QString text =
            StrategySupport::shortSourceText({QStringLiteral("Part 1.mp3"), QStringLiteral("Part 2.mp3")}, 12.06, 3600.0);
        EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.names))) << c.language << ": " << text.toStdString();
        if (c.missing) {
            EXPECT_TRUE(text.contains(QString::fromUtf8(c.missing))) << c.language << ": " << text.toStdString();
        }
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
}
