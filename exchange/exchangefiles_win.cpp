#include "exchangefiles.h"

namespace exchange {

char pathSeparator()
{
    return '\\';
}

std::string_view watcherExecutableName()
{
    return "CorvantaWrapper.exe";
}

std::string_view extractorExecutableName()
{
    return "Unzip.exe";
}

std::vector<std::string_view> helpersInTemporaryFolder()
{
    return helperFileNames();
}

} // namespace exchange
