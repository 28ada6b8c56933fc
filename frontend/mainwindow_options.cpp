// Options and commands: each option is stored the moment its control changes.

#include "apptitle.h"
#include "desktoplauncher.h"
#include "errorlabels.h"
#include "errortrap.h"
#include "exchangefiles.h"
#include "folderchooser.h"
#include "mainwindow.h"
#include "messageboxes.h"
#include "product.h"
#include "runtimeerror.h"
#include "samplesfolder.h"
#include "settingsstore.h"
#include "startupregistration.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUrl>

namespace corvanta::frontend {

namespace {

// The help message's first paragraph: how the program is used, then where to read more.
QString usageParagraph()
{
    return QStringLiteral(
               "Choose the folder to watch with the \"...\" button and press \"Turn On\": every "
               "archive that arrives in it (ZIP, 7z, RAR, tar and its compressions, sets split "
               "into parts; ZIP alone when \"Watch ZIP archives only\" is ticked) is extracted "
               "at once. The files go into a new "
               "subfolder named after the archive, straight into the watched folder, or into a "
               "new subfolder in another folder, as chosen under \"Extraction Options\", "
               "where the archive can also be moved to the trash once extracted. \"View Log\" "
               "lists every result, and why "
               "an archive could not be extracted. More at ") +
           core::kHomePageUrl;
}

// These handlers show no error report; a store that cannot be written is only logged.
void logIfNotStored(bool stored, const core::StoredChoices& choices)
{
    if (!stored)
        qWarning("Cannot store a setting in %s", qUtf8Printable(choices.filePath()));
}

// The description of a launch that failed, at once or later: what, and the launcher's reason.
QString couldNotOpen(const QUrl& url, const QString& reason)
{
    return QStringLiteral("\"%1\" could not be opened: %2")
        .arg(url.isLocalFile() ? url.toLocalFile() : url.toString(), reason);
}

void openOrFail(DesktopLauncher& launcher, const QString& path)
{
    const QUrl url = QUrl::fromLocalFile(path);
    if (!launcher.open(url))
        throw core::RuntimeError(couldNotOpen(url, launcher.failureReason()));
}

} // namespace

void MainWindow::onNewSubfolderOptionChosen()
{
    m_monitor->setExtractionMode(core::ExtractionMode::NewSubfolder);
    logIfNotStored(m_choices.setExtractionMode(core::ExtractionMode::NewSubfolder), m_choices);
}

void MainWindow::onInFolderOptionChosen()
{
    m_monitor->setExtractionMode(core::ExtractionMode::InFolder);
    logIfNotStored(m_choices.setExtractionMode(core::ExtractionMode::InFolder), m_choices);
}

void MainWindow::onOtherFolderOptionChosen()
{
    m_monitor->setOtherFolder(m_otherFolderBox->text());
    m_monitor->setExtractionMode(core::ExtractionMode::IntoOtherFolder);
    logIfNotStored(m_choices.setExtractionMode(core::ExtractionMode::IntoOtherFolder), m_choices);
    // Chosen without a folder: the chooser comes at once. Cancelled, the choice stays, and
    // each archive fails saying that no folder was chosen.
    if (m_otherFolderBox->text().isEmpty() && !m_loading)
        onOtherFolderBrowseClicked();
}

void MainWindow::onOtherFolderBrowseClicked()
{
    static QtFolderChooser realChooser;
    FolderChooser& chooser = m_services.folderChooser ? *m_services.folderChooser : realChooser;
    const QString folder =
        chooser.browseForFolder(this, QStringLiteral("Select the folder to extract into"),
                                chooserStartingFolder(m_otherFolderBox->text()));
    if (folder.isEmpty())
        return;
    // Extracting inside the watched tree would extract its own output again.
    if (const QString refusal = core::otherFolderRefusal(folder, m_folderBox->text());
        !refusal.isEmpty()) {
        m_services.messageBoxes.information(refusal);
        return;
    }
    m_otherFolderBox->setText(folder);
    m_monitor->setOtherFolder(folder);
    logIfNotStored(m_choices.write(core::settings::kExtractIntoFolder, folder), m_choices);
    if (!m_otherFolderOption->isChecked())
        m_otherFolderOption->setChecked(true);
}

void MainWindow::onTrashArchiveClicked()
{
    m_monitor->setMoveToTrash(m_trashArchiveBox->isChecked());
    logIfNotStored(m_choices.write(core::settings::kTrashArchive, m_trashArchiveBox->isChecked()),
                   m_choices);
}

void MainWindow::onFolderBoxChanged()
{
    // Shown is watched: a new folder while monitoring restarts the watcher on it.
    m_monitor->setFolder(m_folderBox->text());
    logIfNotStored(m_choices.write(core::settings::kFolders, m_folderBox->text()), m_choices);
}

void MainWindow::onFolderBoxFocused()
{
    m_folderBox->setSelection(0, int(m_folderBox->text().size()));
}

void MainWindow::onIncludeSubfoldersClicked()
{
    m_monitor->setIncludeSubfolders(m_includeSubfoldersBox->isChecked());
    logIfNotStored(m_choices.write(core::settings::kSub, m_includeSubfoldersBox->isChecked()),
                   m_choices);
}

void MainWindow::onZipOnlyClicked()
{
    const core::WatchedKinds kinds =
        m_zipOnlyBox->isChecked() ? core::WatchedKinds::ZipOnly : core::WatchedKinds::All;
    m_monitor->setWatchedKinds(kinds);
    nameWhatIsWatched(kinds);
    logIfNotStored(m_choices.write(core::settings::kTypes, kinds), m_choices);
}

void MainWindow::onStartInTrayClicked()
{
    logIfNotStored(m_choices.write(core::settings::kMinimized, m_startInTrayBox->isChecked()),
                   m_choices);
}

void MainWindow::onLoadAtLoginClicked()
{
    // Restoring the box at start-up must neither store the setting nor register the program;
    // nor must putting it back after a registration that failed.
    if (m_loading || m_revertingLoadAtLogin)
        return;

    // The system decides first: the box, the setting and the start-up entry must agree, so
    // when registering or unregistering fails, nothing else changes and the box goes back.
    const bool on = m_loadAtLoginBox->isChecked();
    const bool registered =
        on ? core::startup::registerThisProgram() : core::startup::unregisterThisProgram();
    if (!registered) {
        m_services.messageBoxes.show(
            {QMessageBox::Warning, core::applicationTitle(),
             on ? QStringLiteral("This software could not be set to load on startup: its "
                                 "startup entry could not be written.")
                : QStringLiteral("This software could not be removed from startup: its "
                                 "startup entry could not be deleted."),
             QMessageBox::Ok});
        m_revertingLoadAtLogin = true;
        m_loadAtLoginBox->setChecked(!on);
        m_revertingLoadAtLogin = false;
        return;
    }

    if (on) {
        m_startInTrayBox->setVisible(true);
    } else {
        // Starting hidden in the tray is offered only together with loading at start-up.
        m_startInTrayBox->setChecked(false);
        m_startInTrayBox->setVisible(false);
    }
    logIfNotStored(m_choices.write(core::settings::kWindowsStartup, on), m_choices);
}

void MainWindow::onBrowseClicked()
{
    namespace labels = core::errorlabels::browse;
    core::ErrorTrap trap(m_services.messageBoxes, labels::kHandler);
    static QtFolderChooser realChooser;
    FolderChooser& chooser = m_services.folderChooser ? *m_services.folderChooser : realChooser;

    QString folder;
    trap.step(labels::kChooseFolder, [&] {
        folder = chooser.browseForFolder(this, QStringLiteral("Select a folder"),
                                         chooserStartingFolder(m_folderBox->text()));
    });
    // A cancelled chooser changes nothing.
    if (folder.isEmpty())
        return;
    trap.step(labels::kShowFolder, [&] { m_folderBox->setText(folder); });
    // The folder box stores only a change; choosing the shown folder is stored all the same.
    trap.step(labels::kStoreFolder, [&] {
        if (!m_choices.write(core::settings::kFolders, folder))
            throw core::RuntimeError(QStringLiteral("Cannot store the setting \"Folders\" in %1")
                                         .arg(m_choices.filePath()));
    });
}

void MainWindow::onHelpClicked()
{
    namespace labels = core::errorlabels::help;
    core::ErrorTrap trap(m_services.messageBoxes, labels::kHandler);
    trap.step(labels::kShowHelp, [&] {
        m_services.messageBoxes.information(
            usageParagraph() + QStringLiteral("\r\rPlease email ") + core::kSupportEmail +
            QStringLiteral(" if you have any questions or have any suggestions."));
    });
}

void MainWindow::onViewLogClicked()
{
    namespace labels = core::errorlabels::viewlog;
    core::ErrorTrap trap(m_services.messageBoxes, labels::kHandler);
    QString logPath;
    trap.step(labels::kFindLog, [&] { logPath = tempFile(exchange::kLogName); });
    // Opened even before any log was written; the desktop's handler says so.
    trap.step(labels::kOpenLog, [&] { openOrFail(m_services.launcher, logPath); });
}

void MainWindow::showLaunchFailure(const QUrl& url, const QString& reason)
{
    const QString description = couldNotOpen(url, reason);
    if (url != QUrl::fromLocalFile(tempFile(exchange::kLogName))) {
        m_services.messageBoxes.warning(core::applicationTitle(), description + u'.');
        return;
    }
    // The handler has returned by now; its report is the one it would have given at once.
    namespace labels = core::errorlabels::viewlog;
    core::ErrorTrap trap(m_services.messageBoxes, labels::kHandler);
    trap.step(labels::kOpenLog, [&] { throw core::RuntimeError(description); });
}

void MainWindow::onLoadSamplesClicked()
{
    namespace labels = core::errorlabels::samples;
    core::ErrorTrap trap(m_services.messageBoxes, labels::kHandler);
    QString samples;

    // The folder box stores "Folders" and hands the folder to the monitor.
    trap.step(labels::kChooseSamplesFolder, [&] {
        samples = samplesFolder(m_services.applicationFolder);
        m_folderBox->setText(samples);
    });
    QMessageBox::StandardButton answer = QMessageBox::No;
    trap.step(labels::kAskToOpen, [&] {
        answer = m_services.messageBoxes.question(QStringLiteral(
            "Would you like this software to open the folder where these sample files are "
            "stored (so that you can view them before working with them)?"));
    });
    if (answer == QMessageBox::Yes) {
        trap.step(labels::kOpenSamplesFolder, [&] {
            // Without the folder there is nothing to show, and nothing to report.
            if (QFileInfo(samples).isDir())
                openOrFail(m_services.launcher, samples + u'/');
        });
    }
    trap.step(labels::kRemindToTurnOn, [&] {
        m_services.messageBoxes.information(
            QStringLiteral("You may need to click 'Turn On' if you haven't already."));
    });
}

void MainWindow::onClearListClicked()
{
    namespace labels = core::errorlabels::clearlist;
    core::ErrorTrap trap(m_services.messageBoxes, labels::kHandler);
    // Only the list: the log and the exchange files stay as they are.
    trap.step(labels::kClearList, [&] { m_resultsList->clear(); });
}

} // namespace corvanta::frontend
