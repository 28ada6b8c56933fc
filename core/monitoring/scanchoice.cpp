/*
 * Checks the scan settings given as text and turns a choice into option and value pairs for the
 * watcher.
 */
#include "scanchoice.h"

#include "exchangefiles.h"
#include "qttext.h"

namespace corvanta::core {

std::optional<QString> parseScanWhen(const QString& text)
{
    for (const auto value : exchange::kScanValues) {
        if (text == qtText(value))
            return text;
    }
    return std::nullopt;
}

std::optional<double> parseScanInterval(const QString& text)
{
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !(seconds >= 0.1 && seconds <= 86400))
        return std::nullopt;
    return seconds;
}

QStringList watcherScanArguments(const ScanChoice& choice)
{
    return {qtText(exchange::kScanOption), choice.when, qtText(exchange::kScanIntervalOption),
            QString::number(choice.intervalSeconds, 'g', 10)};
}

} // namespace corvanta::core
