/*
 * Turns the result of matching a found chapter list against the book into what the banner shows: a
 * title, a description, its lines, a symbol, a tint and sometimes a tip. The text tables come
 * first, each with its key, English wording and translator's note, then small helpers that fill
 * them with localised numbers. verdict() does the choosing: it tests for lists that cannot be
 * used, then branches on the kind of match. Each outcome carries a row number, which
 * isUncertainMatch() later reads to tell the doubtful ones apart.
 */
#include "ui/lookup/detail/ChapterMatchVerdict.h"

#include "platform/Localization.h"
#include "ui/import/ImportTexts.h"

namespace ChapterMatchBannerLogic {

namespace {

// One localisable text. An entry with "one" set is a plural, and its wording then depends on the
// count given to localized(); without it the count is ignored.
struct BannerTextEntry {
    const char* key;
    const char* english;
    const char* note;
    // A count text's form for one ("english" is then the other form).
    const char* one = nullptr;
    // A plural entry needs its real count here, as the default of 0 would pick the form for zero.
    // The result still holds its placeholders, which ImportTexts::fill replaces afterwards.
    QString localized(qint64 count = 0) const
    {
        return one ? Localization::plural(key, count, one, english, note) : Localization::text(key, english, note);
    }
};

// Takes the form for one before the other form, as they read in a sentence, and puts them in the
// struct's order, where "other" fills the english field and "one" comes last.
constexpr BannerTextEntry bannerPlural(const char* key, const char* one, const char* other, const char* note)
{
    return {key, other, note, one};
}

// Shared by the exact match, the weak match with durations, both split outcomes and the remap
// without a shift, so the title alone does not tell these rows apart.
const BannerTextEntry titleDurationMatch{"metadata.lookup.banner.duration.match", "Duration match", "Banner title: durations align"};
const BannerTextEntry titleNoDuration{"metadata.lookup.banner.no.duration", "No duration data",
                           "Banner title: no duration info available"};
const BannerTextEntry titleAligned{"metadata.lookup.banner.chapters.aligned", "Chapters aligned",
                        "Banner title: chapter boundaries align after compensating an intro offset"};
const BannerTextEntry titleLengthMatch{"metadata.lookup.banner.length.match", "Same length, different chapters",
                            "Banner title: total length matches the book but the chapter count differs — likely the "
                            "same audio chaptered differently"};
const BannerTextEntry titleEdition{"metadata.lookup.banner.edition.mismatch", "Different edition",
                        "Banner title: chapter count and duration both differ — likely another edition of the book"};
const BannerTextEntry titleCount{"metadata.lookup.banner.chapter.mismatch", "Chapter count mismatch",
                      "Banner title: chapter counts don't match"};
const BannerTextEntry titleDurationMismatch{"metadata.lookup.banner.duration.mismatch", "Duration mismatch",
                                 "Banner title: durations don't align"};

// The next three entries have the same English wording under separate keys, so a translation can
// differ for each and descriptionKey still names the case.
const BannerTextEntry descExact{"metadata.lookup.match.exact.desc", "Cover, metadata, and chapter names can be applied",
                     "Exact chapter match description"};
const BannerTextEntry descWeak{"metadata.lookup.match.weak.desc", "Cover, metadata, and chapter names can be applied",
                    "Weak match with durations description"};
const BannerTextEntry descWeakNoDuration{"metadata.lookup.match.weak.no.duration.desc",
                              "Cover, metadata, and chapter names can be applied", "No duration data description"};
// Used when the book already has as many chapters as the found list; the count picks the form and
// is also the number shown.
const BannerTextEntry descSplit = bannerPlural("metadata.lookup.match.split.desc", "Book can be split into %d chapter",
                                               "Book can be split into %d chapters", "Split into chapters description");
// Same English as descRemap under its own key: this one belongs to splitting a file, the other to
// remapping without a shift. The values go in as current, then new.
const BannerTextEntry descSplitRemap{"metadata.lookup.match.split.remap.desc", "Chapters will be remapped %d → %d",
                          "Split with remap description. First %d is current, second %d is new"};
const BannerTextEntry descRemap{"metadata.lookup.match.remap.desc", "Chapters will be remapped %d → %d",
                     "Remap description. First %d is current, second %d is new"};
// The newline separates statements that the card shows as lines of their own. The numbered
// placeholders let a translation change the order of the two counts while the caller's list stays
// as it is.
const BannerTextEntry descShiftedBook{"metadata.lookup.match.remap.shifted.book.desc",
                           "Your book has extra audio at the start — it will stay in chapter 1\nChapters will be "
                           "remapped %1$d → %2$d",
                           "Shifted remap description when the user's book has extra opening content. %1$d is "
                           "current chapter count, %2$d is new"};
const BannerTextEntry descShiftedEdition{"metadata.lookup.match.remap.shifted.edition.desc",
                              "This edition has extra audio at the start — it will be skipped\nChapters will be "
                              "remapped %1$d → %2$d",
                              "Shifted remap description when the edition has extra opening content. %1$d is "
                              "current chapter count, %2$d is new"};
// Plain placeholders take their values in order: the found count first, then the book's.
const BannerTextEntry descCount{"metadata.lookup.mismatch.count.desc",
                     "%d found, you have %d\nOnly cover and metadata can be applied",
                     "Chapter count mismatch description"};
// The plural follows the found count, the first value, and not the book's count. Only the opening
// words differ between the two forms.
const BannerTextEntry descTryAnyway =
    bannerPlural("metadata.lookup.mismatch.tryAnyway.desc",
                 "%1$d chapter found, you have %2$d\nThe chapters may not line up. Preview them, and apply "
                 "anyway if they sound right",
                 "%1$d chapters found, you have %2$d\nThe chapters may not line up. Preview them, and apply "
                 "anyway if they sound right",
                 "Tier 3 banner without duration data. %1$d is found chapter count, %2$d is local chapter "
                 "count");
// Values must come as found count, book count, book duration, edition duration. The last two are
// finished texts, which is why their placeholders are %@ and not %d.
const BannerTextEntry descEditionOverride =
    bannerPlural("metadata.lookup.mismatch.edition.override.desc",
                 "%1$d chapter found, you have %2$d\nYour book: %3$@, this edition: %4$@\nLikely a "
                 "different edition — the chapters may not line up. Preview them, and apply anyway if "
                 "they sound right",
                 "%1$d chapters found, you have %2$d\nYour book: %3$@, this edition: %4$@\nLikely a "
                 "different edition — the chapters may not line up. Preview them, and apply anyway if "
                 "they sound right",
                 "Tier 3 banner: counts and durations differ but chapters can still be applied anyway. "
                 "%1$d is found chapter count, %2$d is local chapter count, %3$@ is local duration, "
                 "%4$@ is edition duration");
// Filled by lengthMatchDescription(), which gives the matching length as the third value.
const BannerTextEntry descLengthMatch =
    bannerPlural("metadata.lookup.mismatch.length.match.desc",
                 "%1$d chapter found, you have %2$d\nSame total length (%3$@) — likely the same audio, "
                 "chaptered differently\nPreview the chapters to check, then apply them with the checkbox "
                 "below",
                 "%1$d chapters found, you have %2$d\nSame total length (%3$@) — likely the same audio, "
                 "chaptered differently\nPreview the chapters to check, then apply them with the checkbox "
                 "below",
                 "Tier 2 banner: total length matches but chapter count differs. %1$d is found chapter "
                 "count, %2$d is local chapter count, %3$@ is the matching duration");
// The book's duration comes first and the edition's second; swapping the values would make the
// sentence untrue without any error.
const BannerTextEntry descDurationChapters{"metadata.lookup.mismatch.duration.chapters.desc",
                                "Your book: %@, this edition: %@\nOnly cover, metadata, and chapter names can be "
                                "applied",
                                "Duration mismatch but chapters can be renamed"};
const BannerTextEntry joinHint{"metadata.lookup.mismatch.join.hint",
                    "Tip: if your book has an extra intro or credits chapter, join it with its neighbor and search "
                    "again",
                    "Hint shown when the user has exactly one more chapter than the found edition"};

const BannerTextEntry titleTimesFault{"metadata.lookup.banner.times.inconsistent", "Chapter times don't fit together",
                                      "Banner title: the found chapter list's times contradict each other (a chapter "
                                      "of negative length, a chapter starting out of order, chapters running into "
                                      "the next), so it cannot be laid on the book"};
const BannerTextEntry titleIncomplete{"metadata.lookup.banner.list.incomplete", "Incomplete chapter list",
                                      "Banner title: chapters of the found list could not be read"};
// The form for one leaves out %1$d, but the caller still passes both values so that %2$d finds the
// position. A count of 1 at position 7 gives "Chapter 7 of the catalogue's list has a negative
// length".
const BannerTextEntry descNegative =
    bannerPlural("metadata.lookup.times.negative.desc", "Chapter %2$d of the catalogue's list has a negative length",
                 "%1$d chapters of the catalogue's list have a negative length, the first chapter %2$d",
                 "A found chapter list gives chapters a negative length. %1$d is how many, %2$d the first one's "
                 "number in the list");
// Not a plural: both values are positions in the list, and no count is shown.
const BannerTextEntry descBackwards{"metadata.lookup.times.backwards.desc",
                                    "Chapter %1$d of the catalogue's list starts before chapter %2$d, which the list "
                                    "puts before it",
                                    "A found chapter list's start times go backwards. %1$d is the chapter that starts "
                                    "too early, %2$d the chapter listed before it"};
const BannerTextEntry descOverruns =
    bannerPlural("metadata.lookup.times.overruns.desc",
                 "Chapter %2$d of the catalogue's list runs past the start of the next",
                 "%1$d chapters of the catalogue's list run past the start of the next, the first chapter %2$d",
                 "A found chapter list's chapters are longer than the time to the next chapter. %1$d is how "
                 "many, %2$d the first one's number in the list");
const BannerTextEntry descUnreadable =
    bannerPlural("metadata.lookup.incomplete.desc", "%d chapter of the catalogue's list could not be read",
                 "%d chapters of the catalogue's list could not be read",
                 "Chapters of a found chapter list that could not be read \u2014 their count");
// The two advice texts differ in whether chapter names may go to the book. verdict() picks this
// one only for kinds of match that pair the chapters one to one.
const BannerTextEntry adviceNamesOnly{"metadata.lookup.times.names.advice",
                                      "Only cover, metadata, and chapter names can be applied; your chapters keep "
                                      "their times",
                                      "Advice under a chapter list whose times do not fit: names can go to the book "
                                      "one for one"};
const BannerTextEntry adviceCoverOnly{"metadata.lookup.times.cover.advice",
                                      "Only cover and metadata can be applied; your chapters stay as they are",
                                      "Advice under a chapter list that cannot be applied to the book's chapters"};

const BannerTextEntry titleDropped{"metadata.lookup.banner.list.dropped", "Listed chapters without audio",
                                   "Banner title: the found list holds as many chapters as the book, but some of them "
                                   "hold no audio of their own, so fewer remain"};
const BannerTextEntry descNoLength =
    bannerPlural("metadata.lookup.dropped.nolength.desc", "Chapter %2$d of the catalogue's list has no length",
                 "%1$d chapters of the catalogue's list have no length, the first chapter %2$d",
                 "Chapters of a found list that last no time at all. %1$d is how many, %2$d the first one's number in "
                 "the list");
const BannerTextEntry descHoldsChapters =
    bannerPlural("metadata.lookup.dropped.holds.desc",
                 "Chapter %2$d of the catalogue's list only holds the chapters after it",
                 "%1$d chapters of the catalogue's list only hold the chapters after them, the first chapter %2$d",
                 "Entries of a found list that are headings over the chapters after them (a part title), with no "
                 "audio of their own. %1$d is how many, %2$d the first one's number in the list");
// The only dropped-chapter text with a third value, the earlier chapter that shares the start
// time. droppedLines() passes three values for every reason, and the other texts have no place for
// the third.
const BannerTextEntry descSameStart =
    bannerPlural("metadata.lookup.dropped.samestart.desc",
                 "Chapter %2$d of the catalogue's list starts where chapter %3$d starts",
                 "%1$d chapters of the catalogue's list start where an earlier chapter starts, the first chapter %2$d "
                 "where chapter %3$d starts",
                 "Chapters of a found list that start at the same time as an earlier one. %1$d is how many, %2$d the "
                 "first one's number in the list, %3$d the earlier chapter's");
// The plural follows the number of found chapters that remain, not the book's count.
const BannerTextEntry descDroppedCount =
    bannerPlural("metadata.lookup.dropped.count.desc", "That leaves %1$d chapter for your %2$d",
                 "That leaves %1$d chapters for your %2$d",
                 "After the chapters without audio, how many of the found list remain (%1$d) against the book's "
                 "chapters (%2$d)");
const BannerTextEntry adviceKept{"metadata.lookup.dropped.advice",
                                 "Your chapters stay as they are. Preview the found chapters, and apply them with the "
                                 "checkbox below if they sound right",
                                 "Advice under a found list that does not line up with the book's chapters: nothing "
                                 "changes the book's chapters unless the user asks"};
const BannerTextEntry titleSingle{"metadata.lookup.banner.single.chapter", "One chapter for the whole book",
                                  "Banner title: the found list has a single chapter for a book of several"};
// Three statements, where %d is the book's chapter count. The plain form is enough, because this
// text is used only when the book has at least 2 chapters.
const BannerTextEntry descSingle{"metadata.lookup.single.chapter.desc",
                                 "The catalogue's list has one chapter for the whole book, you have %d\nApplied, it "
                                 "would join all your chapters into one\nYour chapters stay as they are unless you "
                                 "apply it with the checkbox below",
                                 "A found chapter list of one chapter for a book of several. %d is the book's chapter "
                                 "count"};

// Numbers are turned into text here, before filling, so they follow the interface language even
// where the placeholder is %d.
QString bannerNumber(int value)
{
    return Localization::number(value);
}

// What is wrong with a list whose times contradict each other, as one line.
QString timesFaultLine(const ChapterTimesFault& fault)
{
    using K = ChapterTimesFault::Kind;
    // Each kind fills different fields: negative lengths and overruns use the count and the first
    // position, while a backwards start uses the two positions. A new kind needs its own case, or
    // its line comes out empty.
    switch (fault.kind) {
    case K::negativeLength:
        return ImportTexts::fill(descNegative.localized(fault.count),
                                 {bannerNumber(fault.count), bannerNumber(fault.position)});
    case K::startsBackwards:
        return ImportTexts::fill(descBackwards.localized(),
                                 {bannerNumber(fault.position), bannerNumber(fault.earlierPosition)});
    case K::overruns:
        return ImportTexts::fill(descOverruns.localized(fault.count),
                                 {bannerNumber(fault.count), bannerNumber(fault.position)});
    }
    return {};
}

// The entries of a found list that hold no audio, one line for each reason
// (the first of them named), then what remains against the book.
QString droppedLines(const QList<ChapterListDrop>& dropped, int remaining, int own)
{
    using Reason = ChapterListDrop::Reason;
    QStringList lines;
    // The reasons come in this fixed order, whatever order the drops have in the list. Say
    // position 3 has no length, 5 starts where 4 does and 8 has no length, with 7 left against 10.
    // The lines then say that 2 chapters have no length, the first chapter 3; that chapter 5
    // starts where chapter 4 starts; and that 7 chapters are left for your 10.
    for (const Reason reason : {Reason::noLength, Reason::holdsChapters, Reason::sameStart}) {
        const ChapterListDrop* first = nullptr;
        int count = 0;
        for (const ChapterListDrop& d : dropped) {
            if (d.reason != reason)
                continue;
            // The test sees the count before it is raised, so only the first drop with this reason
            // is kept; later ones just add to the count. "First" means first in the order of the
            // list passed in.
            if (count++ == 0)
                first = &d;
        }
        // A reason that no entry has gives no line.
        if (!first)
            continue;
        const BannerTextEntry& entry = reason == Reason::noLength        ? descNoLength
                                       : reason == Reason::holdsChapters ? descHoldsChapters
                                                                         : descSameStart;
        lines.append(ImportTexts::fill(entry.localized(count), {bannerNumber(count), bannerNumber(first->position),
                                                                bannerNumber(first->otherPosition)}));
    }
    // Added whatever the reasons were, since it explains why the list no longer fits the book.
    lines.append(ImportTexts::fill(descDroppedCount.localized(remaining), {bannerNumber(remaining), bannerNumber(own)}));
    return lines.join(QLatin1Char('\n'));
}

// A card that tells why the found chapters cannot go to the book as matched:
// what is wrong, then what Apply does.
ChapterMatchVerdict refusalVerdict(int row, const BannerTextEntry& title, const QString& fact,
                                   const BannerTextEntry& advice)
{
    // Sets the lines itself, because verdict() returns these cards at once and never reaches the
    // step that sets them for the other outcomes. descriptionKey names only the advice, although
    // the description holds the fact as well.
    ChapterMatchVerdict v;
    v.row = row;
    v.titleKey = QString::fromLatin1(title.key);
    v.title = title.localized();
    v.descriptionKey = QString::fromLatin1(advice.key);
    v.description = fact + QLatin1Char('\n') + advice.localized();
    v.symbol = BannerSymbol::warningTriangleFill;
    v.tint = BannerTint::warning;
    v.lines = BannerText::bannerLines(v.description);
    return v;
}

// Leaves lines empty on purpose: verdict() derives them once at the end, after a description may
// have been replaced. The count only chooses a plural form, so a number to be shown must also be
// in values.
ChapterMatchVerdict makeVerdict(int row, const BannerTextEntry& title, const BannerTextEntry& description,
                                const QStringList& values, BannerSymbol symbol, BannerTint tint, qint64 count = 0)
{
    ChapterMatchVerdict v;
    v.row = row;
    v.titleKey = QString::fromLatin1(title.key);
    v.title = title.localized();
    v.descriptionKey = QString::fromLatin1(description.key);
    // The wording is chosen first and filled second, so values must follow the placeholder order
    // of the description passed in.
    v.description = ImportTexts::fill(description.localized(count), values);
    v.symbol = symbol;
    v.tint = tint;
    return v;
}

} // namespace

bool hasChapterTimings(const QList<LookupTrack>& tracks)
{
    return tracksHaveTimings(tracks);
}

// Compares whole minutes with a tolerance of one, which absorbs rounding on either side. For a
// book of 600 minutes, 599 and 601 match and 602 does not. A missing, zero or negative runtime
// never matches.
bool releaseRuntimeMatchesBook(std::optional<int> releaseRuntimeMinutes, int bookDurationMinutes)
{
    if (!releaseRuntimeMinutes || *releaseRuntimeMinutes <= 0)
        return false;
    // Widened to 64 bits before subtracting, so that far-apart values cannot overflow int.
    return std::abs(qint64(*releaseRuntimeMinutes) - qint64(bookDurationMinutes)) <= 1;
}

// The found count both picks the plural form and fills the first place. The minutes are the book's
// own length, shown once because the two lengths agree to within a minute.
QString lengthMatchDescription(int foundCount, int localCount, int minutes)
{
    return ImportTexts::fill(descLengthMatch.localized(foundCount),
                             {bannerNumber(foundCount), bannerNumber(localCount), BannerText::compactMinutes(minutes)});
}

// The order of the checks matters: nothing found, unreadable chapters, contradictory times, and
// only then the kind of match. Row numbers identify the outcomes and must stay unique, because
// isUncertainMatch() relies on them.
ChapterMatchVerdict verdict(const ChapterMatchVerdictInput& input)
{
    using Kind = ChapterMatchResult::Kind;
    const ChapterMatchResult& m = input.match;
    const int current = input.currentChapterCount;
    ChapterMatchVerdict v;
    // Comes before the fault checks, so an empty result gives a default verdict without title or
    // lines, whatever else is set in it.
    if (m.kind == Kind::noTracks)
        return v;
    // A list that cannot be laid on the book says so before any fit it seems to have.
    if (m.unreadableChapters > 0)
        return refusalVerdict(14, titleIncomplete,
                              ImportTexts::fill(descUnreadable.localized(m.unreadableChapters),
                                                {bannerNumber(m.unreadableChapters)}),
                              adviceCoverOnly);
    if (m.timesFault) {
        // In these three kinds the chapters pair up one to one, so names can still be applied
        // though the times cannot. For the other kinds the advice offers only cover and metadata.
        const bool names = m.kind == Kind::exactMatch || m.kind == Kind::weakMatch || m.kind == Kind::durationMismatch;
        return refusalVerdict(13, titleTimesFault, timesFaultLine(*m.timesFault),
                              names ? adviceNamesOnly : adviceCoverOnly);
    }
    switch (m.kind) {
    // Already handled above; the case is here so that the switch names this kind too.
    case Kind::noTracks:
        return v;
    case Kind::exactMatch:
        v = makeVerdict(1, titleDurationMatch, descExact, {}, BannerSymbol::checkmarkCircleFill, BannerTint::match);
        break;
    case Kind::weakMatch:
        // Both weak outcomes allow the same changes. Without durations nothing confirms the match,
        // so the card turns to the warning symbol and tint.
        v = m.hasDurations
                ? makeVerdict(3, titleDurationMatch, descWeak, {}, BannerSymbol::checkmarkCircleFill, BannerTint::match)
                : makeVerdict(2, titleNoDuration, descWeakNoDuration, {}, BannerSymbol::warningTriangleFill,
                       BannerTint::warning);
        break;
    case Kind::canSplitFile: {
        const int found = int(m.tracks.size());
        // A book with 1 chapter against 12 found gets row 4, "Chapters will be remapped 1 → 12".
        // With 12 on both sides there is no change of count to report, and row 5 says "Book can be
        // split into 12 chapters".
        v = current != found
            ? makeVerdict(4, titleDurationMatch, descSplitRemap, {bannerNumber(current), bannerNumber(found)},
                          BannerSymbol::scissors, BannerTint::match)
            : makeVerdict(5, titleDurationMatch, descSplit, {bannerNumber(current)}, BannerSymbol::scissors,
                          BannerTint::match, current);
        break;
    }
    case Kind::canRemap: {
        // Counts the chapters left after normalising with the shift, not the raw tracks, so that
        // the number promised is that of the list as it would be laid on the book.
        const int newCount = int(ChapterMatchingService().normalizedChapters(m.tracks, m.shiftMs).size());
        const QStringList values{bannerNumber(current), bannerNumber(newCount)};
        // The sign of the shift tells which side has the extra opening audio: below zero it is the
        // book, which keeps it in chapter 1, and above zero the edition, whose extra is skipped.
        if (m.shiftMs == 0)
            v = makeVerdict(6, titleDurationMatch, descRemap, values, BannerSymbol::scissors, BannerTint::match);
        else if (m.shiftMs < 0)
            v = makeVerdict(7, titleAligned, descShiftedBook, values, BannerSymbol::scissors, BannerTint::match);
        else
            v = makeVerdict(8, titleAligned, descShiftedEdition, values, BannerSymbol::scissors, BannerTint::match);
        break;
    }
    case Kind::countMismatch: {
        const int found = m.trackCount;
        // Tested before the single-chapter case, so a list that shrank to one chapter still
        // explains what was dropped. The found count here is what remains after the drops. The
        // card already has its lines, so it returns directly.
        if (!m.droppedChapters.isEmpty()) {
            v = refusalVerdict(15, titleDropped, droppedLines(m.droppedChapters, found, m.chapterCount), adviceKept);
            return v;
        }
        // One found chapter would merge all of the book's, so it gets its own warning. Without
        // timings it cannot be laid on the book, and the next branch handles it as a plain count
        // mismatch.
        if (found == 1 && m.chapterCount >= 2 && input.hasChapterTimings) {
            v = makeVerdict(16, titleSingle, descSingle, {bannerNumber(m.chapterCount)},
                            BannerSymbol::warningTriangleFill, BannerTint::warning);
            break;
        }
        // Without timings only cover and metadata can be used. A duration that also differs
        // changes the title to "Different edition" and leaves the description as it is.
        if (!input.hasChapterTimings) {
            v = makeVerdict(9, m.durationAlsoMismatched ? titleEdition : titleCount, descCount,
                     {bannerNumber(found), bannerNumber(m.chapterCount)}, BannerSymbol::warningTriangleFill, BannerTint::warning);
        } else if (releaseRuntimeMatchesBook(input.releaseRuntimeMinutes, input.bookDurationMinutes)
                   && m.bookDurationMin) {
            // Called without values, so its description still holds placeholders; the next line
            // replaces it whole. The condition above has made sure that bookDurationMin is set
            // before it is read there.
            v = makeVerdict(11, titleLengthMatch, descLengthMatch, {}, BannerSymbol::waveform, BannerTint::match);
            v.description = lengthMatchDescription(found, m.chapterCount, *m.bookDurationMin);
        } else {
            // Both durations are needed for the comparison text. If either is missing, the shorter
            // text is used, still as row 10, so callers treat the two alike.
            if (!m.bookDurationMin || !m.tracksDurationMin)
                v = makeVerdict(10, titleEdition, descTryAnyway, {bannerNumber(found), bannerNumber(m.chapterCount)},
                                BannerSymbol::warningTriangleFill, BannerTint::warning, found);
            else
                v = makeVerdict(10, titleEdition, descEditionOverride,
                                {bannerNumber(found), bannerNumber(m.chapterCount),
                                 BannerText::compactMinutes(*m.bookDurationMin),
                                 BannerText::compactMinutes(*m.tracksDurationMin)},
                                BannerSymbol::warningTriangleFill, BannerTint::warning, found);
            // Only row 10 gets this tip, and only when the book has exactly one chapter more: 12
            // found against 13 qualifies, 12 against 14 or 11 does not.
            if (m.chapterCount == found + 1)
                v.tip = joinHint.localized();
        }
        break;
    }
    case Kind::durationMismatch:
        // The durations are optional, and a missing one is formatted as 0 minutes so that no empty
        // value is read.
        v = makeVerdict(12, titleDurationMismatch, descDurationChapters,
                 {BannerText::compactMinutes(m.bookDurationMin.value_or(0)),
                  BannerText::compactMinutes(m.tracksDurationMin.value_or(0))},
                 BannerSymbol::warningTriangleFill, BannerTint::warning);
        break;
    }
    // Must follow the switch, because the length-match case replaces its description after
    // makeVerdict() has returned.
    v.lines = BannerText::bannerLines(v.description);
    return v;
}

QString bannerTitle(const ChapterMatchVerdictInput& input)
{
    // Builds the whole verdict for its title alone, so the title cannot drift from the one on the
    // card.
    return verdict(input).title;
}

// True for the rows whose text tells the user to preview the chapters or to apply them by choice.
// Row 11 counts although its tint is the matching one, as equal length does not prove equal
// chapters. Row 9 does not, since it offers only cover and metadata. A new or renumbered row must
// be checked against this list.
bool isUncertainMatch(const ChapterMatchVerdict& verdict)
{
    return verdict.row == 10 || verdict.row == 11 || verdict.row == 15 || verdict.row == 16;
}

} // namespace ChapterMatchBannerLogic
