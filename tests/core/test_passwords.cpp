// Passwords for encrypted ZIP archives end to end: the real watcher and extractor, archives
// made at test time with zip (ZipCrypto) and 7zz (AES), passwords from a list standing in for
// the secret store (which test_keychain checks against a real one), and the password file of
// the program without a window.

#include "exchangefiles.h"
#include "extractionfailure.h"
#include "extractionqueue.h"
#include "helperprograms.h"
#include "monitor.h"
#include "passwordfile.h"
#include "passwordsource.h"
#include "testprocesses.h"
#include "testregistry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>
#include <unistd.h>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

namespace {

constexpr int kTimeoutMs = 30000;
const QByteArray kPassword = QByteArrayLiteral("Payslip-2024!");

} // namespace

class TestPasswords : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        m_temp = m_dir->filePath(QStringLiteral("temp"));
        m_in = m_dir->filePath(QStringLiteral("in"));
        m_make = m_dir->filePath(QStringLiteral("make"));
        QVERIFY(QDir().mkpath(m_temp) && QDir().mkpath(m_in) &&
                QDir().mkpath(m_make + QStringLiteral("/docs")));
        QVERIFY(writeAll(m_make + QStringLiteral("/docs/payslip.txt"), "net pay: 1234.56\n"));
        m_monitor = std::make_unique<Monitor>(m_temp);
        m_monitor->setFolder(m_in);
        for (const HelperProgram& helper :
             prepareHelpers(QCoreApplication::applicationDirPath(), m_temp))
            m_monitor->setHelper(helper);
        m_monitor->setPasswordSource(&m_passwords);
    }
    void cleanup()
    {
        m_monitor.reset();
        m_passwords = PasswordList();
        m_dir.reset();
    }

    // The remembered passwords are tried in turn, whatever the encryption; an archive none of
    // them opens fails as one the user can give a password for.
    void rememberedPasswordsAreTriedInTurn()
    {
        QVERIFY(make("zip -q -r -P '" + kPassword + "' zipcrypto.zip docs"));
        QVERIFY(make("7zz a -tzip -mem=AES256 -p'" + kPassword + "' -bso0 -bsp0 aes.zip docs"));
        turnOn();
        struct Case
        {
            const char* archive;
            QList<QByteArray> passwords;
            const char* reason; // null: extracted
        };
        const QList<Case> cases{
            {"zipcrypto.zip", {"first", "second", kPassword, "last"}, nullptr},
            {"aes.zip", {"first", kPassword}, nullptr},
            {"zipcrypto.zip", {"first", "second"}, "wrong password"},
            {"aes.zip", {}, "encrypted; no password given"},
        };
        for (const Case& c : cases) {
            const QString name = QString::fromLatin1(c.archive);
            QVERIFY(QFile::copy(m_make + u'/' + name, m_make + QStringLiteral("/copy.zip")));
            m_passwords = PasswordList(c.passwords);
            const ExtractionOutcome outcome = extract(QStringLiteral("copy.zip"));
            if (!c.reason) {
                QVERIFY2(outcome.ok, qPrintable(name + u' ' + outcome.reason));
                QCOMPARE(readAll(m_in + QStringLiteral("/copy/docs/payslip.txt")),
                         QByteArray("net pay: 1234.56\n"));
            } else {
                QVERIFY(!outcome.ok);
                // ZipCrypto checks a password against one byte: about one wrong password in
                // 256 gets past it and fails on the data ("wrong password, or damaged data").
                QVERIFY2(outcome.reason == QString::fromLatin1(c.reason) ||
                             outcome.reason.endsWith(
                                 QStringLiteral("docs/payslip.txt: wrong password, or damaged "
                                                "data)")),
                         qPrintable(outcome.reason));
                QVERIFY(wantsPassword(outcome.archive, outcome.reason));
                if (outcome.reason == QString::fromLatin1(c.reason)) {
                    // Refused whole: no empty folders are left to wait for the password.
                    QVERIFY(!QFileInfo::exists(m_in + QStringLiteral("/copy")));
                    QCOMPARE(outcome.message.startsWith(outcome.archive +
                                                        QStringLiteral(" needs a password")),
                             c.passwords.isEmpty());
                }
            }
            QVERIFY(QDir(m_in + QStringLiteral("/copy")).removeRecursively());
            QVERIFY(QFile::remove(m_in + QStringLiteral("/copy.zip")));
        }
        // No password reaches the log.
        const QByteArray log = readAll(m_temp + u'/' + name(exchange::kLogName));
        QVERIFY(log.contains("copy.zip could not be unzipped"));
        QVERIFY(!log.contains(kPassword) && !log.contains("second"));
    }

    // Only a failure a password can answer asks for one: an encrypted ZIP or 7z archive does
    // (names encrypted or not), and no other reason that merely speaks of encryption or
    // passwords does.
    void onlyAFailureAPasswordCanAnswerWantsOne()
    {
        QVERIFY(make("7zz a -tzip -mem=AES256 -p'" + kPassword + "' -bso0 -bsp0 aes.zip docs"));
        QVERIFY(make("7zz a -t7z -p'" + kPassword + "' -bso0 -bsp0 data.7z docs"));
        QVERIFY(make("7zz a -t7z -mhe=on -p'" + kPassword + "' -bso0 -bsp0 names.7z docs"));
        turnOn();
        ExtractionOutcome zip;
        for (const QString& name :
             {QStringLiteral("aes.zip"), QStringLiteral("data.7z"), QStringLiteral("names.7z")}) {
            const ExtractionOutcome outcome = extract(name);
            QVERIFY2(!outcome.ok, qPrintable(outcome.reason));
            QVERIFY2(wantsPassword(outcome), qPrintable(name + u' ' + outcome.reason));
            if (name.endsWith(QStringLiteral(".zip")))
                zip = outcome;
        }
        // Given the password, the 7z archives open.
        m_passwords = PasswordList({kPassword});
        for (const QString& name : {QStringLiteral("data.7z"), QStringLiteral("names.7z")}) {
            QVERIFY(QFile::copy(m_in + u'/' + name, m_make + QStringLiteral("/again.7z")));
            const ExtractionOutcome outcome = extract(QStringLiteral("again.7z"));
            QVERIFY2(outcome.ok, qPrintable(name + u' ' + outcome.reason));
            QCOMPARE(readAll(m_in + QStringLiteral("/again/docs/payslip.txt")),
                     QByteArray("net pay: 1234.56\n"));
            QVERIFY(QDir(m_in + QStringLiteral("/again")).removeRecursively());
            QVERIFY(QFile::remove(m_in + QStringLiteral("/again.7z")));
        }
        m_passwords = PasswordList();
        // The same reason, told of an archive the extractor takes no password for, and of
        // others it decrypts too.
        QVERIFY(!wantsPassword(QStringLiteral("/in/aes.tar"), zip.reason));
        QVERIFY(wantsPassword(QStringLiteral("/in/aes.7z"), zip.reason));
        QVERIFY(wantsPassword(QStringLiteral("/in/sealed.rar"), zip.reason));
        // RAR encryption the extractor cannot undo (RAR 2's) asks for nothing.
        QVERIFY(!wantsPassword(QStringLiteral("/in/old.rar"),
                               QStringLiteral("a.txt: encrypted in a way not supported yet (RAR "
                                              "2's encryption, or a file encrypted across the "
                                              "parts of a RAR 4 set)")));

        const QString archive = QStringLiteral("/in/a.zip");
        QVERIFY(!wantsPassword(archive, QStringLiteral("1 of 1 entries could not be extracted "
                                                       "(first: big.bin: unsupported: an "
                                                       "encrypted Deflate64 entry of more "
                                                       "than 4 GB)")));
        ExtractionOutcome extracted = zip;
        extracted.ok = true;
        QVERIFY(!wantsPassword(extracted));
    }

    // "Enter password…": the password typed is tried alone on the same archive, and
    // remembered only once it opened it.
    // "Try again" takes the passwords remembered by then.
    void secondTriesWithAndWithoutAPassword()
    {
        QVERIFY(make("zip -q -r -P '" + kPassword + "' invoice.zip docs"));
        turnOn();
        const ExtractionOutcome first = extract(QStringLiteral("invoice.zip"));
        QVERIFY(!first.ok);

        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        m_monitor->extractAgain(first.archive, QByteArrayLiteral("mistyped"), true);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        auto outcome = finished.takeFirst().at(0).value<ExtractionOutcome>();
        // ZipCrypto's one-byte check lets one wrong password in 256 through to the data.
        QVERIFY2(outcome.reason == QStringLiteral("wrong password") ||
                     outcome.reason.contains(QStringLiteral("docs/payslip.txt: wrong password")),
                 qPrintable(outcome.reason));
        QVERIFY(m_passwords.passwords().isEmpty());

        m_monitor->extractAgain(first.archive, kPassword, true);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        outcome = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY2(outcome.ok, qPrintable(outcome.reason));
        QCOMPARE(outcome.archive, first.archive);
        QCOMPARE(readAll(outcome.destination + QStringLiteral("/docs/payslip.txt")),
                 QByteArray("net pay: 1234.56\n"));
        QCOMPARE(m_passwords.passwords(), QList<QByteArray>{kPassword});

        // Without "Remember" it is used once and kept nowhere.
        QVERIFY(QDir(outcome.destination).removeRecursively());
        m_passwords = PasswordList();
        m_monitor->extractAgain(first.archive, kPassword, false);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        QVERIFY(finished.takeFirst().at(0).value<ExtractionOutcome>().ok);
        QVERIFY(m_passwords.passwords().isEmpty());

        // "Try again" once the password is known.
        QVERIFY(QDir(outcome.destination).removeRecursively());
        m_monitor->extractAgain(first.archive);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        QVERIFY(!finished.takeFirst().at(0).value<ExtractionOutcome>().ok);
        m_passwords.remember(kPassword);
        m_monitor->extractAgain(first.archive);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        QVERIFY(finished.takeFirst().at(0).value<ExtractionOutcome>().ok);
    }

    // A second try reaches the archive the watcher reported, whose name need not be UTF-8:
    // the path shown on the row names no file.
    void secondTryOfANameThatIsNotUtf8()
    {
        QVERIFY(make("zip -q -r -P '" + kPassword + "' invoice.zip docs"));
        turnOn();
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        const QByteArray reported = QFile::encodeName(m_in) + "/facture-\xe9t\xe9.zip";
        QCOMPARE(::rename(QFile::encodeName(m_make + QStringLiteral("/invoice.zip")).constData(),
                          reported.constData()),
                 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto first = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY2(wantsPassword(first.archive, first.reason), qPrintable(first.reason));
        QVERIFY(!QFileInfo::exists(first.archive));

        m_monitor->extractAgain(first.archive, kPassword, false);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto again = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY2(again.ok, qPrintable(again.reason));
        const QByteArray written = QFile::encodeName(m_in) + "/facture-\xe9t\xe9/docs/payslip.txt";
        QCOMPARE(::access(written.constData(), R_OK), 0);
    }

    // Other users can read every process's command line and nothing else of it: the running
    // extractor's holds its options, never a password.
    void passwordIsNeverOnTheExtractorsCommandLine()
    {
        QVERIFY(make("head -c 40000000 /dev/zero | tr '\\0' 'a' > docs/large.txt && "
                     "zip -q -r -P '" +
                     kPassword + "' large.zip docs"));
        m_passwords = PasswordList({QByteArrayLiteral("other"), kPassword});
        turnOn();
        QByteArray commandLine;
        connect(m_monitor.get(), &Monitor::extractionProgress, this, [&] {
            const qint64 pid = m_monitor->extractions()->runningProcessId();
            if (commandLine.isEmpty() && pid > 0)
                commandLine = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
        });
        const ExtractionOutcome outcome = extract(QStringLiteral("large.zip"));
        QVERIFY2(outcome.ok, qPrintable(outcome.reason));
        // Read while it ran: a process that ended has an empty one.
        QVERIFY2(commandLine.contains("--passwords-stdin"), commandLine.constData());
        QVERIFY(!commandLine.contains(kPassword));
        QVERIFY(!commandLine.contains("other"));
    }

    // The password file of the program without a window is used only when it is the user's
    // regular file that nobody else can read or change; a refusal names the file and why.
    void passwordFileMustBeTheUsersAlone()
    {
        const QString file = m_make + QStringLiteral("/passwords.txt");
        QVERIFY(writeAll(file, "first\r\n\nsecond\nfirst\nlast"));
        struct Case
        {
            QFile::Permissions permissions;
            const char* refusal; // null: used
        };
        const QFile::Permissions owner = QFile::ReadOwner | QFile::WriteOwner;
        for (const Case& c : {Case{owner, nullptr}, Case{QFile::ReadOwner, nullptr},
                              Case{owner | QFile::ReadGroup, "mode 0640"},
                              Case{owner | QFile::ReadOther, "mode 0604"},
                              Case{owner | QFile::WriteOther, "mode 0602"}}) {
            QVERIFY(QFile::setPermissions(file, c.permissions));
            const PasswordFile read = readPasswordFile(file);
            if (!c.refusal) {
                QCOMPARE(read.refusal, QString());
                QCOMPARE(read.passwords, (QList<QByteArray>{"first", "second", "last"}));
                continue;
            }
            QVERIFY(read.passwords.isEmpty());
            QVERIFY2(read.refusal.startsWith(QStringLiteral("The password file ") + file) &&
                         read.refusal.contains(QString::fromLatin1(c.refusal)) &&
                         read.refusal.contains(QStringLiteral("chmod 600")),
                     qPrintable(read.refusal));
        }
        QVERIFY(QFile::setPermissions(file, owner));
        const QString link = m_make + QStringLiteral("/link.txt");
        QVERIFY(QFile::link(file, link));
        QVERIFY(readPasswordFile(link).refusal.contains(QStringLiteral("symbolic link")));
        QVERIFY(readPasswordFile(m_make).refusal.contains(QStringLiteral("not a regular file")));
        QVERIFY(readPasswordFile(m_make + QStringLiteral("/missing"))
                    .refusal.contains(QStringLiteral("No such file")));
        if (geteuid() == 0) {
            QVERIFY(::chown(QFile::encodeName(file).constData(), 65534, 65534) == 0);
            QVERIFY(readPasswordFile(file).refusal.contains(
                QStringLiteral("belongs to another user (uid 65534)")));
        }
    }

private:
    bool make(const QByteArray& command)
    {
        QProcess shell;
        shell.setWorkingDirectory(m_make);
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(command)});
        if (!shell.waitForFinished(60000) || shell.exitCode() != 0) {
            qWarning("%s: %s", command.constData(), shell.readAllStandardError().constData());
            return false;
        }
        return true;
    }

    void turnOn()
    {
        QCOMPARE(m_monitor->turnOn(), Monitor::TurnOnResult::On);
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_temp), kTimeoutMs);
    }

    // Renamed into the watched folder, as a finished download is; its outcome.
    ExtractionOutcome extract(const QString& name)
    {
        QSignalSpy finished(m_monitor.get(), &Monitor::extractionFinished);
        if (!QFile::rename(m_make + u'/' + name, m_in + u'/' + name))
            qWarning("cannot move %s", qPrintable(name));
        if (!finished.wait(kTimeoutMs) && finished.isEmpty())
            return {};
        return finished.takeFirst().at(0).value<ExtractionOutcome>();
    }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Monitor> m_monitor;
    PasswordList m_passwords;
    QString m_temp;
    QString m_in;
    QString m_make;
};

CORVANTA_TEST_CLASS(TestPasswords)
#include "test_passwords.moc"
