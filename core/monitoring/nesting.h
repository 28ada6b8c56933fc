#pragma once

// Archives found inside extracted archives. Each extraction is recorded with its destination
// and run time; an archive that appears below a destination while that extraction runs was
// written by it and is one level deeper. Nesting stops at a fixed depth, and at an archive
// identical to one it came out of, so a self-reproducing archive cannot fill the disk; and an
// archive and all those extracted from it share one budget of disk space, so a few kilobytes
// that hold copies of copies of a large file cannot fill it either.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace corvanta::core {

inline constexpr int kMaxNestingDepth = 8;

// The file system a folder lies on: bytes free for this user, and its whole size.
struct DiskSpace
{
    qint64 available = 0;
    qint64 total = 0;
};
// Where disk space is read from; nullopt when it cannot be told. Tests give a small disk.
using DiskSpaceSource = std::function<std::optional<DiskSpace>(const QString& folder)>;
std::optional<DiskSpace> systemDiskSpace(const QString& folder);
// What the archives found inside extracted ones leave free of a disk of this size: the smaller
// of 1 GiB and 5 % of it.
qint64 nestingDiskReserve(qint64 total);
// Why an archive inside outerArchive is not extracted once their budget is spent.
QString nestingBudgetSpent(const QString& outerArchive);

// What an archive that arrived by itself and every archive extracted from it, at any depth,
// may write together: the free space when it began, less the disk's reserve.
struct NestingBudget
{
    QString outerArchive;
    qint64 left = 0; // charged with what each of its extractions took when it ends
    qint64 reserve = 0;
    // Told once, by the first archive it stopped; the rest of the tree fails silently.
    bool spentTold = false;
};

struct ExtractionRecord
{
    QString archive;
    QString destination;
    std::shared_ptr<ExtractionRecord> parent; // the extraction that wrote this archive
    int depth = 0;                            // 0 for an archive that arrived by itself
    QDateTime started;
    QDateTime ended; // invalid while running
    qint64 size = -1;
    QByteArray hash; // of the archive's bytes, taken when first needed
    // Shared by the whole tree; null where the disk space could not be told.
    std::shared_ptr<NestingBudget> budget;
    std::optional<qint64> availableBefore; // at the destination, when it began
};

class NestingTracker
{
public:
    // An archive an extraction writes is reported within a poll or two of being closed; an
    // extraction that ended longer ago than this has had all its reports taken, and keeping
    // it would cost memory per archive for as long as the program runs.
    static constexpr std::chrono::milliseconds kEndedRecordKept{10000};

    explicit NestingTracker(std::chrono::milliseconds endedRecordKept = kEndedRecordKept)
        : m_endedRecordKept(endedRecordKept)
    {
    }

    void setDiskSpaceSource(DiskSpaceSource source) { m_diskSpace = std::move(source); }

    // The extraction that wrote archivePath, or null when it arrived by itself.
    std::shared_ptr<ExtractionRecord> parentOf(const QString& archivePath) const;

    // Why archivePath (written by parent) must not be extracted; empty when it may be.
    QString refusal(const QString& archivePath,
                    const std::shared_ptr<ExtractionRecord>& parent) const;

    // Records an extraction that starts now.
    std::shared_ptr<ExtractionRecord> begin(const QString& archive, const QString& destination,
                                            std::shared_ptr<ExtractionRecord> parent);
    // Charges the tree's budget with what the extraction took of the disk.
    void end(const std::shared_ptr<ExtractionRecord>& record);

    // The most a nested extraction that began (record) may write: what its tree's budget has
    // left, and never into the disk's reserve; 0 when nothing. nullopt for an archive that
    // arrived by itself, which may use the whole free space as any other, and where the disk
    // space cannot be told.
    std::optional<qint64> writeLimit(const std::shared_ptr<ExtractionRecord>& record) const;

private:
    void forgetOldRecords(const QDateTime& now);

    // Newest first; only recent ones, since a nested archive is reported soon after its
    // extraction.
    std::deque<std::shared_ptr<ExtractionRecord>> m_records;
    std::chrono::milliseconds m_endedRecordKept;
    DiskSpaceSource m_diskSpace = systemDiskSpace;
};

} // namespace corvanta::core
