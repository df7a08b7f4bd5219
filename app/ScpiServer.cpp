#include "app/ScpiServer.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>

#include "scpi/ScpiInstrument.h"
#include "scpi/ScpiSession.h"

namespace orvalis {

TScpiServer::TScpiServer(TScpiInstrument& AInstrument, TScpiFileGuard AFiles, QObject* AParent)
    : QObject(AParent), FInstrument(AInstrument), FFiles(std::move(AFiles))
{
    FServer = new QTcpServer(this);
    connect(FServer, &QTcpServer::newConnection, this, [this] { Accept(); });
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

void TScpiServer::Accept()
{
    while (QTcpSocket* s = FServer->nextPendingConnection()) {
        if (FClient) {
            // One client at a time: the newcomer is told why and closed; the first is untouched.
            s->write("-310,\"System error; another client is connected\"\n");
            connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            s->disconnectFromHost();
            if (s->state() == QAbstractSocket::UnconnectedState)
                s->deleteLater();
            continue;
        }
        FClient = s;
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
