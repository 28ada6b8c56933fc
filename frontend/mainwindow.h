#pragma once

// The front end's only window: it forwards clicks and choices to the monitor and shows what
// the monitor tells it. Every handler of the window is declared here; their bodies
// are split by concern:
//   mainwindow.cpp          controls and layout, start-up, closing
//   mainwindow_monitor.cpp  monitor switch, restart, result poll, extraction
//   mainwindow_options.cpp  options and commands
//   mainwindow_tray.cpp     tray hooks, resize and the tray icon's double-click
//   mainwindow_look.cpp     skin and mouse pointers
//   mainwindow_desktop.cpp  tray menu and tip, the results list's commands, extraction
//                           progress
//   mainwindow_notifications.cpp  what the notifier (notifier.h) hands back, and the tray
//                           icon that shows whether monitoring is on
//   mainwindow_passwords.cpp  "Try again" and "Enter password…" of a failed row

#include "mainwindowservices.h"
#include "monitor.h"
#include "passwordsource.h"
#include "resultslist.h"
#include "storedchoices.h"

#include <QCursor>
#include <QIcon>
#include <QList>
#include <QString>
#include <QWidget>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace corvanta::tray {
class TrayIconControl;
} // namespace corvanta::tray
class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QMouseEvent;
class QLineEdit;
class QMenu;
class QAction;
class QPushButton;
class QResizeEvent;
class QRadioButton;
class QUrl;
class QShowEvent;
class QTimer;
class QTreeWidget;

namespace corvanta::core {
class ErrorTrap;
class ExtractionQueue;
class SecretStore;
} // namespace corvanta::core

namespace corvanta::frontend {

class Notifier;
class PasswordDialog;
class SkinFramework;

class MainWindow : public QWidget
{
    Q_OBJECT

public:
    // Builds the window and runs the start-up sequence; the caller shows it afterwards.
    explicit MainWindow(MainWindowServices services, QWidget* parent = nullptr);
    ~MainWindow() override;

    // True while the start-up sequence runs.
    bool isLoading() const { return m_loading; }
    // Set the first time a minimize hides the window into the tray; never reset in a run.
    bool minimizeHintShown() const { return m_minimizeHintShown; }

    // The pointer loaded from HAND-M.CUR at start-up, if any.
    const std::optional<QCursor>& customCursor() const { return m_customCursor; }
    const MainWindowServices& services() const { return m_services; }
    // What the window shows and switches.
    core::Monitor* monitor() const { return m_monitor; }

    // Start-up and closing (mainwindow.cpp).
    void runStartUp();
    // How the program shows the window once it is built: not at all when start-up already
    // hid it into the tray.
    void showAfterStartUp();
    void runClosingSequence();

    // Monitor (mainwindow_monitor.cpp).
    void onMonitorSwitchClicked();
    void switchMonitor(core::Monitor::Start start);
    // An automatic start: monitoring resumes when it was on at the last close.
    void resumeMonitoring();

    // Options and commands (mainwindow_options.cpp).
    void onNewSubfolderOptionChosen();
    void onInFolderOptionChosen();
    void onFolderBoxChanged();
    void onFolderBoxFocused();
    void onIncludeSubfoldersClicked();
    void onZipOnlyClicked();
    void onOtherFolderOptionChosen();
    void onOtherFolderBrowseClicked();
    void onTrashArchiveClicked();
    void onLoadAtLoginClicked();
    void onStartInTrayClicked();
    void onBrowseClicked();
    void onHelpClicked();
    void onViewLogClicked();
    // A launch that failed after it started: the log's is "View Log"'s error report.
    void showLaunchFailure(const QUrl& url, const QString& reason);
    void onLoadSamplesClicked();
    void onClearListClicked();

    // Tray (mainwindow_tray.cpp).
    void putTrayTip();        // at start-up
    void putIconInTray();     // at start-up
    void takeIconOutOfTray(); // closing step 4
    void onWindowResized();
    void onTrayIconDoubleClicked(int button, int id);
    // Shows the window, restored from the tray or the taskbar, in front.
    void bringToFront();

    // Look (mainwindow_look.cpp).
    void applySkin();

    // Desktop integration (mainwindow_desktop.cpp): the tray icon's menu and tip, what the
    // results list and the notifications open, extraction progress.
    QString trayTipText() const;
    void openFolder(const QString& folder);
    void showArchiveInFolder(const QString& archive);

