// The single-instance socket over QLocalServer and QLocalSocket.
#include "platform/ui/instance_channel.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace platform::ui {

namespace {

// Carries one short question and answer between two running copies over a local socket. On the
// listening side newConnection leads to Accept, which ties each socket's readyRead to Serve; Serve
// checks the line, calls onShowRequest and writes the reply. These steps run from Qt signals, so
// an answer comes only while that copy's event loop turns. AskToShowWindow is the blocking other
// end. Whole lines are compared, newline included, so both ends must agree on these strings.
constexpr char kRequest[] = "show\n";
constexpr char kShown[] = "shown\n";
constexpr char kNoWindow[] = "no window\n";
// A request longer than this is not one.
constexpr qint64 kMaxLine = 64;
// How long a connection may stay without sending its request.
constexpr int kIdleTimeoutMs = 5000;
// The longest socket path that fits a socket address with its NUL, with room to spare.
constexpr size_t kMaxSocketPath = 100;

QString PathOf(const std::string& path) {
    return QString::fromLocal8Bit(path.c_str());
}

}  // namespace

// A lock path of 95 characters becomes 100 with the suffix and is kept; one of 96 takes the hashed
// name, which adds 31 characters to the directory.
std::string InstanceSocketPath(const std::string& lockPath) {
    std::string path = lockPath + ".sock";
    if (path.size() <= kMaxSocketPath) {
        return path;
    }
    // FNV-1a over the lock path: the same lock gives the same name.
    unsigned long long hash = 1469598103934665603ULL;
    for (unsigned char c : lockPath) {
        hash = (hash ^ c) * 1099511628211ULL;
    }
    const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR");
    // A value that is not an absolute path is ignored, so the result never depends on the working
    // directory. Both copies must see the same value to meet.
    std::string directory = pszRuntime != nullptr && *pszRuntime == '/' ? pszRuntime : "/tmp";
    char name[48];
    std::snprintf(name, sizeof name, "/portolan-%016llx.sock", hash);
    return directory + name;
}

// The connected lambdas keep this object's address, which stays put because it lives on the heap
// behind m_pImpl.
struct InstanceListener::Impl {
    QLocalServer server;
    std::function<BOOL()> onShowRequest;

    // Answers one connection's request.
    void Serve(QLocalSocket* pSocket) {
        // readyRead may come with only part of the line. Returning waits for the next signal,
        // unless more than kMaxLine bytes have gathered without a newline.
        if (!pSocket->canReadLine()) {
            if (pSocket->bytesAvailable() > kMaxLine) {
                pSocket->abort();
            }
            return;
        }
        const QByteArray line = pSocket->readLine(kMaxLine);
        if (line != kRequest) {
            pSocket->abort();
            return;
        }
        const BOOL bShown = onShowRequest ? onShowRequest() : FALSE;
        pSocket->write(bShown ? kShown : kNoWindow);
        pSocket->flush();
        pSocket->disconnectFromServer();  // after the reply has gone out
    }

    void Accept() {
        // One signal can stand for several waiting connections, so the queue is emptied.
        while (QLocalSocket* pSocket = server.nextPendingConnection()) {
            QObject::connect(pSocket, &QLocalSocket::disconnected, pSocket, &QObject::deleteLater);
            QObject::connect(pSocket, &QLocalSocket::readyRead, pSocket,
                             [this, pSocket]() { Serve(pSocket); });
            // The socket is the timer's context, so the call is dropped if the socket is deleted
            // first. The time counts from acceptance and a request does not stop it.
            QTimer::singleShot(kIdleTimeoutMs, pSocket, [pSocket]() { pSocket->abort(); });
        }
    }
};

InstanceListener::InstanceListener(const std::string& socketPath,
                                   std::function<BOOL()> onShowRequest)
    : m_pImpl(std::make_unique<Impl>()) {
    m_pImpl->onShowRequest = std::move(onShowRequest);
    QLocalServer::removeServer(PathOf(socketPath));
    // The option takes effect when the socket is created, so it must be set before listen.
    m_pImpl->server.setSocketOptions(QLocalServer::UserAccessOption);
    QObject::connect(&m_pImpl->server, &QLocalServer::newConnection, &m_pImpl->server,
                     [impl = m_pImpl.get()]() { impl->Accept(); });
    // A failure here is not reported; the caller learns of it from IsListening.
    m_pImpl->server.listen(PathOf(socketPath));
}

InstanceListener::~InstanceListener() {
    m_pImpl->server.close();  // also removes the socket file
}

BOOL InstanceListener::IsListening() const {
    return m_pImpl->server.isListening();
}

BOOL AskToShowWindow(const std::string& socketPath, int nTimeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    // All waits share one budget: of 1000 ms, a connection that took 300 leaves 700 for the rest.
    // The floor of 0 matters because Qt takes -1 as waiting without limit.
    auto remaining = [&]() {
        return static_cast<int>(std::max<qint64>(0, nTimeoutMs - elapsed.elapsed()));
    };
    QLocalSocket socket;
    socket.connectToServer(PathOf(socketPath));
    if (!socket.waitForConnected(remaining())) {
        return FALSE;
    }
    socket.write(kRequest);
    if (!socket.waitForBytesWritten(remaining())) {
        return FALSE;
    }
    QByteArray reply;
    // The reply may arrive in pieces. A time-out or a closed connection ends the loop with
    // whatever came, and a partial reply then fails the comparison below.
    while (!reply.contains('\n') && reply.size() <= kMaxLine) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(remaining())) {
            break;
        }
        reply += socket.readAll();
    }
    return reply == kShown;
}

}  // namespace platform::ui
