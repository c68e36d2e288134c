#pragma once

#include <QString>

// The one version text the application shows everywhere (command line,
// diagnostic log, support mail, start-up line): "0.1.0 (<commit or date>)".
namespace BuildInfo {

// The build's commit, or the day it was configured; never empty.
QString buildId();

// "<version> (<build id>)".
QString versionText();

} // namespace BuildInfo
