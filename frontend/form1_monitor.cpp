// The monitor switch, the restart of the watcher, the result poll and the extraction.

#include "form1.h"

#include <QString>

namespace corvanta {

void Form1::PushButton3_Click()
{
    // Monitor switch: not built yet.
}

void Form1::RestartMonitor()
{
    // Watcher restart: not built yet.
}

void Form1::Timer1_Timer()
{
    // Result poll: not built yet. Timer1 already ticks every 500 ms.
}

void Form1::UnzipFile(const QString& archivePath)
{
    Q_UNUSED(archivePath);
    // Extraction: not built yet.
}

} // namespace corvanta
