#include "platform/Localization.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>

namespace {
QMutex& tableMutex()
{
    static QMutex m;
    return m;
}
}

Localization& Localization::shared()
{
    static Localization* instance = new Localization();
    return *instance;
}

QString Localization::text(const char* key, const char* englishDefault, const char*)
{
    return shared().lookup(QString::fromUtf8(key), QString::fromUtf8(englishDefault));
}

QString Localization::text(const QString& key, const QString& englishDefault, const QString&)
{
    return shared().lookup(key, englishDefault);
}

QString Localization::lookup(const QString& key, const QString& englishDefault) const
{
    QMutexLocker lock(&tableMutex());
    auto table = m_tables.constFind(m_language);
    if (table != m_tables.constEnd()) {
        auto it = table->constFind(key);
        if (it != table->constEnd() && !it->isEmpty())
            return *it;
    }
    return englishDefault;
}

QString Localization::language() const
{
    QMutexLocker lock(&tableMutex());
    return m_language;
}

void Localization::setLanguage(const QString& languageCode)
{
    const QString code = languageCode.isEmpty() ? QStringLiteral("en") : languageCode;
    {
        QMutexLocker lock(&tableMutex());
        if (code == m_language)
            return;
        m_language = code;
    }
    emit languageChanged(code);
}

void Localization::registerTable(const QString& languageCode, const QHash<QString, QString>& table)
{
    QMutexLocker lock(&tableMutex());
    m_tables[languageCode] = table;
}

QStringList Localization::loadTables(const QString& folder)
{
    QStringList loaded;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files)) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
        if (!doc.isObject())
            continue;
        QHash<QString, QString> table;
        const QJsonObject obj = doc.object();
        for (auto it = obj.begin(); it != obj.end(); ++it)
            if (it.value().isString())
                table.insert(it.key(), it.value().toString());
        const QString lang = name.chopped(5);
        registerTable(lang, table);
        loaded << lang;
    }
    return loaded;
}

QStringList Localization::availableLanguages() const
{
    QMutexLocker lock(&tableMutex());
    QStringList langs{QStringLiteral("en")};
    for (auto it = m_tables.constBegin(); it != m_tables.constEnd(); ++it)
        if (!langs.contains(it.key()))
            langs << it.key();
    return langs;
}
