#pragma once

#include <QByteArray>
#include <QSize>
#include <QWidget>

#include <optional>

// A small dark capsule over a cover image: its size in pixels, its format and
// its size in bytes, separated by thin bars, or the pixel size alone. It only
// shows what it is given and takes no clicks.
class CoverInfoBadge : public QWidget {
    Q_OBJECT
public:
    explicit CoverInfoBadge(QWidget* parent = nullptr);

    void setValues(std::optional<QByteArray> data, QSize pixelSize, bool isDark, bool resolutionOnly);

    // "1400 × 1400 px".
    static QString pixelSizeText(QSize pixelSize);
    // The image type of the bytes in upper case ("JPEG"), "IMAGE" when unknown or absent.
    static QString formatText(const std::optional<QByteArray>& data);
    // Kilobytes (1000 bytes) or megabytes, upper case ("245 KB", "1.5 MB").
    static QString byteSizeText(qint64 bytes);
    // The pieces in order: pixel size, then format and byte size unless resolution only.
    QStringList pieces() const;
    double capsuleOpacity() const { return m_isDark ? 0.70 : 0.78; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QByteArray> m_data;
    QSize m_pixelSize;
    bool m_isDark = false;
    bool m_resolutionOnly = false;
};
