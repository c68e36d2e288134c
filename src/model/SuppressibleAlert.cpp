/*
 * Keeps the "don't show again" choice of each alert in a QSettings store that the caller passes
 * in. Closing an alert goes through recordClose(), which asks shouldSuppressAfterClose() and then
 * calls suppress(); resetAll() undoes the choices. Both writers emit the notifier's signal after
 * the store has changed.
 */
#include "model/SuppressibleAlert.h"

#include "platform/Localization.h"

namespace {
// name() indexes this array with the enum value, so the order must match Value. The names are part
// of the stored keys; renaming one loses the saved choice.
const char* const names[] = {"newBook",       "applyExternalChapters", "removeBookmarks", "removeTracks",
                             "joinBookmarks", "writeMetadata",         "xheaacDetected",  "applyUncertainLookupChapters"};
}

std::vector<SuppressibleAlert> SuppressibleAlert::allCases()
{
    // Listed by hand: an alert left out here would be skipped by resetAll() and anySuppressed().
    return {newBook, applyExternalChapters, removeBookmarks, removeTracks,
            joinBookmarks, writeMetadata, xheaacDetected, applyUncertainLookupChapters};
}

QString SuppressibleAlert::name() const
{
    return QString::fromLatin1(names[static_cast<int>(m_value)]);
}

QString SuppressibleAlert::key() const
{
    return QStringLiteral("suppressAlert_") + name();
}

bool SuppressibleAlert::isInformational() const
{
    return m_value == xheaacDetected;
}

bool SuppressibleAlert::isSuppressed(QSettings& store) const
{
    return store.value(key(), false).toBool();
}

void SuppressibleAlert::suppress(QSettings& store) const
{
    store.setValue(key(), true);
    emit notifier().suppressibleAlertDidChange();
}

bool SuppressibleAlert::shouldSuppressAfterClose(bool checkboxOn, bool confirmed) const
{
    // With the checkbox on and confirmed false, xheaacDetected is switched off but removeTracks is
    // not.
    return checkboxOn && (confirmed || isInformational());
}

bool SuppressibleAlert::recordClose(QSettings& store, bool checkboxOn, bool confirmed) const
{
    if (!shouldSuppressAfterClose(checkboxOn, confirmed))
        return false;
    suppress(store);
    return true;
}

void SuppressibleAlert::resetAll(QSettings& store)
{
    for (SuppressibleAlert alert : allCases())
        store.remove(alert.key());
    emit notifier().suppressibleAlertDidChange();
}

bool SuppressibleAlert::anySuppressed(QSettings& store)
{
    for (SuppressibleAlert alert : allCases()) {
        if (alert.isSuppressed(store))
            return true;
    }
    return false;
}

QString SuppressibleAlert::checkboxTitle()
{
    return Localization::text("alert.dontshow", "Don't show this again",
                              "Shared checkbox for all suppressible confirmation dialogs");
}

SuppressibleAlertNotifier& SuppressibleAlert::notifier()
{
    // Never deleted, so the notifier remains usable while static objects are destroyed at exit.
    static SuppressibleAlertNotifier* instance = new SuppressibleAlertNotifier();
    return *instance;
}
