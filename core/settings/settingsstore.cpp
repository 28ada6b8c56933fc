#include "settingsstore.h"

#include "product.h"

#include <QStringList>

namespace corvanta::core {

namespace {
QString groupKey(const QString& key)
{
    return kProductName + u'/' + key;
}
} // namespace

SettingsStore::SettingsStore(const QString& iniFilePath)
    : m_settings(std::make_unique<QSettings>(iniFilePath, QSettings::IniFormat))
{
}

SettingsStore::SettingsStore(std::unique_ptr<QSettings> settings) : m_settings(std::move(settings))
{
}

SettingsStore::~SettingsStore() = default;

QString SettingsStore::filePath() const
{
    return m_settings->fileName();
}

bool SettingsStore::contains(const QString& key) const
{
    return m_settings->contains(groupKey(key));
}

QString SettingsStore::value(const QString& key, const QString& defaultValue) const
{
    const QVariant stored = m_settings->value(groupKey(key));
    if (!stored.isValid())
        return defaultValue;
    // A hand-edited INI value with unquoted commas reads back as a list.
    if (stored.typeId() == QMetaType::QStringList)
        return stored.toStringList().join(QStringLiteral(", "));
    return stored.toString();
}

bool SettingsStore::setValue(const QString& key, const QString& value)
{
    m_settings->setValue(groupKey(key), value);
    m_settings->sync();
    return m_settings->status() == QSettings::NoError;
}

} // namespace corvanta::core
