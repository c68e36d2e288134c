/*
 * Checks how records, tagged unions and enums pass to and from JSON, then how texts are looked up
 * by language and how log lines are labelled. The JSON tests share one small record that writes
 * itself field by field and reads itself back, with bad input reported by a JsonDecodingError. The
 * localization test works on a process-wide object, so its steps build on each other and it ends
 * by switching the language again.
 */
#include "platform/JsonCoding.h"
#include "platform/Localization.h"
#include "platform/Log.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {
struct Sample {
    QString name;
    std::optional<int> count;
    QUuid id;

    Json toJson() const
    {
        Json j = Json::object();
        JsonCoding::put(j, "name", name);
        // An empty count leaves the key out altogether rather than writing null.
        JsonCoding::putOptional(j, "count", count);
        JsonCoding::put(j, "id", id);
        return j;
    }
    static Sample fromJson(const Json& j)
    {
        return {JsonCoding::required<QString>(j, "name"), JsonCoding::optional<int>(j, "count"),
                JsonCoding::required<QUuid>(j, "id")};
    }
};
}

TEST(JsonCoding, RecordRoundTripKeepsFieldOrderAndUpperCaseUuid)
{
    const QUuid id = QUuid::fromString(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
    const Sample s{QStringLiteral("Ä book"), 3, id};
    const std::string text = s.toJson().dump();
    // The whole text is compared, so the keys must keep the order in which toJson put them, where
    // sorting would move "count" to the front. The id was parsed from lower case but is written in
    // upper case without braces.
    EXPECT_EQ(text, R"({"name":"Ä book","count":3,"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})");
    const Sample back = JsonCoding::decode<Sample>(Json::parse(text));
    EXPECT_EQ(back.name, s.name);
    EXPECT_EQ(back.count, 3);
    EXPECT_EQ(back.id, id);
}

TEST(JsonCoding, MissingOptionalIsAbsentAndUnknownKeysIgnored)
{
    // A null count reads the same as a missing one, and "extra" is passed over.
    const Sample s = Sample::fromJson(
        Json::parse(R"({"name":"x","count":null,"extra":[1,2],"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})"));
    EXPECT_FALSE(s.count.has_value());
    EXPECT_FALSE((Sample{QStringLiteral("x"), std::nullopt, QUuid()}.toJson().contains("count")));
}

TEST(JsonCoding, WrongTypesAndMissingKeysFailTheRecord)
{
    const char* bad[] = {
        R"({"count":1,"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})",          // missing name
        R"({"name":5,"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})",           // wrong type
        R"({"name":"x","count":"3","id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})", // optional wrong type
        R"({"name":"x","count":1.5,"id":"6BA7B810-9DAD-11D1-80B4-00C04FD430C8"})", // not an integer
        R"({"name":"x","id":"not-a-uuid"})",
        R"([1,2])",
    };
    // Every text here is valid JSON, so parse succeeds and the error has to come from decoding.
    for (const char* text : bad)
        EXPECT_THROW(JsonCoding::decode<Sample>(Json::parse(text)), JsonDecodingError) << text;
}

TEST(JsonCoding, TaggedUnionsNeedExactlyOneKey)
{
    const Json j = JsonCoding::tagged("failure", Json{{"_0", "boom"}});
    auto [name, payload] = JsonCoding::untag(j);
    EXPECT_EQ(name, "failure");
    EXPECT_EQ((*payload)["_0"], "boom");
    try {
        JsonCoding::untag(Json::parse(R"({"a":{},"b":{}})"));
        // Two keys must throw before this line; FAIL records a failure and leaves the test.
        FAIL();
    } catch (const JsonDecodingError& e) {
        EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
    }
    EXPECT_THROW(JsonCoding::untag(Json::object()), JsonDecodingError);
}

TEST(JsonCoding, EnumTableRefusesUnknownCases)
{
    enum class Color { red, green };
    const JsonCoding::EnumTable<Color> table{{{Color::red, "red"}, {Color::green, "green"}}};
    EXPECT_EQ(table.encode(Color::green), "green");
    EXPECT_EQ(table.decode(Json("red")), Color::red);
    EXPECT_THROW(table.decode(Json("blue")), JsonDecodingError);
    EXPECT_THROW(table.decode(Json(1)), JsonDecodingError);
}

TEST(Localization, LooksUpActiveLanguageAndAnnouncesChanges)
{
    auto& loc = Localization::shared();
    loc.registerTable(QStringLiteral("de"), {{QStringLiteral("export.progress.encoding"), QStringLiteral("Kodiere…")}});
    // The spy has to be connected before the first setLanguage, or that change would go uncounted.
    QSignalSpy spy(&loc, &Localization::languageChanged);
    loc.setLanguage(QStringLiteral("de"));
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(Localization::text("export.progress.encoding", "Encoding audio…"), QStringLiteral("Kodiere…"));
    EXPECT_EQ(Localization::text("missing.key", "Fallback"), QStringLiteral("Fallback"));
    // Switching to "en" makes the lookup give the English text again and is the second change
    // counted below.
    loc.setLanguage(QStringLiteral("en"));
    EXPECT_EQ(Localization::text("export.progress.encoding", "Encoding audio…"), QStringLiteral("Encoding audio…"));
    EXPECT_EQ(spy.count(), 2);
}

TEST(Log, TaggedLinesCarryTheComponent)
{
    EXPECT_EQ(Log::tagged(QStringLiteral("Export"), QStringLiteral("done")), QStringLiteral("[Export] done"));
    EXPECT_STREQ(Log::category(QStringLiteral("Startup")).categoryName(), "com.merrowin.Tolvane.Startup");
}
