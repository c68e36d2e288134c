#include "platform/BackgroundWrittenSettings.h"

#include "platform/BackgroundWork.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace {

// One thread writes, so the writes of one file follow each other in order.
QThreadPool& writer()
{
    static BackgroundWork::Pool pool(1);
    return pool;
}

} // namespace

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
    writer().start([self = QPointer<BackgroundWrittenSettings>(this), file = fileName(), format = format()] {
        QSettings(file, format).sync();
        QMetaObject::invokeMethod(
            qApp,
            [self] {
                if (!self)
                    return;
                self->sync();
                self->m_writePending = false;
            },
            Qt::QueuedConnection);
    });
}
