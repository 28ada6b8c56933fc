#include "notificationtrayshell.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusReply>

namespace corvanta::tray {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The standard icon name for an error (freedesktop icon naming).
const QString kErrorIconName = QStringLiteral("dialog-error");

// NotificationClosed reasons.
constexpr uint kClosedExpired = 1;
constexpr uint kClosedDismissed = 2;

// Urgency levels.
constexpr uchar kUrgencyNormal = 1;
constexpr uchar kUrgencyCritical = 2;

// The question whether a service is there may have to start it first; never wait long.
constexpr int kServiceQueryMs = 2000;

} // namespace

NotificationTrayShell::NotificationTrayShell(TrayShell& iconShell, const QString& appName,
                                             const QString& appIconName, const QDBusConnection& bus,
                                             QObject* parent)
    : TrayShell(parent), m_iconShell(iconShell), m_bus(bus), m_appName(appName),
      m_appIconName(appIconName)
{
    connect(&m_iconShell, &TrayShell::trayMessage, this, [this](int code, int id) {
        // The icon's own balloon reports only for balloons it showed.
        const bool balloonReport =
            code == NinBalloonHide || code == NinBalloonTimeout || code == NinBalloonUserClick;
        if (balloonReport && !m_balloonOnIcon)
            return;
        if (balloonReport)
            m_balloonOnIcon = false;
        emit trayMessage(code, id);
    });
    if (m_bus.isConnected()) {
        m_serviceWatcher.setConnection(m_bus);
        m_serviceWatcher.setWatchMode(QDBusServiceWatcher::WatchForOwnerChange);
        m_serviceWatcher.addWatchedService(kService);
        connect(&m_serviceWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this] { m_capabilities.reset(); });
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                      SLOT(onNotificationClosed(uint, uint)));
        m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                      SLOT(onActionInvoked(uint, QString)));
    }
}

bool NotificationTrayShell::isAvailable() const
{
    return m_iconShell.isAvailable();
}

bool NotificationTrayShell::supportsMessages() const
{
    return m_iconShell.supportsMessages() || serviceAvailable();
}

bool NotificationTrayShell::serviceAvailable() const
{
    return !capabilities().isEmpty();
}

QStringList NotificationTrayShell::capabilities() const
{
    if (!m_bus.isConnected())
        return {};
    if (m_capabilities)
        return *m_capabilities;
    // Asking also starts a service that is only activatable; every server has at least one
    // capability ("body" or "actions" among them), so an empty answer means none is there.
    const QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                                             QStringLiteral("GetCapabilities"));
    const QDBusReply<QStringList> reply = m_bus.call(call, QDBus::Block, kServiceQueryMs);
    m_capabilities = reply.isValid() ? reply.value() : QStringList();
    return *m_capabilities;
}

void NotificationTrayShell::notify(int message, const NotifyIconRecord& record)
{
    if (message == NimAdd)
        m_iconId = record.uID;
    if (message != NimModify || !(record.uFlags & NifInfo)) {
        m_iconShell.notify(message, record);
        return;
    }
    // The icon's picture or tip may come in the same request: those stay with the icon.
    if (record.uFlags & ~unsigned(NifInfo)) {
        NotifyIconRecord iconPart = record;
        iconPart.uFlags &= ~unsigned(NifInfo);
        m_iconShell.notify(message, iconPart);
    }
    showOrClear(record);
}

void NotificationTrayShell::showOrClear(const NotifyIconRecord& record)
{
    const bool clearing = record.szInfo.isEmpty();
    if (clearing && m_balloonOnIcon) {
        m_iconShell.notify(NimModify, record);
        return;
    }
    if (m_notifyInFlight) {
        m_next = record;
        return;
    }
    if (clearing) {
        sendClose();
        return;
    }
    const QStringList serverCapabilities = capabilities();
    if (serverCapabilities.isEmpty()) {
        // No service on this session: the icon's own balloon.
        m_balloonOnIcon = true;
        m_iconShell.notify(NimModify, record);
        return;
    }
    if (m_balloonOnIcon) {
        // The service came after the icon had a balloon: that one goes, this one replaces it.
        NotifyIconRecord clear = record;
        clear.szInfo.clear();
        clear.szInfoTitle.clear();
        m_iconShell.notify(NimModify, clear);
        m_balloonOnIcon = false;
    }
    sendNotify(record, serverCapabilities);
}

