#include "monitoringstate.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <algorithm>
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
    m_folders.clear();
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
            m_folders[path] = std::move(folder);
    }
    // Ends recorded since the file was last replaced; a line cut off by a crash is skipped.
    QFile journal(journalPath());
    if (journal.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : journal.readAll().split('\n')) {
            const QJsonObject entry = QJsonDocument::fromJson(line).object();
            if (!entry.isEmpty())
                forget(QByteArray::fromBase64(
                           entry.value(QStringLiteral("folder")).toString().toLatin1()),
                       QByteArray::fromBase64(
                           entry.value(QStringLiteral("archive")).toString().toLatin1()));
        }
    }
    return true;
}

bool MonitoringState::save(QString* problem)
{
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

    const QString folder = QFileInfo(m_filePath).absolutePath();
    // Private: it names what the user received.
    if (!QDir().mkpath(folder) ||
        !QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                           QFileDevice::ExeOwner)) {
        *problem = QStringLiteral("the folder %1 cannot be created").arg(folder);
        return false;
    }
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
    Folder& record = m_folders[folder];
    if (record.firstRunMs == 0)
        record.firstRunMs = record.lastRunMs = nowMs;
    record.taken.push_back({archive, nowMs});
    record.unfinished.push_back(archive.path);
}

void MonitoringState::finished(const QByteArray& folder, const QByteArray& path)
{
    forget(folder, path);
    const QJsonObject entry{
        {QStringLiteral("folder"), QString::fromLatin1(folder.toBase64())},
        {QStringLiteral("archive"), QString::fromLatin1(path.toBase64())},
    };
    // One write of one line: a crash leaves it whole or cut off, never mixed with another.
    QFile journal(journalPath());
    if (journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        journal.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
}

void MonitoringState::forget(const QByteArray& folder, const QByteArray& path)
{
    const auto known = m_folders.find(folder);
    if (known == m_folders.end())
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
