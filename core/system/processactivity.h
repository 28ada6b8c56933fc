#pragma once

// What a running process is doing, as far as the system tells: processor time used and bytes
// written, so a decoder caught in an endless loop can be told from one that is slow.

#include <QString>
#include <QtGlobal>
#include <optional>

namespace corvanta::core {

struct ProcessActivity
{
    qint64 processorTime = 0; // in the system's ticks; only its growth counts
    qint64 bytesWritten = 0;  // through write calls; mapped output does not count
};

// Nothing when the process is gone or the system does not tell.
std::optional<ProcessActivity> processActivity(qint64 processId);

// The name of a signal that ended a process ("Segmentation fault"), for the user.
QString signalName(int signal);

} // namespace corvanta::core
