// The real program as a process: command line, a second start, an automatic start, and a
// front end killed outright.

#include "exchangefiles.h"
#include "frontendfixture.h"
#include "mainwindow.h"
#include "settingsstore.h"
#include "testprocesses.h"
#include "testregistry.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <csignal>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::frontend;
using namespace corvanta::test;

namespace {

constexpr int kTimeoutMs = 30000;

} // namespace

class TestProgram : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_fx = std::make_unique<FrontendFixture>();
        m_in = m_fx->makeWatchedFolder();
        // Never the home page: a failed launch would stop start-up at a message box.
        qputenv("CORVANTA_RANDOM_DRAW", "50");
    }
    void cleanup()
    {
        for (QProcess* program : {&m_first, &m_second}) {
            if (program->state() != QProcess::NotRunning) {
                program->kill();
                program->waitForFinished();
            }
        }
        // A watcher that outlived its front end (the fault tested below) is ended here.
        if (!QTest::qWaitFor([&] { return watchersOf(m_fx->temporaryFolder).isEmpty(); }, 5000)) {
            for (const QString& pid : watchersOf(m_fx->temporaryFolder))
                ::kill(pid_t(pid.toInt()), SIGKILL);
            QFAIL("a watcher outlived its front end");
        }
        qunsetenv("CORVANTA_RANDOM_DRAW");
        m_fx.reset();
    }

    void theCommandLineIsAnsweredWithoutAScreen_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("stdoutPart");
        QTest::addColumn<QString>("stderrPart");
        QTest::newRow("help") << QStringList{QStringLiteral("--help")} << 0
                              << QStringLiteral("--autostart") << QString();
        QTest::newRow("version") << QStringList{QStringLiteral("--version")} << 0
                                 << QStringLiteral("corvanta-archive-watch 1.") << QString();
        QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << 2 << QString()
                                        << QStringLiteral("Unknown option 'bogus'");
        QTest::newRow("stray argument")
            << QStringList{QStringLiteral("file.zip")} << 2 << QString()
            << QStringLiteral("Unexpected argument 'file.zip'.\nTry 'corvanta-archive-watch "
                              "--help' for more information.\n");
    }
    void theCommandLineIsAnsweredWithoutAScreen()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QString, stdoutPart);
        QFETCH(QString, stderrPart);
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(CORVANTA_BUILT_FRONTEND), arguments);
        QVERIFY(program.waitForFinished(kTimeoutMs));
        QCOMPARE(program.exitCode(), exitCode);
        const QString out = QString::fromUtf8(program.readAllStandardOutput());
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QVERIFY2(out.contains(stdoutPart), qPrintable(out));
        QVERIFY2(err.contains(stderrPart), qPrintable(err));
        QVERIFY(QDir(m_fx->temporaryFolder).isEmpty());
    }

    // Qt would abort without a display; the program says what to do instead.
    void withoutADisplayTheWindowProgramSaysWhatToDo_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("default platform") << QString();
        QTest::newRow("X11 asked for") << QStringLiteral("xcb");
        QTest::newRow("Wayland, then X11") << QStringLiteral("wayland;xcb");
    }
    void withoutADisplayTheWindowProgramSaysWhatToDo()
    {
        QFETCH(QString, platform);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QLatin1String(name));
        if (!platform.isEmpty())
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(CORVANTA_BUILT_FRONTEND), {});
        QVERIFY(program.waitForFinished(kTimeoutMs));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(program.readAllStandardError()),
                 QStringLiteral("corvanta-archive-watch: no display: start it with --headless to "
                                "run without a window\n"));
    }

    // Started with the session and monitoring on at the last close: monitoring resumes. A
    // second start leaves the first alone, which goes on extracting.
    void anAutomaticStartResumesAndASecondStartLeavesTheFirstAlone()
    {
        writeSettings(true);
        startFirst({QStringLiteral("--autostart")});
        QTRY_COMPARE_WITH_TIMEOUT(watchersOf(m_fx->temporaryFolder).size(), 1, kTimeoutMs);
        QVERIFY(readAll(temp(exchange::kLogName)).startsWith("Monitoring Started at"));
        const QByteArray watchList = readAll(temp(exchange::kWatchListName));
        QCOMPARE(watchList, (m_in + QStringLiteral("|1\r\n")).toUtf8());

        m_second.start(QStringLiteral(CORVANTA_BUILT_FRONTEND), {});
        QVERIFY(m_second.waitForFinished(kTimeoutMs));
        QCOMPARE(m_second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_second.exitCode(), 0);
        QCOMPARE(m_first.state(), QProcess::Running);
        QCOMPARE(readAll(temp(exchange::kWatchListName)), watchList);
        QVERIFY(!QFile::exists(temp(exchange::kStopMarkerName)));
        QCOMPARE(watchersOf(m_fx->temporaryFolder).size(), 1);

        // The watcher's watch on the folder is set up before anything arrives.
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_fx->temporaryFolder), kTimeoutMs);
        QVERIFY(writeAll(m_in + QStringLiteral("/arrived.zip"),
                         readAll(QStringLiteral(CORVANTA_TEST_DATA "/monitor/one.zip"))));
        QTRY_COMPARE_WITH_TIMEOUT(readAll(m_in + QStringLiteral("/arrived/hello.txt")),
                                  QByteArray("hello\n"), kTimeoutMs);
        // The log line follows the extractor's end, which follows the file's.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(temp(exchange::kLogName)).count(" was unzipped at "), 1,
                                  kTimeoutMs);

        m_first.terminate();
        QVERIFY(m_first.waitForFinished(kTimeoutMs));
        QCOMPARE(m_first.exitCode(), 0);
        // Still on at this close: the next automatic start resumes again.
        QVERIFY(readAll(settingsFile()).contains("Monitoring=On"));
    }

    // A start by hand does not resume, and a result file left from an earlier run is not
    // replayed.
    void aStartByHandNeitherResumesNorReplays()
    {
        writeSettings(true);
        const QString old = m_in + QStringLiteral("/old.zip");
        QVERIFY(writeAll(old, readAll(QStringLiteral(CORVANTA_TEST_DATA "/monitor/one.zip"))));
        QVERIFY(writeAll(temp(exchange::kResultName), (old + QStringLiteral("\r\n")).toUtf8()));
        startFirst({});
        QTest::qWait(2000);
        QCOMPARE(watchersOf(m_fx->temporaryFolder).size(), 0);
        QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/old")));
        QVERIFY(!readAll(temp(exchange::kLogName)).contains("unzipped"));
        m_first.terminate();
        QVERIFY(m_first.waitForFinished(kTimeoutMs));
        QCOMPARE(m_first.exitCode(), 0);
        QVERIFY(readAll(settingsFile()).contains("Monitoring=Off"));
    }

    // The end of the session while a start-up box waits for an answer: the box is closed and
    // the closing sequence runs, so nothing is left behind for the next log-in.
    void aClosingRequestIsNotHeldUpByAStartUpBox()
    {
        // A stored value that start-up cannot read shows an error report.
        QVERIFY(QDir().mkpath(QFileInfo(settingsFile()).path()));
        QVERIFY(writeAll(settingsFile(),
                         "[Corvanta%20Archive%20Watch]\nFolders=" + m_in.toUtf8() + "\nSub=yes\n"));
        m_first.start(QStringLiteral(CORVANTA_BUILT_FRONTEND), {});
        QVERIFY2(m_first.waitForStarted(), qPrintable(m_first.errorString()));
        const QString lock =
            m_fx->temporaryFolder + QStringLiteral("/.corvanta-archive-watch.lock");
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lock), kTimeoutMs);
        QTest::qWait(500); // the window is being built: the box is about to open, or open

        m_first.terminate();
        QVERIFY2(m_first.waitForFinished(10000), "the box held up the closing sequence");
        QCOMPARE(m_first.exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_first.exitCode(), 0);
        QVERIFY(!QFile::exists(lock));
    }

    // However the front end ends, its watcher ends with it.
    void aKilledFrontEndLeavesNoWatcher()
    {
        writeSettings(true);
        startFirst({QStringLiteral("--autostart")});
        QTRY_COMPARE_WITH_TIMEOUT(watchersOf(m_fx->temporaryFolder).size(), 1, kTimeoutMs);
        m_first.kill();
        QVERIFY(m_first.waitForFinished(kTimeoutMs));
        QTRY_COMPARE_WITH_TIMEOUT(watchersOf(m_fx->temporaryFolder).size(), 0, 2000);
    }

    // An automatic start catches up on what arrived while the program was closed; a person's
    // "Turn On" starts afresh, and what arrived before it is never caught up on later.
    void anAutomaticStartCatchesUpAPersonsTurnOnDoesNot()
    {
        writeSettings(true);
        const auto extracted = [&](const char* archive) {
            return QFileInfo::exists(m_in + u'/' + QLatin1String(archive) +
                                     QStringLiteral("/docs/readme.txt"));
        };
        const auto drop = [&](const char* archive) {
            QVERIFY(writeAll(m_in + u'/' + QLatin1String(archive) + QStringLiteral(".zip"),
                             readAll(QStringLiteral(CORVANTA_TEST_DATA "/headless/good.zip"))));
        };
        const auto closeFirst = [&] {
            m_first.terminate();
            QVERIFY(m_first.waitForFinished(kTimeoutMs));
            QCOMPARE(m_first.exitCode(), 0);
            // Its watcher too, before the next one is waited for.
            QTRY_COMPARE_WITH_TIMEOUT(watchersOf(m_fx->temporaryFolder).size(), 0, kTimeoutMs);
        };
        // An archive put in before the watcher has set its watches was there before monitoring
        // began: never extracted.
        const auto waitForWatcher = [&] {
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_fx->temporaryFolder), kTimeoutMs);
        };
        startFirst({QStringLiteral("--autostart")});
        waitForWatcher();
        drop("live");
        QTRY_VERIFY_WITH_TIMEOUT(extracted("live"), kTimeoutMs);
        closeFirst();

        drop("beforeTurnOn");
        {
            // The window in this process, on the clock the programs keep their state by: the
            // moment of the person's "Turn On" is where a later catch-up begins.
            MainWindowServices services = m_fx->services();
            services.clock = [] { return QDateTime::currentDateTime(); };
            const auto form = std::make_unique<MainWindow>(services);
            findControl<QPushButton>(*form, "PushButton3")->click();
            waitForWatcher();
            drop("probe");
            QTRY_VERIFY_WITH_TIMEOUT(extracted("probe"), kTimeoutMs);
            form->close();
        }
        QTRY_COMPARE_WITH_TIMEOUT(watchersOf(m_fx->temporaryFolder).size(), 0, kTimeoutMs);
        QVERIFY(!extracted("beforeTurnOn"));

        drop("whileClosed");
        startFirst({QStringLiteral("--autostart")});
        QTRY_VERIFY_WITH_TIMEOUT(extracted("whileClosed"), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(
            readAll(temp(exchange::kLogName))
                .contains(": 1 archive arrived in " + m_in.toUtf8() + " while it was not watched"),
            kTimeoutMs);
        drop("probe2");
        QTRY_VERIFY_WITH_TIMEOUT(extracted("probe2"), kTimeoutMs);
        closeFirst();
        QVERIFY(!extracted("beforeTurnOn"));
        // Nothing was extracted twice: a second run onto its files would have failed.
        QVERIFY(!readAll(temp(exchange::kLogName)).contains("could not be"));
    }

