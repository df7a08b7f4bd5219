#pragma once
// SIGTERM, SIGHUP and SIGINT (logout, kill, Ctrl+C in the terminal) as a request to quit. The
// handler only writes the signal's number into a socket pair, the one thing it may safely do;
// the event loop reads it and runs the owner's action, so the program ends through its normal
// path (settings saved, the board's stream stopped).
#include <QObject>
#include <array>
#include <csignal>
#include <functional>

class QSocketNotifier;

namespace orvalis {

class TQuitSignals : public QObject {
public:
    static constexpr std::array<int, 3> Signals{SIGTERM, SIGHUP, SIGINT};

    // Installs the handlers; AOnSignal runs from the event loop with the signal's number. One
    // object at a time: a second one raises std::logic_error. Raises std::runtime_error when
    // the socket pair or a handler cannot be set up.
    explicit TQuitSignals(std::function<void(int ASignal)> AOnSignal, QObject* AParent = nullptr);
    // Puts the previous handlers back.
    ~TQuitSignals() override;
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

private:
    void ReadSignals();
    void Restore(std::size_t ACount);

    std::function<void(int)> FOnSignal;
    int FRead = -1;
    int FWrite = -1;
    QSocketNotifier* FNotifier = nullptr;
    std::array<struct sigaction, Signals.size()> FPrevious{};
};

}  // namespace orvalis
