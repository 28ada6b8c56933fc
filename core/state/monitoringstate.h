#pragma once

// What monitoring remembers across runs, so that nothing that arrives while the program is
// closed, or that it was told of before it died, is lost or extracted twice. Per watched folder:
// when monitoring of it first ran, the last moment it was known to run (kept fresh at least
// once a minute), the archives taken in the last minute or so, and those taken but not yet
// finished. Kept in one file of the XDG state folder, replaced as a whole at each save, so a
// crash at any moment leaves the previous or the new state, never a mix; what happens between
// saves (an archive taken, one finished) is appended at once to a journal beside it.
//
// Two copies of the program may run at once (each temporary folder has its own instance
// lock) and share the file. Each reads, merges and writes it under a lock on a file beside
// it, and replaces only the folders it has itself begun or changed: the other copy's
// folders, and what it journaled, stay as that copy wrote them.

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace corvanta::core {

// An archive as it was when taken: a file changed since (copied again, replaced) is another
// arrival. For the first part of a split set, the set as a whole: the size of all its parts
// there, the latest change of any of them.
struct ArchiveIdentity
{
    QByteArray path;
    qint64 size = -1;
    qint64 changeNs = -1; // change time, nanoseconds since the epoch
    bool operator==(const ArchiveIdentity&) const = default;
};

// The archive at path as it is now; size and change time -1 when it cannot be read.
ArchiveIdentity archiveIdentity(const QByteArray& path);

// What is remembered of a taken archive: a 128-bit digest of its identity, the same few bytes
// however long its path. Two identities sharing one is beyond any real chance.
struct ArchiveKey
{
    std::array<uchar, 16> bytes{};
    bool operator==(const ArchiveKey&) const = default;
};

ArchiveKey archiveKey(const ArchiveIdentity& archive);

inline size_t qHash(const ArchiveKey& key, size_t seed = 0) noexcept
{
    return qHashBits(key.bytes.data(), key.bytes.size(), seed);
}

class MonitoringState
{
public:
    // How far before the last moment monitoring ran a catch-up looks back: a report may come
    // after its archive's change (the quiet period, a writer still holding it), and the archives
    // taken in this span are remembered, so none is extracted twice.
    static constexpr qint64 kLookBackMs = 60'000;
    // Refreshed at least this often while monitoring runs.
    static constexpr int kRefreshIntervalMs = 60'000;
    // The version of the file's shape this program writes (the shape is described beside
    // its reading and writing). Earlier ones are read; a later one is read for what it shares
    // with this one and never overwritten.
    static constexpr int kFileFormatVersion = 2;

    // $XDG_STATE_HOME/corvanta-archive-watch/state.json, else ~/.local/state/...
    static QString defaultFilePath();

    explicit MonitoringState(QString filePath);

    const QString& filePath() const { return m_filePath; }

    // Reads the file and the journal beside it; a missing one is an empty state. The folders
    // this copy has begun or changed keep what it holds of them; the rest are taken as the
    // file has them now. False with problem set when it cannot be read or makes no sense (it
    // is then started afresh and replaced at the next save). A file of a later version is
    // read for what this one knows of it.
    bool load(QString* problem);
    // Replaces the file as a whole, with this copy's folders over the file as it is now, and
    // empties the journal. False with problem set when it cannot be written, or when a later
    // version wrote it: that one is left as it is.
    bool save(QString* problem);

    struct Resumption
    {
        // Catch up on archives changed at or after this moment (ms since the epoch); none when
        // the folder was never watched before (or afresh).
        std::optional<qint64> catchUpSinceMs;
        // Taken by an earlier run and never finished, in the order taken.
        std::vector<QByteArray> unfinished;
    };
    // Monitoring of folder begins now, watching the kinds named (any text). Resumed (not a
    // person's doing): what was missed is given back; else it starts afresh, forgetting what an
    // earlier run left. When other kinds were watched before, the look-back is left out: what
    // arrived while that run watched is not taken for a missed arrival. catchesUp: this run
    // takes what the resumption gives; a run that does not (--no-catch-up) still answers for
    // what changes from now on, and the look-back of the next one never reaches before it.
    Resumption begin(const QByteArray& folder, qint64 nowMs, bool resumed,
                     const QString& kinds = {}, bool catchesUp = true);

    // Whether archive, as it is now, was already taken (remembered for kLookBackMs at least).
    bool wasTaken(const QByteArray& folder, const ArchiveIdentity& archive) const;
    // The queue took the archive: remembered as taken and as unfinished. Also appended at once
    // to the journal: a burst need not rewrite the whole file for each archive, and after a
    // crash an archive extracted is still known as taken, one cut off as unfinished.
    void taken(const QByteArray& folder, const ArchiveIdentity& archive, qint64 nowMs);
    // Its extraction ended, whatever came of it; journaled the same way, so a crash never
    // extracts a finished one again.
    void finished(const QByteArray& folder, const QByteArray& path);
    // Monitoring of folder is known to run at nowMs; what was taken long enough before is
    // forgotten.
    void refresh(const QByteArray& folder, qint64 nowMs);

    // This copy no longer runs folder and has saved it: from now on the file's record of it is
    // taken, so a copy that runs it later is not overwritten with this one's.
    void letGo(const QByteArray& folder) { m_mine.erase(folder); }

    // The file's modification time (ms since the epoch) when the last load found it
    // unreadable: it is then kept aside as FILE.unreadable (told in the load's problem) and
    // replaced at the next save.
    std::optional<qint64> unreadableFileModifiedMs() const { return m_unreadableModifiedMs; }
    // The file was unreadable and sinceMs is the last moment monitoring is known to have run:
    // a resumed folder the state knows nothing of catches up from then.
    void catchUpUnknownFoldersSince(qint64 sinceMs) { m_unknownFoldersSinceMs = sinceMs; }

    // For tests and diagnostics.
    std::optional<qint64> lastRunMs(const QByteArray& folder) const;
    // How many taken archives of folder are remembered.
    qsizetype rememberedCount(const QByteArray& folder) const;

private:
    struct Folder
    {
        qint64 firstRunMs = 0;
        qint64 lastRunMs = 0;
        // The earliest change the last run answered for: where it began, or where its
        // catch-up began.
        qint64 coveredFromMs = 0;
        QString kinds;
        QHash<ArchiveKey, qint64> taken; // when each was taken
        std::vector<QByteArray> unfinished;
        qint64 beganMs = 0; // when this run began watching it (not kept)
        qint64 prunedMs = 0;
        bool recovered = false; // from the journal of a file that was unreadable (not kept)
    };

    using Folders = std::map<QByteArray, Folder>;
    // The state file as last read or written by this copy: when it is still so, no other copy
    // has saved since.
    struct FileStamp
    {
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = -1;
        bool operator==(const FileStamp&) const = default;
    };

    QString journalPath() const { return m_filePath + QStringLiteral(".journal"); }
    QString lockPath() const { return m_filePath + QStringLiteral(".lock"); }
    FileStamp fileStamp() const;
    class StateLock;
    enum class StateFolder
    {
        Leave,
        MakeIfMissing,
        Make,
    };
    // The lock, waited for unless another holder kept it too long a moment ago.
    StateLock takeLock(bool makeFolder);
    // The file and its journals as they are now, and the file's save count; call with the
    // lock held. unreadable: the file is there but cannot be read or makes no sense.
    // newerVersion: set to the file's version when it is later than this program's.
    bool read(Folders& folders, qint64& generation, QString* problem, bool* unreadable,
              int* newerVersion) const;
    // Notes the unreadable file's modification time and, when move, renames it to
    // FILE.unreadable, saying so in problem.
    void setAside(QString* problem, bool move);
    // The journal of ends the first format kept, then ours; lines naming another save than
    // generation, when given, are left out.
    void readJournals(Folders& folders, std::optional<qint64> generation) const;
    // Lines of the folders in skip, when given, are left out.
    static void readJournal(Folders& folders, const QString& path, std::optional<qint64> generation,
                            const std::set<QByteArray>* skip = nullptr);
    // This copy's folders over those read.
    void adopt(Folders read);
    // Under the lock, naming the save the file is at now (another copy may have saved).
    void appendToJournal(QJsonObject entry);
    static void remember(Folders& folders, const QByteArray& folder, const ArchiveKey& key,
                         const QByteArray& path, qint64 nowMs);
    static void forget(Folders& folders, const QByteArray& folder, const QByteArray& path);
    // Forgets what was taken before horizon, at or after takenSince.
    static void prune(Folder& record, qint64 horizon, qint64 takenSince, qint64 nowMs);

    QString m_filePath;
    // Counts the saves; journal lines name the one they follow, so a journal that outlived
    // the save that took it in (a crash before it was removed) is not read twice.
    qint64 m_generation = 0;
    FileStamp m_seen;
    // The file when m_generation was last taken from it for a journal line.
    FileStamp m_generationSeen;
    Folders m_folders;
    // Begun or changed by this copy: written by it, never taken from the file.
    std::set<QByteArray> m_mine;
    std::optional<qint64> m_unreadableModifiedMs;
    // The file's version when the last read found it later than this program's, else 0.
    int m_newerVersion = 0;
    std::optional<qint64> m_unknownFoldersSinceMs;
    std::chrono::steady_clock::time_point m_lockWaitAfter{};
    bool m_folderMadePrivate = false; // by this run
};

} // namespace corvanta::core
