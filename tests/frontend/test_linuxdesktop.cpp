// At home on a Linux desktop: the window's Linux texts, captions readable under a dark theme,
// keyboard mnemonics and accessible names, and the user's own copy of the samples.

#include "desktoplauncher.h"
#include "errorlabels.h"
#include "errorreport.h"
#include "exchangefiles.h"
#include "frontendfixture.h"
#include "mainwindow.h"
#include "testregistry.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cmath>

using namespace corvanta;
using namespace corvanta::frontend;
using namespace corvanta::test;

namespace {

// A dark theme as desktops ship it (the numbers are Breeze Dark's).
QPalette darkPalette()
{
    QPalette dark;
    const QColor text(0xfc, 0xfc, 0xfc);
    const QColor disabledText(0x6e, 0x71, 0x75);
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        dark.setColor(group, QPalette::Window, QColor(0x2a, 0x2e, 0x32));
        dark.setColor(group, QPalette::Base, QColor(0x1b, 0x1e, 0x20));
        dark.setColor(group, QPalette::AlternateBase, QColor(0x23, 0x26, 0x29));
        dark.setColor(group, QPalette::Button, QColor(0x31, 0x36, 0x3b));
        dark.setColor(group, QPalette::Light, QColor(0x40, 0x46, 0x4c));
        dark.setColor(group, QPalette::Midlight, QColor(0x36, 0x3b, 0x40));
        dark.setColor(group, QPalette::Mid, QColor(0x1f, 0x22, 0x25));
        dark.setColor(group, QPalette::Dark, QColor(0x19, 0x1b, 0x1d));
        dark.setColor(group, QPalette::Shadow, QColor(0x0d, 0x0e, 0x0f));
        dark.setColor(group, QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
        for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                QPalette::HighlightedText, QPalette::BrightText})
            dark.setColor(group, role, disabled ? disabledText : text);
    }
    return dark;
}

double luminance(QRgb colour)
{
    auto channel = [](int value) {
        const double v = value / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) +
           0.0722 * channel(qBlue(colour));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString caption(const QWidget* control)
{
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return button->text();
    return qobject_cast<const QGroupBox*>(control)->title();
}

void setCaption(QWidget* control, const QString& text)
{
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        button->setText(text);
    else
        qobject_cast<QGroupBox*>(control)->setTitle(text);
}

// The caption's own pixels are those that change when the caption is taken away; counts those
// that stand out from what lies under them by the contrast body text needs (4.5:1).
int readableCaptionPixels(QWidget* control)
{
    const QString text = caption(control);
    const QImage with = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    setCaption(control, QString());
    const QImage without = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    setCaption(control, text);
    int readable = 0;
    for (int y = 0; y < with.height(); ++y)
        for (int x = 0; x < with.width(); ++x)
            if (contrast(with.pixel(x, y), without.pixel(x, y)) >= 4.5)
                ++readable;
    return readable;
}

// Every caption the window shows: push buttons, check boxes, option buttons and frames.
QList<QWidget*> captionedControls(const QWidget& window)
{
    QList<QWidget*> controls;
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
        if (!button->text().isEmpty() && button->isVisibleTo(&window))
            controls.append(button);
    for (QGroupBox* frame : window.findChildren<QGroupBox*>())
        controls.append(frame);
    return controls;
}

QString withoutMnemonic(QString text)
{
    return text.remove(u'&');
}

} // namespace

