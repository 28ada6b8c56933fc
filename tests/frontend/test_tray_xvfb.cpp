// The real window and the real tray icon in a virtual X server with trayer as the tray host:
// minimizing hides the window from the X server, a real double-click on the icon maps it again.

#include "frontendfixture.h"
#include "mainwindow.h"
#include "monitor.h"
#include "picturecolours.h"
#include "product.h"
#include "systemtrayshell.h"
#include "testregistry.h"
#include "trayiconcontrol.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QProcess>
#include <QTest>

using namespace corvanta;
using namespace corvanta::tray;
using namespace corvanta::core;
using namespace corvanta::frontend;
using namespace corvanta::test;

namespace {

// Whether the X server has a viewable window with the product name as its title.
bool mappedOnScreen()
{
    QProcess search;
    search.start(QStringLiteral("xdotool"),
                 {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                  QStringLiteral("--name"), QStringLiteral("^%1$").arg(kProductName)});
    return search.waitForFinished(60000) && search.exitStatus() == QProcess::NormalExit &&
           search.exitCode() == 0;
}

// How the screen's pixels share out where the tray icon is, from a fresh screenshot.
ColourShares trayIconOnScreen(SystemTrayShell& shell)
{
    const QString screenshot = qEnvironmentVariable("CORVANTA_TRAY_SCREENSHOT");
    QFile::remove(screenshot);
    if (QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"), screenshot}) != 0)
        return {};
    return colourShares(QImage(screenshot), shell.icon().geometry());
}

QWidget* visibleBalloon()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits("QBalloonTip"))
            return w;
    return nullptr;
}

} // namespace

class TestTrayUnderXvfb : public QObject
{
    Q_OBJECT

private slots:
    void minimizeToTrayAndBackByARealDoubleClick()
    {
        if (QGuiApplication::platformName() != QStringLiteral("xcb") ||
            qEnvironmentVariableIsEmpty("CORVANTA_TRAY_SCREENSHOT"))
            QSKIP("needs an X server with a tray host (run through tray_under_xvfb.sh)");

        FrontendFixture fx;
        SystemTrayShell shell;
        QTRY_VERIFY_WITH_TIMEOUT(shell.isAvailable(), 20000);
        MainWindowServices services = fx.services();
        services.trayShell = &shell;
        MainWindow form(services);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(mappedOnScreen(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(shell.icon().geometry().isValid(), 20000);
        QCOMPARE(shell.icon().toolTip(), kProductName + QStringLiteral("\nMonitoring off"));
        // The icon's menu is the window's.
        QVERIFY(shell.icon().contextMenu());
        QCOMPARE(shell.icon().contextMenu()->objectName(), QStringLiteral("trayMenu"));

        // The tray shows the picture the hint names: greyed while monitoring is off, the blue
        // P on light cyan while it is on.
        ColourShares shares;
        QTRY_VERIFY2_WITH_TIMEOUT(looksGrey(shares = trayIconOnScreen(shell)),
                                  qPrintable(shares.describe()), 20000);
        emit form.monitor()->stateChanged(true);
        QTRY_VERIFY2_WITH_TIMEOUT(looksLikeBlueOnLightCyan(shares = trayIconOnScreen(shell)),
                                  qPrintable(shares.describe()), 20000);
        emit form.monitor()->stateChanged(false);
        QTRY_VERIFY2_WITH_TIMEOUT(looksGrey(shares = trayIconOnScreen(shell)),
                                  qPrintable(shares.describe()), 20000);

        // The first minimize takes the window off the screen, with the hint next to the icon.
        form.showMinimized();
        QTRY_VERIFY_WITH_TIMEOUT(form.isHidden(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(!mappedOnScreen(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(visibleBalloon() != nullptr, 20000);
        QVERIFY(shell.icon().isVisible());

        const QPoint onIcon = shell.icon().geometry().center();
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"),
                                   {QStringLiteral("mousemove"), QString::number(onIcon.x()),
                                    QString::number(onIcon.y()), QStringLiteral("click"),
                                    QStringLiteral("--repeat"), QStringLiteral("2"),
                                    QStringLiteral("1")}),
                 0);
        QTRY_VERIFY_WITH_TIMEOUT(form.isVisible(), 20000);
        QVERIFY(!(form.windowState() & Qt::WindowMinimized));
        QVERIFY(QTest::qWaitForWindowExposed(&form, 20000));
        QTRY_VERIFY_WITH_TIMEOUT(mappedOnScreen(), 20000);

        // Closing takes the icon out of the tray.
        QVERIFY(form.close());
        QVERIFY(!findControl<TrayIconControl>(form, "cSysTray1")->isInTray());
        QVERIFY(!shell.icon().isVisible());
    }
};

CORVANTA_TEST_CLASS(TestTrayUnderXvfb)
#include "test_tray_xvfb.moc"
