#include "processactivity.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <cstring>

namespace corvanta::core {

namespace {

QByteArray readProcFile(qint64 processId, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(processId).arg(QLatin1StringView(name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

} // namespace

std::optional<ProcessActivity> processActivity(qint64 processId)
{
    if (processId <= 0)
        return std::nullopt;
    // The command name in parentheses may hold spaces: the fields are counted after it.
    const QByteArray stat = readProcFile(processId, "stat");
    const qsizetype nameEnd = stat.lastIndexOf(')');
    if (nameEnd < 0)
        return std::nullopt;
    const QList<QByteArray> fields = stat.mid(nameEnd + 2).split(' ');
    // utime and stime are fields 14 and 15, the 12th and 13th after the name.
    if (fields.size() < 13)
        return std::nullopt;
    ProcessActivity activity;
    activity.processorTime = fields.at(11).toLongLong() + fields.at(12).toLongLong();
    // Readable for our own processes; without it only the progress lines tell of output.
    for (const QByteArray& line : readProcFile(processId, "io").split('\n')) {
        if (line.startsWith("wchar:"))
            activity.bytesWritten = line.mid(6).trimmed().toLongLong();
    }
    return activity;
}

QString signalName(int signal)
{
    const char* name = ::strsignal(signal);
    return name ? QString::fromLocal8Bit(name) : QStringLiteral("signal %1").arg(signal);
}

} // namespace corvanta::core