private:
    QString temp(std::string_view file) const { return m_fx->tempPath(name(file)); }

    // The programs started here write the file behind this process's back: a store opened
    // here before then would go on answering from what it read when opened.
    static QString settingsFile() { return SettingsStore::defaultFilePath(); }

    // Every key spelled out as the settings file holds it.
    void writeSettings(bool monitoring)
    {
        QVERIFY(QDir().mkpath(QFileInfo(settingsFile()).path()));
        QVERIFY(writeAll(settingsFile(), "[Corvanta%20Archive%20Watch]\n"
                                         "Folders=" +
                                             m_in.toUtf8() +
                                             "\n"
                                             "Option=1\n"
                                             "Sub=1\n"
                                             "Monitoring=" +
                                             (monitoring ? "On" : "Off") + "\n"));
    }

    void startFirst(const QStringList& arguments)
    {
        m_first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_first.start(QStringLiteral(CORVANTA_BUILT_FRONTEND), arguments);
        QVERIFY2(m_first.waitForStarted(), qPrintable(m_first.errorString()));
        // The copy is the running one once it holds the lock.
        QTRY_VERIFY_WITH_TIMEOUT(
            QFile::exists(m_fx->tempPath(QStringLiteral(".corvanta-archive-watch.lock"))),
            kTimeoutMs);
    }

    std::unique_ptr<FrontendFixture> m_fx;
    QString m_in;
    QProcess m_first;
    QProcess m_second;
};

CORVANTA_TEST_CLASS(TestProgram)
#include "test_program.moc"
