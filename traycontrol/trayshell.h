#pragma once

// The seam between the tray icon control and the desktop's notification area. The control
// sends the notify requests (add, modify, delete) with one record each; the shell delivers
// the mouse and balloon callback codes back.

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <utility>

class QMenu;

namespace corvanta::tray {

// The values of the system's notify interface. Mixed-case names, so they never meet the
// Windows headers' macros of the same meaning.

// Notify requests.
enum NotifyMessage : int
{
    NimAdd = 0,
    NimModify = 1,
    NimDelete = 2
};

// Which fields of the record count.
enum NotifyFlag : unsigned
{
    NifMessage = 1,
    NifIcon = 2,
    NifTip = 4,
    NifInfo = 16
};

// The balloon's icon (the record's dwInfoFlags).
enum InfoFlag : unsigned
{
    NiifNone = 0,
    NiifInfo = 1,
    NiifWarning = 2,
    NiifError = 3
};

// The callback message the control asks for when adding (WM_USER + 101).
inline constexpr unsigned kCallbackMessage = 1125;

// Callback codes: mouse messages over the icon and balloon notifications.
enum CallbackCode : int
{
    WmMouseMove = 512,
    WmLButtonDown = 513,
    WmLButtonUp = 514,
    WmLButtonDblClk = 515,
    WmRButtonDown = 516,
    WmRButtonUp = 517,
    WmRButtonDblClk = 518,
    WmMButtonDown = 519,
    WmMButtonUp = 520,
    WmMButtonDblClk = 521,
    NinBalloonHide = 1027,
    NinBalloonTimeout = 1028,
    NinBalloonUserClick = 1029,
};

// Longest texts that reach the shell: the record's fixed fields keep one place for the NUL.
inline constexpr int kTipChars = 127;
inline constexpr int kInfoChars = 255;
inline constexpr int kInfoTitleChars = 63;

// The fields of the notify record that matter here. The control cuts the texts to their
// field sizes before sending, so every shell sees what the system's own would.
struct NotifyIconRecord
{
    int uID = 0;
    unsigned uFlags = 0;
    unsigned uCallbackMessage = 0;
    QIcon hIcon;
    QString szTip;
    QString szInfo;
    unsigned uTimeout = 0; // milliseconds
    QString szInfoTitle;
    unsigned dwInfoFlags = NiifNone; // the balloon's icon
};

// A notification of its own, one per event: it never replaces another.
struct TrayNotification
{
    QString title;
    QString text;
    bool failure = false;   // the error icon; the urgency stays normal, as it can wait
    unsigned timeoutMs = 0; // 0 leaves the time to the desktop
    // Buttons, as action key and label, where the desktop shows them. A click on the
    // notification itself is the action "default".
    QList<std::pair<QString, QString>> actions;
};

inline const QString kDefaultAction = QStringLiteral("default");

class TrayShell : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Whether the desktop has a notification area at all.
    virtual bool isAvailable() const = 0;
    // Whether balloons can be shown, with or without a notification area.
    virtual bool supportsMessages() const = 0;
    // One request (NimAdd, NimModify or NimDelete). The result is not reported.
    virtual void notify(int message, const NotifyIconRecord& record) = 0;
    // The menu the icon offers (a right click, or however the desktop opens it); not owned.
    // A shell without menus ignores it.
    virtual void setContextMenu(QMenu* menu) { Q_UNUSED(menu); }
    // Shows a notification of its own, which comes back with tag when one of its actions is
    // taken. False where the desktop cannot show one (no notification service): the caller
    // shows a balloon instead.
    virtual bool showNotification(quint64 tag, const TrayNotification& notification)
    {
        Q_UNUSED(tag);
        Q_UNUSED(notification);
        return false;
    }

signals:
    // A mouse message or balloon notification (512-518, 1027-1029) for the icon `id`.
    void trayMessage(int code, int id);
    // An action of the notification shown with tag was taken (kDefaultAction: a
    // click).
    void notificationActivated(quint64 tag, const QString& actionKey);
};

} // namespace corvanta::tray
