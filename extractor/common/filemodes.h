#pragma once

// The POSIX file-type bits as archives store them (ZIP's Unix attributes, tar headers, the high
// word of 7z's attributes). They are facts of the formats, not of the platform: where the C
// library leaves some out (Windows has no links, sockets or block devices of this kind), they
// are given here with the values every Unix uses.

#include <sys/stat.h>

#ifndef S_IFLNK
#define S_IFLNK 0120000
#endif
#ifndef S_IFSOCK
#define S_IFSOCK 0140000
#endif
#ifndef S_IFBLK
#define S_IFBLK 0060000
#endif
#ifndef S_ISLNK
#define S_ISLNK(mode) (((mode)&S_IFMT) == S_IFLNK)
#endif
