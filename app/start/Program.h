#pragma once
// The program's entry: the application object that turns an escaping exception into an error
// box, the command line, and the main window's life.
#include <QApplication>
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <functional>

#include "app/base/UiServices.h"

namespace orvalis {

// Runs ADeliver (the delivery of one event); an exception that escapes the receiver's
// handler is shown through AErrorBox and the event counts as handled, so the program goes on.
bool DeliverGuarded(const TErrorBoxProc& AErrorBox, const std::function<bool()>& ADeliver);

class TOrvalisApplication : public QApplication {
public:
    TOrvalisApplication(int& argc, char** argv);
    void SetErrorBox(TErrorBoxProc AErrorBox) { FErrorBox = std::move(AErrorBox); }
    bool notify(QObject* AReceiver, QEvent* AEvent) override;

private:
    TErrorBoxProc FErrorBox;
};

// What the command line asks for.
struct TCommandLine {
    QString FileToOpen;         // first positional argument, if any
    QString BoardHost;          // as given; empty: the protocol's broadcast
    QHostAddress BoardAddress;  // the host when it is an address; a name is looked up later
    quint16 BoardPort = 1024;
    bool Simulator = false;
    QString DemoScript;      // hidden: run the demo and write screenshots to this folder
    QString SettingsFolder;  // hidden: settings in this folder instead of the per-user one

    int ScpiPort = -1;           // --scpi [PORT]: the remote control listens from the start; -1: not
    QString ScpiBind;            // --scpi-bind ADDRESS; empty: 127.0.0.1
    bool ScpiAnyFolder = false;  // --scpi-files ANY
    bool ShowHelp = false;
    bool ShowVersion = false;
    QString HelpText;
    QString Error;  // non-empty: the command line is wrong
};

// Splits "ADDRESS[:PORT]" (port 1..65535, 1024 when omitted). False when malformed.
bool SplitBoardAddress(const QString& AText, QString& AHost, quint16& APort);
// The IPv4 address of AHost: the address itself, or the first IPv4 address of a host name
// (needs the application object). Null when there is none.
QHostAddress ResolveBoardHost(const QString& AHost);

// Parses the arguments (argv[0] first); prints nothing.
TCommandLine ParseCommandLine(const QStringList& AArguments);

// The whole program: application, main window, message loop. Returns the exit code.
int RunOrvalis(int argc, char** argv);

}  // namespace orvalis
