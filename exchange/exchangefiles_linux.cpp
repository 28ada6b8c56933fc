#include "exchangefiles.h"

namespace exchange {

char pathSeparator()
{
    return '/';
}

std::string_view watcherExecutableName()
{
    return "CorvantaWrapper";
}

std::string_view extractorExecutableName()
{
    return "Unzip";
}

std::vector<std::string_view> helpersInTemporaryFolder()
{
    return {};
}

} // namespace exchange
