// The main window's start-up: controls, restored settings, cursor, home page.

#include "apptitle.h"
#include "frontendfixture.h"
#include "mainwindow.h"
#include "oddstoredvalues.h"
#include "product.h"
#include "settingsstore.h"
#include "settingstable.h"
#include "testregistry.h"
#include "trayiconcontrol.h"

#include <QBuffer>
#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QImageWriter>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QtEndian>

using namespace corvanta;
using namespace corvanta::tray;
using namespace corvanta::core;
using namespace corvanta::test;

namespace {

// Checks what the main window looks like and what has been stored once it has started, for
// different settings files, cursor files and random draws. A test puts its input into the fixture
// or on disk first and then calls makeForm(), because the window reads that input while it is
// being built. It then compares the controls, the monitor, the settings, the tray requests and the
// recorded message boxes with the expected values. Data-driven tests take their cases from the
// matching _data() slot. The fixture is rebuilt between cases, so nothing stored by one reaches
// the next.
const QString kAbsent = QStringLiteral("<absent>");

// A 32 x 32 cursor file with its hot spot at (12, 5).
QByteArray cursorFile()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    // A QImage built from a size alone holds uninitialised pixels, so it is filled before it is
    // written.
    image.fill(Qt::white);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // Icon and cursor files share one layout, so Qt's icon writer does most of the work and a few
    // header fields are patched afterwards.
    QImageWriter writer(&buffer, "ico");
    // An empty result would mean "no file" to customCursor(), whose "cursor" row would then fail
    // because it expects a loaded cursor.
    if (!writer.write(image))
        return {};
    QByteArray bytes = buffer.data();
    // The header is 6 bytes: a reserved word, the type at offset 2 and the image count. The first
    // directory entry follows, and 4 bytes into it, at 6 + 4 = 10, an icon keeps its planes and
    // bit count where a cursor keeps its hot spot. The fields are little-endian on disk whatever
    // the host is.
    qToLittleEndian<quint16>(2, bytes.data() + 2);   // type: cursor
    qToLittleEndian<quint16>(12, bytes.data() + 10); // hot spot x
    qToLittleEndian<quint16>(5, bytes.data() + 12);  // hot spot y
    return bytes;
}

} // namespace

