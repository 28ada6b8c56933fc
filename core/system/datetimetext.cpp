/*
 * Writes a moment as short date and long time in a given locale, and reads such text back. Both
 * directions build the format from the locale and drop the time zone alike, so text should be read
 * with the locale that wrote it.
 */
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
            // "h:mm:ss AP t" becomes "h:mm:ss AP"; in "tttt" each further t is dropped as well.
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

QDateTime dateTimeFromText(const QString& text, const QLocale& locale)
{
    const QString format = locale.dateFormat(QLocale::ShortFormat) + u' ' +
                           withoutTimeZone(locale.timeFormat(QLocale::LongFormat));
    QDateTime when = locale.toDateTime(text.trimmed(), format);
    if (!when.isValid())
        return when;
    const int year = QDate::currentDate().year();
    // A two-digit year is read as 19xx. In 2025, "24" gives 1924, which is before 1975 and becomes
    // 2024, while 1980 stays. Invalid dates have to return above, since adding years would never
    // end the loop for them.
    while (when.date().year() < year - 50)
        when = when.addYears(100);
    return when;
}

} // namespace corvanta::core
