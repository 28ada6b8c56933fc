#include "mainwindow.h"

#include "apptitle.h"
#include "cursorfile.h"
#include "datafolder.h"
#include "desktoplauncher.h"
#include "errorlabels.h"
#include "errortrap.h"
#include "exchangefiles.h"
#include "extractionqueue.h"
#include "filehelpers.h"
#include "helperprograms.h"
#include "homepage.h"
#include "messageboxes.h"
#include "platformtexts.h"
#include "product.h"
#include "runtimeerror.h"
#include "settingsstore.h"
#include "skinframework.h"
#include "specialfolders.h"
#include "storedchoices.h"
#include "trayiconcontrol.h"
#include "traypicture.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

namespace corvanta::frontend {

namespace {

// The window's design is in twips; the screen has 15 twips to a pixel.
constexpr int px(int twips)
{
    return (twips + 7) / 15;
}

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(px(left), px(top), px(width), px(height));
}

const QString kCursorFileName = QStringLiteral("HAND-M.CUR");

template <typename Widget>
Widget* makeControl(QWidget* parent, const char* name, const QRect& place)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(place);
    return widget;
}

} // namespace

MainWindow::MainWindow(MainWindowServices services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services))
{
    createControls();
    connectHandlers();
    setUpMonitor();
    setUpDesktopIntegration();
    setUpPasswords();
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::runClosingSequence);
    runStartUp();
}

MainWindow::~MainWindow()
{
    // The monitor's closing part may let pending events run: it must do so while the window
    // is still whole, not from the destruction of the window's children.
    m_monitor->disconnect(this);
    m_monitor->shutDown();
    // The boxes outlive the window; its log does not take their lines any longer.
    m_services.messageBoxes.errorReports().setLogLine({});
}

