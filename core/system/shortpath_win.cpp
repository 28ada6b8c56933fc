#include "shortpath.h"

#include <QDir>
#include <windows.h>

namespace corvanta::core {

QString toShortPath(const QString& path)
{
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    // Asked once for the size, so a long result is never cut or padded.
    const DWORD needed = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (needed == 0)
        return {};
    std::wstring buffer(needed, L'\0');
    const DWORD written = GetShortPathNameW(wide.c_str(), buffer.data(), needed);
    if (written == 0 || written >= needed)
        return {};
    buffer.resize(written);
    return QString::fromStdWString(buffer);
}

} // namespace corvanta::core
