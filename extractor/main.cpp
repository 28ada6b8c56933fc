/*
 * Prepares the process, then passes the arguments after the program's name to runCommandLine,
 * whose result is the exit code.
 */
#include "common/process.h"
#include "extractor.h"

#include <iostream>

int main(int argc, char** argv)
{
    std::ios::sync_with_stdio(false);
    corvanta::extractor::prepareProcess();
    return corvanta::extractor::runCommandLine(std::vector<std::string>(argv + 1, argv + argc),
                                               std::cin, std::cout, std::cerr);
}
