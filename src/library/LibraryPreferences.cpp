/*
 * Reads and writes the library's settings, turning absent or malformed values into usable defaults
 * so that readers never report an error. Enum and id values are stored as text, and the text
 * written by the setters must stay within what the matching readers accept. The panel state lives
 * under two keys, a text and an older-style boolean fallback, which setPanelsState keeps in step.
 * Overloads without a store forward to the shared settings service.
 */
#include "library/LibraryPreferences.h"

#include "model/AppSettingsService.h"
#include "platform/Log.h"

#include <QDir>

#include <cmath>

namespace LibraryPreferences {

namespace {

// Values outside the range move to the nearer bound: with 220 and 280, a stored 100 gives 220 and
// 500 gives 280.
double clampedWidth(const QSettings& store, const char* key, double lower, double upper)
{
    const QVariant value = store.value(QLatin1String(key));
    if (!value.isValid())
        return lower;
    bool ok = false;
    double number = value.toDouble(&ok);
    // Text that is no number counts as 0, which the clamp lifts to the lower bound because both
    // callers pass positive bounds.
    if (!ok)
        number = 0;
    // This has to come before the clamp: NaN would pass through std::clamp unchanged, and infinity
    // would become the upper bound.
    if (!std::isfinite(number))
        return lower;
    return std::clamp(number, lower, upper);
}

} // namespace

QString panelsStateRawValue(LibraryPanelsState state)
{
    switch (state) {
    case LibraryPanelsState::classic:
        return QStringLiteral("classic");
    case LibraryPanelsState::books:
        return QStringLiteral("books");
    case LibraryPanelsState::booksAndSources:
        return QStringLiteral("booksAndSources");
    }
    return QStringLiteral("classic");
}

std::optional<QUuid> lastActiveBookID(const QSettings& store)
{
    const QString text = store.value(QLatin1String(lastActiveBookIDKey)).toString();
    // QUuid::fromString also takes the 38-character form in braces; the length test admits only
    // the bare 36-character one.
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    // A failed parse also yields the null id, so the text decides whether a null id was really
    // stored.
    if (id.isNull() && text != QStringLiteral("00000000-0000-0000-0000-000000000000"))
        return std::nullopt;
    return id;
}

std::optional<QUuid> lastActiveBookID()
{
    return lastActiveBookID(AppSettingsService::shared().defaults());
}

void setLastActiveBookID(QSettings& store, const std::optional<QUuid>& id)
{
    if (id)
        store.setValue(QLatin1String(lastActiveBookIDKey), id->toString(QUuid::WithoutBraces).toUpper());
    else
        store.remove(QLatin1String(lastActiveBookIDKey));
}

void setLastActiveBookID(const std::optional<QUuid>& id)
{
    setLastActiveBookID(AppSettingsService::shared().defaults(), id);
}

double sourcesColumnWidth(const QSettings& store)
{
    return clampedWidth(store, sourcesWidthKey, 220, 280);
}

double booksColumnWidth(const QSettings& store)
{
    return clampedWidth(store, sidebarWidthKey, 280, 420);
}

void setSortOrder(LibrarySortOrder order, QSettings& store)
{
    store.setValue(QLatin1String(sortOrderKey), LibrarySortOrders::rawValue(order));
}

LibrarySortOrder sortOrder(const QSettings& store)
{
    return LibrarySortOrders::fromRawValue(store.value(QLatin1String(sortOrderKey)).toString())
        .value_or(LibrarySortOrder::recentlyEdited);
}

bool keepLibraryOnAfterDamagedSettings(QSettings& store, const QString& libraryRoot)
{
    const QString key = QStringLiteral("library.enabled");
    // A value that is present wins even when it is false, so a library switched off by the user
    // stays off.
    if (store.contains(key))
        return false;
    const QDir root(libraryRoot);
    // The backup index alone is enough evidence of a library here.
    if (!root.exists(QStringLiteral("index.json")) && !root.exists(QStringLiteral("index.json.bak")))
        return false;
    store.setValue(key, true);
    Log::line(QStringLiteral("Library"),
              QStringLiteral("the library at %1 stays on: the damaged settings file no longer said so").arg(libraryRoot));
    return true;
}

void setPanelsState(QSettings& store, LibraryPanelsState state)
{
    store.setValue(QLatin1String(panelsStateKey), panelsStateRawValue(state));
    store.setValue(QLatin1String(sidebarVisibleKey), state != LibraryPanelsState::classic);
}

// Both "books" and "booksAndSources" read back as booksAndSources, so a stored books state does
// not return as itself. Missing, unknown or non-text values fall through to the boolean, where an
// absent key means classic.
LibraryPanelsState panelsState(const QSettings& store)
{
    const QVariant stored = store.value(QLatin1String(panelsStateKey));
    if (stored.typeId() == QMetaType::QString) {
        const QString text = stored.toString();
        if (text == QLatin1String("classic"))
            return LibraryPanelsState::classic;
        if (text == QLatin1String("books") || text == QLatin1String("booksAndSources"))
            return LibraryPanelsState::booksAndSources;
    }
    return store.value(QLatin1String(sidebarVisibleKey)).toBool() ? LibraryPanelsState::booksAndSources
                                                                   : LibraryPanelsState::classic;
}

} // namespace LibraryPreferences
