/*
 * Checks the destination as text, then makes, measures and removes the folder by its path through
 * Qt. open records the path and whether it made the folder, and bytesBelow and
 * removeIfCreatedAndEmpty rely on these two, so open comes first.
 */
#include "destinationfolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace corvanta::core {

// Links below a user's folder need privileges to make there; the folder is made by path.

namespace {

bool isSeparator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

// Windows names are the same name in any case, and either slash separates: "C:\In\Sub" lies
// beneath "c:/in".
bool liesBeneath(const QByteArray& path, const QByteArray& folder)
{
    QByteArray prefix = folder;
    prefix.replace('/', '\\');
    // A drive root loses its slash too: "C:\" becomes "C:", and the separator is then found at
    // index 2 of "C:\In".
    while (!prefix.isEmpty() && isSeparator(prefix.back()))
        prefix.chop(1);
    // The separator right after the prefix keeps "C:\In" from matching "C:\Inbox", and the length
    // test refuses the folder itself, with or without one trailing slash.
    if (path.size() <= prefix.size() + 1 || !isSeparator(path[prefix.size()]))
        return false;
    QByteArray head = path.first(prefix.size());
    head.replace('/', '\\');
    // Compared as text, not bytes, so that letters outside ASCII also match in either case.
    if (QString::fromUtf8(head).compare(QString::fromUtf8(prefix), Qt::CaseInsensitive) != 0)
        return false;
    QByteArray rest = path.sliced(prefix.size() + 1);
    rest.replace('/', '\\');
    for (const QByteArray& component : rest.split('\\')) {
        if (component.isEmpty() || component == "." || component == "..")
            return false;
    }
    return true;
}

DestinationFolder::Outcome DestinationFolder::open(const QByteArray& watchedFolder,
                                                   const QByteArray& destination, bool create)
{
    m_path = destination;
    m_created = false;
    const QString path = QString::fromUtf8(destination);
    // liesBeneath is false for the folder itself, so equality is tested apart.
    const bool same = QString::fromUtf8(destination)
                          .compare(QString::fromUtf8(watchedFolder), Qt::CaseInsensitive) == 0;
    if (!same && !liesBeneath(destination, watchedFolder)) {
        m_reason = QStringLiteral("%1 is not in the watched folder %2; nothing was extracted")
                       .arg(path, QString::fromUtf8(watchedFolder));
        return Outcome::Outside;
    }
    if (!QFileInfo(path).isDir()) {
        // mkdir makes one level, so a destination whose parent is missing ends here as CannotOpen.
        if (!create || !QDir().mkdir(path)) {
            m_reason =
                QStringLiteral("Path/File access error: cannot create the folder \"%1\"").arg(path);
            return Outcome::CannotOpen;
        }
        m_created = true;
    }
    return Outcome::Opened;
}

qint64 DestinationFolder::bytesBelow() const
{
    qint64 total = 0;
    QDirIterator files(QString::fromUtf8(m_path), QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        total += files.nextFileInfo().size();
    return total;
}

void DestinationFolder::removeIfCreatedAndEmpty()
{
    // rmdir refuses a folder that still holds something; after a removal the cleared flag makes a
    // second call do nothing.
    if (m_created && QDir().rmdir(QString::fromUtf8(m_path)))
        m_created = false;
}

} // namespace corvanta::core
