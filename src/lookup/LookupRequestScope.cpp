#include "lookup/LookupRequestScope.h"

#include "lookup/LookupNetwork.h"
#include "lookup/SafeImageFetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

LookupRequestScope::LookupRequestScope(ManagerFactory catalogue, ManagerFactory image, QObject* parent)
    : QObject(parent), m_catalogueFactory(std::move(catalogue)), m_imageFactory(std::move(image))
{
}

LookupRequestScope::~LookupRequestScope()
{
    abort();
}

QNetworkAccessManager* LookupRequestScope::catalogueSession()
{
    if (m_aborted)
        return nullptr;
    if (!m_catalogue) {
        m_catalogue = m_catalogueFactory ? m_catalogueFactory(this) : new QNetworkAccessManager(this);
        // A time-out the manager was made with stays (tests give a short one).
        if (m_catalogue->transferTimeout() <= 0)
            m_catalogue->setTransferTimeout(LookupNetwork::transferTimeoutMs);
    }
    return m_catalogue;
}

QNetworkAccessManager* LookupRequestScope::imageSession()
{
    if (m_aborted)
        return nullptr;
    if (!m_image) {
        m_image = m_imageFactory ? m_imageFactory(this) : new QNetworkAccessManager(this);
        SafeImageFetch::configure(m_image);
    }
    return m_image;
}

void LookupRequestScope::abort()
{
    if (m_aborted)
        return;
    m_aborted = true;
    // Aborting a reply finishes it at once, and the request waiting on it
    // resumes inside this loop: work on copies that may shrink meanwhile.
    for (const QPointer<QNetworkAccessManager>& manager : {m_catalogue, m_image}) {
        if (!manager)
            continue;
        QList<QPointer<QNetworkReply>> replies;
        for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly))
            replies.append(reply);
        for (const QPointer<QNetworkReply>& reply : replies)
            if (reply && reply->isRunning())
                LookupNetwork::abort(reply);
    }
    emit aborted();
    if (m_catalogue)
        m_catalogue->deleteLater();
    if (m_image)
        m_image->deleteLater();
}
