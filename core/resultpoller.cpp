#include "resultpoller.h"

#include "checksum.h"
#include "exchangefiles.h"
#include "filehelpers.h"
#include "wholefile.h"

namespace corvanta {

QStringList ResultPoller::poll(QString& lastChecksum)
{
    if (lastChecksum.isEmpty()) {
        // Start-up or a restart: whatever was taken belongs to an earlier watcher.
        m_offset = 0;
        m_takenChecksum.clear();
        m_lastSize = -1;
        if (!pathExists(m_path))
            return {};
        const QByteArray bytes = readFileBytes(m_path);
        if (bytes.isEmpty())
            return {};
        QStringList lines = take(bytes);
        lastChecksum = checksumText(bytes);
        return lines;
    }

    // One read serves both the checksum and the lines, so they always describe the same bytes.
    const QByteArray bytes = readFileBytes(m_path);
    const QString checksum = checksumText(bytes);
    // The size guards against two different contents that happen to share a checksum.
    if (checksum == lastChecksum && bytes.size() == m_lastSize)
        return {};
    QStringList lines = take(bytes);
    lastChecksum = checksum;
    return lines;
}

QStringList ResultPoller::take(const QByteArray& bytes)
{
    m_lastSize = bytes.size();
    // UTF-16 text is taken in its UTF-8 form, so the offset counts the same units every tick.
    const auto first = bytes.isEmpty() ? 0 : static_cast<unsigned char>(bytes.front());
    const QByteArray text =
        (first == 0xFF || first == 0xFE) ? decodeWholeFile(bytes).toUtf8() : bytes;

    if (text.size() < m_offset ||
        checksumText(QByteArrayView(text).first(m_offset)) != m_takenChecksum) {
        m_offset = 0;
        m_takenChecksum.clear();
    }
    const QByteArrayView fresh = QByteArrayView(text).sliced(m_offset);
    const exchange::CompleteLines complete =
        exchange::takeCompleteLines(std::string_view(fresh.data(), std::size_t(fresh.size())));
    m_offset += qsizetype(complete.consumed);
    m_takenChecksum = checksumText(QByteArrayView(text).first(m_offset));

    QStringList lines;
    for (const std::string& line : complete.lines) {
        if (!line.empty())
            lines.append(QString::fromUtf8(line.data(), qsizetype(line.size())));
    }
    return lines;
}

} // namespace corvanta
