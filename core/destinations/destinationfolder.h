#pragma once

// The folder an archive is extracted into, reached from the watched folder one component at a
// time without following a link: in a folder others can write, a link named like the archive
// must not send its files anywhere else.

#include "filedescriptor.h"

#include <QByteArray>
#include <QString>

namespace corvanta::core {

class DestinationFolder
{
public:
    enum class Outcome
    {
        Opened,
        SymbolicLink, // a component below the watched folder is a link: reason names it
        Outside,      // the destination does not lie at or beneath the watched folder
        CannotOpen,   // missing, not a folder, or not creatable: reason says why
    };

    DestinationFolder() = default;

    // Opens destination, which must be watchedFolder itself or lie beneath it. With create,
    // a missing last component is made (for the user alone to widen, as mkdir does). The
    // watched folder itself is taken as the user chose it, link or not.
    Outcome open(const QByteArray& watchedFolder, const QByteArray& destination, bool create);

    const QString& reason() const { return m_reason; }
    bool created() const { return m_created; }
    const QByteArray& path() const { return m_path; }

    // The bytes in the regular files below the folder, links not followed.
    qint64 bytesBelow() const;
    // Removes the folder when this object made it and it is still empty.
    void removeIfCreatedAndEmpty();

private:
    base::FileDescriptor m_parent;
    base::FileDescriptor m_folder;
    QByteArray m_name; // of the folder in m_parent
    QByteArray m_path;
    QString m_reason;
    bool m_created = false;
};

// Whether path lies strictly beneath folder: folder, one separator, then components none of
// which is empty, "." or "..".
bool liesBeneath(const QByteArray& path, const QByteArray& folder);

} // namespace corvanta::core