class TestStartup : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and before each data row, so every case begins
    // with a new fixture.
    void init() { m_fx = std::make_unique<FrontendFixture>(); }
    // The window is a local variable of the test and is destroyed when the test returns, also on a
    // failed check, so it is gone before the fixture it uses.
    void cleanup() { m_fx.reset(); }

    // The settings file as a user's disk holds it, every key spelled out by hand (not through
    // the program's own constants): restored into the window, and stored back under the same
    // names when the controls change.
    void aSettingsFileWrittenByHandIsRestoredAndStoredBack()
    {
        const QString ini = SettingsStore::defaultFilePath();
        const QString folder = m_fx->root() + QStringLiteral("/watched");
        QVERIFY(QDir().mkpath(folder));
        // The folder of the settings file has to exist before the file can be written into it.
        QVERIFY(QDir().mkpath(QFileInfo(ini).path()));
        // A space in the group name or in a key is written as %20. Each value is the opposite of
        // what a first start shows (Option 2 instead of 1, Sub 0 instead of 1, On instead of Off),
        // so a window that ignored the file would fail the checks below.
        QVERIFY(writeAll(ini, "[Corvanta%20Archive%20Watch]\n"
                              "Folders=" +
                                  folder.toUtf8() +
                                  "\n"
                                  "Option=2\n"
                                  "Sub=0\n"
                                  "Windows%20Startup=On\n"
                                  "Minimized=On\n"));
        const auto form = m_fx->makeForm();
        QCOMPARE(m_fx->messageBoxes.shown.size(), 0);
        QCOMPARE(findControl<QLineEdit>(*form, "Text1")->text(), folder);
        QVERIFY(findControl<QRadioButton>(*form, "Option2")->isChecked());
        QVERIFY(!findControl<QCheckBox>(*form, "IncludeSubDirCheck")->isChecked());
        QVERIFY(findControl<QCheckBox>(*form, "Check5")->isChecked());
        QVERIFY(findControl<QCheckBox>(*form, "Check8")->isChecked());
        QVERIFY(form->windowState() & Qt::WindowMinimized);

        findControl<QRadioButton>(*form, "Option1")->click();
        findControl<QCheckBox>(*form, "IncludeSubDirCheck")->click();
        // Check8 is clicked before Check5 because unchecking Check5 also clears Check8. In the
        // other order this click would turn Check8 on again and leave "Minimized=On" in the file.
        findControl<QCheckBox>(*form, "Check8")->click();
        findControl<QCheckBox>(*form, "Check5")->click();
        // The file is read as raw bytes, so the spelling of the keys is checked without help from
        // the settings class.
        const QByteArray stored = readAll(ini);
        // The newline added to each line closes the value: "Option=1" alone would also be found in
        // "Option=10".
        for (const QByteArray& line :
             {QByteArray("Folders=") + folder.toUtf8(), QByteArray("Option=1"), QByteArray("Sub=1"),
              QByteArray("Windows%20Startup=Off"), QByteArray("Minimized=Off")})
            QVERIFY2(stored.contains(line + '\n'), stored.constData());
        QCOMPARE(m_fx->messageBoxes.shown.size(), 0);
    }

    void firstStartShowsAndStoresTheDefaults()
    {
        // Nothing has been stored before this call, so the values checked below are the program's
        // own defaults.
        const auto form = m_fx->makeForm();
        QCOMPARE(m_fx->messageBoxes.shown.size(), 0);
        QVERIFY(!form->isLoading());

        const QString desktop =
            QStandardPaths::writableLocation(QStandardPaths::DesktopLocation) + u'/';
        QCOMPARE(findControl<QLineEdit>(*form, "Text1")->text(), desktop);
        QVERIFY(findControl<QRadioButton>(*form, "Option1")->isChecked());
        QVERIFY(findControl<QCheckBox>(*form, "IncludeSubDirCheck")->isChecked());
        QVERIFY(!findControl<QCheckBox>(*form, "Check5")->isChecked());
        QVERIFY(!findControl<QCheckBox>(*form, "Check8")->isChecked());
        QVERIFY(!findControl<QCheckBox>(*form, "Check8")->isHidden());
        QVERIFY(form->monitor()->lastChecksum().isEmpty());

        // Only the folder changed a control, so only "Folders" is written, and written through.
        const QByteArray ini = readAll(m_fx->settings().filePath());
        QVERIFY2(ini.contains("Folders=" + desktop.toUtf8()), ini.constData());
        // The test asks whether the key exists, since reading its value could not tell a stored
        // default from one that was never written.
        for (const QString& key : {settings::kOption.key, settings::kSub.key,
                                   settings::kWindowsStartup.key, settings::kMinimized.key})
            QVERIFY2(!m_fx->settings().contains(key), qPrintable(key));

        QCOMPARE(form->windowTitle(), kProductName);
        // The application icon is carried once the resources module is linked in.
        if (QFile::exists(QStringLiteral(":/icons/app.png")))
            QVERIFY(!form->windowIcon().isNull());
        QCOMPARE(applicationTitle(), QStringLiteral("Corvanta Archive"));
        QCOMPARE(findControl<QTreeWidget>(*form, "ListView1")->headerItem()->text(0),
                 QStringLiteral("Result(s)"));
        QCOMPARE(findControl<QTreeWidget>(*form, "ListView1")->columnWidth(0), 467);

        // The icon is in the tray from start-up on; its tip names the product and says
        // monitoring is off.
        QVERIFY(findControl<TrayIconControl>(*form, "cSysTray1")->isInTray());
        // The control itself stays hidden in the window while its icon is in the tray; the two
        // states are independent.
        QVERIFY(findControl<TrayIconControl>(*form, "cSysTray1")->isHidden());
        const auto& requests = m_fx->trayShell.requests();
        // Exactly one request means that the icon and tip are already complete in the add request,
        // with no later change to fill them in.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].message, int(tray::NimAdd));
        QCOMPARE(requests[0].record.szTip, kProductName + QStringLiteral("\nMonitoring off"));
        QVERIFY(!requests[0].record.hIcon.isNull());
    }

    void windowLayout()
    {
        const auto form = m_fx->makeForm();
        QCOMPARE(form->size(), QSize(536, 472));
        // Equal minimum and maximum sizes keep the user from resizing the window.
        QCOMPARE(form->minimumSize(), form->maximumSize());
        QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
        QVERIFY(form->windowFlags() & Qt::WindowMinimizeButtonHint);

        // Every control is there by its name and lies wholly inside the client area.
        const QStringList names{
            "PushButton1",        "PushButton2", "PushButton3", "PushButton4", "PushButton5",
            "PushButton6",        "Frame1",      "Frame2",      "Frame3",      "Text1",
            "IncludeSubDirCheck", "Check5",      "Check8",      "Option1",     "Option2",
            "ZipOnlyCheck",       "ListView1"};
        for (const QString& name : names) {
            const auto* control = form->findChild<QWidget*>(name);
            QVERIFY2(control, qPrintable(name));
            // Some controls may sit inside a frame, where their own position is relative to that
            // frame, so it is mapped to the window first. In a window 536 wide, a control 100 wide
            // fits at x = 436, where its last column is 535, but not at 437.
            const QRect place(control->mapTo(form.get(), QPoint(0, 0)), control->size());
            QVERIFY2(form->rect().contains(place), qPrintable(name));
        }
        QVERIFY(findControl<QLineEdit>(*form, "Text1")->isReadOnly());
        QCOMPARE(findControl<QPushButton>(*form, "PushButton3")->text(),
                 QStringLiteral("&Turn On"));

        form->show();
        // The frame's geometry can be relied on only after the window system has shown the window.
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QRect screen = form->screen()->availableGeometry();
        // Centres are whole numbers, so one pixel of rounding is allowed. On a screen 801 wide the
        // centre is 400, while a frame 536 wide placed at (801 - 536) / 2 = 132 has its centre at
        // 399.
        QVERIFY(qAbs(form->frameGeometry().center().x() - screen.center().x()) <= 1);
        QVERIFY(qAbs(form->frameGeometry().center().y() - screen.center().y()) <= 1);
        QCOMPARE(form->windowState(), Qt::WindowNoState);
    }

    void restoredSettings_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("checked");
        // What the settings must return once the window is up; kAbsent means that the start must
        // not create the key.
        QTest::addColumn<QString>("storedAfter");
        QTest::addColumn<int>("errorLabel"); // 0: none

        const QString option = settings::kOption.key, sub = settings::kSub.key,
                      startup = settings::kWindowsStartup.key, minimized = settings::kMinimized.key;
        QTest::newRow("Option 1") << option << "1"
                                  << "Option1" << true << "1" << 0;
        QTest::newRow("Option 2") << option << "2"
                                  << "Option2" << true << "2" << 0;
        // Neither an empty value nor "1 " with its trailing space counts as "1". Both select
        // Option2, and the stored text is replaced by "2".
        QTest::newRow("Option empty") << option << ""
                                      << "Option2" << true << "2" << 0;
        QTest::newRow("Option '1 '") << option << "1 "
                                     << "Option2" << true << "2" << 0;
        QTest::newRow("Sub 0") << sub << "0"
                               << "IncludeSubDirCheck" << false << "0" << 0;
        // The box is checked by default, so a false value changes it, and that change stores "0"
        // in place of the word.
        QTest::newRow("Sub False") << sub << "False"
                                   << "IncludeSubDirCheck" << false << "0" << 0;
        QTest::newRow("Sub false") << sub << "false"
                                   << "IncludeSubDirCheck" << false << "0" << 0;
        QTest::newRow("Sub 1") << sub << "1"
                               << "IncludeSubDirCheck" << true << "1" << 0;
        // The box already has the right state here, so nothing is written and the stored text
        // stays "2" instead of becoming "1".
        QTest::newRow("Sub 2") << sub << "2"
                               << "IncludeSubDirCheck" << true << "2" << 0;
        QTest::newRow("Sub -1") << sub << "-1"
                                << "IncludeSubDirCheck" << true << "-1" << 0;
        QTest::newRow("Sub True") << sub << "True"
                                  << "IncludeSubDirCheck" << true << "True" << 0;
        QTest::newRow("Sub absent")
            << sub << kAbsent << "IncludeSubDirCheck" << true << kAbsent << 0;
        // This text cannot be read as true or false: the error is reported, the box keeps its
        // checked default and the stored text is left alone.
        QTest::newRow("Sub yes") << sub << "yes"
                                 << "IncludeSubDirCheck" << true << "yes" << 168;
        // An empty value is not the same as an absent key: it is reported as unreadable, while the
        // absent key quietly gives the default.
        QTest::newRow("Sub empty") << sub << ""
                                   << "IncludeSubDirCheck" << true << "" << 168;
        QTest::newRow("Windows Startup On") << startup << "On"
                                            << "Check5" << true << "On" << 0;
        // Case matters for the two On/Off keys: "on" and "ON" leave the box unchecked, and the
        // text stays as it was.
        QTest::newRow("Windows Startup on") << startup << "on"
                                            << "Check5" << false << "on" << 0;
        QTest::newRow("Windows Startup ON") << startup << "ON"
                                            << "Check5" << false << "ON" << 0;
        QTest::newRow("Minimized On") << minimized << "On"
                                      << "Check8" << true << "On" << 0;
        QTest::newRow("Minimized on") << minimized << "on"
                                      << "Check8" << false << "on" << 0;
        QTest::newRow("Minimized ON") << minimized << "ON"
                                      << "Check8" << false << "ON" << 0;
        // Every kind is watched unless the key says "zip", in any case.
        const QString types = settings::kTypes.key;
        QTest::newRow("Types zip") << types << "zip"
                                   << "ZipOnlyCheck" << true << "zip" << 0;
        // Checking the box rewrites the value in lower case, so "ZIP" comes back as "zip".
        QTest::newRow("Types ZIP") << types << "ZIP"
                                   << "ZipOnlyCheck" << true << "zip" << 0;
        QTest::newRow("Types all") << types << "all"
                                   << "ZipOnlyCheck" << false << "all" << 0;
        QTest::newRow("Types absent")
            << types << kAbsent << "ZipOnlyCheck" << false << kAbsent << 0;
    }
    void restoredSettings()
    {
        QFETCH(QString, key);
        QFETCH(QString, stored);
        QFETCH(QString, control);
        QFETCH(bool, checked);
        QFETCH(QString, storedAfter);
        QFETCH(int, errorLabel);
        // The marker itself must not be stored, or the "absent" rows would test the text
        // "<absent>" instead of a missing key.
        if (stored != kAbsent)
            m_fx->settings().setValue(key, stored);

        const auto form = m_fx->makeForm();
        // Radio buttons and check boxes share this base class, so one test body serves all rows.
        const auto* button = form->findChild<QAbstractButton*>(control);
        QVERIFY(button);
        QCOMPARE(button->isChecked(), checked);
        QCOMPARE(m_fx->settings().value(key, kAbsent), storedAfter);
        QVERIFY(!form->isLoading());
        // A start with Check5 off leaves Check8 visible, although unchecking Check5 later hides
        // it.
        QVERIFY(!findControl<QCheckBox>(*form, "Check8")->isHidden());

        const QStringList reports = m_fx->messageBoxes.errorReports();
        if (errorLabel == 0) {
            QCOMPARE(reports, QStringList());
        } else {
            QCOMPARE(reports.size(), 1);
            // The two carriage returns end the number, so a report at 1680 would not pass for 168.
            QVERIFY2(reports[0].contains(
                         QStringLiteral("Form1.Form_Load at line %1\r\r").arg(errorLabel)),
                     qPrintable(reports[0]));
        }
        // "Start in system tray" starts minimized; everything else normally.
        const bool minimizedStart = key == settings::kMinimized.key && checked;
        QCOMPARE(bool(form->windowState() & Qt::WindowMinimized), minimizedStart);
    }

    // The stored choices reach the monitor when the window starts, those without a control of
    // their own too.
    void storedChoicesReachTheMonitor()
    {
        m_fx->settings().setValue(settings::kExtractNested.key, QStringLiteral("Off"));
        m_fx->settings().setValue(settings::kScan.key, QStringLiteral("never"));
        m_fx->settings().setValue(settings::kScanInterval.key, QStringLiteral("30"));
        m_fx->settings().setValue(settings::kExtractIntoFolder.key, QStringLiteral("/elsewhere"));
        m_fx->settings().setValue(settings::kTrashArchive.key, QStringLiteral("On"));
        const auto form = m_fx->makeForm();
        const core::Monitor& monitor = *form->monitor();
        QVERIFY(!monitor.extractsNested());
        // The interval is stored as text and compared as a number. The outer parentheses keep the
        // comma inside the braces from splitting the macro's arguments.
        QCOMPARE(monitor.scan(), (ScanChoice{QStringLiteral("never"), 30.0}));
        QCOMPARE(monitor.otherFolder(), QStringLiteral("/elsewhere"));
        QVERIFY(monitor.movesToTrash());
    }

    // Odd stored values are taken as the program without a window takes them (one table for
    // both programs); one that cannot be read is reported and its default applies.
    void oddStoredValuesReadAsTheHeadlessProgramReadsThem_data()
    {
        QTest::addColumn<int>("row");
        const auto table = oddStoredValues();
        // A row carries just its index and the test fetches the table again, so oddStoredValues()
        // has to return the same order on each call.
        for (int i = 0; i < table.size(); ++i)
            QTest::newRow(table[i].tag) << i;
    }
    void oddStoredValuesReadAsTheHeadlessProgramReadsThem()
    {
        QFETCH(int, row);
        const OddStoredValues values = oddStoredValues().at(row);
        // An unset optional leaves the key absent, which is a different case from storing an empty
        // string.
        if (values.option)
            m_fx->settings().setValue(settings::kOption.key, *values.option);
        if (values.sub)
            m_fx->settings().setValue(settings::kSub.key, *values.sub);
        const auto form = m_fx->makeForm();
        QCOMPARE(findControl<QRadioButton>(*form, "Option2")->isChecked(), values.inFolder);
        // The control and the monitor are both checked, because the window could show one choice
        // while the monitor works with another.
        QCOMPARE(form->monitor()->extractionMode() == ExtractionMode::InFolder, values.inFolder);
        QCOMPARE(findControl<QCheckBox>(*form, "IncludeSubDirCheck")->isChecked(),
                 values.subfolders);
        QCOMPARE(form->monitor()->includeSubfolders(), values.subfolders);
        const QStringList reports = m_fx->messageBoxes.errorReports();
        QCOMPARE(reports.size(), values.subUnreadable ? 1 : 0);
        if (values.subUnreadable)
            QVERIFY2(reports[0].contains(QStringLiteral("Form1.Form_Load at line 168")),
                     qPrintable(reports[0]));
    }

    void storedFolderIsShownAsIs()
    {
        // The outer spaces, the comma and the trailing slash would reveal any trimming, splitting
        // or tidying of the path on its way to the box.
        const QString folder = QStringLiteral(" /no such, folder/ ");
        m_fx->settings().setValue(settings::kFolders.key, folder);
        const auto form = m_fx->makeForm();
        QCOMPARE(findControl<QLineEdit>(*form, "Text1")->text(), folder);
        QCOMPARE(m_fx->settings().value(settings::kFolders.key), folder);
    }

    void customCursor_data()
    {
        QTest::addColumn<QByteArray>("file"); // empty: no file
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<int>("errorLabel");
        QTest::newRow("absent") << QByteArray() << false << 0;
        QTest::newRow("cursor") << cursorFile() << true << 0;
        QTest::newRow("not a cursor")
            << QByteArray("MZ not a cursor at all, sorry") << false << 110;
    }
    void customCursor()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, loaded);
        QFETCH(int, errorLabel);
        // Without a file the window starts with no custom cursor and no report; a file that cannot
        // be read as a cursor is reported once.
        if (!file.isEmpty())
            QVERIFY(writeAll(m_fx->applicationFolder + QStringLiteral("/HAND-M.CUR"), file));

        const auto form = m_fx->makeForm();
        QCOMPARE(form->customCursor().has_value(), loaded);
        // The two coordinates differ, so reading them in the wrong order would be noticed.
        if (loaded)
            QCOMPARE(form->customCursor()->hotSpot(), QPoint(12, 5));
        const QStringList reports = m_fx->messageBoxes.errorReports();
        QCOMPARE(reports.size(), errorLabel ? 1 : 0);
        if (errorLabel)
            QVERIFY(reports[0].contains(QStringLiteral("at line %1").arg(errorLabel)));
        QVERIFY(!findControl<QLineEdit>(*form, "Text1")->text().isEmpty()); // start-up went on
    }

    void homePage_data()
    {
        QTest::addColumn<int>("draw");
        QTest::addColumn<bool>("launchSucceeds");
        // This counts attempts, not successes: the failing launch is still recorded once and is
        // also reported.
        QTest::addColumn<int>("opened");
        QTest::addColumn<int>("errorLabel");
        QTest::newRow("not this time") << 8 << true << 0 << 0;
        QTest::newRow("one in a hundred") << 7 << true << 1 << 0;
        QTest::newRow("launch fails") << 7 << false << 1 << 112;
    }
    void homePage()
    {
        QFETCH(int, draw);
        QFETCH(bool, launchSucceeds);
        QFETCH(int, opened);
        QFETCH(int, errorLabel);
        // The draw and the launcher's answer must be set before the window is built, since the
        // home page is opened during start-up. A draw of 7 opens it and 8 does not.
        m_fx->randomDraw = draw;
        m_fx->launcher.succeeds = launchSucceeds;

        const auto form = m_fx->makeForm();
        QCOMPARE(m_fx->launcher.opened.size(), opened);
        if (opened)
            QCOMPARE(m_fx->launcher.opened[0], QUrl(kHomePageUrl));
        const QStringList reports = m_fx->messageBoxes.errorReports();
        QCOMPARE(reports.size(), errorLabel ? 1 : 0);
        if (errorLabel)
            QVERIFY(reports[0].contains(QStringLiteral("Form_Load at line %1").arg(errorLabel)));
    }

private:
    std::unique_ptr<FrontendFixture> m_fx;
};

// The class uses Q_OBJECT inside a source file, so its generated moc code is included below, after
// the full class definition.
CORVANTA_TEST_CLASS(TestStartup)
#include "test_startup.moc"
