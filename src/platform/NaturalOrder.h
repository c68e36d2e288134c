#pragma once

#include <QByteArray>
#include <QString>

// The order a person expects for file and folder names: locale-aware, letter
// case ignored, runs of digits compared by their value ("CD 2" before
// "CD 10"). Three-way: negative, zero or positive. Safe on any thread.
int naturalCompare(const QString& a, const QString& b);
// A key for the same order: comparing the keys of two texts bytewise gives
// what `naturalCompare` gives for the texts. For sorting many texts, each
// turned into its key once.
QByteArray naturalSortKey(const QString& text);
