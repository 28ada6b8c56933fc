#pragma once

// TrayIconControl: one icon in the desktop's notification area for its host window. It keeps the
// icon's picture and tool tip, turns the icon's mouse messages into events and shows balloons.
// All contact with the desktop goes through a TrayShell.

#include "trayshell.h"

#include <QDeadlineTimer>
#include <QIcon>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QWidget>
#include <optional>

namespace corvanta::tray {

// The host's store for a control's persisted properties, read and written by name; the host
// brings its own.
class PropertyBag
{
public:
    virtual ~PropertyBag() = default;

    // The stored value, or defaultValue when the name is not stored.
    virtual QVariant readProperty(const QString& name, const QVariant& defaultValue) const = 0;
    virtual void writeProperty(const QString& name, const QVariant& value) = 0;
};

class TrayIconControl : public QWidget
{
    Q_OBJECT
    // The properties carry the names they are persisted under.
    Q_PROPERTY(bool InTray READ isInTray WRITE setInTray)
    Q_PROPERTY(QString TrayTip READ trayTip WRITE setTrayTip)

public:
    // The tip a newly placed control gets, and the one read when none is stored.
    static inline const QString kDefaultTrayTip = QStringLiteral("Telnet Server");
    // The longest balloon time in seconds whose milliseconds fit a signed 32-bit integer.
    static constexpr int kMaxBalloonSeconds = 2147483;

    // The shell is not owned; it may go first (the control then sends nothing).
    explicit TrayIconControl(TrayShell* shell, QWidget* parent = nullptr);
    ~TrayIconControl() override;

    // Whether the host wants the icon in the tray; true adds it (in user mode), false takes it
    // out.
    bool isInTray() const { return m_inTray; }
    void setInTray(bool inTray);

    QString trayTip() const { return m_trayTip; }
    void setTrayTip(const QString& tip);

    // The icon in the tray and on the control's face; a null QIcon while there is none.
    QIcon trayIcon() const { return m_trayIcon; }
    // Takes a QVariant holding a QIcon. Anything else (nothing, a null icon, a QPixmap or
    // QImage) is not an icon and is ignored without a word.
    void setTrayIcon(const QVariant& icon);

    // Shows a balloon next to the icon and returns at once. Above 0 seconds the balloon is
    // cleared after that time unless the desktop reports it gone first; 0 or less leaves it to
    // the desktop. With showOnce, only the first such call of this instance shows anything.
    // infoFlags picks the balloon's icon (NiifError for a failure).
    // Throws std::overflow_error when seconds exceeds kMaxBalloonSeconds.
    void showBalloon(const QString& text, const QString& title, int seconds = 0,
                     bool showOnce = false, unsigned infoFlags = NiifNone);

    // A notification of its own (TrayShell::showNotification). Where the desktop shows none,
    // a balloon stands for it, and a click on that balloon comes back as its default action.
    void showNotification(quint64 tag, const TrayNotification& notification);

    // The icon's menu, handed to the desktop; not owned.
    void setContextMenu(QMenu* menu);

    // Whether the desktop has a notification area: a host hides its window into the tray
    // only then, otherwise the user would have no way back.
    bool isTrayAvailable() const;

    int iconId() const { return m_iconId; }
    bool isIconAdded() const { return m_iconAdded; }
    bool isBalloonShowing() const { return m_balloonShowing; }
    int showOnceCount() const { return m_showOnceCount; }

    // A host being designed keeps the icon out of the tray. Our hosts always run.
    bool isUserMode() const { return m_userMode; }
    void setUserMode(bool userMode) { m_userMode = userMode; }

    // The host's calls for the persisted properties "InTray", "TrayIcon" and "TrayTip".
    void initProperties();
    void readProperties(const PropertyBag& bag);
    void writeProperties(PropertyBag& bag) const;

public slots:
    // One callback code from the shell: mouse messages become events, balloon reports end
    // the balloon.
    void onTrayMessage(int code, int id);

signals:
    // button: 1 left, 2 right.
    void mouseMoved(int id);
    void mousePressed(short button, int id);
    void mouseReleased(short button, int id);
    void mouseDoubleClicked(short button, int id);
    // The user clicked the balloon (or the notification that stood for it).
    void balloonClicked(int id);
    // An action of the notification shown with tag (kDefaultAction: a click on it).
    void notificationActivated(quint64 tag, const QString& actionKey);
    // A persisted property changed, so that the host can store it.
    void propertyChanged(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    NotifyIconRecord newRecord() const;
    void send(int message, const NotifyIconRecord& record);
    void addTrayIcon(const QString& tip, const QIcon& icon);
    void removeTrayIcon();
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
    // The notification the balloon showing stands for.
    std::optional<quint64> m_balloonTag;
};

} // namespace corvanta::tray
