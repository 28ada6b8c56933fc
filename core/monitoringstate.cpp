#include "monitoringstate.h"

#include "filedescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

namespace corvanta {

namespace {

constexpr int kFormatVersion = 1;
// A little more than the look-back: file times lag the clock by a tick.
constexpr qint64 kRememberedMs = MonitoringState::kLookBackMs + 5'000;

// Paths are bytes and need not be UTF-8: such a one is kept in base64.
void putPath(QJsonObject& object, const QByteArray& path)
{
    const QString text = QString::fromUtf8(path);
    if (text.toUtf8() == path)
        object.insert(QStringLiteral("path"), text);
    else
        object.insert(QStringLiteral("pathBase64"), QString::fromLatin1(path.toBase64()));
}

QByteArray pathOf(const QJsonObject& object)
{
    if (object.contains(QStringLiteral("pathBase64")))
        return QByteArray::fromBase64(
            object.value(QStringLiteral("pathBase64")).toString().toLatin1());
    return object.value(QStringLiteral("path")).toString().toUtf8();
}

qint64 number(const QJsonObject& object, const QString& key)
{
    return qint64(object.value(key).toDouble(-1));
}

// Held while a copy reads and writes the state file, so that another copy's save never falls
// between its reading and its writing. The system lets go of it when its holder dies.
class StateLock
{
public:
    // Makes the folder when asked; without it, a missing folder means no file to guard.
    StateLock(const QString& lockPath, bool makeFolder)
    {
        const QString folder = QFileInfo(lockPath).absolutePath();
        if (makeFolder && !makePrivateFolder(folder)) {
            m_problem = QStringLiteral("the folder %1 cannot be created").arg(folder);
            return;
        }
        m_fd = FileDescriptor(
            ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!m_fd && (makeFolder || errno != ENOENT))
            m_problem = QStringLiteral("%1 cannot be opened: %2")
                            .arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)));
        while (m_fd && ::flock(m_fd.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

    const QString& problem() const { return m_problem; }

    // Private: the file names what the user received.
    static bool makePrivateFolder(const QString& folder)
    {
        return QDir().mkpath(folder) &&
               QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ExeOwner);
    }

private:
    FileDescriptor m_fd; // closing it lets go
    QString m_problem;
};

} // namespace

ArchiveIdentity archiveIdentity(const QByteArray& path)
{
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0)
        return {path, -1, -1};
    return {path, qint64(st.st_size),
            qint64(st.st_ctim.tv_sec) * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

QString MonitoringState::defaultFilePath()
{
    // QStandardPaths knows the state folder only from Qt 6.7 on.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/corvanta-archive-watch/state.json");
}

MonitoringState::MonitoringState(QString filePath) : m_filePath(std::move(filePath)) {}

bool MonitoringState::load(QString* problem)
{
    const StateLock lock(lockPath(), false);
    if (!lock.problem().isEmpty()) {
        *problem = lock.problem();
        return false;
    }
    Folders folders;
    const bool ok = read(folders, problem);
    adopt(std::move(folders));
    return ok;
}

bool MonitoringState::read(Folders& folders, QString* problem) const
{
    QFile file(m_filePath);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *problem = QStringLiteral("%1 cannot be read: %2").arg(m_filePath, file.errorString());
        return false;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    const QJsonObject root = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        root.value(QStringLiteral("version")).toInt() != kFormatVersion) {
        *problem = QStringLiteral("%1 is not a state file of this program%2")
                       .arg(m_filePath, error.error != QJsonParseError::NoError
                                            ? QStringLiteral(": ") + error.errorString()
                                            : QString());
        return false;
    }
    for (const QJsonValue& value : root.value(QStringLiteral("folders")).toArray()) {
        const QJsonObject object = value.toObject();
        Folder folder;
        folder.firstRunMs = number(object, QStringLiteral("firstRun"));
        folder.lastRunMs = number(object, QStringLiteral("lastRun"));
        folder.kinds = object.value(QStringLiteral("kinds")).toString();
        for (const QJsonValue& item : object.value(QStringLiteral("taken")).toArray()) {
            const QJsonObject taken = item.toObject();
            folder.taken.push_back({{pathOf(taken), number(taken, QStringLiteral("size")),
                                     taken.value(QStringLiteral("change")).toString().toLongLong()},
                                    number(taken, QStringLiteral("at"))});
        }
        for (const QJsonValue& item : object.value(QStringLiteral("unfinished")).toArray())
            folder.unfinished.push_back(pathOf(item.toObject()));
        const QByteArray path = pathOf(object);
        if (!path.isEmpty() && folder.firstRunMs >= 0 && folder.lastRunMs >= folder.firstRunMs)
            folders[path] = std::move(folder);
    }
    // Ends recorded since the file was last replaced; a line cut off by a crash is skipped.
    QFile journal(journalPath());
    if (journal.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : journal.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (!entry.isEmpty())
                forget(folders,
                       QByteArray::fromBase64(
                           entry.value(QStringLiteral("folder")).toString().toLatin1()),
                       QByteArray::fromBase64(
                           entry.value(QStringLiteral("archive")).toString().toLatin1()));
        }
    }
    return true;
}

void MonitoringState::adopt(Folders read)
{
    for (const QByteArray& folder : m_mine) {
        if (const auto own = m_folders.find(folder); own != m_folders.end())
            read[folder] = std::move(own->second);
        else
            read.erase(folder);
    }
    m_folders = std::move(read);
}

