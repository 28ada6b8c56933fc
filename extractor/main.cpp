#include "extractor.h"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <unistd.h>

namespace {

void archiveChanged(int)
{
    // A mapped file failed under us: the archive shrank (someone is rewriting it), or a file
    // system without space reservation ran full. Nothing sensible can go on; the files being
    // written are unnamed and vanish with the process.
    static const char message[] =
        "the archive changed while it was being read, or the disk is full\n";
    [[maybe_unused]] const ssize_t ignored = write(STDERR_FILENO, message, sizeof message - 1);
    _exit(static_cast<int>(corvanta::extractor::ExitCode::ArchiveUnreadable));
}

} // namespace

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    // Without TZ the C library re-reads /etc/localtime for every DOS time converted; naming the
    // same file once keeps the local time and saves system calls per entry.
    setenv("TZ", ":/etc/localtime", 0);
    struct sigaction action = {};
    action.sa_handler = archiveChanged;
    sigaction(SIGBUS, &action, nullptr);
    return corvanta::extractor::runCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                               std::cin, std::cout, std::cerr);
}
