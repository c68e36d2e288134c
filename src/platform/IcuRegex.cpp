/*
 * Compiles regular expressions with ICU and runs them over QString text. A compiled pattern is
 * held through a shared pointer, while each matcher works on a clone of its own, which carries the
 * text, the position and the last match. Data goes from compile or fixed to matcher, then through
 * one of the searches, after which start, end and captured read the match found. The searches pass
 * ICU's status through check, which keeps a search that was stopped apart from one that failed.
 * Offsets are in UTF-16 units, the same in ICU and QString.
 */
#include "platform/IcuRegex.h"

#include <unicode/uregex.h>
#include <unicode/utypes.h>

#include <cstdlib>
#include <cstdio>

namespace {
// ICU calls this now and then during a long match; returning 0 makes it give up with
// U_REGEX_STOPPED_BY_CALLER. The context is the function that m_callback owns, so it must outlive
// its registration.
UBool callbackTrampoline(const void* context, int32_t)
{
    auto* fn = static_cast<const std::function<bool()>*>(context);
    return (*fn)() ? 1 : 0;
}

void closeRegex(URegularExpression* r)
{
    if (r)
        uregex_close(r);
}
}

namespace {

// Several ICU codes share one problem where the user's mistake is the same: a{2,1} fails as
// U_REGEX_MAX_LT_MIN and is reported as badRepeat, like a malformed interval. Codes without a case
// of their own come out as syntax.
IcuRegex::Problem problemOf(UErrorCode status)
{
    using P = IcuRegex::Problem;
    switch (status) {
    case U_REGEX_MISMATCHED_PAREN:
        return P::unmatchedParenthesis;
    case U_REGEX_MISSING_CLOSE_BRACKET:
        return P::missingCloseBracket;
    case U_REGEX_INVALID_RANGE:
        return P::invalidRange;
    case U_REGEX_BAD_ESCAPE_SEQUENCE:
        return P::badEscape;
    case U_REGEX_BAD_INTERVAL:
    case U_REGEX_MAX_LT_MIN:
        return P::badRepeat;
    case U_REGEX_PROPERTY_SYNTAX:
        return P::unknownProperty;
    case U_REGEX_INVALID_BACK_REF:
        return P::invalidBackReference;
    case U_REGEX_INVALID_CAPTURE_GROUP_NAME:
        return P::invalidGroupName;
    case U_REGEX_LOOK_BEHIND_LIMIT:
        return P::unboundedLookBehind;
    case U_REGEX_NUMBER_TOO_BIG:
    case U_REGEX_OCTAL_TOO_BIG:
        return P::numberTooBig;
    case U_REGEX_PATTERN_TOO_BIG:
        return P::tooBig;
    default:
        return P::syntax;
    }
}

} // namespace

std::optional<IcuRegex> IcuRegex::compile(const QString& pattern, std::uint32_t flags, CompileError* error)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError {};
    URegularExpression* re = uregex_open(reinterpret_cast<const UChar*>(pattern.utf16()),
                                         static_cast<int32_t>(pattern.size()), flags, &parseError, &status);
    if (U_FAILURE(status)) {
        if (re)
            uregex_close(re);
        if (error) {
            error->problem = problemOf(status);
            // -1 tells the caller that ICU gave no position.
            error->offset = parseError.offset >= 0 ? int(parseError.offset) : -1;
        }
        return std::nullopt;
    }
    IcuRegex result;
    result.m_pattern = pattern;
    // From here the last copy of the IcuRegex to go closes the compiled pattern, through
    // closeRegex.
    result.m_compiled = std::shared_ptr<URegularExpression>(re, closeRegex);
    return result;
}

