#pragma once

#include <QWidget>

class QPainter;
class QPainterPath;
class QPalette;

// A translucent material behind content: a fill of the palette's window
// colour, lighter or darker per material, partly see-through. No blur is
// drawn. The widget form fills its whole rectangle; painting code that clips
// the material to a shape of its own calls paintMaterial.
class VisualEffectView : public QWidget {
    Q_OBJECT
public:
    enum class Material { HudWindow, UnderWindowBackground };
    enum class BlendingMode { BehindWindow, WithinWindow };

    explicit VisualEffectView(Material material = Material::HudWindow,
                              BlendingMode blendingMode = BlendingMode::WithinWindow, bool emphasized = false,
                              QWidget* parent = nullptr);

    Material material() const { return m_material; }
    void setMaterial(Material material);
    BlendingMode blendingMode() const { return m_blendingMode; }
    void setBlendingMode(BlendingMode mode);
    bool emphasized() const { return m_emphasized; }
    void setEmphasized(bool emphasized);
    // The material stays live whether or not the window is active.
    bool isActiveState() const { return true; }
    // Opacity of the whole view (1 by default).
    double materialOpacity() const { return m_opacity; }
    void setMaterialOpacity(double opacity);

    // The colour of a material over a palette.
    static QColor materialColor(Material material, BlendingMode mode, bool emphasized, const QPalette& palette);
    // Fills `shape` with the material.
    static void paintMaterial(QPainter& painter, const QPainterPath& shape, Material material, BlendingMode mode,
                              bool emphasized, const QPalette& palette);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Material m_material;
    BlendingMode m_blendingMode;
    bool m_emphasized;
    double m_opacity = 1.0;
};
