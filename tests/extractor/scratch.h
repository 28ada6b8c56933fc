#pragma once

// What the extractor's tests share: a scratch folder removed with its owner, whole files read
// and written as bytes, and what a run of the extractor gave.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace corvanta::test {

struct TempDir
{
    TempDir()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "corvanta-extractor-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::filesystem::path path;
};

inline std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A finished run of the extractor: its status and what it wrote.
struct RunResult
{
    int code = -1;
    std::string out;
    std::string err;

    std::string lastErrLine() const
    {
        std::string text = err;
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        const size_t cut = text.rfind('\n');
        return cut == std::string::npos ? text : text.substr(cut + 1);
    }
};

} // namespace corvanta::test
