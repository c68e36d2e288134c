#pragma once

// How long a test waits for a started copy of the application to end. A
// sanitized build on a machine with several times more runnable processes than
// cores needs half a minute just to start and quit; a bound near that fails
// tests that are only slow, while a hang still ends the test.
inline constexpr int applicationRunBoundMs = 180000;
