// Quantities as the interface language writes them: its decimal separator
// and its units from the text tables.

#include "model/UnitText.h"
#include "platform/Localization.h"

#include <gtest/gtest.h>

// Each row holds what a language should produce for the same four figures, so a row that differs
// points to that language's separator or unit table. Failures print the language code.
TEST(UnitText, NumbersAndUnitsFollowTheLanguage)
{
    using UnitText::Unit;
    struct Case {
        const char* language;
        const char* bitrate;
        const char* rate;
        const char* size;
        const char* small;
    } cases[] = {
        {"ru", "96 кбит/с", "44,1 кГц", "1,3 ГБ", "999 КБ"},
        {"uk", "96 кбіт/с", "44,1 кГц", "1,3 ГБ", "999 КБ"},
        {"de", "96 kbit/s", "44,1 kHz", "1,3 GB", "999 KB"},
        {"fr", "96 kbit/s", "44,1 kHz", "1,3 Go", "999 Ko"},
        {"es", "96 kbps", "44,1 kHz", "1,3 GB", "999 KB"},
        {"it", "96 kbps", "44,1 kHz", "1,3 GB", "999 KB"},
        {"pt", "96 kbps", "44,1 kHz", "1,3 GB", "999 KB"},
        {"tr", "96 kbps", "44,1 kHz", "1,3 GB", "999 KB"},
        {"ja", "96 kbps", "44.1 kHz", "1.3 GB", "999 KB"},
        {"ko", "96 kbps", "44.1 kHz", "1.3 GB", "999 KB"},
        {"zh-Hans", "96 kbps", "44.1 kHz", "1.3 GB", "999 KB"},
    };
    // The language is set on a shared object and stays set after the loop, which is why English is
    // put back afterwards for the last check and for later tests.
    for (const Case& c : cases) {
        Localization::shared().setLanguage(QString::fromLatin1(c.language));
        EXPECT_EQ(UnitText::of(96, 0, Unit::kbps), QString::fromUtf8(c.bitrate)) << c.language;
        EXPECT_EQ(UnitText::of(44.1, 1, Unit::kilohertz), QString::fromUtf8(c.rate)) << c.language;
        // Units step by 1000: 1,260,000,000 bytes are 1.26 GB, shown with one decimal as 1.3.
        EXPECT_EQ(UnitText::fileSize(1'260'000'000), QString::fromUtf8(c.size)) << c.language;
        // 999,499 bytes are 999.499 KB, and below a gigabyte no decimals are shown, so the figure
        // rounds down to 999.
        EXPECT_EQ(UnitText::fileSize(999'499), QString::fromUtf8(c.small)) << c.language;
    }
    Localization::shared().setLanguage(QStringLiteral("en"));
    // Large figures keep no group separator.
    EXPECT_EQ(UnitText::fileSize(999'999'999), QStringLiteral("1000 MB"));
}
