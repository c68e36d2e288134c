/*
 * Checks how chapter titles are sent to a language model in batches and how its answers come back
 * as titles. FakeModel and ScriptedRecognizer stand in for the two services that enhance() is
 * given: the recognizer's scripted answer decides which instructions are sent, and the model reads
 * the titles back out of the prompt, records the request and then answers or throws as the test
 * says. The tests compare the returned titles, the kind of error and the sizes of the recorded
 * requests, which show how the list was split. The language thresholds and the text cleaning are
 * also tested directly, without a model.
 */
#include "titles/AIChapterEnhancer.h"

#include "TitlesTestPrinters.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>

namespace {

// A recognizer that answers what the test scripts.
class ScriptedRecognizer : public LanguageRecognizer {
public:
    LanguageRecognition answer;
    // Mutable because recognize() is const, yet the tests need to see whether it was asked at all.
    mutable int calls = 0;
    LanguageRecognition recognize(const QString&, int maximumHypotheses) const override
    {
        // Checked at each call, so a change in the number of hypotheses asked for fails the tests
        // that reach the recognizer.
        EXPECT_EQ(maximumHypotheses, 5);
        ++calls;
        return answer;
    }
};

// A model whose answer to each request the test decides. It records every request.
class FakeModel : public TitleModel {
public:
    struct Request {
        QString instructions;
        QString prompt;
        QStringList titles; // parsed back from the prompt
    };
    AIEnhanceAvailability state = AIEnhanceAvailability::available;
    // Echoes the titles unless a test replaces it. A replacement may also throw, which is how the
    // failure tests make a request fail.
    std::function<QStringList(const QStringList&)> answer = [](const QStringList& titles) { return titles; };
    QList<Request> requests;

    AIEnhanceAvailability availability() const override { return state; }
    // Gets the titles by undoing the numbering of the prompt, so a change in the prompt's layout
    // fails here first. The answer function sees these parsed titles and not the list the test
    // passed in.
    NormalizedTitleBatch respond(const QString& instructions, const QString& prompt, const Json& schema) override
    {
        EXPECT_EQ(schema["properties"]["titles"]["type"], "array");
        Request r{instructions, prompt, {}};
        // The titles stand after the first blank line, one on a line. A test title with a line
        // break in it would be split here and fail the numbering check.
        const QString body = prompt.section(QStringLiteral("\n\n"), 1);
        const QStringList lines = body.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Numbering starts again at 1 in each request: title 21 of a long list is line "1. "
            // of the second request.
            const QString number = QStringLiteral("%1. ").arg(i + 1);
            EXPECT_TRUE(lines.at(i).startsWith(number)) << prompt.toStdString();
            r.titles.append(lines.at(i).mid(number.size()));
        }
        // Recorded before the answer function runs, so a request whose answer throws is still
        // counted. The overflow and failure tests rely on this.
        requests.append(r);
        return NormalizedTitleBatch{answer(r.titles)};
    }
};

QStringList numbered(int count, const QString& stem = QStringLiteral("Title"))
{
    QStringList out;
    for (int i = 0; i < count; ++i)
        out.append(stem + QLatin1Char(' ') + QString::number(i + 1));
    return out;
}

// Without a recognizer of its own a test gets one with an empty answer, so no language is found
// and the general instructions are used.
AIEnhanceServices servicesWith(std::shared_ptr<FakeModel> model,
                               std::shared_ptr<ScriptedRecognizer> recognizer = std::make_shared<ScriptedRecognizer>())
{
    return AIEnhanceServices{model, recognizer};
}

QList<qsizetype> requestSizes(const FakeModel& model)
{
    QList<qsizetype> sizes;
    for (const auto& r : model.requests)
        sizes.append(r.titles.size());
    return sizes;
}

