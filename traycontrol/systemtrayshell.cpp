#include "systemtrayshell.h"

#include <QTimer>

namespace corvanta::tray {

namespace {

// A balloon whose time the control leaves to the shell stays as long as Qt's own default.
constexpr int kDefaultBalloonMs = 10000;

QSystemTrayIcon::MessageIcon messageIcon(unsigned infoFlags)
{
    switch (infoFlags) {
    case NiifInfo:
        return QSystemTrayIcon::Information;
    case NiifWarning:
        return QSystemTrayIcon::Warning;
    case NiifError:
        return QSystemTrayIcon::Critical;
    default:
        return QSystemTrayIcon::NoIcon;
    }
}

} // namespace

SystemTrayShell::SystemTrayShell(QObject* parent) : TrayShell(parent)
{
    connect(&m_icon, &QSystemTrayIcon::activated, this, &SystemTrayShell::onActivated);
    connect(&m_icon, &QSystemTrayIcon::messageClicked, this, &SystemTrayShell::onMessageClicked);
}

bool SystemTrayShell::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool SystemTrayShell::supportsMessages() const
{
    // The icon's own balloon points at the icon: without a notification area there is none.
    return isAvailable() && QSystemTrayIcon::supportsMessages();
}

void SystemTrayShell::notify(int message, const NotifyIconRecord& record)
{
    switch (message) {
    case NimAdd:
        m_id = record.uID;
        if (record.uFlags & NifIcon)
            m_icon.setIcon(record.hIcon);
        if (record.uFlags & NifTip)
            m_icon.setToolTip(record.szTip);
        m_icon.show();
        break;
    case NimModify:
        if (record.uFlags & NifIcon)
            m_icon.setIcon(record.hIcon);
        if (record.uFlags & NifTip)
            m_icon.setToolTip(record.szTip);
        if (record.uFlags & NifInfo) {
            if (record.szInfo.isEmpty()) {
                // QSystemTrayIcon cannot take a message back; the balloon was shown with the
                // same time limit and goes by itself. Report it gone, as the system's shell
                // does, so the control's state agrees.
                if (m_balloonShown) {
                    m_balloonShown = false;
                    report(NinBalloonHide);
                }
            } else if (m_icon.isVisible() && supportsMessages()) {
                const int ms = record.uTimeout > 0 ? int(record.uTimeout) : kDefaultBalloonMs;
                m_icon.showMessage(record.szInfoTitle, record.szInfo,
                                   messageIcon(record.dwInfoFlags), ms);
                m_balloonShown = true;
            }
        }
        break;
    case NimDelete:
        m_icon.hide();
        m_balloonShown = false;
        break;
    default:
        break;
    }
}

void SystemTrayShell::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    switch (reason) {
    // Tray hosts of the StatusNotifierItem kind never send a double-click, so a left click
    // counts as one: otherwise a window hidden into such a tray could not come back.
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::DoubleClick:
        report(WmLButtonDblClk);
        break;
    case QSystemTrayIcon::Context:
        report(WmRButtonUp);
        break;
    case QSystemTrayIcon::MiddleClick:
        report(WmMButtonUp);
        break;
    default:
        break;
    }
}

void SystemTrayShell::onMessageClicked()
{
    m_balloonShown = false;
    report(NinBalloonUserClick);
}

void SystemTrayShell::report(int code)
{
    // Delivered later, as the system posts its callback message: never inside a request.
    const int id = m_id;
    QTimer::singleShot(0, this, [this, code, id] { emit trayMessage(code, id); });
}

} // namespace corvanta::tray
