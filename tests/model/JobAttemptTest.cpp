/*
 * Checks how a job attempt and its outcome are written to JSON and read back. An outcome is an
 * object whose single known key names the case and whose value holds that case's data. Reading is
 * strict about what it needs, so a missing required key or a wrong type throws JsonDecodingError,
 * while unknown keys are ignored. The optional end time and log path may be absent or null.
 */
#include "model/JobAttempt.h"

#include <gtest/gtest.h>

namespace {
// Inserts the outcome as raw JSON text into an otherwise valid attempt, so the argument has to be
// valid JSON itself and a decoding error can only come from the outcome.
Json attemptWithOutcome(const std::string& outcome)
{
    return Json::parse(R"({"id":"11111111-2222-3333-4444-555555555555","startedAt":10.5,"outcome":)" + outcome + "}");
}
} // namespace

TEST(JobAttemptCoding, RoundTripsEveryOutcome)
{
    using O = JobAttempt::Outcome;
    using E = JobAttempt::ErrorClass;
    // The case without data still gets an empty object, and an empty failure message is written as
    // an empty string, not left out.
    const std::pair<O, const char*> outcomes[] = {
        {O::success(QStringLiteral("/out/Book.m4b")), R"({"success":{"outputPath":"/out/Book.m4b"}})"},
        {O::failure(E::environment, QStringLiteral("No space")), R"({"failure":{"class":"environment","message":"No space"}})"},
        {O::failure(E::sourcesUnavailable, QString()), R"({"failure":{"class":"sourcesUnavailable","message":""}})"},
        {O::failure(E::permanent, QStringLiteral("x")), R"({"failure":{"class":"permanent","message":"x"}})"},
        {O::failure(E::transient, QStringLiteral("y")), R"({"failure":{"class":"transient","message":"y"}})"},
        {O::cancelled(), R"({"cancelled":{}})"},
    };
    for (const auto& [outcome, text] : outcomes) {
        JobAttempt a;
        a.id = QUuid::createUuid();
        // The odd milliseconds, 001 here and 999 below, show that storing a time as a
        // floating-point number loses nothing at that precision.
        a.startedAt = QDateTime::fromMSecsSinceEpoch(1'650'000'000'001, Qt::UTC);
        a.endedAt = QDateTime::fromMSecsSinceEpoch(1'650'000'100'999, Qt::UTC);
        a.outcome = outcome;
        a.logPath = QStringLiteral("/logs/log.txt");
        const Json j = a.toJson();
        EXPECT_EQ(j["outcome"].dump(), text);
        // Goes through text and back, so number formatting and string escaping are covered as well
        // as the in-memory object.
        EXPECT_EQ(JobAttempt::fromJson(Json::parse(j.dump())), a) << text;
    }
}

TEST(JobAttemptCoding, OptionalEndAndLogAreLeftOut)
{
    JobAttempt a;
    a.id = QUuid::createUuid();
    // This instant is written as 0.0, so stored times count from it and not from the Unix epoch.
    a.startedAt = QDateTime::fromMSecsSinceEpoch(978'307'200'000, Qt::UTC);
    a.outcome = JobAttempt::Outcome::cancelled();
    const Json j = a.toJson();
    // Only id, startedAt and outcome remain; empty optionals leave no null behind.
    EXPECT_EQ(j.size(), 3u);
    EXPECT_EQ(j["startedAt"], 0.0);
    const JobAttempt back = JobAttempt::fromJson(j);
    EXPECT_FALSE(back.endedAt);
    EXPECT_FALSE(back.logPath);
    EXPECT_EQ(back, a);
}

TEST(JobAttemptCoding, OutcomeObjectsThatReadAndThatFail)
{
    // Extra keys are accepted beside the case and inside its data, provided exactly one known case
    // is present. The data must be an object, so null and true fail even for cancelled, which
    // needs nothing from it. Error classes match exactly: "Transient" fails just like the unknown
    // "fatal".
    const std::pair<const char*, bool> cases[] = {
        {R"({"cancelled":{}})", true},
        {R"({"cancelled":{"reason":"user"}})", true},
        {R"({"cancelled":{},"note":"ignored"})", true},
        {R"({"success":{"outputPath":"/a"},"extra":{}})", true},
        {R"({"cancelled":null})", false},
        {R"({"cancelled":true})", false},
        {R"({"success":{"outputPath":"/a"},"failure":{"class":"transient","message":"m"}})", false},
        {R"({})", false},
        {R"({"failure":{"class":"transient"}})", false},
        {R"({"failure":{"message":"m"}})", false},
        {R"({"failure":{"class":"Transient","message":"m"}})", false},
        {R"({"failure":{"class":"fatal","message":"m"}})", false},
        {R"({"success":{}})", false},
        {R"({"success":{"outputPath":7}})", false},
        {R"("cancelled")", false},
    };
    for (const auto& [text, reads] : cases) {
        if (reads) {
            EXPECT_NO_THROW(JobAttempt::fromJson(attemptWithOutcome(text))) << text;
        } else {
            EXPECT_THROW(JobAttempt::fromJson(attemptWithOutcome(text)), JsonDecodingError) << text;
        }
    }
    // In the second text the failure data is invalid too, yet the reported error is the number of
    // keys, so that check has to come before the data is read.
    for (const char* text : {"{}", R"({"success":{"outputPath":"/a"},"failure":{}})"}) {
        try {
            JobAttempt::Outcome::fromJson(Json::parse(text));
            // Reached only if reading did not throw.
            ADD_FAILURE() << text;
        } catch (const JsonDecodingError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
}

TEST(JobAttemptCoding, RequiredKeysOfTheAttempt)
{
    Json j = attemptWithOutcome(R"({"cancelled":{}})");
    EXPECT_NO_THROW(JobAttempt::fromJson(j));
    for (const char* key : {"id", "startedAt", "outcome"}) {
        // Works on a copy, so each round lacks exactly one key.
        Json missing = j;
        missing.erase(key);
        EXPECT_THROW(JobAttempt::fromJson(missing), JsonDecodingError) << key;
    }
    Json nullEnd = j;
    // Null counts as absent for the optional fields, whereas a log path of the wrong type below is
    // an error and is not silently dropped.
    nullEnd["endedAt"] = nullptr;
    nullEnd["logPath"] = nullptr;
    EXPECT_FALSE(JobAttempt::fromJson(nullEnd).endedAt);
    Json badLog = j;
    badLog["logPath"] = 12;
    EXPECT_THROW(JobAttempt::fromJson(badLog), JsonDecodingError);
}

TEST(JobAttemptOutcome, FailuresDifferByClassAndMessage)
{
    using O = JobAttempt::Outcome;
    using E = JobAttempt::ErrorClass;
    EXPECT_EQ(O::failure(E::transient, "a"), O::failure(E::transient, "a"));
    // The class and the message each make a difference on their own, and cancelled differs from a
    // success with an empty path.
    EXPECT_FALSE(O::failure(E::transient, "a") == O::failure(E::transient, "b"));
    EXPECT_FALSE(O::failure(E::transient, "a") == O::failure(E::permanent, "a"));
    EXPECT_FALSE(O::cancelled() == O::success(""));
}
