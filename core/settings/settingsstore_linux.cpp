#include "product.h"
#include "settingsstore.h"

#include <QStandardPaths>

namespace corvanta::core {

SettingsStore::SettingsStore() : SettingsStore(defaultFilePath()) {}

QString SettingsStore::defaultFilePath()
{
    // Computed here rather than by QSettings, which caches the configuration folder for
    // the life of the process.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u'/' +
           kSettingsApplication + QStringLiteral(".ini");
}

} // namespace corvanta::core
