#include "trayiconcontrol.h"

#include <QPainter>
#include <stdexcept>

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
    return code == tray::NinBalloonHide || code == tray::NinBalloonTimeout ||
           code == tray::NinBalloonUserClick;
}

} // namespace

TrayIconControl::TrayIconControl(TrayShell* shell, QWidget* parent)
    : QWidget(parent), m_shell(shell)
{
    setFixedSize(kFaceSize, kFaceSize);
    // The face only matters to a designer; at run time the icon lives in the tray.
    hide();
    if (m_shell)
        connect(m_shell, &TrayShell::trayMessage, this, &TrayIconControl::OnTrayMessage);

    m_clearTimer.setSingleShot(true);
    m_clearTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_clearTimer, &QTimer::timeout, this, &TrayIconControl::clearBalloon);
}

TrayIconControl::~TrayIconControl()
{
    if (m_inTray)
        setInTray(false);
}

void TrayIconControl::setInTray(bool Show)
{
    if (Show == m_inTray)
        return;
    if (Show) {
        if (m_userMode) {
            AddTrayIcon(m_trayTip, m_trayIcon);
            m_iconAdded = true;
        }
    } else if (m_iconAdded) {
        DeleteTrayIcon();
        m_iconAdded = false;
    }
    m_inTray = Show;
    emit propertyChanged(QStringLiteral("InTray"));
}

void TrayIconControl::setTrayTip(const QString& Tip)
{
    if (m_iconAdded) {
        NotifyIconRecord record = newRecord();
        record.uFlags = tray::NifTip;
        record.szTip = cutToField(Tip, tray::kTipChars);
        send(tray::NimModify, record);
    }
    m_trayTip = Tip;
    emit propertyChanged(QStringLiteral("TrayTip"));
}

void TrayIconControl::setTrayIcon(const QVariant& Icon)
{
    if (Icon.metaType() != QMetaType::fromType<QIcon>())
        return;
    const QIcon icon = Icon.value<QIcon>();
    if (icon.isNull())
        return;
    if (m_iconAdded) {
        NotifyIconRecord record = newRecord();
        record.uFlags = tray::NifIcon;
        record.hIcon = icon;
        send(tray::NimModify, record);
    }
    m_trayIcon = icon;
    update();
    emit propertyChanged(QStringLiteral("TrayIcon"));
}

void TrayIconControl::ShowBalloon(const QString& Tip, const QString& sTitle, int ShowTimer,
                                  bool ShowOnce, unsigned InfoFlags)
{
    if (ShowTimer > kMaxShowTimer)
        throw std::overflow_error("ShowBalloon: ShowTimer " + std::to_string(ShowTimer) +
                                  " seconds does not fit in milliseconds");
    if (ShowOnce && m_showOnceCount >= 1)
        return;
    // Where the desktop cannot show a balloon there is nothing to show or to clear. A desktop
    // without a notification area may still have a notification service: the shell decides.
    if (!m_shell || !m_shell->supportsMessages())
        return;

    NotifyIconRecord record = newRecord();
    record.uFlags = tray::NifInfo;
    record.szInfoTitle = cutToField(sTitle, tray::kInfoTitleChars);
    record.szInfo = cutToField(Tip, tray::kInfoChars);
    record.uTimeout = ShowTimer > 0 ? unsigned(ShowTimer) * 1000u : 0u;
    record.dwInfoFlags = InfoFlags;
    send(tray::NimModify, record);
    m_balloonShowing = true;
    if (ShowOnce)
        ++m_showOnceCount;

    // This balloon replaces any earlier one, so an earlier clearing would now hit this one.
    m_clearTimer.stop();
    if (ShowTimer <= 0)
        return;

    // No waiting here: the caller goes on and the timer clears the balloon if the desktop has
    // not reported it gone by then.
    m_clearRecord = record;
    m_clearRecord.szInfo.clear();
    m_clearRecord.szInfoTitle.clear();
    m_clearDeadline = QDeadlineTimer(qint64(ShowTimer) * 1000, Qt::PreciseTimer);
    m_clearTimer.start(int(m_clearDeadline.remainingTime()));
}

void TrayIconControl::setContextMenu(QMenu* menu)
{
    if (m_shell)
        m_shell->setContextMenu(menu);
}

bool TrayIconControl::TrayAvailable() const
{
    return m_shell && m_shell->isAvailable();
}

void TrayIconControl::InitProperties()
{
    setInTray(false);
    setTrayTip(kDefaultTrayTip);
    setTrayIcon(QVariant::fromValue(m_trayIcon));
}

void TrayIconControl::ReadProperties(const PropertyBag& PropBag)
{
    // "InTray" first: a stored true adds the icon with what the control holds now, and the two
    // reads that follow update it in place.
    setInTray(PropBag.ReadProperty(QStringLiteral("InTray"), false).toBool());
    setTrayIcon(PropBag.ReadProperty(QStringLiteral("TrayIcon"), QVariant::fromValue(m_trayIcon)));
    setTrayTip(PropBag.ReadProperty(QStringLiteral("TrayTip"), kDefaultTrayTip).toString());
}

void TrayIconControl::WriteProperties(PropertyBag& PropBag) const
{
    PropBag.WriteProperty(QStringLiteral("InTray"), m_inTray);
    PropBag.WriteProperty(QStringLiteral("TrayIcon"), QVariant::fromValue(m_trayIcon));
    PropBag.WriteProperty(QStringLiteral("TrayTip"), m_trayTip);
}

void TrayIconControl::OnTrayMessage(int code, int Id)
{
    switch (code) {
    case tray::WmMouseMove:
        emit MouseMove(Id);
        break;
    case tray::WmLButtonDown:
        emit MouseDown(1, Id);
        break;
    case tray::WmLButtonUp:
        emit MouseUp(1, Id);
        break;
    case tray::WmLButtonDblClk:
        emit MouseDblClick(1, Id);
        break;
    case tray::WmRButtonDown:
        emit MouseDown(2, Id);
        break;
    case tray::WmRButtonUp:
        emit MouseUp(2, Id);
        break;
    case tray::WmRButtonDblClk:
        emit MouseDblClick(2, Id);
        break;
    default:
        if (isBalloonReport(code)) {
            m_balloonShowing = false;
            m_clearTimer.stop();
            if (code == tray::NinBalloonUserClick)
                emit balloonClicked(Id);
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

void TrayIconControl::AddTrayIcon(const QString& tip, const QIcon& icon)
{
    NotifyIconRecord record = newRecord();
    if (!icon.isNull()) {
        record.hIcon = icon;
        record.uFlags |= tray::NifIcon;
        m_trayIcon = icon;
    }
    if (!tip.isEmpty()) {
        record.szTip = cutToField(tip, tray::kTipChars);
        record.uFlags |= tray::NifTip;
        m_trayTip = tip;
    }
    record.uCallbackMessage = tray::kCallbackMessage;
    record.uFlags |= tray::NifMessage;
    send(tray::NimAdd, record);
}

void TrayIconControl::DeleteTrayIcon()
{
    send(tray::NimDelete, newRecord());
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
    send(tray::NimModify, m_clearRecord);
}
