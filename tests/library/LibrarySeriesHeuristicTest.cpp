/*
 * Checks the guess of a series name and book number from the folders that hold the books. Roots
 * are grouped by parent folder: when at least two of them start with a usable number and the
 * parent's name is not a generic one, each gets the cleaned parent name and its own number. The
 * later test covers the two parts of that decision by themselves, the leading number and the
 * generic folder names.
 */
#include "library/LibrarySeriesHeuristic.h"

#include <gtest/gtest.h>

namespace library_series_heuristic_test {

using LibrarySeriesHeuristic::Guess;

QList<QUrl> roots(const QStringList& paths)
{
    QList<QUrl> out;
    for (const QString& path : paths)
        out.append(QUrl::fromLocalFile(path));
    return out;
}

Guess series(const char* name, std::int64_t index)
{
    return Guess {QString::fromUtf8(name), index};
}

TEST(SeriesGuess, NumberedSiblingsInOneParentAreASeries)
{
    struct Case {
        const char* name;
        QStringList roots;
        // One guess for each root, in the order of the roots; a default Guess means that no series
        // was found.
        QList<Guess> expected;
    };
    // Cleaning takes the leading number and the bracketed year off the parent, so "03 - The Tides
    // (2001)" becomes "The Tides". In the Saga case 0, 1984 and 1000 yield no number, which leaves
    // "1. One" as a lone numbered book and therefore no series.
    const QList<Case> cases {
        {"two numbered siblings",
         {"/Books/The Tides/1. Low Water", "/Books/The Tides/2 - High Water"},
         {series("The Tides", 1), series("The Tides", 2)}},
        {"one numbered book alone",
         {"/Books/The Tides/1. Low Water", "/Books/The Tides/Appendix"},
         {Guess {}, Guess {}}},
        {"generic parent", {"/x/Zedudizoks/1. Low Water", "/x/Zedudizoks/2. High Water"}, {Guess {}, Guess {}}},
        {"generic word in the parent", {"/x/Kids Books/1. A", "/x/Kids Books/2. B"}, {Guess {}, Guess {}}},
        {"plural and case", {"/x/My ZEDUDIZOKS/1. A", "/x/My ZEDUDIZOKS/2. B"}, {Guess {}, Guess {}}},
        {"a year as parent", {"/x/2019/1. A", "/x/2019/2. B"}, {Guess {}, Guess {}}},
        {"a cleaned parent name",
         {"/x/03 - The Tides (2001)/1_A", "/x/03 - The Tides (2001)/12 - Finale"},
         {series("The Tides", 1), series("The Tides", 12)}},
        {"not a generic word",
         {"/x/Bookshelf/1. A", "/x/Bookshelf/2) B"},
         {series("Bookshelf", 1), series("Bookshelf", 2)}},
        {"zero and big numbers do not count",
         {"/x/Saga/0. Prologue", "/x/Saga/1984", "/x/Saga/1000. Finale", "/x/Saga/1. One"},
         {Guess {}, Guess {}, Guess {}, Guess {}}},
        {"the file-system root as parent", {"/1. A", "/2. B"}, {Guess {}, Guess {}}},
        {"the same root twice", {"/x/Saga/3. C", "/x/Saga/3. C"}, {series("Saga", 3), series("Saga", 3)}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LibrarySeriesHeuristic::guess(roots(c.roots)), c.expected);
    }
}

TEST(SeriesGuess, LeadingIndexAndGenericNames)
{
    // The number has to lead the name and be followed by a separator such as a dot, dash, bracket
    // or underscore; spaces around it are allowed, as in " 7 ) Seven". "Book 2" fails because its
    // number comes last.
    const QList<std::pair<QString, std::optional<std::int64_t>>> indices {
        {"0. Prologue", std::nullopt},  {"12 - Finale", 12}, {"1984", std::nullopt},
        {"1000. Finale", std::nullopt}, {" 7 ) Seven", 7},   {"3_Three", 3},
        {"Book 2", std::nullopt},
    };
    for (const auto& [name, index] : indices)
        EXPECT_EQ(LibrarySeriesHeuristic::leadingIndex(name), index) << name.toStdString();

    // Pins the size of the list, so adding or removing a generic name means changing this number
    // too.
    EXPECT_EQ(LibrarySeriesHeuristic::genericFolderNames().size(), 36);
    for (const char* name : {"Hörbücher", "Livres Audio", "オーディオブック", "audio-books", "My Downloads"})
        EXPECT_TRUE(LibrarySeriesHeuristic::isGenericFolderName(QString::fromUtf8(name))) << name;
    // Generic names count as whole words only: "Bookshelf" merely begins with one.
    for (const char* name : {"Bookshelf", "The Tides", "Audiobookz"})
        EXPECT_FALSE(LibrarySeriesHeuristic::isGenericFolderName(QString::fromUtf8(name))) << name;
}

} // namespace library_series_heuristic_test
