// Closing: stop marker, deletions in order, log kept, program ended.

#include "exchangefiles.h"
#include "frontendfixture.h"
#include "mainwindow.h"
#include "testregistry.h"
#include "trayiconcontrol.h"

#include <QDir>
#include <QProcess>
#include <QTest>
#include <QTimer>

using namespace corvanta;
using namespace corvanta::tray;
using namespace corvanta::test;

class TestClosing : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fx = std::make_unique<FrontendFixture>(); }
    void cleanup() { m_fx.reset(); }

    void closingRemovesExchangeFilesAndKeepsTheLog()
    {
        const auto form = m_fx->makeForm();
        QVERIFY(writeAll(m_fx->tempPath(name(exchange::kWatchListName)), "/in|1\r\n"));
        QVERIFY(writeAll(m_fx->tempPath(name(exchange::kResultName)), "/in/a.zip\r\n"));
        QVERIFY(writeAll(m_fx->tempPath(name(exchange::kLogName)), "Monitoring Started at x\r\n"));
        QVERIFY(writeAll(m_fx->tempPath(QStringLiteral("other.txt")), "not ours"));

        // Pending events run after the stop marker is written and before it is deleted.
        QByteArray markerSeen;
        QTimer::singleShot(
            0, [&] { markerSeen = readAll(m_fx->tempPath(name(exchange::kStopMarkerName))); });
        form->show();
        QVERIFY(form->close());

        QCOMPARE(markerSeen, QByteArray("ok\r\n"));
        QStringList left = QDir(m_fx->temporaryFolder).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QCOMPARE(left, (QStringList{name(exchange::kLogName), QStringLiteral("other.txt")}));
        QCOMPARE(readAll(m_fx->tempPath(name(exchange::kLogName))),
                 QByteArray("Monitoring Started at x\r\n"));
        QCOMPARE(m_fx->endProgramCalls, 1);
        // No icon is left behind in the tray.
        QVERIFY(!findControl<TrayIconControl>(*form, "cSysTray1")->isInTray());
        QCOMPARE(m_fx->trayShell.requests().last().message, int(tray::NimDelete));
        QCOMPARE(m_fx->messageBoxes.shown.size(), 0);
    }

    void closingWithoutAWritableFolderStillEnds()
    {
        m_fx->temporaryFolder = m_fx->root() + QStringLiteral("/gone");
        const auto form = m_fx->makeForm();
        const qsizetype startupReports = m_fx->messageBoxes.shown.size();
        QVERIFY(form->close());
        QCOMPARE(m_fx->messageBoxes.shown.size(), startupReports); // closing reports nothing
        QCOMPARE(m_fx->endProgramCalls, 1);
    }

    // The session ending sends the program a termination request: it must close as the user
    // closing the window would, not vanish leaving its helpers and a running watcher behind.
    void sessionEndRunsTheClosingSequence()
    {
        QVERIFY(writeAll(m_fx->tempPath(name(exchange::kLogName)), "Monitoring Started at x\r\n"));
        QProcess program;
        // Never the home page: its failed launch offscreen would stop start-up at a box.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CORVANTA_RANDOM_DRAW"), QStringLiteral("50"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(CORVANTA_BUILT_FRONTEND), {});
        QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(m_fx->tempPath(QStringLiteral(".corvanta-archive-watch.lock"))), 30000);
        // Start-up has shown the window once the poll's first tick has run.
        QTest::qWait(1000);

        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QCOMPARE(QDir(m_fx->temporaryFolder).entryList(QDir::Files | QDir::Hidden),
                 QStringList{name(exchange::kLogName)});
    }

private:
    std::unique_ptr<FrontendFixture> m_fx;
};

CORVANTA_TEST_CLASS(TestClosing)
#include "test_closing.moc"
