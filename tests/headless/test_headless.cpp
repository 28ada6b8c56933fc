// `corvanta-archive-watch --headless` as a process, with no display: what it prints and logs,
// how it ends, and what it leaves behind.

#include "damagedfile.h"
#include "exchangefiles.h"
#include "fanoutarchive.h"
#include "headlessoptions.h"
#include "oddstoredvalues.h"
#include "testprocesses.h"
#include "zipwriter.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

using namespace corvanta;
using namespace corvanta::headless;
using namespace corvanta::test;

namespace {

// Upper bound for one wait, in milliseconds. The QTRY macros and waitForFinished() return as soon
// as their condition holds, so a passing test does not spend it.
constexpr int kTimeoutMs = 20000;

// A tmpfs mounted on a folder for one test (root only), lazily unmounted when it goes.
class TmpfsMount
{
public:
    TmpfsMount(const QString& folder, const QString& options) : m_folder(folder)
    {
        QProcess mount;
        mount.start(QStringLiteral("mount"),
                    {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"), options,
                     QStringLiteral("tmpfs"), folder});
        if (!mount.waitForFinished(kTimeoutMs) || mount.exitCode() != 0)
            m_error = QStringLiteral("cannot mount a tmpfs here: ") +
                      QString::fromUtf8(mount.readAllStandardError());
    }
    ~TmpfsMount()
    {
        if (m_error.isEmpty())
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), m_folder});
    }
    TmpfsMount(const TmpfsMount&) = delete;
    TmpfsMount& operator=(const TmpfsMount&) = delete;

    // Empty once mounted; else why not, for the test to skip with.
    const QString& error() const { return m_error; }

private:
    QString m_folder;
    QString m_error;
};

// Fixes the folder, so tests name just the file; the qualified call inside goes to the
// two-argument helper and not back to this function.
QByteArray fixture(const char* file)
{
    return test::fixture("headless", file);
}

// One run of the program, its output gathered as it comes.
class Run
{
public:
    // ownGroup: in a process group of its own, which it leads with its helpers, as a shell
    // starts a job; a signal to the group then reaches all of them and not this test.
    Run(const QProcessEnvironment& environment, const QStringList& arguments, bool ownGroup = false)
    {
        if (ownGroup)
            m_process.setChildProcessModifier([] { ::setpgid(0, 0); });
        m_process.setProcessEnvironment(environment);
        // The extractor inherits it: processesOf() finds it by its working folder.
        if (const QString temp = environment.value(QStringLiteral("TEMP")); QFileInfo(temp).isDir())
            m_process.setWorkingDirectory(temp);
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
    // Returns the whole standard output since the start, not just the new part.
    // readAllStandardOutput() empties the buffer of QProcess, so the bytes are added to m_out, and
    // decoding starts from the bytes each time: a UTF-8 character split between two reads comes
    // out whole.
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
    // The trailing newline yields an empty piece that SkipEmptyParts drops, so two lines with
    // their newlines give 2 and not 3. Each call reads again, so a QTRY macro polling
    // outLines().size() sees new output.
    QStringList outLines() { return out().split(u'\n', Qt::SkipEmptyParts); }
    // The program must still be running: processId() is 0 afterwards, and kill() with 0 signals
    // the process group of the test itself. The leading :: picks the POSIX function.
    void signal(int number) { ::kill(pid_t(pid()), number); }
    // The exit status, or -1 when it did not end normally in time.
    int finish(int timeoutMs = kTimeoutMs)
    {
        // A crash or death by a signal is not NormalExit and gives -1, which no Linux exit status
        // can equal. waitForFinished() also reports false for a process already known to have
        // ended, so finish() is to be called once per run.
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

// The content of file number index of the archive of many files.
QByteArray fileContent(int index)
{
    // The number is padded to five digits, followed by a space and repeated 800 times: index 42
    // gives "00042 " 800 times, 4800 bytes. A file cut short or holding another file's data
    // therefore differs from the value recomputed for its name.
    return QByteArray::number(index).rightJustified(5, '0').append(' ').repeated(800);
}

} // namespace

class TestHeadless : public QObject
{
    Q_OBJECT

private slots:
    // Called by Qt Test before each test function and each data row, so no row sees files,
    // settings or a log from another. The folders temp, in and config are made here; state is just
    // named in the environment and not created.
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
        // The folder of the exchange files and the log, and through Run also the working folder by
        // which processesOf() tells this run's helpers from those of another run on the machine.
        m_environment.insert(QStringLiteral("TEMP"), m_temp);
        // Settings and state go below the test folder; without these two variables the program
        // could read and overwrite the choices stored for the account that runs the tests.
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config);
        m_environment.insert(QStringLiteral("XDG_STATE_HOME"),
                             m_dir->filePath(QStringLiteral("state")));
    }
    // Runs after each test function and row, also after a failed one, when the test's Run objects
    // are already destroyed. Neither a watcher nor an extractor with m_temp as its working folder
    // may survive.
    void cleanup()
    {
        QCOMPARE(processesOf(m_temp, exchange::watcherExecutableName()), QStringList());
        QCOMPARE(processesOf(m_temp, exchange::extractorExecutableName()), QStringList());
        m_dir.reset();
    }

