#pragma once

// The interface texts built into the application for languages other than
// English (English is the built-in default of every lookup).
namespace AppTranslations {

// Registers the built-in tables with the text lookup; later calls do nothing.
void registerBuiltIn();

} // namespace AppTranslations
