#pragma once

// One run of a build-queue job: when it ran, how it ended and where its log is.

#include "model/RawValue.h"
#include "model/CodingOptions.h"

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <optional>
#include <type_traits>
#include <variant>

struct JobAttempt {
    enum class ErrorClass { environment, sourcesUnavailable, permanent, transient };

    class Outcome {
    public:
        struct Success {
            QString outputPath;
            bool operator==(const Success&) const = default;
        };
        struct Failure {
            ErrorClass errorClass = ErrorClass::permanent; // coded as "class"
            QString message;
            bool operator==(const Failure&) const = default;
        };
        struct Cancelled {
            bool operator==(const Cancelled&) const = default;
        };
        using Case = std::variant<Success, Failure, Cancelled>;

        // Made from any of its case values.

        template <class C, class = std::enable_if_t<std::is_constructible_v<Case, C&&>>>

        Outcome(C&& value) : m_case(std::forward<C>(value)) {} // NOLINT: implicit from a case
        static Outcome success(const QString& outputPath) { return Outcome(Success{outputPath}); }
        static Outcome failure(ErrorClass errorClass, const QString& message) { return Outcome(Failure{errorClass, message}); }
        static Outcome cancelled() { return Outcome(Cancelled{}); }

        const Case& value() const { return m_case; }
        template <class C>
        const C* get() const { return std::get_if<C>(&m_case); }

        bool operator==(const Outcome& other) const = default;

        // {"success":{"outputPath":…}}, {"failure":{"class":…,"message":…}} or {"cancelled":{}}.
        Json toJson() const;
        // Exactly one of the three case keys must be present (other keys are ignored).
        static Outcome fromJson(const Json& j);

    private:
        Case m_case;
    };

    QUuid id;
    QDateTime startedAt;
    std::optional<QDateTime> endedAt;
    Outcome outcome = Outcome::cancelled();
    std::optional<QString> logPath;

    bool operator==(const JobAttempt& other) const = default;

    // Dates are spelled as the writer of the enclosing file says.
    Json toJson(const CodingOptions& options = {}) const;
    static JobAttempt fromJson(const Json& j, const CodingOptions& options = {});
};

template <> const JsonCoding::EnumTable<JobAttempt::ErrorClass>& rawValueTable<JobAttempt::ErrorClass>();
