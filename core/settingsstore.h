#pragma once

// The per-user settings store: string values under "Pelmorin", section
// "Corvanta Archive Watch". Each value is written the moment it is set.

#include <QSettings>
#include <QString>
#include <memory>

namespace corvanta::core {

namespace settingkeys {
inline const QString kFolders = QStringLiteral("Folders");
inline const QString kOption = QStringLiteral("Option");
inline const QString kSub = QStringLiteral("Sub");
inline const QString kWindowsStartup = QStringLiteral("Windows Startup");
inline const QString kMinimized = QStringLiteral("Minimized");
// "On" when monitoring was on at the last close: an automatic start resumes it.
inline const QString kMonitoring = QStringLiteral("Monitoring");
// "zip" to watch ZIP archives alone; "all" or absent: every recognised kind.
inline const QString kTypes = QStringLiteral("Types");
// Seconds a split set may go without a new part before it fails; absent: an hour.
inline const QString kMissingPartWait = QStringLiteral("Missing Part Wait");
// Looking at folders where notification is blind: "auto", "always" or "never"; and how
// often, in seconds (lookingchoice.h).
inline const QString kScan = QStringLiteral("Scan");
inline const QString kScanInterval = QStringLiteral("ScanInterval");
// "Off": archives that arrived while monitoring was not running are left alone when it
// resumes by itself; anything else, or absent, they are extracted first.
inline const QString kCatchUp = QStringLiteral("Catch Up");
// "On" extracts into the folder of "Extract Into Folder" (a new subfolder per archive there),
// whatever "Option" says; "Option" keeps the choice between the other two for when it is off.
inline const QString kExtractInto = QStringLiteral("Extract Into");
inline const QString kExtractIntoFolder = QStringLiteral("Extract Into Folder");
// The code page of ZIP names without the UTF-8 flag ("CP866", "CP932" ...); "auto" or absent:
// told from the names. No control of its own in the window.
inline const QString kNameEncoding = QStringLiteral("Name Encoding");
// "On" moves an archive extracted in full to the trash.
inline const QString kTrashArchive = QStringLiteral("Trash Archive");
// "Off": archives found inside extracted archives are left as files; anything else, or
// absent, they are extracted in turn.
inline const QString kExtractNested = QStringLiteral("Extract Nested");
} // namespace settingkeys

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
