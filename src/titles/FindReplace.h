#pragma once

#include "platform/IcuRegex.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <optional>

// Why a regular-expression find and replace gave no new titles.
struct FindReplaceError {
    enum Kind { invalidPattern, tooSlow };
    Kind kind = invalidPattern;
    QString message;

    // "Invalid pattern: Unmatched parenthesis at position 1", in the user's language.
    static FindReplaceError makeInvalidPattern(const IcuRegex::CompileError& error);
    // The problem alone, as a sentence fragment ("Invalid range").
    static QString problemText(IcuRegex::Problem problem);
    static FindReplaceError makeTooSlow();

    friend bool operator==(const FindReplaceError&, const FindReplaceError&) = default;
};

struct FindReplaceResult {
    QStringList titles;        // one per input title, in input order
    qint64 matchedCount = 0;   // titles in which the pattern matched at least once
    std::optional<FindReplaceError> error; // when present: titles are the inputs, count 0

    friend bool operator==(const FindReplaceResult&, const FindReplaceResult&) = default;
};

// The find-and-replace settings of the batch-rename window.
struct FindReplaceConfig {
    QString find;
    QString replace;
    bool useRegex = true;
    bool matchCase = false;

    friend bool operator==(const FindReplaceConfig&, const FindReplaceConfig&) = default;

    // Titles longer than this (UTF-16 code units) are passed through unsearched.
    static constexpr qsizetype maximumTitleLength = 5000;

    // Replaces every match of `pattern` in every title by `replacementTemplate`
    // ("$n" capture groups, "\" escapes). With a `budget` the call gives up
    // with `tooSlow` once the budget is spent, checked before each title and
    // during every match; `cancel`, when given and set (from any thread),
    // stops the call the same way. Never throws; runs on the calling thread.
    static FindReplaceResult apply(const QStringList& titles, const QString& pattern,
                                   const QString& replacementTemplate, bool matchCase,
                                   std::optional<std::chrono::nanoseconds> budget,
                                   const std::atomic_bool* cancel = nullptr);
};
