#include "catchup.h"

#include "exchangefiles.h"
#include "ownfile.h"

#include <QTimer>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::core {

namespace {

QString momentText(qint64 ms)
{
    return QStringLiteral("%1.%2").arg(ms / 1000).arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

// The moment named by the log's last line of an earlier run: its "Monitoring Stopped at"
// line, or the outcome or notice after it ("… was unzipped at …"), since each was written
// while monitoring ran. "Monitoring Started" lines are passed over: this run's own comes
// first. Nothing when no line names a moment.
std::optional<QDateTime> lastMomentInLog(const QString& path)
{
    constexpr qint64 kTail = 256 * 1024;
    const OwnFile file = openOwnFile(path);
    if (file.problem != OwnFile::Problem::None)
        return std::nullopt;
    const qint64 from = std::max<qint64>(0, qint64(file.status.st_size) - kTail);
    if (::lseek(file.fd.get(), off_t(from), SEEK_SET) < 0)
        return std::nullopt;
    QString problem;
    const std::optional<QByteArray> tail = readAtMost(file.fd.get(), kTail, &problem);
    if (!tail)
        return std::nullopt;
    const QList<QByteArray> lines = tail->split('\n');
    static const QByteArray kStarted = QByteArrayLiteral("Monitoring Started at");
    for (auto line = lines.crbegin(); line != lines.crend(); ++line) {
        if (line->startsWith(kStarted))
            continue;
        const QString text = QString::fromUtf8(*line).trimmed();
        // "… at MOMENT", "… at MOMENT: reason" (the time's own colons have no space after
        // them); "Monitoring Stopped at" has no space before the moment.
        for (qsizetype at = text.indexOf(QStringLiteral("at")); at >= 0;
             at = text.indexOf(QStringLiteral("at"), at + 2)) {
            QString when = text.mid(at + 2).trimmed();
            if (when.isEmpty() || !when.front().isDigit())
                continue;
            if (const qsizetype reason = when.indexOf(QStringLiteral(": ")); reason >= 0)
                when.truncate(reason);
            if (const QDateTime moment = dateTimeFromText(when); moment.isValid())
                return moment;
        }
    }
    return std::nullopt;
}

} // namespace

CatchUp::CatchUp(Clock clock, QObject* parent) : QObject(parent), m_clock(std::move(clock))
{
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(MonitoringState::kRefreshIntervalMs);
    // Between these saves, what is taken and finished goes to the state's journal at once.
    connect(m_refreshTimer, &QTimer::timeout, this, [this] {
        refreshAll();
        saveNow();
    });
}

CatchUp::~CatchUp() = default;

qint64 CatchUp::nowMs() const
{
    return m_clock().toMSecsSinceEpoch();
}

void CatchUp::setStateFile(const QString& path)
{
    m_state.reset();
    if (path.isEmpty())
        return;
    m_state = std::make_unique<MonitoringState>(path);
}

void CatchUp::load(bool resumed)
{
    QString problem;
    if (m_state->load(&problem)) {
        m_loadProblemTold.clear();
        return;
    }
    const auto modified = m_state->unreadableFileModifiedMs();
    // Read, but without its lock: nothing else is wrong.
    QString line = (modified ? QStringLiteral("The state file cannot be read at ")
                             : QStringLiteral("The state file cannot be locked at ")) +
                   dateTimeText(m_clock()) + QStringLiteral(": ") + problem +
                   (modified ? QString() : QStringLiteral("; it is read without the lock"));
    if (modified) {
        // The last moment monitoring is known to have run: what the log last names (to the
        // end of the second it names, so the archive that line told of is not taken again),
        // else the file's last change (a save, or whatever made it unreadable); never after
        // now.
        const std::optional<QDateTime> logged = lastMomentInLog(m_logFile);
        const qint64 since =
            std::min(logged ? logged->toMSecsSinceEpoch() + 999 : *modified, nowMs());
        m_state->catchUpUnknownFoldersSince(since);
        line += resumed && m_enabled
                    ? QStringLiteral("; archives changed since %1 are caught up on")
                          .arg(dateTimeText(QDateTime::fromMSecsSinceEpoch(since)))
                    : QStringLiteral("; it is started afresh");
    }
    // Told once while it stays the same.
    if (problem == m_loadProblemTold)
        return;
    m_loadProblemTold = problem;
    emit problemFound(line);
}

CatchUp::Beginning CatchUp::begin(const QList<QByteArray>& folders, bool resumed,
                                  const QString& kinds)
{
    Beginning beginning;
    m_counting.clear();
    if (!m_state)
        return beginning;
    // Another copy of the program may have run these folders since this one read the file.
    load(resumed);
    const qint64 now = nowMs();
    for (const QByteArray& folder : folders) {
        if (m_active.contains(folder) && !resumed)
            continue;
        const MonitoringState::Resumption resumption =
            m_state->begin(folder, now, resumed, kinds, m_enabled);
        for (const QByteArray& path : resumption.unfinished)
            beginning.unfinished.push_back({folder, path});
        if (resumption.catchUpSinceMs && m_enabled) {
            beginning.watcherArguments
                << QString::fromUtf8(exchange::kCatchUpOption.data(),
                                     qsizetype(exchange::kCatchUpOption.size()))
                << QString::fromUtf8(folder) + u'=' + momentText(*resumption.catchUpSinceMs);
            m_counting[folder] = {};
        }
    }
    const QList<QByteArray> ended = std::exchange(m_active, folders);
    m_refreshTimer->start();
    saveNow();
    for (const QByteArray& folder : ended) {
        if (!folders.contains(folder))
            m_state->letGo(folder);
    }
    return beginning;
}

bool CatchUp::take(const QByteArray& folder, const QByteArray& path)
{
    if (!m_state)
        return true;
    const ArchiveIdentity archive = archiveIdentity(path);
    const bool kept = !m_state->wasTaken(folder, archive);
    if (kept)
        m_state->taken(folder, archive, nowMs());
    countReport(folder, kept);
    return kept;
}

void CatchUp::retake(const QByteArray& folder, const QByteArray& path)
{
    if (!m_state)
        return;
    m_state->taken(folder, archiveIdentity(path), nowMs());
}

void CatchUp::finished(const QByteArray& folder, const QByteArray& path)
{
    if (!m_state)
        return;
    m_state->finished(folder, path);
}

bool CatchUp::takeWatcherLine(const QByteArray& line)
{
    const QByteArray prefix(exchange::kWatcherCatchUpPrefix.data(),
                            qsizetype(exchange::kWatcherCatchUpPrefix.size()));
    if (!line.startsWith(prefix))
        return false;
    // "N FOLDER"
    const QByteArray rest = line.mid(prefix.size()).chopped(line.endsWith('\n') ? 1 : 0);
    const qsizetype space = rest.indexOf(' ');
    bool isNumber = false;
    const qint64 count = rest.left(space).toLongLong(&isNumber);
    const QByteArray folder = rest.mid(space + 1);
    if (space > 0 && isNumber && m_counting.contains(folder)) {
        m_counting[folder].expected = count;
        finishCounting(folder);
    }
    return true;
}

void CatchUp::countReport(const QByteArray& folder, bool kept)
{
    const auto counting = m_counting.find(folder);
    if (counting == m_counting.end())
        return;
    counting->second.kept.push_back(kept);
    finishCounting(folder);
}

void CatchUp::finishCounting(const QByteArray& folder)
{
    const Counting& counting = m_counting.at(folder);
    if (!counting.expected || qint64(counting.kept.size()) < *counting.expected)
        return;
    qint64 found = 0;
    for (qint64 i = 0; i < *counting.expected; ++i)
        found += counting.kept[size_t(i)] ? 1 : 0;
    m_counting.erase(folder);
    // Nothing to catch up on is no news.
    if (found == 0)
        return;
    emit logLine(QStringLiteral("Catch-up at ") + dateTimeText(m_clock()) +
                 QStringLiteral(": %1 %2 arrived in %3 while it was not watched")
                     .arg(found)
                     .arg(found == 1 ? QStringLiteral("archive") : QStringLiteral("archives"),
                          QString::fromUtf8(folder)));
}

void CatchUp::end()
{
    if (!m_state || m_active.isEmpty())
        return;
    m_refreshTimer->stop();
    refreshAll();
    const QList<QByteArray> ended = std::exchange(m_active, {});
    m_counting.clear();
    saveNow();
    for (const QByteArray& folder : ended)
        m_state->letGo(folder);
}

void CatchUp::refreshAll()
{
    const qint64 now = nowMs();
    for (const QByteArray& folder : std::as_const(m_active))
        m_state->refresh(folder, now);
}

void CatchUp::saveNow()
{
    if (!m_state)
        return;
    QString problem;
    if (m_state->save(&problem)) {
        m_problemTold = false;
        return;
    }
    // Told once until it works again, where the user looks: monitoring goes on without it.
    if (!m_problemTold)
        emit problemFound(
            QStringLiteral("The state file cannot be written at ") + dateTimeText(m_clock()) +
            QStringLiteral(": ") + problem +
            QStringLiteral("; archives that arrive while the program is closed may not "
                           "be caught up"));
    m_problemTold = true;
}

} // namespace corvanta::core
