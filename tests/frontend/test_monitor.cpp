// Monitoring end to end: the window with the real watcher and the real extractor, run from
// the build's programs folder for the test's temporary folder.

#include "datetimetext.h"
#include "exchangefiles.h"
#include "extractionqueue.h"
#include "frontendfixture.h"
#include "mainwindow.h"
#include "monitoringstate.h"
#include "notificationbatch.h"
#include "resultslist.h"
#include "settingsstore.h"
#include "settingstable.h"
#include "testprocesses.h"
#include "testregistry.h"
#include "trayiconcontrol.h"
#include "zipwriter.h"

#include <QCheckBox>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QTreeWidget>
#include <csignal>
#include <memory>
#include <sys/stat.h>

using namespace corvanta;
using namespace corvanta::tray;
using namespace corvanta::core;
using namespace corvanta::frontend;
using namespace corvanta::test;

namespace {

// For waits on real processes. The waiting macros return as soon as their condition holds, so the
// full 20 seconds pass only when a test fails.
constexpr int kTimeoutMs = 20000;

QString fixture(const char* name)
{
    // The data folder is a literal set by the build, joined with "/monitor/" at compile time.
    return QStringLiteral(CORVANTA_TEST_DATA "/monitor/") + QLatin1String(name);
}

// Writes an archive the way a slow copy would: created first, filled, then closed.
void dropArchive(const QString& source, const QString& target)
{
    // Written in place under its final name, so the watcher can see the file before it is
    // complete. anArchiveMovedInIsExtracted covers the other way in, by rename.
    QVERIFY(writeAll(target, readAll(source)));
}

QStringList rows(const QTreeWidget* list)
{
    QStringList texts;
    // Reads column 0, the archive's path, from top to bottom; the tests compare this order with
    // the order of the reports.
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        texts << list->topLevelItem(i)->text(0);
    return texts;
}

// The watchers serving the temporary folder folder, each with the number of directory
// watches it has set up.
QList<int> watchersRunningFrom(const QString& folder)
{
    // The size of the result tells how many watchers run, each entry how many folders that one
    // watches. An empty list means that none is left.
    QList<int> watches;
    for (const QString& pid : watchersOf(folder)) {
        int count = 0;
        // Linux lists one "inotify wd:" line per watch in the fdinfo entry of an inotify
        // descriptor, so adding up these lines over all descriptors gives the process's watches. A
        // process that has ended meanwhile has no such folder and counts 0.
        const QDir fdinfo(QStringLiteral("/proc/%1/fdinfo").arg(pid));
        for (const QString& fd : fdinfo.entryList(QDir::Files))
            count += int(readAll(fdinfo.filePath(fd)).count("inotify wd:"));
        watches << count;
    }
    return watches;
}

} // namespace

