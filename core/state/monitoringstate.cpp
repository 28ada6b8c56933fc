#include "monitoringstate.h"

#include "archivetrash.h"
#include "filedescriptor.h"
#include "ownfile.h"
#include "pathstatus.h"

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
#include <thread>

namespace corvanta::core {

namespace {

// The state file: one JSON object, replaced as a whole at each save.
//   {"version":2,"generation":SAVES,"folders":[FOLDER,...]}
//   FOLDER  {"path":TEXT | "pathBase64":BASE64, "firstRun":MS, "lastRun":MS, "coveredFrom":MS,
//            "kinds":TEXT, "unfinished":[{"path"|"pathBase64"},...], "taken":[TAKEN,...]}
//   TAKEN   {"key":HEX32,"at":MS}, the archive's key and when it was taken
// "generation" comes right after "version", so a journal line can learn it from the file's
// head. The journal beside it, FILE.journal: one object a line, appended between saves and
// removed at each; a line names the save it follows.
//   {"event":"taken","folder":BASE64,"archive":BASE64,"key":HEX32,"at":MS,"generation":SAVES}
//   {"event":"finished","folder":BASE64,"archive":BASE64,"generation":SAVES}
// Its lines have no version of their own: they change with the file's, and a later version
// still reads those of earlier ones (a copy of one may run beside a copy of the other).
//
// Version 1 had three shapes, told apart by their fields (upgradeFrom() turns each into this
// one): the first named each taken archive in full, {"path"|"pathBase64","size":N,
// "change":"NS","at":MS}, had no "generation", and journaled only ends, in FILE.finished,
// as {"folder":BASE64,"archive":BASE64}; the second took archives by key, counted saves and
// journaled in FILE.journal; the third added "coveredFrom". Version 2 is the third shape.
// Each change of shape bumps the version and gives upgradeFrom() a step.
constexpr int kFormatVersion = MonitoringState::kFileFormatVersion;

namespace key {
constexpr QLatin1StringView version("version");
constexpr QLatin1StringView generation("generation");
constexpr QLatin1StringView folders("folders");
constexpr QLatin1StringView path("path");
constexpr QLatin1StringView pathBase64("pathBase64");
constexpr QLatin1StringView firstRun("firstRun");
constexpr QLatin1StringView lastRun("lastRun");
constexpr QLatin1StringView coveredFrom("coveredFrom");
constexpr QLatin1StringView kinds("kinds");
constexpr QLatin1StringView unfinished("unfinished");
constexpr QLatin1StringView taken("taken");
constexpr QLatin1StringView archiveKey("key");
constexpr QLatin1StringView at("at");
// A taken archive named in full (version 1, first shape).
constexpr QLatin1StringView size("size");
constexpr QLatin1StringView change("change");
// Journal lines.
constexpr QLatin1StringView event("event");
constexpr QLatin1StringView folder("folder");
constexpr QLatin1StringView archive("archive");
constexpr QLatin1StringView eventTaken("taken");
constexpr QLatin1StringView eventFinished("finished");
} // namespace key

// The journal of ends the first shape of version 1 kept beside the file.
constexpr QLatin1StringView kOldEndsJournalSuffix(".finished");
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

// Paths are bytes and need not be UTF-8: such a one is kept in base64.
void putPath(QJsonObject& object, const QByteArray& path)
{
    const QString text = QString::fromUtf8(path);
    if (text.toUtf8() == path)
        object.insert(key::path, text);
    else
        object.insert(key::pathBase64, QString::fromLatin1(path.toBase64()));
}

QByteArray pathOf(const QJsonObject& object)
{
    if (object.contains(key::pathBase64))
        return QByteArray::fromBase64(object.value(key::pathBase64).toString().toLatin1());
    return object.value(key::path).toString().toUtf8();
}

qint64 number(const QJsonObject& object, QLatin1StringView name)
{
    return qint64(object.value(name).toDouble(-1));
}

std::optional<ArchiveKey> keyFromHex(const QJsonValue& value)
{
    const QByteArray bytes = QByteArray::fromHex(value.toString().toLatin1());
    ArchiveKey parsed;
    if (bytes.size() != qsizetype(parsed.bytes.size()))
        return std::nullopt;
    std::memcpy(parsed.bytes.data(), bytes.constData(), parsed.bytes.size());
    return parsed;
}

QString keyToHex(const ArchiveKey& archive)
{
    return QString::fromLatin1(
        QByteArray::fromRawData(reinterpret_cast<const char*>(archive.bytes.data()),
                                qsizetype(archive.bytes.size()))
            .toHex());
}

// TAKEN, written without a document around it: no character in it needs escaping.
void writeTakenEntry(QIODevice& file, const ArchiveKey& archive, qint64 takenMs)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    char entry[96];
    char* out = entry;
    const auto put = [&out](std::string_view text) {
        std::memcpy(out, text.data(), text.size());
        out += text.size();
    };
    const auto putName = [&put](QLatin1StringView name) {
        put("\"");
        put({name.data(), size_t(name.size())});
        put("\":");
    };
    put("{");
    putName(key::archiveKey);
    put("\"");
    for (const uchar byte : archive.bytes) {
        *out++ = kDigits[byte >> 4];
        *out++ = kDigits[byte & 0xf];
    }
    put("\",");
    putName(key::at);
    out = std::to_chars(out, entry + sizeof(entry) - 1, takenMs).ptr;
    *out++ = '}';
    file.write(entry, out - entry);
}

// "NAME":, for what is written without a document around it.
QByteArray nameColon(QLatin1StringView name)
{
    return '"' + QByteArray(name.data(), name.size()) + "\":";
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
    const qint64 n = readAt(file.fd.get(), head.data(), head.size(), 0);
    head.truncate(qsizetype(std::max<qint64>(n, 0)));
    static const QByteArray kField = nameColon(key::generation);
    const qsizetype at = head.indexOf(kField);
    if (at < 0)
        return 0;
    qint64 value = 0;
    const char* begin = head.constData() + at + kField.size();
    std::from_chars(begin, head.constData() + head.size(), value);
    return value;
}

// A file of an earlier version in the shape of this one; one of a later version as it is, for
// what it shares with this one.
QJsonObject upgradeFrom(int version, QJsonObject root)
{
    if (version == 1) {
        // No save count: the save before the first that counted. No coveredFrom: the run
        // answered for nothing before it began. Taken archives named in full: by their keys.
        QJsonArray folders = root.value(key::folders).toArray();
        for (auto folderValue = folders.begin(); folderValue != folders.end(); ++folderValue) {
            QJsonObject folder = folderValue->toObject();
            if (!folder.contains(key::coveredFrom))
                folder.insert(key::coveredFrom, folder.value(key::firstRun));
            QJsonArray taken = folder.value(key::taken).toArray();
            for (auto item = taken.begin(); item != taken.end(); ++item) {
                const QJsonObject named = item->toObject();
                if (named.contains(key::archiveKey))
                    continue;
                const ArchiveKey archive =
                    archiveKey({pathOf(named), number(named, key::size),
                                named.value(key::change).toString().toLongLong()});
                *item = QJsonObject{{QString(key::archiveKey), keyToHex(archive)},
                                    {QString(key::at), named.value(key::at)}};
            }
            folder.insert(key::taken, taken);
            *folderValue = folder;
        }
        root.insert(key::folders, folders);
        version = 2;
    }
    // The next change of shape: if (version == 2) { ...; version = 3; }
    return root;
}

} // namespace

