// What happens after an extraction: the archive to the trash (the real freedesktop trash in a
// private XDG_DATA_HOME, and a second file system without one), and extraction into another
// folder. The real watcher and extractor run as processes.

#include "archivetrash.h"
#include "exchangefiles.h"
#include "helperprograms.h"
#include "monitor.h"
#include "settingsstore.h"
#include "settingstable.h"
#include "storedchoices.h"
#include "testfiles.h"
#include "testprocesses.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <unistd.h>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

namespace {

// An upper limit for one wait, not a delay: the QTRY macros go on as soon as their condition
// holds.
constexpr int kTimeoutMs = 30000;
// The monitor gets this fixed time as its clock, so a message that contains the time can be
// compared word for word.
const QDateTime kNow(QDate(2016, 11, 3), QTime(14, 5, 9));

// Runs a command line through the shell and waits for it; true only when it ends with status 0 in
// time. An empty folder means the test's own working directory. The status is that of the whole
// line, so steps that must all succeed are joined with &&.
bool run(const QString& command, const QString& folder = {})
{
    QProcess shell;
    if (!folder.isEmpty())
        shell.setWorkingDirectory(folder);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    // The limit is in milliseconds, so one minute. On a timeout the function returns and the
    // QProcess destructor kills the shell.
    if (!shell.waitForFinished(60000) || shell.exitCode() != 0) {
        qWarning("%s: %s", qPrintable(command), shell.readAllStandardError().constData());
        return false;
    }
    return true;
}

} // namespace

