/*
 * Orders names through ICU collation, either by comparing two texts directly or by turning each
 * into a byte key once. Both ways use the same collator of the calling thread, which is what keeps
 * their orders alike. When ICU gives no collator, both fall back to comparing the texts with case
 * folded.
 */
#include "platform/NaturalOrder.h"

#include <unicode/ucol.h>
#include <unicode/uloc.h>

#include <QLocale>

#include <algorithm>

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
        // The status is reset before the second attempt because ICU calls return at once when
        // handed a failing status. If this attempt fails as well, collator stays null, which both
        // functions test for.
        if (U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            collator = ucol_open("", &status);
        }
        if (!collator)
            return;
        // Accents still count at this strength, case does not: "a" and "A" compare equal, "a" and
        // "á" do not. A result of 0 therefore does not mean identical texts.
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

const FinderCollator& finderCollator()
{
    // Built at the thread's first call and kept until the thread ends, so no lock is needed; a
    // default locale set later does not reach a collator already built.
    thread_local const FinderCollator finder;
    return finder;
}

} // namespace

int naturalCompare(const QString& a, const QString& b)
{
    const FinderCollator& finder = finderCollator();
    if (!finder.collator)
        return QString::compare(a, b, Qt::CaseInsensitive) < 0 ? -1 : (QString::compare(a, b, Qt::CaseInsensitive) > 0);
    const UCollationResult r = ucol_strcoll(finder.collator, reinterpret_cast<const UChar*>(a.utf16()), int32_t(a.size()),
                                            reinterpret_cast<const UChar*>(b.utf16()), int32_t(b.size()));
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

QByteArray naturalSortKey(const QString& text)
{
    const FinderCollator& finder = finderCollator();
    if (!finder.collator) {
        // The case-folded UTF-16 units, high byte first: bytewise order is their order.
        const QString folded = text.toCaseFolded();
        QByteArray key(folded.size() * 2, Qt::Uninitialized);
        for (qsizetype i = 0; i < folded.size(); ++i) {
            // With the low byte first, U+0101 (01 01) would sort before "z" (7A 00); this way "z"
            // (00 7A) comes first, as its unit is smaller.
            key[2 * i] = char(folded[i].unicode() >> 8);
            key[2 * i + 1] = char(folded[i].unicode() & 0xff);
        }
        return key;
    }
    const auto* source = reinterpret_cast<const UChar*>(text.utf16());
    QByteArray key(64, Qt::Uninitialized);
    int32_t length = ucol_getSortKey(finder.collator, source, int32_t(text.size()),
                                     reinterpret_cast<uint8_t*>(key.data()), int32_t(key.size()));
    // ICU returns the full length needed even when the buffer is too small. A key of 90 bytes does
    // not fit the first 64, so the buffer grows to 90 and the key is made again.
    if (length > key.size()) {
        key.resize(length);
        length = ucol_getSortKey(finder.collator, source, int32_t(text.size()), reinterpret_cast<uint8_t*>(key.data()),
                                 int32_t(key.size()));
    }
    // The key ends in a zero byte, which takes no part in the order.
    key.truncate(std::max(0, length - 1));
    return key;
}
