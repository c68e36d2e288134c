#include "platform/NaturalOrder.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <QLocale>

namespace {

// One ICU collator per thread in the current locale: secondary strength
// (letter case ignored), digit runs compared as numbers.
struct FinderCollator {
    UCollator* collator = nullptr;
    FinderCollator()
    {
        UErrorCode status = U_ZERO_ERROR;
        const QByteArray locale = QLocale().name().toUtf8();
        collator = ucol_open(locale.constData(), &status);
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            collator = ucol_open("", &status);
        }
        if (!collator)
            return;
        ucol_setStrength(collator, UCOL_SECONDARY);
        ucol_setAttribute(collator, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    ~FinderCollator()
    {
        if (collator)
            ucol_close(collator);
    }
    FinderCollator(const FinderCollator&) = delete;
    FinderCollator& operator=(const FinderCollator&) = delete;
};

} // namespace

int naturalCompare(const QString& a, const QString& b)
{
    thread_local const FinderCollator finder;
    if (!finder.collator)
        return QString::compare(a, b, Qt::CaseInsensitive) < 0 ? -1 : (QString::compare(a, b, Qt::CaseInsensitive) > 0);
    const UCollationResult r = ucol_strcoll(finder.collator, reinterpret_cast<const UChar*>(a.utf16()), int32_t(a.size()),
                                            reinterpret_cast<const UChar*>(b.utf16()), int32_t(b.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}
