#include "headlesslaunch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <process.h>
#include <string>
#include <windows.h>

namespace corvanta::frontend {

int runHeadlessProgram(char* argv[])
{
    char self[MAX_PATH];
    const DWORD length = ::GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string program(self, length);
    program.erase(program.find_last_of("\\/") + 1);
    program += kHeadlessProgramName;
    program += ".exe";

    // No exec on Windows: the program runs as a child and its status is passed on.
    argv[0] = program.data();
    const intptr_t status = ::_spawnv(_P_WAIT, program.c_str(), argv);
    if (status == -1) {
        std::fprintf(stderr, "corvanta-archive-watch: cannot run %s: %s\n", program.c_str(),
                     std::strerror(errno));
        return 5;
    }
    return int(status);
}

} // namespace corvanta::frontend