class TestMonitor : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_fx = std::make_unique<FrontendFixture>();
        m_in = m_fx->makeWatchedFolder();
        m_fx->settings().setValue(settings::kFolders.key, m_in);
    }
    void cleanup()
    {
        if (m_form)
            m_form->close(); // writes the stop marker: no watcher outlives its test
        m_form.reset();
        m_fx.reset();
    }

    void switchRefusesAFolderThatIsNotThere_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("message");
        // An empty box is refused silently, whereas three spaces count as a folder name that does
        // not exist and bring up the message.
        QTest::newRow("empty") << QString() << false;
        QTest::newRow("spaces") << QStringLiteral("   ") << true;
        QTest::newRow("missing") << QStringLiteral("/no/such/folder") << true;
        QTest::newRow("a file") << QStringLiteral(CORVANTA_TEST_DATA "/monitor/one.zip") << true;
    }
    void switchRefusesAFolderThatIsNotThere()
    {
        QFETCH(QString, folder);
        QFETCH(bool, message);
        makeForm();
        // Replaces the valid folder that init stored in the settings, so the switch acts on what
        // the box says now.
        findControl<QLineEdit>(*m_form, "Text1")->setText(folder);
        findControl<QPushButton>(*m_form, "PushButton3")->click();

        // The caption names what a click would do next, so "&Turn On" means that monitoring is
        // off. The tests in this class read the switch's state this way.
        QCOMPARE(findControl<QPushButton>(*m_form, "PushButton3")->text(),
                 QStringLiteral("&Turn On"));
        QVERIFY(findControl<QPushButton>(*m_form, "PushButton1")->isEnabled());
        // Neither the log nor the watch list exists, so the refusal came before anything was
        // started or written.
        QVERIFY(!QFile::exists(temp(exchange::kLogName)));
        QVERIFY(!QFile::exists(temp(exchange::kWatchListName)));
        QCOMPARE(m_fx->messageBoxes.shown.size(), message ? 1 : 0);
        if (message) {
            QCOMPARE(m_fx->messageBoxes.shown.at(0).text,
                     QStringLiteral("Folder does not exist. Please select another folder."));
            // Sets this message apart from error reports, which carry a warning icon.
            QCOMPARE(m_fx->messageBoxes.shown.at(0).icon, QMessageBox::NoIcon);
        }
    }

    void switchingOnAndOffWritesTheFilesAndLogLines()
    {
        // Left by an earlier run: never replayed, and gone once monitoring starts afresh.
        QVERIFY(writeAll(temp(exchange::kResultName), "/old/a.zip\r\n"));
        // The same content the form itself writes when switched off. If it survived switching on,
        // the new watcher would find the order to stop.
        QVERIFY(writeAll(temp(exchange::kStopMarkerName), "ok\r\n"));
        makeForm();
        // With the old result file present the form holds a checksum after start-up; this makes
        // the check for an empty one after the click a real change.
        QVERIFY(!m_form->monitor()->lastChecksum().isEmpty());
        // Leads to the 0 after the bar in the watch list; with the box checked the flag would be
        // 1.
        findControl<QCheckBox>(*m_form, "IncludeSubDirCheck")->setChecked(false);

        findControl<QPushButton>(*m_form, "PushButton3")->click();
        QCOMPARE(findControl<QPushButton>(*m_form, "PushButton3")->text(),
                 QStringLiteral("&Turn Off"));
        QVERIFY(!findControl<QPushButton>(*m_form, "PushButton1")->isEnabled());
        // One line per folder: the path, a bar, the subfolder flag and CR LF.
        QCOMPARE(readAll(temp(exchange::kWatchListName)),
                 (m_in + QStringLiteral("|0\r\n")).toUtf8());
        QVERIFY(!QFile::exists(temp(exchange::kResultName)));
        QVERIFY(!QFile::exists(temp(exchange::kStopMarkerName)));
        QVERIFY(m_form->monitor()->lastChecksum().isEmpty());
        // The path in the old result file has not become a row.
        QCOMPARE(findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 0);
        // Starting the process takes time after the click, so its presence is waited for, unlike
        // the files above, which are there at once.
        QTRY_COMPARE_WITH_TIMEOUT(watchersRunningFrom(m_fx->temporaryFolder).size(), 1, kTimeoutMs);

        findControl<QPushButton>(*m_form, "PushButton3")->click();
        QCOMPARE(findControl<QPushButton>(*m_form, "PushButton3")->text(),
                 QStringLiteral("&Turn On"));
        QVERIFY(findControl<QPushButton>(*m_form, "PushButton1")->isEnabled());
        // The marker is how the watcher is told to stop. It ends by itself some time after reading
        // it, hence the wait for zero watchers below.
        QCOMPARE(readAll(temp(exchange::kStopMarkerName)), QByteArray("ok\r\n"));
        QTRY_COMPARE_WITH_TIMEOUT(watchersRunningFrom(m_fx->temporaryFolder).size(), 0, kTimeoutMs);

        // No space between "at" and the date-time text.
        QCOMPARE(readAll(temp(exchange::kLogName)),
                 ("Monitoring Started at" + when() + "\r\nMonitoring Stopped at" + when() + "\r\n")
                     .toUtf8());
        // No question, hint or error came up in a whole normal cycle of on and off.
        QCOMPARE(m_fx->messageBoxes.shown.size(), 0);
    }

    void oneArchiveInEachMode_data()
    {
        QTest::addColumn<bool>("newSubfolder");
        QTest::newRow("new subfolder") << true;
        QTest::newRow("in folder") << false;
    }
    void oneArchiveInEachMode()
    {
        QFETCH(bool, newSubfolder);
        m_fx->settings().setValue(settings::kOption.key,
                                  newSubfolder ? QStringLiteral("1") : QStringLiteral("2"));
        turnOn();
        const QString archive = m_in + QStringLiteral("/report.zip");
        dropArchive(fixture("one.zip"), archive);

        QTRY_COMPARE_WITH_TIMEOUT(
            findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 1, kTimeoutMs);
        const QString out = newSubfolder ? m_in + QStringLiteral("/report") : m_in;
        QCOMPARE(readAll(out + QStringLiteral("/hello.txt")), QByteArray("hello\n"));
        QCOMPARE(readAll(out + QStringLiteral("/docs/readme.txt")),
                 QByteArray("read me\n").repeated(20));

        const QString text = archive + QStringLiteral(" was unzipped at ") + when();
        QCOMPARE(rows(findControl<QTreeWidget>(*m_form, "ListView1")), QStringList{archive});
        QCOMPARE(
            ResultsList::outcomeOf(findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItem(0)),
            ResultsList::Outcome::Succeeded);
        QCOMPARE(logLines().mid(1), QStringList{text});
        // The balloon tells where the files went too.
        QCOMPARE(balloons(),
                 QStringList{text + QStringLiteral("\nextracted into ") + homeShortened(out)});
        QCOMPARE(m_fx->messageBoxes.shown.size(), 0);
    }

    void archivesArrivingTogetherAreEachExtractedOnceInReportOrder()
    {
        turnOn();
        QStringList archives;
        for (int i = 1; i <= 5; ++i)
            archives << m_in + QStringLiteral("/batch%1.zip").arg(i);
        for (const QString& archive : archives)
            dropArchive(fixture("one.zip"), archive);

        QTRY_COMPARE_WITH_TIMEOUT(
            findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 5, kTimeoutMs);
        // The watcher's report order is the order handled.
        const QStringList reported = QString::fromUtf8(readAll(temp(exchange::kResultName)))
                                         .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        QCOMPARE(reported.size(), 5);
        QCOMPARE(rows(findControl<QTreeWidget>(*m_form, "ListView1")), reported);
        QStringList expectedLog;
        for (const QString& archive : reported)
            expectedLog << archive + QStringLiteral(" was unzipped at ") + when();
        QCOMPARE(logLines().mid(1), expectedLog);
        // Five at once: three alone, the rest summed up once the burst settles (the fixture's
        // clock stands still, so not here).
        QStringList expectedBalloons;
        for (int i = 0; i < 3; ++i)
            expectedBalloons << expectedLog.at(i) + QStringLiteral("\nextracted into ") +
                                    homeShortened(reported.at(i).chopped(4));
        QCOMPARE(balloons(), expectedBalloons);
        for (const QString& archive : archives)
            QCOMPARE(readAll(archive.chopped(4) + QStringLiteral("/hello.txt")),
                     QByteArray("hello\n"));

        // Later ticks take nothing again.
        QTest::qWait(1500);
        QCOMPARE(findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 5);
    }

    void failuresShowAsFailedRowsWithTheirReason_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("blockDestination");
        QTest::addColumn<bool>("filesThere"); // the archive's files exist already
        // Text the reason must contain. An empty part is contained in any string, so for the
        // corrupt archive only the check for a non-empty reason counts.
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow("corrupt archive")
            << QByteArray("this is not a zip archive") << false << false << QString();
        // A file where the new subfolder should go: the folder step reports, the extractor
        // cannot use the destination.
        QTest::newRow("destination blocked")
            << readAll(fixture("one.zip")) << true << false << QStringLiteral("report");
        // The extractor keeps them and ends with its own status for it: never a success.
        QTest::newRow("files already there")
            << readAll(fixture("one.zip")) << false << true
            << QStringLiteral("2 files already exist and were kept (first: ");
    }
    void failuresShowAsFailedRowsWithTheirReason()
    {
        QFETCH(QByteArray, content);
        QFETCH(bool, blockDestination);
        QFETCH(bool, filesThere);
        QFETCH(QString, reasonPart);
        turnOn();
        const QString archive = m_in + QStringLiteral("/report.zip");
        // The obstacles are put in place before the archive is written, because its arrival is
        // what starts the extraction.
        if (blockDestination)
            QVERIFY(writeAll(m_in + QStringLiteral("/report"), "a file"));
        if (filesThere) {
            QVERIFY(QDir().mkpath(m_in + QStringLiteral("/report/docs")));
            QVERIFY(writeAll(m_in + QStringLiteral("/report/hello.txt"), "mine"));
            QVERIFY(writeAll(m_in + QStringLiteral("/report/docs/readme.txt"), "mine too"));
        }
        QVERIFY(writeAll(archive, content));

        QTRY_COMPARE_WITH_TIMEOUT(
            findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 1, kTimeoutMs);
        const QTreeWidgetItem* row =
            findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItem(0);
        QCOMPARE(row->text(0), archive);
        QCOMPARE(ResultsList::outcomeOf(row), ResultsList::Outcome::Failed);
        // The tip holds the whole path, then the reason.
        const QStringList tip = row->toolTip(0).split(u'\n');
        // Exactly two parts also means that the reason itself holds no line break.
        QCOMPARE(tip.size(), 2);
        QCOMPARE(tip.at(0), archive);
        const QString reason = tip.at(1);
        QVERIFY(!reason.isEmpty());
        QVERIFY2(reason.contains(reasonPart), qPrintable(reason));
        // Differs from the success line in the verb and in the reason added after the time; the
        // log must hold it in full.
        const QString text = archive + QStringLiteral(" could not be unzipped at ") + when() +
                             QStringLiteral(": ") + reason;
        QCOMPARE(logLines().mid(1), QStringList{text});
        // The balloon's text field is limited to kInfoChars characters, so a long reason is cut
        // there though not in the log.
        QCOMPARE(balloons(), QStringList{text.left(tray::kInfoChars)});
        // The file that was there first must still have its own content, not the "hello" from the
        // archive.
        if (filesThere)
            QCOMPARE(readAll(m_in + QStringLiteral("/report/hello.txt")), QByteArray("mine"));

        const QStringList reports = m_fx->messageBoxes.errorReports();
        // Only the folder step goes through an error trap and opens a report. The two failures
        // that come from the extractor alone show as row, log line and balloon, without a box.
        if (blockDestination) {
            QCOMPARE(reports.size(), 1);
            QVERIFY2(reports.at(0).contains(QLatin1String("UnzipFile at line 110")),
                     qPrintable(reports.at(0)));
        } else {
            QCOMPARE(reports.size(), 0);
        }
    }

    // While an error report is open, an archive that arrives is extracted and shown.
    void anOpenErrorReportHoldsNothingUp()
    {
        turnOn();
        const QString blocked = m_in + QStringLiteral("/blocked.zip");
        const QString fine = m_in + QStringLiteral("/fine.zip");
        // The callback stores its result here instead of checking it, since a check macro inside a
        // lambda would only leave the lambda.
        bool othersWentOn = false;
        m_fx->messageBoxes.whileOpen = [&] {
            // Dropped only once the box is open, so that its report and extraction can only
            // happen while the box waits.
            dropArchive(fixture("one.zip"), fine);
            // Keeps events running while the box is open. Two rows are needed: the blocked
            // archive's own and the one for fine.zip.
            othersWentOn = QTest::qWaitFor(
                [&] {
                    return findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount() == 2;
                },
                kTimeoutMs);
        };
        // A plain file named like the subfolder for blocked.zip makes the folder step fail, which
        // opens the report this test needs.
        QVERIFY(writeAll(m_in + QStringLiteral("/blocked"), "a file where the folder should go"));
        dropArchive(fixture("one.zip"), blocked);
        QTRY_COMPARE_WITH_TIMEOUT(m_fx->messageBoxes.errorReports().size(), 1, kTimeoutMs);
        // The callback refers to locals of this function, so it is taken away before they go out
        // of scope; closing the form in cleanup happens after that.
        m_fx->messageBoxes.whileOpen = nullptr;
        QVERIFY(othersWentOn);
        // The blocked archive came first and keeps the upper row, although its report was still
        // open when the second one arrived.
        QCOMPARE(rows(findControl<QTreeWidget>(*m_form, "ListView1")),
                 (QStringList{blocked, fine}));
        QCOMPARE(readAll(m_in + QStringLiteral("/fine/hello.txt")), QByteArray("hello\n"));
        QCOMPARE(logLines().mid(1).size(), 2);
        QVERIFY2(logLines().at(2).startsWith(fine + QStringLiteral(" was unzipped at ")),
                 qPrintable(logLines().join(u'\n')));
    }

    // A destination that cannot be written fails every archive alike: while the first report
    // is open, the others are rows and log lines, not boxes, and Turn Off still works.
    void oneOpenReportPerCause()
    {
        turnOn();
        m_fx->messageBoxes.keepErrorReportsOpen = true;
        QStringList archives;
        for (const char* name : {"a", "b", "c"}) {
            const QString folder = m_in + u'/' + QString::fromLatin1(name);
            QVERIFY(writeAll(folder, "a file where the folder should go"));
            archives << folder + QStringLiteral(".zip");
            dropArchive(fixture("one.zip"), archives.last());
        }
        QTRY_COMPARE_WITH_TIMEOUT(
            findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 3, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_fx->messageBoxes.errorReports().size(), 1, kTimeoutMs);
        QVERIFY(m_fx->messageBoxes.errorReports().at(0).contains(
            QLatin1String("UnzipFile at line 110")));
        const auto notShown = [this] {
            QStringList lines;
            for (const QString& line : logLines())
                if (line.startsWith(QStringLiteral("Application Error at ")))
                    lines << line;
            return lines;
        };
        QTRY_COMPARE_WITH_TIMEOUT(notShown().size(), 2, kTimeoutMs);
        QVERIFY2(notShown().at(0).contains(QLatin1String("UnzipFile at line 110")),
                 qPrintable(notShown().at(0)));

        findControl<QPushButton>(*m_form, "PushButton3")->click();
        QCOMPARE(findControl<QPushButton>(*m_form, "PushButton3")->text(),
                 QStringLiteral("&Turn On"));
        // Closed, the next of the same cause is a box again.
        m_fx->messageBoxes.closeErrorReports();
        turnOnAgain();
        QVERIFY(writeAll(m_in + QStringLiteral("/d"), "a file"));
        dropArchive(fixture("one.zip"), m_in + QStringLiteral("/d.zip"));
        QTRY_COMPARE_WITH_TIMEOUT(m_fx->messageBoxes.errorReports().size(), 2, kTimeoutMs);
    }

    // The folder box and the subfolder box are what is watched, also while monitoring.
    void aFolderChosenWhileMonitoringIsWatched()
    {
        // Created before the click, so that the button has an existing folder to enter in Text1.
        const QString samples = m_fx->applicationFolder + QStringLiteral("/Samples");
        QVERIFY(QDir().mkpath(samples));
        turnOn();
        // Prepared in advance, because a question asked during the click must be answered before
        // click() returns.
        m_fx->messageBoxes.answers = {QMessageBox::No};
        findControl<QPushButton>(*m_form, "PushButton5")->click();
        QCOMPARE(findControl<QLineEdit>(*m_form, "Text1")->text(), samples);
        // The box changes at once but the watch list follows a little later, so the file is
        // polled. The flag 1 comes from the checked subfolder box, and unchecking it below turns
        // it to 0.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(temp(exchange::kWatchListName)),
                                  (samples + QStringLiteral("|1\r\n")).toUtf8(), kTimeoutMs);
        findControl<QCheckBox>(*m_form, "IncludeSubDirCheck")->setChecked(false);
        QTRY_COMPARE_WITH_TIMEOUT(readAll(temp(exchange::kWatchListName)),
                                  (samples + QStringLiteral("|0\r\n")).toUtf8(), kTimeoutMs);
        // After both changes there must still be a single watcher, with its watches set up again.
        waitForWatcher();
        QCOMPARE(findControl<QPushButton>(*m_form, "PushButton3")->text(),
                 QStringLiteral("&Turn Off"));
    }

    // A helper that is not installed stops monitoring at once with the path it belongs at;
    // one of that name in the temporary folder is never run in its place.
    void aMissingHelperStopsMonitoringAtOnce()
    {
        const QString programs = m_fx->root() + QStringLiteral("/programs");
        QVERIFY(QDir().mkpath(programs));
        // The extractor is copied, so the watcher is the only helper missing from this folder.
        QVERIFY(
            QFile::copy(m_fx->executableFolder + u'/' + name(exchange::extractorExecutableName()),
                        programs + u'/' + name(exchange::extractorExecutableName())));
        // Set before makeForm, so the form looks for its helpers in the new folder from the start.
        m_fx->executableFolder = programs;
        const QString planted = temp(exchange::watcherExecutableName());
        const QString ran = m_fx->root() + QStringLiteral("/planted-ran");
        // A script that leaves a file behind when it runs; the missing file at the end proves that
        // it did not. The quotes keep a path with spaces in one piece.
        QVERIFY(writeAll(planted, "#!/bin/sh\ntouch '" + ran.toUtf8() + "'\n"));
        // Made executable, since otherwise it could not have run anyway and the last check would
        // prove nothing.
        QVERIFY(
            QFile::setPermissions(planted, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        makeForm();
        // The missing helper is already reported while the form is being built, before anyone
        // turns the switch on.
        QCOMPARE(m_fx->messageBoxes.errorReports().size(), 1);
        findControl<QPushButton>(*m_form, "PushButton3")->click();
        QCOMPARE(findControl<QPushButton>(*m_form, "PushButton3")->text(),
                 QStringLiteral("&Turn On"));
        QVERIFY(findControl<QPushButton>(*m_form, "PushButton1")->isEnabled());
        const QStringList lines = logLines();
        // The start line and the stop line: monitoring did begin, and ended within the click, as
        // the log is read without waiting.
        QCOMPARE(lines.size(), 2);
        // cleanPath resolves the "..": <root>/programs/../libexec becomes <root>/libexec, so the
        // message names a path without detours.
        const QString missing = QDir::cleanPath(programs + QStringLiteral("/../libexec/"
                                                                          "corvanta-archive-watch/"
                                                                          "CorvantaWrapper"));
        // Monitoring that ends by itself is logged as "Monitoring stopped at " with a reason,
        // unlike "Monitoring Stopped at" without a following space when the user switches it off.
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("Monitoring stopped at ") + when() +
                                        QStringLiteral(": The helper program ") + missing +
                                        QStringLiteral(" is missing")),
                 qPrintable(lines.at(1)));
        QCOMPARE(balloons(), QStringList{lines.at(1).left(tray::kInfoChars)});
        QCOMPARE(watchersRunningFrom(m_fx->temporaryFolder).size(), 0);
        QVERIFY(!QFile::exists(ran));
    }

    // A state file that cannot be read is not a line in the log alone: the window shows it as
    // a notification, and monitoring goes on.
    void anUnreadableStateFileIsANotification()
    {
        const QString state = MonitoringState::defaultFilePath();
        QVERIFY(QDir().mkpath(QFileInfo(state).absolutePath()));
        QCOMPARE(::mkfifo(QFile::encodeName(state).constData(), 0600), 0);
        turnOn();
        const QStringList lines = logLines();
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(1).startsWith(QStringLiteral("The state file cannot be read at ") +
                                        when() + QStringLiteral(": ") + state +
                                        QStringLiteral(" is a named pipe, not a file")),
                 qPrintable(lines.at(1)));
        QCOMPARE(balloons(), QStringList{lines.at(1).left(tray::kInfoChars)});
    }

    // The watched folder deleted while watched: the window stops claiming it is watched.
    void deletingTheWatchedFolderTurnsTheSwitchBack()
    {
        turnOn();
        // Takes the folder away under the running watcher; no click is involved, so the caption
        // can change only through what the watcher or the window notices.
        QVERIFY(QDir(m_in).removeRecursively());
        QTRY_COMPARE_WITH_TIMEOUT(findControl<QPushButton>(*m_form, "PushButton3")->text(),
                                  QStringLiteral("&Turn On"), kTimeoutMs);
        QVERIFY(findControl<QPushButton>(*m_form, "PushButton1")->isEnabled());
        const QStringList lines = logLines();
        // The reason must name the folder, so the log tells which one was lost.
        QVERIFY2(lines.last().startsWith(QStringLiteral("Monitoring stopped at ")) &&
                     lines.last().contains(m_in),
                 qPrintable(lines.last()));
        QTRY_COMPARE_WITH_TIMEOUT(watchersRunningFrom(m_fx->temporaryFolder).size(), 0, kTimeoutMs);
    }

    void anArchiveMovedInIsExtracted()
    {
        turnOn();
        // Beside the monitored folder and not in it, so writing the archive there is not an
        // arrival.
        const QString outside = m_fx->root() + QStringLiteral("/moved.zip");
        dropArchive(fixture("one.zip"), outside);
        const QString archive = m_in + QStringLiteral("/moved.zip");
        // The rename brings in a complete file with no writing inside the folder, so the move
        // itself has to be noticed.
        QVERIFY(QFile::rename(outside, archive));
        QTRY_COMPARE_WITH_TIMEOUT(
            findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 1, kTimeoutMs);
        QCOMPARE(rows(findControl<QTreeWidget>(*m_form, "ListView1")), QStringList{archive});
        QCOMPARE(readAll(m_in + QStringLiteral("/moved/hello.txt")), QByteArray("hello\n"));
    }

    void theSamePathAfterOffAndOnIsHandledAgain()
    {
        turnOn();
        const QString archive = m_in + QStringLiteral("/again.zip");
        dropArchive(fixture("one.zip"), archive);
        QTRY_COMPARE_WITH_TIMEOUT(
            findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 1, kTimeoutMs);

        findControl<QPushButton>(*m_form, "PushButton3")->click(); // off
        // The old watcher must be gone before switching on again, otherwise waitForWatcher could
        // take it for the new one.
        QTRY_COMPARE_WITH_TIMEOUT(watchersRunningFrom(m_fx->temporaryFolder).size(), 0, kTimeoutMs);
        // Files left from the first round would be kept and turn the second extraction into a
        // failure; removing the archive as well makes its return a new arrival.
        QVERIFY(QDir(m_in + QStringLiteral("/again")).removeRecursively());
        QVERIFY(QFile::remove(archive));
        findControl<QPushButton>(*m_form, "PushButton3")->click(); // on
        waitForWatcher();
        dropArchive(fixture("one.zip"), archive);

        QTRY_COMPARE_WITH_TIMEOUT(
            findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 2, kTimeoutMs);
        // Switching off and on keeps the earlier row, and the same path gets a second one instead
        // of being taken for already handled.
        QCOMPARE(rows(findControl<QTreeWidget>(*m_form, "ListView1")),
                 (QStringList{archive, archive}));
        QCOMPARE(readAll(m_in + QStringLiteral("/again/hello.txt")), QByteArray("hello\n"));
    }

    // deep.zip holds nine archives inside each other: eight levels are extracted, the ninth
    // is refused with a failure row.
    void nestingStopsAfterEightLevels()
    {
        turnOn();
        dropArchive(fixture("deep.zip"), m_in + QStringLiteral("/deep.zip"));
        // Builds the path of the deepest folder: deep/d1/d2 and so on to deep/d1/.../d8. The
        // refused archive d9.zip lies inside it.
        QString level8 = m_in + QStringLiteral("/deep");
        for (int level = 1; level <= 8; ++level)
            level8 += QStringLiteral("/d%1").arg(level);
        const QString ninth = level8 + QStringLiteral("/d9.zip");

        // The extractor names each finished file by linking it in; the watcher has to report
        // such an archive like any other arrival.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_in + QStringLiteral("/deep/d1.zip")), kTimeoutMs);
        // Checked apart from the full run below, so that a report missing for the very first
        // nested archive fails with its own message and not as a wrong count.
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    return findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount() >= 2;
                },
                kTimeoutMs),
            "deep/d1.zip, linked in complete by the extractor, was not reported");

        // Ten rows: deep.zip, d1 to d8, and the refused d9. Each archive exists only after the one
        // around it is extracted, so they run one after another and get a longer limit.
        QTRY_COMPARE_WITH_TIMEOUT(
            findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 10, 60000);
        const QTreeWidgetItem* last =
            findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItem(9);
        QCOMPARE(last->text(0), ninth);
        QCOMPARE(ResultsList::outcomeOf(last), ResultsList::Outcome::Failed);
        QVERIFY2(last->toolTip(0).contains(QLatin1String("more than 8")),
                 qPrintable(last->toolTip(0)));
        // Rows 0 to 8 are deep.zip and d1 to d8; the failed one is row 9.
        for (int i = 0; i < 9; ++i)
            QCOMPARE(ResultsList::outcomeOf(
                         findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItem(i)),
                     ResultsList::Outcome::Succeeded);
        // The text file from d8.zip is there, so the eighth level was really extracted, while no
        // folder was begun for the ninth.
        QVERIFY(QFile::exists(level8 + QStringLiteral("/level8.txt")));
        QVERIFY(!QFile::exists(level8 + QStringLiteral("/d9")));
        QTest::qWait(1500);
        QCOMPARE(findControl<QTreeWidget>(*m_form, "ListView1")->topLevelItemCount(), 10);
    }

    // Closing while the extractor writes a large file, held (SIGSTOP) before the file has its
    // name: the file never appears, no working file is left, and the folder made for it,
    // still empty, goes too.
    void closingDuringAnExtractionLeavesNoPartialFile()
    {
        // Written outside the monitored folder before switching on; the rename then delivers it in
        // one step.
        makeBigArchive();
        turnOn();
        QVERIFY(QFile::rename(m_fx->root() + QStringLiteral("/big.zip"),
                              m_in + QStringLiteral("/big.zip")));
        QTRY_VERIFY_WITH_TIMEOUT(m_form->monitor()->extractions()->runningProcessId() != 0,
                                 kTimeoutMs);
        // SIGSTOP can neither be caught nor ignored, so the extractor halts wherever it is. The 0
        // returned confirms that the signal was sent.
        QCOMPARE(::kill(pid_t(m_form->monitor()->extractions()->runningProcessId()), SIGSTOP), 0);
        // Had the file got its name before the hold, closing could no longer be tested in the
        // middle of an extraction.
        QVERIFY2(!QFileInfo::exists(m_in + QStringLiteral("/big/big.bin")),
                 "the extraction ended before it could be held");
        // The subfolder exists by now, so its absence at the end means that it was removed, not
        // that it was never made.
        QVERIFY(QFileInfo(m_in + QStringLiteral("/big")).isDir());
        // The extractor is still held at this point, so closing has to end it without any
        // cooperation from it. The check below follows directly: close() must not return with an
        // extraction left over.
        m_form->close();
        QVERIFY(!m_form->monitor()->extractions()->isBusy());

        // Hidden entries are included, since a working file may carry a hidden name, and
        // subfolders are walked to find leftovers further down.
        QDirIterator files(m_in, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                           QDirIterator::Subdirectories);
        QStringList found;
        // Strips the monitored folder and the slash after it, so <folder>/big.zip is listed as
        // "big.zip".
        while (files.hasNext())
            found << files.next().mid(m_in.size() + 1);
        QCOMPARE(found, QStringList{QStringLiteral("big.zip")});
        // Not reported as done: at most the row of the extraction still running.
        const auto* list = findControl<ResultsList>(*m_form, "ListView1");
        QVERIFY(list->topLevelItemCount() == 0 ||
                (list->topLevelItemCount() == 1 && list->extractingRow()));
    }

    // An extraction that takes longer than half a second shows its row at once, with a
    // percentage that moves, and the tray's tip tells it too; at its end the row is an
    // ordinary one. The extractor is held (SIGSTOP) so it is slow on any machine: a stand-in
    // stops itself before it becomes the real one, so even a fast machine cannot finish the
    // extraction before the test has seen it start.
    void aSlowExtractionShowsItsRowAtOnceWithItsProgress()
    {
        makeBigArchive();
        turnOn();
        const QString extractor = name(exchange::extractorExecutableName());
        const QString standIn = m_fx->root() + u'/' + extractor;
        // kill -STOP $$ halts the script itself. After SIGCONT, exec replaces the script by the
        // real extractor under the same process id, so the id read below stays valid throughout.
        // "$@" passes the arguments on unchanged.
        QVERIFY(writeAll(standIn, "#!/bin/sh\nkill -STOP $$\nexec '" +
                                      (m_fx->executableFolder + u'/' + extractor).toUtf8() +
                                      "' \"$@\"\n"));
        QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::ExeOwner));
        // Replaces the extractor only, before the archive arrives; the watcher started by turnOn
        // keeps running.
        m_form->monitor()->setHelper({extractor, standIn, {}});
        auto* list = findControl<ResultsList>(*m_form, "ListView1");
        const auto* trayIcon = findControl<TrayIconControl>(*m_form, "cSysTray1");
        // Shared with the connected lambda, which lives as long as the list. The form is closed
        // only in cleanup, when the locals of this function are gone.
        auto shown = std::make_shared<QStringList>(); // each percentage the row showed
        connect(list->model(), &QAbstractItemModel::dataChanged, list, [list, shown] {
            if (const QTreeWidgetItem* row = list->extractingRow()) {
                const QString percent = ResultsList::progressText(row);
                // Adds a percentage only when it differs from the last one, because dataChanged
                // may also come for other changes to the row.
                if (shown->isEmpty() || shown->last() != percent)
                    *shown << percent;
            }
        });
        QSignalSpy progress(m_form->monitor(), &Monitor::extractionProgress);

        const QString archive = m_in + QStringLiteral("/big.zip");
        QVERIFY(QFile::rename(m_fx->root() + QStringLiteral("/big.zip"), archive));
        QTRY_VERIFY_WITH_TIMEOUT(m_form->monitor()->extractions()->runningProcessId() != 0,
                                 kTimeoutMs);
        const auto pid = pid_t(m_form->monitor()->extractions()->runningProcessId());
        // SIGCONT has no effect on a process that is not stopped, so the slices start only once
        // the script has halted itself.
        QTRY_VERIFY_WITH_TIMEOUT(isStopped(pid), kTimeoutMs);
        // Let it run in short slices until it has said how much there is to do.
        for (int slice = 0; progress.isEmpty() && slice < 500; ++slice) {
            ::kill(pid, SIGCONT);
            // The extractor runs 5 ms, then is held while events are handled for 20 ms, so that
            // its output reaches the spy. At most 500 rounds give it 2.5 seconds of running time
            // within about 12.5 seconds.
            QThread::msleep(5);
            ::kill(pid, SIGSTOP);
            QTest::qWait(20);
        }
        QVERIFY(!progress.isEmpty());

        // The extractor is held now, so this row cannot come from a finished extraction.
        QTRY_COMPARE_WITH_TIMEOUT(list->topLevelItemCount(), 1, kTimeoutMs);
        const QTreeWidgetItem* row = list->topLevelItem(0);
        QCOMPARE(list->extractingRow(), row);
        QCOMPARE(row->text(0), archive);
        // While extracting, the second line of the tip is the progress; it takes the place where a
        // failure's reason would stand.
        QVERIFY2(row->toolTip(0).startsWith(archive + QStringLiteral("\nExtracting: ")),
                 qPrintable(row->toolTip(0)));
        const QString tipWhileExtracting = trayIcon->trayTip();
        QVERIFY2(tipWhileExtracting.startsWith(QStringLiteral("Corvanta Archive Watch\n"
                                                              "Monitoring on: ") +
                                               m_in + QStringLiteral("\nExtracting big.zip: ")),
                 qPrintable(tipWhileExtracting));
        // Row and tray must show the same percentage; nothing moves in between, as the extractor
        // is held.
        QVERIFY(tipWhileExtracting.endsWith(ResultsList::progressText(row)));

        QCOMPARE(::kill(pid, SIGCONT), 0);
        // From here the extractor runs freely, with 60 seconds for the large file.
        QTRY_VERIFY_WITH_TIMEOUT(!list->extractingRow(), 60000);
        QCOMPARE(list->topLevelItemCount(), 1); // the same row, now done
        QVERIFY(!ResultsList::isExtracting(row));
        QCOMPARE(ResultsList::outcomeOf(row), ResultsList::Outcome::Succeeded);
        QCOMPARE(row->toolTip(0), archive);
        // 256 << 20 is 268435456 bytes. The cast matches the type of size(), as QCOMPARE wants
        // both sides alike.
        QCOMPARE(QFileInfo(m_in + QStringLiteral("/big/big.bin")).size(), qint64(kBigMiB) << 20);
        // With the extraction over, the third line has gone from the tray's tip.
        QCOMPARE(trayIcon->trayTip(),
                 QStringLiteral("Corvanta Archive Watch\nMonitoring on: ") + m_in);

        // Two different values are the least that shows movement; a row jumping straight to its
        // end would have one.
        QVERIFY2(shown->size() >= 2, qPrintable(shown->join(u' ')));
        QCOMPARE(shown->last(), QStringLiteral("100%"));
        // Below any percentage, so that a first value of 0 passes.
        int before = -1;
        for (const QString& percent : *shown) {
            // Cuts the percent sign: "42%" becomes 42. Values may repeat but must not fall.
            const int value = percent.chopped(1).toInt();
            QVERIFY2(value >= before, qPrintable(shown->join(u' ')));
            before = value;
        }
    }

