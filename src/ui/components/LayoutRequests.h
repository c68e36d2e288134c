#pragma once
// A window whose size follows what its content needs: a language switch or
// new texts make the content's layout ask again (a layout request), and the
// window fits itself once that run of requests is over.

#include <QObject>

#include <functional>

class QWidget;

namespace LayoutRequests {

// Calls `fit` once after each run of layout requests of `content`, from the
// event loop, for as long as `context` lives.
void follow(QWidget* content, QObject* context, std::function<void()> fit);

} // namespace LayoutRequests
