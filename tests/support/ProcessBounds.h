#pragma once

// How long a test waits for a started copy of the application to end. A
// sanitized build on a machine with several times more runnable processes than
// cores needs half a minute just to start and quit; a bound near that fails
// tests that are only slow, while a hang still ends the test.
inline constexpr int applicationRunBoundMs = 180000;

// How long a test waits for work that ends within a few seconds on a quiet
// machine (an import, a build of a short book, a probe of the sources, a
// window's layout after a change): the sanitizer build runs such work three
// to five times slower, and a machine busy with other test processes slower
// again. A wait ends as soon as its condition holds, so a generous bound costs
// nothing where the work is quick; only a hang waits it out.
inline constexpr int workBoundMs = 60000;
