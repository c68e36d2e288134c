#pragma once

#include <QChar>
#include <QString>

// A menu text as the user reads it: mnemonic markers taken out ("&&" stays
// one "&").
inline QString withoutMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QChar(0x1));
    text.remove(QLatin1Char('&'));
    text.replace(QChar(0x1), QLatin1Char('&'));
    return text;
}
