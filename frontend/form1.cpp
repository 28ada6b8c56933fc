/*
 * Builds the main window in code, restores its last state and takes it down again. The constructor
 * makes the controls, connects their handlers, sets up the extraction queue and then runs
 * Form_Load, which works through numbered steps that restore each option by changing its control.
 * Because the handlers are already connected, restoring an option can store it again; IsLoading
 * marks this period for handlers that must stay out of it. Closing runs through Form_Unload,
 * reached from the window's close or from the application quitting, and m_unloaded lets it run
 * once and keeps later resize and state events away from the tray code.
 */
#include "form1.h"

#include "apptitle.h"
#include "csystray.h"
#include "cursorfile.h"
#include "datafolder.h"
#include "desktoplauncher.h"
#include "errortrap.h"
#include "exchangefiles.h"
#include "extractionqueue.h"
#include "filehelpers.h"
#include "helperdeployment.h"
#include "homepage.h"
#include "product.h"
#include "runtimeerror.h"
#include "settingsstore.h"
#include "skinframework.h"
#include "specialfolders.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>

namespace corvanta {

namespace {

// The window's design is in twips; the screen has 15 twips to a pixel.
constexpr int px(int twips)
{
    // Adding 7 before the whole-number division rounds to the nearest pixel: 700 twips give 707 /
    // 15 = 47, while 1070 give 1077 / 15 = 71. This holds for zero and positive lengths only,
    // since division truncates toward zero.
    return (twips + 7) / 15;
}

QRect twipsRect(int left, int top, int width, int height)
{
    // Position and size are rounded separately, and the position counts from the parent's corner,
    // so a control in a frame is given relative to that frame.
    return QRect(px(left), px(top), px(width), px(height));
}

const QString kCursorFileName = QStringLiteral("HAND-M.CUR");

// "Sub" as the settings store gives it: a number (true unless zero) or True/False.
bool toBoolean(const QString& text)
{
    // Both forms occur: Form_Load falls back to "True", while IncludeSubDirCheck_Click stores "1"
    // or "0". Surrounding spaces and the case of the words do not matter.
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (trimmed.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool isNumber = false;
    // The C locale keeps the decimal point a point whatever the user's regional settings. Thus
    // "-1" and "0.5" count as true and "0.0" as false, while empty text is no number and ends in
    // the error below.
    const double number = QLocale::c().toDouble(trimmed, &isNumber);
    if (!isNumber)
        throw RuntimeError(
            QStringLiteral("Type mismatch: \"%1\" is neither a number nor True or False")
                .arg(text));
    return number != 0.0;
}

// The parent owns the new widget and deletes it, so callers keep plain pointers and never delete
// them.
template <typename Widget>
Widget* makeControl(QWidget* parent, const char* name, const QRect& place)
{
    auto* widget = new Widget(parent);
    widget->setObjectName(QLatin1String(name));
    widget->setGeometry(place);
    return widget;
}

} // namespace

// The poller's path is built from m_services, as the services parameter has been moved from by
// then. The order of the calls matters too: Form_Load processes events while the timer runs, so a
// tick can arrive during start-up and needs the extraction queue that setUpMonitor creates.
Form1::Form1(Form1Services services, QWidget* parent)
    : QWidget(parent), m_services(std::move(services)),
      m_poller(ExchangeFilePath(m_services.temporaryFolder, exchange::kResultName))
{
    createControls();
    connectHandlers();
    setUpMonitor();
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Form1::Form_Unload);
    Form_Load();
}

// Does no closing work: the stop marker, the file deletions and the tray icon are left to
// Form_Unload, which must have run through a close or a quit.
Form1::~Form1() = default;

// Runs before connectHandlers, so the check marks set here are only design defaults: no handler
// sees them and nothing is written to the settings.
void Form1::createControls()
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

    // The controls inherit this font from the window; only the push buttons get the larger copy.
    // The size 11.25 needs setPointSizeF, because setPointSize takes whole points.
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

    PushButton3 =
        button("PushButton3", QStringLiteral("Turn On"), twipsRect(120, 120, 7800, 405), this);
    PushButton2 =
        button("PushButton2", QStringLiteral("Help"), twipsRect(120, 630, 3840, 405), this);
    PushButton5 = button("PushButton5", QStringLiteral("Load Sample/Example Folder"),
                         twipsRect(4080, 630, 3840, 405), this);

