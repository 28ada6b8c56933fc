#include "keychainpasswords.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>

namespace corvanta::core {

bool secretStoreAvailable()
{
    // Without an address or the session's bus socket, asking for the bus would try to start
    // one (X11 autolaunch); a server without a session has none to find.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") &&
        (runtime.isEmpty() || !QFileInfo::exists(runtime + QStringLiteral("/bus"))))
        return false;
    const QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr)
        return false;
    const QStringList activatable = bus.interface()->activatableServiceNames().value();
    for (const QString& name :
         {QStringLiteral("org.freedesktop.secrets"), QStringLiteral("org.kde.kwalletd5"),
          QStringLiteral("org.kde.kwalletd6")}) {
        if (bus.interface()->isServiceRegistered(name).value() || activatable.contains(name))
            return true;
    }
    return false;
}

QString keychainEntryKey(const QString& service)
{
    Q_UNUSED(service);
    return KeychainPasswords::kEntryName;
}

} // namespace corvanta::core
