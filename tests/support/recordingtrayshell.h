#pragma once

// A tray shell that records every request and sends any callback code on demand: the stand-in
// for the desktop's notification area in tests.

#include "trayshell.h"

#include <QList>

class RecordingTrayShell : public corvanta::tray::TrayShell
{
    Q_OBJECT

public:
    struct Request
    {
        int message = 0;
        corvanta::tray::NotifyIconRecord record;
    };

    using corvanta::tray::TrayShell::TrayShell;

    bool isAvailable() const override { return m_available; }
    bool supportsMessages() const override { return m_supportsMessages; }
    void notify(int message, const corvanta::tray::NotifyIconRecord& record) override
    {
        m_requests.append({message, record});
    }
    void setContextMenu(QMenu* menu) override { m_contextMenu = menu; }
    bool showNotification(quint64 tag,
                          const corvanta::tray::TrayNotification& notification) override
    {
        if (!m_showsNotifications)
            return false;
        m_notifications.append({tag, notification});
        return true;
    }
    // Whether it stands for a desktop with a notification service (off: balloons only).
    void setShowsNotifications(bool shows) { m_showsNotifications = shows; }
    const QList<std::pair<quint64, corvanta::tray::TrayNotification>>& notifications() const
    {
        return m_notifications;
    }
    // Takes an action of a notification shown, as a person would.
    void activate(quint64 tag, const QString& actionKey)
    {
        emit notificationActivated(tag, actionKey);
    }
    QMenu* contextMenu() const { return m_contextMenu; }

    void setAvailable(bool available) { m_available = available; }
    void setSupportsMessages(bool supported) { m_supportsMessages = supported; }

    // Delivers a callback code as the desktop would: mouse messages, balloon reports, or
    // anything else.
    void sendCallback(int code, int id = 0) { emit trayMessage(code, id); }

    const QList<Request>& requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

private:
    QList<Request> m_requests;
    QMenu* m_contextMenu = nullptr;
    bool m_available = true;
    bool m_supportsMessages = true;
    bool m_showsNotifications = false;
    QList<std::pair<quint64, corvanta::tray::TrayNotification>> m_notifications;
};
