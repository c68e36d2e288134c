#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// Base of the errors thrown by the media tools: each carries the text shown to
// the user as its description.
class MediaError : public std::exception {
public:
    explicit MediaError(QString description)
        : m_description(std::move(description)), m_what(m_description.toUtf8())
    {
    }
    const QString& description() const { return m_description; }
    const char* what() const noexcept override { return m_what.constData(); }

private:
    QString m_description;
    QByteArray m_what;
};