    Frame2 = makeControl<QGroupBox>(this, "Frame2", twipsRect(120, 1080, 7800, 1070));
    Frame2->setTitle(QStringLiteral("Monitor this folder for incoming zip files"));
    Text1 = makeControl<QLineEdit>(Frame2, "Text1", twipsRect(240, 300, 6435, 345));
    // The user cannot type here, so the path changes only when code calls setText, as Form_Load
    // and the folder and sample buttons do.
    Text1->setReadOnly(true);
    PushButton1 =
        button("PushButton1", QStringLiteral("..."), twipsRect(6765, 300, 760, 345), Frame2);
    IncludeSubDirCheck =
        makeControl<QCheckBox>(Frame2, "IncludeSubDirCheck", twipsRect(240, 720, 4800, 225));
    IncludeSubDirCheck->setText(QStringLiteral("Monitor subfolders within this folder"));
    IncludeSubDirCheck->setChecked(true);

    Frame1 = makeControl<QGroupBox>(this, "Frame1", twipsRect(120, 2220, 7800, 1035));
    Frame1->setTitle(QStringLiteral("Extraction Options"));
    // Option1 and Option2 exclude each other because they share Frame1 as parent. Moving one
    // elsewhere would let both be checked, and UnzipFile would then always follow Option1.
    Option1 = makeControl<QRadioButton>(Frame1, "Option1", twipsRect(240, 300, 4875, 225));
    Option1->setText(QStringLiteral("Extract zip to new subfolder within monitored folder"));
    Option1->setChecked(true);
    Option2 = makeControl<QRadioButton>(Frame1, "Option2", twipsRect(240, 650, 4875, 225));
    Option2->setText(QStringLiteral("Extract zip within monitored folder"));

    ListView1 = makeControl<QTreeWidget>(this, "ListView1", twipsRect(120, 3360, 7800, 2325));
    ListView1->setColumnCount(1);
    ListView1->setRootIsDecorated(false);
    // The column keeps its own width, so it can be dragged out of the window to show long paths.
    ListView1->header()->setStretchLastSection(false);
    ListView1->setToolTip(
        QStringLiteral("Move | line to right and out of window to reveal full names."));

    Frame3 = makeControl<QGroupBox>(this, "Frame3", twipsRect(120, 5745, 7800, 700));
    Frame3->setTitle(QStringLiteral("Startup Options"));
    Check5 = makeControl<QCheckBox>(Frame3, "Check5", twipsRect(240, 300, 3930, 225));
    Check5->setText(QStringLiteral("Load this software on Windows startup"));
    Check8 = makeControl<QCheckBox>(Frame3, "Check8", twipsRect(4440, 300, 2100, 225));
    Check8->setText(QStringLiteral("Start in system tray"));

    PushButton4 =
        button("PushButton4", QStringLiteral("View Log"), twipsRect(120, 6570, 3840, 405), this);
    PushButton6 =
        button("PushButton6", QStringLiteral("Clear List"), twipsRect(4080, 6570, 3840, 405), this);

    // The poll runs from the window's creation to the end of the program.
    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    // The tick handler stops the timer while it polls and starts it again with 500 of its own, so
    // a new interval must be set in both places.
    Timer1->setInterval(500);
    Timer1->start();

    // The tray control has no surface in this window: it starts out of the tray, with an
    // empty tip and the tray picture.
    cSysTray1 = new cSysTray(m_services.trayShell, this);
    cSysTray1->setObjectName(QStringLiteral("cSysTray1"));
    cSysTray1->hide();
    cSysTray1->setTrayIcon(QVariant::fromValue(QIcon(QStringLiteral(":/icons/tray.png"))));

    // Used only by the optional skin.
    SkinFramework1 = new SkinFramework(this);
    SkinFramework1->setObjectName(QStringLiteral("SkinFramework1"));

    applyDesignLook();
}

