#pragma once

#include "app/AppController.h"
#include "app/LocalizationManager.h"
#include "model/AppSettingsService.h"
#include "TextFit.h"

#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Each test of the application shell gets its own preferences file.
struct IsolatedSettings {
    QTemporaryDir dir;
    std::shared_ptr<QSettings> store =
        std::make_shared<QSettings>(dir.filePath(QStringLiteral("prefs.ini")), QSettings::IniFormat);
};

// The application's own preferences (QSettings made without a file name)
// live in a temporary folder for the whole test run.
class IsolatedPreferencesEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir->path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir->path());
    }
    void TearDown() override { m_dir.reset(); }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

inline const ::testing::Environment* const isolatedPreferencesRegistration =
    ::testing::AddGlobalTestEnvironment(new IsolatedPreferencesEnvironment);

// Saves `code` in the application's own preferences as the language the
// user chose, so the next start comes up in it.
inline void saveChosenLanguage(const QString& code)
{
    QSettings saved;
    saved.setValue(QLatin1String(LocalizationManager::appLanguageKey), code);
    saved.setValue(QLatin1String(LocalizationManager::userSelectedLanguageKey), code);
    saved.sync();
}

// Polls every 20 ms, up to `attempts` times, until `find` returns a widget,
// then hands it to `act`. For dialogs that run their own modal loop.
template <class W>
void whenShown(std::function<W*()> find, std::function<void(W*)> act, int attempts = 500)
{
    auto left = std::make_shared<int>(attempts);
    auto poll = std::make_shared<std::function<void()>>();
    *poll = [find, act, left, poll] {
        if (W* widget = find()) {
            act(widget);
            return;
        }
        if (--*left > 0)
            QTimer::singleShot(20, *poll);
    };
    QTimer::singleShot(0, *poll);
}

// The application started over `store`, as a user starts it, but silent.
// `prepare` runs on the new controller before it starts.
inline std::unique_ptr<AppController> startQuietController(const std::shared_ptr<QSettings>& store,
                                                           const std::function<void(AppController&)>& prepare = {})
{
    // A quit test earlier in this process leaves the application "quitting",
    // which ends every later modal loop at once; a short run of the
    // application's own loop clears that.
    QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
    // No completion sound in tests: the import reads the application's preferences.
    store->setValue(QStringLiteral("playSoundOnImportCompletion"), false);
    AppSettingsService::shared().defaults().setValue(QStringLiteral("playSoundOnImportCompletion"), false);
    auto controller = std::make_unique<AppController>(store);
    if (prepare)
        prepare(*controller);
    controller->start();
    return controller;
}

// Waits until `window` shows its chapter outline with `rows` chapters and
// its layout has settled, as after the book's chapters are set.
inline bool waitForChapterRows(QWidget* window, int rows, int timeoutMs = 20000)
{
    const bool shown = QTest::qWaitFor(
        [&] {
            for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>())
                if (view->inherits("ChapterOutlineView") && view->isVisible() && view->model()
                    && view->model()->rowCount() == rows)
                    return true;
            return false;
        },
        timeoutMs);
    return shown && TextFit::waitForLayout(window, timeoutMs);
}
