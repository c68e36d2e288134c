#include "platform/FutureThen.h"

#include <QThread>

namespace FutureThenDetail {

namespace {

// The thread that hosts the watchers of waits without an object of their
// own. It only waits, and ends with the process.
struct WatchThread {
    QThread thread;
    QObject* context = new QObject;

    WatchThread()
    {
        thread.setObjectName(QStringLiteral("FutureWatch"));
        context->moveToThread(&thread);
        QObject::connect(&thread, &QThread::finished, context, &QObject::deleteLater);
        thread.start();
    }
    ~WatchThread()
    {
        thread.quit();
        thread.wait();
    }
};

} // namespace

QObject* watchContext()
{
    static WatchThread watch;
    return watch.context;
}

} // namespace FutureThenDetail
