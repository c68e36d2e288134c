/*
 * Normalises chapter titles through a language model and returns one result per input, position
 * for position. enhance() settles availability, language and instructions once for the whole list,
 * sends the titles in batches through splitOnOverflow(), and tidies what comes back with
 * cleanOutput(). A model's own AIEnhanceError passes through unchanged; other failures are sorted
 * by words in their text. With the default services the null model reports itself unavailable, so
 * a non-empty run ends before any request is sent.
 */
#include "titles/AIChapterEnhancer.h"

#include "platform/IcuRegex.h"
#include "platform/Localization.h"
#include "titles/AIChapterEnhanceLog.h"
#include "titles/RegexReplacement.h"
#include "titles/TitleText.h"

#include <QHashFunctions>
#include <QtConcurrent/QtConcurrentRun>

namespace {

// Matches one to four digits only when a separator follows: "12. Storm" matches up to the S, while
// "1984" and "12345. Storm" do not match. Compiled once; empty when the pattern does not compile,
// so callers must test it.
const std::optional<IcuRegex>& outputNumberPrefix()
{
    static const std::optional<IcuRegex> regex = IcuRegex::compile(QString::fromUtf8(R"(^\s*\d{1,4}\s*[-–—._)]\s*)"));
    return regex;
}

// Only the wording of a failure is known here. Any mention of "locale" counts as an unsupported
// language; everything else keeps its text as generationFailed.
AIEnhanceError classifiedFailure(const QString& description)
{
    const QString lowered = description.toLower();
    if (lowered.contains(QLatin1String("unsupported language")) || lowered.contains(QLatin1String("locale")))
        return AIEnhanceError::makeUnsupportedLanguage();
    return AIEnhanceError::makeGenerationFailed(description);
}

// A plain word search: "context" or "window" anywhere in the text makes splitOnOverflow() halve a
// batch of two or more.
bool isContextOverflow(const QString& description)
{
    const QString lowered = description.toLower();
    return lowered.contains(QLatin1String("context")) || lowered.contains(QLatin1String("window"));
}

} // namespace

// ---------------------------------------------------------------- availability and errors

AIEnhanceAvailability AIEnhanceAvailability::current()
{
    return AIEnhanceServices::system().model->availability();
}

size_t qHash(AIEnhanceAvailability value, size_t seed)
{
    return qHash(static_cast<int>(value.value), seed);
}

AIEnhanceError::AIEnhanceError(Kind kind, AIEnhanceAvailability availability, const QString& message)
    : m_kind(kind)
    , m_availability(availability)
    , m_message(message)
{
    // what() is noexcept and hands out a pointer, so its text is built here and kept as UTF-8. It
    // stays in the interface language of this moment, while localizedDescription() looks the text
    // up anew.
    m_what = localizedDescription().toStdString();
}

AIEnhanceError AIEnhanceError::makeUnavailable(AIEnhanceAvailability availability)
{
    return AIEnhanceError(unavailable, availability, {});
}

AIEnhanceError AIEnhanceError::makeGenerationFailed(const QString& message)
{
    return AIEnhanceError(generationFailed, AIEnhanceAvailability::unknown, message);
}

AIEnhanceError AIEnhanceError::makeUnsupportedLanguage()
{
    return AIEnhanceError(unsupportedLanguage, AIEnhanceAvailability::unknown, {});
}

AIEnhanceError AIEnhanceError::makeEmpty()
{
    return AIEnhanceError(empty, AIEnhanceAvailability::unknown, {});
}

QString AIEnhanceError::localizedDescription() const
{
    switch (m_kind) {
    case unavailable:
        return Localization::text("ai.enhance.error.unavailable", "AI enhancement is not available on this computer.",
                                  "AI unavailable error");
    case generationFailed:
        return TitleText::fill(
            Localization::text("ai.enhance.error.generation", "AI enhancement failed: %@", "AI generation failure"),
            m_message);
    case unsupportedLanguage:
        return Localization::text("ai.enhance.error.unsupportedLanguage",
                                  "The on-device model doesn't yet support this language. Supported: English, German, "
                                  "French, Italian, Spanish, Portuguese, Japanese, Korean, Chinese.",
                                  "AI does not support this batch's language");
    case empty:
        return Localization::text("ai.enhance.error.empty", "AI returned no titles.", "AI returned empty result");
    }
    return {};
}

