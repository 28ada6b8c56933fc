#include "headlesslaunch.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace corvanta::frontend {

namespace {

// The status the program without a window gives when it cannot prepare itself.
constexpr int kCannotStart = 5;

} // namespace

int runHeadlessProgram(char* argv[])
{
    // Beside the running program, wherever it was started from (PATH, a link, the build).
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        std::fprintf(stderr, "corvanta-archive-watch: cannot find its own program: %s\n",
                     std::strerror(errno));
        return kCannotStart;
    }
    std::string program(self, size_t(length));
    program.erase(program.rfind('/') + 1);
    program += kHeadlessProgramName;

    argv[0] = program.data();
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "corvanta-archive-watch: cannot run %s: %s\n", program.c_str(),
                 std::strerror(errno));
    return kCannotStart;
}

} // namespace corvanta::frontend
