/*
 * Checks the guess about which settings keys a damaged INI file may have lost. A table of small
 * files fixes the rules: damage is placed between the nearest whole keys, and only keys that sort
 * into that gap are named. The second test then takes a file written by QSettings, damages it at
 * many places, and uses QSettings itself as the judge of which keys are still readable. The guess
 * therefore depends on the order in which QSettings writes its keys.
 */
#include "model/DamagedSettingsFile.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Lets QSettings parse the bytes from a temporary file, as it reads from a path and not from
// memory. If the file cannot be opened the list is empty, which reads as no key having survived.
QStringList keysReadFrom(const QByteArray& bytes)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("read.conf"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return {};
    out.write(bytes);
    // Closing flushes the bytes to disk before QSettings opens the same path.
    out.close();
    return QSettings(file, QSettings::IniFormat).allKeys();
}

} // namespace

// A key is taken for lost only where the file's damage stands between the
// whole keys around it, in the order the store writes them.
TEST(DamagedSettingsFile, NamesOnlyTheKeysTheDamagedStretchMayHaveHeld)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        std::vector<std::pair<const char*, bool>> keys; // key, may have been held by the damage
    };
    // Plain keys under [General] come first and sections follow, with capitals sorting before
    // small letters. So after a cut behind beta, gamma and x/y may be lost but Aardvark may not.
    // Where the whole keys are themselves out of order, as with zeta before alpha, position proves
    // nothing and any key not seen whole is named. The file with zero bytes needs its length, 35,
    // spelled out, because a plain C string would end at the first zero.
    const std::vector<Case> cases{
        {"a sound file", "[General]\nalpha=1\nomega=2\n", {{"alpha", false}, {"beta", false}, {"x/y", false}}},
        {"cut inside its last line",
         "[General]\nalpha=1\nbeta=2\ngam",
         {{"alpha", false}, {"beta", false}, {"Aardvark", false}, {"gamma", true}, {"zeta", true}, {"x/y", true}}},
        {"zero bytes between two whole keys",
         QByteArray("[General]\nalpha=1\n\0\0\0\0\nmu=2\nzeta=3\n", 35),
         {{"alpha", false}, {"beta", true}, {"lambda", true}, {"mu", false}, {"nu", false}, {"x/y", false}}},
        {"noise where a section's keys were",
         "[General]\nalpha=1\n[Window]\nheight=3\n\x8f\x01\xfe\nwidth=4\n",
         {{"alpha", false}, {"Window/height", false}, {"Window/left", true}, {"Window/top", true},
          {"Window/width", false}, {"Window/zoom", false}, {"zeta", false}}},
        {"a section header that does not parse",
         "[General]\nalpha=1\n[Wind\nheight=3\n[Z]\nb=1\n",
         {{"alpha", false}, {"omega", true}, {"Window/height", true}, {"Z/a", true}, {"Z/b", false}, {"Z/c", false}}},
        {"damaged from its first byte",
         "\xff\xfe=\x01\n[General]\nmu=1\n",
         {{"alpha", true}, {"mu", false}, {"zeta", false}}},
        {"written by hand, out of the store's order",
         "[General]\nzeta=1\nalpha=2\n\x01\n",
         {{"alpha", false}, {"zeta", false}, {"beta", true}, {"Aardvark", true}}},
        {"a key whose name the store escaped",
         "[General]\nalpha=1\nb%U00e4r=2\n\x01\nzeta=3\n",
         {{"b\u00e4r", false}, {"b\u00e4s", true}}},
    };
    for (const Case& c : cases) {
        const DamagedSettingsFile file(c.bytes);
        for (const auto& [key, held] : c.keys)
            EXPECT_EQ(file.mayHaveHeld(QString::fromUtf8(key)), held) << c.name << ": " << key;
    }
}

// A file the store itself wrote, cut short at every byte or with a line's
// bytes zeroed: every key that could not be read back is named, and none that
// could.
TEST(DamagedSettingsFile, AStoreFileDamagedAnywhereNamesExactlyTheKeysThatWereLost)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("store.conf"));
    {
        // The inner scope matters: QSettings writes its pending changes when it is destroyed, so
        // the file is complete before it is read below.
        QSettings store(path, QSettings::IniFormat);
        // Mixes capitals, dots, sections and a name with a space, so that sorting and key escaping
        // are both exercised.
        const char* const keys[] = {"UserSelectedLanguage", "autoSortImportedFiles", "export.workerCount",
                                    "library.enabled",      "trackSortMode",         "usesCustomExportSound",
                                    "Window/geometry",      "Window/split",          "lookup/last query"};
        for (const char* key : keys)
            store.setValue(QString::fromUtf8(key), QStringLiteral("value of ") + QString::fromUtf8(key));
        store.setValue(QStringLiteral("library.sortOrder"), QStringLiteral("Z\u00fcrich \u00e9t\u00e9"));
    }
    QFile read(path);
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    const QByteArray whole = read.readAll();
    const QStringList all = keysReadFrom(whole);
    // Nine keys from the loop and library.sortOrder; if one were unreadable even in the sound
    // file, the comparisons below would prove little.
    ASSERT_EQ(all.size(), 10);
    EXPECT_FALSE(DamagedSettingsFile(whole).damaged());

    // Demands an exact split: each stored key is either still held or named as possibly lost,
    // never both and never neither.
    const auto check = [&](const QByteArray& damaged, const QStringList& held, const std::string& how) {
        const DamagedSettingsFile file(damaged);
        for (const QString& key : all)
            EXPECT_EQ(file.mayHaveHeld(key), !held.contains(key)) << how << ": " << key.toStdString();
    };
    for (qsizetype cut = 1; cut < whole.size(); ++cut) {
        if (whole.at(cut - 1) == '\n')
            continue; // a file of whole lines, fewer of them: nothing shows it was cut
        const QByteArray bytes = whole.left(cut);
        // Survivors are read from the whole lines only. A line cut inside its value could still
        // parse as a key with a shortened value, and that key has to count as lost.
        check(bytes, keysReadFrom(bytes.left(bytes.lastIndexOf('\n') + 1)), "cut at " + std::to_string(cut));
    }
    // Each pass zeroes one line but keeps its newline and the file's length, so only that stretch
    // is damaged. A blank line has no bytes to zero, leaving the file as it was, and then no key
    // may be named.
    for (qsizetype from = 0; from < whole.size();) {
        const qsizetype end = whole.indexOf('\n', from);
        QByteArray bytes = whole;
        bytes.replace(from, end - from, QByteArray(end - from, '\0'));
        // Here QSettings reads the damaged bytes as they are, because the other lines are still
        // complete.
        check(bytes, keysReadFrom(bytes), "line at " + std::to_string(from) + " zeroed");
        from = end + 1;
    }
}
