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
        if (!FileExists(m_path))
            return {};
        const QByteArray bytes = ReadFileBytes(m_path);
        if (bytes.isEmpty())
            return {};
        QStringList lines = take(bytes);
        lastChecksum = ChecksumText(bytes);
        return lines;
    }

    // One read serves both the checksum and the lines, so they always describe the same bytes.
    const QByteArray bytes = ReadFileBytes(m_path);
    const QString checksum = ChecksumText(bytes);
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
        (first == 0xFF || first == 0xFE) ? DecodeWholeFile(bytes).toUtf8() : bytes;

    if (text.size() < m_offset ||
        ChecksumText(QByteArrayView(text).first(m_offset)) != m_takenChecksum) {
        m_offset = 0;
        m_takenChecksum.clear();
    }
    const QByteArrayView fresh = QByteArrayView(text).sliced(m_offset);
    const exchange::CompleteLines complete =
        exchange::takeCompleteLines(std::string_view(fresh.data(), std::size_t(fresh.size())));
    m_offset += qsizetype(complete.consumed);
    m_takenChecksum = ChecksumText(QByteArrayView(text).first(m_offset));

    QStringList lines;
    for (const std::string& line : complete.lines) {
        if (!line.empty())
            lines.append(QString::fromUtf8(line.data(), qsizetype(line.size())));
    }
    return lines;
}

} // namespace corvanta
