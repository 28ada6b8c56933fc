// The window in the tray: the first minimize hides it with the hint, later ones go to the
// taskbar, a left double-click on the icon brings it back, start in the tray, no tray at all.

#include "frontendfixture.h"
#include "mainwindow.h"
#include "product.h"
#include "settingsstore.h"
#include "settingstable.h"
#include "testregistry.h"
#include "trayiconcontrol.h"

#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

using namespace corvanta;
using namespace corvanta::tray;
using namespace corvanta::core;
using namespace corvanta::frontend;
using namespace corvanta::test;

namespace {

const QString kHint =
    QStringLiteral("has been minimized to the system tray.\r\n"
                   "Click on the blue 'P' icon (P for Pelmorin) to bring the software back.");

// The window as the user sees it, in words that a failed comparison prints.
namespace Shown {
const QString Normal = QStringLiteral("shown");
const QString Minimized = QStringLiteral("minimized on the taskbar");
const QString InTray = QStringLiteral("hidden in the tray");
} // namespace Shown

QString shownState(const MainWindow& form)
{
    if (form.isHidden())
        return Shown::InTray;
    return form.windowState() & Qt::WindowMinimized ? Shown::Minimized : Shown::Normal;
}

// Lets every event already posted run: the hiding is posted from the state change.
void settle()
{
    bool reached = false;
    QTimer::singleShot(0, [&] { reached = true; });
    QTRY_VERIFY_WITH_TIMEOUT(reached, 20000);
}

QList<RecordingTrayShell::Request> balloons(const RecordingTrayShell& shell)
{
    QList<RecordingTrayShell::Request> found;
    for (const auto& request : shell.requests())
        if (request.message == tray::NimModify && (request.record.uFlags & tray::NifInfo) &&
            !request.record.szInfo.isEmpty())
            found.append(request);
    return found;
}

void verifyHintBalloon(const RecordingTrayShell::Request& request)
{
    QCOMPARE(request.record.szInfo, kHint);
    QCOMPARE(request.record.szInfoTitle, kProductName);
    QCOMPARE(request.record.uTimeout, 5000u);
}

} // namespace

