#pragma once

#include "platform/JsonCoding.h"

#include <QException>
#include <QFuture>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>

// Whether the on-device language model can be used, and if not, why.
struct AIEnhanceAvailability {
    enum Case { available, unsupportedOSVersion, appleIntelligenceDisabled, deviceNotEligible, modelNotReady, unknown };

    Case value = unknown;

    constexpr AIEnhanceAvailability(Case c = unknown)
        : value(c)
    {
    }
    friend bool operator==(const AIEnhanceAvailability&, const AIEnhanceAvailability&) = default;

    // Asks the system's title model; never cached. This computer has no
    // on-device model, so the answer here is deviceNotEligible.
    static AIEnhanceAvailability current();
};
size_t qHash(AIEnhanceAvailability value, size_t seed = 0);

// Why a title normalisation failed.
class AIEnhanceError : public QException {
public:
    enum Kind { unavailable, generationFailed, unsupportedLanguage, empty };

    static AIEnhanceError makeUnavailable(AIEnhanceAvailability availability);
    static AIEnhanceError makeGenerationFailed(const QString& message);
    static AIEnhanceError makeUnsupportedLanguage();
    static AIEnhanceError makeEmpty();

    Kind kind() const { return m_kind; }
    AIEnhanceAvailability availability() const { return m_availability; } // unavailable only
    const QString& message() const { return m_message; }                   // generationFailed only

    // The text shown to the user, in the current interface language.
    QString localizedDescription() const;
    const char* what() const noexcept override;

    void raise() const override { throw *this; }
    AIEnhanceError* clone() const override { return new AIEnhanceError(*this); }

    friend bool operator==(const AIEnhanceError& a, const AIEnhanceError& b)
    {
        return a.m_kind == b.m_kind && a.m_availability == b.m_availability && a.m_message == b.m_message;
    }

private:
    AIEnhanceError(Kind kind, AIEnhanceAvailability availability, const QString& message);
    Kind m_kind;
    AIEnhanceAvailability m_availability;
    QString m_message;
    std::string m_what;
};

// The normalisation was cancelled between batches.
class AIEnhanceCancelled : public QException {
public:
    const char* what() const noexcept override { return "The operation was cancelled."; }
    void raise() const override { throw *this; }
    AIEnhanceCancelled* clone() const override { return new AIEnhanceCancelled(*this); }
};

// The record a title model is asked to generate.
struct NormalizedTitleBatch {
    QStringList titles;

    // The fixed generation schema sent with every request: one property
    // "titles", a list of strings.
    static Json generationSchema();
    // Reads generated content; a missing or mistyped "titles" fails with TitleModelError.
    static NormalizedTitleBatch fromGeneratedContent(const Json& content);
    Json generatedContent() const;
};

// A model failure, described by its text.
class TitleModelError : public std::runtime_error {
public:
    explicit TitleModelError(const QString& description)
        : std::runtime_error(description.toStdString())
    {
    }
};

// A language model that normalises titles. Every respond() call is one
// request in a fresh session: nothing of one call reaches the next. Failures
// are thrown: an AIEnhanceError passes through as it is; any other exception
// is classified by its description (what()).
class TitleModel {
public:
    virtual ~TitleModel() = default;
    virtual AIEnhanceAvailability availability() const = 0;
    virtual NormalizedTitleBatch respond(const QString& instructions, const QString& prompt, const Json& schema) = 0;
};

// The title model of this computer: there is none. It is never asked for
// titles (availability stops every call first); if it were, it would refuse.
class NullTitleModel : public TitleModel {
public:
    AIEnhanceAvailability availability() const override { return AIEnhanceAvailability::deviceNotEligible; }
    NormalizedTitleBatch respond(const QString&, const QString&, const Json&) override;
};

struct LanguageHypothesis {
    QString language; // a language code ("en", "zh-Hans", "und")
    double probability = 0;
    friend bool operator==(const LanguageHypothesis&, const LanguageHypothesis&) = default;
};

struct LanguageRecognition {
    QList<LanguageHypothesis> hypotheses; // in the recognizer's own order
    std::optional<QString> dominantLanguage;
};

// Tells which languages a text is written in. Each call stands alone.
class LanguageRecognizer {
public:
    virtual ~LanguageRecognizer() = default;
    virtual LanguageRecognition recognize(const QString& text, int maximumHypotheses) const = 0;
};

// The recognizer of this computer: no language identification is installed,
// so it has no hypotheses and no dominant language.
class NoLanguageRecognizer : public LanguageRecognizer {
public:
    LanguageRecognition recognize(const QString&, int) const override { return {}; }
};

// What the title operations run on.
struct AIEnhanceServices {
    std::shared_ptr<TitleModel> model;
    std::shared_ptr<const LanguageRecognizer> recognizer;

    // This computer's services: the null model and the empty recognizer.
    static const AIEnhanceServices& system();
};

// Title normalisation with a language model, and the language checks around
// it. Stateless; every operation may run on any thread.
namespace AIChapterEnhancer {

inline constexpr qsizetype batchSize = 20;

// The languages the model accepts for normalisation.
const QStringList& supportedLanguages();

// Normalises every title; the result has the input's length, position for
// position. Runs on the calling thread, one request after another. Throws
// AIEnhanceError, or AIEnhanceCancelled when `cancel` is set before a batch.
QStringList enhance(const QStringList& titles, const std::atomic_bool* cancel = nullptr,
                    const AIEnhanceServices& services = AIEnhanceServices::system());
// The same on the shared thread pool.
QFuture<QStringList> enhanceAsync(const QStringList& titles, std::shared_ptr<std::atomic_bool> cancel = {},
                                  const AIEnhanceServices& services = AIEnhanceServices::system());

struct LanguageCheck {
    std::optional<QString> language;
    QString instructions;
};
// Availability (throws unavailable), the list's language and its instructions.
LanguageCheck checkLanguage(const QStringList& titles, const AIEnhanceServices& services);

QString instructions(const std::optional<QString>& language);
QString makePrompt(const QStringList& batch);
// One batch in one request; halves it while the model reports a context overflow.
QStringList splitOnOverflow(const QStringList& batch, const QString& instructions, TitleModel& model);
QString cleanOutput(const QString& title);

// Detection.
QStringList cleanForDetection(const QStringList& titles);
std::optional<QString> dominantSupportedLanguage(const QStringList& titles,
                                                 const LanguageRecognizer& recognizer =
                                                     *AIEnhanceServices::system().recognizer);
std::optional<QString> detectLanguage(const QStringList& titles,
                                      const LanguageRecognizer& recognizer = *AIEnhanceServices::system().recognizer);

} // namespace AIChapterEnhancer
