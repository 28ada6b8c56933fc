#pragma once

// The shapes a damaged file may take in place of a good one: cut short, random bytes, far too
// large, a folder, a named pipe, a link (to a good copy elsewhere), another user's. Shared by
// the tests of what reads such files.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::test {

inline const QList<QByteArray>& damagedFileShapes()
{
    static const QList<QByteArray> shapes{"truncated", "random bytes", "300 MB",        "a folder",
                                          "a FIFO",    "a symlink",    "another user's"};
    return shapes;
}

// Another user's file can be made only by root: without it that shape is not made.
inline bool canMakeDamagedShape(const QByteArray& shape)
{
    return shape != "another user's" || ::geteuid() == 0;
}

// Puts the shape at path, where good (the bytes of a good file) may lie now.
inline bool makeDamagedFile(const QString& path, const QByteArray& shape, const QByteArray& good)
{
    const QByteArray name = QFile::encodeName(path);
    QFile::remove(path);
    const auto write = [&](const QString& where, const QByteArray& bytes) {
        QFile file(where);
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
               file.write(bytes) == bytes.size();
    };
    if (shape == "truncated")
        return write(path, good.left(good.size() / 2));
    if (shape == "random bytes") {
        QByteArray bytes(4096, '\0');
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                              bytes.size() / 4);
        return write(path, bytes);
    }
    if (shape == "300 MB") // sparse: it takes no room
        return write(path, good) && ::truncate(name.constData(), 300LL << 20) == 0;
    if (shape == "a folder")
        return QDir().mkpath(path) && write(path + QStringLiteral("/inside"), good);
    if (shape == "a FIFO")
        return ::mkfifo(name.constData(), 0600) == 0;
    if (shape == "a symlink") {
        const QString target = path + QStringLiteral(".target");
        return write(target, good) && QFile::link(target, path);
    }
    if (shape == "another user's")
        return write(path, good) && ::chown(name.constData(), 65534, 65534) == 0;
    return false;
}

} // namespace corvanta::test
