/*
 * Routes each message to a Qt logging category made on first use of its area and kept in a
 * mutex-guarded map.
 */
#include "platform/Log.h"

#include <QHash>
#include <QMutex>
#include <memory>

namespace Log {

const QLoggingCategory& category(const QString& area)
{
    static QMutex mutex;
    static QHash<QString, std::shared_ptr<QByteArray>> names;
    static QHash<QString, std::shared_ptr<QLoggingCategory>> categories;
    QMutexLocker lock(&mutex);
    auto it = categories.constFind(area);
    if (it != categories.constEnd())
        return **it;
    auto name = std::make_shared<QByteArray>(QByteArray(subsystem) + '.' + area.toUtf8());
    auto cat = std::make_shared<QLoggingCategory>(name->constData());
    // QLoggingCategory keeps only the pointer to its name, so the bytes must live as long as the
    // category; entries are never removed, so returned references stay valid.
    names.insert(area, name);
    categories.insert(area, cat);
    return *cat;
}

void info(const QString& area, const QString& message)
{
    qCInfo(category(area)).noquote() << message;
}

void warning(const QString& area, const QString& message)
{
    qCWarning(category(area)).noquote() << message;
}

void error(const QString& area, const QString& message)
{
    qCCritical(category(area)).noquote() << message;
}

QString tagged(const QString& tag, const QString& message)
{
    // The two-argument arg() substitutes in one pass, so a "%2" inside the tag stays literal.
    return QStringLiteral("[%1] %2").arg(tag, message);
}

void line(const QString& tag, const QString& message)
{
    info(tag, tagged(tag, message));
}

} // namespace Log