void Form1::connectHandlers()
{
    // Code that changes a control raises its handler just as a user's change would.
    connect(PushButton1, &QPushButton::clicked, this, &Form1::PushButton1_Click);
    connect(PushButton2, &QPushButton::clicked, this, &Form1::PushButton2_Click);
    connect(PushButton3, &QPushButton::clicked, this, &Form1::PushButton3_Click);
    connect(PushButton4, &QPushButton::clicked, this, &Form1::PushButton4_Click);
    connect(PushButton5, &QPushButton::clicked, this, &Form1::PushButton5_Click);
    connect(PushButton6, &QPushButton::clicked, this, &Form1::PushButton6_Click);
    // Switching the choice toggles both buttons, one off and one on. Only the one turned on may
    // store: going from Option1 to Option2 stores "2" and nothing for Option1. Checking a button
    // that is already checked emits no signal.
    connect(Option1, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Option1_Click();
    });
    connect(Option2, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            Option2_Click();
    });
    connect(Text1, &QLineEdit::textChanged, this, &Form1::Text1_Change);
    connect(IncludeSubDirCheck, &QCheckBox::toggled, this, &Form1::IncludeSubDirCheck_Click);
    connect(Check5, &QCheckBox::toggled, this, &Form1::Check5_Click);
    connect(Check8, &QCheckBox::toggled, this, &Form1::Check8_Click);
    connect(Timer1, &QTimer::timeout, this, &Form1::Timer1_Timer);
    connect(cSysTray1, &cSysTray::MouseDblClick, this, &Form1::cSysTray1_MouseDblClick);

    // Focus and pointer handlers come through the event filter.
    Text1->installEventFilter(this);
    // Without tracking, a widget reports pointer moves only while a mouse button is held down.
    setMouseTracking(true);
    // The list is represented by its viewport, since that inner widget, not ListView1 itself,
    // receives the mouse events. Any control added here gets tracking and the filter from the loop
    // below. Text1 has the filter already; installing it again does not make it run twice.
    m_mouseMoveHandlers = {
        {PushButton1, &Form1::PushButton1_MouseMove},
        {PushButton2, &Form1::PushButton2_MouseMove},
        {PushButton3, &Form1::PushButton3_MouseMove},
        {PushButton4, &Form1::PushButton4_MouseMove},
        {PushButton5, &Form1::PushButton5_MouseMove},
        {PushButton6, &Form1::PushButton6_MouseMove},
        {Frame1, &Form1::Frame1_MouseMove},
        {Frame2, &Form1::Frame2_MouseMove},
        {Frame3, &Form1::Frame3_MouseMove},
        {Text1, &Form1::Text1_MouseMove},
        {IncludeSubDirCheck, &Form1::IncludeSubDirCheck_MouseMove},
        {ListView1->viewport(), &Form1::ListView1_MouseMove},
    };
    for (const auto& [widget, handler] : m_mouseMoveHandlers) {
        widget->setMouseTracking(true);
        widget->installEventFilter(this);
    }
}

