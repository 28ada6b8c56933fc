#pragma once

// An archive that fans out when archives inside extracted archives are extracted in turn: a
// few kilobytes of tar and gzip, made by the real tools, that unpack to many copies of a
// large file.

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QString>

namespace corvanta::test {

// Writes folder/name.tar.gz: level 1 holds `copies` copies of level 2, which holds as many of
// level 3, and so on to `levels`, whose archive holds zeros.bin of bottomBytes zeros. All of
// it unpacks to copies^(levels-1) × bottomBytes. Returns the archive's path, empty when the
// tools failed. Made in a folder of its own beside it, which is removed again.
inline QString makeFanOutArchive(const QString& folder, const QString& name, int levels, int copies,
                                 qint64 bottomBytes)
{
    static const QString script = QStringLiteral(R"sh(set -e
cd "$1"; levels=$2; copies=$3; bytes=$4
head -c "$bytes" /dev/zero > zeros.bin
tar -czf "level$levels.tar.gz" zeros.bin
rm zeros.bin
level=$levels
while [ "$level" -gt 1 ]; do
    up=$((level - 1))
    mkdir "level$up"
    i=1
    while [ "$i" -le "$copies" ]; do
        cp "level$level.tar.gz" "level$up/copy$i.tar.gz"
        i=$((i + 1))
    done
    tar -czf "level$up.tar.gz" "level$up"
    rm -r "level$up" "level$level.tar.gz"
    level=$up
done
)sh");
    const QString work = QDir(folder).filePath(name + QStringLiteral(".making"));
    if (!QDir().mkpath(work))
        return {};
    QProcess shell;
    shell.start(QStringLiteral("sh"),
                {QStringLiteral("-c"), script, QStringLiteral("sh"), work, QString::number(levels),
                 QString::number(copies), QString::number(bottomBytes)});
    const QString made = QDir(work).filePath(QStringLiteral("level1.tar.gz"));
    const QString archive = QDir(folder).filePath(name + QStringLiteral(".tar.gz"));
    const bool ok = shell.waitForFinished(60000) && shell.exitStatus() == QProcess::NormalExit &&
                    shell.exitCode() == 0 && QFile::rename(made, archive);
    QDir(work).removeRecursively();
    return ok ? archive : QString();
}

// The bytes in the regular files beneath folder.
inline qint64 bytesBeneath(const QString& folder)
{
    qint64 total = 0;
    QDirIterator files(folder, QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        total += files.nextFileInfo().size();
    return total;
}

} // namespace corvanta::test
