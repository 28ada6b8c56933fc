/*
 * Keeps the application title in one function-local static, built from the product name on first
 * use.
 */
#include "apptitle.h"

#include "product.h"

namespace corvanta::core {

namespace {
QString& title()
{
    static QString value = kProductName;
    return value;
}
} // namespace

QString shortenedTitle(const QString& name)
{
    QString result = name;
    // "Corvanta Archive Watch" loses "Watch" in the first pass; the remaining 16 characters end
    // the loop.
    do {
        const qsizetype space = result.lastIndexOf(u' ');
        if (space < 0)
            break;
        result.truncate(space);
    } while (result.size() > 40);
    return result;
}

void setApplicationTitle()
{
    title() = shortenedTitle(kProductName);
}

QString applicationTitle()
{
    return title();
}

} // namespace corvanta::core
