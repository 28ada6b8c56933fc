#pragma once

#include <QString>

namespace corvanta::core {

// Drops the last word, and goes on dropping while the result is longer than 40
// characters. At least one word always goes; a single word stays whole.
QString shortenedTitle(const QString& name);

// Sets the application title, the caption of every message box that has none of its own,
// from the product name.
void setApplicationTitle();

// The application title; the product name until setApplicationTitle has run.
QString applicationTitle();

} // namespace corvanta::core