class TestAfterExtraction : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs this before each test function, and before each row of those with data, so no
    // row sees the files or the trash of another.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_temp = m_dir->filePath(QStringLiteral("temp"));
        m_in = m_dir->filePath(QStringLiteral("in"));
        m_make = m_dir->filePath(QStringLiteral("make"));
        m_data = m_dir->filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(m_temp) && QDir().mkpath(m_in) && QDir().mkpath(m_data) &&
                QDir().mkpath(m_make + QStringLiteral("/data")));
        QVERIFY(writeAll(m_make + QStringLiteral("/data/hello.txt"), "hello\n"));
        // The home trash is $XDG_DATA_HOME/Trash: a private one, on the tests' file system.
        m_oldDataHome = qgetenv("XDG_DATA_HOME");
        // Set before the monitor is made and any helper process starts, so that no part of the
        // test can reach the user's real trash.
        qputenv("XDG_DATA_HOME", m_data.toUtf8());
        m_monitor = std::make_unique<Monitor>(m_temp, [] { return kNow; });
        m_monitor->setFolder(m_in);
        for (const HelperProgram& helper :
             prepareHelpers(QCoreApplication::applicationDirPath(), m_temp))
            m_monitor->setHelper(helper);
    }
    void cleanup()
    {
        // The monitor goes first, while the folders it works on are still there.
        m_monitor.reset();
        // A mount has to be gone before m_dir is deleted, because a mount point cannot be removed.
        // The -l detaches it even while something still holds it open.
        if (!m_mounted.isEmpty())
            QVERIFY(run(QStringLiteral("umount -l '%1'").arg(m_mounted)));
        m_mounted.clear();
        // A variable that was not set before comes back empty, which the XDG rules treat as not
        // set.
        qputenv("XDG_DATA_HOME", m_oldDataHome);
        m_dir.reset();
    }

    // Only an archive extracted in full goes, and the log line says so; a failure and one
    // whose files were kept (status 5) stay, and nothing is said of the trash.
    void onlyAFullExtractionGoesToTheTrash()
    {
        m_monitor->setMoveToTrash(true);
        // kept.zip is a byte copy of good.zip, so the trashed file can later be compared with an
        // archive that stayed. broken.zip begins like a ZIP file but holds no archive.
        QVERIFY(run(QStringLiteral("7zz a -tzip -bso0 -bsp0 good.zip data && "
                                   "cp good.zip kept.zip && printf 'PK broken' > broken.zip"),
                    m_make));
        // kept.zip finds its file already there: kept, the rest done.
        QVERIFY(QDir().mkpath(m_in + QStringLiteral("/kept/data")));
        // By default kept.zip is extracted into a new subfolder "kept", so its entry
        // data/hello.txt meets exactly this file.
        QVERIFY(writeAll(m_in + QStringLiteral("/kept/data/hello.txt"), "mine\n"));
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        for (const char* name : {"good.zip", "broken.zip", "kept.zip"})
            QVERIFY(arrive(QString::fromLatin1(name)));
        // Outcomes come in the order the archives arrived, so index 0 is good.zip, 1 is broken.zip
        // and 2 is kept.zip.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 3, kTimeoutMs);

        const auto good = finished.at(0).at(0).value<ExtractionOutcome>();
        QVERIFY2(good.ok && good.trashed, qPrintable(good.message));
        QCOMPARE(good.message, m_in + QStringLiteral("/good.zip was unzipped at ") +
                                   dateTimeText(kNow) +
                                   QStringLiteral("; the archive was moved to the trash"));
        QVERIFY(!QFile::exists(m_in + QStringLiteral("/good.zip")));
        QCOMPARE(readAll(m_data + QStringLiteral("/Trash/files/good.zip")),
                 readAll(m_in + QStringLiteral("/kept.zip")));
        // Restorable: the trash knows where it came from.
        QVERIFY(readAll(m_data + QStringLiteral("/Trash/info/good.zip.trashinfo"))
                    .contains("Path=" +
                              QUrl::toPercentEncoding(m_in + QStringLiteral("/good.zip"), "/")));
        QCOMPARE(readAll(m_in + QStringLiteral("/good/data/hello.txt")), QByteArray("hello\n"));

        // kept.zip counts as not ok although the rest of it was extracted: a single file left as
        // it was is enough to keep the archive out of the trash.
        for (int i : {1, 2}) {
            const auto stayed = finished.at(i).at(0).value<ExtractionOutcome>();
            QVERIFY(!stayed.ok);
            QVERIFY(!stayed.trashed);
            QVERIFY2(!stayed.message.contains(QStringLiteral("trash")), qPrintable(stayed.message));
            QVERIFY(QFile::exists(stayed.archive));
        }
        QCOMPARE(readAll(m_in + QStringLiteral("/kept/data/hello.txt")), QByteArray("mine\n"));
        QCOMPARE(QDir(m_data + QStringLiteral("/Trash/files")).entryList(QDir::Files).size(), 1);
        // Off is the default: the choice decides.
        m_monitor->setMoveToTrash(false);
        // The archives made earlier were moved out of m_make when they arrived, so the copy is
        // taken from the one that stayed in the watched folder. The new name gives it a subfolder
        // of its own, where no file is in the way.
        QVERIFY(run(QStringLiteral("cp ../in/kept.zip again.zip"), m_make));
        QVERIFY(arrive(QStringLiteral("again.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 4, kTimeoutMs);
        QVERIFY(finished.at(3).at(0).value<ExtractionOutcome>().ok);
        QVERIFY(QFile::exists(m_in + QStringLiteral("/again.zip")));
    }

    // A set goes whole, every part of it.
    void aSplitSetGoesWhole()
    {
        m_monitor->setMoveToTrash(true);
        // Stored without compression, the 150000 random bytes need three volumes of 64 KiB: two
        // full ones hold 131072 bytes, and the remaining 18928 go into the third with the small
        // text file and the headers.
        QVERIFY(run(QStringLiteral("head -c 150000 /dev/urandom > data/noise.bin && "
                                   "7zz a -t7z -mx=0 -v64k -bso0 -bsp0 set.7z data"),
                    m_make));
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        for (const char* name : {"set.7z.001", "set.7z.002", "set.7z.003"})
            QVERIFY(arrive(QString::fromLatin1(name)));
        // Three files arrive but one outcome is expected, because the set is extracted once, as a
        // whole.
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto outcome = finished.at(0).at(0).value<ExtractionOutcome>();
        QVERIFY2(outcome.ok && outcome.trashed, qPrintable(outcome.message));
        QCOMPARE(QDir(m_data + QStringLiteral("/Trash/files")).entryList(QDir::Files),
                 (QStringList{"set.7z.001", "set.7z.002", "set.7z.003"}));
        // Only files are listed, so the subfolder made by the extraction does not count; an empty
        // list means that no part stayed behind.
        QCOMPARE(QDir(m_in).entryList(QDir::Files), QStringList());
    }

    // What was reported is what goes: a part rewritten, replaced or gone since keeps the
    // whole set where it is, none of it moved.
    void aChangedArchiveStays_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("said");
        // Each with its modification time set back as it was.
        const QString back = QStringLiteral(" && touch -d @1000000000 b.7z.002");
        QTest::newRow("grown") << "printf x >> b.7z.002" + back
                               << "b.7z.002 changed after it was reported";
        QTest::newRow("replaced") << "cp b.7z.002 n && mv n b.7z.002" + back
                                  << "b.7z.002 changed after it was reported";
        // The same inode, size and modification time: only the change time tells.
        QTest::newRow("rewritten in place")
            << "printf TWO | dd of=b.7z.002 conv=notrunc status=none" + back
            << "b.7z.002 changed after it was reported";
        QTest::newRow("gone") << "rm b.7z.001"
                              << "b.7z.001 is no longer there";
    }
    void aChangedArchiveStays()
    {
        QFETCH(QString, change);
        QFETCH(QString, said);
        QVERIFY(run(QStringLiteral("printf one > b.7z.001 && printf two > b.7z.002 && "
                                   "touch -d @1000000000 b.7z.00?"),
                    m_in));
        const auto parts = archiveParts(QFile::encodeName(m_in + QStringLiteral("/b.7z.001")));
        QCOMPARE(parts.size(), size_t(2));
        QVERIFY(run(change, m_in));
        const TrashResult result = moveArchiveToTrash(parts);
        QVERIFY(!result.moved);
        QVERIFY2(result.reason.startsWith(said), qPrintable(result.reason));
        QVERIFY(QFile::exists(m_in + QStringLiteral("/b.7z.002")));
        QVERIFY(!QDir(m_data + QStringLiteral("/Trash/files")).exists() ||
                QDir(m_data + QStringLiteral("/Trash/files")).isEmpty());
    }

    // An archive rewritten in place while it is extracted, its modification time then set
    // back, is no longer what was extracted: it stays, and the log line says why. The
    // extractor is held (a stand-in stops itself before it becomes the real one) so the
    // rewrite comes before it reads a byte, on any machine.
    void anArchiveRewrittenInPlaceDuringItsExtractionStays()
    {
        m_monitor->setMoveToTrash(true);
        QVERIFY(run(QStringLiteral("7zz a -tzip -mx=0 -bso0 -bsp0 a.zip data && "
                                   "printf 'HELLO\\n' > data/hello.txt && "
                                   "7zz a -tzip -mx=0 -bso0 -bsp0 other.zip data"),
                    m_make));
        QCOMPARE(QFileInfo(m_make + QStringLiteral("/other.zip")).size(),
                 QFileInfo(m_make + QStringLiteral("/a.zip")).size());
        const QString extractor = name(exchange::extractorExecutableName());
        const QString standIn = m_dir->filePath(extractor);
        QVERIFY(writeAll(standIn, "#!/bin/sh\nkill -STOP $$\nexec '" +
                                      QFile::encodeName(QCoreApplication::applicationDirPath() +
                                                        u'/' + extractor) +
                                      "' \"$@\"\n"));
        QVERIFY(QFile::setPermissions(standIn, QFile::ReadOwner | QFile::ExeOwner));
        m_monitor->setHelper({extractor, standIn, {}});
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        QVERIFY(arrive(QStringLiteral("a.zip")));
        QTRY_VERIFY_WITH_TIMEOUT(m_monitor->extractions()->runningProcessId() != 0, kTimeoutMs);
        const qint64 pid = m_monitor->extractions()->runningProcessId();
        QTRY_VERIFY_WITH_TIMEOUT(isStopped(pid), kTimeoutMs);
        QVERIFY(run(QStringLiteral("touch -r a.zip when && "
                                   "dd if=../make/other.zip of=a.zip conv=notrunc status=none && "
                                   "touch -r when a.zip && rm when"),
                    m_in));
        QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), kTimeoutMs);
        const auto outcome = finished.at(0).at(0).value<ExtractionOutcome>();
        QVERIFY2(outcome.ok, qPrintable(outcome.reason));
        QVERIFY(!outcome.trashed);
        QCOMPARE(outcome.message,
                 m_in + QStringLiteral("/a.zip was unzipped at ") + dateTimeText(kNow) +
                     QStringLiteral("; the archive stays where it is: a.zip changed after it was "
                                    "reported (another program may still write it)"));
        QVERIFY(readAll(m_temp + QStringLiteral("/log.txt")).contains(outcome.message.toUtf8()));
        // What was extracted is the rewrite, not what was reported.
        QCOMPARE(readAll(m_in + QStringLiteral("/a/data/hello.txt")), QByteArray("HELLO\n"));
        QCOMPARE(readAll(m_in + QStringLiteral("/a.zip")),
                 readAll(m_make + QStringLiteral("/other.zip")));
        QVERIFY(!QDir(m_data + QStringLiteral("/Trash/files")).exists() ||
                QDir(m_data + QStringLiteral("/Trash/files")).isEmpty());
    }

    // A file system with no trash the user may use: the archive stays, never deleted, and the
    // log line says why.
    void noTrashLeavesTheArchive()
    {
        if (::geteuid() != 0)
            QSKIP("mounting a second file system needs root (CI runs as root)");
        const QString volume = m_dir->filePath(QStringLiteral("volume"));
        QVERIFY(QDir().mkpath(volume));
        QVERIFY(run(QStringLiteral("mount -t tmpfs -o size=8m tmpfs '%1'").arg(volume)));
        // Noted right after mounting, so cleanup() unmounts it even when a later check ends the
        // test early.
        m_mounted = volume;
        // No .Trash folder, and .Trash-UID taken by a file: no per-volume trash can be made.
        QVERIFY(writeAll(volume + QStringLiteral("/.Trash-%1").arg(::getuid()), "not a folder"));
        m_in = volume + QStringLiteral("/in");
        QVERIFY(QDir().mkpath(m_in));
        // init() gave the monitor the usual folder; it has to be told of the one on the new volume
        // before it is turned on.
        m_monitor->setFolder(m_in);
        m_monitor->setMoveToTrash(true);
        QVERIFY(run(QStringLiteral("7zz a -tzip -bso0 -bsp0 good.zip data"), m_make));
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        // Copied rather than moved, so the original is left to compare with at the end.
        QVERIFY(QFile::copy(m_make + QStringLiteral("/good.zip"), m_in + QStringLiteral("/t.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto outcome = finished.at(0).at(0).value<ExtractionOutcome>();
        // The extraction itself succeeded. Failing to move the archive afterwards is told in the
        // message and does not turn ok to false.
        QVERIFY(outcome.ok);
        QVERIFY(!outcome.trashed);
        QVERIFY2(outcome.message.contains(
                     QStringLiteral("; the archive stays where it is: t.zip could not be moved "
                                    "to the trash")),
                 qPrintable(outcome.message));
        QCOMPARE(readAll(m_in + QStringLiteral("/t.zip")),
                 readAll(m_make + QStringLiteral("/good.zip")));
        QVERIFY(readAll(m_temp + QStringLiteral("/log.txt")).contains(outcome.message.toUtf8()));
    }

    // Another folder: inside the watched tree (by path or through a link) is refused; a
    // sibling whose name merely starts alike is not.
    void anotherFolderInsideTheTreeIsRefused_data()
    {
        QTest::addColumn<QString>("other");
        QTest::addColumn<bool>("refused");
        QTest::newRow("the watched folder") << "in" << true;
        // Only in/sub is made below, so this folder does not exist; the refusal must work for a
        // path that is yet to be created.
        QTest::newRow("beneath it") << "in/sub/deeper" << true;
        // The link sits outside the watched folder and points to in/sub, so its path alone looks
        // harmless and has to be resolved.
        QTest::newRow("a link into it") << "link" << true;
        // "in2" begins with the text "in", so comparing paths as bare text, without regard to
        // where a folder name ends, would refuse it.
        QTest::newRow("a sibling named alike") << "in2" << false;
        QTest::newRow("outside") << "out" << false;
    }
    void anotherFolderInsideTheTreeIsRefused()
    {
        QFETCH(QString, other);
        QFETCH(bool, refused);
        QVERIFY(QDir().mkpath(m_in + QStringLiteral("/sub")));
        QVERIFY(
            QFile::link(m_in + QStringLiteral("/sub"), m_dir->filePath(QStringLiteral("link"))));
        const QString refusal = otherFolderRefusal(m_dir->filePath(other), m_in);
        // An empty text means that the folder is accepted; otherwise the text is the reason to
        // show.
        QCOMPARE(!refusal.isEmpty(), refused);
        if (refused)
            QVERIFY(refusal.contains(QStringLiteral("lies inside the watched folder")));
    }

    // Each archive gets its own new subfolder in the other folder; the same name again keeps
    // what is there (never overwritten); a missing or unwritable folder fails the archive
    // naming the folder, and once it is there the next archive goes in.
    void extractsIntoAnotherFolder()
    {
        // Not created yet, so that the first archive meets a missing folder.
        const QString out = m_dir->filePath(QStringLiteral("out"));
        m_monitor->setExtractionMode(ExtractionMode::IntoOtherFolder);
        m_monitor->setOtherFolder(out);
        m_monitor->setIncludeSubfolders(true);
        QVERIFY(QDir().mkpath(m_in + QStringLiteral("/a")) &&
                QDir().mkpath(m_in + QStringLiteral("/b")));
        // Both archives hold data/hello.txt but with different text, "hello" in p.zip and "other"
        // in q.zip, so an overwritten file would show in its content.
        QVERIFY(run(QStringLiteral("7zz a -tzip -bso0 -bsp0 p.zip data && "
                                   "echo other > data/hello.txt && "
                                   "7zz a -tzip -bso0 -bsp0 q.zip data"),
                    m_make));
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);

        // Missing: fails naming it.
        QVERIFY(
            QFile::copy(m_make + QStringLiteral("/p.zip"), m_in + QStringLiteral("/a/photos.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        // Taking the outcome out empties the spy, so every later wait can again expect a size of
        // 1.
        auto outcome = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.reason, QStringLiteral("the folder to extract into, %1, does not exist; "
                                                "nothing was extracted")
                                     .arg(out));

        // There now: the choice stayed.
        QVERIFY(QDir().mkpath(out));
        // The folder is not set on the monitor again: one failed archive must not have cleared the
        // choice. A new archive name is used, because the failed one is not tried again here.
        QVERIFY(QFile::copy(m_make + QStringLiteral("/p.zip"), m_in + QStringLiteral("/a/p2.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        outcome = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY2(outcome.ok, qPrintable(outcome.reason));
        // The subfolder is named after the archive, p2.zip giving p2, and not after the folder "a"
        // it lay in.
        QCOMPARE(outcome.destination, out + QStringLiteral("/p2"));
        QCOMPARE(readAll(out + QStringLiteral("/p2/data/hello.txt")), QByteArray("hello\n"));
        QVERIFY(!QDir(m_in + QStringLiteral("/a/p2")).exists());

        // The same name from another folder: what is there stays.
        QVERIFY(QFile::copy(m_make + QStringLiteral("/q.zip"), m_in + QStringLiteral("/b/p2.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        outcome = finished.takeFirst().at(0).value<ExtractionOutcome>();
        // The archive also leads to out/p2, where its one file is already there. Keeping that file
        // makes the outcome not ok.
        QVERIFY(!outcome.ok);
        QCOMPARE(readAll(out + QStringLiteral("/p2/data/hello.txt")), QByteArray("hello\n"));

        // A link planted where the subfolder goes is not followed.
        const QString elsewhere = m_dir->filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        // q.zip would be extracted into out/q, which is now a link to another folder. Following it
        // would write outside the chosen folder, so "elsewhere" must stay empty.
        QVERIFY(QFile::link(elsewhere, out + QStringLiteral("/q")));
        QVERIFY(QFile::copy(m_make + QStringLiteral("/q.zip"), m_in + QStringLiteral("/b/q.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        outcome = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY(!outcome.ok);
        QVERIFY2(outcome.reason.contains(QStringLiteral("symbolic link")),
                 qPrintable(outcome.reason));
        QVERIFY(QDir(elsewhere).isEmpty());

        // Unwritable: a read-only file system as root, a folder without write permission
        // otherwise.
        if (::geteuid() == 0) {
            // Permission bits do not stop root, but a read-only file system does. The mount covers
            // what was in the folder until cleanup() removes it.
            QVERIFY(run(QStringLiteral("mount -t tmpfs -o ro,size=1m tmpfs '%1'").arg(out)));
            m_mounted = out;
        } else {
            QVERIFY(QFile::setPermissions(out, QFile::ReadOwner | QFile::ExeOwner));
        }
        // r.zip is a new name, so no earlier subfolder can be the cause of the failure.
        QVERIFY(QFile::copy(m_make + QStringLiteral("/q.zip"), m_in + QStringLiteral("/b/r.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        outcome = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY(!outcome.ok);
        QCOMPARE(outcome.reason, QStringLiteral("the folder to extract into, %1, cannot be "
                                                "written; nothing was extracted")
                                     .arg(out));
        // Write permission has to come back, or the temporary folder could not be deleted with its
        // contents. As root the bits were not touched.
        if (::geteuid() != 0)
            QVERIFY(
                QFile::setPermissions(out, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        // Moved inside the watched tree meanwhile (the watched folder changed): refused.
        m_monitor->setOtherFolder(m_in + QStringLiteral("/a"));
        // The setter took the folder without complaint; the refusal comes when the next archive is
        // about to be extracted.
        QVERIFY(QFile::copy(m_make + QStringLiteral("/q.zip"), m_in + QStringLiteral("/b/s.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        outcome = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY(!outcome.ok);
        QVERIFY(outcome.reason.contains(QStringLiteral("lies inside the watched folder")));
        QVERIFY(!QDir(m_in + QStringLiteral("/a/s")).exists());
    }

    // The third choice has keys of its own: "Option" keeps the other two for when it is off.
    void storedChoicesOfTheNewOptions()
    {
        const QString ini = m_dir->filePath(QStringLiteral("Pelmorin.ini"));
        {
            SettingsStore store(ini);
            StoredChoices choices(store);
            QVERIFY(!choices.value(settings::kTrashArchive));
            QCOMPARE(choices.extractionMode(), ExtractionMode::NewSubfolder);
            QVERIFY(choices.setExtractionMode(ExtractionMode::InFolder));
            QVERIFY(choices.write(settings::kExtractIntoFolder, QStringLiteral("/media/files")));
            QVERIFY(choices.setExtractionMode(ExtractionMode::IntoOtherFolder));
            QVERIFY(choices.write(settings::kTrashArchive, true));
        }
        SettingsStore store(ini);
        StoredChoices choices(store);
        QCOMPARE(choices.extractionMode(), ExtractionMode::IntoOtherFolder);
        QCOMPARE(choices.value(settings::kExtractIntoFolder), QStringLiteral("/media/files"));
        QVERIFY(choices.value(settings::kTrashArchive));
        QCOMPARE(store.value(settings::kOption.key), QStringLiteral("2"));
        QVERIFY(choices.setExtractionMode(ExtractionMode::NewSubfolder));
        QCOMPARE(choices.extractionMode(), ExtractionMode::NewSubfolder);
        QCOMPARE(choices.value(settings::kExtractIntoFolder), QStringLiteral("/media/files"));
    }

private:
    // Both folders lie on the same file system, so the move is a rename and the archive appears in
    // the watched folder complete. It leaves m_make and can arrive only once; an existing file of
    // that name makes it return false.
    bool arrive(const QString& name)
    {
        return QFile::rename(m_make + u'/' + name, m_in + u'/' + name);
    }

    // Waits until the watcher process reports that it is ready, because a file that arrives
    // earlier could go unnoticed. Call it after the options are set and before the first archive
    // arrives.
    void turnOn()
    {
        QCOMPARE(m_monitor->turnOn(), Monitor::TurnOnResult::On);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Monitor> m_monitor;
    QString m_temp;
    // The watched folder; the test without a trash moves it to the second file system.
    QString m_in;
    QString m_make;
    QString m_data;
    // The mount point that cleanup() has to detach; empty when the test mounted nothing.
    QString m_mounted;
    QByteArray m_oldDataHome;
};

CORVANTA_TEST_CLASS(TestAfterExtraction)
#include "test_afterextraction.moc"
