#pragma once

// One running copy per user and temporary folder. The first copy holds a lock file in the
// temporary folder and listens on a local socket; a later copy finds the lock held, asks the
// first to show its window and ends without touching any of the first's files.

#include <QLockFile>
#include <QObject>
#include <QString>

class QLocalServer;

namespace corvanta::core {

class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Claim
    {
        First,           // this copy runs; showRequested() tells of later starts
        OtherAsked,      // another copy runs and was asked to show itself
        OtherUnreachable // another copy holds the lock but did not answer
    };

    explicit SingleInstance(const QString& temporaryFolder, QObject* parent = nullptr);
    ~SingleInstance() override;

    // Needs a QCoreApplication. A lock that cannot be made at all (the folder is missing or
    // read-only) does not stop the program: it runs as the first copy.
    Claim claim();

    // The local socket's name for this user and folder.
    static QString serverName(const QString& temporaryFolder);
    static QString lockFileName();

signals:
    void showRequested();

private:
    // Who runs this copy, as the system names users (Linux's uid, Windows' SID): two users
    // with the same temporary folder path still get sockets of their own.
    static QString userKey();

    QString m_temporaryFolder;
    QLockFile m_lock;
    QLocalServer* m_server = nullptr;
};

} // namespace corvanta::core