class TestLinuxDesktop : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fx = std::make_unique<FrontendFixture>(); }
    void cleanup() { m_fx.reset(); }

    // Nothing in the window speaks of a system it does not run on; the stored key stays.
    void linuxTexts()
    {
        const auto form = m_fx->makeForm();
        QCOMPARE(withoutMnemonic(findControl<QCheckBox>(*form, "Check5")->text()),
                 QStringLiteral("Load this software when I log in"));
        for (const QWidget* control : form->findChildren<QWidget*>()) {
            QString texts = control->toolTip() + control->accessibleName();
            if (const auto* button = qobject_cast<const QAbstractButton*>(control))
                texts += button->text();
            if (const auto* frame = qobject_cast<const QGroupBox*>(control))
                texts += frame->title();
            QVERIFY2(!texts.contains(QStringLiteral("Windows")) &&
                         !texts.contains(QStringLiteral(".NET")),
                     qPrintable(control->objectName() + u' ' + texts));
        }
        findControl<QCheckBox>(*form, "Check5")->click();
        QCOMPARE(m_fx->settings().value(QStringLiteral("Windows Startup")), QStringLiteral("On"));
    }

    // Where the look sets white faces it sets dark text with them; the theme's own faces keep
    // the theme's text. A screenshot of the window is kept for a person to look at.
    void captionsReadable_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("skin");
        QTest::newRow("light theme") << false << false;
        QTest::newRow("dark theme") << true << false;
        QTest::newRow("dark theme, skinned") << true << true;
    }
    void captionsReadable()
    {
        QFETCH(bool, dark);
        QFETCH(bool, skin);
        const QPalette saved = QApplication::palette();
        const auto restore = qScopeGuard([&] { QApplication::setPalette(saved); });
        if (dark)
            QApplication::setPalette(darkPalette());
        if (skin) {
            QVERIFY(QDir().mkpath(m_fx->applicationFolder + QStringLiteral("/x")));
            QVERIFY(writeAll(m_fx->applicationFolder + QStringLiteral("/x/o.cjs"), QByteArray()));
        }

        const auto form = m_fx->makeForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        const QImage shot = form->grab().toImage();
        shot.save(QStringLiteral("%1/window_%2%3.png")
                      .arg(QStringLiteral(CORVANTA_TEST_OUTPUT), dark ? u"dark" : u"light",
                           skin ? u"_skinned" : u""));

        const QList<QWidget*> controls = captionedControls(*form);
        QCOMPARE(controls.size(), 18); // 7 push buttons, 5 check boxes, 3 options, 3 frames
        for (QWidget* control : controls) {
            const int readable = readableCaptionPixels(control);
            QVERIFY2(readable >= 8, qPrintable(QStringLiteral("%1 \"%2\": %3 readable pixels")
                                                   .arg(control->objectName(), caption(control))
                                                   .arg(readable)));
        }
        // The list's header and rows keep the theme's own colours together.
        auto* list = findControl<QTreeWidget>(*form, "ListView1");
        QTreeWidgetItem row(list, {QStringLiteral("/a/b.zip")});
        const QPalette listColours = list->viewport()->palette();
        QVERIFY(contrast(listColours.color(QPalette::Text).rgb(),
                         listColours.color(QPalette::Base).rgb()) >= 4.5);
    }

    // Alt and a caption's underlined letter work every button and box; "..." and the list
    // have names a screen reader can say.
    void mnemonicsAndAccessibleNames()
    {
        const auto form = m_fx->makeForm();
        QSet<QKeySequence> taken;
        for (const QWidget* control : captionedControls(*form)) {
            const QKeySequence mnemonic = QKeySequence::mnemonic(caption(control));
            // "..." has no letter; "Startup Options" holds two boxes with their own.
            if (control->objectName() == QLatin1String("PushButton1") ||
                control->objectName() == QLatin1String("PushButton7") ||
                control->objectName() == QLatin1String("Frame3"))
                continue;
            QVERIFY2(!mnemonic.isEmpty(), qPrintable(control->objectName()));
            QVERIFY2(!taken.contains(mnemonic), qPrintable(control->objectName()));
            taken.insert(mnemonic);
        }
        QCOMPARE(taken.size(), 15);
        QCOMPARE(findControl<QPushButton>(*form, "PushButton1")->accessibleName(),
                 QStringLiteral("Choose folder"));
        QVERIFY(!findControl<QTreeWidget>(*form, "ListView1")->accessibleName().isEmpty());

        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        // A mnemonic presses its button as a click would, after a moment's animation.
        QTest::keyClick(form.get(), Qt::Key_H, Qt::AltModifier);
        QTRY_COMPARE(m_fx->messageBoxes.shown.size(), 1); // the help message
        // A frame's letter goes into the frame: "folder" to the folder box.
        QTest::keyClick(form.get(), Qt::Key_F, Qt::AltModifier);
        QVERIFY(findControl<QLineEdit>(*form, "Text1")->hasFocus());
        QTest::keyClick(form.get(), Qt::Key_S, Qt::AltModifier);
        QTRY_VERIFY(!findControl<QCheckBox>(*form, "IncludeSubDirCheck")->isChecked());
        QCOMPARE(m_fx->settings().value(QStringLiteral("Sub")), QStringLiteral("0"));
    }

    // An installed copy's samples lie where the user cannot write: the user gets an own copy,
    // made once, which "Load Sample/Example Folder" shows, opens and hands to the monitor.
    void installedSamplesAreCopiedForTheUser()
    {
        const QString prefix = m_fx->root() + QStringLiteral("/prefix");
        const QString shipped = prefix + QStringLiteral("/share/corvanta-archive-watch/Samples");
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("/bin")));
        QVERIFY(QDir().mkpath(shipped + QStringLiteral("/more")));
        QVERIFY(writeAll(shipped + QStringLiteral("/first.zip"), "PK first"));
        QVERIFY(writeAll(shipped + QStringLiteral("/more/second.zip"), "PK second"));
        // Installed read-only, as a package leaves it for a user.
        QFile::setPermissions(shipped + QStringLiteral("/first.zip"), QFile::ReadOwner);
        const auto unlock = qScopeGuard([&] {
            QFile::setPermissions(shipped, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        });
        QFile::setPermissions(shipped, QFile::ReadOwner | QFile::ExeOwner);

        MainWindowServices services = m_fx->services();
        services.applicationFolder = prefix + QStringLiteral("/bin");
        MainWindow form(services);
        const QString own = m_fx->root() + QStringLiteral("/data/corvanta-archive-watch/Samples");

        m_fx->messageBoxes.answers = {QMessageBox::Yes};
        findControl<QPushButton>(form, "PushButton5")->click();
        QCOMPARE(m_fx->messageBoxes.errorReports(), QStringList());
        QCOMPARE(findControl<QLineEdit>(form, "Text1")->text(), own);
        QCOMPARE(m_fx->settings().value(QStringLiteral("Folders")), own);
        QCOMPARE(m_fx->launcher.opened, QList<QUrl>{QUrl::fromLocalFile(own + u'/')});
        QCOMPARE(readAll(own + QStringLiteral("/first.zip")), QByteArray("PK first"));
        QCOMPARE(readAll(own + QStringLiteral("/more/second.zip")), QByteArray("PK second"));
        QVERIFY(QFileInfo(own).isWritable());
        QVERIFY(QFileInfo(own + QStringLiteral("/first.zip")).isWritable());
        // Nothing half-made is left beside it.
        QCOMPARE(QDir(own + QStringLiteral("/.."))
                     .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("Samples")});

        // Made once: what the user did there stays so.
        QVERIFY(QFile::remove(own + QStringLiteral("/first.zip")));
        m_fx->messageBoxes.answers = {QMessageBox::No};
        findControl<QPushButton>(form, "PushButton5")->click();
        QVERIFY(!QFileInfo::exists(own + QStringLiteral("/first.zip")));
        QCOMPARE(findControl<QLineEdit>(form, "Text1")->text(), own);
    }

    // A copy that cannot be made is the error of its step, naming the place and the reason;
    // the folder box keeps what it showed and nothing half-made is left.
    void samplesCopyThatCannotBeMadeIsReported()
    {
        const QString prefix = m_fx->root() + QStringLiteral("/prefix");
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("/bin")));
        QVERIFY(QDir().mkpath(prefix + QStringLiteral("/share/corvanta-archive-watch/Samples")));
        QVERIFY(
            writeAll(prefix + QStringLiteral("/share/corvanta-archive-watch/Samples/a.zip"), "PK"));
        // Where the user's data folder should be lies a file.
        QVERIFY(
            writeAll(m_fx->root() + QStringLiteral("/data/corvanta-archive-watch"), "in the way"));

        MainWindowServices services = m_fx->services();
        services.applicationFolder = prefix + QStringLiteral("/bin");
        MainWindow form(services);
        const QString before = findControl<QLineEdit>(form, "Text1")->text();
        m_fx->messageBoxes.answers = {QMessageBox::Yes};
        findControl<QPushButton>(form, "PushButton5")->click();

        const QStringList reports = m_fx->messageBoxes.errorReports();
        QCOMPARE(reports.size(), 1);
        QVERIFY2(reports[0].contains(QStringLiteral("corvanta-archive-watch")) &&
                     reports[0].contains(QStringLiteral("Form1.PushButton5_Click at line 100")),
                 qPrintable(reports[0]));
        QCOMPARE(findControl<QLineEdit>(form, "Text1")->text(), before);
        QCOMPARE(m_fx->launcher.opened, QList<QUrl>());
        // The handler went on to its last message.
        QCOMPARE(m_fx->messageBoxes.shown.last().text,
                 QStringLiteral("You may need to click 'Turn On' if you haven't already."));
    }

    // Opening goes through xdg-open, whose status is watched: a desktop without a handler is
    // told to the user instead of only on standard error.
    void theDesktopOpenerIsWatched_data()
    {
        QTest::addColumn<int>("status"); // -1: there is no xdg-open at all
        QTest::addColumn<bool>("started");
        QTest::addColumn<QString>("reason");
        QTest::newRow("opened") << 0 << true << QString();
        QTest::newRow("no handler") << 3 << true << QStringLiteral("no application to open it");
        QTest::newRow("handler failed") << 4 << true << QStringLiteral("application that opens");
        QTest::newRow("no xdg-open") << -1 << false << QStringLiteral("xdg-open was not found");
    }
    void theDesktopOpenerIsWatched()
    {
        QFETCH(int, status);
        QFETCH(bool, started);
        QFETCH(QString, reason);
        const QString bin = m_fx->root() + QStringLiteral("/opener");
        QVERIFY(QDir().mkpath(bin));
        const QString argumentsFile = m_fx->root() + QStringLiteral("/opened.txt");
        if (status >= 0) {
            const QString script = bin + QStringLiteral("/xdg-open");
            QVERIFY(
                writeAll(script, QStringLiteral("#!/bin/sh\nprintf '%s' \"$1\" > '%1'\nexit %2\n")
                                     .arg(argumentsFile)
                                     .arg(status)
                                     .toUtf8()));
            QVERIFY(QFile::setPermissions(script, QFile::ReadOwner | QFile::ExeOwner));
        }
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(bin));
        const auto restore = qScopeGuard([&] { qputenv("PATH", path); });

        QtDesktopLauncher launcher;
        QSignalSpy failures(&launcher, &DesktopLauncher::openFailed);
        const QString target = m_fx->root() + QStringLiteral("/a folder");
        QCOMPARE(launcher.open(QUrl::fromLocalFile(target)), started);
        if (!started) {
            // Failed at once: the reason comes with it, for the caller's error report.
            QVERIFY2(launcher.failureReason().contains(reason),
                     qPrintable(launcher.failureReason()));
            return;
        }
        QTRY_COMPARE(readAll(argumentsFile), target.toUtf8());
        if (reason.isEmpty()) {
            // Give a late failure the time to arrive before saying there is none.
            QTest::qWait(200);
            QCOMPARE(failures.size(), 0);
            return;
        }
        QTRY_COMPARE(failures.size(), 1);
        QCOMPARE(failures[0][0].toUrl(), QUrl::fromLocalFile(target));
        QVERIFY2(failures[0][1].toString().contains(reason), qPrintable(failures[0][1].toString()));
    }

    // A launch that fails after it started is shown: the log's as "View Log"'s error report
    // with the launcher's reason, any other in a warning of its own.
    void aLaunchThatFailsLaterIsShown()
    {
        const auto form = m_fx->makeForm();
        const QString reason = QStringLiteral("no application to open it was found");
        const QString log = form->monitor()->temporaryFile(exchange::kLogName);
        findControl<QPushButton>(*form, "PushButton4")->click();
        QCOMPARE(m_fx->launcher.opened, QList<QUrl>{QUrl::fromLocalFile(log)});
        QVERIFY(m_fx->messageBoxes.errorReports().isEmpty());
        emit m_fx->launcher.openFailed(QUrl::fromLocalFile(log), reason);
        QCOMPARE(m_fx->messageBoxes.errorReports(),
                 QStringList{core::errorReportText(
                     QStringLiteral("\"%1\" could not be opened: %2").arg(log, reason),
                     core::errorlabels::viewlog::kHandler, core::errorlabels::viewlog::kOpenLog,
                     core::ErrorReportForm::Full)});
        QCOMPARE(m_fx->messageBoxes.shown.last().icon, QMessageBox::Warning);

        const QString folder = m_fx->root() + QStringLiteral("/a folder");
        emit m_fx->launcher.openFailed(QUrl::fromLocalFile(folder), reason);
        QCOMPARE(m_fx->messageBoxes.errorReports().size(), 1);
        const MessageBoxRequest box = m_fx->messageBoxes.shown.last();
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.text, QStringLiteral("\"%1\" could not be opened: %2.").arg(folder, reason));
    }

private:
    std::unique_ptr<FrontendFixture> m_fx;
};

CORVANTA_TEST_CLASS(TestLinuxDesktop)
#include "test_linuxdesktop.moc"
