#pragma once

// Follows the open book's chapter list for the export window model: a first
// look after a pause (2 s), then, for each new chapter list, a look after a
// short settling pause (0.5 s). A look reads the store's current state; when
// the source summary changed beyond small tolerances, the model refreshes its
// source-dependent state. Lists that arrive during a pause are looked at
// together once it ends. Deleting the object ends the observation.
//
// The model put its preset into force over the book present when it was
// made; the first look puts it into force again only when the files or their
// summary have changed since, so settings edited in the first pause stay.

#include "model/ZedudizokSourceInfo.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUrl>

#include <optional>

class BookmarksStore;
class ExportViewModel;

class BookObservation : public QObject {
    Q_OBJECT
public:
    BookObservation(BookmarksStore* store, ExportViewModel* model, int firstDelayMs, int settleMs,
                    QObject* parent = nullptr);

private:
    void start();
    void deliver();
    void look();

    QPointer<BookmarksStore> m_store;
    QPointer<ExportViewModel> m_model;
    int m_settleMs;
    QTimer m_settleTimer;
    bool m_subscribed = false;
    bool m_pending = false; // a list arrived while the settle timer ran
    std::optional<ZedudizokSourceInfo> m_previousSummary;
    QSet<QUrl> m_knownFiles;
    // The summary the model was made over; dropped after the first look.
    std::optional<ZedudizokSourceInfo> m_madeOver;
};
