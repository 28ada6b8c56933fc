#include "passwordsource.h"

#include "archivenames.h"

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
        explicit_bzero(password.data(), size_t(password.size()));
    }
    passwords.clear();
}

bool failedForPassword(const QString& archive, const QString& reason)
{
    const QByteArray name = archive.section(u'/', -1).toUtf8();
    const auto parsed = base::parseArchiveName(std::string_view(name.data(), name.size()));
    if (!parsed || parsed->format != base::ArchiveFormat::Zip)
        return false;
    // The extractor's summary ends "(first: NAME: REASON)"; a whole-archive reason stands alone.
    for (const QString& why :
         {QStringLiteral("encrypted; no password given"), QStringLiteral("wrong password")}) {
        if (reason == why || reason.contains(QStringLiteral(": ") + why))
            return true;
    }
    return false;
}

} // namespace corvanta::core
