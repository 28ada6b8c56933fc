// The window on a desktop: the tray icon's menu and a tip that tells what is going on, the
// folders and archives that the results list and the notifications open, and the extraction
// running now.

#include "apptitle.h"
#include "desktoplauncher.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "product.h"
#include "trayiconcontrol.h"
#include "trayshell.h"

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QUrl>

namespace corvanta::frontend {

namespace {

// An extraction that takes longer than this gets its row (and the tip its line) at once.
constexpr int kExtractingRowDelayMs = 500;
// Of the tip's characters, what a file name being extracted may take.
constexpr int kTipFileNameChars = 40;

const QChar kEllipsis(0x2026);

// The text shortened in the middle to at most maxChars characters, so both ends (the start
// of a path and its last names) stay readable.
QString elideMiddle(const QString& text, int maxChars)
{
    if (text.size() <= maxChars)
        return text;
    if (maxChars <= 1)
        return QString(kEllipsis).left(maxChars);
    const int kept = maxChars - 1;
    QString head = text.left(kept / 2);
    QString tail = text.right(kept - kept / 2);
    if (!head.isEmpty() && head.back().isHighSurrogate())
        head.chop(1);
    if (!tail.isEmpty() && tail.front().isLowSurrogate())
        tail.remove(0, 1);
    return head + kEllipsis + tail;
}

int percentOf(qint64 done, qint64 total)
{
    return total > 0 ? int(qBound(qint64(0), done * 100 / total, qint64(100))) : 0;
}

} // namespace

void MainWindow::setUpDesktopIntegration()
{
    connect(m_resultsList, &ResultsList::openFolderRequested, this, &MainWindow::openFolder);
    connect(m_resultsList, &ResultsList::showArchiveRequested, this,
            &MainWindow::showArchiveInFolder);
    connect(m_monitor, &core::Monitor::extractionProgress, this, &MainWindow::onExtractionProgress);
    connect(m_monitor, &core::Monitor::stateChanged, this, &MainWindow::updateTrayTip);
    // After the monitor has taken the new folder.
    connect(m_folderBox, &QLineEdit::textChanged, this, &MainWindow::updateTrayTip);

    m_extractingRowTimer = new QTimer(this);
    m_extractingRowTimer->setSingleShot(true);
    m_extractingRowTimer->setInterval(kExtractingRowDelayMs);
    connect(m_extractingRowTimer, &QTimer::timeout, this, &MainWindow::showExtractingRow);

    buildTrayMenu();
}

QString MainWindow::trayTipText() const
{
    // The tray cuts a tip at its field size: the folder gives way, in its middle, so the
    // product, the state and the extraction line always show whole.
    QString extracting;
    if (m_runningShown) {
        extracting =
            QStringLiteral("Extracting %1: %2%")
                .arg(elideMiddle(QFileInfo(m_runningArchive).fileName(), kTipFileNameChars))
                .arg(qMax(0, m_runningPercent));
    }
    QString state = QStringLiteral("Monitoring off");
    if (m_monitor->isOn()) {
        const QString prefix = QStringLiteral("Monitoring on: ");
        const qsizetype room = tray::kTipChars - core::kProductName.size() - 1 - prefix.size() -
                               (extracting.isEmpty() ? 0 : extracting.size() + 1);
        state = prefix + elideMiddle(m_monitor->folder(), int(qMax<qsizetype>(1, room)));
    }
    QString tip = core::kProductName + u'\n' + state;
    if (!extracting.isEmpty())
        tip += u'\n' + extracting;
    return tip;
}

void MainWindow::updateTrayTip()
{
    if (m_unloaded || !m_trayIcon->isInTray())
        return;
    const QString tip = trayTipText();
    if (tip != m_trayIcon->trayTip())
        m_trayIcon->setTrayTip(tip);
}

void MainWindow::buildTrayMenu()
{
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("trayMenu"));
    m_showHideAction = m_trayMenu->addAction(QString(), this, [this] {
        if (isVisible() && !(windowState() & Qt::WindowMinimized))
            hide(); // into the tray, from where the icon brings it back
        else
            bringToFront();
    });
    m_switchAction = m_trayMenu->addAction(QString(), this, &MainWindow::onMonitorSwitchClicked);
    m_trayMenu->addAction(QStringLiteral("View Log"), this, &MainWindow::onViewLogClicked);
    m_trayMenu->addSeparator();
    // Quitting is closing: the whole closing sequence runs.
    m_trayMenu->addAction(QStringLiteral("Quit"), this, &QWidget::close);

    connect(m_trayMenu, &QMenu::aboutToShow, this, &MainWindow::updateTrayMenu);
    connect(m_monitor, &core::Monitor::stateChanged, this, &MainWindow::updateTrayMenu);
    updateTrayMenu();
    m_trayIcon->setContextMenu(m_trayMenu);
}

void MainWindow::updateTrayMenu()
{
    const bool shown = isVisible() && !(windowState() & Qt::WindowMinimized);
    m_showHideAction->setText(shown ? QStringLiteral("Hide window")
                                    : QStringLiteral("Show window"));
    m_switchAction->setText(m_monitor->isOn() ? QStringLiteral("Turn Off")
                                              : QStringLiteral("Turn On"));
}

void MainWindow::openFolder(const QString& folder)
{
    if (m_unloaded || folder.isEmpty())
        return;
    if (!QFileInfo(folder).isDir()) {
        m_services.messageBoxes.warning(
            core::applicationTitle(),
            QStringLiteral("The folder \"%1\" cannot be opened: it no longer exists.").arg(folder));
        return;
    }
    if (!m_services.launcher.open(QUrl::fromLocalFile(folder)))
        m_services.messageBoxes.warning(
            core::applicationTitle(),
            QStringLiteral(
                "The folder \"%1\" cannot be opened: the desktop has no program to open it.")
                .arg(folder));
}

void MainWindow::showArchiveInFolder(const QString& archive)
{
    openFolder(QFileInfo(archive).absolutePath());
}

void MainWindow::onExtractionProgress(const QString& archive, qint64 done, qint64 total)
{
    if (m_unloaded)
        return;
    if (archive != m_runningArchive) {
        // A new extraction: its row waits to see whether it is a quick one.
        finishRunningExtraction();
        m_runningArchive = archive;
        m_extractingRowTimer->start();
    }
    const int percent = percentOf(done, total);
    if (percent == m_runningPercent)
        return;
    m_runningPercent = percent;
    if (m_runningShown) {
        m_resultsList->showProgress(percent);
        updateTrayTip();
    }
}

void MainWindow::showExtractingRow()
{
    if (m_unloaded || m_runningArchive.isEmpty())
        return;
    m_resultsList->addExtracting(m_runningArchive, qMax(0, m_runningPercent));
    m_runningShown = true;
    updateTrayTip();
}

void MainWindow::finishRunningExtraction()
{
    m_extractingRowTimer->stop();
    const bool wasShown = m_runningShown;
    m_runningArchive.clear();
    m_runningPercent = -1;
    m_runningShown = false;
    if (wasShown)
        updateTrayTip();
}

} // namespace corvanta::frontend
