/*
 * Checks how a queued export job is written to JSON and read back, which malformed input is
 * refused, and how a job chooses the settings for a build. The builders in the unnamed namespace
 * supply one job rich in optional fields and one without them; the coding tests write these out,
 * sometimes edit the JSON, and read it again through fromJson. A failed read must surface as
 * JsonDecodingError. The last tests leave JSON behind and check the lifecycle groups of
 * QueueJobStatus and the choice made by effectiveSettings. Builders return a fresh value on each
 * call, so edits in one test do not reach another.
 */
#include "model/QueueJob.h"
#include "platform/Localization.h"

#include <gtest/gtest.h>

namespace {

// The ids are given in lower case here, while the JSON checks below expect them in upper case.
// QUuid holds the value and not its spelling, so the two still compare equal after a round trip.
const QUuid jobId = QUuid::fromString(QStringLiteral("6ba7b810-9dad-11d1-80b4-00c04fd430c8"));
const QUuid bookId = QUuid::fromString(QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"));

QDateTime at(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC);
}

// Fills the optional fields as well as the required ones, so a round trip through this value shows
// up a field that the coder drops. The path holds letters outside ASCII to exercise the text
// encoding.
CandidatePayload fullCandidate()
{
    CandidatePayload c;
    c.folderBookmarkData = QByteArray("folder-bookmark");
    c.folderPath = QStringLiteral("/music/Ünïcode Book");
    // The length is passed because the first byte is zero; without it QByteArray would stop there
    // and hold nothing. The second file has no bookmark, which lets one list cover both the
    // present and the absent form.
    c.audioFiles = {{QStringLiteral("/music/Ünïcode Book/01.mp3"), QByteArray("\x00\x01\xff", 3)},
                    {QStringLiteral("/music/Ünïcode Book/02.mp3"), std::nullopt}};
    c.title = QStringLiteral("The Book");
    c.author = QStringLiteral("A. Writer");
    c.narrator = QStringLiteral("N. Reader");
    c.year = QStringLiteral("1999");
    c.coverImageData = QByteArray("jpegbytes");
    c.totalDuration = 3725.125;
    return c;
}

JobAttempt failedAttempt()
{
    JobAttempt a;
    a.id = QUuid::fromString(QStringLiteral("11111111-2222-3333-4444-555555555555"));
    // Start and end carry odd milliseconds, .123 and .456, so that a date form which rounds to
    // seconds cannot pass unnoticed.
    a.startedAt = at(1'700'000'000'123);
    a.endedAt = at(1'700'000'060'456);
    a.outcome = JobAttempt::Outcome::failure(JobAttempt::ErrorClass::transient, QStringLiteral("Disk busy"));
    a.logPath = QStringLiteral("/data/Queue/jobs/X/log.txt");
    return a;
}

QueueJob fullJob()
{
    QueueJob job;
    job.id = jobId;
    job.createdAt = at(1'699'999'999'500);
    job.origin = QueueJobOrigin::candidate(fullCandidate());
    job.displayTitle = QStringLiteral("The Book");
    job.displayAuthor = QStringLiteral("A. Writer");
    job.coverThumbnailData = QByteArray("thumb");
    // The space and the # are part of the file name. fromLocalFile keeps the # in the path,
    // whereas a plain URL parse would take "#1.m4b" as a fragment. This URL also differs from
    // requestedOutputURL, so swapping the two fields would break equality.
    job.outputURL = QUrl::fromLocalFile(QStringLiteral("/out/The Book #1.m4b"));
    job.outputBookmarkData = QByteArray("out-bookmark");
    job.requestedOutputURL = QUrl::fromLocalFile(QStringLiteral("/out/The Book.m4b"));
    job.settings = ExportSettings::forPreset(ExportSettings::Preset::spaceSaver);
    job.settingsOverrideBookSettings = true;
    job.forcedOutputFormat = OutputFormat::mp3;
    job.organization = OutputOrganization::authorSeriesIndexBook;
    job.organizationContext = {QStringLiteral("The Book"), QStringLiteral("A. Writer"), QStringLiteral("1999"),
                               QStringLiteral("Saga"), QStringLiteral("1")};
    job.status = QueueJobStatus::failed;
    job.attempts = {failedAttempt()};
    return job;
}

// Leaves status, organization, attempts and the override flag at their defaults and the optional
// fields unset. Tests use it both to see which keys are written regardless and as a valid base for
// single edits.
QueueJob minimalJob()
{
    QueueJob job;
    job.id = jobId;
    job.createdAt = at(1'700'000'000'000);
    job.origin = QueueJobOrigin::book(bookId);
    job.displayTitle = QStringLiteral("Plain");
    job.outputURL = QUrl::fromLocalFile(QStringLiteral("/out/Plain.m4b"));
    job.settings = ExportSettings::defaults();
    job.organizationContext.title = QStringLiteral("Plain");
    return job;
}

} // namespace

