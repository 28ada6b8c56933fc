#include "monitoringstate.h"

#include "filedescriptor.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>

namespace corvanta::core {

namespace {

constexpr int kFormatVersion = 1;
// A little more than the look-back: file times lag the clock by a tick.
constexpr qint64 kRememberedMs = MonitoringState::kLookBackMs + 5'000;
// A burst prunes what it took this often, so what it leaves behind spans little more than the
// look-back.
constexpr qint64 kPruneSpacingMs = 1'000;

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

std::optional<ArchiveKey> keyFromHex(const QJsonValue& value)
{
    const QByteArray bytes = QByteArray::fromHex(value.toString().toLatin1());
    ArchiveKey key;
    if (bytes.size() != qsizetype(key.bytes.size()))
        return std::nullopt;
    std::memcpy(key.bytes.data(), bytes.constData(), key.bytes.size());
    return key;
}

QString keyToHex(const ArchiveKey& key)
{
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(key.bytes.data()),
                                qsizetype(key.bytes.size()))
            .toHex());
}

// {"key":"<hex>","at":<ms>}: no character in it needs escaping.
void writeTakenEntry(QIODevice& file, const ArchiveKey& key, qint64 takenMs)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    char entry[96];
    char* out = entry;
    const auto put = [&out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    put(R"({"key":")");
    for (const uchar byte : key.bytes) {
        *out++ = kDigits[byte >> 4];
        *out++ = kDigits[byte & 0xf];
    }
    put(R"(","at":)");
    out = std::to_chars(out, entry + sizeof(entry) - 1, takenMs).ptr;
    *out++ = '}';
    file.write(entry, out - entry);
}