// Compiles like the overload above, but reports a failure as ICU's own name for it, with the
// position where there is one, such as "U_REGEX_MISMATCHED_PAREN at offset 3".
std::optional<IcuRegex> IcuRegex::compile(const QString& pattern, std::uint32_t flags, QString* errorDescription)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    URegularExpression* re = uregex_open(reinterpret_cast<const UChar*>(pattern.utf16()),
                                         static_cast<int32_t>(pattern.size()), flags, &parseError, &status);
    if (U_FAILURE(status)) {
        if (re)
            uregex_close(re);
        if (errorDescription) {
            QString text = QString::fromLatin1(u_errorName(status));
            if (parseError.offset >= 0)
                text += QStringLiteral(" at offset %1").arg(parseError.offset);
            *errorDescription = text;
        }
        return std::nullopt;
    }
    IcuRegex result;
    result.m_pattern = pattern;
    result.m_compiled = std::shared_ptr<URegularExpression>(re, closeRegex);
    return result;
}

// Only for patterns written into the program: one that does not compile ends the process, so a
// pattern typed by a user belongs in compile.
IcuRegex IcuRegex::fixed(const QString& pattern, std::uint32_t flags)
{
    QString error;
    auto re = compile(pattern, flags, &error);
    if (!re) {
        std::fprintf(stderr, "built-in pattern does not compile: %s (%s)\n", qPrintable(pattern), qPrintable(error));
        std::abort();
    }
    return *re;
}

// Group 0, the whole match, is not counted: (a)(b) gives 2.
int IcuRegex::groupCount() const
{
    UErrorCode status = U_ZERO_ERROR;
    return uregex_groupCount(m_compiled.get(), &status);
}

IcuMatcher IcuRegex::matcher(const QString& text) const
{
    UErrorCode status = U_ZERO_ERROR;
    // Text and match state live inside ICU's object, so matchers sharing one would disturb each
    // other. A clone shares the compiled pattern and costs less than compiling again.
    URegularExpression* clone = uregex_clone(m_compiled.get(), &status);
    if (U_FAILURE(status)) {
        std::fprintf(stderr, "uregex_clone failed: %s\n", u_errorName(status));
        std::abort();
    }
    return IcuMatcher(clone, text);
}

bool IcuRegex::containsMatch(const QString& text) const
{
    auto m = matcher(text);
    return m.findNext();
}

bool IcuRegex::matchesEntirely(const QString& text) const
{
    auto m = matcher(text);
    return m.matchesEntirely();
}

// Takes over the clone; the destructor closes it.
IcuMatcher::IcuMatcher(URegularExpression* owned, const QString& text)
    : m_regex(owned)
    , m_text(text)
{
    UErrorCode status = U_ZERO_ERROR;
    // m_text is owned by the matcher and never changes, so ICU may keep the pointer.
    uregex_setText(m_regex, reinterpret_cast<const UChar*>(m_text.utf16()), static_cast<int32_t>(m_text.size()),
                   &status);
    check(status);
}

IcuMatcher::IcuMatcher(IcuMatcher&& other) noexcept
    : m_regex(other.m_regex)
    , m_text(std::move(other.m_text))
    , m_callback(std::move(other.m_callback))
    , m_stopped(other.m_stopped)
    , m_failure(std::move(other.m_failure))
{
    // Leaves the source nothing to close, so the regex is closed once.
    other.m_regex = nullptr;
    // QString moves keep their buffer, but re-point ICU to be safe.
    if (m_regex) {
        UErrorCode status = U_ZERO_ERROR;
        // Setting the text also resets the match: after a move, search again before reading
        // groups.
        uregex_setText(m_regex, reinterpret_cast<const UChar*>(m_text.utf16()), static_cast<int32_t>(m_text.size()),
                       &status);
        if (m_callback) {
            status = U_ZERO_ERROR;
            uregex_setMatchCallback(m_regex, callbackTrampoline, m_callback.get(), &status);
        }
    }
}

IcuMatcher& IcuMatcher::operator=(IcuMatcher&& other) noexcept
{
    // Without this test, moving a matcher onto itself would close the regex it goes on using.
    if (this != &other) {
        closeRegex(m_regex);
        new (this) IcuMatcher(std::move(other));
    }
    return *this;
}

IcuMatcher::~IcuMatcher()
{
    closeRegex(m_regex);
}

