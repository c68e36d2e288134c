/*
 * Computes a tinted, partly see-through colour from a palette and fills a shape with it. Each
 * setter stores its value and calls update(), so the change shows at the next paintEvent. That
 * handler passes the stored state to the static paintMaterial, which takes its colour from
 * materialColor, so the widget and outside callers share one colour rule.
 */
#include "ui/mainwindow/VisualEffectView.h"

#include "platform/AppearancePrefs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPalette>

VisualEffectView::VisualEffectView(Material material, BlendingMode blendingMode, bool emphasized, QWidget* parent)
    : QWidget(parent), m_material(material), m_blendingMode(blendingMode), m_emphasized(emphasized)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void VisualEffectView::setMaterial(Material material)
{
    m_material = material;
    update();
}

void VisualEffectView::setBlendingMode(BlendingMode mode)
{
    m_blendingMode = mode;
    update();
}

void VisualEffectView::setEmphasized(bool emphasized)
{
    m_emphasized = emphasized;
    update();
}

void VisualEffectView::setMaterialOpacity(double opacity)
{
    m_opacity = opacity;
    update();
}

// The adjustments add up in order: material first, then blending mode, then emphasis. A light
// HudWindow behind the window gets 0.5 + 0.05 = 0.55 alpha. The alpha is set last and replaces the
// palette colour's own.
QColor VisualEffectView::materialColor(Material material, BlendingMode mode, bool emphasized, const QPalette& palette)
{
    const bool dark = AppearancePrefs::isDark(palette);
    QColor base = palette.color(QPalette::Window);
    double alpha = 0.75;
    switch (material) {
    case Material::HudWindow:
        // A frosted panel: a little lighter than the window in the dark
        // appearance, a little whiter in the light one.
        base = dark ? base.lighter(135) : QColor(255, 255, 255);
        alpha = dark ? 0.55 : 0.5;
        break;
    case Material::UnderWindowBackground:
        base = dark ? base.darker(118) : base.darker(104);
        alpha = 0.9;
        break;
    }
    if (mode == BlendingMode::BehindWindow)
        alpha = std::min(1.0, alpha + 0.05);
    if (emphasized)
        base = dark ? base.lighter(110) : base.darker(103);
    base.setAlphaF(float(alpha));
    return base;
}

void VisualEffectView::paintMaterial(QPainter& painter, const QPainterPath& shape, Material material,
                                     BlendingMode mode, bool emphasized, const QPalette& palette)
{
    // Saving and restoring gives callers back their own render hints.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(shape, materialColor(material, mode, emphasized, palette));
    painter.restore();
}

void VisualEffectView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // This multiplies with the colour's alpha: opacity 0.5 on alpha 0.9 covers 0.45.
    painter.setOpacity(m_opacity);
    QPainterPath shape;
    shape.addRect(QRectF(rect()));
    paintMaterial(painter, shape, m_material, m_blendingMode, m_emphasized, palette());
}
