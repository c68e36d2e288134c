// Catalogue descriptions come as HTML; every catalogue's goes through the
// same clean-up: a paragraph or a pair of line breaks is one empty line, a
// line break of the HTML source is a space (as a browser shows it), no line
// starts or ends with a space, list items and table cells are lines of their
// own, and every named and numeric reference is decoded.

#include "CatalogueFixtures.h"

#include "import/tags/MetaParsing.h"

#include <gtest/gtest.h>

namespace {

// Digs one string out of a recorded catalogue answer. The pick function narrows the parsed
// document to the object that holds the key, since each catalogue nests its record differently. It
// is a plain function pointer, so a lambda given here must capture nothing.
QString fieldOf(const char* fixture, const Json& (*pick)(const Json&), const char* key)
{
    const Json answer = catalogueFixtureJson(QLatin1String(fixture));
    // What pick returns is a reference into answer, so the string has to be copied out before
    // answer goes out of scope. The key must be present, as looking it up in a const Json cannot
    // add it.
    return QString::fromStdString(pick(answer)[key].get<std::string>());
}

// For Audnexus answers, where the book is the document itself and nothing has to be unwrapped.
const Json& whole(const Json& j) { return j; }
const Json& firstResult(const Json& j) { return j["results"][0]; }
const Json& firstVolumeInfo(const Json& j) { return j["items"][0]["volumeInfo"]; }

} // namespace

// Runs a table of small hand-written snippets and whole recorded descriptions through the same
// call, then checks the layout rules again on whatever text came out.
TEST(DescriptionTextTest, ParagraphsAndLineBreakPairsBecomeOneEmptyLine)
{
    // Shared by three of the expected texts. It stops before any punctuation because the
    // catalogues go on differently: two continue with a dash, Google Books ends with a full stop.
    const QString mission = QStringLiteral("Ryland Grace is the sole survivor on a desperate, last-chance mission");
    struct Case {
        const char* name;
        // A QString and not a literal, because the later rows read their HTML from fixture files
        // while the list is being built.
        QString html;
        QString text;
    };
    // Some rows sit on a border. Three breaks give two newline characters, not three. A line break
    // right after a <br> disappears, while a tab inside text becomes a space. Text without tags
    // keeps its own line breaks, which would turn into spaces in HTML. "&amp;lt;" has to end as
    // "&lt;": references are decoded once, and the result is not decoded again.
    const QList<Case> cases {
        {"paragraphs with a space between them", QStringLiteral("<p>A. </p> <p>B</p>"), QStringLiteral("A.\n\nB")},
        {"one line break", QStringLiteral("A<br>B"), QStringLiteral("A\nB")},
        {"three line breaks", QStringLiteral("A<br><br><br>B"), QStringLiteral("A\n\nB")},
        {"a break pair with spaces and a CR LF", QStringLiteral("A <br/> \r\n <br/> B"), QStringLiteral("A\n\nB")},
        {"source line breaks inside a paragraph",
         QStringLiteral("<p>Ryland Grace is the sole survivor\non a desperate,\r\n    last-chance mission.</p>\n<p>Next</p>"),
         QStringLiteral("Ryland Grace is the sole survivor on a desperate, last-chance mission.\n\nNext")},
        {"a source line break after a <br>", QStringLiteral("<b>A</b><br>\nB\tC"), QStringLiteral("A\nB C")},
        {"source line breaks between paragraphs", QStringLiteral("<p>One</p>\n\n\n<p>Two</p>"), QStringLiteral("One\n\nTwo")},
        {"plain text keeps its line breaks", QStringLiteral("One\nTwo\n\nThree"), QStringLiteral("One\nTwo\n\nThree")},
        {"list items", QStringLiteral("<ul><li>One</li><li>Two</li></ul>"), QStringLiteral("One\nTwo")},
        {"a list after a paragraph", QStringLiteral("<p>Why?</p> <ol> <li class=\"a\">One</li>\n <LI>Two</LI> </ol>"),
         QStringLiteral("Why?\n\nOne\nTwo")},
        {"table cells", QStringLiteral("<table><tr><th>Part</th><td>One</td></tr><tr><td>Two</td></tr></table>"),
         QStringLiteral("Part\nOne\nTwo")},
        {"named references of the whole table",
         QStringLiteral("Caf&eacute; &laquo;Oui&raquo; &frac12;&nbsp;cup &hellip; it&rsquo;s&mdash;&euro;5 &amp;lt;"),
         QStringLiteral("Caf\u00E9 \u00ABOui\u00BB \u00BD cup \u2026 it\u2019s\u2014\u20AC5 &lt;")},
        {"Audnexus summary with a list",
         fieldOf("audnexus_book_numeric_position.json", whole, "summary"),
         QStringLiteral("Harry Potter lives hidden away in the cupboard under the stairs at Number Four, Privet Drive.\n\n"
                        "Why start the Harry Potter series?\n\n"
                        "It's an award-winning classic beloved by countless children and adults\n"
                        "Its message of belonging and the power of friendship resonates with everyone")},
        {"Audnexus summary", fieldOf("audnexus_book.json", whole, "summary"),
         QStringLiteral("THE #1 NEW YORK TIMES BESTSELLER FROM THE AUTHOR OF THE MARTIAN.\n\n") + mission
             + QStringLiteral("\u2014and if he fails, humanity and the earth itself will perish.\n\n"
                              "Except that right now, he doesn't know that. He can\u2019t even remember his own name, "
                              "let alone the nature of his assignment or how to complete it.\n\n"
                              "All he knows is that he\u2019s been asleep for a very, very long time.")},
        {"iTunes description", fieldOf("itunes_search_broken_record.json", firstResult, "description"),
         QStringLiteral("THE #1 NEW YORK TIMES BESTSELLER\n\n") + mission
             + QStringLiteral("\u2014and if he fails, humanity and the earth itself will perish.\n\n"
                              "Except that right now, he doesn't know that.")},
        {"Google Books description", fieldOf("googlebooks_volumes_broken_record.json", firstVolumeInfo, "description"),
         QStringLiteral("THE #1 NEW YORK TIMES BESTSELLER\n\n") + mission + u'.'},
        {"Audible publisher summary", fieldOf("audible_products.json", [](const Json& j) -> const Json& { return j["products"][0]; },
                                              "publisher_summary"),
         QStringLiteral("The beloved stories as you\u2019ve never experienced them.\n\n'There is a plot, Harry Potter.'")},
    };
    for (const Case& c : cases) {
        // Puts the row's name into the message of a failed check, as the checks below are shared
        // by the whole table.
        SCOPED_TRACE(c.name);
        const QString text = MetaParsing::strippingHTML(c.html);
        EXPECT_EQ(text, c.text);
        // For "A\n\nB" the split gives "A", an empty string and "B". The empty one equals its own
        // trimmed form, so paragraph gaps pass.
        for (const QString& line : text.split(u'\n')) {
            EXPECT_EQ(line, line.trimmed()) << "a line with a space at an end: [" << line.toStdString() << "]";
        }
        // Three newlines in a row would be two empty lines, one more than a paragraph gap may
        // have.
        EXPECT_FALSE(text.contains(QStringLiteral("\n\n\n")));
    }
}
