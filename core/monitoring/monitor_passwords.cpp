// The monitor's part in passwords and second tries: where the queue takes the passwords from,
// and an ended archive queued anew ("Try again", "Enter password…").

#include "monitor.h"

namespace corvanta::core {

void Monitor::setPasswordSource(PasswordSource* source)
{
    m_extractions->setPasswordSource(source);
}

void Monitor::extractAgain(const QString& archive, const QByteArray& password,
                           bool rememberPassword)
{
    if (m_shutDown)
        return;
    // The path as the watcher reported it, whose bytes need not be UTF-8, where the queue still
    // knows the failure; else the path shown, beneath the folder watched now.
    ExtractionJob job;
    if (std::optional<ExtractionJob> failed = m_extractions->takeFailedJob(archive)) {
        job = std::move(*failed);
    } else {
        job.archive = archive.toUtf8();
        job.watchedFolder = m_folder.toUtf8();
        for (const QByteArray& watched : std::as_const(m_watchedFolders)) {
            if (job.archive.startsWith(QByteArray(watched + '/')))
                job.watchedFolder = watched;
        }
    }
    job.rowLabels = errorlabels::resultpoll::kLaterReportRow;
    job.askedAgain = true;
    job.password = password;
    job.rememberPassword = rememberPassword && !password.isEmpty();
    m_extractions->enqueue(std::move(job));
}

} // namespace corvanta::core
