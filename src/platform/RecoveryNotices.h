#pragma once

// What a start found damaged among the application's own files (a book's
// record, the queue's list, the settings) or could not write (the data
// folder), and how it went on: each told once, on screen, in the user's
// words: what was damaged, what came back (from which copy, with what lost)
// and where the damaged copy was kept. The code that finds the damage posts
// a notice from any thread; the application shows them once its window is
// up, those posted before then waiting for it.

#include <QString>

#include <functional>

namespace RecoveryNotices {

struct Notice {
    QString id; // the damaged file (its path): each is told once per run
    // What was damaged and what came of it, in the user's words, in the
    // language the interface has when it is told.
    std::function<QString()> what;
    QString keptAs; // where the damaged copy was kept (empty: nowhere)
    // Whether a file was found damaged, or a folder could not be written
    // (nothing damaged): the alert's title says which.
    enum class Kind { damaged, notWritable };
    Kind kind = Kind::damaged;
    // Of the settings file: whether the damage may have taken what was
    // stored under a preference key, which now reads as its default. The
    // alert names those settings as the Settings window shows them. Empty
    // for other files, and where every setting is back to its default.
    std::function<bool(const QString& key)> settingLost = {};
};

// Posts a notice; one of an id already posted in this run is not told again.
void post(const Notice& notice);
// Where notices go; those posted before a handler was set go to it at once.
// The handler runs on the posting thread.
void setHandler(std::function<void(const Notice&)> handler);

// "The damaged copy is kept as “…”.", the line that ends a notice with a kept copy.
QString keptAsLine(const QString& path);

} // namespace RecoveryNotices
