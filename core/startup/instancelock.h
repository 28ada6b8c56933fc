#pragma once

#include <QString>

namespace corvanta::core {

// The lock file in the temporary folder that lets one copy run per user and temporary folder,
// window and headless alike.
inline QString instanceLockFileName()
{
    return QStringLiteral(".corvanta-archive-watch.lock");
}

} // namespace corvanta::core
