/*
 * Passes the address to Qt and returns its immediate verdict.
 */
#include "desktoplauncher.h"

#include <QDesktopServices>

namespace corvanta {

bool QtDesktopLauncher::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace corvanta
