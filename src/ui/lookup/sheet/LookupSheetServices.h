#pragma once

// What the metadata editor needs, beyond the open book's stores, to open the
// online lookup sheet.

#include <QSettings>

#include <functional>
#include <memory>

class PlayerStore;
struct MetadataLookupEnvironment;

struct LookupSheetServices {
    // The book's player, for chapter previews (may be none).
    std::shared_ptr<PlayerStore> player;
    // The application-wide "an alert runs" flag (may be empty).
    std::function<void(bool)> setAlertActive;
    // The lookup's network and preferences (none: the defaults).
    std::shared_ptr<MetadataLookupEnvironment> environment;
};
