/*
 * Turns stored texts into the choices the monitor runs by, and a chosen extraction mode back into
 * texts. Rows are read through value(), or through valueTold() where an unreadable text is
 * reported to the caller. The extraction mode is spread over two rows, of which "Extract Into"
 * outranks "Option", so it has its own reader and writer.
 */
#include "storedchoices.h"

namespace corvanta::core {

bool StoredChoices::hasFolder() const
{
    return m_store.contains(settings::kFolders.key);
}

QString StoredChoices::folder(const QString& fallback) const
{
    return hasFolder() ? value(settings::kFolders) : fallback;
}

ExtractionMode StoredChoices::extractionMode() const
{
    if (value(settings::kExtractInto))
        return ExtractionMode::IntoOtherFolder;
    return value(settings::kOption);
}

bool StoredChoices::setExtractionMode(ExtractionMode mode)
{
    if (mode == ExtractionMode::IntoOtherFolder)
        return write(settings::kExtractInto, true);
    // "Option" goes first: if that write fails, "Extract Into" stays as it was. An absent "Extract
    // Into" already reads as off, so it is not added.
    return write(settings::kOption, mode) &&
           (!m_store.contains(settings::kExtractInto.key) || write(settings::kExtractInto, false));
}

ScanChoice StoredChoices::scan(QList<SettingProblem>* problems) const
{
    return {valueTold(settings::kScan, problems), valueTold(settings::kScanInterval, problems)};
}

MonitorOptions StoredChoices::monitorOptions(QList<SettingProblem>* problems) const
{
    MonitorOptions options;
    if (const QString stored = folder(); !stored.isEmpty())
        options.folders = QStringList{stored};
    options.includeSubfolders = valueTold(settings::kSub, problems);
    options.mode = extractionMode();
    options.otherFolder = value(settings::kExtractIntoFolder);
    options.moveToTrash = value(settings::kTrashArchive);
    options.extractNested = value(settings::kExtractNested);
    options.kinds = value(settings::kTypes);
    options.missingPartWait = value(settings::kMissingPartWait);
    options.scan = scan(problems);
    options.catchUp = value(settings::kCatchUp);
    options.nameEncoding = value(settings::kNameEncoding);
    return options;
}

} // namespace corvanta::core
