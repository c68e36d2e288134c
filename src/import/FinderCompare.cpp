#include "import/FinderCompare.h"

#include <QCollator>

int finderCompare(const QString& a, const QString& b)
{
    // One collator per thread: a collator is cheap to keep and not meant to be shared.
    thread_local const QCollator collator = [] {
        QCollator c;
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    const int r = collator.compare(a, b);
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
