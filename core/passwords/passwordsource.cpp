#include "passwordsource.h"

#include "pathstatus.h"

#include <cstring>

namespace corvanta::core {

PasswordList::PasswordList(QList<QByteArray> passwords)
{
    for (const QByteArray& password : passwords)
        remember(password);
    wipePasswords(passwords);
}

PasswordList& PasswordList::operator=(PasswordList other)
{
    wipePasswords(m_passwords);
    m_passwords.swap(other.m_passwords);
    return *this;
}

PasswordList::~PasswordList()
{
    wipePasswords(m_passwords);
}

void PasswordList::remember(const QByteArray& password)
{
    if (!password.isEmpty() && !m_passwords.contains(password))
        m_passwords.append(password);
}

void wipePasswords(QList<QByteArray>& passwords)
{
    for (QByteArray& password : passwords) {
        // Only a copy of its own is overwritten: a shared one belongs to another list too.
        if (!password.isDetached())
            continue;
        wipeSecret(password.data(), size_t(password.size()));
    }
    passwords.clear();
}

} // namespace corvanta::core
