// A failed row's second chances in the real window (offscreen) with the real watcher and
// extractor: "Try again", and "Enter password…" with its dialog for an encrypted archive (ZIP
// made by zip, RAR by the tests' RAR writer). Passwords come from a list standing in for the
// secret store, or a store of the test's own where what the store says is looked at.

#include "extractionqueue.h"
#include "frontendfixture.h"
#include "mainwindow.h"
#include "passworddialog.h"
#include "passwordsource.h"
#include "resultslist.h"
#include "secretstore.h"
#include "settingsstore.h"
#include "settingstable.h"
#include "testprocesses.h"
#include "testregistry.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace corvanta;
using namespace corvanta::core;
using namespace corvanta::frontend;
using namespace corvanta::test;

namespace {

// Upper bound for one wait. The QTRY macros return as soon as their condition holds, so a generous
// value costs time only when a test fails.
constexpr int kTimeoutMs = 30000;
// The spaces and the é are deliberate: é is one character but two bytes in UTF-8, so a wrong
// encoding anywhere on the way to the extractor would fail to open the archive.
const QString kPassword = QStringLiteral("Kontoauszug 2024 \u00e9");

// Separators are skipped, so an index into the result counts real entries only.
QStringList actionTexts(const QMenu* menu)
{
    QStringList texts;
    for (const QAction* action : menu->actions()) {
        if (!action->isSeparator())
            texts << action->text();
    }
    return texts;
}

// The text must match exactly, including the "…" character. qFatal ends the program, so callers
// may use the result without a null check.
QAction* action(const QMenu* menu, const QString& text)
{
    for (QAction* found : menu->actions()) {
        if (found->text() == text)
            return found;
    }
    qFatal("No menu entry \"%s\"", qPrintable(text));
    return nullptr;
}

// A secret store that refuses whenever the test says so.
class RefusingStore : public SecretStore
{
public:
    void load() override {}
    QList<QByteArray> passwords() const override { return {}; }
    void remember(const QByteArray&) override {}
    void refuse(const QString& reason) { emit problem(reason); }
};

} // namespace

