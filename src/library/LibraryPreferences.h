#pragma once

#include "library/LibrarySortOrder.h"

#include <QSettings>
#include <QUuid>

#include <optional>

// Whether the library window shows its two side columns.
enum class LibraryPanelsState { classic, books, booksAndSources };

// Readers and writers of the library's keys in the user-defaults store. The
// overloads without a store use the application's standard one.
namespace LibraryPreferences {

inline constexpr const char* enabledKey = "library.enabled";
inline constexpr const char* startWithLastBookKey = "library.startWithLastBook";
inline constexpr const char* lastActiveBookIDKey = "library.lastActiveBookID";
inline constexpr const char* sourcesWidthKey = "library.sourcesWidth";
inline constexpr const char* sidebarWidthKey = "library.sidebarWidth";
inline constexpr const char* sortOrderKey = "library.sortOrder";
inline constexpr const char* panelsStateKey = "library.panelsState";
inline constexpr const char* sidebarVisibleKey = "library.sidebarVisible";

QString panelsStateRawValue(LibraryPanelsState state);

std::optional<QUuid> lastActiveBookID(const QSettings& store);
std::optional<QUuid> lastActiveBookID();
void setLastActiveBookID(QSettings& store, const std::optional<QUuid>& id);
void setLastActiveBookID(const std::optional<QUuid>& id);

// Points; clamped to 220...280 and 280...420, the lower bound when absent or not finite.
double sourcesColumnWidth(const QSettings& store);
double booksColumnWidth(const QSettings& store);

void setSortOrder(LibrarySortOrder order, QSettings& store);
// The stored order; recentlyEdited for absent or unknown text.
LibrarySortOrder sortOrder(const QSettings& store);

// After the settings file was found damaged: a library that holds books
// stays switched on when "library.enabled" could not be read back. Returns
// whether it was switched on here.
bool keepLibraryOnAfterDamagedSettings(QSettings& store, const QString& libraryRoot);

void setPanelsState(QSettings& store, LibraryPanelsState state);
LibraryPanelsState panelsState(const QSettings& store);

} // namespace LibraryPreferences
