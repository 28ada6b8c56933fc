// The monitor switch, the restart of the watcher, the result poll and the extraction.
//
// The tick only collects new report lines and queues them; the extractions run one at a time
// in their own processes, and each ends with a row, a log line and a balloon. Nothing here
// waits for a process or a balloon.

#include "csystray.h"
#include "datetimetext.h"
#include "errortrap.h"
#include "exchangefiles.h"
#include "extractiondestination.h"
#include "extractionqueue.h"
#include "filehelpers.h"
#include "form1.h"
#include "messageboxes.h"
#include "product.h"
#include "shortpath.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

namespace corvanta {

namespace {

const QString kTurnOn = QStringLiteral("Turn On");
const QString kTurnOff = QStringLiteral("Turn Off");

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

void Form1::setUpMonitor()
{
    m_extractions = new ExtractionQueue(this);
    m_extractions->setStarter([this](const QString& archive) { UnzipFile(archive); });
    connect(m_extractions, &ExtractionQueue::finished, this, &Form1::ReportExtraction);
}

void Form1::PushButton3_Click()
{
    // A press while the watcher restarts would stop monitoring half-way through starting it.
    if (m_restarting)
        return;
    ErrorTrap trap(m_services.messageBoxes, QStringLiteral("PushButton3_Click"),
                   ErrorReportForm::Short);
    const QString log = tempFile(exchange::kLogName);

    bool turnOn = false;
    trap.step(100, [&] { turnOn = PushButton3->text() == kTurnOn; });
    if (turnOn) {
        bool empty = false;
        trap.step(102, [&] { empty = Text1->text().isEmpty(); });
        if (empty)
            return;
        bool exists = false;
        trap.step(104, [&] { exists = FolderExists(Text1->text()); });
        if (!exists) {
            trap.step(114, [&] {
                m_services.messageBoxes.information(
                    QStringLiteral("Folder does not exist. Please select another folder."));
            });
            return;
        }
        trap.step(106, [&] { PushButton1->setEnabled(false); });
        trap.step(108, [&] { PushButton3->setText(kTurnOff); });
        trap.step(110, [&] {
            AppendTextLine(log, QStringLiteral("Monitoring Started at") +
                                    DateTimeText(m_services.clock()));
        });
        trap.step(112, [&] { RestartMonitor(); });
        return;
    }

    trap.step(116, [&] { PushButton1->setEnabled(true); });
    trap.step(118, [&] { PushButton3->setText(kTurnOn); });
    trap.step(120, [&] {
        WriteTextFile(tempFile(exchange::kStopMarkerName), fromView(exchange::kStopMarkerText));
    });
    trap.step(122, [&] {
        AppendTextLine(log,
                       QStringLiteral("Monitoring Stopped at") + DateTimeText(m_services.clock()));
    });
}

void Form1::RestartMonitor()
{
    m_restarting = true;
    ErrorTrap trap(m_services.messageBoxes, QStringLiteral("RestartMonitor"));

    trap.step(100, [&] { DeleteFileQuietly(tempFile(exchange::kResultName)); });
    trap.step(102, [&] { LastChecksum.clear(); });
    trap.step(104, [&] { QCoreApplication::processEvents(); });
    trap.step(108, [&] { DeleteFileQuietly(tempFile(exchange::kStopMarkerName)); });
    trap.step(110, [&] { DeleteFileQuietly(tempFile(exchange::kWatchListName)); });
    trap.step(112, [&] {
        const std::string line = exchange::formatWatchListLine(Text1->text().toStdString(),
                                                               IncludeSubDirCheck->isChecked());
        WriteTextFile(tempFile(exchange::kWatchListName), QString::fromStdString(line));
    });
    trap.step(116, [&] { QCoreApplication::processEvents(); });
    trap.step(118, [&] { startWatcher(); });
    m_restarting = false;
}

void Form1::startWatcher()
{
    // Detached and without a window; it finds its files through its working directory.
    QProcess watcher;
    watcher.setProgram(tempFile(exchange::watcherExecutableName()));
    watcher.setWorkingDirectory(m_services.temporaryFolder);
    watcher.setStandardInputFile(QProcess::nullDevice());
    watcher.setStandardOutputFile(QProcess::nullDevice());
    if (!watcher.startDetached())
        qWarning("Cannot start the watcher %s: %s", qUtf8Printable(watcher.program()),
                 qUtf8Printable(watcher.errorString()));
}

void Form1::Timer1_Timer()
{
    ErrorTrap trap(m_services.messageBoxes, QStringLiteral("Timer1_Timer"));
    trap.step(100, [&] { Timer1->stop(); });

    // Only new complete lines come back, so nothing is handled twice and nothing is lost to
    // a report written while an earlier one is being extracted.
    const bool firstReport = LastChecksum.isEmpty();
    QStringList lines;
    trap.step(firstReport ? 108 : 132, [&] { lines = m_poller.poll(LastChecksum); });
    for (const QString& line : lines)
        trap.step(firstReport ? 118 : 140, [&] { m_extractions->enqueue(line); });

    trap.step(152, [&] { Timer1->start(500); });
}

void Form1::UnzipFile(const QString& archivePath)
{
    ErrorTrap trap(m_services.messageBoxes, QStringLiteral("UnzipFile"));

    // The options are read when the archive's turn comes.
    ExtractionMode mode = ExtractionMode::None;
    if (Option1->isChecked())
        mode = ExtractionMode::NewSubfolder;
    else if (Option2->isChecked())
        mode = ExtractionMode::InFolder;

    QString destination;
    if (mode != ExtractionMode::None)
        trap.step(mode == ExtractionMode::NewSubfolder ? 102 : 108,
                  [&] { destination = ExtractionDestination(archivePath, mode); });
    trap.step(110, [&] {
        if (!FolderExists(destination))
            CreateFolder(destination);
    });

    ExtractionCommand command;
    command.archive = archivePath;
    command.destination = destination;
    trap.step(116, [&] { command.program = tempFile(exchange::extractorExecutableName()); });
    trap.step(118, [&] {
        command.arguments = {ConvertToShortPath(archivePath), QStringLiteral("-d"),
                             ConvertToShortPath(destination)};
    });
    trap.step(124, [&] { m_extractions->run(command); });
}

void Form1::ReportExtraction(const QString& archivePath, bool ok, const QString& reason)
{
    // The tick's last steps for each line, now run when its extraction has ended.
    ErrorTrap trap(m_services.messageBoxes, QStringLiteral("Timer1_Timer"));
    const auto text = [&] {
        const QString when = DateTimeText(m_services.clock());
        return ok ? archivePath + QStringLiteral(" was unzipped at ") + when
                  : archivePath + QStringLiteral(" could not be unzipped at ") + when +
                        QStringLiteral(": ") + reason;
    };

    trap.step(120, [&] {
        auto* row = new QTreeWidgetItem(ListView1, QStringList{archivePath});
        if (!ok) {
            row->setIcon(0, style()->standardIcon(QStyle::SP_MessageBoxCritical));
            row->setToolTip(0, reason);
        }
    });
    trap.step(122, [&] { AppendTextLine(tempFile(exchange::kLogName), text()); });
    trap.step(124, [&] { cSysTray1->ShowBalloon(text(), kProductName, 30); });
}

} // namespace corvanta
