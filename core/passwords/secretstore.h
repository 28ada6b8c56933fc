#pragma once

// The desktop's secret store as the window asks it: what it holds read in the background, and
// why it could not be read or written told as it happens. KeychainPasswords is the real one;
// tests stand in their own.

#include "passwordsource.h"

#include <QObject>
#include <QString>

namespace corvanta::core {

class SecretStore : public QObject, public PasswordSource
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Starts reading what is stored; problem() follows where that fails.
    virtual void load() = 0;

signals:
    // The store refused a read or a write (locked, access denied, the unlock prompt dismissed);
    // the reason names no password.
    void problem(const QString& reason);
};

} // namespace corvanta::core
