#pragma once

// How the pixels of a picture, or of a part of a screenshot, share out among a few kinds of
// colour: enough to tell the tray picture (blue on light cyan), its greyed form and a dark
// field from one another without comparing exact pixels, which scaling and anti-aliasing
// change. For tests that link Qt Gui.

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

namespace corvanta::test {

struct ColourShares
{
    // Fractions of the opaque pixels looked at, each from 0 to 1.
    double lightCyan = 0;
    double blue = 0;
    double dark = 0;     // near black, of any hue
    double grey = 0;     // no hue to speak of: greys and white
    double coloured = 0; // any hue but blue and light cyan
    int pixels = 0;

    QString describe() const
    {
        return QStringLiteral(
                   "%1 pixels: light cyan %2, blue %3, dark %4, grey %5, other colours %6")
            .arg(pixels)
            .arg(lightCyan, 0, 'f', 2)
            .arg(blue, 0, 'f', 2)
            .arg(dark, 0, 'f', 2)
            .arg(grey, 0, 'f', 2)
            .arg(coloured, 0, 'f', 2);
    }
};

// Pixels less than half opaque are left out. An empty area means the whole picture.
inline ColourShares colourShares(const QImage& picture, QRect area = {})
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    area = area.isEmpty() ? image.rect() : area.intersected(image.rect());
    int lightCyan = 0, blue = 0, dark = 0, grey = 0, coloured = 0, counted = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.alpha() < 128)
                continue;
            ++counted;
            const int hue = pixel.hslHue();
            const int lightness = pixel.lightness();
            const int saturation = pixel.hslSaturation();
            if (lightness < 70)
                ++dark;
            else if (saturation < 40 || lightness > 245)
                ++grey;
            else if (hue >= 170 && hue < 200 && lightness > 150)
                ++lightCyan;
            else if (hue >= 200 && hue <= 250 && saturation > 100 && lightness <= 170)
                ++blue;
            else
                ++coloured;
        }
    ColourShares shares;
    shares.pixels = counted;
    if (counted == 0)
        return shares;
    shares.lightCyan = double(lightCyan) / counted;
    shares.blue = double(blue) / counted;
    shares.dark = double(dark) / counted;
    shares.grey = double(grey) / counted;
    shares.coloured = double(coloured) / counted;
    return shares;
}

// The tray picture while monitoring: a blue letter on light cyan, nothing else coloured.
inline bool looksLikeBlueOnLightCyan(const ColourShares& shares)
{
    return shares.pixels > 0 && shares.lightCyan >= 0.35 && shares.blue >= 0.15 &&
           shares.blue > shares.dark && shares.coloured <= 0.15;
}

// The greyed picture: no hue anywhere (edge pixels blended with a panel may keep a trace).
inline bool looksGrey(const ColourShares& shares)
{
    return shares.pixels > 0 && shares.lightCyan + shares.blue + shares.coloured <= 0.03;
}

} // namespace corvanta::test
