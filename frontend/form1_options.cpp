// Options and commands: each option is stored the moment its control changes.

#include "apptitle.h"
#include "datafolder.h"
#include "desktoplauncher.h"
#include "errortrap.h"
#include "exchangefiles.h"
#include "folderchooser.h"
#include "form1.h"
#include "messageboxes.h"
#include "mstartup.h"
#include "product.h"
#include "runtimeerror.h"
#include "settingsstore.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QTreeWidget>
#include <QUrl>

namespace corvanta {

namespace {

// Where the help message sends a user whose extractions give no results.
const QString kRuntimeDownloadUrl =
    QStringLiteral("https://dotnet.microsoft.com/download/dotnet-framework");

const QString kSamplesFolderName = QStringLiteral("Samples");

// These handlers show no error report; a store that cannot be written is only logged.
void store(SettingsStore& settings, const QString& key, const QString& value)
{
    if (!settings.setValue(key, value))
        qWarning("Cannot store the setting \"%s\" in %s", qUtf8Printable(key),
                 qUtf8Printable(settings.filePath()));
}

// In the trapping handlers a store that fails is that statement's error.
void storeOrFail(SettingsStore& settings, const QString& key, const QString& value)
{
    if (!settings.setValue(key, value))
        throw RuntimeError(
            QStringLiteral("Cannot store the setting \"%1\" in %2").arg(key, settings.filePath()));
}

QString onOff(bool checked)
{
    return checked ? QStringLiteral("On") : QStringLiteral("Off");
}

void openOrFail(DesktopLauncher& launcher, const QString& path)
{
    if (!launcher.open(QUrl::fromLocalFile(path)))
        throw RuntimeError(QStringLiteral("Cannot open \"%1\"").arg(path));
}

} // namespace

void Form1::Option1_Click()
{
    store(m_services.settings, settingkeys::kOption, QStringLiteral("1"));
}

void Form1::Option2_Click()
{
    store(m_services.settings, settingkeys::kOption, QStringLiteral("2"));
}

void Form1::Text1_Change()
{
    store(m_services.settings, settingkeys::kFolders, Text1->text());
}

void Form1::Text1_GotFocus()
{
    Text1->setSelection(0, int(Text1->text().size()));
}

void Form1::IncludeSubDirCheck_Click()
{
    store(m_services.settings, settingkeys::kSub,
          IncludeSubDirCheck->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
}

void Form1::Check8_Click()
{
    store(m_services.settings, settingkeys::kMinimized, onOff(Check8->isChecked()));
}

void Form1::Check5_Click()
{
    // Restoring the box at start-up must neither store the setting nor register the program;
    // nor must putting it back after a registration that failed.
    if (IsLoading || m_revertingCheck5)
        return;

    // The system decides first: the box, the setting and the start-up entry must agree, so
    // when registering or unregistering fails, nothing else changes and the box goes back.
    const bool on = Check5->isChecked();
    const bool registered = on ? mStartUp::RegisterStartup() : mStartUp::UnregisterStartup();
    if (!registered) {
        m_services.messageBoxes.show(
            {QMessageBox::Warning, ApplicationTitle(),
             on ? QStringLiteral("This software could not be set to load on startup: its "
                                 "startup entry could not be written.")
                : QStringLiteral("This software could not be removed from startup: its "
                                 "startup entry could not be deleted."),
             QMessageBox::Ok});
        m_revertingCheck5 = true;
        Check5->setChecked(!on);
        m_revertingCheck5 = false;
        return;
    }

    if (on) {
        Check8->setVisible(true);
    } else {
        // Starting hidden in the tray is offered only together with loading at start-up.
        Check8->setChecked(false);
        Check8->setVisible(false);
    }
    store(m_services.settings, settingkeys::kWindowsStartup, onOff(on));
}

void Form1::PushButton1_Click()
{
    ErrorTrap trap(m_services.messageBoxes, QStringLiteral("PushButton1_Click"));
    static QtFolderChooser realChooser;
    FolderChooser& chooser = m_services.folderChooser ? *m_services.folderChooser : realChooser;

    QString folder;
    trap.step(100,
              [&] { folder = chooser.BrowseForFolder(this, QStringLiteral("Select a folder")); });
    // 102: a cancelled chooser changes nothing.
    if (folder.isEmpty())
        return;
    trap.step(104, [&] { Text1->setText(folder); });
    // The folder box stores only a change; choosing the shown folder is stored all the same.
    trap.step(106, [&] { storeOrFail(m_services.settings, settingkeys::kFolders, folder); });
}

void Form1::PushButton2_Click()
{
    ErrorTrap trap(m_services.messageBoxes, QStringLiteral("PushButton2_Click"));
    trap.step(100, [&] {
        m_services.messageBoxes.information(
            QStringLiteral("If the software does not produce results, you may need to download "
                           "and install the latest .NET Framework found at: ") +
            kRuntimeDownloadUrl + QStringLiteral("\r\rPlease email ") + kSupportEmail +
            QStringLiteral(" if you have any questions or have any suggestions."));
    });
}

void Form1::PushButton4_Click()
{
    ErrorTrap trap(m_services.messageBoxes, QStringLiteral("PushButton4_Click"));
    QString logPath;
    trap.step(100, [&] { logPath = tempFile(exchange::kLogName); });
    // Opened even before any log was written; the desktop's handler says so.
    trap.step(102, [&] { openOrFail(m_services.launcher, logPath); });
}

void Form1::PushButton5_Click()
{
    ErrorTrap trap(m_services.messageBoxes, QStringLiteral("PushButton5_Click"));
    const QString samples = DataFolder(m_services.applicationFolder) + u'/' + kSamplesFolderName;

    // The folder box stores "Folders"; a running watcher keeps its folder until restarted.
    trap.step(100, [&] { Text1->setText(samples); });
    QMessageBox::StandardButton answer = QMessageBox::No;
    trap.step(102, [&] {
        answer = m_services.messageBoxes.question(QStringLiteral(
            "Would you like this software to open the folder where these sample files are "
            "stored (so that you can view them before working with them)?"));
    });
    if (answer == QMessageBox::Yes) {
        trap.step(104, [&] {
            // Without the folder there is nothing to show, and nothing to report.
            if (QFileInfo(samples).isDir())
                openOrFail(m_services.launcher, samples + u'/');
        });
    }
    trap.step(106, [&] {
        m_services.messageBoxes.information(
            QStringLiteral("You may need to click 'Turn On' if you haven't already."));
    });
}

void Form1::PushButton6_Click()
{
    ErrorTrap trap(m_services.messageBoxes, QStringLiteral("PushButton6_Click"));
    // Only the list: the log and the exchange files stay as they are.
    trap.step(100, [&] { ListView1->clear(); });
}

} // namespace corvanta
