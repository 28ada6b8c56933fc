/*
 * Answers the link maker's questions with single system calls relative to a folder handle, none of
 * which follows a link in the last component.
 */
#include "libarchive/linkfiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::extractor {

unsigned leafType(int folder, const std::string& leaf)
{
    struct stat st
    {
    };
    // The mask drops the permission bits; no file type is 0, which leaves 0 free to mean failure.
    return fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? st.st_mode & S_IFMT : 0;
}

unsigned pathType(int root, const std::string& path)
{
    return leafType(root, path);
}

int makeHardLink(int fromFolder, const std::string& fromLeaf, int folder, const std::string& leaf)
{
    return linkat(fromFolder, fromLeaf.c_str(), folder, leaf.c_str(), 0);
}

int removeLeaf(int folder, const std::string& leaf)
{
    return unlinkat(folder, leaf.c_str(), 0);
}

void setLinkTime(int folder, const std::string& leaf, int64_t mtime)
{
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(mtime), 0}};
    utimensat(folder, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

} // namespace corvanta::extractor
