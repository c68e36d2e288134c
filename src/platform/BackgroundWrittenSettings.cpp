#include "platform/BackgroundWrittenSettings.h"

#include "platform/BackgroundWork.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

// One thread writes, so the writes of one file follow each other in order.
QThreadPool& writer()
{
    static BackgroundWork::Pool pool(1);
    return pool;
}

// The stores alive now; the list lives as long as the process, since the
// application object's end writes through it after other statics went.
struct Stores {
    std::mutex lock;
    std::vector<BackgroundWrittenSettings*> alive;
};

Stores& stores()
{
    static Stores* const s = new Stores;
    return *s;
}

// Once per process: the end of the event loop and the application object's
// end write what still waits.
void writeAtTheEnd()
{
    static std::once_flag installed;
    std::call_once(installed, [] { qAddPostRoutine(BackgroundWrittenSettings::writeAllNow); });
    static bool connected = false; // under the list's lock
    if (!connected && qApp) {
        connected = true;
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, qApp, &BackgroundWrittenSettings::writeAllNow);
    }
}

} // namespace

BackgroundWrittenSettings::Listed::Listed(BackgroundWrittenSettings* store) : store(store)
{
    std::lock_guard guard(stores().lock);
    stores().alive.push_back(store);
    writeAtTheEnd();
}

BackgroundWrittenSettings::Listed::~Listed()
{
    std::lock_guard guard(stores().lock);
    std::erase(stores().alive, store);
}

BackgroundWrittenSettings::~BackgroundWrittenSettings() = default;

void BackgroundWrittenSettings::writeAllNow()
{
    std::lock_guard guard(stores().lock);
    // A change whose write was not asked for yet (its request still waits
    // among the posted events) is written too: a store with nothing new only
    // looks at its file.
    for (BackgroundWrittenSettings* store : stores().alive) {
        store->sync();
        store->m_writePending = false;
    }
}

bool BackgroundWrittenSettings::event(QEvent* event)
{
    if (event->type() != QEvent::UpdateRequest)
        return QSettings::event(event);
    m_writePending = true;
    QTimer::singleShot(writeDelayMs, this, [this] { writeAside(); });
    return true;
}

void BackgroundWrittenSettings::writeAside()
{
    // The changes are held by the file's one record in the process, which
    // every QSettings object on the file shares: an object of the writer's
    // own writes them. This one's write then finds nothing left and clears
    // its note of the change, so the next change asks for a write again.
    // The guard of this object is only copied on the window's thread.
    auto done = [self = QPointer<BackgroundWrittenSettings>(this)] {
        if (!self)
            return;
        self->sync();
        self->m_writePending = false;
    };
    writer().start([done = std::move(done), file = fileName(), format = format()]() mutable {
        QSettings(file, format).sync();
        QMetaObject::invokeMethod(qApp, std::move(done), Qt::QueuedConnection);
    });
}
