/*
 * Opens the home page on a random draw; the draw and the opener are passed in, so a caller can fix
 * both.
 */
#include "homepage.h"

#include "product.h"
#include "runtimeerror.h"

#include <QRandomGenerator>

namespace corvanta::core {

RandomSource systemRandomSource()
{
    // bounded() excludes its upper end, hence the + 1: a draw from 1 to 100 calls bounded(1, 101).
    return [](int low, int high) { return QRandomGenerator::global()->bounded(low, high + 1); };
}

bool maybeOpenHomePage(const RandomSource& random, const UrlOpener& open)
{
    if (random(1, 100) != 7)
        return false;
    if (!open(QUrl(kHomePageUrl)))
        throw RuntimeError(QStringLiteral("Cannot open the home page %1").arg(kHomePageUrl));
    return true;
}

} // namespace corvanta::core
