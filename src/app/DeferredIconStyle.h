#pragma once

#include <QProxyStyle>

class QApplication;

// The application's own style, except that the menu bar's and tool bars'
// extension icons are read when first drawn. The style reads them at once,
// from PNG files; reading a PNG by its name asks every image-format plugin
// whether it reads PNG, which loads all of them and their libraries during
// the main window's construction, although the extension button shows only
// when a bar overflows.
class DeferredIconStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
};

// Makes a DeferredIconStyle over a fresh copy of the application's style the
// application's style; nothing changes when that style cannot be made again.
void installDeferredIconStyle(QApplication& app);