void MainWindow::createControls()
{
    setObjectName(QStringLiteral("Form1"));
    // Fixed single border: minimize and close, no maximize.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    // The design's 8040 x 7080 twips is the client area: as an outer size it would cut
    // off the bottom buttons.
    setFixedSize(px(8040), px(7080));

    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);

    QFont windowFont(QStringLiteral("Arial"));
    windowFont.setPointSizeF(9);
    windowFont.setBold(true);
    setFont(windowFont);
    QFont buttonFont = windowFont;
    buttonFont.setPointSizeF(11.25);

    auto button = [&](const char* name, const QString& caption, const QRect& place,
                      QWidget* parent) {
        auto* b = makeControl<QPushButton>(parent, name, place);
        b->setText(caption);
        b->setFont(buttonFont);
        return b;
    };

    m_monitorSwitch =
        button("PushButton3", QStringLiteral("&Turn On"), twipsRect(120, 120, 7800, 405), this);
    m_helpButton =
        button("PushButton2", QStringLiteral("&Help"), twipsRect(120, 630, 3840, 405), this);
    m_loadSamplesButton = button("PushButton5", QStringLiteral("Load Sample/&Example Folder"),
                                 twipsRect(4080, 630, 3840, 405), this);

    m_folderFrame = makeControl<QGroupBox>(this, "Frame2", twipsRect(120, 1080, 7800, 1070));
    m_folderBox = makeControl<QLineEdit>(m_folderFrame, "Text1", twipsRect(240, 300, 6435, 345));
    m_folderBox->setReadOnly(true);
    m_browseButton =
        button("PushButton1", QStringLiteral("..."), twipsRect(6765, 300, 760, 345), m_folderFrame);
    m_includeSubfoldersBox =
        makeControl<QCheckBox>(m_folderFrame, "IncludeSubDirCheck", twipsRect(240, 720, 4800, 225));
    m_includeSubfoldersBox->setText(QStringLiteral("Monitor &subfolders within this folder"));
    m_includeSubfoldersBox->setChecked(true);

    m_extractionOptionsFrame =
        makeControl<QGroupBox>(this, "Frame1", twipsRect(120, 2220, 7800, 1735));
    m_extractionOptionsFrame->setTitle(QStringLiteral("Extraction &Options"));
    // Wider than the design's 4875: its row is free, and "archives" takes more room than "zip".
    m_newSubfolderOption = makeControl<QRadioButton>(m_extractionOptionsFrame, "Option1",
                                                     twipsRect(240, 300, 7300, 225));
    m_newSubfolderOption->setChecked(true);
    m_inFolderOption = makeControl<QRadioButton>(m_extractionOptionsFrame, "Option2",
                                                 twipsRect(240, 650, 4875, 225));
    // Every recognised kind is watched unless this limits it to the design's ZIP archives.
    m_zipOnlyBox = makeControl<QCheckBox>(m_extractionOptionsFrame, "ZipOnlyCheck",
                                          twipsRect(5160, 650, 2520, 225));
    m_zipOnlyBox->setText(QStringLiteral("Watch &ZIP archives only"));
    nameWhatIsWatched(core::WatchedKinds::All);
    // The third choice: a new subfolder per archive inside a folder of the user's, and the
    // archive to the trash afterwards. The results list gives up the room they take.
    m_otherFolderOption = makeControl<QRadioButton>(m_extractionOptionsFrame, "Option3",
                                                    twipsRect(240, 1000, 2600, 225));
    m_otherFolderOption->setText(QStringLiteral("Extract &into another folder:"));
    m_otherFolderBox =
        makeControl<QLineEdit>(m_extractionOptionsFrame, "Text2", twipsRect(2880, 960, 3795, 345));
    m_otherFolderBox->setReadOnly(true);
    m_otherFolderBrowseButton = button("PushButton7", QStringLiteral("..."),
                                       twipsRect(6765, 960, 760, 345), m_extractionOptionsFrame);
    m_otherFolderBrowseButton->setAccessibleName(
        QStringLiteral("Choose the folder to extract into"));
    m_trashArchiveBox = makeControl<QCheckBox>(m_extractionOptionsFrame, "TrashArchiveCheck",
                                               twipsRect(240, 1400, 7300, 225));
    m_trashArchiveBox->setText(
        QStringLiteral("&Move the archive to the trash when it was extracted"));

    m_resultsList = makeControl<ResultsList>(this, "ListView1", twipsRect(120, 4060, 7800, 1625));
    m_resultsList->setColumnCount(1);
    m_resultsList->setRootIsDecorated(false);
    // The column keeps its own width, so it can be dragged out of the window to show long paths.
    m_resultsList->header()->setStretchLastSection(false);
    m_resultsList->setToolTip(
        QStringLiteral("Move | line to right and out of window to reveal full names."));

    m_startupOptionsFrame = makeControl<QGroupBox>(this, "Frame3", twipsRect(120, 5745, 7800, 700));
    m_startupOptionsFrame->setTitle(QStringLiteral("Startup Options"));
    m_loadAtLoginBox =
        makeControl<QCheckBox>(m_startupOptionsFrame, "Check5", twipsRect(240, 300, 3930, 225));
    m_loadAtLoginBox->setText(loadAtStartupCaption());
    m_startInTrayBox =
        makeControl<QCheckBox>(m_startupOptionsFrame, "Check8", twipsRect(4440, 300, 2100, 225));
    m_startInTrayBox->setText(QStringLiteral("Start in system t&ray"));

    m_viewLogButton =
        button("PushButton4", QStringLiteral("&View Log"), twipsRect(120, 6570, 3840, 405), this);
    m_clearListButton = button("PushButton6", QStringLiteral("&Clear List"),
                               twipsRect(4080, 6570, 3840, 405), this);

    // The tray control has no surface in this window: it starts out of the tray, with an
    // empty tip and the tray picture.
    m_trayIcon = new tray::TrayIconControl(m_services.trayShell, this);
    m_trayIcon->setObjectName(QStringLiteral("cSysTray1"));
    m_trayIcon->hide();
    m_trayIcon->setTrayIcon(QVariant::fromValue(tray::trayPicture(tray::TrayPicture::Inactive)));

    // Used only by the optional skin.
    m_skinFramework = new SkinFramework(this);
    m_skinFramework->setObjectName(QStringLiteral("SkinFramework1"));

    applyDesignLook();
    nameControlsForAccessibility();
}

void MainWindow::nameWhatIsWatched(core::WatchedKinds kinds)
{
    // ZIP archives alone keep the design's words; with every kind watched, "zip" would
    // tell the user the rest is left alone.
    const bool zipOnly = kinds == core::WatchedKinds::ZipOnly;
    m_folderFrame->setTitle(zipOnly ? QStringLiteral("Monitor this &folder for incoming zip files")
                                    : QStringLiteral("Monitor this &folder for incoming archives"));
    m_newSubfolderOption->setText(
        zipOnly ? QStringLiteral("Extract zip to &new subfolder within monitored folder")
                : QStringLiteral("Extract archives to &new subfolder within monitored folder"));
    m_inFolderOption->setText(zipOnly
                                  ? QStringLiteral("Extract zip &within monitored folder")
                                  : QStringLiteral("Extract archives &within monitored folder"));
}

