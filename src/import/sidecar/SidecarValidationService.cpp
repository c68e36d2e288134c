/*
 * Fits a chapter list to the audio in one of two ways. validate() runs numbered steps, each
 * working on the list the previous one left, and records repairs as warnings added to those the
 * parser gave; a single error among them makes the result invalid. validateStrict() stops at the
 * first broken rule and returns its reason, or else rebuilds the list with an end for each
 * chapter. Neither changes its input, and the order of the steps in validate() matters.
 */
#include "import/sidecar/SidecarValidationService.h"

#include "import/sidecar/SidecarText.h"

#include <cmath>

// Hours appear only from one hour up: 65,250 gives "1:05.250" and 3,725,004 gives "1:02:05.004". A
// negative value is formatted as its positive counterpart behind a minus sign, so -1,500 gives
// "-0:01.500". The smallest std::int64_t is kept out of that branch because negating it would
// overflow.
QString SidecarValidationService::formatTimestamp(std::int64_t ms)
{
    if (ms < 0 && ms > std::numeric_limits<std::int64_t>::min())
        return QLatin1Char('-') + formatTimestamp(-ms);
    const std::int64_t seconds = ms / 1000;
    const std::int64_t minutes = (seconds % 3600) / 60;
    if (ms < 3'600'000)
        return QString::asprintf("%lld:%02lld.%03lld", (long long)minutes, (long long)(seconds % 60),
                                 (long long)(ms % 1000));
    return QString::asprintf("%lld:%02lld:%02lld.%03lld", (long long)(ms / 3'600'000), (long long)minutes,
                             (long long)(seconds % 60), (long long)(ms % 1000));
}

QString SidecarValidationService::nothingLeftMessage()
{
    return QStringLiteral("No chapters left within the audio");
}

namespace {
QString quoted(const QString& title) { return QStringLiteral("Chapter '") + title + QLatin1Char('\''); }
}

