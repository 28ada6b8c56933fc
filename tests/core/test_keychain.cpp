// The remembered passwords in a real secret store: on Linux GNOME Keyring on a private D-Bus
// session, both started here and unlocked at start, in a private home; on Windows the
// Credential Manager.

#include "keychainpasswords.h"
#include "privateworld.h"

#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <memory>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::test;

class TestKeychain : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_world = std::make_unique<PrivateWorld>();
#ifdef Q_OS_WIN
        // The Credential Manager is the session's own: nothing to start.
        return;
#endif
        for (const char* program : {"dbus-daemon", "gnome-keyring-daemon"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty())
                QSKIP(qPrintable(QStringLiteral("%1 is not installed (Debian packages dbus-bin "
                                                "and gnome-keyring)")
                                     .arg(QString::fromLatin1(program))));
        }
        const QString runtime = m_world->root() + QStringLiteral("/runtime");
        QVERIFY(QDir().mkpath(runtime));
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());

        m_bus.setProgram(QStringLiteral("dbus-daemon"));
        m_bus.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
        m_bus.start();
        QVERIFY(m_bus.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.canReadLine(), 10000);
        m_busAddress = m_bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_busAddress);

        // --unlock reads the keyring's password on standard input and makes the login keyring
        // with it: the state of a desktop session after log-in.
        m_keyring.setProgram(QStringLiteral("gnome-keyring-daemon"));
        m_keyring.setArguments({QStringLiteral("--foreground"), QStringLiteral("--unlock"),
                                QStringLiteral("--components=secrets")});
        m_keyring.start();
        QVERIFY(m_keyring.waitForStarted());
        m_keyring.write("log-in password");
        m_keyring.closeWriteChannel();
        QTRY_VERIFY_WITH_TIMEOUT(secretStoreAvailable(), 10000);
    }

    void cleanupTestCase()
    {
        // The keyring goes first because it is a client of the bus. After a skip neither process
        // is running and both are passed over.
        for (QProcess* process : {&m_keyring, &m_bus}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(3000))
                process->kill();
        }
        // Dropped last, when the daemons that use its folders have been stopped.
        m_world.reset();
    }

    // What one run remembers, the next finds; no file holds it in the clear, the settings
    // file least of all.
    void rememberedPasswordsOutliveTheRun()
    {
        // A line break and a two-byte UTF-8 letter show that passwords are kept as plain bytes,
        // not as lines of text.
        const QList<QByteArray> kept{QByteArrayLiteral("Invoice-2024!"),
                                     QByteArrayLiteral("line\nbreak and \xc3\xa9")};
        {
            // The block destroys this store before the next one is made, so the second can get the
            // passwords only from the keyring.
            KeychainPasswords store(QStringLiteral("Corvanta test 1"));
            QSignalSpy saved(&store, &KeychainPasswords::saved);
            QSignalSpy problem(&store, &KeychainPasswords::problem);
            store.load();
            for (const QByteArray& password : kept)
                store.remember(password);
            store.remember(kept.first()); // kept once
            QTRY_VERIFY_WITH_TIMEOUT(!store.isBusy(), 10000);
            QCOMPARE(problem.count(), 0);
            QVERIFY(saved.count() >= 1);
            QCOMPARE(store.passwords(), kept);
        }
        KeychainPasswords next(QStringLiteral("Corvanta test 1"));
        // Attached before load, so that the signal cannot be missed.
        QSignalSpy loaded(&next, &KeychainPasswords::loaded);
        next.load();
        QTRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 10000);
        QCOMPARE(next.passwords(), kept);

        // Hidden takes in dot files and folders. Without the System filter, sockets are left out,
        // which could not be opened as files.
        QDirIterator files(m_world->root(), QDir::Files | QDir::Hidden,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            for (const QByteArray& password : kept)
                QVERIFY2(!bytes.contains(password), qPrintable(file.fileName()));
        }
    }

    // A password remembered while the stored ones are still being read joins them; none
    // stored is written over.
    void rememberingWhileReadingKeepsWhatIsStored()
    {
        {
            KeychainPasswords first(QStringLiteral("Corvanta test 2"));
            // There is no call to load here: remember alone must bring the store to the loaded
            // state.
            first.remember(QByteArrayLiteral("stored"));
            QTRY_VERIFY_WITH_TIMEOUT(first.isLoaded() && !first.isBusy(), 10000);
        }
        KeychainPasswords second(QStringLiteral("Corvanta test 2"));
        second.load();
        // Called with no wait after load, so the new password arrives while reading is under way.
        // The stored one must still come first in the list.
        second.remember(QByteArrayLiteral("typed"));
        QTRY_VERIFY_WITH_TIMEOUT(second.isLoaded() && !second.isBusy(), 10000);
        QCOMPARE(second.passwords(),
                 (QList<QByteArray>{QByteArrayLiteral("stored"), QByteArrayLiteral("typed")}));

        // The second object's list could be right in memory only; a third one shows what was
        // really stored.
        KeychainPasswords third(QStringLiteral("Corvanta test 2"));
        third.load();
        QTRY_VERIFY_WITH_TIMEOUT(third.isLoaded(), 10000);
        QCOMPARE(third.passwords(), second.passwords());
    }

    // Without a session bus there is no store to ask, and asking starts none.
    void noSessionBusNoStore()
    {
#ifdef Q_OS_WIN
        QSKIP("Windows has no session bus: every session has its Credential Manager");
#endif
        const QByteArray address = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", m_world->root().toUtf8());
        const bool available = secretStoreAvailable();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qputenv("XDG_RUNTIME_DIR", runtime);
        QVERIFY(!available);
        QVERIFY(secretStoreAvailable());
    }

private:
    // Declared first and so destroyed last, after both processes.
    std::unique_ptr<PrivateWorld> m_world;
    QProcess m_bus;
    QProcess m_keyring;
    QByteArray m_busAddress;
};

// Runs with a QCoreApplication: the event loop is there for the waits, but no display is needed.
QTEST_GUILESS_MAIN(TestKeychain)
#include "test_keychain.moc"
