// `corvanta-archive-watch --headless` as a process, with no display: what it prints and logs,
// how it ends, and what it leaves behind.

#include "exchangefiles.h"
#include "headlessoptions.h"
#include "helperdeployment.h"
#include "testprocesses.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvanta;
using namespace corvanta::test;

namespace {

constexpr int kTimeoutMs = 20000;

QByteArray fixture(const char* file)
{
    return test::fixture("headless", file);
}

// One run of the program, its output gathered as it comes.
class Run
{
public:
    Run(const QProcessEnvironment& environment, const QStringList& arguments)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProgram(QStringLiteral(CORVANTA_PROGRAM));
        m_process.setArguments(arguments);
        m_process.start();
    }
    ~Run()
    {
        // A test that failed half-way still closes the program properly.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(kTimeoutMs)) {
                m_process.kill();
                m_process.waitForFinished();
            }
        }
    }

    QProcess& process() { return m_process; }
    qint64 pid() const { return m_process.processId(); }
    QString out()
    {
        m_out += m_process.readAllStandardOutput();
        return QString::fromUtf8(m_out);
    }
    QString err()
    {
        m_err += m_process.readAllStandardError();
        return QString::fromUtf8(m_err);
    }
    QStringList outLines() { return out().split(u'\n', Qt::SkipEmptyParts); }
    void signal(int number) { ::kill(pid_t(pid()), number); }
    // The exit status, or -1 when it did not end normally in time.
    int finish(int timeoutMs = kTimeoutMs)
    {
        if (!m_process.waitForFinished(timeoutMs) || m_process.exitStatus() != QProcess::NormalExit)
            return -1;
        out();
        err();
        return m_process.exitCode();
    }