SidecarValidationResult SidecarValidationService::validate(const SidecarParseResult& result,
                                                           std::optional<std::int64_t> audioDurationMs) const
{
    SidecarValidationResult out;
    out.warnings = result.warnings;
    QList<NormalizedChapter> list = result.chapters;
    auto& warnings = out.warnings;

    // 1. Count.
    if (list.isEmpty()) {
        // This return and the next leave the chapter list empty but keep the parser's warnings,
        // which may tell why.
        warnings.append(SidecarWarning::error(QStringLiteral("No chapters to validate")));
        out.isValid = false;
        return out;
    }
    // 500 chapters pass; 501 refuse the whole list rather than cutting it short.
    if (list.size() > maximumChapters) {
        warnings.append(SidecarWarning::error(
            QStringLiteral("Too many chapters (%1); maximum allowed is %2").arg(list.size()).arg(maximumChapters)));
        out.isValid = false;
        return out;
    }
    if (list.size() == 1)
        warnings.append(SidecarWarning::warning(QStringLiteral("Only %1 chapter(s) found; minimum recommended is %2")
                                                    .arg(1)
                                                    .arg(minimumRecommendedChapters)));

    // 2. Sort.
    QList<NormalizedChapter> sorted = list;
    // The sort must be stable: chapters with equal starts stay in file order, so step 3 keeps the
    // one that came first in the file. It also means that duplicates already in order do not set
    // off the reordering message.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const NormalizedChapter& a, const NormalizedChapter& b) { return a.startMs < b.startMs; });
    if (sorted != list)
        warnings.append(SidecarWarning::info(QStringLiteral("Chapters were reordered by start time")));

    // 3. Duplicates.
    list.clear();
    for (const auto& chapter : sorted) {
        // Comparing with the last kept chapter is enough because sorting put equal starts side by
        // side. Three chapters at 5,000 leave one chapter and two warnings.
        if (!list.isEmpty() && chapter.startMs == list.last().startMs) {
            warnings.append(SidecarWarning::warning(QStringLiteral("Duplicate timestamp at %1; keeping first occurrence")
                                                        .arg(formatTimestamp(chapter.startMs))));
            continue;
        }
        list.append(chapter);
    }

    // The end of chapter i: its own, else the next start; none for an open last chapter.
    const auto endOf = [&](qsizetype i) -> std::optional<std::int64_t> {
        // The list is captured by reference, so later calls see it as the steps have changed it.
        // An explicit end wins even when the next chapter starts earlier or later.
        if (list[i].endMs)
            return list[i].endMs;
        if (i + 1 < list.size())
            return list[i + 1].startMs;
        return std::nullopt;
    };

    // 4. Short chapters.
    for (qsizetype i = 0; i < list.size(); ++i) {
        // An open last chapter has no length to judge, even when the audio length is known, and is
        // passed over. A length of exactly 2,000 ms is not short.
        const auto end = endOf(i);
        if (!end)
            continue;
        const std::int64_t length = *end - list[i].startMs;
        if (length < shortChapterThresholdMs)
            warnings.append(SidecarWarning::info(
                quoted(list[i].title) + QStringLiteral(" is very short (%1ms); keeping anyway").arg(length)));
    }

    // 5.-9. Against the audio length.
    if (audioDurationMs && *audioDurationMs >= 1) {
        // Being at least 1, this can be divided by in step 9. With an unknown or zero length,
        // steps 6 to 9 are all skipped.
        const std::int64_t duration = *audioDurationMs;
        // 6. First chapter to 0:00.
        if (!list.isEmpty() && list.first().startMs >= 1) {
            // Must be a copy, since the list entry is replaced next and the message still needs
            // the old start. Running before step 7 means that the first chapter is compared there
            // with its new start of 0. A negative start is not touched here but left for step 10.
            const auto first = list.first();
            list.first() = NormalizedChapter::make(first.title, 0, first.endMs);
            warnings.append(SidecarWarning::info(QStringLiteral("First chapter adjusted from %1 to 0:00")
                                                     .arg(formatTimestamp(first.startMs))));
        }
        // 7. Chapters starting after the end.
        int removed = 0;
        QList<NormalizedChapter> kept;
        for (const auto& chapter : list) {
            // A start equal to the audio length is removed too, as no audio is left for that
            // chapter.
            if (chapter.startMs >= duration) {
                ++removed;
                warnings.append(SidecarWarning::warning(quoted(chapter.title)
                                                        + QStringLiteral(" removed (starts at %1, after audio ends at %2)")
                                                              .arg(formatTimestamp(chapter.startMs),
                                                                   formatTimestamp(duration))));
                continue;
            }
            kept.append(chapter);
        }
        list = kept;
        if (removed > 0)
            warnings.append(SidecarWarning::info(
                QStringLiteral("%1 chapter(s) removed for starting beyond audio duration").arg(removed)));
        // 8. Chapters running past the end.
        for (qsizetype i = 0; i < list.size(); ++i) {
            // After step 7 the remaining starts lie before the audio end, so an end taken from the
            // next chapter cannot exceed it. Only a chapter with its own end is trimmed here, and
            // one whose next chapter was removed may now be open.
            const auto end = endOf(i);
            if (!end || *end <= duration)
                continue;
            const auto chapter = list[i];
            list[i] = NormalizedChapter::make(chapter.title, chapter.startMs, duration);
            warnings.append(SidecarWarning::warning(quoted(chapter.title)
                                                    + QStringLiteral(" trimmed from %1 to audio duration %2")
                                                          .arg(formatTimestamp(*end), formatTimestamp(duration))));
        }
        // 9. Coverage.
        if (!list.isEmpty()) {
            // An open last chapter counts as reaching the audio end, so it gives no message. Gaps
            // between chapters are not measured: only the last end matters. With 100,000 ms of
            // audio and a last end of 80,000 the ratio is 0.8, reported as 80% covered and
            // 0:20.000 uncovered.
            const std::int64_t lastEnd = list.last().endMs.value_or(duration);
            const double ratio = double(lastEnd) / double(duration);
            if (ratio < coverageThreshold)
                warnings.append(SidecarWarning::info(QStringLiteral("Chapters cover only %1% of audio; %2 uncovered")
                                                         .arg(qint64(std::trunc(ratio * 100.0)))
                                                         .arg(formatTimestamp(duration - lastEnd))));
        }
    }

    // 10. Negative starts.
    QList<NormalizedChapter> nonNegative;
    // Stands outside the audio-length block so that negative starts are dropped even when the
    // length is unknown.
    for (const auto& chapter : list) {
        if (chapter.startMs < 0) {
            warnings.append(SidecarWarning::warning(QStringLiteral("Negative timestamp removed: %1")
                                                        .arg(formatTimestamp(chapter.startMs))));
            continue;
        }
        nonNegative.append(chapter);
    }
    list = nonNegative;

    // Nothing left to apply: refuse rather than hand over an empty list as valid.
    if (list.isEmpty())
        warnings.append(SidecarWarning::error(nothingLeftMessage()));

    // 11. Result.
    out.chapters = list;
    // Errors copied from the parser count as well, so a result can be invalid and still carry
    // chapters. Callers must look at isValid, not at whether the list is empty.
    out.isValid = std::none_of(warnings.begin(), warnings.end(),
                               [](const SidecarWarning& w) { return w.severity == SidecarWarningSeverity::error; });
    return out;
}

