#include "trayiconcontrol.h"

#include <QPainter>
#include <stdexcept>
#include <utility>

namespace corvanta::tray {

namespace {

// The control is a 510 x 510 twip square whatever size its host gives it.
constexpr int kFaceSize = 34;

// A text as the record's fixed field holds it: at most `limit` characters, and never half of
// a surrogate pair.
QString cutToField(const QString& text, int limit)
{
    if (text.size() <= limit)
        return text;
    QString cut = text.left(limit);
    if (cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}

bool isBalloonReport(int code)
{
    return code == NinBalloonHide || code == NinBalloonTimeout || code == NinBalloonUserClick;
}

} // namespace

TrayIconControl::TrayIconControl(TrayShell* shell, QWidget* parent)
    : QWidget(parent), m_shell(shell)
{
    setFixedSize(kFaceSize, kFaceSize);
    // The face only matters to a designer; at run time the icon lives in the tray.
    hide();
    if (m_shell) {
        connect(m_shell, &TrayShell::trayMessage, this, &TrayIconControl::onTrayMessage);
        connect(m_shell, &TrayShell::notificationActivated, this,
                &TrayIconControl::notificationActivated);
    }

    m_clearTimer.setSingleShot(true);
    m_clearTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_clearTimer, &QTimer::timeout, this, &TrayIconControl::clearBalloon);
}

TrayIconControl::~TrayIconControl()
{
    if (m_inTray)
        setInTray(false);
}

void TrayIconControl::setInTray(bool inTray)
{
    if (inTray == m_inTray)
        return;
    if (inTray) {
        if (m_userMode) {
            addTrayIcon(m_trayTip, m_trayIcon);
            m_iconAdded = true;
        }
    } else if (m_iconAdded) {
        removeTrayIcon();
        m_iconAdded = false;
    }
    m_inTray = inTray;
    emit propertyChanged(QStringLiteral("InTray"));
}

void TrayIconControl::setTrayTip(const QString& tip)
{
    if (m_iconAdded) {
        NotifyIconRecord record = newRecord();
        record.uFlags = NifTip;
        record.szTip = cutToField(tip, kTipChars);
        send(NimModify, record);
    }
    m_trayTip = tip;
    emit propertyChanged(QStringLiteral("TrayTip"));
}

void TrayIconControl::setTrayIcon(const QVariant& icon)
{
    if (icon.metaType() != QMetaType::fromType<QIcon>())
        return;
    const QIcon picture = icon.value<QIcon>();
    if (picture.isNull())
        return;
    if (m_iconAdded) {
        NotifyIconRecord record = newRecord();
        record.uFlags = NifIcon;
        record.hIcon = picture;
        send(NimModify, record);
    }
    m_trayIcon = picture;
    update();
    emit propertyChanged(QStringLiteral("TrayIcon"));
}

void TrayIconControl::showBalloon(const QString& text, const QString& title, int seconds,
                                  bool showOnce, unsigned infoFlags)
{
    if (seconds > kMaxBalloonSeconds)
        throw std::overflow_error("ShowBalloon: ShowTimer " + std::to_string(seconds) +
                                  " seconds does not fit in milliseconds");
    if (showOnce && m_showOnceCount >= 1)
        return;
    // Where the desktop cannot show a balloon there is nothing to show or to clear. A desktop
    // without a notification area may still have a notification service: the shell decides.
    if (!m_shell || !m_shell->supportsMessages())
        return;

    // This balloon replaces the one a notification may have stood for.
    m_balloonTag.reset();
    NotifyIconRecord record = newRecord();
    record.uFlags = NifInfo;
    record.szInfoTitle = cutToField(title, kInfoTitleChars);
    record.szInfo = cutToField(text, kInfoChars);
    record.uTimeout = seconds > 0 ? unsigned(seconds) * 1000u : 0u;
    record.dwInfoFlags = infoFlags;
    send(NimModify, record);
    m_balloonShowing = true;
    if (showOnce)
        ++m_showOnceCount;

    // This balloon replaces any earlier one, so an earlier clearing would now hit this one.
    m_clearTimer.stop();
    if (seconds <= 0)
        return;

    // No waiting here: the caller goes on and the timer clears the balloon if the desktop has
    // not reported it gone by then.
    m_clearRecord = record;
    m_clearRecord.szInfo.clear();
    m_clearRecord.szInfoTitle.clear();
    m_clearDeadline = QDeadlineTimer(qint64(seconds) * 1000, Qt::PreciseTimer);
    m_clearTimer.start(int(m_clearDeadline.remainingTime()));
}

void TrayIconControl::showNotification(quint64 tag, const TrayNotification& notification)
{
    if (!m_shell)
        return;
    if (m_shell->showNotification(tag, notification) || !m_shell->supportsMessages())
        return;
    const int seconds = int(qMin(notification.timeoutMs / 1000, unsigned(kMaxBalloonSeconds)));
    showBalloon(notification.text, notification.title, seconds, false,
                notification.failure ? NiifError : NiifNone);
    m_balloonTag = tag;
}

void TrayIconControl::setContextMenu(QMenu* menu)
{
    if (m_shell)
        m_shell->setContextMenu(menu);
}

bool TrayIconControl::isTrayAvailable() const
{
    return m_shell && m_shell->isAvailable();
}

void TrayIconControl::initProperties()
{
    setInTray(false);
    setTrayTip(kDefaultTrayTip);
    setTrayIcon(QVariant::fromValue(m_trayIcon));
}

void TrayIconControl::readProperties(const PropertyBag& bag)
{
    // "InTray" first: a stored true adds the icon with what the control holds now, and the two
    // reads that follow update it in place.
    setInTray(bag.readProperty(QStringLiteral("InTray"), false).toBool());
    setTrayIcon(bag.readProperty(QStringLiteral("TrayIcon"), QVariant::fromValue(m_trayIcon)));
    setTrayTip(bag.readProperty(QStringLiteral("TrayTip"), kDefaultTrayTip).toString());
}

void TrayIconControl::writeProperties(PropertyBag& bag) const
{
    bag.writeProperty(QStringLiteral("InTray"), m_inTray);
    bag.writeProperty(QStringLiteral("TrayIcon"), QVariant::fromValue(m_trayIcon));
    bag.writeProperty(QStringLiteral("TrayTip"), m_trayTip);
}

void TrayIconControl::onTrayMessage(int code, int id)
{
    switch (code) {
    case WmMouseMove:
        emit mouseMoved(id);
        break;
    case WmLButtonDown:
        emit mousePressed(1, id);
        break;
    case WmLButtonUp:
        emit mouseReleased(1, id);
        break;
    case WmLButtonDblClk:
        emit mouseDoubleClicked(1, id);
        break;
    case WmRButtonDown:
        emit mousePressed(2, id);
        break;
    case WmRButtonUp:
        emit mouseReleased(2, id);
        break;
    case WmRButtonDblClk:
        emit mouseDoubleClicked(2, id);
        break;
    default:
        if (isBalloonReport(code)) {
            m_balloonShowing = false;
            m_clearTimer.stop();
            const std::optional<quint64> tag = std::exchange(m_balloonTag, std::nullopt);
            if (code == NinBalloonUserClick) {
                emit balloonClicked(id);
                if (tag)
                    emit notificationActivated(*tag, kDefaultAction);
            }
        }
        break;
    }
}

void TrayIconControl::paintEvent(QPaintEvent*)
{
    if (m_trayIcon.isNull())
        return;
    QPainter painter(this);
    m_trayIcon.paint(&painter, rect());
}

NotifyIconRecord TrayIconControl::newRecord() const
{
    NotifyIconRecord record;
    record.uID = m_iconId;
    return record;
}

void TrayIconControl::send(int message, const NotifyIconRecord& record)
{
    if (m_shell)
        m_shell->notify(message, record);
}

void TrayIconControl::addTrayIcon(const QString& tip, const QIcon& icon)
{
    NotifyIconRecord record = newRecord();
    if (!icon.isNull()) {
        record.hIcon = icon;
        record.uFlags |= NifIcon;
        m_trayIcon = icon;
    }
    if (!tip.isEmpty()) {
        record.szTip = cutToField(tip, kTipChars);
        record.uFlags |= NifTip;
        m_trayTip = tip;
    }
    record.uCallbackMessage = kCallbackMessage;
    record.uFlags |= NifMessage;
    send(NimAdd, record);
}

void TrayIconControl::removeTrayIcon()
{
    send(NimDelete, newRecord());
}

void TrayIconControl::clearBalloon()
{
    if (!m_balloonShowing)
        return;
    // A timer may come a little early; the deadline on the monotonic clock decides.
    if (!m_clearDeadline.hasExpired()) {
        m_clearTimer.start(int(qMax<qint64>(1, m_clearDeadline.remainingTime())));
        return;
    }
    // Left showing: the desktop's report of the cleared balloon resets it.
    send(NimModify, m_clearRecord);
}

} // namespace corvanta::tray
