#pragma once

// The requests of one lookup operation (a search, a selection, a page, a
// prefetch): the network managers its providers and image downloads use, so
// that the operation's running requests can be stopped together when a newer
// operation takes its place. A stopped request ends as a cancelled transfer.

#include <QObject>
#include <QPointer>

#include <functional>

class QNetworkAccessManager;

class LookupRequestScope : public QObject {
    Q_OBJECT
public:
    // Makes a manager owned by `parent`.
    using ManagerFactory = std::function<QNetworkAccessManager*(QObject* parent)>;

    // `catalogue` makes the catalogue manager (none: a plain manager with the
    // lookup's transfer time-out); `image` the image manager (none: a plain
    // manager). The image manager always gets the safe image settings (no
    // cookies kept, no cache, no redirects of its own).
    explicit LookupRequestScope(ManagerFactory catalogue = {}, ManagerFactory image = {}, QObject* parent = nullptr);
    ~LookupRequestScope() override;

    // Made on first use; null once the scope has been stopped.
    QNetworkAccessManager* catalogueSession();
    QNetworkAccessManager* imageSession();

    // Stops every running request of both managers (each ends as cancelled),
    // announces aborted() and lets the managers go, so a provider that asks
    // afterwards gets a cancelled transfer at once. Idempotent.
    void abort();
    bool isAborted() const { return m_aborted; }

signals:
    // For providers whose calls do not run on these managers.
    void aborted();

private:
    ManagerFactory m_catalogueFactory;
    ManagerFactory m_imageFactory;
    QPointer<QNetworkAccessManager> m_catalogue;
    QPointer<QNetworkAccessManager> m_image;
    bool m_aborted = false;
};
