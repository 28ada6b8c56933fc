#pragma once

// Every stored setting, one row each: its key as Pelmorin.ini spells it (stored files and the
// README rely on those names and on the stored texts, so neither may change), the value when
// it is absent, how its text reads and how a value is written. StoredChoices reads and writes
// through these rows alone; a new setting is a row here and a field of MonitorOptions.

#include "archivekinds.h"
#include "extractiondestination.h"
#include "lookingchoice.h"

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

namespace settings {

// The watched folder, as stored, untrimmed.
extern const Setting<QString> kFolders;
// "1" (and absent) a new subfolder per archive; anything else, an empty value included, the
// archive's own folder. Written as "1" or "2". kExtractInto on overrides it (IntoOtherFolder)
// and leaves it as it was, so an older copy reading the file still finds one of the two.
extern const Setting<ExtractionMode> kOption;
// True or False in any case, or a number (true unless zero; "0.0" is zero); absent: true.
// Anything else is told and gives true. Written as "1" or "0".
extern const Setting<bool> kSub;
// "On" is on, anything else off; written as "On" or "Off". "Windows Startup": load at login;
// "Minimized": start in the system tray; "Monitoring": on at the last close, so that an
// automatic start resumes it.
extern const Setting<bool> kWindowsStartup;
extern const Setting<bool> kMinimized;
extern const Setting<bool> kMonitoring;
// "zip" (any case) to watch ZIP archives alone; "all", anything else or absent: every
// recognised kind.
extern const Setting<WatchedKinds> kTypes;
// Seconds a split set may go without a new part before it fails; absent or no number: an hour.
extern const Setting<std::chrono::seconds> kMissingPartWait;
// Looking at folders where notification is blind: "auto", "always" or "never"; and how
// often, in seconds (lookingchoice.h). A value that cannot be used is told.
extern const Setting<QString> kScan;
extern const Setting<double> kScanInterval;
// "Off" in any case: archives that arrived while monitoring was not running are left alone
// when it resumes by itself; anything else, or absent, they are extracted first.
extern const Setting<bool> kCatchUp;
// "On" extracts into the folder of kExtractIntoFolder (a new subfolder per archive there),
// whatever kOption says.
extern const Setting<bool> kExtractInto;
extern const Setting<QString> kExtractIntoFolder;
// The code page of ZIP names without the UTF-8 flag ("CP866", "CP932" ...); "auto", absent or
// no code page's name: told from the names (empty). Written as given, or "auto". No control of
// its own in the window.
extern const Setting<QString> kNameEncoding;
// "On" moves an archive extracted in full to the trash; anything else off.
extern const Setting<bool> kTrashArchive;
// "Off" in any case: archives found inside extracted archives are left as files; anything
// else, or absent, they are extracted in turn.
extern const Setting<bool> kExtractNested;

} // namespace settings

} // namespace corvanta::core