    // Passwords (mainwindow_passwords.cpp): "Try again" and "Enter password…" of a failed row.
    void extractAgain(const QString& archive);
    void askForPassword(const QString& archive);

signals:
    // "Enter password…" was chosen on the notification of an archive that is encrypted.
    void passwordRequested(const QString& archive);

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // The controls, by member, with the objectName each carries (the design's name, which tests
    // and style sheets use):
    //
    //   (the window)              "Form1"
    //   m_browseButton            "PushButton1"         "..." folder chooser
    //   m_helpButton              "PushButton2"         "Help"
    //   m_monitorSwitch           "PushButton3"         "Turn On" / "Turn Off"
    //   m_viewLogButton           "PushButton4"         "View Log"
    //   m_loadSamplesButton       "PushButton5"         "Load Sample/Example Folder"
    //   m_clearListButton         "PushButton6"         "Clear List"
    //   m_extractionOptionsFrame  "Frame1"              "Extraction Options"
    //   m_folderFrame             "Frame2"              the monitored folder
    //   m_startupOptionsFrame     "Frame3"              "Startup Options"
    //   m_folderBox               "Text1"               the folder, read-only
    //   m_includeSubfoldersBox    "IncludeSubDirCheck"  "Monitor subfolders within this folder"
    //   m_loadAtLoginBox          "Check5"              load when the user logs in
    //   m_startInTrayBox          "Check8"              "Start in system tray"
    //   m_newSubfolderOption      "Option1"             extract to a new subfolder
    //   m_inFolderOption          "Option2"             extract within the monitored folder
    //   m_zipOnlyBox              "ZipOnlyCheck"        watch ZIP archives alone
    //   m_otherFolderOption       "Option3"             "Extract into another folder:"
    //   m_otherFolderBox          "Text2"               that folder, read-only
    //   m_otherFolderBrowseButton "PushButton7"         "..." its folder chooser
    //   m_trashArchiveBox         "TrashArchiveCheck"   the archive to the trash afterwards
    //   m_resultsList             "ListView1"           "Result(s)"
    //   m_trayIcon                "cSysTray1"           the icon in the notification area
    //   m_skinFramework           "SkinFramework1"      the optional skin
    QPushButton* m_browseButton = nullptr;
    QPushButton* m_helpButton = nullptr;
    QPushButton* m_monitorSwitch = nullptr;
    QPushButton* m_viewLogButton = nullptr;
    QPushButton* m_loadSamplesButton = nullptr;
    QPushButton* m_clearListButton = nullptr;
    QGroupBox* m_extractionOptionsFrame = nullptr;
    QGroupBox* m_folderFrame = nullptr;
    QGroupBox* m_startupOptionsFrame = nullptr;
    QLineEdit* m_folderBox = nullptr;
    QCheckBox* m_includeSubfoldersBox = nullptr;
    QCheckBox* m_loadAtLoginBox = nullptr;
    QCheckBox* m_startInTrayBox = nullptr;
    QRadioButton* m_newSubfolderOption = nullptr;
    QRadioButton* m_inFolderOption = nullptr;
    QCheckBox* m_zipOnlyBox = nullptr;
    QRadioButton* m_otherFolderOption = nullptr;
    QLineEdit* m_otherFolderBox = nullptr;
    QPushButton* m_otherFolderBrowseButton = nullptr;
    QCheckBox* m_trashArchiveBox = nullptr;
    ResultsList* m_resultsList = nullptr;
    tray::TrayIconControl* m_trayIcon = nullptr;
    SkinFramework* m_skinFramework = nullptr;

    bool m_loading = false;
    bool m_minimizeHintShown = false;

    // The pointer rules: over a push button the hand from HAND-M.CUR (the arrow when none
    // was loaded), over the window and every other control the arrow.
    enum class Pointer
    {
        Hand,
        Arrow
    };
    struct PointerRule
    {
        QWidget* surface;
        Pointer pointer;
    };
    void pointerOver(Pointer pointer);

    void createControls();
    void connectHandlers();
    void loadCustomCursor(const QString& path);
    void applyDesignLook();
    void nameControlsForAccessibility();
    // The captions that name what is watched: "zip" for ZIP archives alone, else "archives".
    void nameWhatIsWatched(core::WatchedKinds kinds);
    void pointWith(const QCursor& pointer);
    void prepareHelpers(core::ErrorTrap& trap);
    void hideIntoTray();
    QString tempFile(std::string_view name) const;
    void setUpMonitor();
    void showMonitorState(bool on);
    void showExtraction(const core::ExtractionOutcome& outcome);
    void showMonitoringStopped(const QString& reason, const QString& message);
    void showMonitorErrorReport(const QString& caption, const QString& text);

    // The controls whose own surface has a pointer rule.
    std::vector<PointerRule> m_pointerRules;
    MainWindowServices m_services;
    // Every stored choice is read and written through this one owner.
    core::StoredChoices m_choices{m_services.settings};
    std::optional<QCursor> m_customCursor;
    bool m_centred = false;
    bool m_unloaded = false;
    core::Monitor* m_monitor = nullptr;
    // Error reports of the monitor, shown one at a time after it has gone on.
    // Set while m_loadAtLoginBox is put back after a failed registration, so that is not
    // registered.
    bool m_revertingLoadAtLogin = false;

    // Desktop integration (mainwindow_desktop.cpp).
    void setUpDesktopIntegration();
    void buildTrayMenu();
    void updateTrayMenu();
    void updateTrayTip();
    void onExtractionProgress(const QString& archive, qint64 done, qint64 total);
    void showExtractingRow();
    void finishRunningExtraction();
    QMenu* m_trayMenu = nullptr;
    QAction* m_showHideAction = nullptr;
    QAction* m_switchAction = nullptr;
    // The extraction running now, as its progress lines tell it.
    QString m_runningArchive;
    int m_runningPercent = -1;
    bool m_runningShown = false; // its row is in the list
    QTimer* m_extractingRowTimer = nullptr;

    // Notifications (mainwindow_notifications.cpp): every one, and every balloon, goes
    // through the notifier.
    void setUpNotifications();
    void showMonitoringInTrayIcon(bool on);
    Notifier* m_notifier = nullptr;
    QIcon m_trayIconOn;
    QIcon m_trayIconOff;
    // Passwords (mainwindow_passwords.cpp).
    void setUpPasswords();
    // The secret store, when the services bring no source of their own: theirs, else the
    // desktop's, a child made after the monitor, so it outlives it.
    core::SecretStore* m_secretStore = nullptr;
    // Where the session has no secret store.
    std::unique_ptr<core::PasswordList> m_sessionPasswords;
    PasswordDialog* m_passwordDialog = nullptr;
    // Why a password remembered is not kept in a secret store, shown under the dialog's field.
    QString m_secretStoreNote;
};

} // namespace corvanta::frontend