class TestTray : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fx = std::make_unique<FrontendFixture>(); }
    void cleanup() { m_fx.reset(); }

    void firstMinimizeHidesWithHintLaterOnesGoToTaskbar()
    {
        const auto form = m_fx->makeForm();
        form->show();
        QTRY_COMPARE(shownState(*form), Shown::Normal);

        form->showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::InTray, 20000);
        QVERIFY(form->minimizeHintShown());
        QVERIFY(findControl<TrayIconControl>(*form, "cSysTray1")->isInTray());
        const auto hint = balloons(m_fx->trayShell);
        QCOMPARE(hint.size(), 1);
        verifyHintBalloon(hint[0]);
        QCOMPARE(findControl<TrayIconControl>(*form, "cSysTray1")->showOnceCount(),
                 1); // shown once only

        m_fx->trayShell.sendCallback(tray::WmLButtonDblClk);
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::Normal, 20000);
        QVERIFY(form->isVisible());

        // From now on a minimize is an ordinary one, and the icon still brings the window back.
        form->showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::Minimized, 20000);
        settle();
        QCOMPARE(shownState(*form), Shown::Minimized);
        QCOMPARE(balloons(m_fx->trayShell).size(), 1);

        m_fx->trayShell.sendCallback(tray::WmLButtonDblClk);
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::Normal, 20000);

        // ... and so does the taskbar.
        form->showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::Minimized, 20000);
        form->showNormal();
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::Normal, 20000);
        settle();
        QCOMPARE(balloons(m_fx->trayShell).size(), 1);
    }

    void onlyALeftDoubleClickOnAHiddenOrMinimizedWindowRestores_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("after");
        QTest::newRow("in tray, left double-click") << Shown::InTray << 515 << Shown::Normal;
        QTest::newRow("in tray, right double-click") << Shown::InTray << 518 << Shown::InTray;
        QTest::newRow("in tray, left click up") << Shown::InTray << 514 << Shown::InTray;
        QTest::newRow("in tray, middle double-click") << Shown::InTray << 521 << Shown::InTray;
        QTest::newRow("minimized, left double-click") << Shown::Minimized << 515 << Shown::Normal;
        QTest::newRow("minimized, right double-click")
            << Shown::Minimized << 518 << Shown::Minimized;
        QTest::newRow("shown, left double-click") << Shown::Normal << 515 << Shown::Normal;
        QTest::newRow("shown, right double-click") << Shown::Normal << 518 << Shown::Normal;
    }
    void onlyALeftDoubleClickOnAHiddenOrMinimizedWindowRestores()
    {
        QFETCH(QString, before);
        QFETCH(int, code);
        QFETCH(QString, after);

        const auto form = m_fx->makeForm();
        form->show();
        if (before != Shown::Normal) {
            // The first minimize goes to the tray; a second one, after restoring, to the taskbar.
            form->showMinimized();
            QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::InTray, 20000);
            if (before == Shown::Minimized) {
                form->showNormal();
                form->showMinimized();
                QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::Minimized, 20000);
            }
        }
        settle();
        QCOMPARE(shownState(*form), before);
        const qsizetype requestsBefore = m_fx->trayShell.requests().size();

        m_fx->trayShell.sendCallback(code);
        if (after != before)
            QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), after, 20000);
        settle();
        QCOMPARE(shownState(*form), after);
        QCOMPARE(m_fx->trayShell.requests().size(), requestsBefore); // the icon is left alone
    }

    void startInTrayStartsHiddenWithTheHint()
    {
        m_fx->settings().setValue(settings::kMinimized.key, QStringLiteral("On"));
        const auto form = m_fx->makeForm();
        QVERIFY(findControl<QCheckBox>(*form, "Check8")->isChecked());
        form->showAfterStartUp(); // as the program does once start-up is done
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::InTray, 20000);
        const auto hint = balloons(m_fx->trayShell);
        QCOMPARE(hint.size(), 1);
        verifyHintBalloon(hint[0]);

        m_fx->trayShell.sendCallback(tray::WmLButtonDblClk);
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::Normal, 20000);

        // The hint was this run's one: the next minimize goes to the taskbar.
        form->showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::Minimized, 20000);
        settle();
        QCOMPARE(shownState(*form), Shown::Minimized);
        QCOMPARE(balloons(m_fx->trayShell).size(), 1);
    }

    // A box during start-up runs the event loop, so the deferred hide may come before the
    // program shows the window: the window must not come back on screen after the hint.
    void startInTrayStaysHiddenWhenStartUpRanTheEventLoop()
    {
        m_fx->settings().setValue(settings::kMinimized.key, QStringLiteral("On"));
        const auto form = m_fx->makeForm();
        QCoreApplication::processEvents(); // what a start-up box's own loop does
        QCOMPARE(balloons(m_fx->trayShell).size(), 1);
        form->showAfterStartUp();
        settle();
        QCOMPARE(shownState(*form), Shown::InTray);
        m_fx->trayShell.sendCallback(tray::WmLButtonDblClk);
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::Normal, 20000);
    }

    // A box open while the window was minimized comes forward with it: being modal, it would
    // otherwise leave a window that ignores every click.
    void bringingTheWindowForwardBringsItsOpenBoxToo()
    {
        const auto form = m_fx->makeForm();
        form->show();
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Box"), QStringLiteral("text"),
                        QMessageBox::Ok, form.get());
        box.setWindowModality(Qt::ApplicationModal);
        box.show();
        QTRY_COMPARE(QApplication::activeModalWidget(), &box);
        box.showMinimized();
        form->showMinimized();
        settle();

        form->bringToFront();
        QTRY_VERIFY_WITH_TIMEOUT(!(box.windowState() & Qt::WindowMinimized) && box.isVisible(),
                                 20000);
        QVERIFY(!(form->windowState() & Qt::WindowMinimized));
    }

    // Where the desktop has no tray a hidden window could never come back, so it is never
    // hidden; a hint balloon goes only where the desktop can show one.
    void minimizeFollowsWhatTheDesktopOffers_data()
    {
        QTest::addColumn<bool>("trayAvailable");
        QTest::addColumn<bool>("balloonsSupported");
        QTest::addColumn<bool>("startInTray");
        QTest::addColumn<QString>("afterMinimize");
        QTest::addColumn<bool>("hint");
        QTest::newRow("tray without balloons") << true << false << false << Shown::InTray << false;
        QTest::newRow("no tray") << false << false << false << Shown::Minimized << false;
        QTest::newRow("no tray, says balloons")
            << false << true << false << Shown::Minimized << false;
        QTest::newRow("no tray, start in tray")
            << false << false << true << Shown::Minimized << false;
    }
    void minimizeFollowsWhatTheDesktopOffers()
    {
        QFETCH(bool, trayAvailable);
        QFETCH(bool, balloonsSupported);
        QFETCH(bool, startInTray);
        QFETCH(QString, afterMinimize);
        QFETCH(bool, hint);

        m_fx->trayShell.setAvailable(trayAvailable);
        m_fx->trayShell.setSupportsMessages(balloonsSupported);
        if (startInTray)
            m_fx->settings().setValue(settings::kMinimized.key, QStringLiteral("On"));
        const auto form = m_fx->makeForm();
        form->show();
        if (!startInTray)
            form->showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), afterMinimize, 20000);
        settle();
        QCOMPARE(shownState(*form), afterMinimize);
        QCOMPARE(balloons(m_fx->trayShell).size(), hint ? 1 : 0);

        // Back by the icon from either place.
        m_fx->trayShell.sendCallback(tray::WmLButtonDblClk);
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::Normal, 20000);
    }

    void closingWhileInTrayRemovesTheIconForGood()
    {
        const auto form = m_fx->makeForm();
        form->show();
        form->showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::InTray, 20000);

        form->runClosingSequence(); // as when the session ends while the window is in the tray
        QVERIFY(!findControl<TrayIconControl>(*form, "cSysTray1")->isInTray());
        QCOMPARE(m_fx->trayShell.requests().last().message, int(tray::NimDelete));
        QCOMPARE(m_fx->endProgramCalls, 1);

        // A double-click the desktop delivers late brings nothing back.
        m_fx->trayShell.sendCallback(tray::WmLButtonDblClk);
        settle();
        QCOMPARE(shownState(*form), Shown::InTray);
    }

    void minimizeThatIsUndoneBeforeHidingLeavesTheHintForLater()
    {
        // Restored again before the posted hiding ran: the window stays, and the hint is
        // still due at the next minimize.
        const auto form = m_fx->makeForm();
        form->show();
        form->showMinimized();
        form->showNormal();
        settle();
        QCOMPARE(shownState(*form), Shown::Normal);
        QVERIFY(!form->minimizeHintShown());
        QCOMPARE(balloons(m_fx->trayShell).size(), 0);

        form->showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(shownState(*form), Shown::InTray, 20000);
        QCOMPARE(balloons(m_fx->trayShell).size(), 1);
    }

private:
    std::unique_ptr<FrontendFixture> m_fx;
};

CORVANTA_TEST_CLASS(TestTray)
#include "test_tray.moc"
