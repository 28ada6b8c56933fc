// A failed row's second chances: "Try again" queues the archive anew, and "Enter password…"
// asks for the password of an encrypted one and extracts it again with that password alone.
// What becomes of a password (tried, remembered once it opened the archive) is the monitor's.

#include "keychainpasswords.h"
#include "mainwindow.h"
#include "notifier.h"
#include "passworddialog.h"
#include "product.h"

namespace corvanta::frontend {

void MainWindow::setUpPasswords()
{
    core::PasswordSource* source = m_services.passwords;
    if (source == nullptr) {
        m_secretStore = m_services.secretStore;
        if (m_secretStore == nullptr && core::secretStoreAvailable())
            m_secretStore = new core::KeychainPasswords(core::kProductName, this);
    }
    if (m_secretStore != nullptr) {
        // A store that refuses (locked, access denied) is said where the user looks: under the
        // dialog's field, or in a notice once the dialog has closed; and again the next time
        // the dialog asks.
        connect(m_secretStore, &core::SecretStore::problem, this, [this](const QString& reason) {
            qWarning("%s", qUtf8Printable(reason));
            m_secretStoreNote = reason;
            if (m_passwordDialog && m_passwordDialog->isVisible())
                m_passwordDialog->showNote(reason);
            else
                m_notifier->showNotice(reason, Notifier::Notice::Failure);
        });
        m_secretStore->load();
        source = m_secretStore;
    } else if (source == nullptr) {
        // No secret store in this session: a password remembered lasts for this run alone.
        m_secretStoreNote = QStringLiteral("No secret store (Secret Service or KWallet) in this "
                                           "session: remembered passwords last until the program "
                                           "ends");
        qWarning("%s", qUtf8Printable(m_secretStoreNote));
        m_sessionPasswords = std::make_unique<core::PasswordList>();
        source = m_sessionPasswords.get();
    }
    m_monitor->setPasswordSource(source);
    connect(m_resultsList, &ResultsList::extractAgainRequested, this, &MainWindow::extractAgain);
    connect(m_resultsList, &ResultsList::passwordRequested, this, &MainWindow::askForPassword);
    // The notification of an encrypted archive offers the same.
    connect(this, &MainWindow::passwordRequested, this, &MainWindow::askForPassword);
}

void MainWindow::extractAgain(const QString& archive)
{
    m_monitor->extractAgain(archive);
}

void MainWindow::askForPassword(const QString& archive)
{
    if (!m_passwordDialog) {
        m_passwordDialog = new PasswordDialog(this);
        connect(m_passwordDialog, &PasswordDialog::passwordEntered, this,
                [this](const QByteArray& password, bool remember) {
                    m_monitor->extractAgain(m_passwordDialog->archive(), password, remember);
                });
        // The try's end: opened, it closes; a password that did not fit leaves it open for
        // another; any other failure is the row's to tell.
        connect(m_monitor, &core::Monitor::extractionFinished, m_passwordDialog,
                [this](const core::ExtractionOutcome& outcome) {
                    if (!m_passwordDialog->isTrying() ||
                        outcome.archive != m_passwordDialog->archive())
                        return;
                    if (core::wantsPassword(outcome))
                        m_passwordDialog->showWrongPassword();
                    else
                        m_passwordDialog->accept();
                });
    }
    m_passwordDialog->ask(archive);
    m_passwordDialog->showNote(m_secretStoreNote);
    // Window-modal and not waited for: the monitor goes on while it is open.
    m_passwordDialog->open();
}

} // namespace corvanta::frontend
