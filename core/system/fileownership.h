#pragma once

#include <QString>

namespace corvanta::core {

// Whether the file at path is a regular file (not a link) that only this user can change: a
// helper that someone else could still rewrite must not be run even when it is ours today.
bool onlyThisUserCanChange(const QString& path);

} // namespace corvanta::core
