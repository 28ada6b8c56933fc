#pragma once

// Where the passwords tried on encrypted archives come from: the desktop's secret store for the
// window (keychainpasswords.h), a file of the user's for the program without one
// (passwordfile.h), a plain list for tests. Passwords travel as bytes (UTF-8 of what was typed)
// and go to the extractor on a pipe, never on its command line, never into settings or the log.


#include <QByteArray>
#include <QList>
#include <QString>

namespace corvanta::core {

class PasswordSource
{
public:
    virtual ~PasswordSource() = default;

    // The passwords to try, in order. What is known now: a store still being read gives what
    // it has so far.
    virtual QList<QByteArray> passwords() const = 0;
    // Keeps a password for the archives to come; one already kept is not added twice.
    virtual void remember(const QByteArray& password) = 0;
};

// A list held in memory only.
class PasswordList : public PasswordSource
{
public:
    PasswordList() = default;
    explicit PasswordList(QList<QByteArray> passwords);
    PasswordList(const PasswordList&) = default;
    PasswordList& operator=(PasswordList other);
    ~PasswordList() override;

    QList<QByteArray> passwords() const override { return m_passwords; }
    void remember(const QByteArray& password) override;

private:
    QList<QByteArray> m_passwords;
};

// Overwrites the bytes of each password before the list lets them go.
void wipePasswords(QList<QByteArray>& passwords);

} // namespace corvanta::core