class TestPasswordWindow : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_fx = std::make_unique<FrontendFixture>();
        m_in = m_fx->makeWatchedFolder();
        m_make = m_fx->root() + QStringLiteral("/make");
        QVERIFY(QDir().mkpath(m_make + QStringLiteral("/docs")));
        m_fx->settings().setValue(settings::kFolders.key, m_in);
    }
    void cleanup()
    {
        if (m_form)
            m_form->close();
        m_form.reset();
        m_fx.reset();
    }

    // The dialog masks what is typed, offers OK only for something typed, and forgets it
    // when cancelled or asked afresh.
    void dialogMasksAndForgets()
    {
        PasswordDialog dialog;
        dialog.ask(QStringLiteral("/in/bank statement.zip"));
        dialog.show();
        auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("passwordField"));
        auto* remember = dialog.findChild<QCheckBox*>(QStringLiteral("rememberPassword"));
        QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
        QCOMPARE(field->echoMode(), QLineEdit::Password);
        QCOMPARE(remember->text(), QStringLiteral("Remember this password"));
        QVERIFY(!remember->isChecked());
        QVERIFY(!ok->isEnabled());
        QTest::keyClicks(field, QStringLiteral("s"));
        field->insert(QStringLiteral("\u00e9cret")); // typed with a compose key
        QVERIFY(ok->isEnabled());
        // The password is handed over as UTF-8 bytes: the six characters typed give seven bytes.
        QCOMPARE(dialog.password(), QStringLiteral("s\u00e9cret").toUtf8());
        // Ticked on purpose, so that finding it clear after the next ask() proves a reset.
        remember->setChecked(true);
        QVERIFY(dialog.rememberPassword());

        // Cancelling must empty the field at once, not only when the dialog is next asked.
        dialog.reject();
        QVERIFY(field->text().isEmpty());
        dialog.ask(QStringLiteral("/in/other.zip"));
        QVERIFY(!remember->isChecked());
        QVERIFY(!ok->isEnabled());
    }

    // Only a failed row has "Try again"; only a ZIP, 7z or RAR archive that failed for want of its
    // password has "Enter password…".
    void secondChancesOnlyWhereTheyHelp()
    {
        makeForm();
        auto* list = m_form->findChild<ResultsList*>(QStringLiteral("ListView1"));
        struct Case
        {
            const char* archive;
            bool ok;
            const char* reason;
            QStringList extra;
        };
        const QString tryAgain = QStringLiteral("Try again");
        const QString enter = QStringLiteral("Enter password…");
        const QList<Case> cases{
            {"/in/fine.zip", true, "", {}},
            {"/in/broken.zip", false, "damaged archive (bad CRC)", {tryAgain}},
            {"/in/pay.zip",
             false,
             "1 of 1 entries could not be extracted (first: a.txt: encrypted; no password given)",
             {tryAgain, enter}},
            {"/in/pay.zip",
             false,
             "2 of 3 entries could not be extracted (first: a.txt: wrong password)",
             {tryAgain, enter}},
            {"/in/secret.7z", false, "encrypted; no password given", {tryAgain, enter}},
            {"/in/pay.rar", false, "encrypted; no password given", {tryAgain, enter}},
            {"/in/pay.part1.rar", false, "wrong password", {tryAgain, enter}},
            {"/in/secret.tar", false, "encrypted; no password given", {tryAgain}},
        };
        for (const Case& c : cases) {
            QTreeWidgetItem* row =
                list->addFinished(QString::fromUtf8(c.archive), QStringLiteral("/in/out"), c.ok,
                                  QString::fromUtf8(c.reason));
            QCOMPARE(actionTexts(list->menuFor(row)).mid(3), c.extra);
        }
    }

    void enteredPasswordExtractsTheArchiveAgain_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QString>("name");
        const QByteArray file =
            "head -c 30000000 /dev/zero | tr '\\0' 'x' > docs/statement.txt && ";
        const QByteArray rar =
            "python3 '" CORVANTA_RAR_WRITER "' --password '" + kPassword.toUtf8() + "' ";
        QTest::newRow("zip") << file + "zip -q -r -P '" + kPassword.toUtf8() +
                                    "' statement.zip docs"
                             << QStringLiteral("statement.zip");
        // No check value: the file's CRC tells a wrong password.
        QTest::newRow("rar4") << file + rar + "--format 4 statement.rar docs"
                              << QStringLiteral("statement.rar");
        // The names too: the archive as a whole needs the password.
        QTest::newRow("rar5 headers") << file + rar + "--encrypt-headers statement.rar docs"
                                      << QStringLiteral("statement.rar");
    }

    // An encrypted archive fails; "Enter password…" asks, a wrong password keeps the dialog
    // open with "Wrong password" and the row red, the right one with "Remember this password"
    // extracts it (never on the extractor's command line), turns the same row green and keeps
    // the password for the archives to come.
    void enteredPasswordExtractsTheArchiveAgain()
    {
        QFETCH(QByteArray, command);
        QFETCH(QString, name);
        QVERIFY(make(command));
        makeForm();
        m_form->onMonitorSwitchClicked();
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_fx->temporaryFolder), kTimeoutMs);
        auto* list = m_form->findChild<ResultsList*>(QStringLiteral("ListView1"));
        QSignalSpy finished(m_form->monitor(), &Monitor::extractionFinished);
        const QString archive = m_in + u'/' + name;
        QVERIFY(QFile::rename(m_make + u'/' + name, archive));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        QVERIFY(!finished.takeFirst().at(0).value<ExtractionOutcome>().ok);

        QCOMPARE(list->topLevelItemCount(), 1);
        QTreeWidgetItem* row = list->topLevelItem(0);
        action(list->menuFor(row), QStringLiteral("Enter password…"))->trigger();
        auto* dialog = m_form->findChild<PasswordDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        QCOMPARE(dialog->archive(), archive);
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("passwordField"));
        auto* problem = dialog->findChild<QLabel*>(QStringLiteral("passwordProblem"));
        const auto enterPassword = [&](const QString& password, bool remember) {
            field->insert(password);
            dialog->findChild<QCheckBox*>(QStringLiteral("rememberPassword"))->setChecked(remember);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
            // Locked while it is tried, the typed text already gone.
            QVERIFY(!field->isEnabled() && field->text().isEmpty());
        };

        enterPassword(QStringLiteral("wrong guess"), true);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto wrong = finished.takeFirst().at(0).value<ExtractionOutcome>();
        // Still open, saying why, for another go.
        QVERIFY(dialog->isVisible());
        QVERIFY(!problem->isHidden());
        QCOMPARE(problem->text(), QStringLiteral("Wrong password"));
        QVERIFY(field->isEnabled());
        // ZipCrypto's one-byte check lets one wrong password in 256 through to the data; RAR 4
        // tells it by the file's data alone.
        QVERIFY2(wrong.reason == QStringLiteral("wrong password") ||
                     wrong.reason.contains(QStringLiteral("docs/statement.txt: wrong password")),
                 qPrintable(wrong.reason));
        // The same row, still red.
        QCOMPARE(list->topLevelItemCount(), 1);
        QTreeWidgetItem* wrongRow = list->topLevelItem(0);
        QCOMPARE(wrongRow, row);
        QCOMPARE(ResultsList::outcomeOf(wrongRow), ResultsList::Outcome::Failed);
        QVERIFY(wrongRow->toolTip(0).contains(QStringLiteral("wrong password")));
        QVERIFY(m_fx->passwords.passwords().isEmpty());

        QByteArray commandLine;
        connect(m_form->monitor(), &Monitor::extractionProgress, this, [&] {
            const qint64 pid = m_form->monitor()->extractions()->runningProcessId();
            if (commandLine.isEmpty() && pid > 0)
                commandLine = readAll(QStringLiteral("/proc/%1/cmdline").arg(pid));
        });
        enterPassword(kPassword, true);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto right = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY2(right.ok, qPrintable(right.reason));
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(ResultsList::outcomeOf(list->topLevelItem(0)), ResultsList::Outcome::Succeeded);
        QCOMPARE(QFileInfo(m_in + QStringLiteral("/statement/docs/statement.txt")).size(),
                 30000000);
        QVERIFY2(commandLine.contains("--passwords-stdin"), commandLine.constData());
        QVERIFY(!commandLine.contains(kPassword.toUtf8()));
        QCOMPARE(m_fx->passwords.passwords(), QList<QByteArray>{kPassword.toUtf8()});
        // Nothing of it stays in the dialog.
        QVERIFY(m_form->findChild<PasswordDialog*>()
                    ->findChild<QLineEdit*>(QStringLiteral("passwordField"))
                    ->text()
                    .isEmpty());
    }

    // The same for a 7z whose names are encrypted too: refused whole until "Enter password…"
    // gives the one that opens it; a wrong one keeps the dialog open.
    void enteredPasswordExtractsA7zArchive()
    {
        QVERIFY(make("printf 'net pay\\n' > docs/payslip.txt && 7zz a -bso0 -bsp0 -mhe=on -p'" +
                     kPassword.toUtf8() + "' payslip.7z docs"));
        makeForm();
        m_form->onMonitorSwitchClicked();
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_fx->temporaryFolder), kTimeoutMs);
        auto* list = m_form->findChild<ResultsList*>(QStringLiteral("ListView1"));
        QSignalSpy finished(m_form->monitor(), &Monitor::extractionFinished);
        const QString archive = m_in + QStringLiteral("/payslip.7z");
        QVERIFY(QFile::rename(m_make + QStringLiteral("/payslip.7z"), archive));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        QCOMPARE(finished.takeFirst().at(0).value<ExtractionOutcome>().reason,
                 QStringLiteral("encrypted; no password given"));

        QTreeWidgetItem* row = list->topLevelItem(0);
        action(list->menuFor(row), QStringLiteral("Enter password…"))->trigger();
        auto* dialog = m_form->findChild<PasswordDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        auto* field = dialog->findChild<QLineEdit*>(QStringLiteral("passwordField"));
        const auto enterPassword = [&](const QString& password) {
            field->insert(password);
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        };
        enterPassword(QStringLiteral("wrong guess"));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        QCOMPARE(finished.takeFirst().at(0).value<ExtractionOutcome>().reason,
                 QStringLiteral("wrong password"));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->findChild<QLabel*>(QStringLiteral("passwordProblem"))->text(),
                 QStringLiteral("Wrong password"));

        enterPassword(kPassword);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto right = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY2(right.ok, qPrintable(right.reason));
        QTRY_VERIFY(!dialog->isVisible());
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(ResultsList::outcomeOf(list->topLevelItem(0)), ResultsList::Outcome::Succeeded);
        QCOMPARE(readAll(m_in + QStringLiteral("/payslip/docs/payslip.txt")),
                 QByteArray("net pay\n"));
    }

    // With no secret store in the session, the dialog says a remembered password lasts for
    // this run alone, rather than a line on the terminal nobody reads.
    void missingSecretStoreIsSaidInTheDialog()
    {
        const QByteArray bus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("XDG_RUNTIME_DIR", m_make.toUtf8()); // no bus socket there
        MainWindowServices services = m_fx->services();
        services.passwords = nullptr;
        m_form = std::make_unique<MainWindow>(services);
        if (!bus.isNull())
            qputenv("DBUS_SESSION_BUS_ADDRESS", bus);
        runtime.isNull() ? qunsetenv("XDG_RUNTIME_DIR") : qputenv("XDG_RUNTIME_DIR", runtime);

        emit m_form->passwordRequested(m_in + QStringLiteral("/statement.zip"));
        auto* dialog = m_form->findChild<PasswordDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        auto* note = dialog->findChild<QLabel*>(QStringLiteral("passwordNote"));
        QVERIFY(!note->isHidden());
        QVERIFY2(note->text().startsWith(QStringLiteral("No secret store")),
                 qPrintable(note->text()));
        QVERIFY(dialog->findChild<QLabel*>(QStringLiteral("passwordProblem"))->isHidden());
    }

    // A secret store that refuses (locked, access denied) is said in the window: under the
    // dialog's field while it is open, in a notice once it has closed (the password that
    // opened an archive is written after), and again the next time the dialog asks.
    void refusingSecretStoreIsSaidInTheWindow()
    {
        RefusingStore store;
        MainWindowServices services = m_fx->services();
        services.passwords = nullptr;
        services.secretStore = &store;
        m_form = std::make_unique<MainWindow>(services);
        emit m_form->passwordRequested(m_in + QStringLiteral("/statement.rar"));
        auto* dialog = m_form->findChild<PasswordDialog*>();
        QVERIFY(dialog && dialog->isVisible());
        auto* note = dialog->findChild<QLabel*>(QStringLiteral("passwordNote"));
        QVERIFY(note->isHidden());

        const QString locked =
            QStringLiteral("The remembered passwords could not be read: the collection is locked");
        store.refuse(locked);
        QVERIFY(!note->isHidden());
        QCOMPARE(note->text(), locked);

        dialog->reject();
        m_fx->trayShell.clearRequests();
        const QString denied =
            QStringLiteral("The password could not be remembered: access denied");
        store.refuse(denied);
        bool noticed = false;
        for (const auto& request : m_fx->trayShell.requests())
            noticed = noticed || request.record.szInfo == denied;
        QVERIFY(noticed);

        emit m_form->passwordRequested(m_in + QStringLiteral("/statement.rar"));
        QVERIFY(!note->isHidden());
        QCOMPARE(note->text(), denied);
    }

    // "Try again" queues the same archive anew: once the cause is gone it is extracted.
    void tryAgainQueuesTheSameArchive()
    {
        QVERIFY(make("echo notes > docs/notes.txt && zip -q -r -P '" + kPassword.toUtf8() +
                     "' notes.zip docs"));
        makeForm();
        m_form->onMonitorSwitchClicked();
        QTRY_VERIFY_WITH_TIMEOUT(watcherReady(m_fx->temporaryFolder), kTimeoutMs);
        auto* list = m_form->findChild<ResultsList*>(QStringLiteral("ListView1"));
        QSignalSpy finished(m_form->monitor(), &Monitor::extractionFinished);
        QVERIFY(QFile::rename(m_make + QStringLiteral("/notes.zip"),
                              m_in + QStringLiteral("/notes.zip")));
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        QVERIFY(!finished.takeFirst().at(0).value<ExtractionOutcome>().ok);

        m_fx->passwords.remember(kPassword.toUtf8()); // remembered meanwhile
        action(list->menuFor(list->topLevelItem(0)), QStringLiteral("Try again"))->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, kTimeoutMs);
        const auto again = finished.takeFirst().at(0).value<ExtractionOutcome>();
        QVERIFY2(again.ok, qPrintable(again.reason));
        QCOMPARE(again.archive, m_in + QStringLiteral("/notes.zip"));
        QCOMPARE(again.destination, m_in + QStringLiteral("/notes"));
        QCOMPARE(readAll(m_in + QStringLiteral("/notes/docs/notes.txt")), QByteArray("notes\n"));
        // The archive's one row, turned green.
        QCOMPARE(list->topLevelItemCount(), 1);
        QCOMPARE(ResultsList::outcomeOf(list->topLevelItem(0)), ResultsList::Outcome::Succeeded);
    }

private:
    void makeForm() { m_form = m_fx->makeForm(); }

    // Runs the command in m_make through the shell. False means that it did not start, took over a
    // minute or exited with a code other than 0; with "&&" a failed first step also skips zip.
    bool make(const QByteArray& command)
    {
        QProcess shell;
        shell.setWorkingDirectory(m_make);
        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromUtf8(command)});
        return shell.waitForFinished(60000) && shell.exitCode() == 0;
    }

    // Declared before m_form, so that the window would be destroyed first even without cleanup().
    std::unique_ptr<FrontendFixture> m_fx;
    std::unique_ptr<MainWindow> m_form;
    QString m_in;
    QString m_make;
};

CORVANTA_TEST_CLASS(TestPasswordWindow)
#include "test_passwords.moc"
