// The window's notifications: one of its own per archive (never replacing the one before), a
// burst summed up in one, buttons that open what they tell, and the tray icon that shows
// whether monitoring is on.

#include "mainwindow.h"
#include "notificationbatch.h"
#include "product.h"
#include "trayiconcontrol.h"

#include <QFileInfo>
#include <QPixmap>

namespace corvanta::frontend {

namespace {

const QString kOpenFolder = QStringLiteral("open-folder");
const QString kShowArchive = QStringLiteral("show-archive");
const QString kEnterPassword = QStringLiteral("enter-password");

// Enough for every notification a desktop still shows; older ones lose their buttons' meaning.
constexpr std::size_t kNotifiedKept = 256;

// Monitoring off: the same picture, greyed as the style greys a disabled one.
QIcon greyed(const QIcon& icon)
{
    QIcon result;
    for (QSize size : icon.availableSizes())
        result.addPixmap(icon.pixmap(size, QIcon::Disabled));
    return result;
}

} // namespace

void MainWindow::setUpNotifications()
{
    m_notificationBatch = new core::NotificationBatch(m_services.clock, this);
    connect(m_notificationBatch, &core::NotificationBatch::showOne, this,
            [this](const core::ExtractionOutcome& outcome) {
                // What a click opens: what was extracted; after a failure that left nothing,
                // the folder holding the archive.
                NotifiedArchive notified;
                notified.archive = outcome.archive;
                notified.folder = outcome.ok || QFileInfo(outcome.destination).isDir()
                                      ? outcome.destination
                                      : QFileInfo(outcome.archive).absolutePath();
                notified.encrypted = core::wantsPassword(outcome);
                tray::TrayNotification notification;
                notification.title = core::kProductName;
                notification.text = outcome.message;
                notification.failure = !outcome.ok;
                notification.timeoutMs = unsigned(core::Monitor::kBalloonSeconds) * 1000u;
                notification.actions = {{kOpenFolder, QStringLiteral("Open folder")}};
                if (!outcome.ok)
                    notification.actions.append({kShowArchive, QStringLiteral("Show archive")});
                if (notified.encrypted)
                    notification.actions.append(
                        {kEnterPassword, QStringLiteral("Enter password") + QChar(0x2026)});
                const quint64 tag = m_nextNotificationTag++;
                m_notified[tag] = notified;
                while (m_notified.size() > kNotifiedKept)
                    m_notified.erase(m_notified.begin());
                m_trayIcon->showNotification(tag, notification);
            });
    connect(m_notificationBatch, &core::NotificationBatch::showSummary, this,
            &MainWindow::notifySummary);
    connect(m_trayIcon, &tray::TrayIconControl::notificationActivated, this,
            &MainWindow::onNotificationActivated);
    connect(m_monitor, &core::Monitor::stateChanged, this, &MainWindow::showMonitoringInTrayIcon);

    m_trayIconOn = m_trayIcon->trayIcon();
    m_trayIconOff = greyed(m_trayIconOn);
    showMonitoringInTrayIcon(m_monitor->isOn());
}

void MainWindow::notifyExtraction(const core::ExtractionOutcome& outcome)
{
    m_notificationBatch->add(outcome);
}

void MainWindow::notifySummary(const QString& text, int succeeded, int failed)
{
    Q_UNUSED(succeeded);
    tray::TrayNotification notification;
    notification.title = core::kProductName;
    notification.text = text;
    notification.failure = failed > 0;
    notification.timeoutMs = unsigned(core::Monitor::kBalloonSeconds) * 1000u;
    const quint64 tag = m_nextNotificationTag++;
    // A click on the summary brings the window with its rows.
    m_notified[tag] = NotifiedArchive{};
    m_trayIcon->showNotification(tag, notification);
}

void MainWindow::onNotificationActivated(quint64 tag, const QString& actionKey)
{
    const auto found = m_notified.find(tag);
    if (m_unloaded || found == m_notified.end())
        return;
    const NotifiedArchive notified = found->second;
    if (notified.archive.isEmpty()) {
        bringToFront();
        return;
    }
    if (actionKey == tray::kDefaultAction || actionKey == kOpenFolder)
        openFolder(notified.folder);
    else if (actionKey == kShowArchive)
        showArchiveInFolder(notified.archive);
    else if (actionKey == kEnterPassword && notified.encrypted)
        emit passwordRequested(notified.archive);
}

void MainWindow::showMonitoringInTrayIcon(bool on)
{
    if (m_trayIconOn.isNull())
        return;
    m_trayIcon->setTrayIcon(QVariant::fromValue(on ? m_trayIconOn : m_trayIconOff));
}

} // namespace corvanta::frontend
