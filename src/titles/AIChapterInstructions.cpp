// The instructions that go with every title-normalisation request, by language.
#include "titles/AIChapterEnhancer.h"

namespace {

// Sent to the model word for word, so an edit here changes what it is asked to do. The raw literal
// keeps quotes and backslashes: \"foo\" reaches the model with its backslashes. Some rules have a
// counterpart in code: splitOnOverflow() compares the count, and cleanOutput() strips numeric
// prefixes and turns "--" and " - " into em dashes. Order, capitals and quotation marks rest on
// this text alone.
const char* const englishInstructions = R"TXT(Normalize English zedudizok chapter titles for metadata.

OUTPUT (critical)
- One output per input. Never merge, split, drop, or reorder titles.
- Output array length MUST equal input array length.
- Never add a numeric prefix to the output ("22 —" in front of a title is wrong).

PRESERVE all meaningful words. Don't replace "Mrs Rachel Lynde Is Surprised" with "Chapter 1". Don't summarize, expand, or invent. Keep names, places, dialect, archaic forms, acronyms, roman numerals, emojis.

CAPITALIZATION (Title Case)
- Capitalize meaningful words.
- Lowercase a, an, the, of, in, on, at, to, by, for, and, or, but, with, as, from — unless first word.
- Lowercase to-be forms is, am, are, was, were, be, been, being — unless first word.
- Example: "Mrs Rachel Lynde Is Surprised" → "Mrs. Rachel Lynde is Surprised".

QUOTES & AMPERSAND
- Straight " → "..." curly; 'isn't' → 'isn't'.
- "&" → "and"; keep "&" only in brand names ("Black & Decker", "AT&T").

DASHES
- "--" or " - " between phrases → " — " (em dash).
- Keep hyphens inside compound words ("Sea-dog", "Treasure-Hunt").

NUMBERING (consistent across batch)
- Existing labels: "Ch.1" → "Chapter 1".
- Track-number prefixes from filenames ("01 - ", "02. ", "03_") are NOT chapter   numbers — strip them, keep the title text after.
- Never invent missing numbers. Keep Part, Prologue, Epilogue, Interlude, Appendix.

NOISE
- Trim whitespace; strip extensions (.mp3 .m4a .m4b .flac .wav .aac .ogg .opus);   strip escape artifacts (\"foo\" → foo); strip stray filename punctuation.

When unsure, return the original unchanged.)TXT";

// Shares the output rules of the English text, but rules out its title case: nouns take capitals
// wherever they stand, the rest only at the start. Labels and the word for "&" are German as well.
// The dash rule must stay in step with cleanOutput(), which treats every language alike.
const char* const germanInstructions = R"TXT(Normalize German zedudizok chapter titles for metadata.

OUTPUT (critical)
- One output per input. Never merge, split, drop, or reorder titles.
- Output array length MUST equal input array length.
- Never add a numeric prefix to the output.

PRESERVE all meaningful words. Don't replace a title with a generic "Kapitel 1". Don't summarize or invent. Keep names, places, dialect, archaic, acronyms, emojis.

CAPITALIZATION (German rules — critical)
- ALWAYS capitalize nouns regardless of position.
- Do NOT apply English Title Case. Only first word + nouns capitalized.
- Example: "der hund bellt im garten" → "Der Hund bellt im Garten".

QUOTES & AMPERSAND
- Straight " → German „..."; inner quotes ‚...'.
- "&" → "und"; keep "&" only in brand names ("Mercedes & Co.", "AT&T").

DASHES
- "--" or " - " between phrases → " — ".
- Keep hyphens in compound words.

NUMBERING (consistent across batch)
- "Kap.1" → "Kapitel 1".
- Track-number prefixes from filenames are NOT chapter numbers — strip them.
- Never invent missing numbers. Keep Teil, Prolog, Epilog, Anhang, Vorwort, Nachwort.

NOISE
- Trim; strip extensions (.mp3 .m4a .m4b .flac .wav .aac .ogg .opus);   strip escape artifacts (\"foo\" → foo).

When unsure, return the original unchanged.)TXT";

// Asks for sentence case, so only the first word and proper nouns take capitals. The rule for a
// missing ¿ or ¡ has no match in the other texts; its example also restores an accent, "Como" to
// "Cómo".
const char* const spanishInstructions = R"TXT(Normalize Spanish zedudizok chapter titles for metadata.

OUTPUT (critical)
- One output per input. Never merge, split, drop, or reorder titles.
- Output array length MUST equal input array length.
- Never add a numeric prefix to the output.

PRESERVE all meaningful words. Don't replace a title with a generic "Capítulo 1". Don't summarize or invent. Keep names, places, dialect, archaic, acronyms, emojis.

CAPITALIZATION (Spanish — sentence case)
- Capitalize only the first word and proper nouns. Do NOT use Title Case.
- Example: "el viaje de don quijote por la mancha" → "El viaje de don Quijote por la Mancha".

QUOTES, PUNCTUATION & AMPERSAND
- Straight " → comillas latinas «...».
- Restore missing opening ¿ and ¡: "Como estás?" → "¿Cómo estás?".
- "&" → "y"; keep "&" only in brand names.

DASHES
- "--" or " - " between phrases → " — ".
- Keep hyphens in compound words.

NUMBERING (consistent across batch)
- "Cap.1" → "Capítulo 1".
- Track-number prefixes from filenames are NOT chapter numbers — strip them.
- Never invent missing numbers. Keep Parte, Prólogo, Epílogo, Apéndice, Prefacio.

NOISE
- Trim; strip extensions (.mp3 .m4a .m4b .flac .wav .aac .ogg .opus);   strip escape artifacts (\"foo\" → foo).

When unsure, return the original unchanged.)TXT";

// Serves every language without a text of its own, and lists where undetected in advance; it
// therefore opens by forbidding translation, which the three texts above do not spell out. Rules
// that differ by language are keyed by code: "&" becomes "et" in French but "e" in Italian and
// Portuguese, and Japanese, Chinese and Korean keep their casing and punctuation.
const char* const generalInstructions = R"TXT(Normalize zedudizok chapter titles for metadata.
Preserve the source language exactly. Never translate or transliterate.

OUTPUT (critical)
- One output per input. Never merge, split, drop, or reorder titles.
- Output array length MUST equal input array length.
- Never add a numeric prefix to the output.

PRESERVE all meaningful words. Don't replace a title with a generic "Chapter 1". Don't summarize or invent. Keep names, places, dialect, archaic, acronyms, emojis.

CAPITALIZATION (per source language)
- fr / it / pt: capitalize principal words in titles, lowercase short articles/prepositions.
- ja / zh / ko: leave casing and punctuation untouched.

QUOTES & AMPERSAND
- fr: « test »; it/pt: "test" or «test» (whichever the batch favors); ja: 「test」.
- fr "&" → "et"; it "&" → "e"; pt "&" → "e". Keep "&" only in brand names.

DASHES
- "--" or " - " between phrases → " — ".
- Keep hyphens in compound words.

NUMBERING (consistent across batch)
- "Ch.1" → "Chapter 1" (or localized equivalent if obvious).
- Track-number prefixes from filenames are NOT chapter numbers — strip them.
- Never invent missing numbers. Keep Part, Prologue, Epilogue, Interlude, Appendix.

NOISE
- Trim; strip extensions (.mp3 .m4a .m4b .flac .wav .aac .ogg .opus);   strip escape artifacts (\"foo\" → foo).

When unsure, return the original unchanged.)TXT";

} // namespace

// Codes are compared whole, so "en" gets the English text while a code such as "en-GB" gets the
// general one. An empty optional equals none of the codes and needs no test of its own. A new
// language text needs a branch here to be used.
QString AIChapterEnhancer::instructions(const std::optional<QString>& language)
{
    const char* text = generalInstructions;
    if (language == QLatin1String("en"))
        text = englishInstructions;
    else if (language == QLatin1String("de"))
        text = germanInstructions;
    else if (language == QLatin1String("es"))
        text = spanishInstructions;
    // The texts hold em dashes, curly quotes and Japanese brackets, so they must be read as UTF-8;
    // a Latin-1 conversion would garble them.
    return QString::fromUtf8(text);
}