TEST(QueueJobCoding, FullJobRoundTripsExactlyInBothDateForms)
{
    CodingOptions iso;
    iso.dates = CodingOptions::DateForm::iso8601;
    for (const CodingOptions& options : {CodingOptions{}, iso}) {
        QueueJob job = fullJob();
        // The expected job has to be cut to whole seconds before it is written, or the comparison
        // would fail on the lost fraction: createdAt goes from 1'699'999'999'500 to
        // 1'699'999'999'000 ms. The default number form gets the uncut job and must keep the
        // milliseconds.
        if (options.dates == CodingOptions::DateForm::iso8601) {
            // The library's text form keeps whole seconds only.
            job.createdAt = at(1'699'999'999'000);
            job.attempts[0].startedAt = at(1'700'000'000'000);
            job.attempts[0].endedAt = at(1'700'000'060'000);
        }
        const Json j = job.toJson(options);
        // Going through dump and parse tests the text that would be stored, including escapes and
        // number formatting, and not just the Json tree in memory.
        const QueueJob back = QueueJob::fromJson(Json::parse(j.dump()), options);
        EXPECT_EQ(back, job);
        // Writing the result again guards against a field that the equality operator might leave
        // out: a difference would still show in the JSON.
        EXPECT_EQ(back.toJson(options), j);
    }
}

// The key order is compared as a sequence, so the Json type must keep insertion order; a map
// sorted by key would put attempts first.
TEST(QueueJobCoding, WritesKeysInFieldOrderAndLeavesOutAbsentOptionals)
{
    const Json j = minimalJob().toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    // Keys such as displayAuthor, coverThumbnailData and forcedOutputFormat are missing here
    // because the minimal job has no value for them. The override flag is written although it is
    // false, and attempts although it is empty, since neither is optional when writing.
    const std::vector<std::string> expected = {"id", "createdAt", "origin", "displayTitle", "outputURL", "settings",
                                               "settingsOverrideBookSettings", "organization", "organizationContext",
                                               "status", "attempts"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(j["id"], "6BA7B810-9DAD-11D1-80B4-00C04FD430C8");
    EXPECT_EQ(j["origin"].dump(), R"({"book":{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"}})");
    EXPECT_EQ(j["settingsOverrideBookSettings"], false);
    EXPECT_EQ(j["status"], "pending");
    EXPECT_EQ(j["organization"], "flat");
    EXPECT_EQ(j["attempts"], Json::array());
    // Dates are stored by default as seconds since 2001-01-01 UTC, which is 978'307'200 seconds
    // after the 1970 epoch. Here that gives 1'700'000'000 - 978'307'200 = 721'692'800.
    EXPECT_DOUBLE_EQ(j["createdAt"].get<double>(), 1'700'000'000.0 - 978'307'200.0);

    const Json full = fullJob().toJson();
    EXPECT_EQ(full["forcedOutputFormat"], "mp3");
    // Binary data is written as base64: the five bytes of "thumb" become eight characters with one
    // padding sign.
    EXPECT_EQ(full["coverThumbnailData"], "dGh1bWI=");
    EXPECT_EQ(full["origin"]["candidate"]["_0"]["audioFiles"][1].dump(), R"({"path":"/music/Ünïcode Book/02.mp3"})");
    EXPECT_EQ(full["attempts"][0]["outcome"].dump(), R"({"failure":{"class":"transient","message":"Disk busy"}})");
}

