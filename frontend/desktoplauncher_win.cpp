#include "desktoplauncher.h"

#include <QDesktopServices>

namespace corvanta::frontend {

// The shell reports a failure at once.
bool QtDesktopLauncher::open(const QUrl& url)
{
    if (QDesktopServices::openUrl(url))
        return true;
    m_failureReason = QStringLiteral("no application to open it was found");
    return false;
}

} // namespace corvanta::frontend
