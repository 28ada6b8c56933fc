#pragma once

// Every stored setting, one row each: its key as Pelmorin.ini spells it (stored files and the
// README rely on those names and on the stored texts, so neither may change), the value when
// it is absent, how its text reads and how a value is written. StoredChoices reads and writes
// through these rows alone. A new setting is a row here (with a reader and writer in
// settingtext where none of those fits) and a field of MonitorOptions.

#include "archivekinds.h"
#include "extractiondestination.h"
#include "scanchoice.h"

#include <QString>
#include <chrono>
#include <optional>

namespace corvanta::core {

template <typename T> struct Setting
{
    QString key;
    T defaultValue;
    // Nothing when the text cannot be read: the default applies.
    std::optional<T> (*parse)(const QString& text);
    QString (*write)(const T& value);
    // Why a text that cannot be read is worth telling (key, settings file, text); null: the
    // default applies without a word, as for values other tools leave.
    QString (*problem)(const QString& key, const QString& filePath, const QString& text) = nullptr;
};

// How stored texts read and are written, shared by the rows.
namespace settingtext {
std::optional<QString> asStored(const QString& text);
QString writtenAsIs(const QString& value);
// "On" alone is on; written as "On" or "Off".
std::optional<bool> onAlone(const QString& text);
// On unless "Off" in any case.
std::optional<bool> onUnlessOff(const QString& text);
QString onOrOff(const bool& on);
// True or False in any case, or a number (true unless zero; "0.0" is zero).
std::optional<bool> trueFalseOrNumber(const QString& text);
QString oneOrZero(const bool& on);
QString typeMismatch(const QString& key, const QString& filePath, const QString& text);
std::optional<ExtractionMode> optionMode(const QString& text);
QString optionText(const ExtractionMode& mode);
std::optional<WatchedKinds> watchedKinds(const QString& text);
QString watchedKindsText(const WatchedKinds& kinds);
std::optional<std::chrono::seconds> wholeSeconds(const QString& text);
QString secondsText(const std::chrono::seconds& seconds);
QString scanWhenProblem(const QString& key, const QString& filePath, const QString& text);
QString intervalText(const double& seconds);
QString intervalProblem(const QString& key, const QString& filePath, const QString& text);
QString codePageOrAuto(const QString& codePage);
} // namespace settingtext

namespace settings {
using namespace settingtext;

// The watched folder, as stored, untrimmed.
inline const Setting<QString> kFolders{QStringLiteral("Folders"), QString(), asStored, writtenAsIs};
// "1" (and absent) a new subfolder per archive; anything else, an empty value included, the
// archive's own folder. Written as "1" or "2". kExtractInto on overrides it (IntoOtherFolder)
// and leaves it as it was, so an older copy reading the file still finds one of the two.
inline const Setting<ExtractionMode> kOption{QStringLiteral("Option"), ExtractionMode::NewSubfolder,
                                             optionMode, optionText};
// True or False in any case, or a number; absent: true. Anything else is told and gives true.
// Written as "1" or "0".
inline const Setting<bool> kSub{QStringLiteral("Sub"), true, trueFalseOrNumber, oneOrZero,
                                typeMismatch};
// "Windows Startup": load at login; "Minimized": start in the system tray; "Monitoring": on at
// the last close, so that an automatic start resumes it.
inline const Setting<bool> kWindowsStartup{QStringLiteral("Windows Startup"), false, onAlone,
                                           onOrOff};
inline const Setting<bool> kMinimized{QStringLiteral("Minimized"), false, onAlone, onOrOff};
inline const Setting<bool> kMonitoring{QStringLiteral("Monitoring"), false, onAlone, onOrOff};
// "zip" (any case) to watch ZIP archives alone; "all", anything else or absent: every
// recognised kind.
inline const Setting<WatchedKinds> kTypes{QStringLiteral("Types"), WatchedKinds::All, watchedKinds,
                                          watchedKindsText};
// Seconds a split set may go without a new part before it fails; absent or no number: an hour.
inline const Setting<std::chrono::seconds> kMissingPartWait{
    QStringLiteral("Missing Part Wait"), std::chrono::hours(1), wholeSeconds, secondsText};
// Looking at folders where notification is blind: "auto", "always" or "never"; and how
// often, in seconds (scanchoice.h). A value that cannot be used is told.
inline const Setting<QString> kScan{QStringLiteral("Scan"), ScanChoice{}.when, parseScanWhen,
                                    writtenAsIs, scanWhenProblem};
inline const Setting<double> kScanInterval{QStringLiteral("ScanInterval"),
                                           ScanChoice{}.intervalSeconds, parseScanInterval,
                                           intervalText, intervalProblem};
// "Off" in any case: archives that arrived while monitoring was not running are left alone
// when it resumes by itself; anything else, or absent, they are extracted first.
inline const Setting<bool> kCatchUp{QStringLiteral("Catch Up"), true, onUnlessOff, onOrOff};
// "On" extracts into the folder of kExtractIntoFolder (a new subfolder per archive there),
// whatever kOption says.
inline const Setting<bool> kExtractInto{QStringLiteral("Extract Into"), false, onAlone, onOrOff};
inline const Setting<QString> kExtractIntoFolder{QStringLiteral("Extract Into Folder"), QString(),
                                                 asStored, writtenAsIs};
// The code page of ZIP names without the UTF-8 flag ("CP866", "CP932" ...); "auto", absent or
// no code page's name: told from the names (empty). Written as given, or "auto". No control of
// its own in the window.
inline const Setting<QString> kNameEncoding{QStringLiteral("Name Encoding"), QString(),
                                            nameEncodingFromText, codePageOrAuto};
// "On" moves an archive extracted in full to the trash; anything else off.
inline const Setting<bool> kTrashArchive{QStringLiteral("Trash Archive"), false, onAlone, onOrOff};
// "Off" in any case: archives found inside extracted archives are left as files; anything
// else, or absent, they are extracted in turn.
inline const Setting<bool> kExtractNested{QStringLiteral("Extract Nested"), true, onUnlessOff,
                                          onOrOff};

} // namespace settings

} // namespace corvanta::core
