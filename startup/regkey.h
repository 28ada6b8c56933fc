#pragma once

// The platform layer under RegStuff: one open key of the start-up store. One implementation
// per platform (regkey_linux.cpp, regkey_win.cpp).

#include <QString>
#include <cstdint>

namespace RegStuff {

enum class RootKey
{
    CurrentUser,
    LocalMachine
};

// Value types.
enum ValueType : int
{
    RegSz = 1,
    RegDword = 4
};

// Result codes, with the Windows values.
enum Result : int
{
    Success = 0,
    FileNotFound = 2,
    AccessDenied = 5,
    InvalidParameter = 87
};

// The command that starts `executablePath` from the store: quoted, so that a path with spaces
// or special characters starts this program and no other.
QString runCommand(const QString& executablePath);

class RegKey
{
public:
    RegKey() = default;
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey();

    // Opens the key; Success or an error code.
    int open(RootKey root, const QString& subKey);
    bool isOpen() const { return m_open; }

    int setString(const QString& valueName, const QString& data);
    int setDword(const QString& valueName, std::int32_t data);
    int deleteValue(const QString& valueName);

private:
    void close();

    bool m_open = false;
    QString m_location;       // Linux: the autostart folder
    void* m_handle = nullptr; // Windows: the HKEY
};

} // namespace RegStuff
