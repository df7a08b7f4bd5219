#pragma once
// The remote-control socket: a TCP server for one client at a time that feeds the client's
// bytes to a command session and sends back its responses. It never blocks the window: input
// is taken in bounded amounts and run a slice of lines at a time, a client that does not read
// its responses is dropped, and a second client is told so and closed. On the loopback
// interface only the user who runs the window is served: every local account reaches that port.
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "scpi/ScpiFiles.h"

class QTcpServer;
class QTcpSocket;
class QTimer;

namespace orvalis {

class TScpiInstrument;
class TScpiSession;

class TScpiServer : public QObject {
public:
    // The port of SCPI over a raw socket by convention.
    static constexpr quint16 DefaultPort = 5025;
    // Input taken from the socket but not yet run, at most; beyond it the socket is left to
    // fill (and the client's sends to stall), so a flood costs bounded memory.
    static constexpr std::size_t MaxPendingInput = 1 << 20;
    // Responses not yet taken by the client, at most; a client that sends queries without
    // reading the answers is disconnected when this is passed.
    static constexpr qint64 MaxUnsentOutput = qint64(64) << 20;
    // Commands run per turn of the event loop.
    static constexpr int StepsPerSlice = 256;

    TScpiServer(TScpiInstrument& AInstrument, TScpiFileGuard AFiles, QObject* AParent = nullptr);
    ~TScpiServer() override;

    // Starts listening; false with AError set when the address or port cannot be used.
    bool Listen(const QHostAddress& AAddress, quint16 APort, QString* AError = nullptr);
    // Stops listening and drops the client.
    void Close();
    bool IsListening() const;
    quint16 Port() const;
    QHostAddress Address() const;

    bool HasClient() const { return FClient != nullptr; }
    // The client's session (nullptr without a client), for asynchronous errors.
    TScpiSession* Session() const { return FSession.get(); }
    // An error that arose outside a command (a failed sweep), for the client's queue.
    void PushError(int ACode, const std::string& ADetail);
    // The instrument's sweep has ended: commands waiting for it run.
    void Resume() { SchedulePump(); }

    // The limit of MaxUnsentOutput for this server (tests lower it).
    qint64 MaxUnsent = MaxUnsentOutput;

    // Called when a client is accepted (true) and when it is gone (false).
    std::function<void(bool)> OnClientChanged;

    // The user id that holds the client's end of a loopback connection, nullopt when it cannot
    // be found (tests present another user here); the system's socket table by default.
    std::function<std::optional<unsigned>(const QTcpSocket&)> PeerUid;
    // The user who may connect on the loopback interface: the one who runs the window.
    unsigned OwnUid;

private:
    void Accept();
    // Tells the newcomer AReason as an error line and closes it.
    void Refuse(QTcpSocket* ASocket, const char* AReason);
    // The client has closed its end (or its connection failed), whether or not Qt has seen it.
    bool ClientHungUp() const;
    void DropClient();
    void SchedulePump();
    void Pump();

    TScpiInstrument& FInstrument;
    TScpiFileGuard FFiles;
    QTcpServer* FServer = nullptr;
    QTcpSocket* FClient = nullptr;
    std::unique_ptr<TScpiSession> FSession;
    bool FPumpScheduled = false;
    // Looks now and then whether the client has closed its end: Qt learns of a close only by
    // reading, which stops while the input waits (a sweep, a full buffer).
    QTimer* FHangUpCheck = nullptr;
};

}  // namespace orvalis
