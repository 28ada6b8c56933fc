#pragma once

// What the link maker asks of names in the destination's folders, one file per platform. Each
// folder is a handle (openFolderBeneath); nothing is looked up from the top again.

#include <cstdint>
#include <string>

namespace corvanta::extractor {

// The POSIX type bits (filemodes.h) of leaf in folder, itself, not what a link points to; 0
// with errno when there is none.
unsigned leafType(int folder, const std::string& leaf);

// The same for a '/'-separated path below root; a path through a link (junction) on the way
// answers S_IFLNK.
unsigned pathType(int root, const std::string& path);

// A second name (a hard link) for fromLeaf in fromFolder as leaf in folder: 0, or -1 with
// errno (EEXIST when the name is taken).
int makeHardLink(int fromFolder, const std::string& fromLeaf, int folder, const std::string& leaf);

// Removes the file or link leaf from folder: 0, or -1 with errno.
int removeLeaf(int folder, const std::string& leaf);

// Gives a link itself (not its target) the modification time, seconds since the epoch.
void setLinkTime(int folder, const std::string& leaf, int64_t mtime);

} // namespace corvanta::extractor
