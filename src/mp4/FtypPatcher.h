#pragma once

#include <QString>

#include <exception>
#include <string>

// Declares a joined M4B output as such: the major brand becomes "M4B " and
// every "M4A " compatible brand "M4B ". Only brand bytes are rewritten; no
// length changes, so no offset moves.
class FtypPatcherError : public std::exception {
public:
    enum class Case { invalidFtypSize, fileTooSmall, noFtypAtom };

    explicit FtypPatcherError(Case c, quint32 size = 0);
    Case kind() const { return m_case; }
    quint32 size() const { return m_size; }
    QString description() const;
    const char* what() const noexcept override { return m_what.c_str(); }

private:
    Case m_case;
    quint32 m_size;
    std::string m_what;
};

namespace FtypPatcher {

// Throws FtypPatcherError or Mp4FileError.
void patchMajorBrandToM4B(const QString& path);

} // namespace FtypPatcher
