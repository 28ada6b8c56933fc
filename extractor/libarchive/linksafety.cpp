#include "libarchive/linksafety.h"

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <vector>

namespace corvanta::extractor {

std::string linkText(const char* utf8, const char* raw)
{
    return utf8 != nullptr ? utf8 : raw != nullptr ? raw : std::string();
}

std::pair<std::string, std::string> splitPath(const std::string& path)
{
    const size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        return {std::string(), path};
    return {path.substr(0, cut), path.substr(cut + 1)};
}

std::string symlinkRefusal(int root, const std::string& linkPath, const std::string& target,
                           const std::set<std::string>& links)
{
    if (target.empty())
        return "symbolic link without a target, not created";
    if (target[0] == '/')
        return "symbolic link to an absolute path, not created";
    std::vector<std::string> stack;
    const std::string folder = splitPath(linkPath).first;
    for (size_t start = 0; !folder.empty() && start <= folder.size();) {
        const size_t cut = std::min(folder.find('/', start), folder.size());
        stack.push_back(folder.substr(start, cut - start));
        start = cut + 1;
    }
    bool throughLink = false;
    for (size_t start = 0; start <= target.size();) {
        const size_t cut = std::min(target.find('/', start), target.size());
        const std::string part = target.substr(start, cut - start);
        start = cut + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (throughLink)
                return "symbolic link through another link, not created";
            if (stack.empty())
                return "symbolic link pointing outside the folder, not created";
            stack.pop_back();
            continue;
        }
        stack.push_back(part);
        std::string sofar;
        for (const std::string& s : stack)
            sofar += (sofar.empty() ? "" : "/") + s;
        struct stat st
        {
        };
        if (links.count(sofar) != 0 ||
            (fstatat(root, sofar.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
            throughLink = true;
    }
    return {};
}

} // namespace corvanta::extractor
