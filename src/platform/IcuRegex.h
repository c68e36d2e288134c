#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct URegularExpression;

class IcuMatcher;

// Regular expressions in ICU's syntax (the syntax of the platform regular
// expression engine the application's patterns are written for).
//
// A compiled IcuRegex is immutable and may be shared between threads; each
// search gets its own IcuMatcher (a clone of the compiled pattern), so
// concurrent searches never share matcher state.
class IcuRegex {
public:
    enum Flag : std::uint32_t {
        NoFlags = 0,
        CaseInsensitive = 2,   // UREGEX_CASE_INSENSITIVE
        Comments = 4,          // UREGEX_COMMENTS
        DotAll = 32,           // UREGEX_DOTALL
        Multiline = 8,         // UREGEX_MULTILINE
        UnicodeWord = 256,     // UREGEX_UWORD
    };

    // Why a pattern did not compile, in words the engine does not choose.
    enum class Problem {
        syntax,               // anything not named below
        unmatchedParenthesis, // "(" without ")" or ")" without "("
        missingCloseBracket,  // "[" without "]"
        invalidRange,         // "[z-a]", "[a-"
        badEscape,            // "\q"
        badRepeat,            // "{3,1}", "{x}", a repeat of nothing
        unknownProperty,      // "\p{Nonsense}"
        invalidBackReference, // "\9" with fewer groups
        invalidGroupName,     // "(?<1x>)"
        unboundedLookBehind,  // "(?<=a*)"
        numberTooBig,         // a count or octal value out of range
        tooBig,               // the pattern is too large to compile
    };
    struct CompileError {
        Problem problem = Problem::syntax;
        int offset = -1; // where in the pattern (UTF-16 index), -1 when not known
    };

    // Compiles `pattern`. On failure returns nothing and, when asked, a
    // readable description for the log ("U_REGEX_MISSING_CLOSE_PAREN at offset 1").
    static std::optional<IcuRegex> compile(const QString& pattern, std::uint32_t flags = NoFlags,
                                           QString* errorDescription = nullptr);
    // As above, with the failure as a problem and a place a user can be told.
    static std::optional<IcuRegex> compile(const QString& pattern, std::uint32_t flags, CompileError* error);
    // For patterns written in the code: aborts the process when the pattern does not compile.
    static IcuRegex fixed(const QString& pattern, std::uint32_t flags = NoFlags);

    const QString& pattern() const { return m_pattern; }
    int groupCount() const;

    // A fresh matcher over `text`.
    IcuMatcher matcher(const QString& text) const;

    // Conveniences, each with its own matcher.
    bool containsMatch(const QString& text) const;
    bool matchesEntirely(const QString& text) const;

private:
    IcuRegex() = default;
    QString m_pattern;
    std::shared_ptr<URegularExpression> m_compiled;
};

class IcuMatcher {
public:
    IcuMatcher(IcuMatcher&&) noexcept;
    IcuMatcher& operator=(IcuMatcher&&) noexcept;
    IcuMatcher(const IcuMatcher&) = delete;
    IcuMatcher& operator=(const IcuMatcher&) = delete;
    ~IcuMatcher();

    // Finds the next match after the previous one (the first on the first call).
    bool findNext();
    // Finds the first match starting at or after UTF-16 index `start`.
    bool findFrom(int start);
    // Whether the whole text matches.
    bool matchesEntirely();
    // Whether the text begins with a match.
    bool lookingAt();

    // Start and end (UTF-16 indices) of a group of the current match; -1 when the group did not take part.
    int start(int group = 0) const;
    int end(int group = 0) const;
    QString captured(int group = 0) const;
    int groupCount() const;
    const QString& text() const { return m_text; }

    // Bounds the work of each match: a limit in ICU's steps (0 = none) and a
    // callback asked at intervals during a long match; returning false stops
    // the match, which then counts as not found and sets stopped().
    void setTimeLimit(std::int32_t steps);
    void setContinueCallback(std::function<bool()> keepGoing);
    // Caps the memory of the backtracking stack (bytes; 0 = no cap). A match
    // that needs more fails with failure() "U_REGEX_STACK_OVERFLOW".
    void setStackLimit(std::int32_t bytes);

    // The last operation was stopped by the callback or the time limit.
    bool stopped() const { return m_stopped; }
    // The last operation failed for another reason (its ICU error name), or empty.
    const QString& failure() const { return m_failure; }

private:
    friend class IcuRegex;
    IcuMatcher(URegularExpression* owned, const QString& text);
    bool check(int status);

    URegularExpression* m_regex = nullptr;
    QString m_text;
    std::unique_ptr<std::function<bool()>> m_callback;
    bool m_stopped = false;
    QString m_failure;
};