private:
    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_temp = m_dir->filePath(QStringLiteral("temp"));
        m_in = m_dir->filePath(QStringLiteral("in"));
        m_config = m_dir->filePath(QStringLiteral("config"));
        QVERIFY(QDir().mkpath(m_temp) && QDir().mkpath(m_in) && QDir().mkpath(m_config));
        m_environment = QProcessEnvironment::systemEnvironment();
        // No display of any kind.
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            m_environment.remove(QLatin1String(variable));
        m_environment.insert(QStringLiteral("TEMP"), m_temp);
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config);
    }
    void cleanup()
    {
        QCOMPARE(processesOf(m_temp, exchange::watcherExecutableName()), QStringList());
        QCOMPARE(processesOf(m_temp, exchange::extractorExecutableName()), QStringList());
        m_dir.reset();
    }

    // Good, broken and nested archives: one line each on standard output (the log line, or a
    // JSON object), the same lines in the log; only Qt Core in the process.
    void outcomesArePrintedAndLogged_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("log lines") << false;
        QTest::newRow("json") << true;
    }
    void outcomesArePrintedAndLogged()
    {
        QFETCH(bool, json);
        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                              QStringLiteral("--subfolders")};
        if (json)
            arguments << QStringLiteral("--json");
        Run run(m_environment, arguments);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("watching ") + m_in),
                                 kTimeoutMs);

        // The window's libraries were never loaded, not even to fail.
        const QByteArray maps = readAll(QStringLiteral("/proc/%1/maps").arg(run.pid()));
        QVERIFY(maps.contains("libQt6Core"));
        for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6Network", "libX11"})
            QVERIFY2(!maps.contains(library), library);

        const QString good = m_in + QStringLiteral("/good.zip");
        const QString broken = m_in + QStringLiteral("/broken.zip");
        const QString nested = m_in + QStringLiteral("/nested.zip");
        const QString inner = m_in + QStringLiteral("/nested/inner.zip");
        QVERIFY(writeAll(good, fixture("good.zip")));
        QVERIFY(writeAll(broken, "this is no archive"));
        QVERIFY(writeAll(nested, fixture("nested.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 4, kTimeoutMs);
        QVERIFY(QFileInfo::exists(m_in + QStringLiteral("/nested/inner/docs/readme.txt")));

        const QStringList lines = run.outLines();
        const QString log =
            QString::fromUtf8(readAll(QDir(m_temp).filePath(name(exchange::kLogName))));
        QMap<QString, QJsonObject> byArchive;
        for (const QString& line : lines) {
            if (!json) {
                QVERIFY2(log.contains(line), qPrintable(line));
                continue;
            }
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
            QVERIFY2(document.isObject(), qPrintable(line));
            byArchive.insert(document.object().value(QStringLiteral("archive")).toString(),
                             document.object());
        }
        if (!json) {
            const QString when = QStringLiteral(" at [^:]+:\\d\\d:\\d\\d[^:]*");
            for (const QString& archive : {good, nested, inner})
                QVERIFY(lines
                            .filter(QRegularExpression(
                                QStringLiteral("^") + QRegularExpression::escape(archive) +
                                QStringLiteral(" was unzipped") + when + u'$'))
                            .size() == 1);
            QCOMPARE(lines
                         .filter(QRegularExpression(QStringLiteral("^") +
                                                    QRegularExpression::escape(broken) +
                                                    QStringLiteral(" could not be unzipped") +
                                                    when + QStringLiteral(": .+")))
                         .size(),
                     1);
        } else {
            QCOMPARE(byArchive.keys().size(), 4);
            const QJsonObject ok = byArchive.value(good);
            QCOMPARE(ok.value(QStringLiteral("ok")).toBool(), true);
            QCOMPARE(ok.value(QStringLiteral("destination")).toString(),
                     m_in + QStringLiteral("/good"));
            QCOMPARE(ok.value(QStringLiteral("files")).toInteger(), 2);
            QCOMPARE(ok.value(QStringLiteral("bytes")).toInteger(), 166);
            QVERIFY(ok.value(QStringLiteral("reason")).isNull());
            QVERIFY(QDateTime::fromString(ok.value(QStringLiteral("time")).toString(), Qt::ISODate)
                        .isValid());
            QCOMPARE(byArchive.value(inner).value(QStringLiteral("destination")).toString(),
                     m_in + QStringLiteral("/nested/inner"));
            QCOMPARE(byArchive.value(inner).value(QStringLiteral("files")).toInteger(), 2);
            const QJsonObject failed = byArchive.value(broken);
            QCOMPARE(failed.value(QStringLiteral("ok")).toBool(), false);
            QVERIFY(!failed.value(QStringLiteral("reason")).toString().isEmpty());
            QVERIFY(failed.value(QStringLiteral("files")).isNull());
            for (const QString& archive : {good, broken, nested, inner})
                QVERIFY2(log.contains(archive), qPrintable(archive));
        }

        run.signal(SIGTERM);
        QCOMPARE(run.finish(), int(HeadlessExit::Closed));
        expectClosedDown();
    }

    // Errors found before anything starts: the status --help documents, one line on stderr.
    void unusableStartsEndWithTheirStatus_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        const QString missing = QDir::tempPath() + QStringLiteral("/corvanta-no-such-folder");
        QTest::newRow("missing folder")
            << QStringList{QStringLiteral("--folder"), missing} << int(HeadlessExit::FolderUnusable)
            << QStringLiteral("the folder %1 does not exist").arg(missing);
        QTest::newRow("no folder stored") << QStringList{} << int(HeadlessExit::FolderUnusable)
                                          << QStringLiteral("no folder to watch");
        QTest::newRow("missing temporary folder")
            << QStringList{QStringLiteral("--folder"), QDir::tempPath()}
            << int(HeadlessExit::CannotPrepare)
            << QStringLiteral("the temporary folder %1 does not exist").arg(missing);
        QTest::newRow("bad extraction choice")
            << QStringList{QStringLiteral("--extract-to"), QStringLiteral("elsewhere")}
            << int(HeadlessExit::BadCommandLine) << QStringLiteral("subfolder or folder");
        QTest::newRow("unknown option")
            << QStringList{QStringLiteral("--tray")} << int(HeadlessExit::BadCommandLine)
            << QStringLiteral("Unknown option 'tray'");
        QTest::newRow("looking neither auto, always nor never")
            << QStringList{QStringLiteral("--scan"), QStringLiteral("sometimes")}
            << int(HeadlessExit::BadCommandLine)
            << QStringLiteral("--scan takes auto, always or never, not 'sometimes'.");
        QTest::newRow("looking interval not a number")
            << QStringList{QStringLiteral("--scan-interval=soon")}
            << int(HeadlessExit::BadCommandLine)
            << QStringLiteral("--scan-interval takes a number of seconds from 0.1 to 86400, "
                              "not 'soon'.");
    }
    void unusableStartsEndWithTheirStatus()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        QProcessEnvironment environment = m_environment;
        if (QTest::currentDataTag() == QByteArray("missing temporary folder"))
            environment.insert(QStringLiteral("TEMP"),
                               QDir::tempPath() + QStringLiteral("/corvanta-no-such-folder"));
        Run run(environment, QStringList{QStringLiteral("--headless")} + arguments);
        QCOMPARE(run.finish(), status);
        QVERIFY2(run.err().contains(message), qPrintable(run.err()));
        QVERIFY(run.out().isEmpty());
        // A mistake on the command line is one line and a hint, not the whole help.
        if (status == int(HeadlessExit::BadCommandLine))
            QCOMPARE(run.err().section(u'\n', 1),
                     QStringLiteral("Try 'corvanta-archive-watch --headless --help' for more "
                                    "information.\n"));
        // Nothing was stored by a refused start.
        QVERIFY(!QFileInfo::exists(m_config + QStringLiteral("/Pelmorin.ini")));
    }

    void helpListsTheExitStatuses()
    {
        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--help")});
        QCOMPARE(run.finish(), 0);
        // The usage line can be followed as it stands.
        QVERIFY2(run.out().startsWith(
                     QStringLiteral("Usage: corvanta-archive-watch --headless [options]\n")),
                 qPrintable(run.out()));
        for (const char* text : {"--folder", "--subfolders", "--extract-to", "--save", "--json",
                                 "Exit status:", "  3  no folder to watch"})
            QVERIFY2(run.out().contains(QLatin1String(text)), text);
    }

    // --save stores the choices given; a later start without options uses them.
    void savedChoicesAreUsedLater()
    {
        {
            Run run(m_environment,
                    {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                     QStringLiteral("--no-subfolders"), QStringLiteral("--extract-to"),
                     QStringLiteral("folder"), QStringLiteral("--save")});
            QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("watching")), kTimeoutMs);
            run.signal(SIGINT);
            QCOMPARE(run.finish(), 0);
        }
        const QByteArray stored = readAll(m_config + QStringLiteral("/Pelmorin.ini"));
        QVERIFY2(stored.contains("Folders=" + m_in.toUtf8()), stored.constData());
        QVERIFY(stored.contains("Sub=0"));
        QVERIFY(stored.contains("Option=2"));

        Run run(m_environment, {QStringLiteral("--headless")});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QTRY_VERIFY2_WITH_TIMEOUT(
            run.err().contains(
                QStringLiteral("watching %1, extracting into each archive's folder").arg(m_in)),
            qPrintable(run.err()), kTimeoutMs);
        QVERIFY(writeAll(m_in + QStringLiteral("/good.zip"), fixture("good.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
        QVERIFY(QFileInfo::exists(m_in + QStringLiteral("/docs/readme.txt")));
        run.signal(SIGHUP);
        QCOMPARE(run.finish(), 0);
        expectClosedDown();
    }

    // The looking choice reaches the watcher, is stored by --save, and a folder watched by
    // looking is told and logged; a stored value that cannot be used is named.
    void lookingChoiceIsPassedOnAndTold()
    {
        const QString notice =
            m_in + QStringLiteral(": new archives are also found by looking every 0.5 seconds");
        {
            Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                                    QStringLiteral("--scan"), QStringLiteral("always"),
                                    QStringLiteral("--scan-interval"), QStringLiteral("0.5"),
                                    QStringLiteral("--save")});
            QTRY_VERIFY2_WITH_TIMEOUT(run.err().contains(notice), qPrintable(run.err()),
                                      kTimeoutMs);
            run.signal(SIGTERM);
            QCOMPARE(run.finish(), 0);
            QCOMPARE(run.err().count(notice), 1);
            QVERIFY(readAll(m_temp + QStringLiteral("/log.txt")).contains(notice.toUtf8()));
        }
        const QString ini = m_config + QStringLiteral("/Pelmorin.ini");
        QByteArray stored = readAll(ini);
        QVERIFY2(stored.contains("Scan=always") && stored.contains("ScanInterval=0.5"),
                 stored.constData());

        stored.replace("ScanInterval=0.5", "ScanInterval=often");
        QVERIFY(writeAll(ini, stored));
        Run run(m_environment, {QStringLiteral("--headless")});
        QTRY_VERIFY2_WITH_TIMEOUT(
            run.err().contains(m_in + QStringLiteral(": new archives are also found by "
                                                     "looking every 2 seconds")),
            qPrintable(run.err()), kTimeoutMs);
        QVERIFY2(run.err().contains(QStringLiteral("the setting \"ScanInterval\" in %1 is "
                                                   "\"often\", not a number of seconds")
                                        .arg(ini)),
                 qPrintable(run.err()));
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
        expectClosedDown();
    }

    // The watched folder deleted while running: monitoring stopped, closing sequence, status.
    void theWatchedFolderDeletedEndsIt()
    {
        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QVERIFY(QDir(m_in).removeRecursively());
        QCOMPARE(run.finish(), int(HeadlessExit::MonitoringStopped));
        QVERIFY2(run.err().contains(QStringLiteral("monitoring stopped: ")), qPrintable(run.err()));
        const QByteArray log = readAll(QDir(m_temp).filePath(name(exchange::kLogName)));
        QVERIFY(log.contains("Monitoring stopped at "));
        expectClosedDown();
    }

    // SIGTERM while an archive is being extracted: status 0, the extractor stopped, every
    // file there complete, nothing of the exchange left.
    void terminationMidExtractionLeavesNoPartialFiles()
    {
        const QString python = QStandardPaths::findExecutable(QStringLiteral("python3"));
        if (python.isEmpty()) {
            if (qEnvironmentVariableIsSet("CI"))
                QFAIL("python3 is needed to write the large archive");
            QSKIP("python3 is needed to write the large archive");
        }
        // Many files, so the extraction takes a while; each with its own known content.
        const QString large = m_dir->filePath(QStringLiteral("large.zip"));
        QProcess writer;
        writer.start(python, {QStringLiteral("-c"), QStringLiteral(R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(30000):
        z.writestr("f/%05d.txt" % i, (b"%05d " % i) * 800)
)"),
                              large});
        QVERIFY(writer.waitForFinished(120000) && writer.exitCode() == 0);

        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QVERIFY(QFile::copy(large, m_in + QStringLiteral("/large.zip")));
        const QString written = m_in + QStringLiteral("/large/f");
        QTRY_VERIFY_WITH_TIMEOUT(
            !processesOf(m_temp, exchange::extractorExecutableName()).isEmpty() &&
                QDir(written).entryList(QDir::Files).size() > 10,
            kTimeoutMs);
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), int(HeadlessExit::Closed));
        QCOMPARE(run.outLines().size(), 0); // stopped, not finished

        const QStringList files =
            QDir(written).entryList(QDir::Files | QDir::Hidden | QDir::System);
        QVERIFY2(files.size() < 30000, "the extraction ended before it could be stopped");
        for (const QString& file : files) {
            const int index = file.left(5).toInt();
            QVERIFY2(file.endsWith(QStringLiteral(".txt")), qPrintable(file));
            QCOMPARE(readAll(QDir(written).filePath(file)),
                     QByteArray::number(index).rightJustified(5, '0').append(' ').repeated(800));
        }
        expectClosedDown();
    }

    // A second copy, without a window or with one, refuses and leaves the first alone.
    void aSecondCopyIsRefused()
    {
        Run first(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);

        Run second(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QCOMPARE(second.finish(), int(HeadlessExit::AlreadyRunning));
        QVERIFY2(second.err().contains(QStringLiteral("already running for ") + m_temp),
                 qPrintable(second.err()));

        QProcessEnvironment withWindow = m_environment;
        withWindow.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        withWindow.insert(QStringLiteral("CORVANTA_RANDOM_DRAW"), QStringLiteral("1"));
        Run window(withWindow, {});
        QCOMPARE(window.finish(), int(HeadlessExit::AlreadyRunning));
        QVERIFY2(window.err().contains(QStringLiteral("already running for ") + m_temp),
                 qPrintable(window.err()));

        // The first still has its helpers and extracts.
        QVERIFY(writeAll(m_in + QStringLiteral("/good.zip"), fixture("good.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(first.outLines().size(), 1, kTimeoutMs);
        QVERIFY(first.out().contains(QStringLiteral(" was unzipped at ")));
        first.signal(SIGTERM);
        QCOMPARE(first.finish(), 0);
        expectClosedDown();
    }

    // Another user shares the temporary folder, which is sticky as /tmp is, and has put a
    // watcher there first. It cannot be replaced, so it is never run, identical copy or not
    // (an identical one could be changed between the check and the start): monitoring ends
    // at once with that reason.
    void aHelperPlantedByAnotherUserIsNeverRun_data()
    {
        QTest::addColumn<bool>("identical");
        QTest::newRow("another program") << false;
        QTest::newRow("an identical copy others may change") << true;
    }
    void aHelperPlantedByAnotherUserIsNeverRun()
    {
        QFETCH(bool, identical);
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (::geteuid() != 0 || setpriv.isEmpty())
            QSKIP("acting as a second user needs root and setpriv");
        constexpr uid_t kNobody = 65534;

        // A world that nobody can use: the programs copied out of the build tree, which may
        // lie in a private home.
        const QString world = m_dir->path();
        const QString bin = world + QStringLiteral("/bin");
        const QString shared = world + QStringLiteral("/shared");
        QVERIFY(QDir().mkpath(bin) && QDir().mkpath(shared));
        const QString builtFolder = QFileInfo(QStringLiteral(CORVANTA_PROGRAM)).absolutePath();
        for (const char* program : {"corvanta-archive-watch", "corvanta-archive-watch-headless"})
            QVERIFY(QFile::copy(builtFolder + u'/' + QLatin1String(program),
                                bin + u'/' + QLatin1String(program)));
        QCOMPARE(::chmod(QFile::encodeName(world).constData(), 0755), 0);
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        for (const QString& folder : {m_in, m_config})
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);

        const QString ran = world + QStringLiteral("/planted-ran");
        const QString planted = shared + u'/' + name(exchange::watcherExecutableName());
        const QByteArray plantedBytes =
            identical ? fetchHelper(exchange::watcherExecutableName())
                      : QByteArray("#!/bin/sh\ntouch '") + ran.toUtf8() + "'\nsleep 30\n";
        QVERIFY(writeAll(planted, plantedBytes));
        QCOMPARE(::chmod(QFile::encodeName(planted).constData(), identical ? 0777 : 0755), 0);
        const QByteArray before = readAll(planted);

        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("TEMP"), shared);
        environment.insert(QStringLiteral("HOME"), m_config);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"),
                                bin + QStringLiteral("/corvanta-archive-watch"),
                                QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QVERIFY(program.waitForFinished(kTimeoutMs));
        const QString err = QString::fromUtf8(program.readAllStandardError());
        QCOMPARE(program.exitCode(), int(HeadlessExit::MonitoringStopped));
        QVERIFY2(err.contains(QStringLiteral("CorvantaWrapper is not this program's own and "
                                             "cannot be replaced")),
                 qPrintable(err));
        QVERIFY(!QFileInfo::exists(ran));
        QCOMPARE(processesOf(shared, exchange::watcherExecutableName()), QStringList());
        QCOMPARE(readAll(planted), before);
    }

    // The user unit as installed, with the program's path of this build.
    void theUserUnitVerifies()
    {
        const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is not installed");
        QString unit = QString::fromUtf8(readAll(QStringLiteral(CORVANTA_USER_UNIT)));
        QVERIFY(unit.contains(QStringLiteral("Restart=on-failure")));
        const QRegularExpression execStart(QStringLiteral("^ExecStart=(\\S+) --headless$"),
                                           QRegularExpression::MultilineOption);
        QVERIFY2(execStart.match(unit).hasMatch(), qPrintable(unit));
        unit.replace(
            execStart,
            QStringLiteral("ExecStart=%1 --headless").arg(QStringLiteral(CORVANTA_PROGRAM)));
        const QString path = m_dir->filePath(QStringLiteral("corvanta-archive-watch.service"));
        QVERIFY(writeAll(path, unit.toUtf8()));

        QProcess verify;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("SYSTEMD_LOG_LEVEL"), QStringLiteral("notice"));
        // The user manager's folders are looked up even for a file checked offline.
        const QString runtime = m_dir->filePath(QStringLiteral("runtime"));
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        verify.setProcessEnvironment(environment);
        verify.start(analyze, {QStringLiteral("--user"), QStringLiteral("--man=no"),
                               QStringLiteral("verify"), path});
        QVERIFY(verify.waitForFinished(kTimeoutMs));
        const QByteArray said = verify.readAllStandardError() + verify.readAllStandardOutput();
        QVERIFY2(verify.exitCode() == 0, said.constData());
        QVERIFY2(!said.contains("corvanta-archive-watch.service"), said.constData());
    }

private:
    // Closing sequence done: helpers, stop marker and exchange files gone, the log kept.
    void expectClosedDown()
    {
        for (const std::string_view file : exchange::closingDeletionOrder())
            QVERIFY2(!QFileInfo::exists(QDir(m_temp).filePath(name(file))), qPrintable(name(file)));
        QVERIFY(QFileInfo::exists(QDir(m_temp).filePath(name(exchange::kLogName))));
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_temp;
    QString m_in;
    QString m_config;
    QProcessEnvironment m_environment;
};

QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
