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

} // namespace exchange
