#include "product.h"
#include "settingsstore.h"

namespace corvanta::core {

// The design's store: the registry, where the section is the key
// HKEY_CURRENT_USER\Software\Pelmorin\Corvanta Archive Watch and each setting a string value
// of it, as QSettings' native format writes a group and its keys.
SettingsStore::SettingsStore()
    : SettingsStore(std::make_unique<QSettings>(defaultFilePath(), QSettings::NativeFormat))
{
}

QString SettingsStore::defaultFilePath()
{
    return QStringLiteral("HKEY_CURRENT_USER\\Software\\") + kSettingsApplication;
}

} // namespace corvanta::core
