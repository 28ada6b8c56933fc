#pragma once

// What the front end and the extractor (Unzip) agree on: the options the front end runs it
// with, the lines it reads back, the names of the files a stopped run may leave, the exit
// statuses, and the failures the front end acts on. Plain C++ (no Qt): the extractor links
// this too. Its usage text (Unzip --help) tells a person the same.

#include "archivenames.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::exchange {

// The options. Arguments may come on standard input instead (kExtractorArgumentsOnStdin), each
// ended by a NUL byte, so that names which are not UTF-8 pass unchanged.
inline constexpr std::string_view kExtractorDestinationOption = "-d";    // -d DIR
inline constexpr std::string_view kExtractorBeneathOption = "--beneath"; // --beneath BASE
inline constexpr std::string_view kExtractorOverwriteOption = "-o";
inline constexpr std::string_view kExtractorResumeOption = "--resume";
inline constexpr std::string_view kExtractorQuietOption = "-q";
inline constexpr std::string_view kExtractorListOption = "-l";
inline constexpr std::string_view kExtractorProgressOption = "--progress";
inline constexpr std::string_view kExtractorMaxBytesOption = "--max-bytes"; // --max-bytes N
inline constexpr std::string_view kExtractorArgumentsOnStdin = "--args-stdin";
// The passwords follow the arguments on standard input, after an empty record; never on the
// command line, which every user can read.
inline constexpr std::string_view kExtractorPasswordsOnStdin = "--passwords-stdin";
// --name-encoding CODEPAGE, or kExtractorNameEncodingAuto: told from the names.
inline constexpr std::string_view kExtractorNameEncodingOption = "--name-encoding";
inline constexpr std::string_view kExtractorNameEncodingAuto = "auto";
inline constexpr std::string_view kExtractorEndOfOptions = "--";

// With kExtractorProgressOption, lines "PROGRESS <bytes done> <bytes total>" on standard
// output, the last one with done equal to total.
inline constexpr std::string_view kExtractorProgressWord = "PROGRESS";
struct ExtractorProgress
{
    std::int64_t done = 0;
    std::int64_t total = 0;
};
// One progress line without its line end.
std::string formatProgressLine(std::uint64_t done, std::uint64_t total);
// A progress line, with or without its line end (LF or CR LF); nullopt for any other line and
// for numbers that make no sense (negative, done beyond total, beyond 64 bits).
std::optional<ExtractorProgress> parseProgressLine(std::string_view line);
// The summary on standard output, unless quiet: "Extracted 3 files and 1 folder to DIR".
inline constexpr std::string_view kExtractorSummaryPrefix = "Extracted ";
// A failure's reason is the last line on standard error: "ARCHIVE: reason" for the archive as
// a whole, else "N of M entries could not be extracted (first: ENTRY: reason)", ARCHIVE and
// ENTRY as given and as printable.
inline constexpr std::string_view kExtractorReasonSeparator = ": ";

// A file being written has the hidden name ".cvw<pid>-<n>.tmp" until it is complete where the
// folder cannot hold unnamed files; a run that was killed may leave such files.
inline constexpr std::string_view kExtractorTemporaryPrefix = ".cvw";
inline constexpr std::string_view kExtractorTemporarySuffix = ".tmp";

// How the extractor ends.
enum class ExtractorExit : int
{
    Success = 0,             // every entry extracted
    EntriesFailed = 1,       // some entries could not be extracted; the others were
    ArchiveUnreadable = 2,   // not a ZIP archive, incomplete, damaged or refused as a whole
    DestinationUnusable = 3, // the folder cannot be created, opened or written, or lacks space
    Usage = 4,               // wrong command line
    FilesKept = 5,           // files of that name already existed and were kept; the rest done
};

// The failures the front end acts on, each known by its phrase (kExtractorFailurePhrases).
enum class ExtractorFailure
{
    Other,
    NoPasswordGiven,        // encrypted, and no password given opens it (or none was given)
    WrongPassword,          // a password given passed the check, but not the data's
    WrongPasswordOrDamaged, // ZipCrypto's one-byte check passed, the data did not verify
    NotEnoughFreeSpace,     // the archive as a whole; the run stopped or never began
};

// The phrases (NUL-ended, as literals are). An entry's is its whole reason; the archive's
// starts its reason, details following.
inline constexpr std::string_view kNoPasswordGivenPhrase = "encrypted; no password given";
inline constexpr std::string_view kWrongPasswordPhrase = "wrong password";
inline constexpr std::string_view kWrongPasswordOrDamagedPhrase = "wrong password, or damaged data";
inline constexpr std::string_view kNotEnoughFreeSpacePhrase = "not enough free space";

struct ExtractorFailurePhrase
{
    ExtractorFailure failure;
    std::string_view phrase;
    // Whether an entry fails with it, so that the summary of failed entries tells it of its
    // first one; else only the archive as a whole does.
    bool ofEntries;
};

// Longer phrases before those they begin with.
inline constexpr ExtractorFailurePhrase kExtractorFailurePhrases[] = {
    {ExtractorFailure::NoPasswordGiven, kNoPasswordGivenPhrase, true},
    {ExtractorFailure::WrongPasswordOrDamaged, kWrongPasswordOrDamagedPhrase, true},
    {ExtractorFailure::WrongPassword, kWrongPasswordPhrase, true},
    {ExtractorFailure::NotEnoughFreeSpace, kNotEnoughFreeSpacePhrase, false},
};

// The failure a reason (the last line on standard error, without the archive in front) tells:
// by the phrase an archive's reason starts with, or the phrase that is the whole reason or
// follows the first failed entry's name in the summary.
ExtractorFailure extractorFailureOf(std::string_view reason);

// Whether a password could answer the failure: one was missing or wrong.
constexpr bool isPasswordFailure(ExtractorFailure failure)
{
    return failure == ExtractorFailure::NoPasswordGiven ||
           failure == ExtractorFailure::WrongPassword ||
           failure == ExtractorFailure::WrongPasswordOrDamaged;
}

// Whether the extractor decrypts archives of this format with the passwords it is given: ZIP
// (ZipCrypto and AES), 7z (AES-256, encrypted names too) and RAR (RAR 5, RAR 3/4). Others
// that are encrypted fail with NoPasswordGiven whatever it is given.
constexpr bool extractorTakesPasswords(base::ArchiveFormat format)
{
    return format == base::ArchiveFormat::Zip || format == base::ArchiveFormat::SevenZip ||
           format == base::ArchiveFormat::Rar;
}

} // namespace corvanta::exchange
