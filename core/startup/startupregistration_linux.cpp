// Linux: a desktop entry "<name>.desktop" in the user's XDG autostart folder
// ($XDG_CONFIG_HOME/autostart), whose Exec is the command.

#include "product.h"
#include "startupregistration.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace corvanta::core::startup {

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

// The name becomes a file name in the folder: it must name a file there and nothing else.
bool isFileName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QChar(0));
}

// Desktop Entry Exec rules: one argument in double quotes, with '"', '`', '$' and '\'
// escaped by a backslash inside them, and '%' doubled, as it starts a field code.
QString quoted(const QString& argument)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString autostartFolder()
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return config.isEmpty() ? QString() : config + QLatin1String("/autostart");
}

} // namespace

QString entryCommand(const QString& program, const QStringList& arguments)
{
    QString command = quoted(program);
    for (const QString& argument : arguments)
        command += u' ' + quoted(argument);
    return command;
}

bool addEntry(const QString& name, const QString& program, const QStringList& arguments)
{
    const QString folder = autostartFolder();
    if (folder.isEmpty() || !isFileName(name) || !QDir().mkpath(folder))
        return false;
    // Exec is a string value too, so the command's own escapes are escaped once more.
    // Named and drawn as the menu entry is: session settings list autostart entries by both.
    const QString entry = QLatin1String("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=") +
                          escapeString(kProductName) +
                          QLatin1String("\nIcon=corvanta-archive-watch\nExec=") +
                          escapeString(entryCommand(program, arguments)) +
                          QLatin1String("\nTerminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n");
    // Written whole or not at all: a half-written entry would start nothing, or worse.
    QSaveFile file(folder + u'/' + name + QLatin1String(".desktop"));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entry.toUtf8());
    return file.commit();
}

bool removeEntry(const QString& name)
{
    const QString folder = autostartFolder();
    if (folder.isEmpty() || !isFileName(name))
        return false;
    const QString path = folder + u'/' + name + QLatin1String(".desktop");
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink())
        return true;
    return QFile::remove(path);
}

} // namespace corvanta::core::startup
