#pragma once

#include <QByteArray>
#include <QDir>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A test whose temporary files (TMPDIR) go to a folder of its own, so what the
// work under test leaves behind is easy to see; TMPDIR is put back afterwards.
class OwnTemporaryFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        m_savedTmp = qgetenv("TMPDIR");
        m_tmp = m_root.filePath("tmp");
        QDir().mkpath(m_tmp);
        qputenv("TMPDIR", m_tmp.toUtf8());
    }
    void TearDown() override
    {
        if (m_savedTmp.isEmpty())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", m_savedTmp);
    }

    QTemporaryDir m_root;
    QString m_tmp;
    QByteArray m_savedTmp;
};
