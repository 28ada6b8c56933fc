/*
 * Walks from the watched folder to the destination one component at a time, opening each relative
 * to the descriptor before it, so the walk goes on from the folder it holds even if a name above
 * is replaced. open first checks the path as text with liesBeneath, then descends and keeps the
 * destination's descriptor, and below the watched folder also the parent's descriptor and the
 * name. bytesBelow and removeIfCreatedAndEmpty work from these, not from the path; before an open
 * succeeds they count 0 and remove nothing.
 */
#include "destinationfolder.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta::core {

namespace {

QString pathText(const QByteArray& path)
{
    return QFile::decodeName(path);
}

QString errorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folder with its trailing separators gone, except for the root itself.
QByteArray withoutTrailingSeparators(QByteArray folder)
{
    while (folder.size() > 1 && folder.endsWith('/'))
        folder.chop(1);
    return folder;
}

// Adds up file sizes recursively; an entry that cannot be examined or opened counts as 0 instead
// of failing the whole count. The copied descriptor shares its read position with folder, so
// without the rewind a second count of the same folder would start at the end and find nothing.
qint64 bytesIn(int folder)
{
    // fdopendir owns the descriptor it is given: hand it a copy.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return 0;
    DIR* const listing = ::fdopendir(copy);
    // A failed fdopendir has not taken the descriptor over, so it is closed here.
    if (!listing) {
        ::close(copy);
        return 0;
    }
    ::rewinddir(listing);
    qint64 total = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat st
        {
        };
        if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISREG(st.st_mode)) {
            total += st.st_size;
        } else if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW still matters after fstatat: the entry may have been replaced by a link
            // in between.
            const base::FileDescriptor below(
                ::openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (below)
                total += bytesIn(below.get());
        }
    }
    ::closedir(listing);
    return total;
}

} // namespace

bool liesBeneath(const QByteArray& path, const QByteArray& folder)
{
    const QByteArray base = withoutTrailingSeparators(folder);
    if (base.isEmpty())
        return false;
    // The separator belongs to the prefix so that "/in" does not match "/inbox/a"; the root
    // already ends in one.
    const QByteArray prefix = base == "/" ? base : base + '/';
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        return false;
    // A trailing separator leaves an empty last component, so "/in/a/" is refused beneath "/in".
    for (const QByteArray& component : path.sliced(prefix.size()).split('/')) {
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
    const QByteArray base = withoutTrailingSeparators(watchedFolder);
    const bool isBase = withoutTrailingSeparators(destination) == base;
    if (!isBase && !liesBeneath(destination, watchedFolder)) {
        m_reason = QStringLiteral("%1 is not in the watched folder %2; nothing was extracted")
                       .arg(pathText(destination), pathText(watchedFolder));
        return Outcome::Outside;
    }

    base::FileDescriptor current(::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) {
        m_reason = QStringLiteral("cannot open the watched folder %1: %2")
                       .arg(pathText(base), errorText(errno));
        return Outcome::CannotOpen;
    }
    if (isBase) {
        m_folder = std::move(current);
        return Outcome::Opened;
    }

    // For "/in" and "/in/a/b" the cut is at 4, giving "a" and "b"; for the root it is at 1.
    const QList<QByteArray> components =
        destination.sliced(base == "/" ? 1 : base.size() + 1).split('/');
    QByteArray reached = base == "/" ? QByteArray() : base;
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QByteArray& name = components[i];
        reached += '/' + name;
        const bool last = i == components.size() - 1;
        int makeError = 0;
        if (last && create) {
            // EEXIST is no failure: the openat below finds out whether what is there is a folder.
            // m_created is set just when this call made it, so a folder that was there before is
            // never removed later.
            if (::mkdirat(current.get(), name.constData(), 0777) == 0)
                m_created = true;
            else if (errno != EEXIST)
                makeError = errno;
        }
        base::FileDescriptor next(::openat(current.get(), name.constData(),
                                           O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // The error of mkdirat comes first, as openat would then merely report that the name
            // is missing. errno is read here because fstatat may overwrite it.
            const int error = makeError ? makeError : errno;
            struct stat st
            {
            };
            if (::fstatat(current.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISLNK(st.st_mode)) {
                m_reason = QStringLiteral("%1 is a symbolic link; nothing was extracted")
                               .arg(pathText(reached));
                return Outcome::SymbolicLink;
            }
            m_reason = last && create
                           ? QStringLiteral("Path/File access error: cannot create the folder "
                                            "\"%1\" (%2)")
                                 .arg(pathText(reached), errorText(error))
                           : QStringLiteral("cannot open the folder %1: %2")
                                 .arg(pathText(reached), errorText(error));
            return Outcome::CannotOpen;
        }
        if (last) {
            // The parent's descriptor is kept before current moves on, since a folder is removed
            // by its name in its parent.
            m_parent = std::move(current);
            m_name = name;
        }
        current = std::move(next);
    }
    m_folder = std::move(current);
    return Outcome::Opened;
}

qint64 DestinationFolder::bytesBelow() const
{
    return m_folder ? bytesIn(m_folder.get()) : 0;
}

void DestinationFolder::removeIfCreatedAndEmpty()
{
    // AT_REMOVEDIR refuses a folder that is not empty.
    if (m_created && m_parent && !m_name.isEmpty() &&
        ::unlinkat(m_parent.get(), m_name.constData(), AT_REMOVEDIR) == 0)
        m_created = false;
}

} // namespace corvanta::core
