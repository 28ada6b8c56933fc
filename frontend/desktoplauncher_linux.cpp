#include "desktoplauncher.h"

#include <QProcess>
#include <QStandardPaths>

namespace corvanta::frontend {

namespace {

// xdg-open's documented exit statuses.
QString exitStatusReason(int status)
{
    switch (status) {
    case 2:
        return QStringLiteral("it does not exist");
    case 3:
        return QStringLiteral("no application to open it was found (is xdg-utils installed?)");
    case 4:
        return QStringLiteral("the application that opens it failed");
    default:
        return QStringLiteral("xdg-open ended with status %1").arg(status);
    }
}

} // namespace

bool QtDesktopLauncher::open(const QUrl& url)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        m_failureReason = QStringLiteral("xdg-open was not found (is xdg-utils installed?)");
        return false;
    }
    // Watched rather than detached: QDesktopServices starts xdg-open detached and so calls a
    // launch that later fails a success. The handler that xdg-open starts is its own child
    // and outlives this process.
    auto* process = new QProcess(this);
    process->setProgram(opener);
    process->setArguments({url.isLocalFile() ? url.toLocalFile() : url.toString()});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this,
            [this, process, url](int status, QProcess::ExitStatus how) {
                process->deleteLater();
                if (how != QProcess::NormalExit)
                    emit openFailed(url, QStringLiteral("xdg-open crashed"));
                else if (status != 0)
                    emit openFailed(url, exitStatusReason(status));
            });
    process->start();
    if (!process->waitForStarted()) {
        m_failureReason =
            QStringLiteral("xdg-open could not be started: ") + process->errorString();
        delete process;
        return false;
    }
    return true;
}

} // namespace corvanta::frontend