// Progress belongs to the running process only, so a job read back starts at 0 with no phase. The
// status is stored as it is: a job written while running reads as running, and decoding does not
// turn it into interrupted.
TEST(QueueJobCoding, ProgressIsNeverStored)
{
    QueueJob job = minimalJob();
    job.status = QueueJobStatus::running;
    job.progress = 0.6;
    job.progressPhase = QStringLiteral("Encoding");
    const Json j = job.toJson();
    EXPECT_FALSE(j.contains("progress"));
    EXPECT_FALSE(j.contains("progressPhase"));
    const QueueJob back = QueueJob::fromJson(j);
    EXPECT_EQ(back.status, QueueJobStatus::running);
    EXPECT_EQ(back.progress, 0);
    EXPECT_FALSE(back.progressPhase);
    EXPECT_FALSE(back == job); // equality includes progress
    // Clearing just these two fields makes the jobs equal again, which proves that nothing else
    // was lost in the round trip.
    job.progress = 0;
    job.progressPhase.reset();
    EXPECT_EQ(back, job);
}

TEST(QueueJobCoding, OptionalKeysAbsentOrNullAndRequiredKeysMissingOrWrong)
{
    const Json base = minimalJob().toJson();
    // One row is one edit to a valid job. With reads true the edited JSON must still decode; with
    // reads false it must raise JsonDecodingError.
    struct Case {
        const char* what;
        std::function<void(Json&)> edit;
        bool reads;
    };
    // The rows set apart three rules. Optional keys, and the override flag, may be absent or null.
    // Required keys such as attempts must be there even if their content is empty. A key that is
    // present must have the right type and spelling, so "Pending" or "Flat" is refused and an
    // unknown format does not fall back to a default.
    const Case cases[] = {
        {"no settingsOverrideBookSettings", [](Json& j) { j.erase("settingsOverrideBookSettings"); }, true},
        {"null settingsOverrideBookSettings", [](Json& j) { j["settingsOverrideBookSettings"] = nullptr; }, true},
        {"null displayAuthor", [](Json& j) { j["displayAuthor"] = nullptr; }, true},
        {"null requestedOutputURL", [](Json& j) { j["requestedOutputURL"] = nullptr; }, true},
        {"unknown key", [](Json& j) { j["futureField"] = {1, 2}; }, true},
        {"empty settings object", [](Json& j) { j["settings"] = Json::object(); }, true},
        {"no attempts", [](Json& j) { j.erase("attempts"); }, false},
        {"no settings", [](Json& j) { j.erase("settings"); }, false},
        {"settings not an object", [](Json& j) { j["settings"] = "m4b"; }, false},
        {"status done", [](Json& j) { j["status"] = "done"; }, false},
        {"status in other case", [](Json& j) { j["status"] = "Pending"; }, false},
        {"organization Flat", [](Json& j) { j["organization"] = "Flat"; }, false},
        {"forced format aac", [](Json& j) { j["forcedOutputFormat"] = "aac"; }, false},
        {"displayAuthor a number", [](Json& j) { j["displayAuthor"] = 5; }, false},
        {"requestedOutputURL a number", [](Json& j) { j["requestedOutputURL"] = 5; }, false},
        {"settingsOverride a text", [](Json& j) { j["settingsOverrideBookSettings"] = "true"; }, false},
        {"thumbnail not base64", [](Json& j) { j["coverThumbnailData"] = "***"; }, false},
        {"id not a uuid", [](Json& j) { j["id"] = "job-1"; }, false},
        {"createdAt a text", [](Json& j) { j["createdAt"] = "2024-01-01T00:00:00Z"; }, false},
        {"no displayTitle", [](Json& j) { j.erase("displayTitle"); }, false},
        {"context without title", [](Json& j) { j["organizationContext"].erase("title"); }, false},
        {"attempt with bad class",
         [](Json& j) { j["attempts"] = Json::parse(R"([{"id":"11111111-2222-3333-4444-555555555555","startedAt":1,"outcome":{"failure":{"class":"Transient","message":"m"}}}])"); },
         false},
    };
    for (const auto& c : cases) {
        // Each row edits its own copy, so a failure comes from that one edit and not from those
        // before it.
        Json j = base;
        c.edit(j);
        if (c.reads) {
            // These checks fit every readable row because the base job has none of the optional
            // values: a null key must read just like a missing one, and a missing or null flag
            // must read as false.
            EXPECT_NO_THROW({
                const QueueJob job = QueueJob::fromJson(j);
                EXPECT_FALSE(job.settingsOverrideBookSettings);
                EXPECT_FALSE(job.displayAuthor);
                EXPECT_FALSE(job.forcedOutputFormat);
                EXPECT_FALSE(job.requestedOutputURL);
            }) << c.what;
        } else {
            // EXPECT_THROW also fails on an exception of another type, so errors from the JSON
            // library itself must reach the caller as JsonDecodingError.
            EXPECT_THROW(QueueJob::fromJson(j), JsonDecodingError) << c.what;
        }
    }
}

