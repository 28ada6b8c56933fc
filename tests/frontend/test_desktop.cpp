// The window on a desktop: the tray icon's menu and tip, balloons that open what they
// announce, and the results list's rows and commands. Rows come from the monitor's own
// signal, as an extraction would end.

#include "frontendfixture.h"
#include "mainwindow.h"
#include "product.h"
#include "resultslist.h"
#include "settingsstore.h"
#include "settingstable.h"
#include "testregistry.h"
#include "trayiconcontrol.h"

#include <QAction>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

using namespace corvanta;
using namespace corvanta::tray;
using namespace corvanta::core;
using namespace corvanta::frontend;
using namespace corvanta::test;

namespace {

constexpr int kTimeoutMs = 20000;

QStringList actionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

QAction* action(const QMenu* menu, const QString& text)
{
    for (QAction* found : menu->actions())
        if (found->text() == text)
            return found;
    qFatal("No menu entry \"%s\"", qPrintable(text));
    return nullptr;
}

QList<NotifyIconRecord> balloonRecords(const RecordingTrayShell& shell)
{
    QList<NotifyIconRecord> found;
    for (const auto& request : shell.requests())
        if (request.message == tray::NimModify && (request.record.uFlags & tray::NifInfo) &&
            !request.record.szInfo.isEmpty())
            found << request.record;
    return found;
}

} // namespace

