// Windows: a value under the current user's Run key, named after the program, whose data is
// the command. Not built or tested on Linux.

#include "startupregistration.h"

#include <QDir>
#include <windows.h>

namespace corvanta::core::startup {

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// RAII for the open Run key.
class RunKey
{
public:
    RunKey()
    {
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &m_key) !=
            ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~RunKey()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    RunKey(const RunKey&) = delete;
    RunKey& operator=(const RunKey&) = delete;
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

} // namespace

QString entryCommand(const QString& program, const QStringList& arguments)
{
    // The quotes keep a path with spaces one program; a Windows path cannot hold '"'.
    QString command = QLatin1Char('"') + QDir::toNativeSeparators(program) + QLatin1Char('"');
    for (const QString& argument : arguments)
        command += u' ' + argument;
    return command;
}

bool addEntry(const QString& name, const QString& program, const QStringList& arguments)
{
    const RunKey key;
    if (!key.get() || name.isEmpty())
        return false;
    const QString data = entryCommand(program, arguments);
    const auto bytes = DWORD((data.size() + 1) * sizeof(wchar_t)); // with the closing NUL
    return RegSetValueExW(key.get(), reinterpret_cast<LPCWSTR>(name.utf16()), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.utf16()), bytes) == ERROR_SUCCESS;
}

bool removeEntry(const QString& name)
{
    const RunKey key;
    if (!key.get() || name.isEmpty())
        return false;
    const LSTATUS result = RegDeleteValueW(key.get(), reinterpret_cast<LPCWSTR>(name.utf16()));
    return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

} // namespace corvanta::core::startup
