#pragma once
// A 64-bit fingerprint of image bytes taken from their SHA-256 digest, so that
// a new picture of the same size as the old one still counts as a change.

#include <QByteArray>

#include <cstdint>

std::int64_t contentFingerprint(const QByteArray& bytes);