// Only watches: the base class's result lets the event go on to the control. The cast to QWidget
// relies on the filter being installed on widgets alone.
bool Form1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::FocusIn && watched == Text1) {
        Text1_GotFocus();
    } else if (event->type() == QEvent::MouseMove &&
               !static_cast<QWidget*>(watched)->childAt(
                   static_cast<QMouseEvent*>(event)->position().toPoint())) {
        // A control that ignores a move hands it on to its parent; only a move over a
        // control's own surface is that control's.
        for (const auto& [widget, handler] : m_mouseMoveHandlers) {
            if (watched == widget) {
                (this->*handler)();
                break;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The watcher runs with this same folder as its working directory, so every file exchanged with it
// must get its path from here.
QString Form1::tempFile(std::string_view name) const
{
    return ExchangeFilePath(m_services.temporaryFolder, name);
}

// The labels name the steps in error reports and rise in running order. IsLoading is set first and
// cleared last because Check5_Click must not register the program when its box is merely restored.
// The other option handlers have no such guard and store a restored value again if it changes
// their control.
void Form1::Form_Load()
{
    ErrorTrap trap(m_services.messageBoxes, QStringLiteral("Form_Load"));
    SettingsStore& settings = m_services.settings;

    trap.step(100, [&] { IsLoading = true; });
    trap.step(102, [&] { ApplySkin(); });
    trap.step(106, [&] {
        setWindowTitle(kProductName);
        setWindowIcon(QIcon(QStringLiteral(":/icons/app.png")));
        SetAppTitle();
    });

    const QString cursorPath =
        ExchangeFilePath(DataFolder(m_services.applicationFolder), kCursorFileName.toStdString());
    // Stays false if the check itself fails, so the pointer is loaded only from a file known to be
    // there.
    bool cursorPresent = false;
    trap.step(108, [&] { cursorPresent = FileExists(cursorPath); });
    if (cursorPresent)
        trap.step(110, [&] { loadCustomCursor(cursorPath); });

    trap.step(112, [&] {
        MaybeOpenHomePage(m_services.random,
                          [this](const QUrl& url) { return m_services.launcher.open(url); });
    });

    trap.step(130, [&] { ListView1->setHeaderLabels({QStringLiteral("Result(s)")}); });
    // 7000 twips become 467 pixels, narrower than the list's 520, so the column's right edge
    // starts inside the window where it can be grabbed.
    trap.step(132, [&] { ListView1->setColumnWidth(0, px(7000)); });

    deployHelpers(trap);

    // The default is worked out first; without a desktop folder the step fails as a whole.
    trap.step(154, [&] {
        const QString desktop = GetDesktopFolder();
        // Setting the text raises Text1_Change, so on a first run the desktop folder is stored as
        // the monitored folder at once.
        Text1->setText(settings.value(settingkeys::kFolders, desktop));
    });

    trap.step(156, [&] { PutTrayTip(); });
    trap.step(158, [&] { PutIconInTray(); });

    // Only the exact text "1" selects Option1. Anything else selects Option2, including the empty
    // text that remains when reading the setting fails.
    QString option;
    trap.step(160, [&] { option = settings.value(settingkeys::kOption, QStringLiteral("1")); });
    if (option == QStringLiteral("1"))
        trap.step(164, [&] { Option1->setChecked(true); });
    else
        trap.step(166, [&] { Option2->setChecked(true); });

    trap.step(168, [&] {
        // A value that toBoolean rejects throws before the box is touched, which leaves it checked
        // as designed.
        const bool sub = toBoolean(settings.value(settingkeys::kSub, QStringLiteral("True")));
        IncludeSubDirCheck->setChecked(sub);
    });
    trap.step(170, [&] {
        // The comparison is exact, so "on" or "1" would count as off; onOff writes the matching
        // spelling.
        Check5->setChecked(settings.value(settingkeys::kWindowsStartup, QStringLiteral("Off")) ==
                           QStringLiteral("On"));
    });
    trap.step(172, [&] {
        Check8->setChecked(settings.value(settingkeys::kMinimized, QStringLiteral("Off")) ==
                           QStringLiteral("On"));
    });
    if (Check8->isChecked())
        trap.step(176, [&] { setWindowState(windowState() | Qt::WindowMinimized); });
    trap.step(178, [&] { IsLoading = false; });
}

void Form1::deployHelpers(ErrorTrap& trap)
{
    // Each helper is fetched at one label and written at the next: 134/136, 138/140, ...
    int label = 134;
    // Labels advance by four for each name: the fifth helper gets 150 and 152, and a sixth would
    // get 154, which Form_Load already uses for the folder step.
    for (const std::string_view name : exchange::helperFileNames()) {
        QCoreApplication::processEvents();
        QByteArray content;
        // A failed fetch skips the write, so the empty content never reaches the helper's file.
        // The label still advances, which keeps later helpers on their own numbers.
        if (trap.step(label, [&] { content = FetchHelper(name); }))
            trap.step(label + 2, [&] { DeployHelper(m_services.temporaryFolder, name, content); });
        label += 4;
    }
}

void Form1::loadCustomCursor(const QString& path)
{
    m_customCursor = LoadCursorFile(path);
}

// The order matters: the extractor ends before files are deleted, the stop marker is written
// before the deletions, and the program's end comes last.
void Form1::Form_Unload()
{
    // Runs once, whatever closes the window: the user or the session ending.
    if (m_unloaded)
        return;
    // Set before any work, because the event processing below, or the quit that follows, can lead
    // back into this method.
    m_unloaded = true;

    // A running extractor is stopped first; the files it was writing never get their names.
    m_extractions->terminate();

    // Caught here instead of through an ErrorTrap, which reports through message boxes. A marker
    // that cannot be written is logged and the remaining closing steps still run.
    try {
        WriteTextFile(tempFile(exchange::kStopMarkerName),
                      QString::fromUtf8(exchange::kStopMarkerText.data(),
                                        qsizetype(exchange::kStopMarkerText.size())));
    } catch (const std::exception& error) {
        // Closing reports nothing and never stops half-way.
        qWarning("%s", error.what());
    }
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    for (const std::string_view name : exchange::closingDeletionOrder())
        DeleteFileQuietly(tempFile(name));

    TakeIconOutOfTray();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();

    // No handler of the window runs after this.
    Timer1->stop();
    blockSignals(true);
    // The callback is optional; without one the method simply returns to the close or quit that
    // called it.
    if (m_services.endProgram)
        m_services.endProgram();
}

void Form1::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Minimizing and restoring are state changes that need not alter the size, so resizeEvent
    // alone could miss them. Once closing has begun, neither event may reach the tray code again.
    if (event->type() == QEvent::WindowStateChange && !m_unloaded)
        Form_Resize();
}

void Form1::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_unloaded)
        Form_Resize();
}

void Form1::closeEvent(QCloseEvent* event)
{
    // All closing work is done before the event is accepted, and the close is never refused. When
    // the application then quits, aboutToQuit calls Form_Unload again and m_unloaded makes that
    // call return.
    Form_Unload();
    event->accept();
}

void Form1::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Centres on the first show only, so a window brought back from the tray stays where the user
    // had put it.
    if (m_centred)
        return;
    m_centred = true;
    if (const QScreen* shown = screen()) {
        // The frame's rectangle includes the title bar and borders, and the available area leaves
        // out the taskbar, so the whole window is centred in the usable space.
        QRect frame = frameGeometry();
        frame.moveCenter(shown->availableGeometry().center());
        move(frame.topLeft());
    }
}

} // namespace corvanta
