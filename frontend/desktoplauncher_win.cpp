#include "desktoplauncher.h"

#include <QDesktopServices>

namespace corvanta::frontend {

// The shell reports a failure at once.
bool QtDesktopLauncher::open(const QUrl& url)
{
    return QDesktopServices::openUrl(url);
}

} // namespace corvanta::frontend
