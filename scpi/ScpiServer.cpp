#include "scpi/ScpiServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include "scpi/ScpiInstrument.h"
#include "scpi/ScpiPeer.h"
#include "scpi/ScpiSession.h"

namespace orvalis {

namespace {

TTcpEnd EndOf(const QHostAddress& AAddress, quint16 APort)
{
    TTcpEnd end;
    end.Port = APort;
    bool v4 = false;
    const quint32 a4 = AAddress.toIPv4Address(&v4);
    if (v4) {
        const std::uint8_t bytes[4] = {std::uint8_t(a4 >> 24), std::uint8_t(a4 >> 16), std::uint8_t(a4 >> 8),
                                       std::uint8_t(a4)};
        std::memcpy(end.Address.data(), bytes, 4);
    } else {
        const Q_IPV6ADDR a6 = AAddress.toIPv6Address();
        std::memcpy(end.Address.data(), a6.c, 16);
        end.V6 = true;
    }
    return end;
}

}  // namespace

TScpiServer::TScpiServer(TScpiInstrument& AInstrument, TScpiFileGuard AFiles, QObject* AParent)
    : QObject(AParent), OwnUid(unsigned(::getuid())), FInstrument(AInstrument), FFiles(std::move(AFiles))
{
    FServer = new QTcpServer(this);
    connect(FServer, &QTcpServer::newConnection, this, [this] { Accept(); });
    FHangUpCheck = new QTimer(this);
    FHangUpCheck->setInterval(500);
    connect(FHangUpCheck, &QTimer::timeout, this, [this] {
        if (FClient && ClientHungUp())
            DropClient();
    });
    PeerUid = [](const QTcpSocket& ASocket) {
        return LocalPeerUid(EndOf(ASocket.localAddress(), ASocket.localPort()),
                            EndOf(ASocket.peerAddress(), ASocket.peerPort()));
    };
}

TScpiServer::~TScpiServer()
{
    // No notification from here on: the window that listens may be going too.
    OnClientChanged = nullptr;
    Close();
}

bool TScpiServer::Listen(const QHostAddress& AAddress, quint16 APort, QString* AError)
{
    Close();
    if (FServer->listen(AAddress, APort))
        return true;
    if (AError)
        *AError = FServer->errorString();
    return false;
}

void TScpiServer::Close()
{
    DropClient();
    FServer->close();
}

bool TScpiServer::IsListening() const
{
    return FServer->isListening();
}

quint16 TScpiServer::Port() const
{
    return FServer->serverPort();
}

QHostAddress TScpiServer::Address() const
{
    return FServer->serverAddress();
}

void TScpiServer::PushError(int ACode, const std::string& ADetail)
{
    if (FSession)
        FSession->Errors().Push(ACode, ADetail);
}

void TScpiServer::Refuse(QTcpSocket* ASocket, const char* AReason)
{
    ASocket->write(AReason);
    connect(ASocket, &QTcpSocket::disconnected, ASocket, &QObject::deleteLater);
    ASocket->disconnectFromHost();
    if (ASocket->state() == QAbstractSocket::UnconnectedState)
        ASocket->deleteLater();
}

bool TScpiServer::ClientHungUp() const
{
    if (!FClient || FClient->state() != QAbstractSocket::ConnectedState)
        return true;
    // The client's close may wait in the system behind the newcomer's arrival (a script that
    // reconnects at once): asked of the system, not of the events not yet delivered.
    pollfd p{};
    p.fd = int(FClient->socketDescriptor());
    p.events = POLLRDHUP;
    return p.fd >= 0 && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void TScpiServer::Accept()
{
    while (QTcpSocket* s = FServer->nextPendingConnection()) {
        // Every account of this machine reaches a loopback port: only the window's user may drive
        // it (and write files as that user). Unknown counts as another user.
        if (FServer->serverAddress().isLoopback()) {
            const std::optional<unsigned> uid = PeerUid ? PeerUid(*s) : std::nullopt;
            if (!uid || *uid != OwnUid) {
                Refuse(s, "-310,\"System error; only the user who runs the window may connect\"\n");
                continue;
            }
        }
        // A client that has closed its end is gone, though its close is not handled yet: its
        // place is free (its sweep is abandoned as on any other disconnect).
        if (FClient && ClientHungUp())
            DropClient();
        if (FClient) {
            // One client at a time: the newcomer is told why and closed; the first is untouched.
            Refuse(s, "-310,\"System error; another client is connected\"\n");
            continue;
        }
        FClient = s;
        FHangUpCheck->start();
        // Qt stops reading from the system when this is full: a flood waits in the network.
        s->setReadBufferSize(256 * 1024);
        // A client whose host vanished without closing would hold the one place for ever; the
        // system's keep-alive finds it in the end (View > Remote Control off and on at once).
        s->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
        FSession = std::make_unique<TScpiSession>(FInstrument, FFiles);
        connect(s, &QTcpSocket::readyRead, this, [this] { SchedulePump(); });
        connect(s, &QTcpSocket::bytesWritten, this, [this] { SchedulePump(); });
        connect(s, &QTcpSocket::disconnected, this, [this, s] {
            if (s == FClient)
                DropClient();
        });
        if (OnClientChanged)
            OnClientChanged(true);
    }
}

void TScpiServer::DropClient()
{
    if (!FClient)
        return;
    QTcpSocket* s = FClient;
    FClient = nullptr;
    FHangUpCheck->stop();
    FSession.reset();
    s->disconnect(this);
    s->abort();
    s->deleteLater();
    if (OnClientChanged)
        OnClientChanged(false);
}

void TScpiServer::SchedulePump()
{
    if (FPumpScheduled || !FClient)
        return;
    FPumpScheduled = true;
    // From the event loop: a command run here may start a sweep or show the window's state,
    // and the socket's own signal must have returned first.
    QTimer::singleShot(0, this, [this] {
        FPumpScheduled = false;
        Pump();
    });
}

void TScpiServer::Pump()
{
    if (!FClient || !FSession)
        return;
    QTcpSocket* client = FClient;
    while (client->bytesAvailable() > 0 && FSession->PendingBytes() < MaxPendingInput) {
        const QByteArray bytes = client->read(std::min<qint64>(client->bytesAvailable(), 64 * 1024));
        FSession->Feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    }
    std::string out;
    try {
        out = FSession->Run(StepsPerSlice);
    } catch (...) {
        // The session catches every command's error; this is only a last guard for the window.
    }
    if (FClient != client)
        return;  // a command dropped the client (the window closed the server)
    if (!out.empty()) {
        client->write(out.data(), qint64(out.size()));
        // Hand the system as much as it takes now (never waiting): Qt passes one block of its
        // buffer per event otherwise, which makes a long answer crawl.
        while (client->bytesToWrite() > 0 && client->flush()) {
        }
    }
    if (client->bytesToWrite() > MaxUnsent) {
        DropClient();
        return;
    }
    const bool more = FSession->HasWork() && !FSession->Waiting();
    const bool input = client->bytesAvailable() > 0 && FSession->PendingBytes() < MaxPendingInput;
    if (more || input)
        SchedulePump();
}

}  // namespace orvalis
