/*
 * Checks the removal of text that a list of titles has in common, at the beginning or at the end.
 * Numbered labels such as "Chapter 1:" go first, title by title, and only then is the rest
 * compared. A shared part is cut at a word or separator, and it stays if it is too short or would
 * leave a title empty.
 */
#include "titles/BatchRenameOptions.h"

#include "TitlesTestPrinters.h"

#include <gtest/gtest.h>

namespace {
struct Row {
    const char* name;
    QStringList input;
    QStringList expected;
};
} // namespace

TEST(RepeatedTitleText, RemovesTheSharedBeginning)
{
    // If labels did not go first, "Chapter " would be the shared part of the Boy and Girl titles.
    // "An " is three characters and stays, while "The " is four and goes. The lone "Book" limits
    // what its list shares to that word, and is itself kept because nothing would be left.
    const std::vector<Row> rows = {
        {"empty list", {}, {}},
        {"one title is not normalised", {"Chapter 1: Intro"}, {"Chapter 1: Intro"}},
        {"labels then the shared word", {"Chapter 1: The Boy", "Chapter 2: The Girl"}, {"Boy", "Girl"}},
        {"book name with a dash", {"My Book - Intro", "My Book - Chapter One"}, {"Intro", "Chapter One"}},
        {"nothing shared, labels still go", {"Chapter 1 - Intro", "Prologue"}, {"Intro", "Prologue"}},
        {"three characters are too few", {"An apple", "An egg"}, {"An apple", "An egg"}},
        {"whole title shared stays", {"Intro", "Intro"}, {"Intro", "Intro"}},
        {"cut at the last separator", {"Book One - A", "Book One - B", "Book"}, {"One - A", "One - B", "Book"}},
        {"letter case counts", {"the end", "The end"}, {"the end", "The end"}},
        {"a label word is whole", {"Partie 3 : Le départ", "Partie 4 : Le retour"}, {"Le départ", "Le retour"}},
        {"Roman numerals and other languages",
         {"Глава IV. Начало пути", "Kapitel 12 - Ende", "Capítulo 3: Mar"},
         {"Начало пути", "Ende", "Mar"}},
        {"lower-case roman numeral", {"part ii: Road Trip", "PART iii: Road Home"}, {"Trip", "Home"}},
        {"separator needs three characters before it", {"A - B title one", "A - B title two"}, {"one", "two"}},
        {"titles without the beginning are kept",
         {"Saga Book: One", "Saga Book: Two", "Saga Book: Three"},
         {"One", "Two", "Three"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BatchRenameOptions::removingRepeatedBeginning(row.input), row.expected) << row.name;
}

TEST(RepeatedTitleText, RemovesTheSharedEnding)
{
    // "Intro" and "Outro" still share "tro", but three characters are too few. Alpha and Beta
    // share "a, the saga"; cutting at the comma keeps their last letter.
    const std::vector<Row> rows = {
        {"empty list", {}, {}},
        {"one title is not normalised", {"Intro, Part 1"}, {"Intro, Part 1"}},
        {"book name at the end", {"Intro - My Book", "Chapter One - My Book"}, {"Intro", "Chapter One"}},
        {"cut at the first separator", {"A - x - Same End", "B - y - Same End"}, {"A - x", "B - y"}},
        {"labels go, shared rest too short", {"Intro, Part 1", "Outro, Part 2"}, {"Intro", "Outro"}},
        {"trailing roman numeral label", {"Voyage \u2014 Teil IV", "Heimkehr \u2014 Teil V"}, {"Voyage", "Heimkehr"}},
        {"comma is an ending separator", {"Alpha, the saga", "Beta, the saga"}, {"Alpha", "Beta"}},
        {"shared end with a combining mark", {"Un cafe\u0301", "Deux cafe\u0301"}, {"Un", "Deux"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(BatchRenameOptions::removingRepeatedEnd(row.input), row.expected) << row.name;
}
