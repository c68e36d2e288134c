/*
 * Wraps the application's style so that the icons of the tool bar extension buttons are not made
 * when asked for, but at their first real use. The style returns an icon whose engine holds a
 * function; the first paint, size, pixmap or null query calls it, and the result serves the later
 * ones. Other standard icons go straight to the base style.
 */
#include "app/DeferredIconStyle.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>

#include <functional>
#include <optional>

namespace {

// An icon made on its first use.
class DeferredIconEngine : public QIconEngine {
public:
    explicit DeferredIconEngine(std::function<QIcon()> make) : m_make(std::move(make)) { }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        return icon().pixmap(size, scale, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    bool isNull() override { return icon().isNull(); }
    QString key() const override { return QStringLiteral("DeferredIconEngine"); }
    QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

private:
    // The optional tells "not made yet" from "made but empty", so an empty icon is not requested
    // again. A clone copies the icon if it exists, otherwise makes its own.
    const QIcon& icon()
    {
        if (!m_icon)
            m_icon = m_make();
        return *m_icon;
    }

    std::function<QIcon()> m_make;
    std::optional<QIcon> m_icon;
};

} // namespace

QIcon DeferredIconStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const
{
    if (icon != SP_ToolBarHorizontalExtensionButton && icon != SP_ToolBarVerticalExtensionButton)
        return QProxyStyle::standardIcon(icon, option, widget);
    // The icon's direction is the one asked for now (the base style reads it
    // from the option, else from the application).
    QStyleOption kept;
    // Copied because the caller's option may be gone when the icon is made.
    if (option)
        kept = *option;
    else
        kept.direction = widget ? widget->layoutDirection() : QGuiApplication::layoutDirection();
    // The icon can outlive the style; the application's current style then makes it.
    const QPointer<const DeferredIconStyle> style(this);
    return QIcon(new DeferredIconEngine([style, icon, kept] {
        QStyle* base = style ? style->baseStyle() : QApplication::style();
        return base->standardIcon(icon, &kept, nullptr);
    }));
}

void installDeferredIconStyle(QApplication& app)
{
    // A new style of the same name is made because the proxy takes ownership of its base, while
    // setStyle() replaces the current one. For a name the factory does not know, the application
    // keeps its style.
    if (QStyle* own = QStyleFactory::create(app.style()->name()))
        QApplication::setStyle(new DeferredIconStyle(own));
}
