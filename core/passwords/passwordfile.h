#pragma once

// The passwords of a file the user names (one per line), for the program without a window
// where no secret store is there. The file holds secrets, so only the user's own regular file
// that nobody else may read or change is used; anything else is refused, naming the file.

#include <QByteArray>
#include <QList>
#include <QString>

namespace corvanta::core {

struct PasswordFile
{
    QList<QByteArray> passwords; // in the file's order; empty lines are none
    QString refusal;             // why the file is not used; empty when it is
};

PasswordFile readPasswordFile(const QString& path);

} // namespace corvanta::core
