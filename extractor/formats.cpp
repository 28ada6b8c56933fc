#include "formats.h"

#include "filedescriptor.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <regex>
#include <sys/stat.h>
#include <unistd.h>

namespace extractor {

using corvanta::FileDescriptor;

namespace {

bool startsWith(const unsigned char* data, size_t size, std::string_view magic)
{
    return size >= magic.size() && std::memcmp(data, magic.data(), magic.size()) == 0;
}

bool endsWithNoCase(const std::string& text, std::string_view ending)
{
    return text.size() >= ending.size() &&
           std::equal(ending.begin(), ending.end(), text.end() - ending.size(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

bool isRegularFile(const std::string& path)
{
    struct stat st
    {
    };
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string numbered(unsigned number, size_t width)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*u", static_cast<int>(width), number);
    return text;
}

} // namespace

ArchiveFamily archiveFamily(const std::string& path)
{
    unsigned char head[512] = {};
    ssize_t size = 0;
    {
        // Never blocks on a FIFO put in an archive's place; whatever is not a regular file
        // goes to the ZIP reader, which refuses it with its reason.
        const FileDescriptor fd(
            ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st
        {
        };
        if (fd.valid() && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode))
            size = pread(fd.get(), head, sizeof head, 0);
    }
    const size_t n = size > 0 ? static_cast<size_t>(size) : 0;
    using namespace std::string_view_literals;
    for (const std::string_view magic :
         {"7z\xBC\xAF\x27\x1C"sv, "Rar!\x1A\x07"sv, "\x1F\x8B"sv, "BZh"sv,
          "\xFD"
          "7zXZ\0"sv,
          "\x28\xB5\x2F\xFD"sv, "\x04\x22\x4D\x18"sv}) {
        if (startsWith(head, n, magic))
            return ArchiveFamily::Libarchive;
    }
    if (n >= 262 && std::memcmp(head + 257, "ustar", 5) == 0)
        return ArchiveFamily::Libarchive;
    // Old tar headers carry no magic; their name tells them.
    if (!startsWith(head, n, "PK") && endsWithNoCase(path, ".tar"))
        return ArchiveFamily::Libarchive;
    return ArchiveFamily::Zip;
}

ArchiveParts archiveParts(const std::string& first)
{
    ArchiveParts parts;
    parts.paths.push_back(first);
    std::smatch match;
    static const std::regex partRar(R"(^(.*\.part)([0-9]+)(\.rar)$)", std::regex::icase);
    static const std::regex split7z(R"(^(.*\.7z\.)([0-9]+)$)", std::regex::icase);
    static const std::regex oldRar(R"(^(.*\.)(rar)$)", std::regex::icase);
    if (std::regex_match(first, match, partRar) || std::regex_match(first, match, split7z)) {
        const std::string prefix = match[1].str();
        const std::string digits = match[2].str();
        const std::string suffix = match.size() > 3 ? match[3].str() : std::string();
        parts.joined = suffix.empty();
        unsigned number = static_cast<unsigned>(std::stoul(digits));
        for (;;) {
            const std::string next = prefix + numbered(++number, digits.size()) + suffix;
            if (!isRegularFile(next))
                break;
            parts.paths.push_back(next);
        }
    } else if (std::regex_match(first, match, oldRar)) {
        // name.rar, then name.r00 ... name.r99, then name.s00 ...
        const std::string prefix = match[1].str();
        const bool upper = match[2].str()[0] == 'R';
        for (unsigned number = 0; number < ('z' - 'r' + 1) * 100; ++number) {
            const char letter = static_cast<char>((upper ? 'R' : 'r') + number / 100);
            const std::string next = prefix + letter + numbered(number % 100, 2);
            if (!isRegularFile(next))
                break;
            parts.paths.push_back(next);
        }
    }
    return parts;
}

} // namespace extractor
