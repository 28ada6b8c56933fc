#include "nesting.h"

#include "exchangefiles.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace corvanta::core {

namespace {

constexpr std::size_t kRecordsKept = 4096;
// File times come from a coarse kernel clock that may lag ours by a tick.
constexpr qint64 kClockSlackMs = 100;

QByteArray hashOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file))
        return {};
    return hash.result();
}

bool isBelow(const QString& path, const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QChar separator = QLatin1Char(exchange::pathSeparator());
    const QString prefix = folder.endsWith(separator) ? folder : folder + separator;
    return path.size() > prefix.size() && path.startsWith(prefix);
}

QString folderOf(const QString& path)
{
    const qsizetype cut = path.lastIndexOf(QLatin1Char(exchange::pathSeparator()));
    return cut < 0 ? QString() : path.left(cut);
}

} // namespace

qint64 nestingDiskReserve(qint64 total)
{
    return std::min<qint64>(qint64(1) << 30, total / 20);
}

QString nestingBudgetSpent(const QString& outerArchive)
{
    return QStringLiteral("nested archives would write more than the free space allows (from %1)")
        .arg(outerArchive);
}

std::shared_ptr<ExtractionRecord> NestingTracker::parentOf(const QString& archivePath) const
{
    const QFileInfo info(archivePath);
    if (!info.exists())
        return {};
    // A written file's status-change time is when the extractor gave it its name.
    const QDateTime changed = info.metadataChangeTime();
    const QString folder = folderOf(archivePath);
    for (const auto& record : m_records) {
        if (record->archive == archivePath || !isBelow(archivePath, record->destination))
            continue;
        // Extracting into the archive's own folder: an archive beside it may have arrived
        // meanwhile by other means. Such a sibling cannot nest without end anyway: with no
        // overwriting, every level needs a new name from a finite archive.
        if (folder == folderOf(record->archive))
            continue;
        const QDateTime until =
            record->ended.isValid() ? record->ended : QDateTime::currentDateTime();
        if (changed >= record->started.addMSecs(-kClockSlackMs) &&
            changed <= until.addMSecs(kClockSlackMs))
            return record;
    }
    return {};
}

QString NestingTracker::refusal(const QString& archivePath,
                                const std::shared_ptr<ExtractionRecord>& parent) const
{
    if (!parent)
        return {};
    if (parent->depth + 1 > kMaxNestingDepth)
        return QStringLiteral("it lies more than %1 archives deep").arg(kMaxNestingDepth);
    const qint64 size = QFileInfo(archivePath).size();
    QByteArray hash;
    for (ExtractionRecord* ancestor = parent.get(); ancestor; ancestor = ancestor->parent.get()) {
        if (ancestor->size != size)
            continue;
        if (ancestor->hash.isEmpty())
            ancestor->hash = hashOf(ancestor->archive);
        if (hash.isEmpty())
            hash = hashOf(archivePath);
        if (!hash.isEmpty() && hash == ancestor->hash)
            return QStringLiteral("it is a copy of %1, which it came out of")
                .arg(ancestor->archive);
    }
    return {};
}

std::shared_ptr<ExtractionRecord> NestingTracker::begin(const QString& archive,
                                                        const QString& destination,
                                                        std::shared_ptr<ExtractionRecord> parent)
{
    auto record = std::make_shared<ExtractionRecord>();
    record->archive = archive;
    record->destination = destination;
    record->depth = parent ? parent->depth + 1 : 0;
    record->parent = std::move(parent);
    record->started = QDateTime::currentDateTime();
    record->size = QFileInfo(archive).size();
    if (const std::optional<DiskSpace> space = m_diskSpace(destination)) {
        record->availableBefore = space->available;
        if (!record->parent) {
            const qint64 reserve = nestingDiskReserve(space->total);
            record->budget = std::make_shared<NestingBudget>(
                NestingBudget{archive, space->available - reserve, reserve, false});
        }
    }
    if (record->parent)
        record->budget = record->parent->budget;
    forgetOldRecords(record->started);
    m_records.push_front(record);
    if (m_records.size() > kRecordsKept)
        m_records.pop_back();
    return record;
}

void NestingTracker::end(const std::shared_ptr<ExtractionRecord>& record)
{
    record->ended = QDateTime::currentDateTime();
    // What the disk lost meanwhile: what others wrote beside it counts too, which errs on
    // the side of the disk.
    if (record->budget && record->availableBefore) {
        if (const std::optional<DiskSpace> space = m_diskSpace(record->destination))
            record->budget->left -=
                std::max<qint64>(0, *record->availableBefore - space->available);
    }
    forgetOldRecords(record->ended);
}

std::optional<qint64>
NestingTracker::writeLimit(const std::shared_ptr<ExtractionRecord>& record) const
{
    if (!record->parent || !record->budget || !record->availableBefore)
        return std::nullopt;
    const NestingBudget& budget = *record->budget;
    return std::max<qint64>(0, std::min(budget.left, *record->availableBefore - budget.reserve));
}

void NestingTracker::forgetOldRecords(const QDateTime& now)
{
    // Newest first, and one at a time runs: the oldest lie at the back. A record still held
    // by a running or nested extraction lives on through that one's parent link.
    const QDateTime limit = now.addMSecs(-m_endedRecordKept.count());
    while (!m_records.empty() && m_records.back()->ended.isValid() &&
           m_records.back()->ended < limit)
        m_records.pop_back();
}

} // namespace corvanta::core
