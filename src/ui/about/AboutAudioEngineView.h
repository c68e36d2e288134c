#pragma once

#include "media/FFmpegConfigurationService.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QWidget>

#include <memory>

class AttributionSectionView;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class SpinnerGlyphView;

// The content of the Third-Party Components window: the FFmpeg section with
// the version of the ffmpeg in use, the section of the project's own MP4
// tools, the film database's section, and OK.
//
// The ffmpeg facts are read on a worker thread when the view is first
// shown (the first read runs ffmpeg and may take seconds); the version, the
// architecture and the loading flag change together on the GUI thread once
// they arrive, and a spinner stands in for the version row meanwhile.
class AboutAudioEngineView : public QWidget {
    Q_OBJECT
public:
    static constexpr int width = 435;

    explicit AboutAudioEngineView(std::shared_ptr<FFmpegConfigurationService> configService, QWidget* parent = nullptr);

    const QString& ffmpegVersion() const { return m_ffmpegVersion; }
    const QString& ffmpegArchitecture() const { return m_ffmpegArchitecture; }
    bool isLoading() const { return m_isLoading; }

    // "—" for an empty version, else "<version> (<architecture>)".
    static QString versionValue(const QString& version, const QString& architecture);

    QPushButton* okButton() const { return m_ok; }
    // OK's bar, made hidden and kept by the window below the content, which
    // may scroll.
    QWidget* okBar() const { return m_okBar; }
    // The height the content needs at `width`.
    int fittingHeight() const;

    // The addresses of the third-party pages the buttons open.
    static QUrl ffmpegLicenseURL();
    static QUrl ffmpegSourceURL();
    static QUrl tmdbURL();

signals:
    // The FFmpeg facts arrived (the loading state ended).
    void loaded();
    // OK was chosen.
    void okClicked();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void startReading();
    void apply(const EmbeddedFFmpegInfo& info);
    QWidget* makeFFmpegFooter();
    QWidget* makeTmdbFooter();

    QString m_ffmpegVersion;
    QString m_ffmpegArchitecture;
    bool m_isLoading = true;
    std::shared_ptr<FFmpegConfigurationService> m_configService;

    bool m_readStarted = false;
    QFutureWatcher<EmbeddedFFmpegInfo>* m_reading = nullptr;
    SpinnerGlyphView* m_spinner = nullptr;
    QWidget* m_versionRow = nullptr;
    QLabel* m_versionValue = nullptr;
    QWidget* m_okBar = nullptr;
    QPushButton* m_ok = nullptr;
};

// The one Third-Party Components window: made on request, brought to the
// front on a later request, forgotten when it closes.
class AudioEngineSettingsWindow : public QWidget {
    Q_OBJECT
public:
    // The window's identifier and object name: "AudioEngineSettingsWindow".
    static QString identifier();

    // Brings the open window to the front, or makes, places and shows a new
    // one over `configService` (a new default service when none is given).
    // GUI thread only.
    static void show(std::shared_ptr<FFmpegConfigurationService> configService = nullptr);
    // The open window, or none.
    static AudioEngineSettingsWindow* window();

    // Where a new window stands: centred over the first visible top-level
    // window that is not a tool window, else over the active window, else
    // on the screen.
    static QWidget* referenceWindow(const QWidget* exclude);

    AboutAudioEngineView* view() const { return m_view; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    explicit AudioEngineSettingsWindow(std::shared_ptr<FFmpegConfigurationService> configService);
    void fit();
    void place();

    AboutAudioEngineView* m_view = nullptr;
    QScrollArea* m_scroll = nullptr;
};
