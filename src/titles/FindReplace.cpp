#include "titles/FindReplace.h"

#include "platform/IcuRegex.h"
#include "platform/Localization.h"
#include "titles/RegexReplacement.h"
#include "titles/TitleText.h"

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

FindReplaceResult failed(const QStringList& titles, FindReplaceError error)
{
    return FindReplaceResult{titles, 0, std::move(error)};
}

} // namespace

FindReplaceError FindReplaceError::makeInvalidPattern(const QString& description)
{
    const QString format = Localization::text(
        "batchrename.regex.invalidPattern", "Invalid pattern: %@",
        "Shown under the Find field when the regular expression doesn't compile");
    return FindReplaceError{invalidPattern, TitleText::fill(format, description)};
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
    QString compileError;
    const auto regex = IcuRegex::compile(pattern, matchCase ? IcuRegex::NoFlags : IcuRegex::CaseInsensitive,
                                         &compileError);
    if (!regex)
        return failed(titles, FindReplaceError::makeInvalidPattern(compileError));

    // Taken after compiling: compile time does not count against the budget.
    std::optional<std::chrono::nanoseconds> deadline;
    if (budget)
        deadline = bootClockNow() + *budget;

    auto outOfTime = [&] {
        if (cancel && cancel->load(std::memory_order_relaxed))
            return true;
        return deadline && bootClockNow() >= *deadline;
    };
    // Every match is bounded too: one catastrophic pattern over one long
    // title must not outlive the budget (or a cancel).
    const auto bound = [&](IcuMatcher& matcher) {
        matcher.setStackLimit(matchStackLimitBytes);
        if (deadline || cancel)
            matcher.setContinueCallback([&] { return !outOfTime(); });
    };

    const RegexReplacementTemplate replacement(replacementTemplate, regex->groupCount());
    FindReplaceResult result;
    result.titles.reserve(titles.size());
    for (const QString& title : titles) {
        if (outOfTime())
            return failed(titles, FindReplaceError::makeTooSlow());
        if (title.size() > maximumTitleLength) {
            result.titles.append(title);
            continue;
        }
        const RegexReplaceOutcome outcome = regexReplaceAll(*regex, title, replacement, bound);
        if (outcome.stopped)
            return failed(titles, FindReplaceError::makeTooSlow());
        if (outcome.matches > 0)
            ++result.matchedCount;
        result.titles.append(outcome.text);
    }
    return result;
}
