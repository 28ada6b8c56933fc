#pragma once

// A tray shell that records every request and sends any callback code on demand: the stand-in
// for the desktop's notification area in tests.

#include "trayshell.h"

#include <QList>

class RecordingTrayShell : public TrayShell
{
    Q_OBJECT

public:
    struct Request
    {
        int message = 0;
        NotifyIconRecord record;
    };

    using TrayShell::TrayShell;

    bool isAvailable() const override { return m_available; }
    bool supportsMessages() const override { return m_supportsMessages; }
    void notify(int message, const NotifyIconRecord& record) override
    {
        m_requests.append({message, record});
    }
    void setContextMenu(QMenu* menu) override { m_contextMenu = menu; }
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
};
