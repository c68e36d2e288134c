#pragma once

// The content of the What's New window: a header greeting the user on the
// running version, the releases with their section cards, and a footer with
// "Request a Feature" and "Close". Rebuilt in the new language whenever the
// interface language changes.

#include "ui/whatsnew/ReleaseNotes.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QPushButton;
class QScrollArea;
class QVBoxLayout;

class WhatsNewView : public QWidget {
public:
    WhatsNewView(QList<Release> releases, std::function<void()> onDismiss, QWidget* parent = nullptr);

    // The heading of a section (the title itself when it names no known kind)
    // and its colour in the dark or light appearance.
    static QString headingText(const QString& sectionTitle);
    static QColor accentColor(const QString& sectionTitle, bool dark, const QPalette& palette);
    // "Request a Feature": a support mail draft, opened when one can be made.
    static void requestFeature(QWidget* parent = nullptr);

    QPushButton* closeButton() const { return m_close; }
    QPushButton* featureButton() const { return m_feature; }

    QScrollArea* notesArea() const { return m_scroll; }

protected:
    // Home, End, Page Up and Page Down scroll the notes, wherever the focus is.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    QWidget* makeReleaseList();

    QList<Release> m_releases;
    std::function<void()> m_onDismiss;
    QVBoxLayout* m_layout = nullptr;
    QPushButton* m_close = nullptr;
    QPushButton* m_feature = nullptr;
    QScrollArea* m_scroll = nullptr;
};
