#pragma once

// The user's stored choices: the one place that knows the settings keys and how each stored
// value reads, so the window and the program without a window can never read the same file
// differently. Values are read from the store each time (the store reads the file once).

#include "archivekinds.h"
#include "extractiondestination.h"
#include "lookingchoice.h"
#include "settingsstore.h"

#include <QString>
#include <QStringList>
#include <chrono>

namespace corvanta::core {

// A stored value as read, and why it could not be read as stored (empty when it could). A
// value that cannot be read gives the default, so every reader goes on alike.
template <typename T> struct StoredValue
{
    T value;
    QString problem;
};

class StoredChoices
{
public:
    explicit StoredChoices(SettingsStore& store) : m_store(store) {}

    // "Folders": as stored, untrimmed; absent: fallback (the desktop folder).
    bool hasFolder() const;
    QString folder(const QString& fallback = {}) const;
    bool setFolder(const QString& folder);

    // "Option": "1" (and absent) a new subfolder per archive; anything else, an empty value
    // included, the archive's own folder. Stored as "1" or "2". "Extract Into" "On" makes it
    // another folder (IntoOtherFolder), leaving "Option" as it was.
    ExtractionMode extractionMode() const;
    bool setExtractionMode(ExtractionMode mode);
    // "Extract Into Folder": the other folder, as chosen; empty when none was.
    QString otherFolder() const;
    bool setOtherFolder(const QString& folder);

    // "Trash Archive": "On" moves an archive extracted in full to the trash; absent, off.
    bool moveToTrash() const;
    bool setMoveToTrash(bool on);

    // "Sub": True or False in any case, or a number (true unless zero; "0.0" is zero);
    // absent: true. Anything else cannot be read and gives true. Stored as "1" or "0".
    StoredValue<bool> includeSubfolders() const;
    bool setIncludeSubfolders(bool include);

    // "Types": "zip" (any case) watches ZIP archives alone; anything else, or absent, every
    // recognised kind. Stored as "zip" or "all".
    WatchedKinds watchedKinds() const;
    bool setWatchedKinds(WatchedKinds kinds);

    // "Missing Part Wait": seconds a split set may wait for a missing part before it fails;
    // absent or unreadable, an hour.
    std::chrono::seconds missingPartWait() const;

    // "Name Encoding": the code page of ZIP names without the UTF-8 flag, as
    // nameEncodingFromText reads it; empty (auto) when absent or unreadable. Stored as given, or
    // "auto".
    QString nameEncoding() const;
    bool setNameEncoding(const QString& codePage);

    // "Scan" (auto, always, never) and "ScanInterval" (seconds): looking at folders where
    // change notification is blind. A value that cannot be used is named in problems and its
    // default applies.
    LookingChoice looking(QStringList* problems) const;
    bool setLookingWhen(const QString& when);
    bool setLookingInterval(double seconds);

    // "Windows Startup", "Minimized" ("Start in system tray") and "Monitoring" (on at the last
    // close): "On" is on, anything else off. Stored as "On" or "Off".
    bool loadAtLogin() const;
    bool setLoadAtLogin(bool on);
    bool startInTray() const;
    bool setStartInTray(bool on);
    bool monitoringWasOn() const;
    bool setMonitoringWasOn(bool on);

    // "Catch Up": "Off" in any case turns it off; anything else, or absent, on. Stored as "On"
    // or "Off".
    bool catchUp() const;
    bool setCatchUp(bool on);

    // "Extract Nested": "Off" in any case leaves archives found inside extracted archives
    // alone; anything else, or absent, they are extracted in turn. Stored as "On" or "Off".
    bool extractNested() const;
    bool setExtractNested(bool on);

    // Where a store that failed could not write, for its message.
    QString filePath() const { return m_store.filePath(); }

private:
    bool isOn(const QString& key) const;
    bool setOn(const QString& key, bool on);

    SettingsStore& m_store;
};

} // namespace corvanta::core
