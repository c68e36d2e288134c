/*
 * Checks the mailto link made for a support message: the build tag that opens its subject, the
 * footer after its body, and the encoding that keeps the user's text within its own field.
 */
#include "app/SupportEmail.h"

#include <QUrlQuery>
#include <gtest/gtest.h>

TEST(SupportEmail, BuildTagMarksMissingPiecesWithAQuestionMark)
{
    EXPECT_EQ(SupportEmail::buildTag(QStringLiteral("1.2"), QStringLiteral("45")), QStringLiteral("Tolvane 1.2 (45)"));
    EXPECT_EQ(SupportEmail::buildTag(QStringLiteral("1.2"), QString()), QStringLiteral("Tolvane 1.2 (?)"));
    EXPECT_EQ(SupportEmail::buildTag(QString(), QString()), QStringLiteral("Tolvane ? (?)"));
}

TEST(SupportEmail, EmptyDraftHasTheSupportSubjectAndTheFooter)
{
    const auto url = SupportEmail::composeURL(QString(), QString());
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), QStringLiteral("mailto"));
    EXPECT_EQ(url->path(), QString::fromLatin1(SupportEmail::supportAddress));
    const QUrlQuery query(*url);
    // The decoded value is compared, since the link itself carries the subject percent-encoded.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              SupportEmail::buildTag() + QStringLiteral(" — support"));
    const QString body = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded);
    // No body was given, so the footer's own leading line breaks come first.
    EXPECT_TRUE(body.startsWith(QStringLiteral("\n\n---\nBuild: "))) << body.toStdString();
}

TEST(SupportEmail, ReservedCharactersStayInsideTheirField)
{
    // Left raw, "&" would start another field and "#" would end the query, so the item count of 2
    // below shows that neither split the text.
    const QString suffix = QStringLiteral("speed test A&B=1+2 #3 ?x");
    const QString body = QStringLiteral("results: a=1&b=2 + c\nmore & more");
    const auto url = SupportEmail::composeURL(suffix, body);
    ASSERT_TRUE(url);
    const QUrlQuery query(*url);
    EXPECT_EQ(query.queryItems().size(), 2);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
              SupportEmail::buildTag() + QStringLiteral(" — ") + suffix);
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).startsWith(body + QStringLiteral("\n\n---")));
    // No raw "+" either: a mail program may read it as a space.
    EXPECT_FALSE(url->toEncoded().contains('+'));
}