StrictValidationResult SidecarValidationService::validateStrict(const QList<NormalizedChapter>& input,
                                                                std::int64_t audioDurationMs) const
{
    // A refusal carries only the reason and no chapters, so a caller cannot apply part of a list.
    const auto refuse = [](const QString& reason) {
        StrictValidationResult r;
        r.isAccepted = false;
        r.rejectionReason = reason;
        return r;
    };
    if (input.isEmpty())
        return refuse(QStringLiteral("no valid timestamps found"));
    if (input.size() == 1)
        return refuse(QStringLiteral("at least 2 chapters required"));

    QList<NormalizedChapter> list = input;
    // A first start of 201 ms or more moves to 0; one of 200 ms or less stays as it is. This
    // happens before the checks below, which therefore see the adjusted start.
    if (list.first().startMs > firstChapterToleranceMs) {
        const auto first = list.first();
        list.first() = NormalizedChapter::make(first.title, 0, first.endMs);
    }
    // Nothing is sorted or merged here, unlike in validate(): an equal start is refused like an
    // earlier one. The chapter numbers in the reasons count from 1.
    for (qsizetype i = 1; i < list.size(); ++i)
        if (list[i].startMs <= list[i - 1].startMs)
            return refuse(QStringLiteral("timestamps must be increasing (at chapter %1)").arg(i + 1));
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (list[i].startMs < 0)
            return refuse(QStringLiteral("negative timestamp (at chapter %1)").arg(i + 1));
        // An audio length of 0 or less refuses any list at this point, because a start that is not
        // negative cannot lie below it.
        if (list[i].startMs >= audioDurationMs)
            return refuse(QStringLiteral("timestamp outside audio length (at chapter %1)").arg(i + 1));
    }
    QList<NormalizedChapter> rebuilt;
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Ends from the input are ignored. Each chapter runs to the next start and the last one to
        // the audio end, which leaves neither gaps nor overlaps.
        const std::int64_t end = i + 1 < list.size() ? list[i + 1].startMs : audioDurationMs;
        QString title = list[i].title;
        // A title of only blanks is replaced by the chapter's position in the list, so the third
        // becomes "Chapter 3".
        if (SidecarText::trimmed(title).isEmpty())
            title = QStringLiteral("Chapter %1").arg(i + 1);
        rebuilt.append(NormalizedChapter::make(title, list[i].startMs, end));
    }
    // Lengths can be judged only after the rebuild, when each chapter has been given an end.
    // Starts of 0 and 4,000 are refused at chapter 1; 0 and 5,000 pass for that chapter.
    for (qsizetype i = 0; i < rebuilt.size(); ++i)
        if (*rebuilt[i].endMs - rebuilt[i].startMs < minimumStrictChapterMs)
            return refuse(QStringLiteral("chapters must be at least 5 seconds long (at chapter %1)").arg(i + 1));

    StrictValidationResult accepted;
    accepted.isAccepted = true;
    accepted.chapters = rebuilt;
    return accepted;
}