// Held while a copy reads and writes the state file or its journal, so that another copy's
// save never falls between its reading and its writing. The system lets go of it when its
// holder dies.
class MonitoringState::StateLock
{
public:
    // Makes the folder (and makes it private) first, or only when it is missing, as asked;
    // left alone, a missing folder means no file to guard. Waits for another holder up to
    // kLockPatience when asked, else not at all.
    StateLock(const QString& lockPath, StateFolder make, bool wait)
    {
        const QString folder = QFileInfo(lockPath).absolutePath();
        const auto madePrivate = [&] {
            if (makePrivateFolder(folder))
                return true;
            m_problem = QStringLiteral("the folder %1 cannot be created").arg(folder);
            return false;
        };
        if (make == StateFolder::Make && !madePrivate())
            return;
        // Neither a link nor a named pipe in its place leads it astray or holds it up.
        OwnFile file = openOwnFile(lockPath, O_RDWR | O_CREAT);
        if (file.problem == OwnFile::Problem::Missing && make == StateFolder::MakeIfMissing) {
            if (!madePrivate())
                return;
            file = openOwnFile(lockPath, O_RDWR | O_CREAT);
        }
        if (file.problem == OwnFile::Problem::Missing && make == StateFolder::Leave)
            return;
        if (file.problem != OwnFile::Problem::None) {
            m_problem = lockPath + u' ' + file.why();
            return;
        }
        m_fd = std::move(file.fd);
        const auto giveUp =
            std::chrono::steady_clock::now() + (wait ? kLockPatience : std::chrono::seconds(0));
        bool busy = false;
        while (!tryLockExclusively(m_fd.get(), busy)) {
            if (!busy || std::chrono::steady_clock::now() >= giveUp) {
                m_busy = busy;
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
    const auto status = pathStatus(path);
    if (!status)
        return {path, -1, -1};
    ArchiveIdentity identity{path, status->size, status->changedNs};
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
    ArchiveKey digestKey;
    std::memcpy(digestKey.bytes.data(), result.constData(),
                std::min<size_t>(digestKey.bytes.size(), size_t(result.size())));
    return digestKey;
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
    const auto status = pathStatus(QFile::encodeName(m_filePath), true);
    if (!status)
        return {};
    return {status->device, status->inode, status->size, status->modifiedNs};
}

MonitoringState::StateLock MonitoringState::takeLock(bool makeFolder)
{
    const auto now = std::chrono::steady_clock::now();
    // Made private once a run; after that only made again where it went missing, not for
    // each of the two journal lines of every archive.
    const StateFolder make = !makeFolder           ? StateFolder::Leave
                             : m_folderMadePrivate ? StateFolder::MakeIfMissing
                                                   : StateFolder::Make;
    StateLock lock(lockPath(), make, now >= m_lockWaitAfter);
    if (lock.busy())
        m_lockWaitAfter = now + kLockBusyFor;
    if (make == StateFolder::Make && lock.problem().isEmpty())
        m_folderMadePrivate = true;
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
    m_newerVersion = 0;
    bool ok = read(folders, generation, problem, &unreadable, &m_newerVersion);
    if (unreadable) {
        // Set aside only under the lock, so a good file another copy saves meanwhile stays.
        setAside(problem, lock.problem().isEmpty());
        // What was journaled since its last save is still known: the archives taken and not
        // finished are handed back, and those taken are not taken twice. Each folder is
        // taken to have run last when it last took an archive.
        readJournals(folders, std::nullopt);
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
    if (const auto status = pathStatus(path))
        m_unreadableModifiedMs = status->modifiedNs / 1'000'000;
    if (!move)
        return;
    const QString aside = m_filePath + QStringLiteral(".unreadable");
    if (::rename(path.constData(), QFile::encodeName(aside).constData()) == 0)
        *problem += QStringLiteral("; it is kept as %1").arg(aside);
    else
        *problem += QStringLiteral("; it cannot be kept as %1: %2")
                        .arg(aside, QString::fromLocal8Bit(std::strerror(errno)));
}

bool MonitoringState::read(Folders& folders, qint64& generation, QString* problem, bool* unreadable,
                           int* newerVersion) const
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
        const int version = document.object().value(key::version).toInt();
        if (error.error != QJsonParseError::NoError || !document.isObject() || version < 1) {
            *problem = QStringLiteral("%1 is not a state file of this program%2")
                           .arg(m_filePath, error.error != QJsonParseError::NoError
                                                ? QStringLiteral(": ") + error.errorString()
                                                : QString());
            *unreadable = true;
            return false;
        }
        if (newerVersion != nullptr && version > kFormatVersion)
            *newerVersion = version;
        const QJsonObject root = upgradeFrom(version, document.object());
        generation = std::max<qint64>(0, number(root, key::generation));
        for (const QJsonValue& value : root.value(key::folders).toArray()) {
            const QJsonObject object = value.toObject();
            Folder folder;
            folder.firstRunMs = number(object, key::firstRun);
            folder.lastRunMs = number(object, key::lastRun);
            folder.coveredFromMs = std::max<qint64>(0, number(object, key::coveredFrom));
            folder.kinds = object.value(key::kinds).toString();
            for (const QJsonValue& item : object.value(key::taken).toArray()) {
                const QJsonObject taken = item.toObject();
                if (const std::optional<ArchiveKey> archive =
                        keyFromHex(taken.value(key::archiveKey)))
                    folder.taken.insert(*archive, number(taken, key::at));
            }
            for (const QJsonValue& item : object.value(key::unfinished).toArray())
                folder.unfinished.push_back(pathOf(item.toObject()));
            const QByteArray path = pathOf(object);
            if (!path.isEmpty() && folder.firstRunMs >= 0 && folder.lastRunMs >= folder.firstRunMs)
                folders[path] = std::move(folder);
        }
    }
    readJournals(folders, generation);
    return true;
}

void MonitoringState::readJournals(Folders& folders, std::optional<qint64> generation) const
{
    // Its lines name no save: all of them are later than the file.
    readJournal(folders, m_filePath + kOldEndsJournalSuffix, std::nullopt);
    readJournal(folders, journalPath(), generation);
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
        if (entry.isEmpty() || (generation && number(entry, key::generation) != *generation))
            continue;
        const QByteArray folder =
            QByteArray::fromBase64(entry.value(key::folder).toString().toLatin1());
        if (skip != nullptr && skip->contains(folder))
            continue;
        const QByteArray archive =
            QByteArray::fromBase64(entry.value(key::archive).toString().toLatin1());
        // No event: an end in FILE.finished. An event of a later version is passed over.
        const QString event = entry.value(key::event).toString();
        if (event == key::eventTaken) {
            if (const auto taken = keyFromHex(entry.value(key::archiveKey)))
                remember(folders, folder, *taken, archive, number(entry, key::at));
        } else if (event == key::eventFinished || !entry.contains(key::event)) {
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
        m_newerVersion = 0;
        this->read(read, fileGeneration, &why, &unreadable, &m_newerVersion);
        // Replaced, yet kept for whoever wants to see what it was.
        if (unreadable)
            setAside(&why, true);
        adopt(std::move(read));
    } else {
        readJournal(m_folders, journalPath(), m_generation, &m_mine);
    }
    // What this version does not know of it would be lost: it is left to the version that
    // wrote it, and what this copy takes goes on into the journal meanwhile.
    if (m_newerVersion > kFormatVersion) {
        *problem = QStringLiteral("%1 was written by a later version of the program (format %2, "
                                  "this one knows %3); it is left as it is")
                       .arg(m_filePath)
                       .arg(m_newerVersion)
                       .arg(kFormatVersion);
        return false;
    }
    QSaveFile file(m_filePath);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        *problem = QStringLiteral("%1 cannot be written: %2").arg(m_filePath, file.errorString());
        return false;
    }
    const qint64 generation = fileGeneration + 1;
    file.write('{' + nameColon(key::version) + QByteArray::number(kFormatVersion) + ',' +
               nameColon(key::generation) + QByteArray::number(generation) + ',' +
               nameColon(key::folders) + '[');
    bool firstFolder = true;
    for (const auto& [path, record] : m_folders) {
        QJsonObject object;
        putPath(object, path);
        object.insert(key::firstRun, double(record.firstRunMs));
        object.insert(key::lastRun, double(record.lastRunMs));
        object.insert(key::coveredFrom, double(record.coveredFromMs));
        object.insert(key::kinds, record.kinds);
        QJsonArray unfinished;
        for (const QByteArray& archive : record.unfinished) {
            QJsonObject entry;
            putPath(entry, archive);
            unfinished.append(entry);
        }
        object.insert(key::unfinished, unfinished);
        // The taken archives, thousands after a burst, go straight into the file after the
        // rest, without a second copy of them as a document.
        QByteArray text = QJsonDocument(object).toJson(QJsonDocument::Compact);
        text.chop(1); // the closing brace
        if (!std::exchange(firstFolder, false))
            file.write(",");
        file.write(text + ',' + nameColon(key::taken) + '[');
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
    QFile::remove(m_filePath + kOldEndsJournalSuffix);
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
    const ArchiveKey takenKey = archiveKey(archive);
    m_mine.insert(folder);
    remember(m_folders, folder, takenKey, archive.path, nowMs);
    // Monitoring runs now, so what this run took before the look-back is no longer needed. What
    // an earlier run took waits for refresh(): a catch-up may still be reporting it.
    Folder& record = m_folders[folder];
    if (nowMs - record.prunedMs >= kPruneSpacingMs) {
        record.lastRunMs = std::max(record.lastRunMs, nowMs);
        prune(record, record.lastRunMs - kRememberedMs, record.beganMs, nowMs);
    }
    appendToJournal(QJsonObject{
        {QString(key::event), QString(key::eventTaken)},
        {QString(key::folder), base64(folder)},
        {QString(key::archive), base64(archive.path)},
        {QString(key::archiveKey), keyToHex(takenKey)},
        {QString(key::at), double(nowMs)},
    });
}

void MonitoringState::finished(const QByteArray& folder, const QByteArray& path)
{
    forget(m_folders, folder, path);
    appendToJournal(QJsonObject{
        {QString(key::event), QString(key::eventFinished)},
        {QString(key::folder), base64(folder)},
        {QString(key::archive), base64(path)},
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
    entry.insert(key::generation, double(m_generation));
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
