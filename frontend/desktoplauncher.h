#pragma once

// Opens addresses and files with the desktop's default handler; tests record instead.

#include <QObject>
#include <QUrl>

namespace corvanta::frontend {

class DesktopLauncher : public QObject
{
    Q_OBJECT

public:
    ~DesktopLauncher() override = default;
    // False when the launch failed at once (no handler could be started), failureReason()
    // saying why. A handler that starts and then reports failure is told later by openFailed.
    virtual bool open(const QUrl& url) = 0;
    // Why the last open() that returned false failed, worded as openFailed's reason.
    QString failureReason() const { return m_failureReason; }

signals:
    // reason is a plain sentence without a final stop, e.g. "no application opens it".
    void openFailed(const QUrl& url, const QString& reason);

protected:
    QString m_failureReason;
};

// The desktop's own opener (xdg-open on Linux), whose exit status is watched so a failure is
// seen by the user instead of only on standard error.
class QtDesktopLauncher final : public DesktopLauncher
{
    Q_OBJECT

public:
    bool open(const QUrl& url) override;
};

} // namespace corvanta::frontend