void MainWindow::connectHandlers()
{
    // Code that changes a control raises its handler just as a user's change would.
    connect(m_browseButton, &QPushButton::clicked, this, &MainWindow::onBrowseClicked);
    // A handler that starts and then fails would otherwise fail out of sight.
    connect(&m_services.launcher, &DesktopLauncher::openFailed, this,
            &MainWindow::showLaunchFailure);
    connect(m_helpButton, &QPushButton::clicked, this, &MainWindow::onHelpClicked);
    connect(m_monitorSwitch, &QPushButton::clicked, this, &MainWindow::onMonitorSwitchClicked);
    connect(m_viewLogButton, &QPushButton::clicked, this, &MainWindow::onViewLogClicked);
    connect(m_loadSamplesButton, &QPushButton::clicked, this, &MainWindow::onLoadSamplesClicked);
    connect(m_clearListButton, &QPushButton::clicked, this, &MainWindow::onClearListClicked);
    connect(m_newSubfolderOption, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            onNewSubfolderOptionChosen();
    });
    connect(m_inFolderOption, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            onInFolderOptionChosen();
    });
    connect(m_otherFolderOption, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            onOtherFolderOptionChosen();
    });
    connect(m_otherFolderBrowseButton, &QPushButton::clicked, this,
            &MainWindow::onOtherFolderBrowseClicked);
    connect(m_trashArchiveBox, &QCheckBox::toggled, this, &MainWindow::onTrashArchiveClicked);
    connect(m_folderBox, &QLineEdit::textChanged, this, &MainWindow::onFolderBoxChanged);
    connect(m_includeSubfoldersBox, &QCheckBox::toggled, this,
            &MainWindow::onIncludeSubfoldersClicked);
    connect(m_zipOnlyBox, &QCheckBox::toggled, this, &MainWindow::onZipOnlyClicked);
    connect(m_loadAtLoginBox, &QCheckBox::toggled, this, &MainWindow::onLoadAtLoginClicked);
    connect(m_startInTrayBox, &QCheckBox::toggled, this, &MainWindow::onStartInTrayClicked);
    connect(m_trayIcon, &tray::TrayIconControl::mouseDoubleClicked, this,
            &MainWindow::onTrayIconDoubleClicked);

    // Focus and pointer handlers come through the event filter.
    m_folderBox->installEventFilter(this);
    setMouseTracking(true);
    m_pointerRules = {
        {m_browseButton, Pointer::Hand},
        {m_helpButton, Pointer::Hand},
        {m_monitorSwitch, Pointer::Hand},
        {m_viewLogButton, Pointer::Hand},
        {m_loadSamplesButton, Pointer::Hand},
        {m_clearListButton, Pointer::Hand},
        {m_extractionOptionsFrame, Pointer::Arrow},
        {m_folderFrame, Pointer::Arrow},
        {m_startupOptionsFrame, Pointer::Arrow},
        {m_folderBox, Pointer::Arrow},
        {m_includeSubfoldersBox, Pointer::Arrow},
        {m_zipOnlyBox, Pointer::Arrow},
        {m_otherFolderBrowseButton, Pointer::Hand},
        {m_otherFolderBox, Pointer::Arrow},
        {m_trashArchiveBox, Pointer::Arrow},
        {m_resultsList->viewport(), Pointer::Arrow},
    };
    for (const PointerRule& rule : m_pointerRules) {
        rule.surface->setMouseTracking(true);
        rule.surface->installEventFilter(this);
    }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && watched == m_folderBox) {
        onFolderBoxFocused();
    } else if (event->type() == QEvent::MouseMove &&
               !static_cast<QWidget*>(watched)->childAt(
                   static_cast<QMouseEvent*>(event)->position().toPoint())) {
        // A control that ignores a move hands it on to its parent; only a move over a
        // control's own surface is that control's.
        for (const PointerRule& rule : m_pointerRules) {
            if (watched == rule.surface) {
                pointerOver(rule.pointer);
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString MainWindow::tempFile(std::string_view name) const
{
    return core::exchangeFilePath(m_services.temporaryFolder, name);
}

void MainWindow::runStartUp()
{
    namespace labels = core::errorlabels::startup;
    core::ErrorTrap trap(m_services.messageBoxes, labels::kHandler);
    const core::StoredChoices& choices = m_choices;

    trap.step(labels::kBeginLoading, [&] { m_loading = true; });
    trap.step(labels::kApplySkin, [&] { applySkin(); });
    trap.step(labels::kTitleAndIcon, [&] {
        setWindowTitle(core::kProductName);
        setWindowIcon(QIcon(QStringLiteral(":/icons/app.png")));
        core::setApplicationTitle();
    });

    const QString cursorPath = core::exchangeFilePath(
        core::dataFolder(m_services.applicationFolder), kCursorFileName.toStdString());
    bool cursorPresent = false;
    trap.step(labels::kLookForCursor, [&] { cursorPresent = core::pathExists(cursorPath); });
    if (cursorPresent)
        trap.step(labels::kLoadCursor, [&] { loadCustomCursor(cursorPath); });

    trap.step(labels::kHomePage, [&] {
        core::maybeOpenHomePage(m_services.random,
                                [this](const QUrl& url) { return m_services.launcher.open(url); });
    });

    trap.step(labels::kResultsHeader,
              [&] { m_resultsList->setHeaderLabels({QStringLiteral("Result(s)")}); });
    trap.step(labels::kResultsColumnWidth, [&] { m_resultsList->setColumnWidth(0, px(7000)); });

    prepareHelpers(trap);

    // The default is worked out first; without a desktop folder the step fails as a whole.
    trap.step(labels::kFolder, [&] {
        const QString desktop = core::desktopFolder();
        m_folderBox->setText(choices.folder(desktop));
    });

    trap.step(labels::kTrayTip, [&] { putTrayTip(); });
    trap.step(labels::kIconInTray, [&] { putIconInTray(); });

    core::ExtractionMode mode = core::ExtractionMode::NewSubfolder;
    trap.step(labels::kExtractionMode, [&] { mode = choices.extractionMode(); });
    // The other folder first: choosing its option hands it to the monitor.
    m_otherFolderBox->setText(choices.value(core::settings::kExtractIntoFolder));
    if (mode == core::ExtractionMode::NewSubfolder)
        trap.step(labels::kNewSubfolderOption, [&] { m_newSubfolderOption->setChecked(true); });
    else if (mode == core::ExtractionMode::IntoOtherFolder)
        m_otherFolderOption->setChecked(true);
    else
        trap.step(labels::kInFolderOption, [&] { m_inFolderOption->setChecked(true); });
    m_trashArchiveBox->setChecked(choices.value(core::settings::kTrashArchive));

    trap.step(labels::kIncludeSubfolders, [&] {
        // A value that cannot be read is reported, and its default is what is watched, as in
        // the program without a window.
        const core::StoredValue<bool> sub = choices.read(core::settings::kSub);
        m_includeSubfoldersBox->setChecked(sub.value);
        if (!sub.problem.isEmpty())
            throw core::RuntimeError(sub.problem);
    });
    m_zipOnlyBox->setChecked(choices.value(core::settings::kTypes) == core::WatchedKinds::ZipOnly);
    trap.step(labels::kLoadAtLogin, [&] {
        m_loadAtLoginBox->setChecked(choices.value(core::settings::kWindowsStartup));
    });
    trap.step(labels::kStartInTray,
              [&] { m_startInTrayBox->setChecked(choices.value(core::settings::kMinimized)); });
    if (m_startInTrayBox->isChecked())
        trap.step(labels::kMinimize, [&] { setWindowState(windowState() | Qt::WindowMinimized); });
    trap.step(labels::kEndLoading, [&] { m_loading = false; });
}

void MainWindow::prepareHelpers(core::ErrorTrap& trap)
{
    // Each helper is looked for at one label and, where it is written out, written at another.
    const auto& labels = core::errorlabels::startup::kHelpers;
    const std::vector<core::HelperProgram> helpers =
        corvanta::core::prepareHelpers(m_services.executableFolder, m_services.temporaryFolder);
    Q_ASSERT(helpers.size() <= labels.size());
    for (std::size_t index = 0; index < helpers.size(); ++index) {
        const core::HelperProgram& helper = helpers[index];
        QCoreApplication::processEvents();
        if (helper.failure != core::HelperProgram::Failure::None) {
            const int failedAt = helper.failure == core::HelperProgram::Failure::NotWritten
                                     ? labels.at(index).written
                                     : labels.at(index).lookedFor;
            trap.step(failedAt, [&] { throw core::RuntimeError(helper.problem); });
        }
        m_monitor->setHelper(helper);
    }
}

void MainWindow::loadCustomCursor(const QString& path)
{
    m_customCursor = loadCursorFile(path);
}

void MainWindow::runClosingSequence()
{
    // Runs once, whatever closes the window: the user or the session ending.
    if (m_unloaded)
        return;
    m_unloaded = true;

    // Whether to resume at the next automatic start.
    if (!m_choices.write(core::settings::kMonitoring, m_monitor->isOn()))
        qWarning("Cannot store the setting \"Monitoring\"");
    m_monitor->shutDown();

    takeIconOutOfTray();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // No handler of the window runs after this.
    blockSignals(true);
    if (m_services.endProgram)
        m_services.endProgram();
}

void MainWindow::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && !m_unloaded)
        onWindowResized();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_unloaded)
        onWindowResized();
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    runClosingSequence();
    event->accept();
}

void MainWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen* shown = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(shown->availableGeometry().center());
        move(frame.topLeft());
    }
}

} // namespace corvanta::frontend
