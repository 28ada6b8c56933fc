#include "traypicture.h"

#include <QFileInfo>

namespace corvanta::tray {

namespace {

// The sizes the build draws each SVG picture at (resources/CMakeLists.txt): the notification
// area's icon at 100 % to 250 % scaling, and the window's.
constexpr int kDrawnSizes[] = {16, 20, 24, 32, 40, 48, 64};

} // namespace

// The Windows build carries no SVG renderer: the build drew each picture at every size into
// PNGs beside it (name-16.png, name-20.png …), and the icon picks the nearest.
QIcon scalableIcon(const QString& svgPath)
{
    if (!svgPath.endsWith(QStringLiteral(".svg")))
        return {};
    const QString stem = svgPath.chopped(4);
    QIcon icon;
    for (const int size : kDrawnSizes) {
        const QString drawn = stem + u'-' + QString::number(size) + QStringLiteral(".png");
        if (QFileInfo::exists(drawn))
            icon.addFile(drawn, QSize(size, size));
    }
    return icon;
}

} // namespace corvanta::tray
