#pragma once

#include "ui/about/AboutConfig.h"
#include "ui/about/AboutView.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

// The About panel: one small dialog, exactly AboutView::width wide and as
// tall as its content, not resizable. Closing (the close button, Escape)
// only hides it.
class AboutPanel : public QDialog {
    Q_OBJECT
public:
    explicit AboutPanel(QWidget* parent = nullptr);

    AboutView* view() const { return m_view; }
    // Puts `view` in place of the shown content and fits the panel's height to it.
    void setView(AboutView* view);
    // Gives the keyboard focus to the content's first control.
    void focusFirstControl();

protected:
    void changeEvent(QEvent* event) override;

private:
    void fit();
    QPointer<AboutView> m_view;
};

// Shows the one About panel of the process. The panel is made on the first
// show and kept; every later show fills it anew and brings it to the front
// where it stands.
class AboutWindowController : public QObject {
    Q_OBJECT
public:
    static AboutWindowController& shared();

    // Fills the panel with `config` (the panel is made and centred on the
    // screen the first time) and raises and activates it. GUI thread only.
    void show(const AboutConfig& config);

    AboutPanel* window() const { return m_panel; }

    // What the e-mail button opens; the application sets the support mail draft.
    void setMailComposer(AboutView::MailComposer composer) { m_composeMail = std::move(composer); }
    // The build values the panel shows (the running build's unless set).
    void setBundleInfo(const AppBundleInfo& info) { m_bundle = info; }

private:
    AboutWindowController() = default;

    QPointer<AboutPanel> m_panel;
    AboutView::MailComposer m_composeMail;
    std::optional<AppBundleInfo> m_bundle;
};
