#include "datetimetext.h"

namespace corvanta::core {

namespace {

// Removes the time-zone fields ("t" runs) from a time format, with the separators that
// stood before them, leaving quoted literal text alone.
QString withoutTimeZone(const QString& format)
{
    QString result;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar ch = format.at(i);
        if (ch == u'\'') {
            quoted = !quoted;
            result += ch;
            continue;
        }
        if (!quoted && ch == u't') {
            while (!result.isEmpty() && result.back().isSpace())
                result.chop(1);
            continue;
        }
        result += ch;
    }
    return result.trimmed();
}

} // namespace

Clock systemClock()
{
    return [] { return QDateTime::currentDateTime(); };
}

QString dateTimeText(const QDateTime& when, const QLocale& locale)
{
    const QString timeFormat = withoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    return locale.toString(when.date(), QLocale::ShortFormat) + u' ' +
           locale.toString(when.time(), timeFormat);
}

} // namespace corvanta::core