TEST(QueueJobOrigin, CountsOnlyItsOwnCaseKeys)
{
    // A complete payload is spliced into the row with two cases below, so that row fails for
    // having two cases and not for a broken candidate.
    const std::string candidate = fullCandidate().toJson().dump();
    struct Case {
        std::string text;
        bool reads;
    };
    // An origin must hold exactly one of the keys book and candidate. Other keys are not counted:
    // "note" beside "book" still leaves one, while "other" alone leaves none. The chosen case must
    // then have a valid body, so an empty or null book is refused too.
    const Case cases[] = {
        {R"({"book":{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"},"note":1})", true},
        {R"({"book":{"id":"0f8fad5b-d9cb-469f-a165-70867728950e"}})", true},
        {R"({"book":{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"},"candidate":{"_0":)" + candidate + "}}", false},
        {"{}", false},
        {R"({"other":{}})", false},
        {R"({"book":{}})", false},
        {R"({"book":null})", false},
        {R"({"candidate":{"payload":{}}})", false},
    };
    for (const auto& c : cases) {
        if (c.reads) {
            const QueueJobOrigin origin = QueueJobOrigin::fromJson(Json::parse(c.text));
            // ASSERT ends the test here on failure, which keeps the next line from dereferencing
            // an empty result.
            ASSERT_TRUE(origin.bookCase()) << c.text;
            EXPECT_EQ(origin.bookCase()->id, bookId);
        } else {
            EXPECT_THROW(QueueJobOrigin::fromJson(Json::parse(c.text)), JsonDecodingError) << c.text;
        }
    }
    // The second text has two case keys and an empty candidate body. Expecting the message about
    // the number of keys means the count is checked before a body is decoded.
    for (const char* text : {"{}", R"({"book":{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E"},"candidate":{}})"}) {
        try {
            QueueJobOrigin::fromJson(Json::parse(text));
            ADD_FAILURE() << text;
        } catch (const JsonDecodingError& e) {
            EXPECT_STREQ(e.what(), "Invalid number of keys found, expected one.");
        }
    }
    EXPECT_EQ(QueueJobOrigin::book(bookId), QueueJobOrigin::book(bookId));
    EXPECT_FALSE(QueueJobOrigin::book(bookId) == QueueJobOrigin::book(jobId));
}

TEST(CandidatePayload, RequiredAndOptionalKeys)
{
    Json j = fullCandidate().toJson();
    EXPECT_EQ(CandidatePayload::fromJson(j), fullCandidate());
    j.erase("folderBookmarkData");
    EXPECT_FALSE(CandidatePayload::fromJson(j).folderBookmarkData);
    // Copied from j after folderBookmarkData was erased. That key was just shown to be optional,
    // so the missing duration alone must cause the failure.
    Json noDuration = j;
    noDuration.erase("totalDuration");
    EXPECT_THROW(CandidatePayload::fromJson(noDuration), JsonDecodingError);
    Json badFile = j;
    badFile["audioFiles"][0].erase("path");
    EXPECT_THROW(CandidatePayload::fromJson(badFile), JsonDecodingError);

    CandidatePayload other = fullCandidate();
    // Durations are compared exactly. Near 3725 a double has steps of about 4.5e-13, so adding
    // 1e-9 gives a different value, and a comparison with a tolerance would fail this check.
    other.totalDuration += 1e-9;
    EXPECT_FALSE(other == fullCandidate());
}

