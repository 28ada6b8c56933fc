#pragma once

// The per-user settings store: string values under "Pelmorin", section
// "Corvanta Archive Watch". Each value is written the moment it is set. The keys, and how
// each value reads, are in settingstable.h.

#include <QSettings>
#include <QString>
#include <memory>

namespace corvanta::core {

class SettingsStore
{
public:
    // The user's store (read when constructed): $XDG_CONFIG_HOME/Pelmorin.ini on Linux, the
    // registry key HKEY_CURRENT_USER\Software\Pelmorin on Windows (settingsstore_<platform>.cpp).
    SettingsStore();
    // A store in the given INI file; tests point it at a temporary folder.
    explicit SettingsStore(const QString& iniFilePath);
    ~SettingsStore();

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Where the user's store is: the INI file's path, or the registry key.
    static QString defaultFilePath();

    QString filePath() const;
    bool contains(const QString& key) const;
    QString value(const QString& key, const QString& defaultValue = {}) const;
    // Stores and writes through at once; false when the file could not be written.
    bool setValue(const QString& key, const QString& value);

private:
    explicit SettingsStore(std::unique_ptr<QSettings> settings);

    std::unique_ptr<QSettings> m_settings;
};

} // namespace corvanta::core
