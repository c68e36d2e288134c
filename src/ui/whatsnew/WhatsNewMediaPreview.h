#pragma once

// The screenshot or demo video of a release-notes item: a small symbol button
// beside the item's headline, and the popover it opens, which fetches the
// media when it opens and shows the picture, plays the video, or shows one
// failure panel for every failure. Nothing is fetched before a popover opens.

#include "ui/whatsnew/ReleaseNotes.h"

#include <QFrame>
#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QToolButton>

class QMediaPlayer;
class QNetworkAccessManager;
class QStackedLayout;

class WhatsNewMediaPopover : public QFrame {
    Q_OBJECT
public:
    enum class State { loading, image, video, failed };

    static constexpr double maxHeight = 400;
    static constexpr double maxWidth = 700;
    static constexpr int framePadding = 12;
    static constexpr double frameCorner = 8;
    static constexpr qint64 maxImageBytes = 10'485'760;

    explicit WhatsNewMediaPopover(const ReleaseMedia& media, QWidget* parent = nullptr);
    ~WhatsNewMediaPopover() override;

    // The frame a picture of `natural` size is shown in: never enlarged,
    // shrunk until it fits 700 x 400 with its aspect kept.
    static QSizeF imageFrame(QSizeF natural);
    // The frame of a video: always 400 high, as wide as its aspect asks up to
    // 700; 16:9 when the size is unknown.
    static QSizeF videoFrame(QSizeF natural);

    State state() const { return m_state; }
    QSize contentSize() const;
    // Starts the load (done by showEvent; tests call it with a manager of their own).
    void load(QNetworkAccessManager* manager = nullptr);
    // Tests: the network manager every popover uses; null restores the default.
    static void setNetworkManagerForTests(QNetworkAccessManager* manager);

signals:
    void stateChanged(State state);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void loadImage(QNetworkAccessManager* manager);
    void loadVideo();
    void setState(State state);
    void showImage(const QImage& image);

    ReleaseMedia m_media;
    State m_state = State::loading;
    QStackedLayout* m_stack = nullptr;
    QWidget* m_loadingPanel = nullptr;
    QWidget* m_failurePanel = nullptr;
    QWidget* m_imagePanel = nullptr;
    QWidget* m_videoPanel = nullptr;
    QPointer<QMediaPlayer> m_player;
    bool m_started = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class WhatsNewMediaButton : public QToolButton {
public:
    WhatsNewMediaButton(const ReleaseMedia& media, const QColor& tint, QWidget* parent = nullptr);

    // The tooltip, which is also the accessibility name.
    static QString tooltipText(ReleaseMedia::Kind kind);
    WhatsNewMediaPopover* popover() const { return m_popover; }
    bool isPresented() const { return m_popover && m_popover->isVisible(); }

private:
    void toggle();

    ReleaseMedia m_media;
    QPointer<WhatsNewMediaPopover> m_popover;
};
