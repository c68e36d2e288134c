#pragma once

// Where a single export of the open book stands, as the export window model
// publishes it. Lives only in memory.

#include "model/ExportError.h"
#include "model/ExportSettings.h"

#include <QString>
#include <QUrl>
#include <optional>
#include <type_traits>
#include <variant>

// Progress payload of a running build or metadata update.
struct ProgressInfo {
    double fraction = 0;            // 0 ... 1
    std::optional<QString> message; // shown under the progress bar; none shows nothing

    bool operator==(const ProgressInfo& other) const = default;
};

class ExportState {
public:
    struct Progress { ProgressInfo info; };
    struct Completed {
        QUrl url;
        OutputFormat format = OutputFormat::m4b;
        std::optional<double> exportDuration;
        // The name the book was to take, when it went elsewhere (that name
        // holds another file): the completion says which file it wrote.
        std::optional<QUrl> requestedURL = std::nullopt;
        // What became of the file the book replaced under its name: in the
        // Trash, or kept beside the book (a Trash that refused it).
        enum class Replaced { nothing, trashed, keptBeside };
        Replaced replaced = Replaced::nothing;
        std::optional<QUrl> replacedKeptAs = std::nullopt;
    };
    struct Error { ExportError error; };
    struct MetadataProgress { ProgressInfo info; };
    struct MetadataCompleted {
        std::optional<QUrl> sourceURL;
        std::optional<double> updateDuration;
    };
    struct Idle {};
    struct SavePanel {};

    using Case = std::variant<Progress, Completed, Error, MetadataProgress, MetadataCompleted, Idle, SavePanel>;

    ExportState() : m_case(Idle{}) {}
    // Made from any of its case values.
    template <class C, class = std::enable_if_t<std::is_constructible_v<Case, C&&>>>
    ExportState(C&& value) : m_case(std::forward<C>(value)) {} // NOLINT: implicit from a case

    const Case& value() const { return m_case; }
    template <class C>
    bool is() const { return std::holds_alternative<C>(m_case); }
    template <class C>
    const C* get() const { return std::get_if<C>(&m_case); }

    // "progress", "completed", "error", "metadataProgress", "metadataCompleted", "idle" or "savePanel".
    QString caseName() const;

private:
    Case m_case;
};
