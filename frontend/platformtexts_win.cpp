/*
 * Gives the start-up box's caption in Windows terms, L its mnemonic.
 */
#include "platformtexts.h"

namespace corvanta::frontend {

QString loadAtStartupCaption()
{
    return QStringLiteral("&Load this software on Windows startup");
}

} // namespace corvanta::frontend
