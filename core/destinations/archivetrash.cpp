/*
 * Lists an archive with its further parts on disk, each with the identity it has at that moment,
 * and later moves that list to the trash. The caller keeps the list between the two steps:
 * archiveParts records the identities, and moveArchiveToTrash takes each one again and compares
 * before the first file moves. Paths stay bytes and become text just for messages and for QFile.
 */
#include "archivetrash.h"

#include "archivenames.h"

#include <QFile>
#include <QStringList>

namespace corvanta::core {

namespace {

// More parts than any set has; stops a loop over names that keep existing.
constexpr std::uint32_t kMostParts = 100000;

QString nameOf(const QByteArray& path)
{
    return QFile::decodeName(path.mid(path.lastIndexOf('/') + 1));
}

} // namespace

std::vector<ArchivePart> archiveParts(const QByteArray& archivePath)
{
    std::vector<ArchivePart> parts;
    const auto first = fileIdentity(archivePath);
    if (!first)
        return parts;
    parts.push_back({archivePath, *first});

    // Without a separator lastIndexOf gives -1, so nameStart is 0, the folder is empty and the
    // whole path is the name.
    const qsizetype nameStart = archivePath.lastIndexOf('/') + 1;
    const QByteArray folder = archivePath.left(nameStart);
    const QByteArray name = archivePath.mid(nameStart);
    const std::string_view nameView(name.constData(), size_t(name.size()));
    // A single "name.zip" or "name.rar" has no next part: only itself goes.
    for (std::uint32_t number = 1; number < kMostParts; ++number) {
        const auto partName = base::splitPartName(nameView, number);
        if (!partName)
            break;
        // The archive itself is already the first entry; listed twice, its second move would fail
        // on a file that is gone.
        if (*partName == nameView)
            continue;
        const QByteArray partPath =
            folder + QByteArray(partName->data(), qsizetype(partName->size()));
        const auto identity = fileIdentity(partPath);
        // The first name without a regular file ends the search, so a part behind a gap in the
        // numbering is not listed.
        if (!identity)
            break;
        parts.push_back({partPath, *identity});
    }
    return parts;
}

TrashResult moveArchiveToTrash(const std::vector<ArchivePart>& parts)
{
    if (parts.empty())
        return {false, QStringLiteral("it was not there when it was reported")};
    // All are checked before any goes: a set is never left half in the trash for a change.
    for (const ArchivePart& part : parts) {
        const auto now = fileIdentity(part.path);
        if (!now)
            return {false, QStringLiteral("%1 is no longer there").arg(nameOf(part.path))};
        if (*now != part.identity)
            return {false, QStringLiteral("%1 changed after it was reported (another program "
                                          "may still write it)")
                               .arg(nameOf(part.path))};
    }
    prepareHomeTrash();
    QStringList moved;
    for (const ArchivePart& part : parts) {
        QFile file(QFile::decodeName(part.path));
        if (!file.moveToTrash()) {
            QString reason = QStringLiteral("%1 could not be moved to the trash: no trash can "
                                            "take it on its file system (%2)")
                                 .arg(nameOf(part.path), file.errorString());
            // Parts moved in earlier rounds are not brought back, so the reason names them for the
            // user to find.
            if (!moved.isEmpty())
                reason +=
                    QStringLiteral("; already in the trash: ") + moved.join(QStringLiteral(", "));
            return {false, reason};
        }
        moved << nameOf(part.path);
    }
    return {true, {}};
}

} // namespace corvanta::core
