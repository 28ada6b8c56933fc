#include "display.h"

namespace corvanta::frontend {

bool displayAvailable(const QProcessEnvironment& environment)
{
    const auto has = [&](const char* name) {
        return !environment.value(QLatin1String(name)).isEmpty();
    };
    // QT_QPA_PLATFORM may name several platforms to try in turn ("wayland;xcb"), each with
    // options after a colon; one that needs no display (offscreen, vnc, ...) always does.
    const QString platforms = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    if (platforms.isEmpty())
        return has("WAYLAND_DISPLAY") || has("DISPLAY");
    for (const QString& entry : platforms.split(u';', Qt::SkipEmptyParts)) {
        const QString platform = entry.section(u':', 0, 0);
        if (platform == QStringLiteral("xcb")) {
            if (has("DISPLAY"))
                return true;
        } else if (platform.startsWith(QStringLiteral("wayland"))) {
            if (has("WAYLAND_DISPLAY"))
                return true;
        } else {
            return true;
        }
    }
    return false;
}

} // namespace corvanta::frontend
