/*
 * Turns the stored looking settings into a checked choice, and a choice into arguments for the
 * watcher. Reading starts from the defaults and checks each key by itself, so a bad interval
 * leaves a good mode in force. Values are checked only on parsing; writing the arguments checks
 * nothing again.
 */
#include "lookingchoice.h"

#include "exchangefiles.h"
#include "settingsstore.h"

namespace corvanta::core {

namespace {

QString fromView(std::string_view text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

// The match is exact: "Auto" or "auto " gives no value.
std::optional<QString> parseLookingWhen(const QString& text)
{
    for (const auto value : exchange::kScanValues) {
        if (text == fromView(value))
            return text;
    }
    return std::nullopt;
}

std::optional<double> parseLookingInterval(const QString& text)
{
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !(seconds >= 0.1 && seconds <= 86400))
        return std::nullopt;
    return seconds;
}

LookingChoice lookingFromSettings(const SettingsStore& settings, QStringList* problems)
{
    LookingChoice choice;
    // With a null problems the default applies without a message.
    const auto problem = [&](const QString& key, const QString& value, const QString& wanted) {
        if (problems)
            problems->append(QStringLiteral("the setting \"%1\" in %2 is \"%3\", not %4; the "
                                            "default applies")
                                 .arg(key, settings.filePath(), value, wanted));
    };
    if (settings.contains(settingkeys::kScan)) {
        const QString value = settings.value(settingkeys::kScan);
        if (const auto when = parseLookingWhen(value))
            choice.when = *when;
        else
            problem(settingkeys::kScan, value, QStringLiteral("auto, always or never"));
    }
    if (settings.contains(settingkeys::kScanInterval)) {
        const QString value = settings.value(settingkeys::kScanInterval);
        if (const auto seconds = parseLookingInterval(value))
            choice.intervalSeconds = *seconds;
        else
            problem(settingkeys::kScanInterval, value,
                    QStringLiteral("a number of seconds from 0.1 to 86400"));
    }
    return choice;
}

QStringList watcherLookingArguments(const LookingChoice& choice)
{
    // Ten significant digits keep 12345.678 whole, where the default six would pass 12345.7; 2.0
    // goes out as "2".
    return {fromView(exchange::kScanOption), choice.when, fromView(exchange::kScanIntervalOption),
            QString::number(choice.intervalSeconds, 'g', 10)};
}

} // namespace corvanta::core