// Returns the error so that a test can look at its kind, message and text. When nothing is thrown
// the test is already marked as failed, and the returned error only lets it run on to its end.
AIEnhanceError enhanceError(const QStringList& titles, const AIEnhanceServices& services)
{
    try {
        AIChapterEnhancer::enhance(titles, nullptr, services);
    } catch (const AIEnhanceError& e) {
        return e;
    }
    ADD_FAILURE() << "enhance did not fail";
    return AIEnhanceError::makeEmpty();
}

} // namespace

TEST(AIChapterEnhancer, CleanOutput)
{
    struct Row {
        const char* in;
        const char* out;
    };
    // Up to four leading digits with a separator go as numbering, which takes years along (1999),
    // while the five digits of "12345. Title" stay. A single hyphen becomes a dash only with a
    // space on both sides, so "A -B" stays. The row " - " shows that the dash is made while those
    // spaces are still there: a string trimmed first would be a bare hyphen. A run of two or more
    // hyphens becomes one dash with no spaces added.
    const std::vector<Row> rows = {
        {"Chapter---One", "Chapter\u2014One"}, {"Chapter----One", "Chapter\u2014One"},
        {"well--known", "well\u2014known"},   {"A - B", "A \u2014 B"},
        {"12. Title", "Title"},                {"03_Title", "Title"},
        {"1999 - Title", "Title"},             {"1984 - Prologue", "Prologue"},
        {"3.5 Miles", "5 Miles"},              {"12345. Title", "12345. Title"},
        {"A -B", "A -B"},                      {"  Title\n", "Title"},
        {"---", "\u2014"},                     {"--", "\u2014"},
        {" - ", "\u2014"},                     {"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(AIChapterEnhancer::cleanOutput(QString::fromUtf8(row.in)), QString::fromUtf8(row.out)) << row.in;
}

TEST(AIChapterEnhancer, PromptAndInstructions)
{
    // An empty title still gets its numbered line, so the model sees as many lines as there are
    // titles and can answer with the same count.
    EXPECT_EQ(AIChapterEnhancer::makePrompt({"01 - the beginning", ""}),
              QStringLiteral("Normalize these chapter titles, returning them in the same order:\n\n"
                             "1. 01 - the beginning\n2. "));
    const QString english = AIChapterEnhancer::instructions(QStringLiteral("en"));
    EXPECT_TRUE(english.startsWith(QStringLiteral("Normalize English zedudizok chapter titles for metadata.\n\nOUTPUT")));
    EXPECT_TRUE(english.endsWith(QStringLiteral("When unsure, return the original unchanged.")));
    EXPECT_TRUE(english.contains(QStringLiteral("are NOT chapter   numbers")));
    // The escapes give real backslashes before the quotes, and the line above expects three spaces
    // in a row: the text is compared exactly, so tidying the instructions breaks these checks.
    EXPECT_TRUE(english.contains(QStringLiteral("(\\\"foo\\\" \u2192 foo)")));
    EXPECT_TRUE(AIChapterEnhancer::instructions(QStringLiteral("de")).contains(QString::fromUtf8("German \u201E...\"; inner quotes \u201A...'.")));
    EXPECT_TRUE(AIChapterEnhancer::instructions(QStringLiteral("es")).contains(QString::fromUtf8("\"Como est\u00e1s?\" \u2192 \"\u00bfC\u00f3mo est\u00e1s?\"")));
    const QString general = AIChapterEnhancer::instructions(std::nullopt);
    EXPECT_TRUE(general.startsWith(QStringLiteral("Normalize zedudizok chapter titles for metadata.\nPreserve the source language exactly.")));
    // These languages have no text of their own. Detection can still name one of them, as the "fr"
    // row in the thresholds test shows, and the general instructions are then sent.
    for (const char* other : {"fr", "it", "pt", "ja", "ko", "zh-Hans"})
        EXPECT_EQ(AIChapterEnhancer::instructions(QString::fromLatin1(other)), general) << other;
}

TEST(AIChapterEnhancer, BatchesOfTwentyNumberedFromOne)
{
    auto model = std::make_shared<FakeModel>();
    // Each answer comes back with a number and a double hyphen added, so the results show that
    // answers are cleaned: "01. Title 1 -- ok" loses "01. " and its hyphens become a dash.
    model->answer = [](const QStringList& titles) {
        QStringList out;
        for (const auto& t : titles)
            out.append(QStringLiteral("01. ") + t + QStringLiteral(" -- ok"));
        return out;
    };
    const QStringList titles = numbered(45);
    const QStringList result = AIChapterEnhancer::enhance(titles, nullptr, servicesWith(model));
    // 45 titles make two full batches of 20 and a rest of 5, sent in list order.
    EXPECT_EQ(requestSizes(*model), (QList<qsizetype>{20, 20, 5}));
    EXPECT_EQ(model->requests.at(1).titles.first(), QStringLiteral("Title 21"));
    ASSERT_EQ(result.size(), 45);
    EXPECT_EQ(result.at(0), QStringLiteral("Title 1 \u2014 ok"));
    EXPECT_EQ(result.at(44), QStringLiteral("Title 45 \u2014 ok"));
    // No language found: the general instructions.
    EXPECT_EQ(model->requests.at(0).instructions, AIChapterEnhancer::instructions(std::nullopt));
}

TEST(AIChapterEnhancer, OverflowHalvesTheBatch)
{
    auto model = std::make_shared<FakeModel>();
    // Refuses more than one title at a time, so the batch has to be halved down to single titles.
    // The message is written in mixed case here and in small letters below; both are recognised as
    // an overflow.
    model->answer = [](const QStringList& titles) -> QStringList {
        if (titles.size() > 1)
            throw TitleModelError(QStringLiteral("Exceeded the Context Window size"));
        return {titles.first().toUpper()};
    };
    const QStringList titles = numbered(5, "t");
    EXPECT_EQ(AIChapterEnhancer::enhance(titles, nullptr, servicesWith(model)),
              (QStringList{"T 1", "T 2", "T 3", "T 4", "T 5"}));
    // 5 -> 2 + 3; 2 -> 1 + 1; 3 -> 1 + 2; 2 -> 1 + 1.
    EXPECT_EQ(requestSizes(*model), (QList<qsizetype>{5, 2, 1, 1, 3, 1, 2, 1, 1}));

    // A single title cannot be halved, so its overflow ends the call as generationFailed with the
    // model's own message.
    auto stubborn = std::make_shared<FakeModel>();
    stubborn->answer = [](const QStringList&) -> QStringList { throw TitleModelError("context window exceeded"); };
    const auto e = enhanceError({"a", "b"}, servicesWith(stubborn));
    EXPECT_EQ(e.kind(), AIEnhanceError::generationFailed);
    EXPECT_EQ(e.message(), QStringLiteral("context window exceeded"));
    EXPECT_EQ(requestSizes(*stubborn), (QList<qsizetype>{2, 1})); // second half never started
}

TEST(AIChapterEnhancer, FailuresAreClassified)
{
    struct Row {
        const char* description;
        AIEnhanceError::Kind kind;
    };
    // The third row mentions both a locale and the context. The language reading wins, so the
    // batch is not halved.
    const std::vector<Row> rows = {
        {"Unsupported Language: xx", AIEnhanceError::unsupportedLanguage},
        {"the locale is not available", AIEnhanceError::unsupportedLanguage},
        {"locale does not fit the context", AIEnhanceError::unsupportedLanguage},
        {"Boom", AIEnhanceError::generationFailed},
    };
    for (const auto& row : rows) {
        auto model = std::make_shared<FakeModel>();
        const QString description = QString::fromUtf8(row.description);
        model->answer = [description](const QStringList&) -> QStringList { throw TitleModelError(description); };
        const auto e = enhanceError({"a", "b", "c"}, servicesWith(model));
        EXPECT_EQ(e.kind(), row.kind) << row.description;
        // Three titles could have been split, so a single request shows that these failures end
        // the call at once, with no retry and no halving.
        EXPECT_EQ(model->requests.size(), 1) << row.description;
    }
    auto boom = std::make_shared<FakeModel>();
    boom->answer = [](const QStringList&) -> QStringList { throw TitleModelError("Boom"); };
    // what() puts a fixed text before the model's message, while message() gives the message
    // alone, as the overflow test shows.
    EXPECT_EQ(QString::fromUtf8(enhanceError({"a"}, servicesWith(boom)).what()),
              QStringLiteral("AI enhancement failed: Boom"));

    // An AIEnhanceError thrown by the model itself reaches the caller unchanged and is not wrapped
    // as generationFailed.
    auto passThrough = std::make_shared<FakeModel>();
    passThrough->answer = [](const QStringList&) -> QStringList {
        throw AIEnhanceError::makeUnavailable(AIEnhanceAvailability::modelNotReady);
    };
    EXPECT_EQ(enhanceError({"a"}, servicesWith(passThrough)),
              AIEnhanceError::makeUnavailable(AIEnhanceAvailability::modelNotReady));

    auto empty = std::make_shared<FakeModel>();
    int calls = 0;
    // 25 titles make two batches. The first is answered in full and the second with no titles,
    // which fails the whole call: an empty answer is not treated like a miscounted one, whose
    // batch keeps its titles.
    empty->answer = [&calls](const QStringList& titles) -> QStringList { return ++calls == 1 ? titles : QStringList{}; };
    EXPECT_EQ(enhanceError(numbered(25), servicesWith(empty)).kind(), AIEnhanceError::empty);

    auto notReady = std::make_shared<FakeModel>();
    // Availability is asked before anything is sent, so the list of requests stays empty.
    notReady->state = AIEnhanceAvailability::modelNotReady;
    const auto unavailable = enhanceError({"a"}, servicesWith(notReady));
    EXPECT_EQ(unavailable, AIEnhanceError::makeUnavailable(AIEnhanceAvailability::modelNotReady));
    EXPECT_EQ(unavailable.localizedDescription(), QStringLiteral("AI enhancement is not available on this computer."));
    EXPECT_TRUE(notReady->requests.isEmpty());
}

// A batch answered with the wrong number of titles keeps its own titles, so no
// title lands on another chapter.
TEST(AIChapterEnhancer, MiscountedAnswerKeepsThatBatchsTitles)
{
    auto model = std::make_shared<FakeModel>();
    // The added " ok" tells an answered title from one that was kept, so the loops below can see
    // which batch took which way.
    model->answer = [](const QStringList& titles) {
        QStringList out;
        for (const auto& t : titles)
            out.append(t + QStringLiteral(" ok"));
        if (titles.first() == QStringLiteral("Title 1"))
            out.removeLast(); // first batch: 19 answers for 20 titles
        return out;
    };
    const QStringList titles = numbered(25);
    const QStringList result = AIChapterEnhancer::enhance(titles, nullptr, servicesWith(model));
    ASSERT_EQ(result.size(), 25);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(result.at(i), titles.at(i)) << i;
    for (int i = 20; i < 25; ++i)
        EXPECT_EQ(result.at(i), titles.at(i) + QStringLiteral(" ok")) << i;

    auto blank = std::make_shared<FakeModel>();
    // Two answers for two titles is the right count, so the blank one is accepted as it is and
    // does not bring back "a". The other is cleaned from " 2. B " to "B".
    blank->answer = [](const QStringList&) { return QStringList{"", " 2. B "}; };
    EXPECT_EQ(AIChapterEnhancer::enhance({"a", "b"}, nullptr, servicesWith(blank)), (QStringList{"", "B"}));

    auto longer = std::make_shared<FakeModel>();
    // Three answers for two titles is a miscount as well. The batch keeps its own titles, but they
    // are still cleaned: " 1. a " comes back as "a".
    longer->answer = [](const QStringList& titles) { return titles + QStringList{"extra"}; };
    EXPECT_EQ(AIChapterEnhancer::enhance({" 1. a ", "b"}, nullptr, servicesWith(longer)), (QStringList{"a", "b"}));
}

TEST(AIChapterEnhancer, CancelStopsBeforeTheNextBatch)
{
    auto model = std::make_shared<FakeModel>();
    std::atomic_bool cancel{false};
    // The flag is raised while the first 20 of 30 titles are being answered. That request
    // finishes, the flag is seen before the second one, and the exception drops the titles already
    // done.
    model->answer = [&cancel](const QStringList& titles) {
        cancel = true;
        return titles;
    };
    EXPECT_THROW(AIChapterEnhancer::enhance(numbered(30), &cancel, servicesWith(model)), AIEnhanceCancelled);
    EXPECT_EQ(model->requests.size(), 1);
}

TEST(AIChapterEnhancer, ThisComputerHasNoModel)
{
    EXPECT_EQ(AIEnhanceAvailability::current(), AIEnhanceAvailability::deviceNotEligible);
    // An empty list returns before availability matters, so it does not throw even where no model
    // can run.
    EXPECT_TRUE(AIChapterEnhancer::enhance({}).isEmpty());
    try {
        AIChapterEnhancer::enhance({"One", "Two", "Three"});
        ADD_FAILURE() << "enhance produced titles";
    } catch (const AIEnhanceError& e) {
        EXPECT_EQ(e, AIEnhanceError::makeUnavailable(AIEnhanceAvailability::deviceNotEligible));
    }
    // The null model refuses even when asked directly.
    NullTitleModel null;
    EXPECT_THROW(null.respond("i", "p", NormalizedTitleBatch::generationSchema()), AIEnhanceError);

    // The call itself returns normally; the failure is kept in the future and thrown when it is
    // waited for.
    auto future = AIChapterEnhancer::enhanceAsync({"One"});
    EXPECT_THROW(future.waitForFinished(), AIEnhanceError);

    // Both titles together are well over the 20 characters detection asks for, so the missing
    // result comes from the default recognizer and not from the length limit.
    const QStringList titles{"Der Hund bellt im Garten", "Die Katze schläft im Haus"};
    EXPECT_FALSE(AIChapterEnhancer::detectLanguage(titles));
    EXPECT_FALSE(AIChapterEnhancer::dominantSupportedLanguage(titles));
}

TEST(AIChapterEnhancer, GeneratedContent)
{
    // The empty title has to survive the round trip, because dropping it would change the count
    // that enhance() compares.
    const NormalizedTitleBatch batch{{"A", ""}};
    EXPECT_EQ(NormalizedTitleBatch::fromGeneratedContent(batch.generatedContent()).titles, batch.titles);
    // Content without the titles field gives the same exception type as a failed request.
    EXPECT_THROW(NormalizedTitleBatch::fromGeneratedContent(Json::parse("{}")), TitleModelError);
    const Json schema = NormalizedTitleBatch::generationSchema();
    EXPECT_EQ(schema["properties"].size(), 1u);
    EXPECT_EQ(schema["properties"]["titles"]["description"],
              "Normalized chapter titles, same count and order as the input. Each entry preserves the original "
              "language.");
}

TEST(TitleLanguageDetection, CleaningForDetection)
{
    // The result has one entry for each title, and "part 12" becomes an empty string in its place.
    // The long dashes here are not taken as number separators: "— Intro " is only trimmed and "1 –
    // Intro" keeps its number.
    EXPECT_EQ(AIChapterEnhancer::cleanForDetection({"01 - Intro", "02 - Outro", "The Hobbit, Part 3", "part 12",
                                                    "1) Intro", "2024 - Year One", QString::fromUtf8("— Intro "),
                                                    QString::fromUtf8("1 – Intro")}),
              (QStringList{"Intro", "Outro", "The Hobbit", "", "Intro", "Year One", QString::fromUtf8("— Intro"),
                           QString::fromUtf8("1 – Intro")}));
}

TEST(TitleLanguageDetection, ThresholdsWithAScriptedRecognizer)
{
    // 26 characters in all, so the recognizer is asked.
    const QStringList longEnough{"Una storia lunga", "Il ritorno"};
    struct Row {
        const char* name;
        QList<LanguageHypothesis> hypotheses;
        std::optional<QString> dominant;
        std::optional<QString> blocking;
        std::optional<QString> instructionsLanguage;
    };
    // A supported language with at least 0.05 picks the instructions and also lifts the block:
    // "xx" at 0.90 does not block beside "en" at 0.06, but "xx" at 0.85 does beside "en" at 0.04.
    // To block, a language must be the dominant one, be unsupported, not be "und", and have a
    // hypothesis of its own of at least 0.85.
    const std::vector<Row> rows = {
        {"supported floor reached", {{"xx", 0.90}, {"en", 0.06}}, "xx", std::nullopt, "en"},
        {"supported at exactly 0.05", {{"xx", 0.95}, {"de", 0.05}}, "xx", std::nullopt, "de"},
        {"unsupported only", {{"xx", 0.97}}, "xx", "xx", std::nullopt},
        {"blocking at 0.85", {{"xx", 0.85}, {"en", 0.04}}, "xx", "xx", std::nullopt},
        {"not blocking at 0.84", {{"xx", 0.84}}, "xx", std::nullopt, std::nullopt},
        {"undetermined never blocks", {{"und", 0.99}}, "und", std::nullopt, std::nullopt},
        {"no dominant", {{"xx", 0.99}}, std::nullopt, std::nullopt, std::nullopt},
        {"dominant absent from hypotheses", {{"yy", 0.99}}, "xx", std::nullopt, std::nullopt},
        {"supported dominant below floor", {{"en", 0.03}, {"fr", 0.02}}, "en", std::nullopt, std::nullopt},
        {"traditional chinese is unsupported", {{"zh-Hant", 0.9}}, "zh-Hant", "zh-Hant", std::nullopt},
        {"highest supported wins, ties keep order", {{"fr", 0.3}, {"it", 0.3}, {"en", 0.1}}, "fr", std::nullopt, "fr"},
    };
    for (const auto& row : rows) {
        ScriptedRecognizer recognizer;
        recognizer.answer = {row.hypotheses, row.dominant};
        EXPECT_EQ(AIChapterEnhancer::detectLanguage(longEnough, recognizer), row.blocking) << row.name;
        EXPECT_EQ(AIChapterEnhancer::dominantSupportedLanguage(longEnough, recognizer), row.instructionsLanguage)
            << row.name;
    }

    // Samples under 20 characters ask no recognizer at all.
    ScriptedRecognizer never;
    // An answer that would block if it were asked for.
    never.answer = {{{"xx", 0.99}}, "xx"};
    // The length is taken after cleaning: the two titles have 20 characters as written, but only
    // "Intro" and "Outro" count.
    EXPECT_FALSE(AIChapterEnhancer::detectLanguage({"01 - Intro", "02 - Outro"}, never));
    EXPECT_FALSE(AIChapterEnhancer::dominantSupportedLanguage({"01 - Intro", "02 - Outro"}, never));
    // Characters are counted, not code units: ten accented letters of two units each and seven
    // plain ones make 27 units but only 17 characters.
    EXPECT_FALSE(AIChapterEnhancer::detectLanguage({QString::fromUtf8("e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301"), "abcdefg"}, never));
    EXPECT_EQ(never.calls, 0);
}

TEST(TitleLanguageDetection, InstructionsFollowTheDominantSupportedLanguage)
{
    auto model = std::make_shared<FakeModel>();
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    // Both languages are supported and above the floor, so the higher score decides.
    recognizer->answer = {{{"de", 0.7}, {"en", 0.2}}, "de"};
    AIChapterEnhancer::enhance({"Der Hund bellt im Garten", "Kapitel zwei"}, nullptr, servicesWith(model, recognizer));
    ASSERT_EQ(model->requests.size(), 1);
    EXPECT_EQ(model->requests.at(0).instructions, AIChapterEnhancer::instructions(QStringLiteral("de")));
}
