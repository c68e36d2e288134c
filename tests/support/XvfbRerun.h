#pragma once

// Runs tests of this test program again on a real X server (xvfb-run with the
// xcb platform), so keyboard and focus behaviour is seen as a user's display
// gives it, not only on the offscreen platform. Called from a test: it skips
// itself inside the xcb run, and where xvfb-run is not installed.

#include <QString>

namespace XvfbRerun {

// Runs the tests `filter` names under xvfb-run and expects them to pass;
// `what` says in the skip message what ran offscreen only.
void run(const QString& filter, const QString& what = QStringLiteral("these tests"), int timeoutMs = 600000);

// The same on a screen of `screen` ("1600x1000x24") with the windows drawn at
// `scale` (QT_SCALE_FACTOR, "1.5"; empty for none). run() keeps the scale this
// process has.
void runOn(const QString& screen, const QString& scale, const QString& filter, const QString& what, int timeoutMs);

} // namespace XvfbRerun
