#pragma once

// The desktop's notification area through QSystemTrayIcon.

#include "trayshell.h"

#include <QSystemTrayIcon>

namespace corvanta::tray {

class SystemTrayShell : public TrayShell
{
    Q_OBJECT

public:
    explicit SystemTrayShell(QObject* parent = nullptr);

    bool isAvailable() const override;
    bool supportsMessages() const override;
    void notify(int message, const NotifyIconRecord& record) override;
    void setContextMenu(QMenu* menu) override { m_icon.setContextMenu(menu); }

    // The icon itself, for tests that look at what is on screen or act as the desktop.
    QSystemTrayIcon& icon() { return m_icon; }

private:
    void onActivated(QSystemTrayIcon::ActivationReason reason);
    void onMessageClicked();
    void report(int code);

    QSystemTrayIcon m_icon;
    int m_id = 0;
    bool m_balloonShown = false;
};

} // namespace corvanta::tray