const char* AIEnhanceError::what() const noexcept
{
    return m_what.c_str();
}

// ---------------------------------------------------------------- model record and the null model

Json NormalizedTitleBatch::generationSchema()
{
    Json titles = Json::object();
    titles["type"] = "array";
    titles["items"] = Json{{"type", "string"}};
    // Count and order are asked for only in words; the schema sets no length, so splitOnOverflow()
    // compares the sizes.
    titles["description"] =
        "Normalized chapter titles, same count and order as the input. Each entry preserves the original language.";
    Json schema = Json::object();
    schema["title"] = "NormalizedTitleBatch";
    schema["type"] = "object";
    schema["properties"] = Json{{"titles", titles}};
    schema["required"] = Json::array({"titles"});
    return schema;
}

NormalizedTitleBatch NormalizedTitleBatch::fromGeneratedContent(const Json& content)
{
    try {
        if (!content.is_object())
            JsonCoding::typeMismatch("Dictionary", content);
        NormalizedTitleBatch batch;
        for (const QString& title : JsonCoding::required<std::vector<QString>>(content, "titles"))
            batch.titles.append(title);
        return batch;
    } catch (const JsonDecodingError& e) {
        throw TitleModelError(e.message());
    }
}

Json NormalizedTitleBatch::generatedContent() const
{
    Json list = Json::array();
    for (const QString& t : titles)
        list.push_back(t.toStdString());
    Json j = Json::object();
    j["titles"] = list;
    return j;
}

NormalizedTitleBatch NullTitleModel::respond(const QString&, const QString&, const Json&)
{
    throw AIEnhanceError::makeUnavailable(availability());
}

const AIEnhanceServices& AIEnhanceServices::system()
{
    // Built once, on first use, and kept until the program ends, so the header's default arguments
    // can refer to it. Copies share the same model and recognizer.
    static const AIEnhanceServices services{std::make_shared<NullTitleModel>(),
                                            std::make_shared<NoLanguageRecognizer>()};
    return services;
}

// ---------------------------------------------------------------- normalisation

