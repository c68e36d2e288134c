#pragma once

#include "ui/about/AboutConfig.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QAbstractButton;

// The About window's content: the application's icon with the origin line
// and its website and e-mail buttons at the left; the name, the version, the
// maker and the privacy and terms links at the right. Exactly `width` wide,
// as tall as its texts need.
class AboutView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 334;

    // The support mail draft the e-mail button opens; none: the button does nothing.
    using MailComposer = std::function<std::optional<QUrl>()>;

    AboutView(const AboutConfig& config, const AppBundleInfo& bundle, MailComposer composeMail,
              QWidget* parent = nullptr);

    const AboutConfig& config() const { return m_config; }
    // The height the content needs at `width`.
    int fittingHeight() const;

    // The product's web page; the support address (shown in the e-mail tooltip).
    static QUrl websiteURL();
    static QString supportAddress();

private:
    void openWebsite();
    void openMail();

    AboutConfig m_config;
    MailComposer m_composeMail;
};
