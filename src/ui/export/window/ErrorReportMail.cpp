/*
 * Builds the mailto link of an error report: the text is turned into encoded pieces, one per
 * character, and compose appends them until the length limit is reached.
 */
#include "ui/export/window/ErrorReportMail.h"

namespace ErrorReportMail {

namespace {
bool staysUnencoded(char32_t c)
{
    if (c == U'-' || c == U'_' || c == U'.' || c == U'~')
        return true;
    return QChar::isLetterOrNumber(c) || QChar::isMark(c);
}

// The encoded pieces, one per character, so a cut never splits one.
QStringList encodedPieces(const QString& text)
{
    QStringList pieces;
    for (const char32_t c : text.toUcs4()) {
        const QString ch = QString::fromUcs4(&c, 1);
        if (staysUnencoded(c)) {
            pieces << ch;
            continue;
        }
        QString piece;
        // A character may take several bytes, which all go into one piece: the section sign
        // becomes "%C2%A7". The cast keeps bytes above 0x7F from turning negative where char is
        // signed.
        for (const char byte : ch.toUtf8())
            piece += QStringLiteral("%%1").arg(static_cast<unsigned char>(byte), 2, 16, QLatin1Char('0')).toUpper();
        pieces << piece;
    }
    return pieces;
}
} // namespace

QString encode(const QString& text)
{
    return encodedPieces(text).join(QString());
}

std::optional<Draft> compose(const QString& address, const std::optional<QString>& message, int maxLength)
{
    if (address.isEmpty())
        return std::nullopt;
    QString link = QStringLiteral("mailto:") + address + QStringLiteral("?subject=")
                   + encode(QStringLiteral("Tolvane Error Report"));
    Draft draft;
    if (message) {
        link += QStringLiteral("&body=");
        for (const QString& piece : encodedPieces(*message)) {
            // With a limit of 8000, a link of 7995 characters cannot take a piece of six, so the
            // body ends there.
            if (link.size() + piece.size() > maxLength) {
                draft.bodyCut = true;
                break;
            }
            link += piece;
        }
    }
    draft.url = QUrl(link);
    if (!draft.url.isValid())
        return std::nullopt;
    return draft;
}

} // namespace ErrorReportMail
