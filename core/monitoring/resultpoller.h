#pragma once

// The poll of the result file. The watcher appends one line per report; each tick takes the
// complete lines (ended by CR LF) that arrived since the last one, in order, each exactly once.
// A tick reads only what was appended since the last one, so its cost does not grow with the
// number of reports the file already holds.

#include <QByteArray>
#include <QList>
#include <QString>
#include <sys/types.h>

namespace corvanta::core {

class ResultPoller
{
public:
    explicit ResultPoller(QString resultPath) : m_path(std::move(resultPath)) {}

    // One tick. lastChecksum is the window's LastChecksum: empty means nothing has been taken
    // since start-up or since the watcher was restarted, and then the file is read from its
    // start (only when it exists). Otherwise only the bytes appended since the last read are
    // read, and only when the file's size changed. A tick that reads stores the checksum of the
    // bytes it read; a missing file stores "0". A file that is another one now (deleted and
    // made again), shorter than what was taken, or whose last bytes taken changed has been
    // replaced and is read from its start. Empty lines are skipped; a last line without its
    // CR LF is still being written and is left for later. Lines are bytes: a name need not be
    // UTF-8. The file is opened as an exchange file (no link, a regular file of this user).
    // Throws RuntimeError when the file exists but cannot be read; nothing is taken then.
    QList<QByteArray> poll(QString& lastChecksum);

    // Takes the complete lines already in the file without giving them: they were reported to
    // an earlier run. lastChecksum is set as a tick that took them would set it.
    // Throws RuntimeError when the file exists but cannot be read.
    void skipExisting(QString& lastChecksum) { poll(lastChecksum); }

    const QString& path() const { return m_path; }

private:
    void forget();

    QString m_path;
    // Which file was read (device and inode), its size then, and how far lines were taken.
    dev_t m_device = 0;
    ino_t m_inode = 0;
    qint64 m_sizeSeen = -1;
    qint64 m_offset = 0;
    // The last bytes taken: a file rewritten in place no longer holds them.
    QByteArray m_takenTail;
};

} // namespace corvanta::core
