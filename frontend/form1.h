#pragma once

// The front end's only window. Every handler of the window is declared here; their bodies
// are split by concern:
//   form1.cpp          controls and layout, start-up (Form_Load), closing (Form_Unload)
//   form1_monitor.cpp  monitor switch, restart, result poll, extraction
//   form1_options.cpp  options and commands
//   form1_tray.cpp     tray hooks, resize and the tray icon's double-click
//   form1_look.cpp     skin and mouse pointers

#include "form1services.h"
#include "monitor.h"

#include <QCursor>
#include <QList>
#include <QString>
#include <QWidget>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

class cSysTray;
class QCheckBox;
class QCloseEvent;
class QGroupBox;
class QMouseEvent;
class QLineEdit;
class QPushButton;
class QResizeEvent;
class QRadioButton;
class QShowEvent;
class QTimer;
class QTreeWidget;

namespace corvanta {

class ErrorTrap;
class ExtractionQueue;
class SkinFramework;

class Form1 : public QWidget
{
    Q_OBJECT

public:
    // Builds the window and runs the start-up sequence; the caller shows it afterwards.
    explicit Form1(Form1Services services, QWidget* parent = nullptr);
    ~Form1() override;

    // Controls, named as the window's design names them.
    QPushButton* PushButton1; // "..." folder chooser
    QPushButton* PushButton2; // "Help"
    QPushButton* PushButton3; // monitor switch "Turn On" / "Turn Off"
    QPushButton* PushButton4; // "View Log"
    QPushButton* PushButton5; // "Load Sample/Example Folder"
    QPushButton* PushButton6; // "Clear List"
    QGroupBox* Frame1;        // extraction options
    QGroupBox* Frame2;        // monitored folder
    QGroupBox* Frame3;        // start-up options
    QLineEdit* Text1;         // folder box, read-only
    QCheckBox* IncludeSubDirCheck;
    QCheckBox* Check5; // load on session start
    QCheckBox* Check8; // start in system tray
    QRadioButton* Option1;
    QRadioButton* Option2;
    QTreeWidget* ListView1;        // results list
    cSysTray* cSysTray1;           // the icon in the notification area
    SkinFramework* SkinFramework1; // the optional skin

    // True while the start-up sequence runs.
    bool IsLoading = false;
    // Set the first time a minimize hides the window into the tray; never reset in a run.
    bool MinimizeHintShown = false;

    // The pointer loaded from HAND-M.CUR at start-up, if any.
    const std::optional<QCursor>& customCursor() const { return m_customCursor; }
    const Form1Services& services() const { return m_services; }
    // What the window shows and switches.
    Monitor* monitor() const { return m_monitor; }

    // Start-up and closing (form1.cpp).
    void Form_Load();
    void Form_Unload();

    // Monitor (form1_monitor.cpp).
    void PushButton3_Click();
    // An automatic start: monitoring resumes when it was on at the last close.
    void resumeMonitoring();

    // Options and commands (form1_options.cpp).
    void Option1_Click();
    void Option2_Click();
    void Text1_Change();
    void Text1_GotFocus();
    void IncludeSubDirCheck_Click();
    void Check5_Click();
    void Check8_Click();
    void PushButton1_Click();
    void PushButton2_Click();
    void PushButton4_Click();
    void PushButton5_Click();
    void PushButton6_Click();

    // Tray (form1_tray.cpp).
    void PutTrayTip();        // start-up label 156
    void PutIconInTray();     // start-up label 158
    void TakeIconOutOfTray(); // closing step 4
    void Form_Resize();
    void cSysTray1_MouseDblClick(int button, int id);
    // Shows the window, restored from the tray or the taskbar, in front.
    void bringToFront();

    // Look (form1_look.cpp).
    void ApplySkin();
    void Form_MouseMove();
    void PushButton1_MouseMove();
    void PushButton2_MouseMove();
    void PushButton3_MouseMove();
    void PushButton4_MouseMove();
    void PushButton5_MouseMove();
    void PushButton6_MouseMove();
    void Frame1_MouseMove();
    void Frame2_MouseMove();
    void Frame3_MouseMove();
    void Text1_MouseMove();
    void IncludeSubDirCheck_MouseMove();
    void ListView1_MouseMove();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void createControls();
    void connectHandlers();
    void loadCustomCursor(const QString& path);
    void applyDesignLook();
    void pointWith(const QCursor& pointer);
    void deployHelpers(ErrorTrap& trap);
    void hideIntoTray();
    QString tempFile(std::string_view name) const;
    void setUpMonitor();
    void showMonitorState(bool on);
    void showExtraction(const ExtractionOutcome& outcome);
    void showMonitoringStopped(const QString& reason, const QString& message);
    void queueErrorReport(const QString& caption, const QString& text);
    void showNextErrorReport();

    // The controls whose own surface has a pointer handler, with that handler.
    std::vector<std::pair<QWidget*, void (Form1::*)()>> m_mouseMoveHandlers;
    Form1Services m_services;
    std::optional<QCursor> m_customCursor;
    bool m_centred = false;
    bool m_unloaded = false;
    Monitor* m_monitor = nullptr;
    // Error reports of the monitor, shown one at a time after it has gone on.
    QList<std::pair<QString, QString>> m_pendingErrorReports;
    bool m_showingErrorReport = false;
    // Set while Check5 is put back after a failed registration, so that is not registered.
    bool m_revertingCheck5 = false;
};

} // namespace corvanta
