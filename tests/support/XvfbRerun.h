#pragma once

// Runs some of this test binary's tests again on a real X server (xvfb-run
// with the xcb platform), where xvfb-run is installed. Called from a test:
// it skips itself inside the xcb run, and where no X server can be started.

#include <QString>

namespace XvfbRerun {

// Runs the tests `filter` names under xvfb-run and expects them to pass;
// `what` says in the skip message what ran offscreen only.
void run(const QString& filter, const QString& what, int timeoutMs = 300000);

} // namespace XvfbRerun
