#pragma once

// Stored values a person, an older version or another tool may leave in the settings file,
// and how every reader must take them. The window, the program without a window and the
// settings owner are each checked against this one table.

#include <QList>
#include <QString>
#include <optional>

namespace corvanta::test {

struct OddStoredValues
{
    const char* tag;
    std::optional<QString> option; // "Option"; nullopt: absent
    std::optional<QString> sub;    // "Sub"; nullopt: absent
    bool inFolder;                 // extracted into the archive's own folder
    bool subfolders;               // subfolders watched too
    bool subUnreadable;            // "Sub" cannot be read: reported, the default applies
};

inline QList<OddStoredValues> oddStoredValues()
{
    return {
        {"nothing stored", std::nullopt, std::nullopt, false, true, false},
        {"as the window writes", QStringLiteral("2"), QStringLiteral("0"), true, false, false},
        {"zero with a fraction", QStringLiteral("1"), QStringLiteral("0.0"), false, false, false},
        {"True and False in any case", QStringLiteral("1"), QStringLiteral(" fALSE "), false, false,
         false},
        {"a number not zero", QStringLiteral("1"), QStringLiteral("-2"), false, true, false},
        {"an Option other than 1", QStringLiteral("3"), QStringLiteral("True"), true, true, false},
        {"an empty Option", QString(), QStringLiteral("1"), true, true, false},
        {"an unreadable Sub", QStringLiteral("1"), QStringLiteral("yes"), false, true, true},
        {"an empty Sub", QStringLiteral("1"), QString(), false, true, true},
    };
}

// The INI text that stores them under the program's group.
inline QByteArray oddStoredValuesIni(const OddStoredValues& values, const QString& folder)
{
    QByteArray ini = "[Corvanta%20Archive%20Watch]\nFolders=" + folder.toUtf8() + '\n';
    if (values.option)
        ini += "Option=" + values.option->toUtf8() + '\n';
    if (values.sub)
        ini += "Sub=" + values.sub->toUtf8() + '\n';
    return ini;
}

} // namespace corvanta::test
