#pragma once

#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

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
