#pragma once

// Fixed texts and addresses of the product, each kept in one place.

#include <QString>

namespace corvanta::core {

// Window caption, settings section, tray tool tip and balloon title.
inline const QString kProductName = QStringLiteral("Corvanta Archive Watch");

// Organisation under which the settings are stored.
inline const QString kSettingsApplication = QStringLiteral("Pelmorin");

// Opened now and then at start-up.
inline const QString kHomePageUrl =
    QStringLiteral("https://www.pelmorin.com/corvanta-archive-watch/");

// Named in every full error report and in the help message.
inline const QString kSupportEmail = QStringLiteral("support@pelmorin.com");

// The module tag that error reports carry before the handler name.
inline const QString kErrorLocationPrefix = QStringLiteral("in Corvanta2016/11/03.Form1.");

} // namespace corvanta::core