bool IcuMatcher::check(int status)
{
    const auto code = static_cast<UErrorCode>(status);
    // These two are failure codes as well, so they are tested before U_FAILURE; otherwise a search
    // stopped on purpose would be recorded as an error.
    if (code == U_REGEX_STOPPED_BY_CALLER || code == U_REGEX_TIME_OUT) {
        m_stopped = true;
        return false;
    }
    if (U_FAILURE(code)) {
        m_failure = QString::fromLatin1(u_errorName(code));
        return false;
    }
    return true;
}

// Goes on from the end of the previous match, so repeated calls walk through the text. False can
// mean no match, a stop or a failure; m_stopped and m_failure tell which, and each search clears
// them first.
bool IcuMatcher::findNext()
{
    m_stopped = false;
    m_failure.clear();
    UErrorCode status = U_ZERO_ERROR;
    const UBool found = uregex_findNext(m_regex, &status);
    return check(status) && found;
}

bool IcuMatcher::findFrom(int start)
{
    m_stopped = false;
    m_failure.clear();
    UErrorCode status = U_ZERO_ERROR;
    // Forgets the earlier match and searches from this index; an index outside the text ends up in
    // m_failure.
    const UBool found = uregex_find(m_regex, start, &status);
    return check(status) && found;
}

bool IcuMatcher::matchesEntirely()
{
    m_stopped = false;
    m_failure.clear();
    UErrorCode status = U_ZERO_ERROR;
    // -1 stands for the whole input rather than an index.
    const UBool found = uregex_matches(m_regex, -1, &status);
    return check(status) && found;
}

// The match must begin at the start of the text but need not reach its end: ab is found in "abc"
// here, while matchesEntirely refuses it.
bool IcuMatcher::lookingAt()
{
    m_stopped = false;
    m_failure.clear();
    UErrorCode status = U_ZERO_ERROR;
    const UBool found = uregex_lookingAt(m_regex, -1, &status);
    return check(status) && found;
}

// -1 when there is no match, no such group, or the group took no part in the match, as the second
// one in (a)|(b) on "a".
int IcuMatcher::start(int group) const
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t s = uregex_start(m_regex, group, &status);
    return U_FAILURE(status) ? -1 : s;
}

int IcuMatcher::end(int group) const
{
    UErrorCode status = U_ZERO_ERROR;
    const int32_t e = uregex_end(m_regex, group, &status);
    return U_FAILURE(status) ? -1 : e;
}

QString IcuMatcher::captured(int group) const
{
    const int s = start(group);
    const int e = end(group);
    // Covers a group that took no part. Otherwise a group from 2 to 5 gives the 3 units from index
    // 2.
    if (s < 0 || e < s)
        return {};
    return m_text.mid(s, e - s);
}

int IcuMatcher::groupCount() const
{
    UErrorCode status = U_ZERO_ERROR;
    return uregex_groupCount(m_regex, &status);
}

// Counted in steps of ICU's match engine, not in milliseconds; 0 means no limit. Running out shows
// as m_stopped, like a stop by the callback.
void IcuMatcher::setTimeLimit(std::int32_t steps)
{
    UErrorCode status = U_ZERO_ERROR;
    uregex_setTimeLimit(m_regex, steps, &status);
}

// An empty function removes the callback. Not to be called from within the callback, since the
// function then running would be destroyed.
void IcuMatcher::setContinueCallback(std::function<bool()> keepGoing)
{
    UErrorCode status = U_ZERO_ERROR;
    if (!keepGoing) {
        m_callback.reset();
        uregex_setMatchCallback(m_regex, nullptr, nullptr, &status);
        return;
    }
    // Kept on the heap so that its address, which ICU holds, stays the same when the matcher is
    // moved.
    m_callback = std::make_unique<std::function<bool()>>(std::move(keepGoing));
    uregex_setMatchCallback(m_regex, callbackTrampoline, m_callback.get(), &status);
}

// Bounds the memory for backtracking. A match that needs more ends with an error in m_failure, not
// as a stop.
void IcuMatcher::setStackLimit(std::int32_t bytes)
{
    UErrorCode status = U_ZERO_ERROR;
    uregex_setStackLimit(m_regex, bytes, &status);
}
