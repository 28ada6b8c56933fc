/*
 * Runs Watcher::main and makes its result the process's exit code.
 */
#include "watcher.h"

int main(int argc, char** argv)
{
    return corvanta::watcher::Watcher::main(argc, argv);
}
