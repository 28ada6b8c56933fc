#pragma once

// The host's store for a control's persisted properties, read and written by name.

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace corvanta::tray {

class PropertyBag
{
public:
    virtual ~PropertyBag() = default;

    // The stored value, or defaultValue when the name is not stored.
    virtual QVariant readProperty(const QString& name, const QVariant& defaultValue = {}) const
    {
        return m_values.value(name, defaultValue);
    }
    virtual void writeProperty(const QString& name, const QVariant& value)
    {
        m_values.insert(name, value);
    }

    const QVariantMap& values() const { return m_values; }
    void setValues(const QVariantMap& values) { m_values = values; }

private:
    QVariantMap m_values;
};

} // namespace corvanta::tray
