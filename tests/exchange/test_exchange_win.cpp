// The exchange files on Windows: UTF-8 names beyond the ANSI code page, lines in UTF-8 without
// a byte-order mark ended by CR LF, appends that never overwrite each other, and nothing but a
// regular file of the user opened.

#include "exchangefiles.h"
#include "widetext_win.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <io.h>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using namespace corvanta::exchange;

namespace {

std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

class WindowsExchangeFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() /
                ("corvanta-exchange-win-" + std::to_string(::GetCurrentProcessId()));
        fs::create_directories(m_dir);
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }
    // The path as the programs pass it: UTF-8 bytes.
    std::string pathOf(const fs::path& name) const
    {
        return corvanta::base::fromWide((m_dir / name).wstring());
    }
    fs::path m_dir;
};

bool writeText(const corvanta::base::FileDescriptor& file, std::string_view text)
{
    return ::_write(file.get(), text.data(), static_cast<unsigned>(text.size())) ==
           static_cast<int>(text.size());
}

} // namespace

TEST(WindowsExchange, PlatformNames)
{
    EXPECT_EQ(pathSeparator(), '\\');
    EXPECT_EQ(filePath("C:\\Temp", kWatchListName), "C:\\Temp\\watchlist.txt");
    EXPECT_EQ(watcherExecutableName(), "CorvantaWrapper.exe");
    EXPECT_EQ(extractorExecutableName(), "Unzip.exe");
    // Run from the program's own folder: nothing executable is ever written into TEMP.
    EXPECT_TRUE(helpersInTemporaryFolder().empty());
}

// Two descriptors appending to one result file (the watcher and a second one) keep every line
// whole, in UTF-8 with CR LF and no byte-order mark; Replace then cuts it.
TEST_F(WindowsExchangeFiles, LinesOfEveryScriptAreAppendedWholeAndReplaced)
{
    // "Привет", "日本", "Ü": outside any one ANSI code page.
    const std::string name =
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82-\xE6\x97\xA5\xE6\x9C\xAC"
        "-\xC3\x9C.txt";
    const std::string path = pathOf(fs::u8path(name));
    std::string error;
    const auto first = openExchangeFile(path, ExchangeAccess::Append, error);
    ASSERT_TRUE(first) << error;
    const auto second = openExchangeFile(path, ExchangeAccess::Append, error);
    ASSERT_TRUE(second) << error;
    const std::string line = "C:\\In\\\xE6\x97\xA5\xE6\x9C\xAC.zip" + std::string(kLineEnd);
    ASSERT_TRUE(writeText(first, line));
    ASSERT_TRUE(writeText(second, "C:\\In\\b.zip\r\n"));
    ASSERT_TRUE(writeText(first, "C:\\In\\c.zip\r\n"));
    EXPECT_TRUE(fs::exists(m_dir / fs::u8path(name))) << "the name is the UTF-8 one, not ANSI";
    EXPECT_EQ(readAll(m_dir / fs::u8path(name)), line + "C:\\In\\b.zip\r\nC:\\In\\c.zip\r\n");

    const auto read = openExchangeFile(path, ExchangeAccess::Read, error);
    ASSERT_TRUE(read) << error;
    char start[3] = {};
    ASSERT_EQ(::_read(read.get(), start, 3), 3);
    EXPECT_NE(std::string(start, 3), "\xEF\xBB\xBF");

    const auto replaced = openExchangeFile(path, ExchangeAccess::Replace, error);
    ASSERT_TRUE(replaced) << error;
    ASSERT_TRUE(writeText(replaced, "ok"));
    EXPECT_EQ(readAll(m_dir / fs::u8path(name)), "ok");
}

TEST_F(WindowsExchangeFiles, OnlyARegularFileIsOpened)
{
    fs::create_directory(m_dir / "folder");
    const std::string folder = pathOf("folder");
    for (const auto access :
         {ExchangeAccess::Read, ExchangeAccess::Append, ExchangeAccess::Replace}) {
        std::string error;
        EXPECT_FALSE(openExchangeFile(folder, access, error));
        EXPECT_EQ(error, folder + " is not a regular file");
    }
    std::string error;
    const std::string missing = pathOf("missing");
    EXPECT_FALSE(openExchangeFile(missing, ExchangeAccess::Read, error));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(error.rfind(missing + ": ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(m_dir / "missing")) << "reading never creates";

    // Wine makes no link (CreateSymbolicLinkW "succeeds" and leaves nothing): the link case is
    // shown on a real Windows only.
    const fs::path link = m_dir / "link";
    ::CreateSymbolicLinkW(link.wstring().c_str(), (m_dir / "folder").wstring().c_str(),
                          SYMBOLIC_LINK_FLAG_DIRECTORY |
                              SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
    const DWORD attributes = ::GetFileAttributesW(link.wstring().c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        GTEST_SKIP() << "no symbolic link could be made here (Wine makes none)";
    EXPECT_FALSE(openExchangeFile(pathOf("link"), ExchangeAccess::Append, error));
    EXPECT_EQ(error, pathOf("link") + " is a symbolic link");
}
