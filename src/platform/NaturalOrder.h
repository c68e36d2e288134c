#pragma once

#include <QString>

// The order a person expects for file and folder names: locale-aware, letter
// case ignored, runs of digits compared by their value ("CD 2" before
// "CD 10"). Three-way: negative, zero or positive. Safe on any thread.
int naturalCompare(const QString& a, const QString& b);
