// The start-up store on Windows: the current user's Run key. Not built or tested on Linux.

#include "regkey.h"

#include <QDir>
#include <windows.h>

namespace RegStuff {

QString runCommand(const QString& executablePath)
{
    // The quotes keep a path with spaces one program; a Windows path cannot hold '"'.
    return QLatin1Char('"') + QDir::toNativeSeparators(executablePath) + QLatin1Char('"');
}

RegKey::~RegKey()
{
    close();
}

int RegKey::open(RootKey root, const QString& subKey)
{
    // Opening again first releases the earlier handle, which would otherwise leak when m_handle is
    // overwritten.
    close();
    const HKEY base = root == RootKey::CurrentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    HKEY key = nullptr;
    // Only an existing key is opened, none is created. KEY_SET_VALUE covers deleting values as
    // well as writing them.
    const LSTATUS result = RegOpenKeyExW(base, reinterpret_cast<LPCWSTR>(subKey.utf16()), 0,
                                         KEY_QUERY_VALUE | KEY_SET_VALUE, &key);
    // The Windows code goes back unchanged and matches Result: a missing key gives 2,
    // FileNotFound. The object then stays closed, so later calls return InvalidParameter.
    if (result != ERROR_SUCCESS)
        return int(result);
    m_handle = key;
    m_open = true;
    return Success;
}

int RegKey::setString(const QString& valueName, const QString& data)
{
    if (!m_open)
        return InvalidParameter;
    // REG_SZ sizes count bytes, not characters: a command of 10 characters gives (10 + 1) * 2 =
    // 22.
    const auto bytes = DWORD((data.size() + 1) * sizeof(wchar_t)); // with the closing NUL
    return int(RegSetValueExW(static_cast<HKEY>(m_handle),
                              reinterpret_cast<LPCWSTR>(valueName.utf16()), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(data.utf16()), bytes));
}

int RegKey::setDword(const QString& valueName, std::int32_t data)
{
    if (!m_open)
        return InvalidParameter;
    // The bits are kept, so -1 is stored as 0xFFFFFFFF.
    const auto value = DWORD(data);
    return int(RegSetValueExW(static_cast<HKEY>(m_handle),
                              reinterpret_cast<LPCWSTR>(valueName.utf16()), 0, REG_DWORD,
                              reinterpret_cast<const BYTE*>(&value), sizeof value));
}

int RegKey::deleteValue(const QString& valueName)
{
    if (!m_open)
        return InvalidParameter;
    return int(
        RegDeleteValueW(static_cast<HKEY>(m_handle), reinterpret_cast<LPCWSTR>(valueName.utf16())));
}

// Called by both open and the destructor. Clearing the handle keeps a second call from closing it
// twice.
void RegKey::close()
{
    if (m_handle)
        RegCloseKey(static_cast<HKEY>(m_handle));
    m_handle = nullptr;
    m_open = false;
}

} // namespace RegStuff
