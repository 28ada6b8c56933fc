#include "singleinstance.h"

#include <unistd.h>

namespace corvanta::core {

QString SingleInstance::userKey()
{
    return QString::number(::getuid());
}

} // namespace corvanta::core
