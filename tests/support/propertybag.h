#pragma once

// A property bag that keeps what is written in memory, standing in for a host's store.

#include "trayiconcontrol.h"

#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace corvanta::test {

class MemoryPropertyBag : public tray::PropertyBag
{
public:
    QVariant readProperty(const QString& name, const QVariant& defaultValue) const override
    {
        return m_values.value(name, defaultValue);
    }
    void writeProperty(const QString& name, const QVariant& value) override
    {
        m_values.insert(name, value);
    }

    const QVariantMap& values() const { return m_values; }
    void setValues(const QVariantMap& values) { m_values = values; }

private:
    QVariantMap m_values;
};

} // namespace corvanta::test