void NotificationTrayShell::sendNotify(const NotifyIconRecord& record,
                                       const QStringList& serverCapabilities)
{
    const bool failure = record.dwInfoFlags == NiifError;
    // Servers with body markup read the text as markup: an archive named "a&b<c>.zip" must
    // show as it is named.
    const QString body = serverCapabilities.contains(QStringLiteral("body-markup"))
                             ? record.szInfo.toHtmlEscaped()
                             : record.szInfo;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"),
                 QVariant::fromValue(failure ? kUrgencyCritical : kUrgencyNormal));
    hints.insert(QStringLiteral("desktop-entry"), m_appIconName);
    // 0 leaves the time to the desktop, as the tray does; the service reads 0 as "never".
    const int expireTimeout = record.uTimeout > 0 ? int(record.uTimeout) : -1;

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << m_appName << m_notificationId << (failure ? kErrorIconName : m_appIconName)
         << record.szInfoTitle << body << QStringList{kDefaultAction, QString()} << hints
         << expireTimeout;

    m_notifyInFlight = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, record](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                m_notifyInFlight = false;
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isError()) {
                    // The service went away or refused: the icon shows the balloon instead.
                    m_notificationId = 0;
                    m_capabilities.reset();
                    m_balloonOnIcon = true;
                    m_iconShell.notify(NimModify, record);
                } else {
                    m_notificationId = reply.value();
                }
                sendNext();
            });
}

bool NotificationTrayShell::showNotification(quint64 tag, const TrayNotification& notification)
{
    const QStringList serverCapabilities = capabilities();
    if (serverCapabilities.isEmpty())
        return false;
    const QString body = serverCapabilities.contains(QStringLiteral("body-markup"))
                             ? notification.text.toHtmlEscaped()
                             : notification.text;
    QVariantMap hints;
    // A failure stays in the desktop's history either way; critical is for what cannot wait.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kUrgencyNormal));
    hints.insert(QStringLiteral("desktop-entry"), m_appIconName);
    QStringList actions{kDefaultAction, QString()};
    if (serverCapabilities.contains(QStringLiteral("actions")))
        for (const auto& [key, label] : notification.actions)
            actions << key << label;
    const int expireTimeout = notification.timeoutMs > 0 ? int(notification.timeoutMs) : -1;

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    call << m_appName << uint(0) << (notification.failure ? kErrorIconName : m_appIconName)
         << notification.title << body << actions << hints << expireTimeout;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, tag, notification](QDBusPendingCallWatcher* finished) {
                finished->deleteLater();
                const QDBusPendingReply<uint> reply = *finished;
                if (!reply.isError()) {
                    m_tags[reply.value()] = tag;
                    while (m_tags.size() > kNotificationsKept)
                        m_tags.erase(m_tags.begin());
                    return;
                }
                // The service went away or refused: the icon's balloon tells it instead.
                m_capabilities.reset();
                NotifyIconRecord record;
                record.uID = m_iconId;
                record.uFlags = NifInfo;
                record.szInfoTitle = notification.title;
                record.szInfo = notification.text;
                record.uTimeout = notification.timeoutMs;
                record.dwInfoFlags = notification.failure ? NiifError : NiifNone;
                m_balloonOnIcon = true;
                m_iconShell.notify(NimModify, record);
            });
    return true;
}

void NotificationTrayShell::sendClose()
{
    if (m_notificationId == 0)
        return;
    // The service answers with NotificationClosed, which reports the balloon hidden.
    m_bus.send(QDBusMessage::createMethodCall(kService, kPath, kInterface,
                                              QStringLiteral("CloseNotification"))
               << m_notificationId);
}

void NotificationTrayShell::sendNext()
{
    if (!m_next)
        return;
    const NotifyIconRecord next = *m_next;
    m_next.reset();
    showOrClear(next);
}

void NotificationTrayShell::onNotificationClosed(uint id, uint reason)
{
    if (m_tags.erase(id) > 0)
        return; // a notification of its own: its actions are gone with it
    if (id == 0 || id != m_notificationId)
        return; // another program's notification, or one already reported
    m_notificationId = 0;
    // As the tray reports it: gone by itself or by the user's close button is a timeout;
    // taken away by the program (or for another reason) is hidden.
    report(reason == kClosedExpired || reason == kClosedDismissed ? NinBalloonTimeout
                                                                  : NinBalloonHide);
}

void NotificationTrayShell::onActionInvoked(uint id, const QString& actionKey)
{
    if (const auto own = m_tags.find(id); own != m_tags.end()) {
        emit notificationActivated(own->second, actionKey);
        return;
    }
    if (id == 0 || id != m_notificationId || actionKey != kDefaultAction)
        return;
    // The service closes it next; that report would only repeat this one.
    m_notificationId = 0;
    report(NinBalloonUserClick);
}

void NotificationTrayShell::report(int code)
{
    emit trayMessage(code, m_iconId);
}

} // namespace corvanta::tray
