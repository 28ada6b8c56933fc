// The window's side of monitoring: the switch hands clicks to the monitor, and the window
// shows what the monitor tells it (caption, rows, balloons, error reports). Nothing here
// waits for a process or a balloon.

#include "errorlabels.h"
#include "errortrap.h"
#include "exchangefiles.h"
#include "filehelpers.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "notifier.h"
#include "product.h"
#include "settingsstore.h"
#include "trayiconcontrol.h"

#include <QFileInfo>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidgetItem>

namespace corvanta::frontend {

namespace {

// "&" marks the mnemonic: Alt+T switches monitoring.
const QString kTurnOn = QStringLiteral("&Turn On");
const QString kTurnOff = QStringLiteral("&Turn Off");

} // namespace

void MainWindow::setUpMonitor()
{
    m_monitor = new core::Monitor(m_services.temporaryFolder, m_services.clock, this);
    m_monitor->setStateFile(m_services.stateFile);
    // Every stored choice at once; the controls shown from the same store hand on what a
    // person changes. One without a control (the settings file or the headless program's
    // --save sets it) that cannot be used is logged; "Sub" is reported as the window starts.
    QList<core::SettingProblem> problems;
    m_monitor->setOptions(m_choices.monitorOptions(&problems));
    for (const core::SettingProblem& problem : std::as_const(problems)) {
        if (problem.key != core::settings::kSub.key)
            qWarning("%s", qUtf8Printable(problem.text));
    }
    connect(m_monitor, &core::Monitor::stateChanged, this, &MainWindow::showMonitorState);
    setUpNotifications();
    connect(m_monitor, &core::Monitor::extractionFinished, this, &MainWindow::showExtraction);
    connect(m_monitor, &core::Monitor::monitoringStopped, this, &MainWindow::showMonitoringStopped);
    connect(m_monitor, &core::Monitor::noticeToShow, this, [this](const QString& message) {
        m_notifier->showNotice(message, Notifier::Notice::Information);
    });
    // Queued: a box is shown after the monitor has gone on, never in the middle of its work.
    connect(m_monitor, &core::Monitor::errorReported, this, &MainWindow::showMonitorErrorReport,
            Qt::QueuedConnection);
    // A report of a cause whose box is open is a log line instead of another box.
    m_services.messageBoxes.errorReports().setLogLine(
        [this](const QString& line) { core::appendTextLine(tempFile(exchange::kLogName), line); },
        m_services.clock);
}

void MainWindow::onMonitorSwitchClicked()
{
    switchMonitor(core::Monitor::Start::ByPerson);
}

void MainWindow::switchMonitor(core::Monitor::Start start)
{
    if (m_monitor->isOn()) {
        m_monitor->turnOff();
        return;
    }
    switch (m_monitor->turnOn(start)) {
    case core::Monitor::TurnOnResult::On:
    case core::Monitor::TurnOnResult::NoFolder:
        break;
    case core::Monitor::TurnOnResult::FolderMissing: {
        namespace labels = core::errorlabels::monitorswitch;
        core::ErrorTrap trap(m_services.messageBoxes, labels::kHandler,
                             core::ErrorReportForm::Short);
        trap.step(labels::kSayFolderMissing, [&] {
            m_services.messageBoxes.information(
                QStringLiteral("Folder does not exist. Please select another folder."));
        });
        break;
    }
    case core::Monitor::TurnOnResult::FolderNameUnusable:
        m_services.messageBoxes.information(core::folderNameRefusal(m_monitor->folder()));
        break;
    }
}

void MainWindow::resumeMonitoring()
{
    // Not a person's doing: what arrived while the program was closed is caught up on.
    if (m_choices.value(core::settings::kMonitoring))
        switchMonitor(core::Monitor::Start::Resumed);
}

void MainWindow::showMonitorState(bool on)
{
    m_browseButton->setEnabled(!on);
    m_monitorSwitch->setText(on ? kTurnOff : kTurnOn);
}

void MainWindow::showExtraction(const core::ExtractionOutcome& outcome)
{
    core::ErrorTrap trap(m_services.messageBoxes, core::errorlabels::resultpoll::kHandler);
    trap.step(outcome.rowLabels.row, [&] {
        QTreeWidgetItem* row = m_resultsList->addFinished(outcome.archive, outcome.destination,
                                                          outcome.ok, outcome.reason);
        // Where the archive went, or why it did not, when it was to go to the trash.
        if (outcome.trashed)
            row->setToolTip(0, row->toolTip(0) + QStringLiteral("\nMoved to the trash"));
        else if (!outcome.trashProblem.isEmpty())
            row->setToolTip(0, row->toolTip(0) +
                                   QStringLiteral("\nThe archive stays where it "
                                                  "is: ") +
                                   outcome.trashProblem);
    });
    finishRunningExtraction();
    // Its own notification, or a part of a burst's summary; a click on it opens what it tells.
    trap.step(outcome.rowLabels.notification, [&] { m_notifier->notifyExtraction(outcome); });
}

void MainWindow::showMonitoringStopped(const QString& reason, const QString& message)
{
    Q_UNUSED(reason);
    m_notifier->showNotice(message, Notifier::Notice::Failure);
}

void MainWindow::showMonitorErrorReport(const QString& caption, const QString& text)
{
    // The monitor keeps working while it is open.
    if (!m_unloaded)
        m_services.messageBoxes.showErrorReport(caption, text);
}

} // namespace corvanta::frontend
