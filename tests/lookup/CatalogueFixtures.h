#pragma once

// Recorded catalogue answers kept beside the tests (fixtures/, and a second
// set in fixtures/holdout/ that no other test reads), and a capture of the
// lookup's log lines.

#include "platform/JsonCoding.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <stdexcept>

inline QByteArray catalogueFixture(const QString& name)
{
    // Found from the test data folder, which every test target is given as
    // an absolute path: a compiler cache may hand __FILE__ in relative to
    // the build folder, which is not where the tests run.
    const QString path = QDir::cleanPath(QString::fromUtf8(TOLVANE_TEST_DATA_DIR)
                                         + QStringLiteral("/../lookup/fixtures/") + name);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("missing fixture " + path.toStdString());
    return file.readAll();
}

inline Json catalogueFixtureJson(const QString& name)
{
    const QByteArray bytes = catalogueFixture(name);
    return Json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

inline QByteArray dumped(const Json& json)
{
    return QByteArray::fromStdString(json.dump());
}

// Collects the messages of the lookup's log category while it lives.
class LookupLogCapture {
public:
    LookupLogCapture()
    {
        current() = this;
        m_previous = qInstallMessageHandler(&LookupLogCapture::handle);
    }
    ~LookupLogCapture()
    {
        qInstallMessageHandler(m_previous);
        current() = nullptr;
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    static LookupLogCapture*& current()
    {
        static LookupLogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType, const QMessageLogContext& context, const QString& message)
    {
        LookupLogCapture* self = current();
        if (!self || !context.category || QByteArray(context.category) != "com.merrowin.Tolvane.Lookup")
            return;
        QMutexLocker lock(&self->m_mutex);
        self->m_lines.append(message);
    }

    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
