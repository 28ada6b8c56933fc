#pragma once

// Recognising what a run that was cut off had already finished (--resume): such a file, or
// link, is the entry's own and is not counted as a file kept.

#include <string>

namespace corvanta::extractor {

// Whether the open files a and b have the same size and the same bytes.
bool sameFileContent(int a, int b);

// Whether the name leaf in folder is a symbolic link to target.
bool isSymbolicLinkTo(int folder, const std::string& leaf, const std::string& target);

// Whether the names leaf in folder and targetLeaf in targetFolder are the same file.
bool isSameFile(int folder, const std::string& leaf, int targetFolder,
                const std::string& targetLeaf);

} // namespace corvanta::extractor
