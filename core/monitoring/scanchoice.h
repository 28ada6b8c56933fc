#pragma once

// Whether the watcher also looks at folders where change notification is blind (network
// shares, FUSE), and how often: the settings "Scan" (auto, always, never) and "ScanInterval"
// (seconds), the headless program's --scan and --scan-interval, passed on to the watcher.

#include <QString>
#include <QStringList>
#include <optional>

namespace corvanta::core {

struct ScanChoice
{
    QString when = QStringLiteral("auto");
    double intervalSeconds = 2.0;
    bool operator==(const ScanChoice&) const = default;
};

// The value as given when it is auto, always or never.
std::optional<QString> parseScanWhen(const QString& text);
// A number of seconds from 0.1 to 86400 (what the watcher accepts).
std::optional<double> parseScanInterval(const QString& text);

// The watcher's options for it.
QStringList watcherScanArguments(const ScanChoice& choice);

} // namespace corvanta::core