namespace AIChapterEnhancer {

// Numbers start at 1 in each batch, as in "1. Intro" and "2. Storm"; if the model echoes them,
// cleanOutput() takes them off.
QString makePrompt(const QStringList& batch)
{
    QStringList lines;
    // The title is appended after arg() has run, so a "%1" inside a title stays as it is.
    for (qsizetype i = 0; i < batch.size(); ++i)
        lines.append(QStringLiteral("%1. ").arg(i + 1) + batch.at(i));
    return QStringLiteral("Normalize these chapter titles, returning them in the same order:\n\n") + lines.join('\n');
}

QString cleanOutput(const QString& title)
{
    QString t = title;
    // One pass is not enough for longer runs: "-----" becomes "----", then "---", then "--".
    while (t.contains(QLatin1String("---")))
        t.replace(QLatin1String("---"), QLatin1String("--"));
    t.replace(QLatin1String("--"), QStringLiteral("\u2014"));
    t.replace(QLatin1String(" - "), QStringLiteral(" \u2014 "));
    // The pattern accepts the em dash made above, so "22 - Storm" turns into "22 — Storm" and then
    // "Storm".
    if (const auto& regex = outputNumberPrefix())
        t = regexReplaceAll(*regex, t, QString()).text;
    return TitleText::trimWhitespace(t);
}

LanguageCheck checkLanguage(const QStringList& titles, const AIEnhanceServices& services)
{
    // Asked first, so an unavailable model costs no language detection.
    const AIEnhanceAvailability availability = services.model->availability();
    if (availability != AIEnhanceAvailability::available)
        throw AIEnhanceError::makeUnavailable(availability);
    LanguageCheck check;
    check.language = dominantSupportedLanguage(titles, *services.recognizer);
    check.instructions = instructions(check.language);
    AIChapterEnhanceLog::info(QStringLiteral("Enhance: language=%1").arg(check.language.value_or(QStringLiteral("universal"))));
    return check;
}

// Returns as many titles as it was given, or throws. An overflow is answered by two calls on the
// halves, joined in order, down to single titles if need be.
QStringList splitOnOverflow(const QStringList& batch, const QString& instructionsText, TitleModel& model)
{
    QString failure;
    try {
        const NormalizedTitleBatch answer =
            model.respond(instructionsText, makePrompt(batch), NormalizedTitleBatch::generationSchema());
        if (answer.titles.isEmpty())
            throw AIEnhanceError::makeEmpty();
        if (answer.titles.size() != batch.size()) {
            // A miscounted answer cannot be matched to its chapters: keep this
            // request's own titles so that no later title moves.
            AIChapterEnhanceLog::info(QStringLiteral("Enhance: model answered %1 titles for %2 — keeping the input titles")
                                   .arg(answer.titles.size())
                                   .arg(batch.size()));
            return batch;
        }
        return answer.titles;
    } catch (const AIEnhanceError&) {
        // Must stand before the std::exception handler, which would also catch an AIEnhanceError
        // and reduce it to its text. The empty error thrown above leaves this way too.
        throw;
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = QStringLiteral("Unknown error");
    }

    const AIEnhanceError classified = classifiedFailure(failure);
    if (classified.kind() == AIEnhanceError::unsupportedLanguage)
        throw classified;
    // A single title cannot be halved, so its overflow ends as generationFailed; this bounds the
    // recursion.
    if (isContextOverflow(failure) && batch.size() >= 2) {
        AIChapterEnhanceLog::info(
            QStringLiteral("Enhance: context overflow with %1 titles — splitting in half").arg(batch.size()));
        // With an odd count the second half is longer: 5 titles become 2 and 3.
        const qsizetype half = batch.size() / 2;
        QStringList out = splitOnOverflow(batch.mid(0, half), instructionsText, model);
        out += splitOnOverflow(batch.mid(half), instructionsText, model);
        return out;
    }
    throw classified;
}

QStringList enhance(const QStringList& titles, const std::atomic_bool* cancel, const AIEnhanceServices& services)
{
    if (titles.isEmpty())
        return {};
    AIChapterEnhanceLog::info(QStringLiteral("Enhance: starting with %1 titles").arg(titles.size()));
    for (qsizetype i = 0; i < titles.size(); ++i)
        AIChapterEnhanceLog::debug(QStringLiteral("Enhance INPUT[%1]: %2").arg(i).arg(titles.at(i)));

    const LanguageCheck check = checkLanguage(titles, services);

    QStringList results;
    // 45 titles make batches of 20, 20 and 5; mid() shortens the last one.
    for (qsizetype offset = 0; offset < titles.size(); offset += batchSize) {
        // Looked at only between batches, so a running request is finished first. Titles already
        // answered are dropped with the exception.
        if (cancel && cancel->load())
            throw AIEnhanceCancelled();
        results += splitOnOverflow(titles.mid(offset, batchSize), check.instructions, *services.model);
    }
    // Every request keeps its length, so this only guards the invariant.
    if (results.size() < titles.size())
        results += titles.mid(results.size());
    results.resize(titles.size());

    for (QString& title : results)
        title = cleanOutput(title);
    for (qsizetype i = 0; i < results.size(); ++i)
        AIChapterEnhanceLog::debug(QStringLiteral("Enhance OUTPUT[%1]: %2").arg(i).arg(results.at(i)));
    AIChapterEnhanceLog::info(QStringLiteral("Enhance: completed with %1 titles").arg(results.size()));
    return results;
}

QFuture<QStringList> enhanceAsync(const QStringList& titles, std::shared_ptr<std::atomic_bool> cancel,
                                  const AIEnhanceServices& services)
{
    // The task holds its own copies of the titles and services and a share of the flag, so the
    // caller's may go out of scope. AIEnhanceError and AIEnhanceCancelled derive from QException,
    // which lets the future carry them to whoever asks for the result.
    return QtConcurrent::run([titles, cancel, services] { return enhance(titles, cancel.get(), services); });
}

} // namespace AIChapterEnhancer
