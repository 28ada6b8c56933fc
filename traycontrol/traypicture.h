#pragma once

// The program's picture in the notification area, and icons drawn from SVG at whatever size
// and scale they are asked for, so a panel of any height gets a crisp picture (on Windows
// from the PNGs the build drew at each tray size).

#include <QIcon>
#include <QString>

namespace corvanta::tray {

// An icon whose every pixmap and every painting is drawn from the SVG file, never a bitmap
// scaled up or down. A null icon when the file is missing or holds no SVG.
QIcon scalableIcon(const QString& svgPath);

enum class TrayPicture
{
    Active,   // the blue "P" on light cyan that the minimize hint names
    Inactive, // the same picture greyed: monitoring is off
};

// The tray picture from the program's resources.
QIcon trayPicture(TrayPicture which);

} // namespace corvanta::tray
