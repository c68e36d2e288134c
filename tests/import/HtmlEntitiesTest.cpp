// Character references: every named one of the HTML standard, decoded in
// one pass with the numeric ones.

#include "import/tags/HtmlEntities.h"
#include "import/tags/MetaParsing.h"

#include <gtest/gtest.h>

namespace {
QString entityText(const char16_t* s) { return QStringView(s).toString(); }
} // namespace

TEST(HtmlEntities, EveryNamedReferenceOfTheTableIsFound)
{
    struct Case {
        const char* name;
        QString text;
    };
    // First and last of the table, names with digits, names differing only in
    // letter case, and one reference that stands for two code points.
    const Case cases[] = {
        {"AElig", entityText(u"\u00C6")},        {"zwnj", entityText(u"\u200C")},         {"eacute", entityText(u"\u00E9")},
        {"Eacute", entityText(u"\u00C9")},       {"frac12", entityText(u"\u00BD")},       {"sup2", entityText(u"\u00B2")},
        {"hellip", entityText(u"\u2026")},       {"rsquo", entityText(u"\u2019")},        {"mdash", entityText(u"\u2014")},
        {"nbsp", entityText(u"\u00A0")},         {"ouml", entityText(u"\u00F6")},         {"Omega", entityText(u"\u03A9")},
        {"euro", entityText(u"\u20AC")},         {"trade", entityText(u"\u2122")},        {"NotEqualTilde", entityText(u"\u2242\u0338")},
        {"fjlig", QStringLiteral("fj")}, {"bopf", entityText(u"\U0001D553")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HtmlEntities::named(QString::fromLatin1(c.name)), c.text) << c.name;
    for (const char* none : {"", "bogus", "EACUTE", "eacute;", "amp ", "éacute", "zwnjx", "AEli"})
        EXPECT_TRUE(HtmlEntities::named(QString::fromUtf8(none)).isNull()) << none;
}

TEST(HtmlEntities, ATextIsDecodedInOnePass)
{
    struct Case {
        QString in, out;
    };
    const Case cases[] = {
        {"caf&eacute; &Eacute;t&eacute;", entityText(u"caf\u00E9 \u00C9t\u00E9")},
        {"&lsquo;A&rsquo; &ldquo;B&rdquo; &ndash; &hellip;", entityText(u"\u2018A\u2019 \u201CB\u201D \u2013 \u2026")},
        // The text of an escaped reference is not read again.
        {"&amp;lt; &amp;amp; &amp;#233;", "&lt; &amp; &#233;"},
        {"AT&T; Q&A, 5 & 6", "AT&T; Q&A, 5 & 6"},
        {"&bogus; & ;", "&bogus; & ;"},
        {"&&eacute;;", entityText(u"&\u00E9;")},
        {"&#233;&#x1F600;&#XE9;", entityText(u"\u00E9\U0001F600&#XE9;")},
        {"a&#0;b&#x1b;c&#10;d", "abc\nd"},
        {"&#1114112; &#xD800;", "&#1114112; &#xD800;"},
        {"&NotEqualTilde;", entityText(u"\u2242\u0338")},
        // A ";" too far for any name: the "&" stays as written.
        {QStringLiteral("&") + QString(60, u'a') + u';', QStringLiteral("&") + QString(60, u'a') + u';'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HtmlEntities::decoded(c.in), c.out) << c.in.toStdString();
    // Many "&" and one far ";": every one of them stays.
    const QString many = QString(200000, u'&') + u';';
    EXPECT_EQ(HtmlEntities::decoded(many), many);
}
