#pragma once

// Balloons through the desktop's notification service (org.freedesktop.Notifications on the
// session bus) wherever the session has one; the icon itself, its tool tip and, where there
// is no such service, the balloons too, through the wrapped icon shell. The callback codes
// keep their meaning: a notification closed is a balloon hidden or timed out, a click on it
// is a click on the balloon.

#include "trayshell.h"

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <map>
#include <optional>

namespace corvanta::tray {

class NotificationTrayShell : public TrayShell
{
    Q_OBJECT

public:
    // appName is the sender the desktop shows; appIconName the program's icon in the icon
    // theme (its desktop entry has the same name). The icon shell is not owned.
    NotificationTrayShell(TrayShell& iconShell, const QString& appName, const QString& appIconName,
                          const QDBusConnection& bus = QDBusConnection::sessionBus(),
                          QObject* parent = nullptr);

    bool isAvailable() const override;
    bool supportsMessages() const override;
    void notify(int message, const NotifyIconRecord& record) override;
    void setContextMenu(QMenu* menu) override { m_iconShell.setContextMenu(menu); }
    // Never replaces another (replaces_id 0); buttons where the service lists "actions".
    bool showNotification(quint64 tag, const TrayNotification& notification) override;

    // Whether the session bus has a notification service now (starting it when it is
    // activatable).
    bool serviceAvailable() const;
    // The desktop's id of the notification showing, 0 when none.
    uint notificationId() const { return m_notificationId; }

private slots:
    void onNotificationClosed(uint id, uint reason);
    void onActionInvoked(uint id, const QString& actionKey);

private:
    // A balloon to show, or (empty text) the request to take it away.
    void showOrClear(const NotifyIconRecord& record);
    void sendNotify(const NotifyIconRecord& record, const QStringList& capabilities);
    void sendClose();
    void sendNext();
    void report(int code);
    // The service's capabilities; empty where there is no service. Asked once, and again
    // whenever the service comes, goes or fails.
    QStringList capabilities() const;

    TrayShell& m_iconShell;
    QDBusConnection m_bus;
    QString m_appName;
    QString m_appIconName;
    int m_iconId = 0;
    uint m_notificationId = 0;
    // The icon shell showed the last balloon, so it also takes it away.
    bool m_balloonOnIcon = false;
    // One Notify at a time: the desktop's id of one is the replaces_id of the next. What comes
    // meanwhile waits; only the newest request matters, as each replaces the one before.
    bool m_notifyInFlight = false;
    std::optional<NotifyIconRecord> m_next;
    QDBusServiceWatcher m_serviceWatcher;
    mutable std::optional<QStringList> m_capabilities;
    // The desktop's id of each notification of its own still showing, and its tag. Ids only
    // grow; the oldest are forgotten beyond kNotificationsKept.
    static constexpr std::size_t kNotificationsKept = 256;
    std::map<uint, quint64> m_tags;
};

} // namespace corvanta::tray
