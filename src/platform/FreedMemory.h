#pragma once
// Memory the process freed, handed back to the system. After a large piece
// of work (an import of thousands of files, the library's index read, a list
// of thousands of books sorted) the C library keeps the freed pages in each
// thread's heap for later use, and they count as the process's own until it
// is told to let them go.

#include <functional>

namespace FreedMemory {

// Hands the free pages back on a worker thread and returns at once. Calls
// made while one is waiting to run make no second one.
void release();
// Runs `freeing` (the last owner of a large piece of work letting it go) on
// a worker thread, then hands the free pages back there.
void releaseAfter(std::function<void()> freeing);

} // namespace FreedMemory
