#pragma once

#include <QUrl>
#include <functional>

namespace corvanta::core {

// Draws a whole number from low to high inclusive, each equally likely.
using RandomSource = std::function<int(int low, int high)>;
RandomSource systemRandomSource();

// Opens an address with the desktop's default handler; false when the launch failed.
using UrlOpener = std::function<bool(const QUrl&)>;

// Opens the product's home page in about one start in a hundred (a draw of 7 from 1..100).
// Returns whether it was opened; throws RuntimeError when the launch fails.
bool maybeOpenHomePage(const RandomSource& random, const UrlOpener& open);

} // namespace corvanta::core
