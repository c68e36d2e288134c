#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <string>

// Finds the `moov` box of a file and loads it into memory; writes a moov back
// in place when it is the last box of the file. The moov is edited as a tree
// (Mp4Box, Mp4BoxTree::editMoov): the buffer only carries its bytes.
class MP4MoovReader {
public:
    static constexpr quint64 maxMoovSize = 52'428'800;

    struct MoovBuffer {
        QByteArray data;            // the whole moov box, header included
        quint64 fileOffset = 0;     // where the moov starts in the file
        quint64 originalSize = 0;   // the moov size as read
        bool isLastBox = false;     // the moov ends exactly at the end of the file
    };

    class Error : public std::exception {
    public:
        enum class Case { moovTooLarge, moovNotFound, unsupportedLayout, invalidBoxStructure, readFailed };

        explicit Error(Case c, quint64 size = 0);
        Case kind() const { return m_case; }
        quint64 size() const { return m_size; }
        // The English description ("moov box not found in file").
        QString description() const;
        // The case printed as a value ("moovTooLarge(52428801)").
        QString caseText() const;
        const char* what() const noexcept override { return m_what.c_str(); }

    private:
        Case m_case;
        quint64 m_size;
        std::string m_what;
    };

    // Throws Error or Mp4FileError; never changes the file.
    static MoovBuffer read(const QString& path);
    // Throws Error(unsupportedLayout) before opening the file when the moov is
    // not the last box, or Mp4FileError; a failed write puts the old moov back
    // (Mp4MovieFile::replaceLastMoov).
    static void writeBack(const MoovBuffer& buffer, const QString& path);
};
