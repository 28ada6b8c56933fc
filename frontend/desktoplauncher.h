#pragma once

// Opens addresses and files with the desktop's default handler; tests record instead.

#include <QUrl>

namespace corvanta {

class DesktopLauncher
{
public:
    virtual ~DesktopLauncher() = default;
    // False when the launch failed.
    virtual bool open(const QUrl& url) = 0;
};

class QtDesktopLauncher final : public DesktopLauncher
{
public:
    bool open(const QUrl& url) override;
};

} // namespace corvanta