class TestDesktop : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_fx = std::make_unique<FrontendFixture>();
        m_in = m_fx->makeWatchedFolder();
        m_fx->settings().setValue(settings::kFolders.key, m_in);
        m_form = m_fx->makeForm();
        m_form->show();
        m_list = findControl<ResultsList>(*m_form, "ListView1");
        m_tray = findControl<TrayIconControl>(*m_form, "cSysTray1");
    }
    void cleanup()
    {
        m_form->close(); // no watcher outlives its test
        m_form.reset();
        m_fx.reset();
    }

    void trayMenuShowsHidesSwitchesViewsTheLogAndQuits()
    {
        QMenu* menu = m_fx->trayShell.contextMenu();
        QVERIFY(menu);
        emit menu->aboutToShow();
        QCOMPARE(
            actionTexts(menu),
            (QStringList{QStringLiteral("Hide window"), QStringLiteral("Turn On"),
                         QStringLiteral("View Log"), QStringLiteral("-"), QStringLiteral("Quit")}));
        QCOMPARE(m_tray->trayTip(), kProductName + QStringLiteral("\nMonitoring off"));

        action(menu, QStringLiteral("Hide window"))->trigger();
        QTRY_VERIFY(m_form->isHidden());
        QVERIFY(m_tray->isInTray());
        emit menu->aboutToShow();
        action(menu, QStringLiteral("Show window"))->trigger();
        QTRY_VERIFY(m_form->isVisible());

        // The menu switches as the button does, and both tell the same.
        action(menu, QStringLiteral("Turn On"))->trigger();
        QVERIFY(m_form->monitor()->isOn());
        QCOMPARE(findControl<QPushButton>(*m_form, "PushButton3")->text(),
                 QStringLiteral("&Turn Off"));
        QCOMPARE(m_tray->trayTip(), kProductName + QStringLiteral("\nMonitoring on: ") + m_in);
        QCOMPARE(m_fx->trayShell.requests().last().record.szTip, m_tray->trayTip());
        action(menu, QStringLiteral("Turn Off"))->trigger();
        QVERIFY(!m_form->monitor()->isOn());
        QCOMPARE(m_tray->trayTip(), kProductName + QStringLiteral("\nMonitoring off"));
        QCOMPARE(actionTexts(menu).at(1), QStringLiteral("Turn On"));

        action(menu, QStringLiteral("View Log"))->trigger();
        QCOMPARE(m_fx->launcher.opened.last(),
                 QUrl::fromLocalFile(m_fx->tempPath(QStringLiteral("log.txt"))));

        // Quit from the tray while the window is hidden: the whole closing sequence runs.
        action(menu, QStringLiteral("Hide window"))->trigger();
        QTRY_VERIFY(m_form->isHidden());
        action(menu, QStringLiteral("Quit"))->trigger();
        QCOMPARE(m_fx->endProgramCalls, 1);
        QVERIFY(!m_tray->isInTray());
        QCOMPARE(m_fx->trayShell.requests().last().message, int(tray::NimDelete));
        QVERIFY(!QFile::exists(m_fx->tempPath(QStringLiteral("Unzip"))));
    }

    // The tray shows 127 characters of a tip: a long folder gives way in its middle, so the
    // state and the folder's last names stay.
    void trayTipKeepsToTheTraysLimit()
    {
        QString deep = m_in;
        while (deep.size() < 300)
            deep += QStringLiteral("/a-rather-long-folder-name");
        deep += QStringLiteral("/Downloads");
        QVERIFY(QDir().mkpath(deep));
        m_form->monitor()->setFolder(deep);
        QVERIFY(m_form->monitor()->turnOn() == Monitor::TurnOnResult::On);

        const QString tip = m_tray->trayTip();
        QVERIFY2(tip.size() <= tray::kTipChars, qPrintable(tip));
        QVERIFY2(tip.startsWith(kProductName + QStringLiteral("\nMonitoring on: ") + m_in.left(10)),
                 qPrintable(tip));
        QVERIFY2(tip.endsWith(QStringLiteral("-folder-name/Downloads")), qPrintable(tip));
        QVERIFY(tip.contains(QChar(0x2026)));
        QCOMPARE(m_fx->trayShell.requests().last().record.szTip, tip); // nothing cut away
    }

    void balloonsCarryTheErrorIconAndAClickOpensWhatTheyAnnounce()
    {
        const QString good = m_in + QStringLiteral("/good.zip");
        const QString goodOut = m_in + QStringLiteral("/good");
        QVERIFY(QDir().mkpath(goodOut));
        finish(good, goodOut, true);
        QCOMPARE(balloonRecords(m_fx->trayShell).last().dwInfoFlags, unsigned(tray::NiifNone));
        m_fx->trayShell.sendCallback(tray::NinBalloonUserClick);
        QTRY_COMPARE(m_fx->launcher.opened.size(), 1);
        QCOMPARE(m_fx->launcher.opened.last(), QUrl::fromLocalFile(goodOut));

        // A failure that left nothing: its balloon says so with the error icon, and a click
        // shows the folder that holds the archive.
        finish(m_in + QStringLiteral("/bad.zip"), m_in + QStringLiteral("/bad"), false);
        QCOMPARE(balloonRecords(m_fx->trayShell).last().dwInfoFlags, unsigned(tray::NiifError));
        m_fx->trayShell.sendCallback(tray::NinBalloonUserClick);
        QTRY_COMPARE(m_fx->launcher.opened.size(), 2);
        QCOMPARE(m_fx->launcher.opened.last(), QUrl::fromLocalFile(m_in));

        // The minimize hint replaces the balloon: a click on it opens nothing.
        m_form->showMinimized();
        QTRY_COMPARE_WITH_TIMEOUT(balloonRecords(m_fx->trayShell).size(), 3, kTimeoutMs);
        m_fx->trayShell.sendCallback(tray::NinBalloonUserClick);
        QTest::qWait(50);
        QCOMPARE(m_fx->launcher.opened.size(), 2);

        // Monitoring that ended by itself is a failure too; its balloon opens nothing.
        emit m_form->monitor()->monitoringStopped(QStringLiteral("the watched folder is gone"),
                                                  QStringLiteral("Monitoring stopped"));
        QCOMPARE(balloonRecords(m_fx->trayShell).last().dwInfoFlags, unsigned(tray::NiifError));
        m_fx->trayShell.sendCallback(tray::NinBalloonUserClick);
        QTest::qWait(50);
        QCOMPARE(m_fx->launcher.opened.size(), 2);

        // A folder removed since: the user is told, nothing is launched.
        finish(good, goodOut, true);
        QVERIFY(QDir(goodOut).removeRecursively());
        m_fx->trayShell.sendCallback(tray::NinBalloonUserClick);
        QTRY_COMPARE(m_fx->messageBoxes.shown.size(), 1);
        QVERIFY(m_fx->messageBoxes.shown.last().text.contains(goodOut));
        QCOMPARE(m_fx->launcher.opened.size(), 2);
    }

    void newestRowIsScrolledIntoViewAndRowsHaveOneHeight()
    {
        for (int i = 0; i < 40; ++i)
            finish(m_in + QStringLiteral("/a%1.zip").arg(i), m_in + QStringLiteral("/a%1").arg(i),
                   i % 3 != 0);
        QTRY_VERIFY(m_list->verticalScrollBar()->maximum() > 0);
        const QRect view = m_list->viewport()->rect();
        const QTreeWidgetItem* newest = m_list->topLevelItem(39);
        QVERIFY(view.contains(m_list->visualItemRect(newest)));
        QVERIFY(!view.intersects(m_list->visualItemRect(m_list->topLevelItem(0))));

        // A failed row is as tall as a good one.
        QCOMPARE(ResultsList::outcomeOf(m_list->topLevelItem(39)), ResultsList::Outcome::Failed);
        QCOMPARE(ResultsList::outcomeOf(m_list->topLevelItem(38)), ResultsList::Outcome::Succeeded);
        QCOMPARE(m_list->visualItemRect(m_list->topLevelItem(39)).height(),
                 m_list->visualItemRect(m_list->topLevelItem(38)).height());
        QCOMPARE(m_list->topLevelItem(37)->toolTip(0), m_in + QStringLiteral("/a37.zip"));
        QCOMPARE(m_list->topLevelItem(39)->toolTip(0),
                 m_in + QStringLiteral("/a39.zip\nthe archive is damaged"));
    }

    // Every row shows an icon of its outcome, so paths line up; a running extraction shows a
    // progress bar that fills as it goes, with its percentage.
    void rowsLineUpAndARunningExtractionShowsAProgressBar()
    {
        ResultsList* list = m_list;
        list->setColumnWidth(0, 500);
        finish(m_in + QStringLiteral("/good.zip"), m_in + QStringLiteral("/good"), true);
        finish(m_in + QStringLiteral("/bad.zip"), m_in + QStringLiteral("/bad"), false);
        list->addExtracting(m_in + QStringLiteral("/running.zip"), 0);
        const QModelIndex running = list->model()->index(2, 0);
        // One icon on every row, so the decoration takes the same room before each path.
        const QIcon goodIcon = list->topLevelItem(0)->icon(0);
        const QIcon badIcon = list->topLevelItem(1)->icon(0);
        QVERIFY(!goodIcon.isNull() && !badIcon.isNull());
        QVERIFY(goodIcon.cacheKey() != badIcon.cacheKey());
        QVERIFY(!list->topLevelItem(2)->icon(0).isNull());

        m_form->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
        const auto barFill = [&](int percent) {
            list->showProgress(percent);
            const QImage image = list->viewport()->grab().toImage();
            const QRect row = list->visualRect(running);
            const QColor highlight = list->palette().color(QPalette::Highlight);
            int filled = 0;
            const int y = row.center().y();
            for (int x = row.right() - 130; x <= row.right(); ++x) {
                const QColor pixel =
                    image.pixelColor(x * image.devicePixelRatio(), y * image.devicePixelRatio());
                if (qAbs(pixel.hue() - highlight.hue()) < 20 && pixel.saturation() > 60)
                    ++filled;
            }
            return filled;
        };
        const int atZero = barFill(0);
        const int atHalf = barFill(50);
        const int atFull = barFill(100);
        QVERIFY2(atZero < atHalf && atHalf < atFull,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(atZero).arg(atHalf).arg(atFull)));
        QCOMPARE(ResultsList::progressText(list->topLevelItem(2)), QStringLiteral("100%"));
    }

    // Two long paths that differ only in the file name look different in the list: the
    // middle gives way, not the end.
    void longPathsKeepTheirFileNameInView()
    {
        QString deep = m_in;
        while (deep.size() < 200)
            deep += QStringLiteral("/deeper");
        finish(deep + QStringLiteral("/first.zip"), deep + QStringLiteral("/first"), true);
        finish(deep + QStringLiteral("/other.zip"), deep + QStringLiteral("/other"), true);
        const QRect first = m_list->visualItemRect(m_list->topLevelItem(0));
        const QRect other = m_list->visualItemRect(m_list->topLevelItem(1));
        QVERIFY(m_list->fontMetrics().horizontalAdvance(deep) > first.width());
        m_list->clearSelection();
        m_list->setCurrentItem(nullptr);
        const QImage shot = m_list->viewport()->grab().toImage();
        const QImage firstEnd = shot.copy(first.adjusted(first.width() * 2 / 3, 0, 0, 0));
        const QImage otherEnd = shot.copy(other.adjusted(other.width() * 2 / 3, 0, 0, 0));
        QVERIFY(firstEnd != otherEnd);
        // ... while their beginnings are the same.
        const QImage firstStart = shot.copy(first.adjusted(0, 0, -first.width() * 2 / 3, 0));
        const QImage otherStart = shot.copy(other.adjusted(0, 0, -other.width() * 2 / 3, 0));
        QCOMPARE(firstStart, otherStart);
    }

    void doubleClickAndRowMenuOpenShowAndCopy()
    {
        const QString archive = m_in + QStringLiteral("/pack.zip");
        const QString out = m_in + QStringLiteral("/pack");
        QVERIFY(QDir().mkpath(out));
        finish(archive, out, true);
        finish(m_in + QStringLiteral("/bad.zip"), m_in + QStringLiteral("/bad"), false);

        QTreeWidgetItem* row = m_list->topLevelItem(0);
        const QPoint centre = m_list->visualItemRect(row).center();
        doubleClick(centre);
        QTRY_COMPARE(m_fx->launcher.opened, QList<QUrl>{QUrl::fromLocalFile(out)});

        QMenu* menu = m_list->menuFor(row);
        QCOMPARE(actionTexts(menu), (QStringList{QStringLiteral("Open extracted folder"),
                                                 QStringLiteral("Show archive in its folder"),
                                                 QStringLiteral("Copy path")}));
        action(menu, QStringLiteral("Open extracted folder"))->trigger();
        action(menu, QStringLiteral("Show archive in its folder"))->trigger();
        QCOMPARE(m_fx->launcher.opened,
                 (QList<QUrl>{QUrl::fromLocalFile(out), QUrl::fromLocalFile(out),
                              QUrl::fromLocalFile(m_in)}));
        action(menu, QStringLiteral("Copy path"))->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), archive);

        // Nothing was extracted from the failed one: nothing to open, the rest still works.
        menu = m_list->menuFor(m_list->topLevelItem(1));
        QVERIFY(!action(menu, QStringLiteral("Open extracted folder"))->isEnabled());
        QVERIFY(action(menu, QStringLiteral("Show archive in its folder"))->isEnabled());

        // A launch that fails is said, with the folder's name.
        m_fx->launcher.succeeds = false;
        doubleClick(centre);
        QTRY_COMPARE(m_fx->messageBoxes.shown.size(), 1);
        QVERIFY(m_fx->messageBoxes.shown.last().text.contains(out));
        QCOMPARE(m_fx->messageBoxes.shown.last().icon, QMessageBox::Warning);
    }

private:
    // As the mouse gives it: a click, then the second press that makes it a double-click.
    void doubleClick(const QPoint& position)
    {
        QTest::mouseClick(m_list->viewport(), Qt::LeftButton, {}, position);
        QTest::mouseDClick(m_list->viewport(), Qt::LeftButton, {}, position);
    }

    // The end of one extraction, as the monitor announces it.
    void finish(const QString& archive, const QString& destination, bool ok)
    {
        ExtractionOutcome outcome;
        outcome.archive = archive;
        outcome.destination = destination;
        outcome.ok = ok;
        outcome.reason = ok ? QString() : QStringLiteral("the archive is damaged");
        outcome.message = archive + (ok ? QStringLiteral(" was unzipped")
                                        : QStringLiteral(" could not be unzipped"));
        emit m_form->monitor()->extractionFinished(outcome);
    }

    std::unique_ptr<FrontendFixture> m_fx;
    std::unique_ptr<MainWindow> m_form;
    ResultsList* m_list = nullptr;
    TrayIconControl* m_tray = nullptr;
    QString m_in;
};

CORVANTA_TEST_CLASS(TestDesktop)
#include "test_desktop.moc"
