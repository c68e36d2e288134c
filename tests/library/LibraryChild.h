#pragma once

#include <QProcess>
#include <QString>

#include <memory>

// Runs this test executable again as a child that does one library job (hold
// the lock, save in a loop) so a test can kill it at any moment.
namespace LibraryChild {

// Starts the child; it prints "ready" once its job is under way.
std::unique_ptr<QProcess> start(const QString& mode, const QString& folder);
bool waitForReady(QProcess& child, int timeoutMs = 10000);

} // namespace LibraryChild
