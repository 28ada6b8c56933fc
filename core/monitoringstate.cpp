#include "monitoringstate.h"

#include "archivetrash.h"
#include "filedescriptor.h"
#include "ownfile.h"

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
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>

namespace corvanta::core {

namespace {

constexpr int kFormatVersion = 1;
// A little more than the look-back: file times lag the clock by a tick.
constexpr qint64 kRememberedMs = MonitoringState::kLookBackMs + 5'000;
// A burst prunes what it took this often, so what it leaves behind spans little more than the
// look-back.
constexpr qint64 kPruneSpacingMs = 1'000;
// Far more than the file ever holds (an archive taken in the last minute is some 60 bytes of
// it): a larger one is no state file of this program, and reading it would fill the memory.
constexpr qint64 kLargestFile = qint64(8) << 20;
// A journal line names two paths in base64; a longer one is no line of ours.
constexpr qint64 kLongestJournalLine = 16384;
// Another copy holds the lock while it reads and writes the file; a holder that keeps it
// longer is not waited for, and for a while after that not waited for at all.
constexpr auto kLockPatience = std::chrono::seconds(2);
constexpr auto kLockBusyFor = std::chrono::seconds(60);

qint64 milliseconds(const timespec& t)
{
    return qint64(t.tv_sec) * 1000 + t.tv_nsec / 1'000'000;
}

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

// The save count a state file begins with; 0 for one without (an earlier version's).
qint64 generationAtHead(const QString& path)
{
    const OwnFile file = openOwnFile(path);
    if (file.problem != OwnFile::Problem::None)
        return 0;
    QByteArray head(64, '\0');
    const ssize_t n = ::pread(file.fd.get(), head.data(), size_t(head.size()), 0);
    head.truncate(std::max<ssize_t>(n, 0));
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

// Held while a copy reads and writes the state file or its journal, so that another copy's
// save never falls between its reading and its writing. The system lets go of it when its
// holder dies.
class MonitoringState::StateLock
{
public:
    // Makes the folder when asked; without it, a missing folder means no file to guard.
    // Waits for another holder up to kLockPatience when asked, else not at all.
    StateLock(const QString& lockPath, bool makeFolder, bool wait)
    {
        const QString folder = QFileInfo(lockPath).absolutePath();
        if (makeFolder && !makePrivateFolder(folder)) {
            m_problem = QStringLiteral("the folder %1 cannot be created").arg(folder);
            return;
        }
        // Neither a link nor a named pipe in its place leads it astray or holds it up.
        OwnFile file = openOwnFile(lockPath, O_RDWR | O_CREAT);
        if (file.problem == OwnFile::Problem::Missing && !makeFolder)
            return;
        if (file.problem != OwnFile::Problem::None) {
            m_problem = lockPath + u' ' + file.why();
            return;
        }
        m_fd = std::move(file.fd);
        const auto giveUp =
            std::chrono::steady_clock::now() + (wait ? kLockPatience : std::chrono::seconds(0));
        while (::flock(m_fd.get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno == EINTR)
                continue;
            if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= giveUp) {
                m_busy = errno == EWOULDBLOCK;
                m_problem = m_busy
                                ? QStringLiteral("%1 is held by another process").arg(lockPath)
                                : QStringLiteral("%1 cannot be locked: %2")
                                      .arg(lockPath, QString::fromLocal8Bit(std::strerror(errno)));
                m_fd.reset();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    const QString& problem() const { return m_problem; }
    bool busy() const { return m_busy; }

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
    bool m_busy = false;
};

ArchiveIdentity archiveIdentity(const QByteArray& path)
{
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) != 0)
        return {path, -1, -1};
    ArchiveIdentity identity{path, qint64(st.st_size),
                             qint64(st.st_ctim.tv_sec) * 1'000'000'000LL + st.st_ctim.tv_nsec};
    // A set is one archive of parts: a part copied again, or one that came late, makes it
    // another arrival, whichever part it is.
    const std::vector<ArchivePart> parts = archiveParts(path);
    for (std::size_t i = 1; i < parts.size(); ++i) {
        identity.size += parts[i].identity.size;
        identity.changeNs = std::max(identity.changeNs, parts[i].identity.changedNs);
    }
    return identity;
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

MonitoringState::StateLock MonitoringState::takeLock(bool makeFolder)
{
    const auto now = std::chrono::steady_clock::now();
    StateLock lock(lockPath(), makeFolder, now >= m_lockWaitAfter);
    if (lock.busy())
        m_lockWaitAfter = now + kLockBusyFor;
    return lock;
}

bool MonitoringState::load(QString* problem)
{
    m_unreadableModifiedMs.reset();
    const StateLock lock = takeLock(false);
    // Read even without the lock: the file is replaced whole, never seen half-written.
    Folders folders;
    qint64 generation = 0;
    bool unreadable = false;
    bool ok = read(folders, generation, problem, &unreadable);
    if (unreadable) {
        // Set aside only under the lock, so a good file another copy saves meanwhile stays.
        setAside(problem, lock.problem().isEmpty());
        // What was journaled since its last save is still known: the archives taken and not
        // finished are handed back, and those taken are not taken twice. Each folder is
        // taken to have run last when it last took an archive.
        readJournal(folders, m_filePath + QStringLiteral(".finished"), std::nullopt);
        readJournal(folders, journalPath(), std::nullopt);
        for (auto& [path, record] : folders) {
            qint64 latest = record.firstRunMs;
            for (const qint64 at : std::as_const(record.taken))
                latest = std::max(latest, at);
            record.firstRunMs = record.lastRunMs = record.coveredFromMs = latest;
            record.recovered = true;
        }
    }
    if (!lock.problem().isEmpty()) {
        *problem = ok ? lock.problem() : lock.problem() + QStringLiteral("; ") + *problem;
        ok = false;
    }
    adopt(std::move(folders));
    m_generation = generation;
    m_seen = fileStamp();
    return ok;
}

void MonitoringState::setAside(QString* problem, bool move)
{
    const QByteArray path = QFile::encodeName(m_filePath);
    struct stat st
    {
    };
    if (::lstat(path.constData(), &st) == 0)
        m_unreadableModifiedMs = milliseconds(st.st_mtim);
    if (!move)
        return;
    const QString aside = m_filePath + QStringLiteral(".unreadable");
    if (::rename(path.constData(), QFile::encodeName(aside).constData()) == 0)
        *problem += QStringLiteral("; it is kept as %1").arg(aside);
    else
        *problem += QStringLiteral("; it cannot be kept as %1: %2")
                        .arg(aside, QString::fromLocal8Bit(std::strerror(errno)));
}

bool MonitoringState::read(Folders& folders, qint64& generation, QString* problem,
                           bool* unreadable) const
{
    generation = 0;
    *unreadable = false;
    // Not following a link, never waiting on a named pipe, and never reading more than a
    // state file holds.
    const OwnFile file = openOwnFile(m_filePath);
    if (file.problem != OwnFile::Problem::Missing) {
        std::optional<QByteArray> bytes;
        QString why = file.why();
        if (file.problem == OwnFile::Problem::None) {
            if (file.status.st_size > kLargestFile)
                why = QStringLiteral("is %1 bytes, more than the %2 MiB a state file holds")
                          .arg(qint64(file.status.st_size))
                          .arg(kLargestFile >> 20);
            else
                bytes = readAtMost(file.fd.get(), kLargestFile, &why);
        }
        if (!bytes) {
            *problem = m_filePath + u' ' + why;
            *unreadable = true;
            return false;
        }
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
        const QJsonObject root = document.object();
        if (error.error != QJsonParseError::NoError || !document.isObject() ||
            root.value(QStringLiteral("version")).toInt() != kFormatVersion) {
            *problem = QStringLiteral("%1 is not a state file of this program%2")
                           .arg(m_filePath, error.error != QJsonParseError::NoError
                                                ? QStringLiteral(": ") + error.errorString()
                                                : QString());
            *unreadable = true;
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
    const OwnFile file = openOwnFile(path);
    QFile journal;
    if (file.problem != OwnFile::Problem::None ||
        !journal.open(file.fd.get(), QIODevice::ReadOnly, QFileDevice::DontCloseHandle))
        return;
    while (!journal.atEnd()) {
        // A line cut off by a crash is skipped; so is one longer than ours.
        const QJsonObject entry =
            QJsonDocument::fromJson(journal.readLine(kLongestJournalLine)).object();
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
    const StateLock lock = takeLock(true);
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
        QString why;
        bool unreadable = false;
        this->read(read, fileGeneration, &why, &unreadable);
        // Replaced, yet kept for whoever wants to see what it was.
        if (unreadable)
            setAside(&why, true);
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
    if (resumed && known == m_folders.end() && m_unknownFoldersSinceMs) {
        // The file was unreadable: monitoring is taken to have run until the last moment
        // known, with nothing taken that a look-back could find again.
        resumption.catchUpSinceMs = *m_unknownFoldersSinceMs;
        m_folders[folder] = Folder{*m_unknownFoldersSinceMs,
                                   nowMs,
                                   catchesUp ? *m_unknownFoldersSinceMs : nowMs,
                                   kinds,
                                   {},
                                   {},
                                   nowMs,
                                   nowMs};
        return resumption;
    }
    if (resumed && known != m_folders.end()) {
        Folder& record = known->second;
        // Never before monitoring of it first ran, nor before what the last run answered for:
        // what that run left alone (it did not catch up) stays alone. Recovered from the
        // journal alone, what was taken before its last save is not known: no look-back.
        const bool lookBack = record.kinds == kinds && !record.recovered;
        resumption.catchUpSinceMs = std::max({record.firstRunMs, record.coveredFromMs,
                                              record.lastRunMs - (lookBack ? kLookBackMs : 0),
                                              m_unknownFoldersSinceMs.value_or(0)});
        record.recovered = false;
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
    const StateLock lock = takeLock(true);
    if (const FileStamp now = fileStamp(); now != m_seen && now != m_generationSeen) {
        m_generation = generationAtHead(m_filePath);
        m_generationSeen = now;
    }
    entry.insert(QStringLiteral("generation"), double(m_generation));
    const QByteArray line = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    // One write of one line: a crash leaves it whole or cut off, never mixed with another.
    // Private like the file.
    const OwnFile journal = openOwnFile(journalPath(), O_WRONLY | O_APPEND | O_CREAT);
    if (journal.problem == OwnFile::Problem::None) {
        const QByteArray whole = line + '\n';
        [[maybe_unused]] const ssize_t written =
            ::write(journal.fd.get(), whole.constData(), size_t(whole.size()));
    }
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
