#include "scanchoice.h"

#include "exchangefiles.h"

namespace corvanta::core {

namespace {

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

std::optional<QString> parseScanWhen(const QString& text)
{
    for (const auto value : exchange::kScanValues) {
        if (text == fromView(value))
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
    return {fromView(exchange::kScanOption), choice.when, fromView(exchange::kScanIntervalOption),
            QString::number(choice.intervalSeconds, 'g', 10)};
}

} // namespace corvanta::core
