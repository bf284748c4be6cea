// One running program per profile. The first start locks a file in the profile's
// folder and listens on a local socket named after that folder; a second start on
// the same folder finds the lock held, asks the running program to bring its window
// to the front and ends, before it has touched the profile.
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <cstdio>

#include "shell/instance.hpp"
#include "impl.hpp"

namespace shell {

namespace {

const QByteArray kRaise = QByteArrayLiteral("raise\n");
const QByteArray kDone = QByteArrayLiteral("ok\n");

// The socket's full path: the user's own runtime folder where there is one.
QString socketPath(const AppImpl& a, const QString& profile) {
    const std::string name = instanceSocketName(a.context.identifier, profile.toStdString());
    QString dir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir) || !QFileInfo(dir).isDir()) dir = QDir::tempPath();
    return QDir(dir).filePath(QString::fromStdString(name));
}

// True when the program listening at `path` confirmed that it raised its window.
bool askToRaise(const QString& path) {
    QLocalSocket s;
    s.connectToServer(path);
    if (!s.waitForConnected(1000)) return false;
    s.write(kRaise);
    if (!s.waitForBytesWritten(1000)) return false;
    QByteArray got;
    const QDeadlineTimer deadline(3000);
    while (!got.contains('\n') && !deadline.hasExpired()) {
        if (!s.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) break;
        got += s.readAll();
    }
    return got == kDone;
}

void serve(AppImpl& a, const QString& path) {
    auto* server = new QLocalServer(a.qapp.get());
    server->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is ours: a socket file left there belongs to a program that has ended.
    QLocalServer::removeServer(path);
    if (!server->listen(path)) {
        std::fprintf(stderr, "quarnelo: a second start cannot reach this program: %s\n",
                     server->errorString().toLocal8Bit().constData());
        delete server;
        return;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [&a, server] {
        while (QLocalSocket* s = server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
            QObject::connect(s, &QLocalSocket::readyRead, s, [&a, s] {
                if (!s->canReadLine()) {
                    if (s->bytesAvailable() > kRaise.size()) s->abort();
                    return;
                }
                if (s->readLine(kRaise.size() + 1) == kRaise) {
                    a.raiseWindows();
                    s->write(kDone);
                    s->flush();
                }
                s->disconnectFromServer();
            });
        }
    });
}

}  // namespace

Result<bool> claimProfile(AppImpl& a) {
    const QString profile = a.profileFolder();
    if (profile.isEmpty()) return true;
    if (!QDir().mkpath(profile)) return Error{"Profile", "cannot make the profile folder " + profile.toStdString()};
    const std::string lockPath = QDir(profile).filePath(QStringLiteral("instance.lock")).toStdString();
    const QString path = socketPath(a, profile);
    // The running program may be just starting (locked, not yet listening) or just
    // ending (closed its socket, lock not yet gone): ask again for a while.
    const QDeadlineTimer deadline(10000);
    for (;;) {
        auto lock = InstanceLock::tryAcquire(lockPath);
        if (!lock) return lock.error();
        if (lock.value()) {
            lock.value()->holdUntilExit();
            serve(a, path);
            return true;
        }
        if (askToRaise(path)) return false;
        if (deadline.hasExpired())
            return Error{"Profile", "another start of the program holds " + profile.toStdString() +
                                        " and does not answer"};
        QThread::msleep(100);
    }
}

void AppImpl::raiseWindows() {
    for (auto& w : windows) {
        QMainWindow* win = w->window.get();
        if (!win) continue;
        win->setWindowState(win->windowState() & ~Qt::WindowMinimized);
        win->show();
        win->raise();
        win->activateWindow();
    }
}

}  // namespace shell
