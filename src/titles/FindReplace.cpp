/*
 * Runs a regular-expression replacement over a list of titles, all or nothing: either the whole
 * list is processed, or the input titles come back with an error and a count of 0. The pattern is
 * compiled and the replacement parsed once; the titles then go through the matcher one at a time,
 * with the deadline and the cancel flag looked at between titles and during a search. A pattern
 * that doesn't compile yields a localised message, with its position when one is known. Running
 * out of time, being cancelled and a matcher that stops for another reason share one error.
 */
#include "titles/FindReplace.h"

#include "platform/IcuRegex.h"
#include "platform/Localization.h"
#include "titles/RegexReplacement.h"
#include "titles/TitleText.h"

#include <algorithm>
#include <time.h>

namespace {

// A monotonic clock that keeps counting while the system is suspended.
std::chrono::nanoseconds bootClockNow()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

// Memory cap of the backtracking stack of one match.
constexpr std::int32_t matchStackLimitBytes = 4 * 1024 * 1024;

// Titles finished before the failure are dropped: callers get the whole input list back, so new
// and old titles are not mixed.
FindReplaceResult failed(const QStringList& titles, FindReplaceError error)
{
    return FindReplaceResult{titles, 0, std::move(error)};
}

} // namespace

QString FindReplaceError::problemText(IcuRegex::Problem problem)
{
    using P = IcuRegex::Problem;
    switch (problem) {
    case P::unmatchedParenthesis:
        return Localization::text("batchrename.regex.problem.parenthesis", "Unmatched parenthesis");
    case P::missingCloseBracket:
        return Localization::text("batchrename.regex.problem.bracket", "Missing closing bracket ]");
    case P::invalidRange:
        return Localization::text("batchrename.regex.problem.range", "Invalid range");
    case P::badEscape:
        return Localization::text("batchrename.regex.problem.escape", "Unknown escape sequence");
    case P::badRepeat:
        return Localization::text("batchrename.regex.problem.repeat", "Invalid repetition");
    case P::unknownProperty:
        return Localization::text("batchrename.regex.problem.property", "Unknown character class");
    case P::invalidBackReference:
        return Localization::text("batchrename.regex.problem.backReference", "Reference to a missing group");
    case P::invalidGroupName:
        return Localization::text("batchrename.regex.problem.groupName", "Invalid group name");
    case P::unboundedLookBehind:
        return Localization::text("batchrename.regex.problem.lookBehind", "Look-behind without a fixed length");
    case P::numberTooBig:
        return Localization::text("batchrename.regex.problem.number", "Number too large");
    case P::tooBig:
        return Localization::text("batchrename.regex.problem.tooBig", "Pattern too long");
    // This one has no wording of its own; it leaves the switch for the general text below, which
    // also serves a value without a case.
    case P::syntax:
        break;
    }
    return Localization::text("batchrename.regex.problem.syntax", "Syntax error");
}

FindReplaceError FindReplaceError::makeInvalidPattern(const IcuRegex::CompileError& error)
{
    const QString format = Localization::text(
        "batchrename.regex.invalidPattern", "Invalid pattern: %@",
        "Shown under the Find field when the regular expression doesn't compile");
    QString problem = problemText(error.problem);
    // A negative offset leaves the position out of the message. Otherwise %d is filled before %@,
    // so the problem text goes in last and is not itself searched for "%d". Offset 0 is shown as
    // 1, offset 7 as 7.
    if (error.offset >= 0) {
        // The engine places a problem just after the character it stopped
        // on: counted from 1, as a person counts, that is the character itself.
        problem = Localization::text("batchrename.regex.problem.at", "%@ at position %d",
                                     "A pattern problem and the character where it was found")
                      .replace(QStringLiteral("%d"), Localization::number(std::max(1, error.offset)))
                      .replace(QStringLiteral("%@"), problem);
    }
    return FindReplaceError {invalidPattern, TitleText::fill(format, problem)};
}

FindReplaceError FindReplaceError::makeTooSlow()
{
    return FindReplaceError{
        tooSlow,
        Localization::text("batchrename.regex.tooSlow",
                           "This pattern is too slow to preview \u2014 try simplifying it.",
                           "Shown under the Find field when a regex pattern takes too long (likely catastrophic "
                           "backtracking)")};
}

FindReplaceResult FindReplaceConfig::apply(const QStringList& titles, const QString& pattern,
                                           const QString& replacementTemplate, bool matchCase,
                                           std::optional<std::chrono::nanoseconds> budget,
                                           const std::atomic_bool* cancel)
{
    IcuRegex::CompileError compileError;
    const auto regex = IcuRegex::compile(pattern, matchCase ? IcuRegex::NoFlags : IcuRegex::CaseInsensitive,
                                         &compileError);
    if (!regex)
        return failed(titles, FindReplaceError::makeInvalidPattern(compileError));

    // Taken after compiling: compile time does not count against the budget.
    std::optional<std::chrono::nanoseconds> deadline;
    // A budget of zero makes the deadline already reached at the first title, which gives tooSlow.
    // An empty list doesn't enter the loop, so it succeeds even then.
    if (budget)
        deadline = bootClockNow() + *budget;

    auto outOfTime = [&] {
        // Relaxed order is enough because only the flag itself is read; no other data is handed
        // over through it.
        if (cancel && cancel->load(std::memory_order_relaxed))
            return true;
        return deadline && bootClockNow() >= *deadline;
    };
    // Every match is bounded too: one catastrophic pattern over one long
    // title must not outlive the budget (or a cancel).
    const auto bound = [&](IcuMatcher& matcher) {
        matcher.setStackLimit(matchStackLimitBytes);
        // Installed only when there is something to watch; the stack limit holds either way. The
        // callback refers to locals of this call, which outlive it because regexReplaceAll
        // destroys its matcher before returning.
        if (deadline || cancel)
            matcher.setContinueCallback([&] { return !outOfTime(); });
    };

    const RegexReplacementTemplate replacement(replacementTemplate, regex->groupCount());
    FindReplaceResult result;
    result.titles.reserve(titles.size());
    for (const QString& title : titles) {
        if (outOfTime())
            return failed(titles, FindReplaceError::makeTooSlow());
        // A title of exactly 5000 units is still searched. A longer one is appended as it is, so
        // results keep the positions of their inputs.
        if (title.size() > maximumTitleLength) {
            result.titles.append(title);
            continue;
        }
        const RegexReplaceOutcome outcome = regexReplaceAll(*regex, title, replacement, bound);
        if (outcome.stopped)
            return failed(titles, FindReplaceError::makeTooSlow());
        // Counts titles, not matches or changes: three matches in one title add 1, and so does a
        // match replaced by identical text.
        if (outcome.matches > 0)
            ++result.matchedCount;
        result.titles.append(outcome.text);
    }
    return result;
}
