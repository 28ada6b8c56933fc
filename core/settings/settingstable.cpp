#include "settingstable.h"

#include <QLocale>

namespace corvanta::core {

namespace {

QString notWanted(const QString& key, const QString& filePath, const QString& text,
                  const QString& wanted)
{
    return QStringLiteral("the setting \"%1\" in %2 is \"%3\", not %4; the default applies")
        .arg(key, filePath, text, wanted);
}

} // namespace

namespace settingtext {

std::optional<QString> asStored(const QString& text)
{
    return text;
}

QString writtenAsIs(const QString& value)
{
    return value;
}

std::optional<bool> onAlone(const QString& text)
{
    return text == QStringLiteral("On");
}

std::optional<bool> onUnlessOff(const QString& text)
{
    return text.compare(QStringLiteral("Off"), Qt::CaseInsensitive) != 0;
}

QString onOrOff(const bool& on)
{
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

std::optional<bool> trueFalseOrNumber(const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0)
        return true;
    if (trimmed.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0)
        return false;
    bool isNumber = false;
    const double number = QLocale::c().toDouble(trimmed, &isNumber);
    if (!isNumber)
        return std::nullopt;
    return number != 0.0;
}

QString oneOrZero(const bool& on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

QString typeMismatch(const QString& /*key*/, const QString& /*filePath*/, const QString& text)
{
    return QStringLiteral("Type mismatch: \"%1\" is neither a number nor True or False").arg(text);
}

std::optional<ExtractionMode> optionMode(const QString& text)
{
    return text == QStringLiteral("1") ? ExtractionMode::NewSubfolder : ExtractionMode::InFolder;
}

QString optionText(const ExtractionMode& mode)
{
    return mode == ExtractionMode::InFolder ? QStringLiteral("2") : QStringLiteral("1");
}

std::optional<std::chrono::seconds> wholeSeconds(const QString& text)
{
    bool isNumber = false;
    const qint64 seconds = text.trimmed().toLongLong(&isNumber);
    if (!isNumber || seconds < 0)
        return std::nullopt;
    return std::chrono::seconds(seconds);
}

QString secondsText(const std::chrono::seconds& seconds)
{
    return QString::number(seconds.count());
}

QString intervalText(const double& seconds)
{
    return QString::number(seconds, 'g', 10);
}

std::optional<WatchedKinds> watchedKinds(const QString& text)
{
    return watchedKindsFromSetting(text);
}

QString watchedKindsText(const WatchedKinds& kinds)
{
    return settingText(kinds);
}

QString scanWhenProblem(const QString& key, const QString& filePath, const QString& text)
{
    return notWanted(key, filePath, text, QStringLiteral("auto, always or never"));
}

QString intervalProblem(const QString& key, const QString& filePath, const QString& text)
{
    return notWanted(key, filePath, text, QStringLiteral("a number of seconds from 0.1 to 86400"));
}

QString codePageOrAuto(const QString& codePage)
{
    return codePage.isEmpty() ? QStringLiteral("auto") : codePage;
}

} // namespace settingtext

} // namespace corvanta::core
