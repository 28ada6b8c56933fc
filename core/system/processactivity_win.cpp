#include "processactivity.h"

namespace corvanta::core {

std::optional<ProcessActivity> processActivity(qint64 processId)
{
    Q_UNUSED(processId);
    return std::nullopt;
}

QString signalName(int signal)
{
    return QStringLiteral("exception 0x%1").arg(quint32(signal), 8, 16, QLatin1Char('0'));
}

} // namespace corvanta::core