private:
    // In MiB. The file has to be large enough for its extraction to be caught in the middle;
    // makeBigArchive and the size check both use this value.
    static constexpr int kBigMiB = 256;

    // A large archive (kBigMiB of one file) beside the monitored folder, to be moved in.
    void makeBigArchive()
    {
        // Widened to 64 bits before the shift, so a larger kBigMiB would not overflow an int.
        QVERIFY(ZipWriter()
                    .addRepeated("big.bin", 'z', std::uint64_t(kBigMiB) << 20)
                    .writeTo((m_fx->root() + QStringLiteral("/big.zip")).toStdString()));
    }

    void makeForm()
    {
        // Reads settings and programs as the test has left them, so changes meant for start-up
        // must come before this call.
        m_form = m_fx->makeForm();
        m_form->show();
    }

    void turnOn()
    {
        makeForm();
        turnOnAgain();
    }

    void turnOnAgain()
    {
        findControl<QPushButton>(*m_form, "PushButton3")->click();
        QCOMPARE(findControl<QPushButton>(*m_form, "PushButton3")->text(),
                 QStringLiteral("&Turn Off"));
        waitForWatcher();
    }

    // An archive is reported once it arrives after the watcher's watches are set up: one for
    // the stop marker's folder, at least one for the monitored folder.
    void waitForWatcher()
    {
        // One look at the processes per try: a watcher may end between two.
        const auto oneWatching = [this] {
            const QList<int> watches = watchersRunningFrom(m_fx->temporaryFolder);
            return watches.size() == 1 && watches.at(0) >= 2;
        };
        QTRY_VERIFY_WITH_TIMEOUT(oneWatching(), kTimeoutMs);
    }

    QString temp(std::string_view n) const { return m_fx->tempPath(name(n)); }

    // Usable for exact comparison after the event because the fixture's clock stands still: the
    // text computed here equals the one logged earlier.
    QString when() const { return dateTimeText(m_fx->services().clock()); }

    QStringList logLines() const
    {
        // Each line ends with CR LF, so the split leaves an empty last part, which is skipped.
        // Index 0 is the start line after turnOn.
        return QString::fromUtf8(readAll(temp(exchange::kLogName)))
            .split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }

    QStringList balloons() const
    {
        QStringList texts;
        for (const auto& request : m_fx->trayShell.requests()) {
            // Picks out the balloons among all tray calls: a changed icon whose record marks its
            // info text as valid and not empty. Calls that only change the tip are passed over.
            if (request.message == tray::NimModify && (request.record.uFlags & tray::NifInfo) &&
                !request.record.szInfo.isEmpty()) {
                // A wrong title or time is returned as the only entry, so the caller's comparison
                // fails and prints what was wrong.
                if (request.record.szInfoTitle != QStringLiteral("Corvanta Archive Watch"))
                    return {QStringLiteral("wrong title: ") + request.record.szInfoTitle};
                texts << request.record.szInfo;
                // Each balloon stays up for its 30 seconds.
                if (request.record.uTimeout != 30000)
                    return {QStringLiteral("wrong time: %1").arg(request.record.uTimeout)};
            }
        }
        return texts;
    }

    // Declared before the form, so that it would also be destroyed after it if cleanup did not
    // reset both.
    std::unique_ptr<FrontendFixture> m_fx;
    std::unique_ptr<MainWindow> m_form;
    // The monitored folder, new for each test and without a closing slash; paths in the tests add
    // their own.
    QString m_in;
};

CORVANTA_TEST_CLASS(TestMonitor)
#include "test_monitor.moc"
