#pragma once

// The error that file and shell routines throw; a trapping handler reports its text.

#include <QString>
#include <stdexcept>

namespace corvanta::core {

class RuntimeError : public std::runtime_error
{
public:
    explicit RuntimeError(const QString& description)
        : std::runtime_error(description.toStdString())
    {
    }

    QString description() const { return QString::fromUtf8(what()); }
};

} // namespace corvanta::core