    // Good, broken and nested archives, and one whose files are there already (kept: a
    // failure, never a success): one line each on standard output (the log line, or a JSON
    // object), the same lines in the log; only Qt Core in the process.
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
        // Both signs are awaited: watcherReady() for the helper, the message for the program
        // itself. Writing the archives earlier would race with the start of monitoring.
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("watching ") + m_in),
                                 kTimeoutMs);

        // The window's libraries were never loaded, not even to fail.
        const QByteArray maps = readAll(QStringLiteral("/proc/%1/maps").arg(run.pid()));
        // A positive control: were the maps file empty or unreadable, the search for unwanted
        // libraries below would pass without having looked at anything.
        QVERIFY(maps.contains("libQt6Core"));
        for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6Network", "libX11"})
            QVERIFY2(!maps.contains(library), library);

        const QString good = m_in + QStringLiteral("/good.zip");
        const QString broken = m_in + QStringLiteral("/broken.zip");
        const QString nested = m_in + QStringLiteral("/nested.zip");
        const QString inner = m_in + QStringLiteral("/nested/inner.zip");
        const QString kept = m_in + QStringLiteral("/kept.zip");
        // These two files take the places good.zip wants in the folder kept, so they must exist
        // before kept.zip is written.
        QVERIFY(QDir().mkpath(m_in + QStringLiteral("/kept/docs")));
        QVERIFY(writeAll(m_in + QStringLiteral("/kept/hello.txt"), "mine"));
        QVERIFY(writeAll(m_in + QStringLiteral("/kept/docs/readme.txt"), "mine too"));
        QVERIFY(writeAll(good, fixture("good.zip")));
        QVERIFY(writeAll(broken, "this is no archive"));
        QVERIFY(writeAll(nested, fixture("nested.zip")));
        QVERIFY(writeAll(kept, fixture("good.zip")));
        // Four archives are written and five lines expected: --subfolders makes the program also
        // find inner.zip, which extracting nested.zip puts into in/nested. 4 + 1 = 5.
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 5, kTimeoutMs);
        QCOMPARE(readAll(m_in + QStringLiteral("/kept/hello.txt")), QByteArray("mine"));
        QVERIFY(QFileInfo::exists(m_in + QStringLiteral("/nested/inner/docs/readme.txt")));

        const QStringList lines = run.outLines();
        const QString log =
            QString::fromUtf8(readAll(QDir(m_temp).filePath(name(exchange::kLogName))));
        // Keyed by archive path, because the checks below must not depend on the order in which
        // the five outcomes arrive.
        QMap<QString, QJsonObject> byArchive;
        for (const QString& line : lines) {
            if (!json) {
                QVERIFY2(log.contains(line), qPrintable(line));
                continue;
            }
            QJsonParseError error{};
            const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
            // fromJson() returns a null document for text that does not parse, so isObject()
            // covers both bad JSON and JSON of another kind.
            QVERIFY2(document.isObject(), qPrintable(line));
            byArchive.insert(document.object().value(QStringLiteral("archive")).toString(),
                             document.object());
        }
        if (!json) {
            // Accepts a time without fixing the date format: " at ", something without a colon,
            // then minutes and seconds, then perhaps a suffix. For " at 14:05:09" the part before
            // the first colon is 14, followed by :05:09. Colons are excluded from the rest so that
            // the reason after ": " cannot be swallowed.
            const QString when = QStringLiteral(" at [^:]+:\\d\\d:\\d\\d[^:]*");
            // Paths are escaped since a dot or another special character in them would act as a
            // pattern. Anchors at both ends and a count of 1 exclude extra text and a second
            // report.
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
            QCOMPARE(lines
                         .filter(QRegularExpression(
                             QStringLiteral("^") + QRegularExpression::escape(kept) +
                             QStringLiteral(" could not be unzipped") + when +
                             QStringLiteral(": 2 files already exist and were kept \\(first: ")))
                         .size(),
                     1);
        } else {
            // Inserting the same archive twice would replace the entry, so five keys from five
            // lines mean one line per archive.
            QCOMPARE(byArchive.keys().size(), 5);
            const QJsonObject ok = byArchive.value(good);
            QCOMPARE(ok.value(QStringLiteral("ok")).toBool(), true);
            QCOMPARE(ok.value(QStringLiteral("destination")).toString(),
                     m_in + QStringLiteral("/good"));
            // These are hello.txt and docs/readme.txt; the folder docs is not counted. Both
            // numbers belong to the fixture good.zip and change with it.
            QCOMPARE(ok.value(QStringLiteral("files")).toInteger(), 2);
            QCOMPARE(ok.value(QStringLiteral("bytes")).toInteger(), 166);
            // The key has to be present with the value null. A missing key would give Undefined,
            // for which isNull() is false.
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
            const QJsonObject keptOutcome = byArchive.value(kept);
            QCOMPARE(keptOutcome.value(QStringLiteral("ok")).toBool(), false);
            QVERIFY(
                keptOutcome.value(QStringLiteral("reason"))
                    .toString()
                    .startsWith(QStringLiteral("2 files already exist and were kept (first: ")));
            for (const QString& archive : {good, broken, nested, inner, kept})
                QVERIFY2(log.contains(archive), qPrintable(archive));
        }

        run.signal(SIGTERM);
        // finish() must come before expectClosedDown(): the exchange files are removed while the
        // program closes.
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
        QTest::newRow("folder name with a line break")
            << QStringList{QStringLiteral("--folder"),
                           QDir::tempPath() + QStringLiteral("/in\nside")}
            << int(HeadlessExit::FolderUnusable)
            << QStringLiteral("The folder \"%1/in\\nside\" cannot be watched: its name holds a "
                              "line break")
                   .arg(QDir::tempPath());
        QTest::newRow("--save with several folders")
            << QStringList{QStringLiteral("--folder"), QDir::tempPath(), QStringLiteral("--folder"),
                           QDir::rootPath() + QStringLiteral("usr"), QStringLiteral("--save")}
            << int(HeadlessExit::BadCommandLine)
            << QStringLiteral("--save stores one folder, as the window watches one");
        QTest::newRow("a folder inside another watched with its subfolders")
            << QStringList{QStringLiteral("--folder"), QStringLiteral("/usr"),
                           QStringLiteral("--folder"), QStringLiteral("/usr/share"),
                           QStringLiteral("--subfolders")}
            << int(HeadlessExit::FolderUnusable)
            << QStringLiteral("the folder /usr/share lies inside /usr, which is watched with its "
                              "subfolders");
        QTest::newRow("bad extraction choice")
            << QStringList{QStringLiteral("--extract-to"), QStringLiteral("elsewhere")}
            << int(HeadlessExit::BadCommandLine) << QStringLiteral("subfolder or folder");
        QTest::newRow("extracting into the watched tree")
            << QStringList{QStringLiteral("--folder"), QDir::tempPath(),
                           QStringLiteral("--extract-into"),
                           QDir::tempPath() + QStringLiteral("/x")}
            << int(HeadlessExit::BadCommandLine)
            << QStringLiteral("lies inside the watched folder \"%1\"").arg(QDir::tempPath());
        QTest::newRow("extracting into a folder that does not exist")
            << QStringList{QStringLiteral("--folder"), QStringLiteral("/usr"),
                           QStringLiteral("--extract-into"), missing}
            << int(HeadlessExit::BadCommandLine)
            << QStringLiteral("the folder to extract into, %1, does not exist").arg(missing);
        QTest::newRow("extracting into a file")
            << QStringList{QStringLiteral("--folder"), QStringLiteral("/usr"),
                           QStringLiteral("--extract-into"), QStringLiteral("/etc/passwd")}
            << int(HeadlessExit::BadCommandLine)
            << QStringLiteral("/etc/passwd, chosen to extract into, is not a folder");
        QTest::newRow("two extraction choices")
            << QStringList{QStringLiteral("--extract-to"), QStringLiteral("folder"),
                           QStringLiteral("--extract-into"), QDir::tempPath()}
            << int(HeadlessExit::BadCommandLine)
            << QStringLiteral("--extract-to and --extract-into exclude each other.");
        QTest::newRow("bad types")
            << QStringList{QStringLiteral("--types"), QStringLiteral("rar")}
            << int(HeadlessExit::BadCommandLine) << QStringLiteral("--types takes zip or all");
        QTest::newRow("no code page")
            << QStringList{QStringLiteral("--name-encoding"), QStringLiteral("cp 866")}
            << int(HeadlessExit::BadCommandLine)
            << QStringLiteral("--name-encoding takes auto or the name of a code page (CP866, "
                              "CP932...), not 'cp 866'.");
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

    // Checked at the start, with the reason on standard error (the journal): a folder to
    // extract into that cannot be written is a bad choice (status 2); a folder to watch that
    // this user may not read ends with the status the service is not restarted on.
    void unusableFoldersAreRefusedAtTheStart_data()
    {
        QTest::addColumn<bool>("watched"); // the watched folder refused, else the other one
        QTest::newRow("a folder to extract into that cannot be written") << false;
        QTest::newRow("a watched folder that cannot be read") << true;
    }
    void unusableFoldersAreRefusedAtTheStart()
    {
        QFETCH(bool, watched);
        const QString other = m_dir->filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        QStringList command{QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                            QStringLiteral("--extract-into"), other};
        QProcessEnvironment environment = m_environment;
        QString program = QStringLiteral(CORVANTA_PROGRAM);
        std::optional<TmpfsMount> readOnly;
        const QString refused = watched ? m_in : other;
        if (::geteuid() != 0) {
            QCOMPARE(::chmod(QFile::encodeName(refused).constData(), watched ? 0 : 0500), 0);
        } else if (watched) {
            // Root reads every folder: another user may not read this one.
            const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
            if (setpriv.isEmpty())
                QSKIP("acting as a second user needs setpriv");
            constexpr uid_t kNobody = 65534;
            QCOMPARE(::chmod(QFile::encodeName(m_dir->path()).constData(), 0755), 0);
            QCOMPARE(::chmod(QFile::encodeName(m_in).constData(), 0700), 0);
            for (const QString& folder : {m_temp, m_config, other})
                QCOMPARE(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);
            environment.insert(QStringLiteral("HOME"), m_config);
            command.prepend(program);
            command = QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                  QStringLiteral("--clear-groups")} +
                      command;
            program = setpriv;
        } else {
            // Root writes every folder but those on a read-only file system.
            readOnly.emplace(other, QStringLiteral("ro,size=1m"));
            if (!readOnly->error().isEmpty())
                QSKIP(qPrintable(readOnly->error()));
        }
        QProcess run;
        run.setProcessEnvironment(environment);
        run.setWorkingDirectory(m_temp);
        run.start(program, command);
        QVERIFY(run.waitForFinished(kTimeoutMs));
        const QString err = QString::fromUtf8(run.readAllStandardError());
        QCOMPARE(run.exitCode(),
                 int(watched ? HeadlessExit::FolderUnreadable : HeadlessExit::BadCommandLine));
        QVERIFY2(err.contains(watched ? QStringLiteral("the folder %1 cannot be read (Permission "
                                                       "denied)")
                                            .arg(m_in)
                                      : QStringLiteral("the folder to extract into, %1, cannot "
                                                       "be written")
                                            .arg(other)),
                 qPrintable(err));
        QVERIFY(run.readAllStandardOutput().isEmpty());
        QCOMPARE(processesOf(m_temp, exchange::watcherExecutableName()), QStringList());
        if (::geteuid() != 0) // so that it can be removed
            QCOMPARE(::chmod(QFile::encodeName(refused).constData(), 0755), 0);
    }

    // A start with nothing to catch up on says nothing of a catch-up.
    void noCatchUpLineWithoutArchivesToCatchUp()
    {
        const QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--folder"), m_in};
        for (int start = 0; start < 2; ++start) {
            Run run(m_environment, arguments);
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
            // Reported after whatever the catch-up found.
            QVERIFY(writeAll(m_in + QStringLiteral("/live%1.zip").arg(start), fixture("good.zip")));
            QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
            run.signal(SIGTERM);
            QCOMPARE(run.finish(), 0);
        }
        const QByteArray log = readAll(QDir(m_temp).filePath(name(exchange::kLogName)));
        QVERIFY2(log.contains("live1.zip was unzipped") && !log.contains("Catch-up"),
                 log.constData());
    }

    // --password-file: its passwords open encrypted archives; a file others may read is
    // refused before anything starts, naming the file.
    void passwordFileOpensEncryptedArchives()
    {
        // The archive is built outside the watched folder, so that no half-written state of it can
        // be picked up.
        const QString make = m_dir->filePath(QStringLiteral("make"));
        QVERIFY(QDir().mkpath(make + QStringLiteral("/docs")));
        QVERIFY(writeAll(make + QStringLiteral("/docs/payslip.txt"), "net pay\n"));
        QProcess zip;
        zip.setWorkingDirectory(make);
        zip.start(QStringLiteral("zip"), {QStringLiteral("-q"), QStringLiteral("-r"),
                                          QStringLiteral("-P"), QStringLiteral("Payslip 7!"),
                                          QStringLiteral("payslip.zip"), QStringLiteral("docs")});
        QVERIFY(zip.waitForFinished() && zip.exitCode() == 0);
        const QString file = m_dir->filePath(QStringLiteral("passwords.txt"));
        // A wrong password stands first: the archive opens only if the program goes on to the next
        // line.
        QVERIFY(writeAll(file, "not it\nPayslip 7!\n"));
        const QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                                    QStringLiteral("--password-file"), file};

        // Owner read and write, group read, others read: 0644, the mode quoted in the expected
        // message.
        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));
        Run refused(m_environment, arguments);
        QCOMPARE(refused.finish(), int(HeadlessExit::BadCommandLine));
        QCOMPARE(refused.err().section(u'\n', 0, 0),
                 QStringLiteral("corvanta-archive-watch: The password file %1 can be read or "
                                "changed by others (mode 0644); make it yours alone with: chmod "
                                "600 %1")
                     .arg(file));
        // The watch list belongs to running monitoring. Its absence shows that the refusal came
        // earlier.
        QVERIFY(!QFileInfo::exists(QDir(m_temp).filePath(name(exchange::kWatchListName))));

        QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
        Run run(m_environment, arguments);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        // Both folders lie in m_dir, so the rename happens within one file system and the archive
        // appears complete in one step.
        QVERIFY(QFile::rename(make + QStringLiteral("/payslip.zip"),
                              m_in + QStringLiteral("/payslip.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
        QVERIFY2(run.outLines().constFirst().contains(QStringLiteral(" was unzipped at ")),
                 qPrintable(run.out()));
        QCOMPARE(readAll(m_in + QStringLiteral("/payslip/docs/payslip.txt")),
                 QByteArray("net pay\n"));
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), int(HeadlessExit::Closed));
        // The password must not reach the messages, even though it was used successfully.
        QVERIFY(!run.err().contains(QStringLiteral("Payslip 7!")));
    }

    void helpListsTheExitStatuses()
    {
        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--help")});
        QCOMPARE(run.finish(), 0);
        // The usage line can be followed as it stands.
        QVERIFY2(run.out().startsWith(
                     QStringLiteral("Usage: corvanta-archive-watch --headless [options]\n")),
                 qPrintable(run.out()));
        for (const char* text : {"--folder", "--subfolders", "--extract-to", "--types", "--save",
                                 "--json", "Exit status:", "  3  no folder to watch"})
            QVERIFY2(run.out().contains(QLatin1String(text)), text);
    }

    // --save stores the choices given; a later start without options uses them.
    void savedChoicesAreUsedLater()
    {
        {
            Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                                    QStringLiteral("--no-subfolders"),
                                    QStringLiteral("--extract-to"), QStringLiteral("folder"),
                                    QStringLiteral("--no-nested"), QStringLiteral("--save")});
            QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("watching")), kTimeoutMs);
            run.signal(SIGINT);
            QCOMPARE(run.finish(), 0);
        }
        const QByteArray stored = readAll(m_config + QStringLiteral("/Pelmorin.ini"));
        QVERIFY2(stored.contains("Folders=" + m_in.toUtf8()), stored.constData());
        QVERIFY(stored.contains("Sub=0"));
        QVERIFY(stored.contains("Option=2"));
        QVERIFY(stored.contains("Extract%20Nested=Off"));

        Run run(m_environment, {QStringLiteral("--headless")});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QTRY_VERIFY2_WITH_TIMEOUT(
            run.err().contains(QStringLiteral("watching %1, extracting into each archive's "
                                              "folder, archives inside extracted archives left "
                                              "as they are")
                                   .arg(m_in)),
            qPrintable(run.err()), kTimeoutMs);
        QVERIFY(writeAll(m_in + QStringLiteral("/good.zip"), fixture("good.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
        QVERIFY(QFileInfo::exists(m_in + QStringLiteral("/docs/readme.txt")));
        run.signal(SIGHUP);
        QCOMPARE(run.finish(), 0);
        expectClosedDown();
    }

    // --name-encoding reaches the extractor: ZIP names without the UTF-8 flag, two short ones
    // (too little to tell their code page from, so CP437 by themselves), come out in the code
    // page given; --save keeps it as "Name Encoding", which the next start reads.
    void nameEncodingIsPassedOnAndSaved()
    {
        const auto chineseZip = [this](const QString& name) {
            test::ZipWriter zip;
            zip.add("\xce\xc4\xbc\xfe.txt", "x\n").add("\xb1\xa8\xb8\xe6.doc", "y\n");
            QVERIFY(zip.writeTo(QFile::encodeName(m_in + u'/' + name).toStdString()));
        };
        m_environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        {
            Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                                    QStringLiteral("--name-encoding"), QStringLiteral("CP936"),
                                    QStringLiteral("--save")});
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
            chineseZip(QStringLiteral("first.zip"));
            QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
            QVERIFY2(QFileInfo::exists(m_in + QStringLiteral("/first/文件.txt")),
                     qPrintable(run.out()));
            QVERIFY(QFileInfo::exists(m_in + QStringLiteral("/first/报告.doc")));
            run.signal(SIGINT);
            QCOMPARE(run.finish(), 0);
        }
        QVERIFY(
            readAll(m_config + QStringLiteral("/Pelmorin.ini")).contains("Name%20Encoding=CP936"));
        Run run(m_environment, {QStringLiteral("--headless")});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        chineseZip(QStringLiteral("second.zip"));
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
        QVERIFY2(QFileInfo::exists(m_in + QStringLiteral("/second/文件.txt")),
                 qPrintable(run.out()));
        run.signal(SIGINT);
        QCOMPARE(run.finish(), 0);
    }

    // --extract-into and --trash-archive: the files land in the other folder, the archive in
    // the trash, the JSON says so; --save keeps both for a later start.
    void anotherFolderAndTheTrash()
    {
        // A sibling of the watched folder; a destination inside it would be refused, as
        // unusableStartsEndWithTheirStatus() checks.
        const QString out = m_dir->filePath(QStringLiteral("out"));
        const QString data = m_dir->filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(out));
        // Not there yet, as on a fresh account: the home trash is made in it.
        QProcessEnvironment environment = m_environment;
        // Moves the home trash into the test folder. Without it the archive would land in the
        // trash of the account that runs the tests.
        environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
        {
            Run run(environment,
                    {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                     QStringLiteral("--extract-into"), out, QStringLiteral("--trash-archive"),
                     QStringLiteral("--json"), QStringLiteral("--save")});
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
            QVERIFY(writeAll(m_in + QStringLiteral("/good.zip"), fixture("good.zip")));
            // The line is awaited before the files are checked: it comes after the move to the
            // trash, whose result it reports in the field trashed.
            QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
            const QJsonObject line =
                QJsonDocument::fromJson(run.outLines().at(0).toUtf8()).object();
            QCOMPARE(line.value(QStringLiteral("destination")).toString(),
                     out + QStringLiteral("/good"));
            QVERIFY(line.value(QStringLiteral("ok")).toBool());
            QVERIFY(line.value(QStringLiteral("trashed")).toBool());
            QVERIFY(QFileInfo::exists(out + QStringLiteral("/good/docs/readme.txt")));
            // In a trash folder, files is the part that holds the trashed items themselves, as the
            // freedesktop.org trash specification lays down.
            QVERIFY(QFileInfo::exists(data + QStringLiteral("/Trash/files/good.zip")));
            QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/good.zip")));
            QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/good")));
            run.signal(SIGTERM);
            QCOMPARE(run.finish(), 0);
        }
        Run run(environment, {QStringLiteral("--headless")});
        QTRY_VERIFY2_WITH_TIMEOUT(
            run.err().contains(QStringLiteral("extracting into a new subfolder per archive in "
                                              "%1, then moving each archive to the trash")
                                   .arg(out)),
            qPrintable(run.err()), kTimeoutMs);
        run.signal(SIGTERM);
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

        // Damages one value and keeps the rest, including Scan=always. The next start then has to
        // keep looking and replace just the interval, by 2 seconds.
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

    // --types zip (stored by --save) watches ZIP archives alone; --types all takes one archive
    // of each family and a split set, each into the folder named without its whole ending.
    void everyKindOrZipAlone()
    {
        const QString make = m_dir->filePath(QStringLiteral("make"));
        QVERIFY(QDir().mkpath(make + QStringLiteral("/data")));
        QVERIFY(writeAll(make + QStringLiteral("/data/hello.txt"), "hello\n"));
        QProcess shell;
        shell.setWorkingDirectory(make);
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("7zz a -tzip -bso0 -bsp0 z.zip data && "
                                    "7zz a -t7z -bso0 -bsp0 s.7z data && cp s.7z early.7z && "
                                    "tar -czf g.tar.gz data && tar --zstd -cf t.tar.zst data && "
                                    "python3 %1 r.rar data && "
                                    "python3 %1 --format 4 --volume-size 1 rar4_split.rar data")
                         .arg(QStringLiteral(CORVANTA_RAR_WRITER))});
        QVERIFY(shell.waitForFinished(60000) && shell.exitCode() == 0);
        const auto arrive = [&](const QString& name) {
            return QFile::rename(make + u'/' + name, m_in + u'/' + name);
        };
        {
            Run run(m_environment,
                    {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                     QStringLiteral("--types"), QStringLiteral("zip"), QStringLiteral("--save")});
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
            QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("(ZIP archives alone)")),
                                     kTimeoutMs);
            QVERIFY(arrive(QStringLiteral("early.7z")));
            QVERIFY(arrive(QStringLiteral("z.zip")));
            QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
            QTest::qWait(1500);
            QCOMPARE(run.outLines().size(), 1);
            QVERIFY2(
                run.outLines().at(0).startsWith(m_in + QStringLiteral("/z.zip was unzipped at ")),
                qPrintable(run.out()));
            run.signal(SIGTERM);
            QCOMPARE(run.finish(), 0);
        }
        QVERIFY(readAll(m_config + QStringLiteral("/Pelmorin.ini")).contains("Types=zip"));

        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--types"),
                                QStringLiteral("all"), QStringLiteral("--json")});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        const QStringList singles{"s.7z", "g.tar.gz", "t.tar.zst", "r.rar"};
        for (const QString& name : singles)
            QVERIFY(arrive(name));
        for (int part = 1; part <= 6; ++part)
            QVERIFY(arrive(QStringLiteral("rar4_split.part%1.rar").arg(part)));
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 5, kTimeoutMs);
        QMap<QString, QJsonObject> byArchive;
        for (const QString& line : run.outLines()) {
            const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
            byArchive.insert(object.value(QStringLiteral("archive")).toString(), object);
        }
        const QMap<QString, QString> destinations{{"s.7z", "s"},
                                                  {"g.tar.gz", "g"},
                                                  {"t.tar.zst", "t"},
                                                  {"r.rar", "r"},
                                                  {"rar4_split.part1.rar", "rar4_split"}};
        for (auto it = destinations.cbegin(); it != destinations.cend(); ++it) {
            const QJsonObject outcome = byArchive.value(m_in + u'/' + it.key());
            QVERIFY2(
                outcome.value(QStringLiteral("ok")).toBool(),
                qPrintable(it.key() + u' ' + outcome.value(QStringLiteral("reason")).toString()));
            QCOMPARE(outcome.value(QStringLiteral("destination")).toString(),
                     m_in + u'/' + it.value());
        }
        QCOMPARE(readAll(m_in + QStringLiteral("/t/data/hello.txt")), QByteArray("hello\n"));
        const QString log =
            QString::fromUtf8(readAll(QDir(m_temp).filePath(name(exchange::kLogName))));
        QVERIFY2(log.contains(m_in + QStringLiteral("/s.7z was extracted at ")), qPrintable(log));
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
    }

    // With no "Try again" here, a set that failed for a missing part is extracted when the part
    // comes, and a middle part copied again makes the set arrive anew (its files kept).
    void aSetTakesALatePartAndARecopiedOne()
    {
        const QString make = m_dir->filePath(QStringLiteral("make"));
        QVERIFY(QDir().mkpath(make + QStringLiteral("/data")));
        QProcess shell;
        shell.setWorkingDirectory(make);
        shell.start(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"),
                     QStringLiteral("head -c 150000 /dev/urandom > data/noise.bin && "
                                    "7zz a -t7z -mx=0 -v64k -bso0 -bsp0 set.7z data")});
        QVERIFY(shell.waitForFinished(60000) && shell.exitCode() == 0);
        QVERIFY(writeAll(m_config + QStringLiteral("/Pelmorin.ini"),
                         "[Corvanta%20Archive%20Watch]\nMissing%20Part%20Wait=2\n"));
        const auto copy = [&](const char* part) {
            QFile::remove(m_in + u'/' + QLatin1StringView(part));
            return QFile::copy(make + u'/' + QLatin1StringView(part),
                               m_in + u'/' + QLatin1StringView(part));
        };
        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        const QString first = m_in + QStringLiteral("/set.7z.001");
        QVERIFY(copy("set.7z.001") && copy("set.7z.003"));
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
        QVERIFY2(
            run.outLines().at(0).startsWith(first + QStringLiteral(" could not be extracted")) &&
                run.outLines().at(0).endsWith(
                    QStringLiteral(": part 2 of the set is missing (set.7z.002)")),
            qPrintable(run.out()));
        QVERIFY(copy("set.7z.002"));
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 2, kTimeoutMs);
        QVERIFY2(run.outLines().at(1).startsWith(first + QStringLiteral(" was extracted at ")),
                 qPrintable(run.out()));
        QCOMPARE(QFileInfo(m_in + QStringLiteral("/set/data/noise.bin")).size(), 150000);
        QVERIFY(copy("set.7z.002"));
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 3, kTimeoutMs);
        QVERIFY2(
            run.outLines().at(2).startsWith(first + QStringLiteral(" could not be extracted")) &&
                run.outLines().at(2).contains(QStringLiteral("1 file already exists and was kept")),
            qPrintable(run.out()));
        QTest::qWait(2500);
        QCOMPARE(run.outLines().size(), 3);
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
        expectClosedDown();
    }

    // Odd stored values are taken as the window takes them (one table for both programs).
    void oddStoredValuesReadAsTheWindowReadsThem_data()
    {
        // The rows carry an index instead of the values, so OddStoredValues need not be known to
        // Qt's meta-type system; the tag of the entry names the row.
        QTest::addColumn<int>("row");
        const auto table = oddStoredValues();
        for (int i = 0; i < table.size(); ++i)
            QTest::newRow(table[i].tag) << i;
    }
    void oddStoredValuesReadAsTheWindowReadsThem()
    {
        QFETCH(int, row);
        const OddStoredValues values = oddStoredValues().at(row);
        QVERIFY(
            writeAll(m_config + QStringLiteral("/Pelmorin.ini"), oddStoredValuesIni(values, m_in)));
        Run run(m_environment, {QStringLiteral("--headless")});
        // Builds the expected message from the table: with subfolders set and inFolder unset it
        // ends in "and its subfolders, extracting into a new subfolder per archive". Passing three
        // values to one arg() call keeps a percent sign in a path from being taken for a
        // placeholder.
        const QString watching =
            QStringLiteral("watching %1%2, extracting %3")
                .arg(m_in, values.subfolders ? QStringLiteral(" and its subfolders") : QString(),
                     values.inFolder ? QStringLiteral("into each archive's folder")
                                     : QStringLiteral("into a new subfolder per archive"));
        QTRY_VERIFY2_WITH_TIMEOUT(run.err().contains(watching), qPrintable(run.err()), kTimeoutMs);
        // Compared as equality, so the complaint must appear for an unreadable Sub and must be
        // absent for the other rows. It has to be out by the time the watching message is.
        QCOMPARE(run.err().contains(QStringLiteral("the stored choice Sub cannot be read")),
                 values.subUnreadable);
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
    }

    // The watched folder deleted while running: monitoring stopped, closing sequence, status.
    void theWatchedFolderDeletedEndsIt()
    {
        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        // Removes the folder under the running watcher. No signal follows, so the program has to
        // notice the loss and end by itself within the time limit of finish().
        QVERIFY(QDir(m_in).removeRecursively());
        QCOMPARE(run.finish(), int(HeadlessExit::MonitoringStopped));
        QVERIFY2(run.err().contains(QStringLiteral("monitoring stopped: ")), qPrintable(run.err()));
        const QByteArray log = readAll(QDir(m_temp).filePath(name(exchange::kLogName)));
        QVERIFY(log.contains("Monitoring stopped at "));
        expectClosedDown();
    }

    // SIGTERM while an archive is being extracted: status 0, the extractor stopped, the files
    // written so far kept in their folder, every one complete, nothing of the exchange left.
    void terminationMidExtractionLeavesNoPartialFiles()
    {
        // Many files, so the extraction takes a while; each with its own known content.
        const QString large = m_dir->filePath(QStringLiteral("large.zip"));
        {
            ZipWriter zip;
            // Names carry the index in five digits, f/00042.txt for 42, and the content is derived
            // from the same index; this lets the check below recompute what a file must hold.
            for (int i = 0; i < 30000; ++i)
                zip.add(QStringLiteral("f/%1.txt").arg(i, 5, 10, QChar(u'0')).toStdString(),
                        fileContent(i).toStdString());
            QVERIFY(zip.writeTo(large.toStdString()));
        }

        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QVERIFY(QFile::copy(large, m_in + QStringLiteral("/large.zip")));
        const QString written = m_in + QStringLiteral("/large/f");
        // Both conditions are needed: an extractor in the process list may not have written
        // anything yet, and files alone do not say that it is still running. More than 10 files
        // puts the signal after the start, while 30000 leave the extractor a long way to go.
        QTRY_VERIFY_WITH_TIMEOUT(
            !processesOf(m_temp, exchange::extractorExecutableName()).isEmpty() &&
                QDir(written).entryList(QDir::Files).size() > 10,
            kTimeoutMs);
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), int(HeadlessExit::Closed));
        QCOMPARE(run.outLines().size(), 0); // stopped, not finished

        // Hidden and system entries are listed as well, so that a leftover under a temporary
        // dotted name would fail the checks on name and content.
        const QStringList files =
            QDir(written).entryList(QDir::Files | QDir::Hidden | QDir::System);
        // Guards the meaning of the test: had all 30000 files been written, the signal would have
        // interrupted nothing.
        QVERIFY2(files.size() < 30000, "the extraction ended before it could be stopped");
        QVERIFY(files.size() > 10);
        // The first five characters give the index, so 00042.txt gives 42. Each file that has its
        // final name must have its complete 4800 bytes.
        for (const QString& file : files) {
            const int index = file.left(5).toInt();
            QVERIFY2(file.endsWith(QStringLiteral(".txt")), qPrintable(file));
            QCOMPARE(readAll(QDir(written).filePath(file)), fileContent(index));
        }
        expectClosedDown();
    }

    // SIGTERM while the extractor writes the first entry (held there by SIGSTOP, so the entry
    // has no name yet): the folder made for the archive, still empty, goes too.
    void terminationBeforeAnythingIsWrittenRemovesTheFolder()
    {
        const QString big = m_dir->filePath(QStringLiteral("big.zip"));
        // 256 shifted left by 20 is 268435456 bytes, 256 MiB in a single entry, which keeps the
        // extractor on its first file long enough to be caught.
        QVERIFY(ZipWriter()
                    .addRepeated("big.bin", 'z', std::uint64_t(256) << 20)
                    .writeTo(big.toStdString()));
        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QVERIFY(QFile::copy(big, m_in + QStringLiteral("/big.zip")));
        // Held the moment it runs.
        QString extractor;
        // Polls at intervals of a millisecond to stop the extractor as early as possible; a
        // coarser wait could let it complete the entry. Leaving the loop by the deadline keeps
        // extractor empty, which the check below turns into a failure.
        for (QDeadlineTimer deadline(kTimeoutMs); extractor.isEmpty() && !deadline.hasExpired();) {
            const QStringList found = processesOf(m_temp, exchange::extractorExecutableName());
            if (found.isEmpty())
                QThread::msleep(1);
            else
                extractor = found.first();
        }
        QVERIFY(!extractor.isEmpty());
        // SIGSTOP cannot be caught. The extractor stays in the process list but writes nothing
        // more, so the state checked next stays as it is.
        QCOMPARE(::kill(pid_t(extractor.toInt()), SIGSTOP), 0);
        // The entry gets its name when it is complete, so a file called big.bin would mean that
        // the stop came too late.
        QVERIFY2(!QFileInfo::exists(m_in + QStringLiteral("/big/big.bin")),
                 "the extraction ended before it could be held");
        // The folder must exist by now; otherwise its absence at the end would prove nothing about
        // its removal.
        QVERIFY(QFileInfo(m_in + QStringLiteral("/big")).isDir());

        // The extractor is still stopped and acts on SIGTERM only after being continued, while
        // SIGKILL ends it even so. The program must therefore close although its helper does not
        // answer.
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), int(HeadlessExit::Closed));
        QCOMPARE(run.outLines().size(), 0); // stopped, not finished
        // The archive alone remains: neither the folder big nor a hidden temporary file may be
        // listed.
        QCOMPARE(QDir(m_in).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("big.zip")});
        expectClosedDown();
    }

    // A stop sent to the whole process group (Ctrl+C in a terminal, kill -TERM -PGID) reaches
    // the watcher and the extractor too, in any order: status 0 every time, and an archive
    // being extracted is left unfinished (no failure line), not failed.
    void aStopSentToTheGroupEndsWithStatusZero_data()
    {
        QTest::addColumn<QString>("firstHit"); // "group": all at once; else the helper hit first
        for (int i = 1; i <= 10; ++i)
            QTest::addRow("the group, run %d", i) << QStringLiteral("group");
        QTest::newRow("the watcher first") << QStringLiteral("watcher");
        QTest::newRow("the extractor first") << QStringLiteral("extractor");
    }
    void aStopSentToTheGroupEndsWithStatusZero()
    {
        QFETCH(QString, firstHit);
        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in},
                true);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QString first;
        if (firstHit == QStringLiteral("watcher")) {
            first = watchersOf(m_temp).value(0);
        } else if (firstHit == QStringLiteral("extractor")) {
            const QString big = m_dir->filePath(QStringLiteral("big.zip"));
            QVERIFY(ZipWriter()
                        .addRepeated("big.bin", 'z', std::uint64_t(256) << 20)
                        .writeTo(big.toStdString()));
            QVERIFY(QFile::rename(big, m_in + QStringLiteral("/big.zip")));
            QTRY_VERIFY_WITH_TIMEOUT(
                !(first = processesOf(m_temp, exchange::extractorExecutableName()).value(0))
                     .isEmpty(),
                kTimeoutMs);
        }
        if (first.isEmpty()) {
            QCOMPARE(::kill(-pid_t(run.pid()), SIGTERM), 0);
        } else {
            QCOMPARE(::kill(pid_t(first.toInt()), SIGTERM), 0);
            QThread::msleep(100); // the helper's end is seen first
            run.signal(SIGTERM);
        }
        QCOMPARE(run.finish(), int(HeadlessExit::Closed));
        QVERIFY2(!run.err().contains(QStringLiteral("monitoring stopped")), qPrintable(run.err()));
        QCOMPARE(run.outLines(), QStringList());
        expectClosedDown();
    }

    // Archives inside archives fanning out on a small disk (a tmpfs of 12 MiB; the archive
    // unpacks to 64 files of 256 KiB, less than the reserve each): the disk keeps its reserve,
    // and one line says why the rest was not extracted. With --no-nested the archives inside
    // stay as they are.
    void nestedArchivesCannotFillTheDisk_data()
    {
        QTest::addColumn<bool>("nested");
        QTest::newRow("nested") << true;
        QTest::newRow("--no-nested") << false;
    }
    void nestedArchivesCannotFillTheDisk()
    {
        QFETCH(bool, nested);
        if (::geteuid() != 0)
            QSKIP("mounting a tmpfs needs root");
        const QString disk = m_dir->filePath(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        const TmpfsMount small(disk, QStringLiteral("size=12m"));
        if (!small.error().isEmpty())
            QSKIP(qPrintable(small.error()));
        const QString made =
            makeFanOutArchive(m_dir->path(), QStringLiteral("fan"), 3, 8, qint64(256) << 10);
        QVERIFY(!made.isEmpty());

        QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--folder"), disk};
        if (!nested)
            arguments << QStringLiteral("--no-nested");
        Run run(m_environment, arguments);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        const QString archive = disk + QStringLiteral("/fan.tar.gz");
        QVERIFY(QFile::copy(made, archive));
        const QString spent =
            QStringLiteral("nested archives would write more than the free space allows "
                           "(from %1)")
                .arg(archive);
        if (nested)
            QTRY_VERIFY_WITH_TIMEOUT(run.out().contains(spent), 60000);
        else
            QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
        QTest::qWait(2000); // what remains is told of no more
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(m_temp, exchange::extractorExecutableName()).isEmpty(),
                                 kTimeoutMs);
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);

        struct statvfs st
        {
        };
        QCOMPARE(::statvfs(QFile::encodeName(disk).constData(), &st), 0);
        const qint64 total = qint64(st.f_blocks) * qint64(st.f_frsize);
        const qint64 available = qint64(st.f_bavail) * qint64(st.f_frsize);
        const QStringList lines = run.outLines();
        QCOMPARE(lines.filter(QStringLiteral(" could not be ")).size(), nested ? 1 : 0);
        if (!nested) {
            QCOMPARE(lines.size(), 1);
            QVERIFY(QFileInfo::exists(disk + QStringLiteral("/fan/level1/copy8.tar.gz")));
            QVERIFY(!QFileInfo::exists(disk + QStringLiteral("/fan/level1/copy1")));
            return;
        }
        QCOMPARE(lines.filter(spent).size(), 1);
        QVERIFY2(available >= std::min(qint64(1) << 30, total / 20),
                 qPrintable(QStringLiteral("%1 of %2 bytes free").arg(available).arg(total)));
        // The outer archive, its eight of level 2, and those of level 3 that fitted.
        QVERIFY2(lines.size() >= 1 + 8 + 30 && lines.size() < 1 + 8 + 64 + 1,
                 qPrintable(lines.join(u'\n')));
    }

    // An archive named by its ending alone extracts into a folder of its own, never straight
    // into the watched folder.
    void anArchiveNamedByItsEndingAloneGetsItsOwnFolder()
    {
        QProcess tar;
        tar.setWorkingDirectory(m_dir->path());
        QVERIFY(writeAll(m_dir->filePath(QStringLiteral("inside.txt")), "from the tar\n"));
        tar.start(QStringLiteral("tar"), {QStringLiteral("-czf"), QStringLiteral("made.tar.gz"),
                                          QStringLiteral("inside.txt")});
        QVERIFY(tar.waitForFinished(kTimeoutMs) && tar.exitCode() == 0);

        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QVERIFY(writeAll(m_in + QStringLiteral("/.zip"), fixture("good.zip")));
        QVERIFY(QFile::rename(m_dir->filePath(QStringLiteral("made.tar.gz")),
                              m_in + QStringLiteral("/.tar.gz")));
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 2, kTimeoutMs);
        QCOMPARE(readAll(m_in + QStringLiteral("/_zip/hello.txt")), QByteArray("hello\n"));
        QCOMPARE(readAll(m_in + QStringLiteral("/_tar_gz/inside.txt")),
                 QByteArray("from the tar\n"));
        QCOMPARE(QDir(m_in).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{QStringLiteral(".tar.gz"), QStringLiteral(".zip"),
                              QStringLiteral("_tar_gz"), QStringLiteral("_zip")}));
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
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

        // The offscreen platform lets the program with a window start without a display;
        // m_environment has none.
        QProcessEnvironment withWindow = m_environment;
        withWindow.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        withWindow.insert(QStringLiteral("CORVANTA_RANDOM_DRAW"), QStringLiteral("1"));
        // No --headless here: the same executable is started as the window program.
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

    // Another user shares the temporary folder, which is sticky as /tmp is, and got there
    // first: a watcher, a result file naming an archive of theirs, and links named like the
    // exchange files pointing at the victim's own files. None of it is used: the program works
    // in its own private subfolder. A private subfolder that is not the user's alone (made by
    // the other user, open to others, or a link) is refused, never used.
    void aSharedTemporaryFolderIsNeverTrusted_data()
    {
        QTest::addColumn<QString>("privateFolder"); // what the other user put in its place
        QTest::newRow("planted files") << QString();
        QTest::newRow("private folder of another user") << QStringLiteral("other");
        QTest::newRow("private folder others may write") << QStringLiteral("open");
        QTest::newRow("private folder a link") << QStringLiteral("link");
    }
    // In the first row the program creates its private folder and works in it despite the planted
    // files; in the other three the folder is already there in an unacceptable state, and the
    // start is refused. The checks at the end are shared: no planted program ran and the victim's
    // files are unchanged.
    void aSharedTemporaryFolderIsNeverTrusted()
    {
        QFETCH(QString, privateFolder);
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (::geteuid() != 0 || setpriv.isEmpty())
            QSKIP("acting as a second user needs root and setpriv");
        // The user the program runs as. The same number appears in the setpriv options and in the
        // name of the private folder below, so the three have to be changed together.
        constexpr uid_t kNobody = 65534;

        // A world that nobody can use: the programs copied out of the build tree, which may
        // lie in a private home.
        const QString world = m_dir->path();
        const QString bin = world + QStringLiteral("/bin");
        const QString shared = world + QStringLiteral("/shared");
        const QString victim = world + QStringLiteral("/victim");
        const QString elsewhere = world + QStringLiteral("/elsewhere");
        QVERIFY(QDir().mkpath(shared) && QDir().mkpath(victim) && QDir().mkpath(elsewhere));
        QVERIFY(installPrograms(world, QStringLiteral("bin"), helperNames()));
        // QTemporaryDir makes its folder accessible to its owner alone; without 0755 the other
        // user could not reach the programs or folders below it.
        QCOMPARE(::chmod(QFile::encodeName(world).constData(), 0755), 0);
        // Writable for everyone, but the sticky bit lets entries be removed or renamed by their
        // owner, the folder's owner or root alone. The folder stays root's, so root plays the
        // other user here.
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        // What belongs to the user under test: the watched folder, the settings and the folder the
        // planted links aim at. Writing through a link would thus succeed as far as the
        // permissions of the target go.
        for (const QString& folder : {m_in, m_config, victim})
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);

        // The other user's plants, and the victim's files they aim at.
        const QString ran = world + QStringLiteral("/planted-ran");
        // If this script ran, it would create the file planted-ran, whose absence is checked at
        // the end.
        QVERIFY(writeAll(shared + u'/' + name(exchange::watcherExecutableName()),
                         QByteArray("#!/bin/sh\ntouch '") + ran.toUtf8() + "'\nsleep 30\n"));
        QCOMPARE(::chmod(QFile::encodeName(shared + u'/' + name(exchange::watcherExecutableName()))
                             .constData(),
                         0755),
                 0);
        const QString theirs = elsewhere + QStringLiteral("/theirs.zip");
        QVERIFY(writeAll(theirs, fixture("good.zip")));
        // A ready-made result file, one path per line ended by CR LF: an archive that exists
        // outside the watched folder and one inside it that does not exist.
        QVERIFY(writeAll(shared + u'/' + name(exchange::kResultName),
                         theirs.toUtf8() + "\r\n" + m_in.toUtf8() + "/planted.zip\r\n"));
        QMap<QString, QByteArray> victimFiles;
        for (const std::string_view file :
             {exchange::kStopMarkerName, exchange::kWatchListName, exchange::kLogName}) {
            const QString target = victim + u'/' + name(file);
            victimFiles.insert(target, "the victim's own " + QByteArray(file.data(), file.size()));
            QVERIFY(writeAll(target, victimFiles.value(target)));
            QCOMPARE(::chown(QFile::encodeName(target).constData(), kNobody, kNobody), 0);
            QVERIFY(QFile::link(target, shared + u'/' + name(file)));
        }
        // The program's own subfolder of a shared TEMP; its name ends in the id of the user it
        // runs as.
        const QString ours = shared + QStringLiteral("/corvanta-archive-watch-65534");
        if (privateFolder == QStringLiteral("other")) {
            QVERIFY(QDir().mkdir(ours, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        } else if (privateFolder == QStringLiteral("open")) {
            // Owner right, permissions wrong. The mode is set by chmod() because the umask would
            // cut it down in mkdir().
            QVERIFY(QDir().mkdir(ours));
            QCOMPARE(::chown(QFile::encodeName(ours).constData(), kNobody, kNobody), 0);
            QCOMPARE(::chmod(QFile::encodeName(ours).constData(), 0777), 0);
        } else if (privateFolder == QStringLiteral("link")) {
            // The link leads to a folder that has the right owner and mode 0700, so it has to be
            // refused for being a link and for nothing else.
            QCOMPARE(::chmod(QFile::encodeName(victim).constData(), 0700), 0);
            QVERIFY(QFile::link(victim, ours));
        }

        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("TEMP"), shared);
        // HOME would otherwise still be that of root, which this user cannot write to.
        environment.insert(QStringLiteral("HOME"), m_config);
        QProcess program;
        program.setProcessEnvironment(environment);
        // setpriv switches user and group, drops the supplementary groups and then replaces itself
        // with the program, so the process id and exit status seen here are the program's.
        program.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"),
                                bin + QStringLiteral("/corvanta-archive-watch"),
                                QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QByteArray out;
        QByteArray err;
        if (!privateFolder.isEmpty()) {
            QVERIFY(program.waitForFinished(kTimeoutMs));
            err = program.readAllStandardError();
            QCOMPARE(program.exitCode(), int(HeadlessExit::CannotPrepare));
            // Each planted state has its own wording, so a refusal for the wrong reason fails.
            const QByteArray reason =
                privateFolder == QStringLiteral("other")  ? "belongs to another user"
                : privateFolder == QStringLiteral("open") ? "has permissions 0777 instead of 0700"
                                                          : "is a symbolic link";
            QVERIFY2(err.contains("the temporary folder " + ours.toUtf8() + ' ' + reason),
                     err.constData());
        } else {
            // The macro evaluates its expression repeatedly, and once more after it has become
            // true. Adding to err keeps earlier output; a plain read would find the buffer emptied
            // by the read before.
            QTRY_VERIFY_WITH_TIMEOUT((err += program.readAllStandardError()).contains("watching"),
                                     kTimeoutMs);
            QFileInfo made(ours);
            QVERIFY(made.isDir() && !made.isSymLink());
            QCOMPARE(made.ownerId(), kNobody);
            struct stat st
            {
            };
            QCOMPARE(::lstat(QFile::encodeName(ours).constData(), &st), 0);
            // The mask 07777 removes the file type from st_mode and keeps the permissions with the
            // setuid, setgid and sticky bits: a directory with 040700 gives 0700.
            QCOMPARE(st.st_mode & 07777, mode_t(0700));
            QVERIFY(writeAll(m_in + QStringLiteral("/good.zip"), fixture("good.zip")));
            QTRY_VERIFY_WITH_TIMEOUT(
                (out += program.readAllStandardOutput()).contains(" was unzipped at "), kTimeoutMs);
            QVERIFY(QFileInfo::exists(m_in + QStringLiteral("/good/hello.txt")));
            program.terminate();
            QVERIFY(program.waitForFinished(kTimeoutMs));
            out += program.readAllStandardOutput();
            QCOMPARE(program.exitCode(), int(HeadlessExit::Closed));
            // Counted after the end of the program, so the paths in the planted result file have
            // had their chance to be reported.
            QCOMPARE(out.count('\n'), 1); // good.zip alone
        }
        QVERIFY(!QFileInfo::exists(ran));
        QVERIFY(!QFileInfo::exists(elsewhere + QStringLiteral("/theirs")));
        for (auto file = victimFiles.cbegin(); file != victimFiles.cend(); ++file)
            QCOMPARE(readAll(file.key()), file.value());
        // Three targets of links and nothing new. In the row with the link this also shows that
        // nothing was created through it.
        QCOMPARE(QDir(victim).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 3);
    }

    // Links named like the exchange files in the user's own temporary folder (left by an
    // earlier mistake, or planted where link protection is off) are never written through,
    // and a report naming a path outside the watched folder is dropped with a log line.
    void exchangeFilesAreNeverFollowedAndStrayReportsDropped()
    {
        const QString victim = m_dir->filePath(QStringLiteral("victim"));
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(victim) && QDir().mkpath(elsewhere));
        QMap<QString, QByteArray> victimFiles;
        for (const std::string_view file : {exchange::kStopMarkerName, exchange::kWatchListName,
                                            exchange::kLogName, exchange::kResultName}) {
            const QString target = victim + u'/' + name(file);
            victimFiles.insert(target, "the user's own " + QByteArray(file.data(), file.size()));
            QVERIFY(writeAll(target, victimFiles.value(target)));
            QVERIFY(QFile::link(target, QDir(m_temp).filePath(name(file))));
        }
        const QString theirs = elsewhere + QStringLiteral("/theirs.zip");
        QVERIFY(writeAll(theirs, fixture("good.zip")));

        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("watching ")), kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        // The log was a link: monitoring goes on without it, and says why.
        QVERIFY2(run.err().contains(QDir(m_temp).filePath(name(exchange::kLogName)) +
                                    QStringLiteral(" is a symbolic link")),
                 qPrintable(run.err()));

        // A line naming a path outside the watched folder, and one climbing out of it.
        const QString result = QDir(m_temp).filePath(name(exchange::kResultName));
        // The planted link has been replaced by a real file. That matters for the test itself:
        // appending through a link would change the victim's file.
        QVERIFY(!QFileInfo(result).isSymLink());
        // Plays the watcher by appending two reports. The second path starts with the watched
        // folder as text and leaves it through "..", so comparing the beginning of the string
        // would let it pass.
        QFile appended(result);
        QVERIFY(appended.open(QIODevice::Append));
        appended.write(theirs.toUtf8() + "\r\n" + m_in.toUtf8() + "/../elsewhere/theirs.zip\r\n");
        appended.close();
        // A proper archive, written after the two stray reports, serves as the marker: when its
        // line is out, the count of 1 shows that there is none for them.
        QVERIFY(writeAll(m_in + QStringLiteral("/good.zip"), fixture("good.zip")));
        QTRY_VERIFY_WITH_TIMEOUT(run.out().contains(QStringLiteral(" was unzipped at ")),
                                 kTimeoutMs);
        QCOMPARE(run.outLines().size(), 1);
        QVERIFY(!QFileInfo::exists(elsewhere + QStringLiteral("/theirs")));
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), int(HeadlessExit::Closed));
        for (auto file = victimFiles.cbegin(); file != victimFiles.cend(); ++file)
            QCOMPARE(readAll(file.key()), file.value());
    }

    // In a folder others can write: a link named like the archive fails that archive (its
    // target gets nothing), a FIFO in an archive's place never stalls the queue and is told of
    // as not extracted, and a name that is not UTF-8 is extracted and shown with replacement
    // characters.
    void hostileNamesInTheWatchedFolder()
    {
        const QString target = m_dir->filePath(QStringLiteral("target"));
        QVERIFY(QDir().mkpath(target));
        QVERIFY(QFile::link(target, m_in + QStringLiteral("/report")));
        const QByteArray fifo = QFile::encodeName(m_in) + "/stall.zip";

        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                                QStringLiteral("--subfolders")});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QVERIFY(writeAll(m_in + QStringLiteral("/report.zip"), fixture("good.zip")));
        QTRY_VERIFY_WITH_TIMEOUT(run.outLines().size() == 1, kTimeoutMs);
        QVERIFY2(run.outLines().constFirst().endsWith(
                     m_in + QStringLiteral("/report is a symbolic link; nothing was extracted")),
                 qPrintable(run.out()));
        QVERIFY(QDir(target).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));

        QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
        // Opened and closed for writing as an archive being saved would be.
        const int writer = ::open(fifo.constData(), O_RDWR | O_NONBLOCK);
        QVERIFY(writer >= 0);
        ::close(writer);
        const QByteArray undecodable = QFile::encodeName(m_in) + "/caf\xe9.zip";
        {
            const int fd = ::open(undecodable.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            QVERIFY(fd >= 0);
            const QByteArray bytes = fixture("good.zip");
            QCOMPARE(::write(fd, bytes.constData(), size_t(bytes.size())), bytes.size());
            ::close(fd);
        }
        QTRY_VERIFY_WITH_TIMEOUT(run.out().contains(QStringLiteral("caf\uFFFD.zip was unzipped")),
                                 kTimeoutMs);
        struct stat st
        {
        };
        QCOMPARE(::stat((QFile::encodeName(m_in) + "/caf\xe9/hello.txt").constData(), &st), 0);
        const QString stall = m_in + QStringLiteral("/stall.zip");
        QTRY_VERIFY_WITH_TIMEOUT(
            run.out().contains(stall + QStringLiteral(" could not be unzipped at ")), kTimeoutMs);
        QVERIFY2(run.out().contains(stall + QStringLiteral(" is a named pipe, not a file; nothing "
                                                           "was extracted\n")),
                 qPrintable(run.out()));
        QCOMPARE(run.out().count(stall + QStringLiteral(" could not be")), 1);
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), int(HeadlessExit::Closed));
    }

    // Helpers never come from the temporary folder: ones planted there (by another user, who
    // runs the program here) are never run; the copies beside the program or installed for it
    // are, and closing leaves the planted files alone.
    void aHelperPlantedInTempIsNeverRun_data()
    {
        QTest::addColumn<QString>("layout"); // where the helpers lie below the prefix
        QTest::newRow("installed") << QStringLiteral("libexec/corvanta-archive-watch");
        QTest::newRow("build tree: beside the program") << QStringLiteral("bin");
    }
    // The program runs as nobody with helpers planted in a TEMP of its own. The executable behind
    // the running watcher's process shows which copy was started.
    void aHelperPlantedInTempIsNeverRun()
    {
        QFETCH(QString, layout);
        const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
        if (::geteuid() != 0 || setpriv.isEmpty())
            QSKIP("acting as a second user needs root and setpriv");
        constexpr uid_t kNobody = 65534;

        // A world that nobody can use: the programs copied out of the build tree, which may
        // lie in a private home.
        const QString world = m_dir->path();
        const QString prefix = world + QStringLiteral("/prefix");
        QVERIFY(installPrograms(prefix, layout, helperNames()));
        // A folder apart from m_temp that will belong to the user under test. The program then
        // works in TEMP itself, without a subfolder; watcherReady(temp) below relies on that.
        const QString temp = world + QStringLiteral("/nobody-temp");
        QVERIFY(QDir().mkpath(temp));
        QCOMPARE(::chmod(QFile::encodeName(world).constData(), 0755), 0);
        for (const QString& folder : {m_in, m_config, temp})
            QCOMPARE(::chown(QFile::encodeName(folder).constData(), kNobody, kNobody), 0);

        // Planted by root into the user's own temporary folder; a second user's copy would be
        // refused with the folder, so this is the one that could ever have been picked.
        const QString ran = world + QStringLiteral("/planted-ran");
        QMap<QString, QByteArray> planted;
        for (const QString& helper : helperNames()) {
            const QString path = temp + u'/' + helper;
            planted[path] = "#!/bin/sh\ntouch '" + ran.toUtf8() + "'\nsleep 30\n";
            QVERIFY(writeAll(path, planted[path]));
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        }

        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("TEMP"), temp);
        environment.insert(QStringLiteral("HOME"), m_config);
        QProcess program;
        program.setProcessEnvironment(environment);
        program.setWorkingDirectory(temp);
        program.start(setpriv, {QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                                QStringLiteral("--clear-groups"),
                                prefix + QStringLiteral("/bin/corvanta-archive-watch"),
                                QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QVERIFY(program.waitForStarted(kTimeoutMs));
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(temp), kTimeoutMs);
        const QStringList watchers = processesOf(temp, exchange::watcherExecutableName());
        QCOMPARE(watchers.size(), 1);
        // The exe link in /proc names the file a process really runs, whatever its command line
        // says. It has to be the copy in the layout of this row.
        QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(watchers.at(0))),
                 prefix + u'/' + layout + u'/' + name(exchange::watcherExecutableName()));

        QVERIFY(writeAll(m_in + QStringLiteral("/good.zip"), fixture("good.zip")));
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT(
            (out += program.readAllStandardOutput()).contains(" was unzipped at "), kTimeoutMs);
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(kTimeoutMs));
        QCOMPARE(program.exitCode(), 0);
        // The planted scripts would have created this file. An extraction has taken place by now,
        // so both the watcher and the extractor have been started.
        QVERIFY2(!QFileInfo::exists(ran), program.readAllStandardError().constData());
        for (auto file = planted.cbegin(); file != planted.cend(); ++file)
            QCOMPARE(readAll(file.key()), file.value());
        // cleanup() looks in m_temp, which this test does not use, so the check is made here for
        // temp.
        QCOMPARE(processesOf(temp, exchange::watcherExecutableName()), QStringList());
    }

    // A helper that is not installed: one line naming where it belongs, and the status that
    // says files are missing; nothing starts.
    void aMissingHelperIsOneLineAndItsStatus()
    {
        const QString prefix = m_dir->filePath(QStringLiteral("prefix"));
        // Installs the extractor alone, which leaves the watcher as the missing helper.
        QVERIFY(installPrograms(prefix, QStringLiteral("libexec/corvanta-archive-watch"),
                                {name(exchange::extractorExecutableName())}));
        QProcess program;
        program.setProcessEnvironment(m_environment);
        program.start(prefix + QStringLiteral("/bin/corvanta-archive-watch"),
                      {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        QVERIFY(program.waitForFinished(kTimeoutMs));
        QCOMPARE(program.exitCode(), int(HeadlessExit::CannotPrepare));
        const QStringList lines =
            QString::fromUtf8(program.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.at(0).contains(prefix + QStringLiteral("/libexec/corvanta-archive-watch/") +
                                      name(exchange::watcherExecutableName()) +
                                      QStringLiteral(" is missing")),
                 qPrintable(lines.at(0)));
        // No log either: the check for helpers comes before the log is written.
        QVERIFY(!QFileInfo::exists(QDir(m_temp).filePath(name(exchange::kLogName))));
    }

    // A hardened system mounts its temporary folders noexec: nothing needs to run from there.
    void aNoexecTemporaryFolderStillWorks()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a tmpfs needs root");
        const QString temp = m_dir->filePath(QStringLiteral("noexec"));
        QVERIFY(QDir().mkpath(temp));
        const TmpfsMount noexec(temp, QStringLiteral("noexec,mode=0700,size=16m"));
        if (!noexec.error().isEmpty())
            QSKIP(qPrintable(noexec.error()));

        QProcessEnvironment environment = m_environment;
        environment.insert(QStringLiteral("TEMP"), temp);
        {
            Run run(environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(temp), kTimeoutMs);
            QVERIFY(writeAll(m_in + QStringLiteral("/good.zip"), fixture("good.zip")));
            QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
            QVERIFY2(run.out().contains(QStringLiteral(" was unzipped at ")),
                     qPrintable(run.out()));
            run.signal(SIGTERM);
            QCOMPARE(run.finish(), 0);
        }
        QTRY_COMPARE_WITH_TIMEOUT(processesOf(temp, exchange::watcherExecutableName()),
                                  QStringList(), kTimeoutMs);
    }

    // The user unit as installed, with the program's path of this build.
    void theUserUnitVerifies()
    {
        const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
        if (analyze.isEmpty())
            QSKIP("systemd-analyze is not installed");
        QString unit = QString::fromUtf8(readAll(QStringLiteral(CORVANTA_USER_UNIT)));
        QVERIFY(unit.contains(QStringLiteral("Restart=on-failure")));
        // Restarted only where a restart can help: never for a bad command line, another copy,
        // a missing helper or files that cannot be written, or a folder it may not read.
        const QString noRestart = QStringLiteral("RestartPreventExitStatus=%1 %2 %3 %4")
                                      .arg(int(HeadlessExit::BadCommandLine))
                                      .arg(int(HeadlessExit::AlreadyRunning))
                                      .arg(int(HeadlessExit::CannotPrepare))
                                      .arg(int(HeadlessExit::FolderUnreadable));
        QVERIFY2(unit.split(u'\n').contains(noRestart), qPrintable(unit));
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
    static QStringList helperNames()
    {
        QStringList names;
        for (const std::string_view helper : exchange::helperFileNames())
            names << name(helper);
        return names;
    }

    // The programs of this build laid out below prefix as an install does: both programs in
    // bin/, the helpers named in helperFolder (below the prefix).
    static bool installPrograms(const QString& prefix, const QString& helperFolder,
                                const QStringList& helpers)
    {
        // Copies from the folder of the built program. QFile::copy() takes the permissions along,
        // so the copies stay executable, and refuses to overwrite, so the targets must not exist
        // yet. On false the layout may be incomplete.
        const QString built = QFileInfo(QStringLiteral(CORVANTA_PROGRAM)).absolutePath();
        const QString bin = prefix + QStringLiteral("/bin");
        const QString helperPath = prefix + u'/' + helperFolder;
        // mkpath() also succeeds for an existing folder, which the layout "bin" needs: both paths
        // are then the same.
        if (!QDir().mkpath(bin) || !QDir().mkpath(helperPath))
            return false;
        for (const char* program : {"corvanta-archive-watch", "corvanta-archive-watch-headless"})
            if (!QFile::copy(built + u'/' + QLatin1String(program),
                             bin + u'/' + QLatin1String(program)))
                return false;
        for (const QString& helper : helpers)
            if (!QFile::copy(built + u'/' + helper, helperPath + u'/' + helper))
                return false;
        return true;
    }

    // Closing sequence done: stop marker and exchange files gone, the log kept.
private slots:
    // Every start of this program resumes monitoring by itself: what arrived while it was not
    // running is extracted first, oldest first, and the log says how many; what was there
    // before it first ran, and what it extracted before, are not. --no-catch-up leaves them.
    void catchUpAfterBeingClosed_data()
    {
        QTest::addColumn<bool>("catchUp");
        QTest::newRow("catch-up") << true;
        QTest::newRow("--no-catch-up") << false;
    }
    // First run: before.zip is there already, live.zip arrives and is extracted. Closed: two
    // archives arrive. Second run: these two come first in the order of arrival, or not at all
    // with --no-catch-up, and after.zip arrives live in either case.
    void catchUpAfterBeingClosed()
    {
        QFETCH(bool, catchUp);
        const QString before = m_in + QStringLiteral("/before.zip");
        QVERIFY(writeAll(before, fixture("good.zip")));
        const QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                                    QStringLiteral("--subfolders")};
        {
            Run run(m_environment, arguments);
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
            QVERIFY(writeAll(m_in + QStringLiteral("/live.zip"), fixture("good.zip")));
            QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
            run.signal(SIGTERM);
            QCOMPARE(run.finish(), 0);
        }
        // While closed, in this order.
        QVERIFY(QDir().mkpath(m_in + QStringLiteral("/sub")));
        // Sorting by path would give first.zip before sub/second.zip, so the order expected below
        // has to come from the times.
        const QStringList arrived{m_in + QStringLiteral("/sub/second.zip"),
                                  m_in + QStringLiteral("/first.zip")};
        for (const QString& archive : arrived) {
            QVERIFY(writeAll(archive, fixture("good.zip")));
            // A pause that gives the two files different times, so that oldest first is well
            // defined.
            QTest::qWait(20);
        }

        Run run(m_environment,
                catchUp ? arguments : arguments + QStringList{QStringLiteral("--no-catch-up")});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        const QString log = QDir(m_temp).filePath(name(exchange::kLogName));
        if (catchUp) {
            QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 2, kTimeoutMs);
            for (int i = 0; i < 2; ++i)
                QVERIFY2(run.outLines().at(i).startsWith(arrived.at(i) +
                                                         QStringLiteral(" was unzipped at ")),
                         qPrintable(run.out()));
            // Two, not four: before.zip predates the first run and live.zip was extracted in it.
            QTRY_VERIFY_WITH_TIMEOUT(readAll(log).contains(": 2 archives arrived in " +
                                                           m_in.toUtf8() +
                                                           " while it was not watched"),
                                     kTimeoutMs);
        }
        // Nothing else comes: a live arrival is next.
        QVERIFY(writeAll(m_in + QStringLiteral("/after.zip"), fixture("good.zip")));
        // Catch-up gives 2 + 1 = 3 lines, --no-catch-up just the 1 for after.zip. A wrongly
        // extracted before.zip or live.zip would raise the count.
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), catchUp ? 3 : 1, kTimeoutMs);
        QVERIFY2(run.outLines().constLast().startsWith(m_in + QStringLiteral("/after.zip was")),
                 qPrintable(run.out()));
        QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/before")));
        QCOMPARE(QFileInfo::exists(m_in + QStringLiteral("/first")), catchUp);
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
        expectClosedDown();
    }

    // Every kind that arrived while closed is caught up on at the start, in the order it
    // arrived, and counted in the log's catch-up line: also the kinds whose structure has no
    // end to check, once they have been still for the quiet period.
    void catchUpTakesEveryKindInOrder()
    {
        QVERIFY(makeArchives());
        const QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                                    QStringLiteral("--no-subfolders")};
        {
            Run run(m_environment, arguments);
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
            run.signal(SIGTERM);
            QCOMPARE(run.finish(), 0);
        }
        const QStringList arrived = arriveWhileClosed();
        Run run(m_environment, arguments);
        expectCaughtUp(run, arrived);
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
    }

    // A run without catch-up still counts as monitoring: what arrived before it, and it left
    // alone, is not caught up at the next start either (however short that run was); what
    // arrived after it is.
    void whatARunWithoutCatchUpLeftAloneStaysAlone()
    {
        const QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                                    QStringLiteral("--no-subfolders")};
        {
            Run run(m_environment, arguments);
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
            run.signal(SIGTERM);
            QCOMPARE(run.finish(), 0);
        }
        QVERIFY(writeAll(m_in + QStringLiteral("/left.zip"), fixture("good.zip")));
        {
            Run run(m_environment, arguments + QStringList{QStringLiteral("--no-catch-up")});
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
            QTest::qWait(500);
            run.signal(SIGTERM);
            QCOMPARE(run.finish(), 0);
            QVERIFY(run.out().isEmpty());
        }
        const QString later = m_in + QStringLiteral("/later.zip");
        QVERIFY(writeAll(later, fixture("good.zip")));
        Run run(m_environment, arguments);
        expectCaughtUp(run, {later});
        QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/left")));
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
    }

    // A state file that cannot be read, in each shape, and a lock beside it that cannot be
    // had: the start finishes within seconds, standard error says what is wrong, and the
    // archives that arrived while closed are still caught up on (from the log's last moment).
    void aDamagedStateFileIsToldAndCaughtUpOn_data()
    {
        QTest::addColumn<QByteArray>("shape");
        QTest::addColumn<bool>("lock");
        for (const QByteArray& shape : damagedFileShapes())
            QTest::newRow(shape.constData()) << shape << false;
        QTest::newRow("a FIFO as the lock") << QByteArray("a FIFO") << true;
        QTest::newRow("a lock another process keeps") << QByteArray("kept") << true;
    }
    void aDamagedStateFileIsToldAndCaughtUpOn()
    {
        QFETCH(QByteArray, shape);
        QFETCH(bool, lock);
        if (!canMakeDamagedShape(shape))
            QSKIP("only root can give a file to another user");
        QVERIFY(makeArchives());
        const QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                                    QStringLiteral("--no-subfolders")};
        {
            Run run(m_environment, arguments);
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
            QVERIFY(writeAll(m_in + QStringLiteral("/live.zip"), fixture("good.zip")));
            QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 1, kTimeoutMs);
            run.signal(SIGTERM);
            QCOMPARE(run.finish(), 0);
        }
        // Past the second the log names last.
        QTest::qWait(1100);
        const QString state =
            m_dir->filePath(QStringLiteral("state/corvanta-archive-watch/state.json"));
        const QString lockPath = state + QStringLiteral(".lock");
        QProcess keeper;
        if (!lock) {
            QVERIFY(makeDamagedFile(state, shape, readAll(state)));
        } else if (shape == "a FIFO") {
            QVERIFY(QFile::remove(lockPath));
            QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
        } else {
            keeper.start(QStringLiteral("flock"),
                         {lockPath, QStringLiteral("sleep"), QStringLiteral("60")});
            QVERIFY(keeper.waitForStarted());
            QTest::qWait(200);
        }
        const auto stopKeeper = qScopeGuard([&keeper] {
            keeper.kill();
            keeper.waitForFinished();
        });
        const QStringList arrived = arriveWhileClosed();

        QElapsedTimer started;
        started.start();
        Run run(m_environment, arguments);
        // Well before the keeper lets the lock go (60 s): the start waits on nothing for ever, and
        // leaves room for a loaded machine.
        QTRY_VERIFY_WITH_TIMEOUT(run.err().contains(QStringLiteral("watching ") + m_in), 20000);
        QVERIFY2(started.elapsed() < 20000, qPrintable(QString::number(started.elapsed())));
        const QString told =
            lock ? QStringLiteral("corvanta-archive-watch: The state file cannot be locked at ")
                 : QStringLiteral("corvanta-archive-watch: The state file cannot be read at ");
        const QString why = lock ? lockPath + QStringLiteral(" is ")
                                 : QStringLiteral("; it is kept as ") + state +
                                       QStringLiteral(".unreadable; archives changed since ");
        QVERIFY2(run.err().contains(told) && run.err().contains(why), qPrintable(run.err()));
        expectCaughtUp(run, arrived);
        // Its changes cannot be kept either while the lock cannot be had.
        if (shape == "kept")
            QVERIFY2(run.err().contains(QStringLiteral("The state file cannot be written at ")),
                     qPrintable(run.err()));
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
        if (!lock) {
            QVERIFY(QFileInfo(state).isFile() && !QFileInfo(state).isSymLink());
            QVERIFY(QFileInfo(state + QStringLiteral(".unreadable")).exists() ||
                    QFileInfo(state + QStringLiteral(".unreadable")).isSymLink());
        }
    }

    // A stop asked for while the start waits on the state file's lock (another process keeps
    // it, and a named pipe lies in the file's place) is acted on: a clean end within seconds.
    void aStopDuringTheStartIsActedOn()
    {
        const QString state =
            m_dir->filePath(QStringLiteral("state/corvanta-archive-watch/state.json"));
        QVERIFY(QDir().mkpath(QFileInfo(state).absolutePath()));
        QCOMPARE(::mkfifo(QFile::encodeName(state).constData(), 0600), 0);
        const QString lockPath = state + QStringLiteral(".lock");
        QVERIFY(writeAll(lockPath, {}));
        QProcess keeper;
        keeper.start(QStringLiteral("flock"),
                     {lockPath, QStringLiteral("sleep"), QStringLiteral("60")});
        QVERIFY(keeper.waitForStarted());
        const auto stopKeeper = qScopeGuard([&keeper] {
            keeper.kill();
            keeper.waitForFinished();
        });
        QTest::qWait(200);
        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in});
        // It holds the lock file open: it is at that step of its start.
        const auto holdsLock = [&] {
            const QDir fds(QStringLiteral("/proc/%1/fd").arg(run.pid()));
            const QStringList entries = fds.entryList(QDir::Files | QDir::System);
            return std::any_of(entries.cbegin(), entries.cend(), [&](const QString& fd) {
                return QFile::symLinkTarget(fds.filePath(fd)) == lockPath;
            });
        };
        QTRY_VERIFY_WITH_TIMEOUT(holdsLock(), kTimeoutMs);
        QElapsedTimer stopping;
        stopping.start();
        run.signal(SIGTERM);
        QCOMPARE(run.finish(5000), int(HeadlessExit::Closed));
        QVERIFY(stopping.elapsed() < 5000);
        expectClosedDown();
    }

    // Killed outright in the middle of a burst: the next start extracts every archive the first
    // one had not finished, each once and green (files an extraction cut off had finished are
    // recognised), and none it had finished again.
    void killedMidBurstTheRestIsExtractedOnRestart()
    {
        // The archives inside stay where they were extracted.
        const QStringList arguments{QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                                    QStringLiteral("--no-subfolders")};
        // Enough that the first run, killed once it has told of three, cannot have finished
        // them all, though four extractors run at once on a large machine.
        constexpr int kArchives = 240;
        QStringList firstLines;
        {
            Run run(m_environment, arguments);
            QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
            for (int i = 0; i < kArchives; ++i)
                QVERIFY(
                    writeAll(m_in + QStringLiteral("/burst%1.zip").arg(i, 3, 10, QLatin1Char('0')),
                             fixture("nested.zip")));
            QTRY_VERIFY_WITH_TIMEOUT(run.outLines().size() >= 3, kTimeoutMs);
            run.signal(SIGKILL);
            run.finish();
            firstLines = run.outLines();
        }
        QVERIFY2(firstLines.size() < kArchives, "the burst ended before the kill");
        // Its watcher ends with it; an extractor it started finishes or is cut off alone.
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(m_temp, exchange::watcherExecutableName()).isEmpty(),
                                 kTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(processesOf(m_temp, exchange::extractorExecutableName()).isEmpty(),
                                 kTimeoutMs);

        Run run(m_environment, arguments);
        QSet<QString> extracted;
        for (const QString& line : firstLines)
            extracted.insert(line.section(QStringLiteral(" was "), 0, 0));
        QTRY_COMPARE_WITH_TIMEOUT(extracted.size() + run.outLines().size(), kArchives, kTimeoutMs);
        QTest::qWait(1000); // nothing more comes
        for (const QString& line : run.outLines()) {
            QVERIFY2(line.contains(QStringLiteral(" was unzipped at ")), qPrintable(line));
            const QString archive = line.section(QStringLiteral(" was "), 0, 0);
            QVERIFY2(!extracted.contains(archive), qPrintable(line + QStringLiteral(" twice")));
            extracted.insert(archive);
        }
        QCOMPARE(extracted.size(), kArchives);
        QVERIFY(readAll(QDir(m_temp).filePath(name(exchange::kLogName)))
                    .contains("not finished when monitoring last ran"));
        for (const QString& archive : std::as_const(extracted))
            QVERIFY(QFileInfo::exists(archive.chopped(4) + QStringLiteral("/inner.zip")));
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
    }

    // --folder given more than once: each folder is watched, the start message names them all.
    void severalFoldersAreWatched()
    {
        const QString other = m_dir->filePath(QStringLiteral("other"));
        QVERIFY(QDir().mkpath(other));
        // The third folder is the first one again, written with a trailing slash. The message
        // names two folders and the list holds two lines, so it is recognised as the same.
        Run run(m_environment, {QStringLiteral("--headless"), QStringLiteral("--folder"), m_in,
                                QStringLiteral("--folder"), other, QStringLiteral("--folder"),
                                m_in + QStringLiteral("/"), QStringLiteral("--subfolders")});
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
        QTRY_VERIFY2_WITH_TIMEOUT(
            run.err().contains(QStringLiteral("watching %1 and %2, each with its subfolders, "
                                              "extracting into a new subfolder per archive")
                                   .arg(m_in, other)),
            qPrintable(run.err()), kTimeoutMs);
        // One line per folder: the path, a bar, 1 and CR LF, with --subfolders in effect. The
        // comparison is exact, so order and line ends count.
        QCOMPARE(readAll(QDir(m_temp).filePath(name(exchange::kWatchListName))),
                 (m_in + QStringLiteral("|1\r\n") + other + QStringLiteral("|1\r\n")).toUtf8());
        QVERIFY(writeAll(m_in + QStringLiteral("/a.zip"), fixture("good.zip")));
        QVERIFY(writeAll(other + QStringLiteral("/b.zip"), fixture("good.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), 2, kTimeoutMs);
        QVERIFY(QFileInfo::exists(m_in + QStringLiteral("/a/docs/readme.txt")));
        QVERIFY(QFileInfo::exists(other + QStringLiteral("/b/docs/readme.txt")));
        run.signal(SIGTERM);
        QCOMPARE(run.finish(), 0);
        expectClosedDown();
    }

private:
    // A .tar.gz, a .tar and a .zip in the folder make/, made by the tools.
    bool makeArchives()
    {
        const QString make = m_dir->filePath(QStringLiteral("make"));
        if (!QDir().mkpath(make + QStringLiteral("/data")) ||
            !writeAll(make + QStringLiteral("/data/hello.txt"), "hello\n"))
            return false;
        QProcess shell;
        shell.setWorkingDirectory(make);
        shell.start(
            QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), QStringLiteral("tar -czf a.tar.gz data && tar -cf b.tar data && "
                                                  "zip -qr c.zip data")});
        return shell.waitForFinished(60000) && shell.exitCode() == 0;
    }

    // The archives of makeArchives() arrive in this order, then stay still for longer than the
    // quiet period.
    QStringList arriveWhileClosed()
    {
        QStringList arrived;
        for (const char* name : {"a.tar.gz", "b.tar", "c.zip"}) {
            arrived << m_in + u'/' + QLatin1String(name);
            if (!QFile::copy(m_dir->filePath(QStringLiteral("make/")) + QLatin1String(name),
                             arrived.constLast()))
                return {};
            QTest::qWait(20);
        }
        QTest::qWait(2300);
        return arrived;
    }

    // The start extracts exactly these, in this order, and its log counts them.
    void expectCaughtUp(Run& run, const QStringList& arrived)
    {
        QVERIFY(!arrived.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(run.outLines().size(), arrived.size(), kTimeoutMs);
        for (qsizetype i = 0; i < arrived.size(); ++i)
            QVERIFY2(run.outLines().at(i).startsWith(arrived.at(i) + QStringLiteral(" was ")),
                     qPrintable(run.out()));
        const QByteArray counted = ": " + QByteArray::number(arrived.size()) +
                                   (arrived.size() == 1 ? " archive" : " archives") +
                                   " arrived in " + m_in.toUtf8() + " while it was not watched";
        QTRY_VERIFY2_WITH_TIMEOUT(
            readAll(QDir(m_temp).filePath(name(exchange::kLogName))).contains(counted),
            counted.constData(), kTimeoutMs);
        QTest::qWait(500); // nothing more comes
        QCOMPARE(run.outLines().size(), arrived.size());
    }

    // To be called after finish(), when the program has removed its exchange files. The names come
    // from closingDeletionOrder(), so a file added there is checked without a change here.
    void expectClosedDown()
    {
        for (const std::string_view file : exchange::closingDeletionOrder())
            QVERIFY2(!QFileInfo::exists(QDir(m_temp).filePath(name(file))), qPrintable(name(file)));
        QVERIFY(QFileInfo::exists(QDir(m_temp).filePath(name(exchange::kLogName))));
    }

    // Owns the tree on disk; the three paths below lie in it and become stale when it is reset.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_temp;
    QString m_in;
    QString m_config;
    // The environment without a display. Tests that need another variable change a copy; init()
    // builds it anew each time.
    QProcessEnvironment m_environment;
};

// Creates a QCoreApplication, so the test program itself needs no display either.
QTEST_GUILESS_MAIN(TestHeadless)
#include "test_headless.moc"
