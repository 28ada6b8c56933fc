/*
 * Prints a table of an archive's entries from its records alone, with no entry decoded: one row
 * for each record, then the sum of the sizes and the number of records.
 */
#include "common/entryname.h"
#include "common/process.h"
#include "extractor.h"
#include "reader.h"
#include "zip/ziparchive.h"
#include "zip/zipplan.h"

#include <ctime>
#include <iomanip>

namespace corvanta::extractor {

Result<void> listZipArchive(const std::string& path, std::ostream& out,
                            const std::string& nameEncoding)
{
    Result<OpenArchive> archive = openArchive(path);
    if (!archive)
        return Failure{archive.reason()};
    const std::vector<EntryRecord>& records = archive->records;
    out << "  Length      Date    Time    Name\n---------  ---------- -----   ----\n";
    uint64_t total = 0;
    // Named as extraction names them.
    const std::vector<Entry> entries = planEntries(records, nameEncoding);
    // Rows pair records[i] with entries[i], so planEntries must give one entry for each record, in
    // the same order.
    for (size_t i = 0; i < records.size(); ++i) {
        const EntryRecord& record = records[i];
        const time_t when = static_cast<time_t>(modificationTime(record));
        tm local{};
        localTime(when, local);
        char date[32];
        std::strftime(date, sizeof date, "%Y-%m-%d %H:%M", &local);
        // The width of 9 is a minimum: a size of ten digits is printed whole and pushes the rest
        // of its row along.
        out << std::setw(9) << record.size << "  " << date << "   " << entries[i].name << '\n';
        total += record.size;
    }
    out << "---------                     -------\n"
        << std::setw(9) << total << "                     " << records.size()
        << (records.size() == 1 ? " file\n" : " files\n");
    return {};
}

} // namespace corvanta::extractor
