#pragma once

// Archives found inside extracted archives. Each extraction is recorded with its destination
// and run time; an archive that appears below a destination while that extraction runs was
// written by it and is one level deeper. Nesting stops at a fixed depth, and at an archive
// identical to one it came out of, so a self-reproducing archive cannot fill the disk.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <chrono>
#include <deque>
#include <memory>

namespace corvanta::core {

inline constexpr int kMaxNestingDepth = 8;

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

    // The extraction that wrote archivePath, or null when it arrived by itself.
    std::shared_ptr<ExtractionRecord> parentOf(const QString& archivePath) const;

    // Why archivePath (written by parent) must not be extracted; empty when it may be.
    QString refusal(const QString& archivePath,
                    const std::shared_ptr<ExtractionRecord>& parent) const;

    // Records an extraction that starts now.
    std::shared_ptr<ExtractionRecord> begin(const QString& archive, const QString& destination,
                                            std::shared_ptr<ExtractionRecord> parent);
    void end(const std::shared_ptr<ExtractionRecord>& record);

private:
    void forgetOldRecords(const QDateTime& now);

    // Newest first; only recent ones, since a nested archive is reported soon after its
    // extraction.
    std::deque<std::shared_ptr<ExtractionRecord>> m_records;
    std::chrono::milliseconds m_endedRecordKept;
};

} // namespace corvanta::core
