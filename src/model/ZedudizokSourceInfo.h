#pragma once

// A summary of the open book's source files, built only from what the tracks
// cached at import (no file is opened): length, chapter count, bytes of audio,
// codecs, sample rates, channels, bit rates, file types and two info lines.

#include "model/Bookmark.h"
#include "model/SourceTraits.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

struct ZedudizokSourceInfo {
    double totalDuration = 0;
    std::int64_t chapterCount = 0;
    std::uint64_t totalSize = 0;
    QStringList codecs; // distinct cached codecs as cached, sorted ascending
    QSet<std::int64_t> sampleRates;
    QSet<std::int64_t> channels;
    std::int64_t cachedFileCount = 0;
    std::int64_t totalFileCount = 0;
    QSet<std::int64_t> bitratesBps;
    std::optional<std::int64_t> avgBitrateKbpsFallback;
    QSet<QString> fileExtensions; // lower-cased
    QString formattedPrimaryLine;
    QString formattedSecondaryLine;
    // The two lines in the active language: duration, chapters and size; file type, bitrate and channels.
    QString primaryLine() const;
    QString secondaryLine() const;

    // None when the chapters hold no track at all.
    static std::optional<ZedudizokSourceInfo> make(const QList<Bookmark>& chapters);

    // Each bit rate / 1000, rounded half away from zero, in the set's order.
    static QList<std::int64_t> bitratesKbps(const QSet<std::int64_t>& bitratesBps);
    // The same, each value snapped to the HE-AAC source ladder when `snap` is set.
    static QList<std::int64_t> bitratesKbpsSnapped(const QSet<std::int64_t>& bitratesBps, bool snap);

    // The representative source bit rate in kbps: the highest per-file rate
    // (snapped for pure HE-AAC books), or the average from size and duration.
    std::optional<std::int64_t> sourceBitrateKbps() const;
    bool hasHEAAC() const;
    bool hasXHEAAC() const;
    bool hasAAC() const;
    // Whether the average bit rate is high enough for AAC-LC (32 kbps mono, 64 otherwise).
    bool meetsAACLCMinimumBitrate() const;
    // The file-type text, with the AAC profile for a single M4B or M4A type.
    QString formatLabel() const;

    // heAAC when any codec is HE-AAC, otherwise aacLC when any is plain AAC
    // ("aac-lc", "aac", "mp4a"), otherwise none.
    std::optional<AudioCodec> codecClass() const;
    // The bit rate the traits carry (the same steps as sourceBitrateKbps).
    std::optional<std::int64_t> traitsBitrateKbps() const;
    SourceTraits sourceTraits() const;

    // Codec names that carry meaning, compared lower-cased.
    static bool isHEAACCodec(const QString& codec);
    static bool isPlainAACCodec(const QString& codec);
    // Every codec is HE-AAC (and there is at least one).
    bool allCodecsHEAAC() const;

    // Info-line pieces, with the application's current texts.
    static QString durationText(double seconds);
    static QString chapterCountText(std::int64_t count);
    static QString fileSizeText(std::uint64_t bytes);
    static QString fileTypeText(const QSet<QString>& extensions);
    static QString bitrateText(const QSet<std::int64_t>& bitratesBps, std::optional<std::int64_t> average,
                               bool snap);
    static QString channelsText(const QSet<std::int64_t>& channels);
};
