#pragma once

#include "ui/outline/ChapterOutlineView.h"

class Dependencies;

namespace OutlineWiring {

// The open book's services for an outline, from the container.
ChapterOutlineServices servicesFrom(const Dependencies& container, BookmarksViewModel* viewModel);

// Lets every outline hand its callbacks to the shared container and take
// them back when it goes; done once, when the container is first set.
void installCallbackHooks();

} // namespace OutlineWiring
