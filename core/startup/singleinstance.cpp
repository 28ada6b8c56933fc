/*
 * Lets one copy run per temporary folder, using a lock file to decide who is first and a local
 * socket to reach that copy. claim() tries the lock; a copy that finds it held connects to the
 * holder, sends a show request and reports whether it got through. The holder listens under a name
 * both sides derive from the folder and the user key, and emits showRequested for each such
 * request.
 */
#include "singleinstance.h"

#include "instancelock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace corvanta::core {

namespace {

// The newline is trimmed off before comparing, so "show" without it is accepted too.
const QByteArray kShowRequest = "show\n";
constexpr int kAnswerWaitMs = 2000;

} // namespace

SingleInstance::SingleInstance(const QString& temporaryFolder, QObject* parent)
    : QObject(parent), m_temporaryFolder(temporaryFolder),
      m_lock(QDir(temporaryFolder).filePath(lockFileName()))
{
    // A lock left by a copy that was killed names a process that is gone: it is taken over.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockFileName()
{
    return instanceLockFileName();
}

QString SingleInstance::serverName(const QString& temporaryFolder)
{
    // Made absolute first, so a relative and an absolute spelling of the folder give the same
    // name. Sixteen hex digits of the hash keep the socket name short.
    const QString folder = QFileInfo(temporaryFolder).absoluteFilePath();
    const QByteArray hash =
        QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    return QStringLiteral("corvanta-archive-watch-%1-%2").arg(userKey(), QString::fromLatin1(hash));
}

SingleInstance::Claim SingleInstance::claim()
{
    const QString name = serverName(m_temporaryFolder);
    // tryLock(0) does not wait. LockFailedError means another process holds the lock; other
    // errors, such as a folder that cannot be written, fall through, and this copy runs without a
    // lock after a warning.
    if (!m_lock.tryLock(0) && m_lock.error() == QLockFile::LockFailedError) {
        QLocalSocket socket;
        socket.connectToServer(name);
        if (!socket.waitForConnected(kAnswerWaitMs))
            return Claim::OtherUnreachable;
        socket.write(kShowRequest);
        if (!socket.waitForBytesWritten(kAnswerWaitMs))
            return Claim::OtherUnreachable;
        socket.disconnectFromServer();
        return Claim::OtherAsked;
    }
    if (!m_lock.isLocked())
        qWarning("Cannot lock %s: another copy may run on the same files",
                 qUtf8Printable(QDir(m_temporaryFolder).filePath(lockFileName())));

    m_server = new QLocalServer(this);
    // Set before listen(), which applies it when the socket is created: access is limited to the
    // same user.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket of that name is left over from a copy that was killed.
    QLocalServer::removeServer(name);
    if (!m_server->listen(name)) {
        qWarning("Cannot listen on %s: a second start cannot bring this window forward (%s)",
                 qUtf8Printable(name), qUtf8Printable(m_server->errorString()));
        // Still the first copy: without the server, later starts get OtherUnreachable as long as
        // the lock is held.
        return Claim::First;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so the queue is drained.
        while (QLocalSocket* socket = m_server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Only the one request exists; anything else is ignored.
                if (socket->readAll().startsWith(kShowRequest.trimmed()))
                    emit showRequested();
                socket->disconnectFromServer();
            });
        }
    });
    return Claim::First;
}

} // namespace corvanta::core
