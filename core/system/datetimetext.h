#pragma once

// The date-time text of log lines and balloons.

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <functional>

namespace corvanta::core {

// Gives the current local date and time; tests pass a fixed one.
using Clock = std::function<QDateTime()>;

Clock systemClock();

// The locale's short date, a space, and its long time without the time zone.
QString dateTimeText(const QDateTime& when, const QLocale& locale = QLocale::system());

// The moment such a text names (to the second); invalid when it names none. A year of two
// digits is taken in the century that puts it nearest to now.
QDateTime dateTimeFromText(const QString& text, const QLocale& locale = QLocale::system());

} // namespace corvanta::core
