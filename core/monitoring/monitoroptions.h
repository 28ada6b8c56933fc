#pragma once

// Every choice the monitor works by, filled at once by whoever runs it (the window from its
// store, the program without a window from its store and command line) and handed over in
// one call. The defaults are those of the settings table.

#include "archivekinds.h"
#include "extractiondestination.h"
#include "scanchoice.h"
#include "settingstable.h"

#include <QString>
#include <QStringList>
#include <chrono>

namespace corvanta::core {

struct MonitorOptions
{
    // Each its own watch-list line; the first is Monitor::folder().
    QStringList folders;
    bool includeSubfolders = settings::kSub.defaultValue;
    ExtractionMode mode = settings::kOption.defaultValue;
    QString otherFolder; // where IntoOtherFolder extracts
    bool moveToTrash = settings::kTrashArchive.defaultValue;
    bool extractNested = settings::kExtractNested.defaultValue;
    WatchedKinds kinds = settings::kTypes.defaultValue;
    std::chrono::seconds missingPartWait = settings::kMissingPartWait.defaultValue;
    ScanChoice scan;
    bool catchUp = settings::kCatchUp.defaultValue;
    QString nameEncoding; // empty: told from the names
};

} // namespace corvanta::core
