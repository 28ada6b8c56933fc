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
    // The user's store: $XDG_CONFIG_HOME/Pelmorin.ini (read when constructed).
    SettingsStore();
    // A store in the given INI file; tests point it at a temporary folder.
    explicit SettingsStore(const QString& iniFilePath);
    ~SettingsStore();

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    static QString defaultFilePath();

    QString filePath() const;
    bool contains(const QString& key) const;
    QString value(const QString& key, const QString& defaultValue = {}) const;
    // Stores and writes through at once; false when the file could not be written.
    bool setValue(const QString& key, const QString& value);

private:
    std::unique_ptr<QSettings> m_settings;
};

} // namespace corvanta::core