bool MonitoringState::save(QString* problem)
{
    const StateLock lock(lockPath(), true);
    if (!lock.problem().isEmpty()) {
        *problem = lock.problem();
        return false;
    }
    // Another copy's folders as it last wrote them; a file that makes no sense is replaced.
    Folders read;
    QString unreadable;
    this->read(read, &unreadable);
    adopt(std::move(read));

    QJsonArray folders;
    for (const auto& [path, folder] : m_folders) {
        QJsonObject object;
        putPath(object, path);
        object.insert(QStringLiteral("firstRun"), double(folder.firstRunMs));
        object.insert(QStringLiteral("lastRun"), double(folder.lastRunMs));
        object.insert(QStringLiteral("kinds"), folder.kinds);
        QJsonArray taken;
        for (const Taken& item : folder.taken) {
            QJsonObject entry;
            putPath(entry, item.archive.path);
            entry.insert(QStringLiteral("size"), double(item.archive.size));
            // Nanoseconds need more digits than a JSON number keeps.
            entry.insert(QStringLiteral("change"), QString::number(item.archive.changeNs));
            entry.insert(QStringLiteral("at"), double(item.takenMs));
            taken.append(entry);
        }
        object.insert(QStringLiteral("taken"), taken);
        QJsonArray unfinished;
        for (const QByteArray& archive : folder.unfinished) {
            QJsonObject entry;
            putPath(entry, archive);
            unfinished.append(entry);
        }
        object.insert(QStringLiteral("unfinished"), unfinished);
        folders.append(object);
    }
    const QJsonObject root{{QStringLiteral("version"), kFormatVersion},
                           {QStringLiteral("folders"), folders}};

    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) < 0 || !file.commit()) {
        *problem = QStringLiteral("%1 cannot be written: %2").arg(m_filePath, file.errorString());
        return false;
    }
    // What it recorded is in the file now.
    QFile::remove(journalPath());
    return true;
}

MonitoringState::Resumption MonitoringState::begin(const QByteArray& folder, qint64 nowMs,
                                                   bool resumed, const QString& kinds)
{
    Resumption resumption;
    m_mine.insert(folder);
    const auto known = m_folders.find(folder);
    if (resumed && known != m_folders.end()) {
        Folder& record = known->second;
        // Never before monitoring of it first ran.
        resumption.catchUpSinceMs = std::max(
            record.firstRunMs, record.lastRunMs - (record.kinds == kinds ? kLookBackMs : 0));
        record.kinds = kinds;
        resumption.unfinished = std::exchange(record.unfinished, {});
        record.lastRunMs = std::max(record.lastRunMs, nowMs);
        return resumption;
    }
    m_folders[folder] = Folder{nowMs, nowMs, kinds, {}, {}};
    return resumption;
}

bool MonitoringState::wasTaken(const QByteArray& folder, const ArchiveIdentity& archive) const
{
    const auto known = m_folders.find(folder);
    if (known == m_folders.end() || archive.size < 0)
        return false;
    return std::any_of(known->second.taken.begin(), known->second.taken.end(),
                       [&](const Taken& taken) { return taken.archive == archive; });
}

void MonitoringState::taken(const QByteArray& folder, const ArchiveIdentity& archive, qint64 nowMs)
{
    m_mine.insert(folder);
    Folder& record = m_folders[folder];
    if (record.firstRunMs == 0)
        record.firstRunMs = record.lastRunMs = nowMs;
    record.taken.push_back({archive, nowMs});
    record.unfinished.push_back(archive.path);
}

void MonitoringState::finished(const QByteArray& folder, const QByteArray& path)
{
    forget(m_folders, folder, path);
    const QJsonObject entry{
        {QStringLiteral("folder"), QString::fromLatin1(folder.toBase64())},
        {QStringLiteral("archive"), QString::fromLatin1(path.toBase64())},
    };
    // Under the lock: another copy's save, which empties the journal, cannot fall between
    // its reading of the journal and its emptying.
    const StateLock lock(lockPath(), true);
    // One write of one line: a crash leaves it whole or cut off, never mixed with another.
    QFile journal(journalPath());
    if (journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        journal.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

void MonitoringState::forget(Folders& folders, const QByteArray& folder, const QByteArray& path)
{
    const auto known = folders.find(folder);
    if (known == folders.end())
        return;
    auto& unfinished = known->second.unfinished;
    if (const auto it = std::find(unfinished.begin(), unfinished.end(), path);
        it != unfinished.end())
        unfinished.erase(it);
}

void MonitoringState::refresh(const QByteArray& folder, qint64 nowMs)
{
    const auto known = m_folders.find(folder);
    if (known == m_folders.end())
        return;
    m_mine.insert(folder);
    Folder& record = known->second;
    record.lastRunMs = std::max(record.lastRunMs, nowMs);
    std::erase_if(record.taken, [&](const Taken& taken) {
        return taken.takenMs < record.lastRunMs - kRememberedMs;
    });
}

std::optional<qint64> MonitoringState::lastRunMs(const QByteArray& folder) const
{
    const auto known = m_folders.find(folder);
    if (known == m_folders.end())
        return std::nullopt;
    return known->second.lastRunMs;
}

} // namespace corvanta
