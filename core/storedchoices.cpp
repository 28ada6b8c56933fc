/*
 * Turns the text kept in the settings store into typed choices and back. Nothing is cached here:
 * each getter asks the store again, and each setter passes on what the store's setValue returned,
 * so a caller can notice a failed write. On/Off switches are written through setOn and read
 * through isOn, except the two that default to on, which have a comparison of their own. Reading
 * the kinds, the name encoding, the wait and the looking is left to helper functions, paired here
 * with their keys.
 */
#include "storedchoices.h"

#include <QLocale>

namespace corvanta::core {

bool StoredChoices::hasFolder() const
{
    return m_store.contains(settingkeys::kFolders);
}

QString StoredChoices::folder(const QString& fallback) const
{
    return m_store.value(settingkeys::kFolders, fallback);
}

bool StoredChoices::setFolder(const QString& folder)
{
    return m_store.setValue(settingkeys::kFolders, folder);
}

ExtractionMode StoredChoices::extractionMode() const
{
    // Asked first, so it outranks "Option", which may still hold the choice made before.
    if (isOn(settingkeys::kExtractInto))
        return ExtractionMode::IntoOtherFolder;
    return m_store.value(settingkeys::kOption, QStringLiteral("1")) == QStringLiteral("1")
               ? ExtractionMode::NewSubfolder
               : ExtractionMode::InFolder;
}

bool StoredChoices::setExtractionMode(ExtractionMode mode)
{
    // "Option" keeps its own two values, so an older copy reading the file still finds one.
    if (mode == ExtractionMode::IntoOtherFolder)
        return setOn(settingkeys::kExtractInto, true);
    // "Option" is written first; if that fails, && stops and "Extract Into" stays as it was. The
    // latter is turned off only when its key exists, so a file that never used it does not gain
    // it. Going from IntoOtherFolder to InFolder, "Option" becomes "2", then "Extract Into"
    // becomes "Off".
    return m_store.setValue(settingkeys::kOption, mode == ExtractionMode::InFolder
                                                      ? QStringLiteral("2")
                                                      : QStringLiteral("1")) &&
           (!m_store.contains(settingkeys::kExtractInto) ||
            setOn(settingkeys::kExtractInto, false));
}

QString StoredChoices::otherFolder() const
{
    return m_store.value(settingkeys::kExtractIntoFolder);
}

bool StoredChoices::setOtherFolder(const QString& folder)
{
    return m_store.setValue(settingkeys::kExtractIntoFolder, folder);
}

bool StoredChoices::moveToTrash() const
{
    return isOn(settingkeys::kTrashArchive);
}

bool StoredChoices::setMoveToTrash(bool on)
{
    return setOn(settingkeys::kTrashArchive, on);
}

StoredValue<bool> StoredChoices::includeSubfolders() const
{
    if (!m_store.contains(settingkeys::kSub))
        return {true, {}};
    const QString text = m_store.value(settingkeys::kSub);
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QStringLiteral("True"), Qt::CaseInsensitive) == 0)
        return {true, {}};
    if (trimmed.compare(QStringLiteral("False"), Qt::CaseInsensitive) == 0)
        return {false, {}};
    bool isNumber = false;
    // The C locale reads a decimal point the same way whatever the user's language: "0.0" gives 0
    // and so false, "-1" gives true. A key that is present but empty is not a number, so it gives
    // true together with a problem.
    const double number = QLocale::c().toDouble(trimmed, &isNumber);
    if (!isNumber)
        return {true, QStringLiteral("Type mismatch: \"%1\" is neither a number nor True or False")
                          .arg(text)};
    return {number != 0.0, {}};
}

bool StoredChoices::setIncludeSubfolders(bool include)
{
    return m_store.setValue(settingkeys::kSub, include ? QStringLiteral("1") : QStringLiteral("0"));
}

WatchedKinds StoredChoices::watchedKinds() const
{
    return watchedKindsFromSetting(m_store.value(settingkeys::kTypes));
}

bool StoredChoices::setWatchedKinds(WatchedKinds kinds)
{
    return m_store.setValue(settingkeys::kTypes, settingText(kinds));
}

QString StoredChoices::nameEncoding() const
{
    return nameEncodingFromText(m_store.value(settingkeys::kNameEncoding)).value_or(QString());
}

bool StoredChoices::setNameEncoding(const QString& codePage)
{
    return m_store.setValue(settingkeys::kNameEncoding,
                            codePage.isEmpty() ? QStringLiteral("auto") : codePage);
}

std::chrono::seconds StoredChoices::missingPartWait() const
{
    return missingPartWaitFromSetting(m_store.value(settingkeys::kMissingPartWait));
}

LookingChoice StoredChoices::looking(QStringList* problems) const
{
    return lookingFromSettings(m_store, problems);
}

bool StoredChoices::setLookingWhen(const QString& when)
{
    return m_store.setValue(settingkeys::kScan, when);
}

bool StoredChoices::setLookingInterval(double seconds)
{
    // Ten significant digits, with a point in every locale: 2.5 is stored as "2.5", a third as
    // "0.3333333333".
    return m_store.setValue(settingkeys::kScanInterval, QString::number(seconds, 'g', 10));
}

bool StoredChoices::isOn(const QString& key) const
{
    // An exact match, case included: "on" reads as off.
    return m_store.value(key) == QStringLiteral("On");
}

bool StoredChoices::setOn(const QString& key, bool on)
{
    return m_store.setValue(key, on ? QStringLiteral("On") : QStringLiteral("Off"));
}

bool StoredChoices::loadAtLogin() const
{
    return isOn(settingkeys::kWindowsStartup);
}

bool StoredChoices::setLoadAtLogin(bool on)
{
    return setOn(settingkeys::kWindowsStartup, on);
}

bool StoredChoices::startInTray() const
{
    return isOn(settingkeys::kMinimized);
}

bool StoredChoices::setStartInTray(bool on)
{
    return setOn(settingkeys::kMinimized, on);
}

bool StoredChoices::monitoringWasOn() const
{
    return isOn(settingkeys::kMonitoring);
}

bool StoredChoices::setMonitoringWasOn(bool on)
{
    return setOn(settingkeys::kMonitoring, on);
}

bool StoredChoices::catchUp() const
{
    // Compared with "Off" rather than asked through isOn, so that an absent key or an unknown word
    // leaves it on.
    return m_store.value(settingkeys::kCatchUp)
               .compare(QStringLiteral("Off"), Qt::CaseInsensitive) != 0;
}

bool StoredChoices::setCatchUp(bool on)
{
    return setOn(settingkeys::kCatchUp, on);
}

bool StoredChoices::extractNested() const
{
    // The same rule as in catchUp: "off" disables it, "no" does not.
    return m_store.value(settingkeys::kExtractNested)
               .compare(QStringLiteral("Off"), Qt::CaseInsensitive) != 0;
}

bool StoredChoices::setExtractNested(bool on)
{
    return setOn(settingkeys::kExtractNested, on);
}

} // namespace corvanta::core
