#pragma once

// Notifier: every notification the window shows goes through it. It asks the desktop's
// notification service first and lets the tray icon's balloon stand for it where there is
// none, sums up a burst (core::NotificationBatch), and turns a click or an action on what it
// showed back into the request that notification stood for.

#include "monitor.h"

#include <QObject>
#include <QString>
#include <functional>
#include <map>

namespace corvanta::tray {
class TrayIconControl;
} // namespace corvanta::tray

namespace corvanta::core {
class NotificationBatch;
} // namespace corvanta::core

namespace corvanta::frontend {

class Notifier : public QObject
{
    Q_OBJECT

public:
    // The tray icon is not owned and outlives the notifier (both are the window's children).
    Notifier(tray::TrayIconControl* trayIcon, std::function<QDateTime()> clock,
             QObject* parent = nullptr);
    ~Notifier() override;

    // A finished extraction: its own notification, or a part of a burst's summary.
    void notifyExtraction(const core::ExtractionOutcome& outcome);

    enum class Notice
    {
        Information,
        Failure
    };
    // A message of the monitor with nothing to open: a balloon.
    void showNotice(const QString& message, Notice notice);
    // A balloon shown once in a run, however often asked.
    void showHintOnce(const QString& text, int seconds);

signals:
    // What a click or an action on a notification asks for.
    void openFolderRequested(const QString& folder);
    void showArchiveRequested(const QString& archive);
    void passwordRequested(const QString& archive);
    void windowRequested();

private:
    void showOne(const core::ExtractionOutcome& outcome);
    void showSummary(const QString& text, int succeeded, int failed);
    void onActivated(quint64 tag, const QString& actionKey);

    tray::TrayIconControl* m_trayIcon;
    core::NotificationBatch* m_batch;
    // What each notification shown stands for, by its tag; the oldest are forgotten.
    struct NotifiedArchive
    {
        QString archive; // empty for a burst's summary
        QString folder;  // what "Open folder" opens
        bool wantsPassword = false;
    };
    std::map<quint64, NotifiedArchive> m_notified;
    quint64 m_nextTag = 1;
};

} // namespace corvanta::frontend