TEST(QueueJobStatus, RawValuesDisplayNamesAndLifecycleGroups)
{
    using S = QueueJobStatus;
    // Finished and retryable are separate properties. Failed and cancelled jobs are both,
    // completed and skipped ones are only finished, and an interrupted job can be retried although
    // it does not count as finished.
    struct Case {
        S status;
        const char* raw;
        const char* name;
        bool finished;
        bool retryable;
    };
    const Case cases[] = {
        {S::pending, "pending", "Pending", false, false},
        {S::running, "running", "Running", false, false},
        {S::completed, "completed", "Done", true, false},
        {S::failed, "failed", "Failed", true, true},
        {S::cancelled, "cancelled", "Cancelled", true, true},
        {S::interrupted, "interrupted", "Interrupted", false, true},
        {S::skipped, "skipped", "Skipped", true, false},
    };
    // A status added without a row here makes the sizes differ, so its groups have to be decided
    // in this table.
    ASSERT_EQ(S::allCases().size(), std::size(cases));
    for (const auto& c : cases) {
        EXPECT_EQ(S(c.status).rawValue(), c.raw);
        EXPECT_EQ(S::fromRawValue(c.raw), c.status);
        EXPECT_EQ(S(c.status).localizedName(), c.name);
        EXPECT_EQ(S(c.status).isFinished(), c.finished) << c.raw;
        EXPECT_EQ(S(c.status).isRetryable(), c.retryable) << c.raw;
    }
    // "Done" is the display name of completed, whose stored value is "completed". The display text
    // must not be accepted as a stored value.
    EXPECT_FALSE(S::fromRawValue("done"));
}

TEST(QueueJob, NewJobAndTheSettingsABuildUses)
{
    const QueueJob job = QueueJob::make(QueueJobOrigin::book(bookId), QStringLiteral("T"),
                                        QUrl::fromLocalFile("/out/T.m4b"), ExportSettings::defaults(),
                                        OrganizationContext{QStringLiteral("T")});
    EXPECT_FALSE(job.id.isNull());
    EXPECT_EQ(job.status, QueueJobStatus::pending);
    EXPECT_EQ(job.organization, OutputOrganization::flat);
    EXPECT_TRUE(job.attempts.empty());
    EXPECT_EQ(job.progress, 0);
    // The creation time comes from the real clock, so a few seconds of difference are allowed in
    // either direction.
    EXPECT_LE(qAbs(job.createdAt.secsTo(QDateTime::currentDateTimeUtc())), 5);

    ExportSettings bookSettings = ExportSettings::forPreset(ExportSettings::Preset::balanced);
    bookSettings.outputFormat = OutputFormat::m4a;
    QueueJob j = job;
    // The job and the book get different presets, so each check below can tell whose settings were
    // returned.
    j.settings = ExportSettings::forPreset(ExportSettings::Preset::spaceSaver);
    // Without book settings the job's own are used. With them the book's win, unless
    // settingsOverrideBookSettings is set.
    EXPECT_EQ(j.effectiveSettings(std::nullopt), j.settings);
    EXPECT_EQ(j.effectiveSettings(bookSettings), bookSettings);
    j.settingsOverrideBookSettings = true;
    EXPECT_EQ(j.effectiveSettings(bookSettings), j.settings);
    j.settingsOverrideBookSettings = false;
    // A forced format is applied after the choice between book and job. Here the book's settings
    // are chosen and only outputFormat changes, from m4a to mp3; the rest of the balanced preset
    // must stay.
    j.forcedOutputFormat = OutputFormat::mp3;
    ExportSettings forced = bookSettings;
    forced.outputFormat = OutputFormat::mp3;
    EXPECT_EQ(j.effectiveSettings(bookSettings), forced);
}
