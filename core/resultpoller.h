#pragma once

// The poll of the result file. The watcher appends one line per report; each tick takes the
// complete lines (ended by CR LF) that arrived since the last one, in order, each exactly once.

#include <QString>
#include <QStringList>

namespace corvanta {

class ResultPoller
{
public:
    explicit ResultPoller(QString resultPath) : m_path(std::move(resultPath)) {}

    // One tick. lastChecksum is the window's LastChecksum: empty means nothing has been taken
    // since start-up or since the watcher was restarted, and then the file is read from its
    // start (only when it exists). Otherwise the file is read only when its checksum (or its
    // size) differs. A tick that reads stores the checksum of the bytes it read, so a line
    // written meanwhile is seen by the next tick. A file that no longer starts with what was
    // taken has been replaced and is read from its start. Empty lines are skipped; a last line
    // without its CR LF is still being written and is left for later.
    // Throws RuntimeError when the file exists but cannot be read; nothing is taken then.
    QStringList poll(QString& lastChecksum);

    // Takes the complete lines already in the file without giving them: they were reported to
    // an earlier run. lastChecksum is set as a tick that took them would set it.
    // Throws RuntimeError when the file exists but cannot be read.
    void skipExisting(QString& lastChecksum) { poll(lastChecksum); }

    const QString& path() const { return m_path; }

private:
    QStringList take(const QByteArray& bytes);

    QString m_path;
    // Bytes (of the UTF-8 form) already taken, and the checksum of exactly those bytes.
    qsizetype m_offset = 0;
    QString m_takenChecksum;
    qsizetype m_lastSize = -1;
};

} // namespace corvanta
