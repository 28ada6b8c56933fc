// The start-up store on Linux: the user's XDG autostart folder. The Run key is the folder
// $XDG_CONFIG_HOME/autostart, a value is the desktop entry "<value name>.desktop" in it, and
// the value's data is the entry's command.

#include "regkey.h"
#include "regstuff.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace RegStuff {

namespace {

// A value of the desktop-entry string type: backslash and control characters escaped.
QString escapeString(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A value name becomes a file name in the folder: it must name a file there and nothing else.
bool isFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

} // namespace

QString runCommand(const QString& executablePath)
{
    // Desktop Entry Exec rules: one argument in double quotes, with '"', '`', '$' and '\'
    // escaped by a backslash inside them, and '%' doubled, as it starts a field code.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : executablePath) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    return quoted;
}

RegKey::~RegKey()
{
    close();
}

int RegKey::open(RootKey root, const QString& subKey)
{
    close();
    if (root != RootKey::CurrentUser || subKey.compare(kRunKey, Qt::CaseInsensitive) != 0)
        return FileNotFound;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return FileNotFound;
    m_location = config + QLatin1String("/autostart");
    m_open = true;
    return Success;
}

int RegKey::setString(const QString& valueName, const QString& data)
{
    if (!m_open || !isFileName(valueName))
        return InvalidParameter;
    if (!QDir().mkpath(m_location))
        return AccessDenied;

    // Exec is a string value too, so the command's own escapes are escaped once more.
    const QString entry = QLatin1String("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=") +
                          escapeString(valueName) + QLatin1String("\nExec=") + escapeString(data) +
                          QLatin1String("\nTerminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n");

    // Written whole or not at all: a half-written entry would start nothing, or worse.
    QSaveFile file(m_location + QLatin1Char('/') + valueName + QLatin1String(".desktop"));
    if (!file.open(QIODevice::WriteOnly))
        return AccessDenied;
    file.write(entry.toUtf8());
    return file.commit() ? Success : AccessDenied;
}

int RegKey::setDword(const QString& valueName, std::int32_t data)
{
    Q_UNUSED(valueName);
    Q_UNUSED(data);
    // An autostart entry holds a command; there is no number to store.
    return InvalidParameter;
}

int RegKey::deleteValue(const QString& valueName)
{
    if (!m_open || !isFileName(valueName))
        return InvalidParameter;
    const QString path = m_location + QLatin1Char('/') + valueName + QLatin1String(".desktop");
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return FileNotFound;
    return QFile::remove(path) ? Success : AccessDenied;
}

void RegKey::close()
{
    m_open = false;
    m_location.clear();
}

} // namespace RegStuff
