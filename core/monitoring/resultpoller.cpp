/*
 * Takes new report lines from a file that grows between ticks, and keeps its place in it. poll()
 * compares device, inode and size with the last tick, then reads from slightly before m_offset so
 * that m_takenTail can be compared with what the file holds now; a mismatch leads to a read from
 * the start. m_offset counts the bytes of complete lines taken, while m_sizeSeen also counts an
 * unfinished line behind them.
 */
#include "resultpoller.h"

#include "checksum.h"
#include "exchangefiles.h"
#include "pathstatus.h"
#include "runtimeerror.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::core {

namespace {

// Enough to tell a rewritten file from the one that was read.
constexpr qsizetype kTailKept = 64;

// Reads [offset, offset + length) of file; throws when it cannot.
QByteArray readRange(int file, qint64 offset, qint64 length, const QString& path)
{
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    qsizetype done = 0;
    // One read may give fewer bytes than asked for, so the loop goes on until the range is full or
    // the file ends.
    while (done < bytes.size()) {
        const qint64 n = readAt(file, bytes.data() + done, bytes.size() - done, offset + done);
        if (n < 0)
            throw RuntimeError(QStringLiteral("Cannot read \"%1\": %2")
                                   .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        if (n == 0)
            break; // cut meanwhile: the next tick sees the new size
        done += n;
    }
    bytes.truncate(done);
    return bytes;
}

} // namespace

void ResultPoller::forget()
{
    m_device = 0;
    m_inode = 0;
    m_sizeSeen = -1;
    m_offset = 0;
    m_takenTail.clear();
}

QList<QByteArray> ResultPoller::poll(QString& lastChecksum)
{
    // Start-up or a restart: whatever was taken belongs to an earlier watcher.
    if (lastChecksum.isEmpty())
        forget();

    std::string refusal;
    const base::FileDescriptor file = exchange::openExchangeFile(
        QFile::encodeName(m_path).toStdString(), exchange::ExchangeAccess::Read, refusal);
    if (!file) {
        if (errno != ENOENT)
            throw RuntimeError(QStringLiteral("Cannot read \"%1\": %2")
                                   .arg(m_path, QString::fromStdString(refusal)));
        if (!lastChecksum.isEmpty())
            lastChecksum = QStringLiteral("0");
        forget();
        return {};
    }
    struct stat st
    {
    };
    if (::fstat(file.get(), &st) != 0)
        throw RuntimeError(QStringLiteral("Cannot read \"%1\": %2")
                               .arg(m_path, QString::fromLocal8Bit(std::strerror(errno))));
    const qint64 size = st.st_size;
    const bool sameFile = st.st_dev == m_device && st.st_ino == m_inode;
    // Nothing appended: the idle tick reads nothing at all.
    if (sameFile && size == m_sizeSeen)
        return {};

    // m_takenTail holds the last min(64, m_offset) bytes taken, so this is never negative. With
    // m_offset 1000 and size 1100 the read covers 936 to 1100: 64 bytes to compare and 100 new
    // ones.
    qint64 from = m_offset - m_takenTail.size();
    QByteArray bytes;
    if (sameFile && size >= m_offset) {
        bytes = readRange(file.get(), from, size - from, m_path);
        if (!bytes.startsWith(m_takenTail)) {
            bytes.clear();
            m_offset = 0;
        } else {
            bytes.remove(0, m_takenTail.size());
        }
    } else {
        m_offset = 0;
    }
    if (m_offset == 0) {
        m_takenTail.clear();
        bytes = readRange(file.get(), 0, size, m_path);
    }
    // Stored only after the reads, which may throw: a failed tick must not make the next one look
    // idle.
    m_device = st.st_dev;
    m_inode = st.st_ino;
    // Built from the bytes read, not from st_size: after a short read the two differ, and the next
    // tick reads again.
    m_sizeSeen = m_offset + bytes.size();
    if (bytes.isEmpty())
        return {};

    const exchange::CompleteLines complete =
        exchange::takeCompleteLines(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    const qsizetype consumed = qsizetype(complete.consumed);
    m_takenTail = QByteArray(m_takenTail + bytes.first(consumed)).right(kTailKept);
    // If 80 of 100 new bytes are complete lines, m_offset goes from 1000 to 1080 while m_sizeSeen
    // is 1100; the other 20 are read again once the size changes.
    m_offset += consumed;
    lastChecksum = checksumText(bytes);

    QList<QByteArray> lines;
    for (const std::string& line : complete.lines) {
        if (!line.empty())
            lines.append(QByteArray(line.data(), qsizetype(line.size())));
    }
    return lines;
}

} // namespace corvanta::core
