/*
 * Keeps the remembered passwords in memory and mirrors them, as one NUL-separated value, to a
 * single keychain entry through asynchronous jobs. A password remembered before the entry has been
 * read stays in memory and marks the list unsaved; the read's handler merges it behind the stored
 * ones and then writes. One read and one write at most run at a time, and the flags shared by the
 * methods and job handlers decide what follows when a job ends.
 */
#include "keychainpasswords.h"

#include "pathstatus.h"

#include <qt6keychain/keychain.h>

namespace corvanta::core {

namespace {

// Each password ended by a NUL byte: any other byte may be part of one.
QByteArray joined(const QList<QByteArray>& passwords)
{
    QByteArray bytes;
    for (const QByteArray& password : passwords) {
        bytes += password;
        bytes += '\0';
    }
    return bytes;
}

// The NUL after the last password leaves an empty final piece, which is dropped along with
// duplicates: "a\0b\0a\0" splits into a, b, a and an empty piece, and gives a, b.
QList<QByteArray> split(const QByteArray& bytes)
{
    QList<QByteArray> passwords;
    for (const QByteArray& password : bytes.split('\0')) {
        if (!password.isEmpty() && !passwords.contains(password))
            passwords.append(password);
    }
    return passwords;
}

} // namespace

KeychainPasswords::KeychainPasswords(QString service, QObject* parent)
    : SecretStore(parent), m_service(std::move(service))
{
}

KeychainPasswords::~KeychainPasswords()
{
    wipePasswords(m_passwords);
}

void KeychainPasswords::load()
{
    if (m_reading)
        return;
    m_reading = true;
    auto* job = new QKeychain::ReadPasswordJob(m_service, this);
    job->setKey(keychainEntryKey(m_service));
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        m_reading = false;
        // A missing entry counts as an empty store, so the first password can still be written.
        if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
            // Writing now would replace what is stored with what this run remembered alone.
            m_readFailed = true;
            emit problem(QStringLiteral("The remembered passwords could not be read: %1")
                             .arg(job->errorString()));
            return;
        }
        m_readFailed = false;
        QByteArray stored = job->binaryData();
        QList<QByteArray> passwords = split(stored);
        wipeSecret(stored.data(), size_t(stored.size()));
        // Those remembered while the store was being read come after the stored ones.
        for (const QByteArray& password : std::as_const(m_passwords)) {
            if (!passwords.contains(password))
                passwords.append(password);
        }
        wipePasswords(m_passwords);
        m_passwords = passwords;
        m_loaded = true;
        emit loaded();
        if (m_unsaved)
            write();
    });
    job->start();
}

void KeychainPasswords::remember(const QByteArray& password)
{
    if (password.isEmpty() || m_passwords.contains(password))
        return;
    m_passwords.append(password);
    m_unsaved = true;
    // During a read nothing is started here, as its handler writes once the lists are merged.
    // After a failed read, only another call to load() tries again.
    if (m_loaded)
        write();
    else if (!m_reading && !m_readFailed)
        load();
}

void KeychainPasswords::write()
{
    if (m_writing)
        return; // written again when this write ends
    m_writing = true;
    // Cleared before the list is joined, so a password remembered during this write sets it again
    // and the handler starts another write.
    m_unsaved = false;
    auto* job = new QKeychain::WritePasswordJob(m_service, this);
    job->setKey(keychainEntryKey(m_service));
    QByteArray bytes = joined(m_passwords);
    job->setBinaryData(bytes);
    wipeSecret(bytes.data(), size_t(bytes.size()));
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        m_writing = false;
        if (job->error() != QKeychain::NoError) {
            emit problem(
                QStringLiteral("The password could not be remembered: %1").arg(job->errorString()));
            return;
        }
        if (m_unsaved)
            write();
        else
            emit saved();
    });
    job->start();
}

} // namespace corvanta::core
