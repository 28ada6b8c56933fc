// The monitor's part in passwords and second tries: the passwords each extraction is given, a
// password the user entered remembered once it opened its archive, and an ended archive queued
// anew ("Try again", "Enter password…").

#include "extractionqueue.h"
#include "monitor.h"
#include "passwordsource.h"

#include <algorithm>

namespace corvanta {

namespace {

// Failed archives remembered for a second try; the oldest go first.
constexpr size_t kFailedKept = 256;

} // namespace

void Monitor::setPasswordSource(PasswordSource* source)
{
    m_passwordSource = source;
}

void Monitor::extractAgain(const QString& archive, const QByteArray& password,
                           bool rememberPassword)
{
    if (m_shutDown)
        return;
    QueuedReport report;
    const auto failed = std::find_if(m_failed.begin(), m_failed.end(),
                                     [&](const auto& kept) { return kept.first == archive; });
    if (failed != m_failed.end()) {
        // The path as the watcher reported it: its bytes need not be UTF-8.
        report.path = failed->second.path;
        report.watchedFolder = failed->second.watchedFolder;
        m_failed.erase(failed);
    } else {
        report.path = archive.toUtf8();
        report.watchedFolder = m_watchedFolder.isEmpty() ? m_folder.toUtf8() : m_watchedFolder;
    }
    report.rowLabel = 142;
    report.password = password;
    report.rememberPassword = rememberPassword && !password.isEmpty();
    m_queued.push_back(report);
    m_extractions->enqueue(displayPath(report.path));
}

void Monitor::addPasswords(ExtractionCommand& command, const QueuedReport& report) const
{
    // A password entered for this archive is tried alone: the remembered ones failed already.
    QList<QByteArray> passwords;
    if (!report.password.isEmpty())
        passwords.append(report.password);
    else if (m_passwordSource != nullptr)
        passwords = m_passwordSource->passwords();
    if (passwords.isEmpty())
        return;
    // After the arguments and an empty record, each ended by a NUL byte: on the extractor's
    // standard input, never its command line, which every user can read.
    command.arguments.append(QStringLiteral("--passwords-stdin"));
    command.standardInput += '\0';
    for (const QByteArray& password : std::as_const(passwords)) {
        if (!password.isEmpty() && !password.contains('\0'))
            command.standardInput += password + '\0';
    }
    wipePasswords(passwords);
}

void Monitor::noteEnded(const QueuedReport& report, const QString& archive, bool ok,
                        const QString& reason)
{
    // Remembered only once it opened the archive: a mistyped one is not kept for ever.
    if (report.rememberPassword && m_passwordSource != nullptr &&
        !failedForPassword(archive, reason))
        m_passwordSource->remember(report.password);
    std::erase_if(m_failed, [&](const auto& kept) { return kept.first == archive; });
    if (ok)
        return;
    m_failed.emplace_back(archive, FailedArchive{report.path, report.watchedFolder});
    if (m_failed.size() > kFailedKept)
        m_failed.pop_front();
}

} // namespace corvanta
