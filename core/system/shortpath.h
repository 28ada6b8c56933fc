#pragma once

#include <QString>

namespace corvanta::core {

// The short form of an existing path (8.3 names on Windows; the path itself elsewhere, as
// there are no short names). Empty text for a path that does not exist or cannot be
// converted.
QString toShortPath(const QString& path);

} // namespace corvanta::core
