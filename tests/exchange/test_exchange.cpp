/*
 * Pins down the text lines and files through which the front end and its helpers pass work to each
 * other. Where a line has both a writer and a reader, the tests send values through both and
 * expect them back unchanged, and literal strings fix the exact bytes as well. Readers are also
 * given lines they must refuse. One test works on real files in a scratch folder under /tmp and
 * checks which of them may be opened at all.
 */
#include "exchangefiles.h"
#include "extractorprotocol.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace corvanta::exchange;

// The flag follows the last bar, 1 with subfolders and 0 without. The folder is neither trimmed
// nor normalised: a closing slash and a leading blank both stay.
TEST(WatchList, LineKeepsFolderAsWritten)
{
    EXPECT_EQ(formatWatchListLine("/in/", false), "/in/|0");
    EXPECT_EQ(formatWatchListLine(" /a b", true), " /a b|1");
}

TEST(WatchList, ReadingRules)
{
    struct Case
    {
        const char* line;
        bool present;
        const char* folder;
        bool subfolders;
    };
    // The line is cut at its last bar, whatever follows it, and only an exact "1" there turns
    // subfolders on: "/in|1|junk" gives the folder "/in|1" without subfolders, and "1 " with a
    // blank is not "1". With no bar the whole line is the folder. A line of blanks alone is no
    // entry, but blanks around a folder belong to it.
    const Case cases[] = {
        {"", false, "", false},         {"    ", false, "", false},
        {"/in|1", true, "/in", true},   {"/in|0", true, "/in", false},
        {"/in|2", true, "/in", false},  {"/in|1|junk", true, "/in|1", false},
        {"/a|b|1", true, "/a|b", true}, {"/a|b|c|0", true, "/a|b|c", false},
        {"/a|b|", true, "/a|b", false}, {" /in |1", true, " /in ", true},
        {"/in", true, "/in", false},    {"/in|yes", true, "/in", false},
        {"/in|1 ", true, "/in", false}, {"/in|", true, "/in", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto entry = parseWatchListLine(c.line);
        // Rows with no entry end here, so their folder and flag are never compared.
        ASSERT_EQ(entry.has_value(), c.present);
        if (entry) {
            EXPECT_EQ(entry->folder, c.folder);
            EXPECT_EQ(entry->subfolders, c.subfolders);
        }
    }
}

// This works because the writer always adds a flag: "/x|1" without subfolders becomes "/x|1|0",
// and cutting at the last bar gives "/x|1" back. Were the flag left out when it is 0, that folder
// would read as "/x" with subfolders.
TEST(WatchList, FoldersWithBarsComeBackWhole)
{
    // What the front end writes, the watcher reads back: Linux allows "|" in names.
    for (const char* folder : {"/in", "/a|b", "/a|b|c", "/x|1", "|", "/ends in bar|"}) {
        for (const bool subfolders : {false, true}) {
            SCOPED_TRACE(std::string(folder) + (subfolders ? " with subfolders" : ""));
            const auto entry = parseWatchListLine(formatWatchListLine(folder, subfolders));
            ASSERT_TRUE(entry.has_value());
            EXPECT_EQ(entry->folder, folder);
            EXPECT_EQ(entry->subfolders, subfolders);
        }
    }
}

TEST(WatchList, SplitsAtAnyLineEnd)
{
    // CR LF counts as one line end, and a lone CR or LF as one each, so the two CRs after b
    // enclose the empty third line. Empty text gives no lines, not one empty line.
    const std::vector<std::string> expected{"a", "b", "", "c", "d"};
    EXPECT_EQ(splitAnyLineEnds("a\r\nb\r\rc\nd"), expected);
    EXPECT_TRUE(splitAnyLineEnds("").empty());
}

// A slash is added only where the folder does not already end in one, so the root "/" gives
// "/a.zip" and not "//a.zip".
TEST(Report, OneSeparatorBetweenFolderAndItem)
{
    EXPECT_EQ(formatReportLine("/in", "a.zip"), "/in/a.zip");
    EXPECT_EQ(formatReportLine("/in/", "a.zip"), "/in/a.zip");
    EXPECT_EQ(formatReportLine("/in", "sub/deep/a.zip"), "/in/sub/deep/a.zip");
    EXPECT_EQ(formatReportLine("/", "a.zip"), "/a.zip");
}

TEST(Report, OnlyCompleteLinesAreTaken)
{
    const auto taken = takeCompleteLines("/in/a.zip\r\n/in/b.zip\r\n/in/c.z");
    EXPECT_EQ(taken.lines, (std::vector<std::string>{"/in/a.zip", "/in/b.zip"}));
    // Each whole line is 9 bytes of path and 2 of CR LF, so two take 22. The unfinished "/in/c.z"
    // is not counted, which lets a caller keep it and go on from there once more has arrived.
    EXPECT_EQ(taken.consumed, 22u);
    // A lone CR or LF stays inside a line; so does a CR still waiting for its LF.
    const auto partial = takeCompleteLines("/in/x\ny.zip\r");
    EXPECT_TRUE(partial.lines.empty());
    EXPECT_EQ(partial.consumed, 0u);
}

// A skipped item's line stays one line whatever its name holds, and gives back the very bytes
// of the name; a line that is not one of ours gives nothing.
TEST(SkipLine, NamesComeBackWholeOnOneLine)
{
    // The third name holds a real backslash followed by n, which must not come back as a line
    // feed, so the backslash itself has to be escaped too. The byte \xe9 is not valid UTF-8 here:
    // names are treated as bytes, not as text.
    const std::string names[] = {"/in/a\nb.zip", "/in/\r\n.zip", "/in/back\\slash\\n.zip",
                                 "/in/sub\n/x.zip", "/in/caf\xe9 \t.zip"};
    for (const auto& name : names) {
        for (const auto reason : {SkipReason::LineBreak, SkipReason::SymbolicLink,
                                  SkipReason::NamedPipe, SkipReason::NotAFile}) {
            SCOPED_TRACE(name);
            const std::string line = formatSkipLine(reason, name);
            EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
            // The reader must take the line bare or with either line end, and must not count that
            // end as part of the name.
            for (const std::string& written : {line, line + "\n", line + "\r\n"}) {
                const auto item = parseSkipLine(written);
                ASSERT_TRUE(item.has_value()) << written;
                EXPECT_EQ(item->reason, reason);
                EXPECT_EQ(item->path, name);
            }
        }
    }
    // The round trip above would still pass if writer and reader changed together; this literal
    // holds the form itself still.
    EXPECT_EQ(formatSkipLine(SkipReason::SymbolicLink, "/in/l\n.zip"),
              "CorvantaWrapper skipped: symbolic-link /in/l\\n.zip");

    // In turn: another kind of message, no reason word, nothing at all, an unknown reason, no
    // path, an escape the writer never makes, and a backslash with nothing after it.
    for (const char* other :
         {"CorvantaWrapper notice: /in is on a network file system",
          "CorvantaWrapper skipped: /in/a.zip",
          "CorvantaWrapper skipped: ", "CorvantaWrapper skipped: broken /in/a.zip",
          "CorvantaWrapper skipped: named-pipe ", "CorvantaWrapper skipped: named-pipe /in/a\\.zip",
          "CorvantaWrapper skipped: named-pipe /in/a.zip\\"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(parseSkipLine(other).has_value());
    }
}

TEST(Files, PathsAndClosingOrder)
{
    EXPECT_EQ(filePath("/tmp/c", kWatchListName), "/tmp/c/watchlist.txt");
    const auto order = closingDeletionOrder();
    // The size is asserted first because the indexing below would be undefined on a shorter list.
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order[0], kStopMarkerName);
    EXPECT_EQ(order[1], kWatchListName);
    EXPECT_EQ(order[2], kResultName);
    // Helpers run from where they are installed: closing leaves them alone.
    EXPECT_TRUE(helpersInTemporaryFolder().empty());
}

// Every way a planted name could redirect or stall an exchange file, opened each way: only a
// regular file of this user is ever read, cut or appended to, and the target stays untouched.
TEST(Files, OnlyARegularFileOfTheUserIsOpened)
{
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char scratch[] = "/tmp/exchange-open-XXXXXX";
    ASSERT_NE(::mkdtemp(scratch), nullptr);
    const std::string dir = scratch;
    const std::string victim = dir + "/victim";
    {
        corvanta::base::FileDescriptor made(::open(victim.c_str(), O_WRONLY | O_CREAT, 0600));
        ASSERT_EQ(::write(made.get(), "keep", 4), 4);
    }
    // The target is a regular file of this user, so a refusal can only come from the link itself;
    // a check that followed the link would let it pass.
    const std::string link = dir + "/link";
    ASSERT_EQ(::symlink(victim.c_str(), link.c_str()), 0);
    // A plain blocking open of a pipe waits until the other end is opened too. Nobody opens it
    // here, so an openExchangeFile that waited would hang the test.
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir + "/folder";
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    const std::string other = dir + "/other";
    // Only root can give a file to another user, so this case joins the list only then. Otherwise
    // the path is never created, and the unlink at the end finds nothing.
    const bool root = ::geteuid() == 0;
    if (root) {
        corvanta::base::FileDescriptor made(::open(other.c_str(), O_WRONLY | O_CREAT, 0666));
        ASSERT_EQ(::fchown(made.get(), 65534, 65534), 0);
    }

    struct Case
    {
        std::string path;
        std::string reason;
    };
    std::vector<Case> refused{{link, link + " is a symbolic link"},
                              {fifo, fifo + " is not a regular file"},
                              {folder, folder + " is not a regular file"}};
    if (root)
        refused.push_back({other, other + " belongs to another user"});
    // The order matters for "fresh": it does not exist when Read is tried, so that open may fail;
    // Append must then create it, and Replace finds it there.
    for (const auto access :
         {ExchangeAccess::Read, ExchangeAccess::Append, ExchangeAccess::Replace}) {
        for (const Case& planted : refused) {
            // A new string for each round, so that a reason left over from the round before cannot
            // satisfy the comparison.
            std::string error;
            const corvanta::base::FileDescriptor file =
                openExchangeFile(planted.path, access, error);
            EXPECT_FALSE(file) << planted.path;
            EXPECT_EQ(error, planted.reason);
        }
        std::string error;
        EXPECT_TRUE(openExchangeFile(dir + "/fresh", access, error) ||
                    access == ExchangeAccess::Read)
            << error;
    }
    // The zeroed buffer is longer than the 4 bytes expected, so the text stays terminated for the
    // string comparison. Had Replace followed the link and cut the target, the read would give 0.
    char kept[8] = {};
    corvanta::base::FileDescriptor check(::open(victim.c_str(), O_RDONLY));
    EXPECT_EQ(::read(check.get(), kept, sizeof kept), 4);
    EXPECT_STREQ(kept, "keep");

    std::string error;
    EXPECT_FALSE(openExchangeFile(dir + "/missing", ExchangeAccess::Read, error));
    // A missing file must leave ENOENT in errno, which tells it from one that was refused. It is
    // read right after the call, since later calls may overwrite it.
    EXPECT_EQ(errno, ENOENT);
    // rmdir removes only an empty folder, so the files inside have to go first.
    for (const auto& name : {victim, link, fifo, other, dir + "/fresh"})
        ::unlink(name.c_str());
    ::rmdir(folder.c_str());
    ::rmdir(dir.c_str());
}

// The failures the front end acts on are told by their phrases, of the archive as a whole or, in
// the summary, of the first failed entry, whatever that entry is called.
TEST(ExtractorProtocol, FailureIsToldByItsPhrase)
{
    struct Case
    {
        const char* reason;
        ExtractorFailure failure;
    };
    // A phrase counts only in its place. The entry "a: b.txt" holds a colon itself, so cutting at
    // the first one would miss the phrase behind it. "wrong passwords.txt" merely begins like a
    // phrase, and the word "encrypted" inside another reason is not enough. The longer "wrong
    // password, or damaged data" must not be taken for the plain "wrong password".
    const Case cases[] = {
        {"encrypted; no password given", ExtractorFailure::NoPasswordGiven},
        {"1 of 2 entries could not be extracted (first: docs/a.txt: encrypted; no password "
         "given)",
         ExtractorFailure::NoPasswordGiven},
        {"2 of 3 entries could not be extracted (first: a: b.txt: wrong password)",
         ExtractorFailure::WrongPassword},
        {"1 of 2 entries could not be extracted (first: a.txt: wrong password, or damaged data)",
         ExtractorFailure::WrongPasswordOrDamaged},
        {"not enough free space: the archive needs 3 MB, only 1 MB free",
         ExtractorFailure::NotEnoughFreeSpace},
        // Only the archive as a whole lacks space; an entry named so is no such failure.
        {"1 of 1 entries could not be extracted (first: not enough free space: bad CRC)",
         ExtractorFailure::Other},
        {"1 of 1 entries could not be extracted (first: x.bin: unsupported: an encrypted "
         "Deflate64 entry of more than 4 GB)",
         ExtractorFailure::Other},
        {"wrong passwords.txt: bad CRC", ExtractorFailure::Other},
        {"", ExtractorFailure::Other},
    };
    for (const Case& c : cases)
        EXPECT_EQ(extractorFailureOf(c.reason), c.failure) << c.reason;
    EXPECT_TRUE(isPasswordFailure(ExtractorFailure::WrongPasswordOrDamaged));
    EXPECT_FALSE(isPasswordFailure(ExtractorFailure::NotEnoughFreeSpace));
}

// What the extractor writes, the front end reads back; anything else is no progress.
TEST(ExtractorProtocol, ProgressLinesComeBackAsWritten)
{
    // 3221225472 is above 2147483647, the largest signed 32-bit number, so a total kept in a
    // 32-bit int anywhere on the way would not come back whole.
    const std::string line = formatProgressLine(5, 3221225472);
    EXPECT_EQ(line, "PROGRESS 5 3221225472");
    const auto parsed = parseProgressLine(line + "\r\n");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->done, 5);
    EXPECT_EQ(parsed->total, 3221225472);
    // Exactly two numbers with single blanks are taken. Also refused are more done than the total,
    // as in 3 of 2, and a number too large for 64 bits, which must not wrap round to some other
    // total.
    for (const char* other : {"PROGRESS 5", "PROGRESS  5 10", "PROGRESS 5 10 11", "PROGRESSS 1 2",
                              "PROGRESS 3 2", "PROGRESS 1 99999999999999999999", ""})
        EXPECT_FALSE(parseProgressLine(other)) << other;
}