QString base64(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

// Held while a copy reads and writes the state file or its journal, so that another copy's
// save never falls between its reading and its writing. The system lets go of it when its
// holder dies.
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
        m_fd = base::FileDescriptor(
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
    base::FileDescriptor m_fd; // closing it lets go
    QString m_problem;
};

// The save count a state file begins with; 0 for one without (an earlier version's).
qint64 generationAtHead(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray head = file.read(64);
    static const QByteArray kField = QByteArrayLiteral(R"("generation":)");
    const qsizetype at = head.indexOf(kField);
    if (at < 0)
        return 0;
    qint64 value = 0;
    const char* begin = head.constData() + at + kField.size();
    std::from_chars(begin, head.constData() + head.size(), value);
    return value;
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

ArchiveKey archiveKey(const ArchiveIdentity& archive)
{
    QCryptographicHash digest(QCryptographicHash::Blake2s_128);
    digest.addData(archive.path);
    const std::array<qint64, 2> numbers{qToLittleEndian(archive.size),
                                        qToLittleEndian(archive.changeNs)};
    digest.addData(
        QByteArrayView(reinterpret_cast<const char*>(numbers.data()), qsizetype(sizeof(numbers))));
    const QByteArray result = digest.result();
    ArchiveKey key;
    std::memcpy(key.bytes.data(), result.constData(),
                std::min<size_t>(key.bytes.size(), size_t(result.size())));
    return key;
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

MonitoringState::FileStamp MonitoringState::fileStamp() const
{
    struct stat st
    {
    };
    if (::stat(QFile::encodeName(m_filePath).constData(), &st) != 0)
        return {};
    return {quint64(st.st_dev), quint64(st.st_ino), qint64(st.st_size),
            qint64(st.st_mtim.tv_sec) * 1'000'000'000LL + st.st_mtim.tv_nsec};
}

bool MonitoringState::load(QString* problem)
{
    const StateLock lock(lockPath(), false);
    if (!lock.problem().isEmpty()) {
        *problem = lock.problem();
        return false;
    }
    Folders folders;
    qint64 generation = 0;
    const bool ok = read(folders, generation, problem);
    adopt(std::move(folders));
    m_generation = generation;
    m_seen = fileStamp();
    return ok;
}

bool MonitoringState::read(Folders& folders, qint64& generation, QString* problem) const
{
    generation = 0;
    QFile file(m_filePath);
    if (file.exists()) {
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
        generation = std::max<qint64>(0, number(root, QStringLiteral("generation")));
        for (const QJsonValue& value : root.value(QStringLiteral("folders")).toArray()) {
            const QJsonObject object = value.toObject();
            Folder folder;
            folder.firstRunMs = number(object, QStringLiteral("firstRun"));
            folder.lastRunMs = number(object, QStringLiteral("lastRun"));
            folder.coveredFromMs =
                std::max<qint64>(0, number(object, QStringLiteral("coveredFrom")));
            folder.kinds = object.value(QStringLiteral("kinds")).toString();
            for (const QJsonValue& item : object.value(QStringLiteral("taken")).toArray()) {
                const QJsonObject taken = item.toObject();
                // Files written before keys were kept name each archive in full.
                const std::optional<ArchiveKey> key =
                    taken.contains(QStringLiteral("key"))
                        ? keyFromHex(taken.value(QStringLiteral("key")))
                        : archiveKey(
                              {pathOf(taken), number(taken, QStringLiteral("size")),
                               taken.value(QStringLiteral("change")).toString().toLongLong()});
                if (key)
                    folder.taken.insert(*key, number(taken, QStringLiteral("at")));
            }
            for (const QJsonValue& item : object.value(QStringLiteral("unfinished")).toArray())
                folder.unfinished.push_back(pathOf(item.toObject()));
            const QByteArray path = pathOf(object);
            if (!path.isEmpty() && folder.firstRunMs >= 0 && folder.lastRunMs >= folder.firstRunMs)
                folders[path] = std::move(folder);
        }
    }
    // The journal of ends an earlier version kept, then ours.
    readJournal(folders, m_filePath + QStringLiteral(".finished"), std::nullopt);
    readJournal(folders, journalPath(), generation);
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

void MonitoringState::readJournal(Folders& folders, const QString& path,
                                  std::optional<qint64> generation,
                                  const std::set<QByteArray>* skip)
{
    QFile journal(path);
    if (!journal.open(QIODevice::ReadOnly))
        return;
    while (!journal.atEnd()) {
        // A line cut off by a crash is skipped.
        const QJsonObject entry = QJsonDocument::fromJson(journal.readLine()).object();
        if (entry.isEmpty() ||
            (generation && number(entry, QStringLiteral("generation")) != *generation))
            continue;
        const QByteArray folder =
            QByteArray::fromBase64(entry.value(QStringLiteral("folder")).toString().toLatin1());
        if (skip != nullptr && skip->contains(folder))
            continue;
        const QByteArray archive =
            QByteArray::fromBase64(entry.value(QStringLiteral("archive")).toString().toLatin1());
        if (entry.value(QStringLiteral("event")).toString() == QStringLiteral("taken")) {
            if (const auto key = keyFromHex(entry.value(QStringLiteral("key"))))
                remember(folders, folder, *key, archive, number(entry, QStringLiteral("at")));
        } else {
            forget(folders, folder, archive);
        }
    }
}

bool MonitoringState::save(QString* problem)
{
    const StateLock lock(lockPath(), true);
    if (!lock.problem().isEmpty()) {
        *problem = lock.problem();
        return false;
    }
    // Another copy's folders as it last wrote them; a file that makes no sense is replaced.
    // When no copy has saved since this one read or wrote the file, only the journal can
    // hold something new of another copy: the file, thousands of archives after a burst, is
    // not read again.
    qint64 fileGeneration = m_generation;
    if (fileStamp() != m_seen) {
        Folders read;
        QString unreadable;
        this->read(read, fileGeneration, &unreadable);
        adopt(std::move(read));
    } else {
        readJournal(m_folders, journalPath(), m_generation, &m_mine);
    }
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *problem = QStringLiteral("%1 cannot be written: %2").arg(m_filePath, file.errorString());
        return false;
    }
    const qint64 generation = fileGeneration + 1;
    file.write(R"({"version":)" + QByteArray::number(kFormatVersion) + R"(,"generation":)" +
               QByteArray::number(generation) + R"(,"folders":[)");
    bool firstFolder = true;
    for (const auto& [path, record] : m_folders) {
        QJsonObject object;
        putPath(object, path);
        object.insert(QStringLiteral("firstRun"), double(record.firstRunMs));
        object.insert(QStringLiteral("lastRun"), double(record.lastRunMs));
        object.insert(QStringLiteral("coveredFrom"), double(record.coveredFromMs));
        object.insert(QStringLiteral("kinds"), record.kinds);
        QJsonArray unfinished;
        for (const QByteArray& archive : record.unfinished) {
            QJsonObject entry;
            putPath(entry, archive);
            unfinished.append(entry);
        }
        object.insert(QStringLiteral("unfinished"), unfinished);
        // The taken archives, thousands after a burst, go straight into the file after the
        // rest, without a second copy of them as a document.
        QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
        text.chop(1); // the closing brace
        if (!std::exchange(firstFolder, false))
            file.write(",");
        file.write(text + R"(,"taken":[)");
        bool firstTaken = true;
        for (auto it = record.taken.cbegin(); it != record.taken.cend(); ++it) {
            if (!std::exchange(firstTaken, false))
                file.write(",");
            writeTakenEntry(file, it.key(), it.value());
        }
        file.write("]}");
    }
    file.write("]}");
    // A write that failed makes the commit fail.
    if (!file.commit()) {
        *problem = QStringLiteral("%1 cannot be written: %2").arg(m_filePath, file.errorString());
        return false;
    }
    m_generation = generation;
    m_seen = fileStamp();
    // What they recorded is in the file now.
    QFile::remove(journalPath());
    QFile::remove(m_filePath + QStringLiteral(".finished"));
    return true;
}

MonitoringState::Resumption MonitoringState::begin(const QByteArray& folder, qint64 nowMs,
                                                   bool resumed, const QString& kinds,
                                                   bool catchesUp)
{
    Resumption resumption;
    m_mine.insert(folder);
    const auto known = m_folders.find(folder);
    if (resumed && known != m_folders.end()) {
        Folder& record = known->second;
        // Never before monitoring of it first ran, nor before what the last run answered for:
        // what that run left alone (it did not catch up) stays alone.
        resumption.catchUpSinceMs =
            std::max({record.firstRunMs, record.coveredFromMs,
                      record.lastRunMs - (record.kinds == kinds ? kLookBackMs : 0)});
        record.coveredFromMs = catchesUp ? *resumption.catchUpSinceMs : nowMs;
        record.kinds = kinds;
        resumption.unfinished = std::exchange(record.unfinished, {});
        record.lastRunMs = std::max(record.lastRunMs, nowMs);
        record.beganMs = nowMs;
        return resumption;
    }
    m_folders[folder] = Folder{nowMs, nowMs, nowMs, kinds, {}, {}, nowMs, nowMs};
    return resumption;
}

bool MonitoringState::wasTaken(const QByteArray& folder, const ArchiveIdentity& archive) const
{
    const auto known = m_folders.find(folder);
    if (known == m_folders.end() || archive.size < 0)
        return false;
    return known->second.taken.contains(archiveKey(archive));
}

void MonitoringState::taken(const QByteArray& folder, const ArchiveIdentity& archive, qint64 nowMs)
{
    const ArchiveKey key = archiveKey(archive);
    m_mine.insert(folder);
    remember(m_folders, folder, key, archive.path, nowMs);
    // Monitoring runs now, so what this run took before the look-back is no longer needed. What
    // an earlier run took waits for refresh(): a catch-up may still be reporting it.
    Folder& record = m_folders[folder];
    if (nowMs - record.prunedMs >= kPruneSpacingMs) {
        record.lastRunMs = std::max(record.lastRunMs, nowMs);
        prune(record, record.lastRunMs - kRememberedMs, record.beganMs, nowMs);
    }
    appendToJournal(QJsonObject{
        {QStringLiteral("event"), QStringLiteral("taken")},
        {QStringLiteral("folder"), base64(folder)},
        {QStringLiteral("archive"), base64(archive.path)},
        {QStringLiteral("key"), keyToHex(key)},
        {QStringLiteral("at"), double(nowMs)},
    });
}

void MonitoringState::finished(const QByteArray& folder, const QByteArray& path)
{
    forget(m_folders, folder, path);
    appendToJournal(QJsonObject{
        {QStringLiteral("event"), QStringLiteral("finished")},
        {QStringLiteral("folder"), base64(folder)},
        {QStringLiteral("archive"), base64(path)},
    });
}

void MonitoringState::appendToJournal(QJsonObject entry)
{
    // Under the lock: another copy's save, which empties the journal, cannot fall between its
    // reading of the journal and its emptying. A line names the save the file is at now, so
    // after another copy's save it is still read.
    const StateLock lock(lockPath(), true);
    if (const FileStamp now = fileStamp(); now != m_seen && now != m_generationSeen) {
        m_generation = generationAtHead(m_filePath);
        m_generationSeen = now;
    }
    entry.insert(QStringLiteral("generation"), double(m_generation));
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    // One write of one line: a crash leaves it whole or cut off, never mixed with another.
    // Private like the file.
    QFile journal(journalPath());
    if (journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        journal.write(line + '\n');
}

void MonitoringState::remember(Folders& folders, const QByteArray& folder, const ArchiveKey& key,
                               const QByteArray& path, qint64 nowMs)
{
    Folder& record = folders[folder];
    if (record.firstRunMs == 0)
        record.firstRunMs = record.lastRunMs = nowMs;
    record.taken.insert(key, nowMs);
    record.unfinished.push_back(path);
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
    prune(record, record.lastRunMs - kRememberedMs, std::numeric_limits<qint64>::min(), nowMs);
}

void MonitoringState::prune(Folder& record, qint64 horizon, qint64 takenSince, qint64 nowMs)
{
    record.prunedMs = nowMs;
    std::vector<ArchiveKey> old;
    for (auto it = record.taken.cbegin(); it != record.taken.cend(); ++it)
        if (it.value() < horizon && it.value() >= takenSince)
            old.push_back(it.key());
    for (const ArchiveKey& key : old)
        record.taken.remove(key);
    // After a burst the table shrinks again.
    if (record.taken.size() < record.taken.capacity() / 4)
        record.taken.squeeze();
}

std::optional<qint64> MonitoringState::lastRunMs(const QByteArray& folder) const
{
    const auto known = m_folders.find(folder);
    if (known == m_folders.end())
        return std::nullopt;
    return known->second.lastRunMs;
}

qsizetype MonitoringState::rememberedCount(const QByteArray& folder) const
{
    const auto known = m_folders.find(folder);
    return known == m_folders.end() ? 0 : known->second.taken.size();
}

} // namespace corvanta::core
