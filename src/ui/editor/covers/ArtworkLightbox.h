#pragma once

// The enlarged preview of one cover over the covers popover: what lies
// behind is dimmed to half, the image is decoded (at most 800 pixels) off
// the GUI thread and shown as large as the area allows with 24 points of
// margin; a spinner shows until then (and stays for bytes that do not
// decode). A click anywhere or Escape asks the host to close it.

#include <QByteArray>
#include <QImage>
#include <QWidget>

#include <functional>
#include <optional>

class SpinnerGlyphView;

class ArtworkLightbox : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxPixelSize = 800;

    ArtworkLightbox(const QByteArray& data, std::function<void()> onClose, QWidget* parent = nullptr);

    const QByteArray& data() const { return m_data; }
    const std::optional<QImage>& image() const { return m_image; }
    SpinnerGlyphView* spinner() const { return m_spinner; }
    // Where the image is drawn (empty while there is none).
    QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void close();

    QByteArray m_data;
    std::function<void()> m_onClose;
    std::optional<QImage> m_image;
    SpinnerGlyphView* m_spinner;
    bool m_closing = false;
};
