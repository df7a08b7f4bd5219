#pragma once
// Remote control of the window: the server, the window as its instrument, and the menu item
// View > Remote Control that switches it on and off. While a client is connected, the
// window's error messages go to the client's error queue instead of a message box, as nobody
// may be at the screen to close it.
#include <QHostAddress>
#include <QObject>
#include <QString>

class QAction;

namespace orvalis {

class TMainForm;
class TScpiServer;
class TWindowInstrument;

struct TRemoteControlOptions {
    QHostAddress Bind;       // null: 127.0.0.1 only
    quint16 Port = 5025;     // for the menu item; 0: a port the system chooses
    bool AnyFolder = false;  // MMEM commands may use any folder, not only the user's own
};

class TRemoteControl : public QObject {
public:
    static constexpr quint16 DefaultPort = 5025;

    // Call once the window's dialogs exist. Adds the menu item; does not listen yet.
    TRemoteControl(TMainForm& AForm, TRemoteControlOptions AOptions);
    ~TRemoteControl() override;

    // Listens on the options' address and APort; false with AError when it cannot.
    bool Start(quint16 APort, QString* AError = nullptr);
    void Stop();
    bool Running() const;
    quint16 Port() const;

    TScpiServer* Server = nullptr;
    TWindowInstrument* Instrument = nullptr;
    QAction* RemoteControlMNU = nullptr;

private:
    void ClientChanged(bool AConnected);

    TMainForm& FForm;
    TRemoteControlOptions FOptions;
    quint16 FLastPort = 0;  // where it listened last
};

}  // namespace orvalis
