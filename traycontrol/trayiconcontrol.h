#pragma once

// TrayIconControl: one icon in the desktop's notification area for its host window. It keeps the
// icon's picture and tool tip, turns the icon's mouse messages into events and shows balloons.
// All contact with the desktop goes through a TrayShell.

#include "propertybag.h"
#include "trayshell.h"

#include <QDeadlineTimer>
#include <QIcon>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class TrayIconControl : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool InTray READ InTray WRITE setInTray)
    Q_PROPERTY(QString TrayTip READ TrayTip WRITE setTrayTip)

public:
    // The tip a newly placed control gets, and the one read when none is stored.
    static inline const QString kDefaultTrayTip = QStringLiteral("Telnet Server");
    // The longest ShowTimer whose milliseconds fit a signed 32-bit integer.
    static constexpr int kMaxShowTimer = 2147483;

    // The shell is not owned; it may go first (the control then sends nothing).
    explicit TrayIconControl(TrayShell* shell, QWidget* parent = nullptr);
    ~TrayIconControl() override;

    // Whether the host wants the icon in the tray; true adds it (in user mode), false takes it
    // out.
    bool InTray() const { return m_inTray; }
    void setInTray(bool Show);

    QString TrayTip() const { return m_trayTip; }
    void setTrayTip(const QString& Tip);

    // The icon in the tray and on the control's face; a null QIcon while there is none.
    QIcon TrayIcon() const { return m_trayIcon; }
    // Takes a QVariant holding a QIcon. Anything else (nothing, a null icon, a QPixmap or
    // QImage) is not an icon and is ignored without a word.
    void setTrayIcon(const QVariant& Icon);

    // Shows a balloon next to the icon and returns at once. ShowTimer is in seconds: above 0
    // the balloon is cleared after that time unless the desktop reports it gone first; 0 or
    // less leaves it to the desktop. With ShowOnce, only the first such call of this instance
    // shows anything. InfoFlags picks the balloon's icon (tray::NiifError for a failure).
    // Throws std::overflow_error when ShowTimer exceeds kMaxShowTimer.
    void ShowBalloon(const QString& Tip, const QString& sTitle, int ShowTimer = 0,
                     bool ShowOnce = false, unsigned InfoFlags = tray::NiifNone);

    // The icon's menu, handed to the desktop; not owned.
    void setContextMenu(QMenu* menu);

    // Whether the desktop has a notification area: a host hides its window into the tray
    // only then, otherwise the user would have no way back.
    bool TrayAvailable() const;

    int IconId() const { return m_iconId; }
    bool IconAdded() const { return m_iconAdded; }
    bool BalloonShowing() const { return m_balloonShowing; }
    int ShowOnceCount() const { return m_showOnceCount; }

    // A host being designed keeps the icon out of the tray. Our hosts always run.
    bool UserMode() const { return m_userMode; }
    void setUserMode(bool userMode) { m_userMode = userMode; }

    // The host's calls for the persisted properties "InTray", "TrayIcon" and "TrayTip".
    void InitProperties();
    void ReadProperties(const PropertyBag& PropBag);
    void WriteProperties(PropertyBag& PropBag) const;

public slots:
    // One callback code from the shell: mouse messages become events, balloon reports end
    // the balloon.
    void OnTrayMessage(int code, int Id);

signals:
    void MouseMove(int Id);
    void MouseDown(short Button, int Id);
    void MouseUp(short Button, int Id);
    void MouseDblClick(short Button, int Id);
    // The user clicked the balloon (or the notification that stood for it).
    void balloonClicked(int Id);
    // A persisted property changed, so that the host can store it.
    void propertyChanged(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NotifyIconRecord newRecord() const;
    void send(int message, const NotifyIconRecord& record);
    void AddTrayIcon(const QString& tip, const QIcon& icon);
    void DeleteTrayIcon();
    void clearBalloon();

    QPointer<TrayShell> m_shell;
    bool m_inTray = false;
    QString m_trayTip;
    QIcon m_trayIcon;
    int m_iconId = 0;
    bool m_iconAdded = false;
    bool m_balloonShowing = false;
    int m_showOnceCount = 0;
    bool m_userMode = true;

    // Clearing of the last balloon shown with a time: the record it was shown with, and a
    // deadline on the monotonic clock.
    QTimer m_clearTimer;
    QDeadlineTimer m_clearDeadline;
    NotifyIconRecord m_clearRecord;
};
