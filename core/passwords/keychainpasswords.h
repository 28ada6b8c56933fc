#pragma once

// The passwords the user chose to remember, kept in the desktop's secret store through
// QtKeychain (the Secret Service of GNOME Keyring or KWallet; Windows' credential store): one
// entry holding them all. Reading and writing run in the background; nothing waits for them.

#include "product.h"
#include "secretstore.h"

namespace corvanta::core {

class KeychainPasswords : public SecretStore
{
    Q_OBJECT

public:
    static inline const QString kEntryName = QStringLiteral("Archive passwords");

    explicit KeychainPasswords(QString service = kProductName, QObject* parent = nullptr);
    ~KeychainPasswords() override;

    // Starts reading the stored passwords; loaded() or problem() follows.
    void load() override;
    bool isLoaded() const { return m_loaded; }
    // A read or a write is under way.
    bool isBusy() const { return m_reading || m_writing; }

    QList<QByteArray> passwords() const override { return m_passwords; }
    // Kept at once for this run; written to the store when it has been read (so that nothing
    // stored is written over unseen).
    void remember(const QByteArray& password) override;

signals:
    void loaded();
    void saved();

private:
    void write();

    QString m_service;
    QList<QByteArray> m_passwords;
    bool m_loaded = false;
    bool m_reading = false;
    bool m_writing = false;
    bool m_unsaved = false; // remembered since the last write began
    bool m_readFailed = false;
};

// Whether the session has a secret store to ask: on Linux a Secret Service (or KWallet) on the
// session bus, without starting a bus where there is none.
bool secretStoreAvailable();

// The store's name for the service's one entry. The Secret Service files it under the service
// and the entry's name; QtKeychain gives Windows' Credential Manager the name alone, one
// namespace for every program, so there the service is part of it.
QString keychainEntryKey(const QString& service);

} // namespace corvanta::core
