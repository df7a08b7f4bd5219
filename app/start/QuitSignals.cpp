#include "app/start/QuitSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace orvalis {

namespace {

// A signal handler cannot find an object: the write end is the one value it needs, and only
// one TQuitSignals exists at a time.
std::atomic<int> WriteEnd{-1};

extern "C" void OnQuitSignal(int ASignal)
{
    const int saved = errno;
    const int fd = WriteEnd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(ASignal);
        // A full buffer already holds a request to quit: losing this one loses nothing.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

std::runtime_error SystemError(const char* AWhat)
{
    return std::runtime_error(std::string(AWhat) + ": " + std::strerror(errno));
}

}  // namespace

TQuitSignals::TQuitSignals(std::function<void(int ASignal)> AOnSignal, QObject* AParent)
    : QObject(AParent), FOnSignal(std::move(AOnSignal))
{
    if (WriteEnd.load() >= 0)
        throw std::logic_error("Signals are already watched");
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0)
        throw SystemError("Cannot create the signal socket pair");
    FRead = fds[0];
    FWrite = fds[1];
    WriteEnd.store(FWrite);

    struct sigaction sa {};
    sa.sa_handler = OnQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // system calls interrupted by the signal carry on
    for (std::size_t i = 0; i < Signals.size(); ++i)
        if (::sigaction(Signals[i], &sa, &FPrevious[i]) != 0) {
            const auto error = SystemError("Cannot install a signal handler");
            Restore(i);
            throw error;
        }

    FNotifier = new QSocketNotifier(FRead, QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] { ReadSignals(); });
}

TQuitSignals::~TQuitSignals()
{
    Restore(Signals.size());
}

void TQuitSignals::Restore(std::size_t ACount)
{
    for (std::size_t i = 0; i < ACount; ++i)
        ::sigaction(Signals[i], &FPrevious[i], nullptr);
    WriteEnd.store(-1);
    delete FNotifier;
    FNotifier = nullptr;
    if (FRead >= 0)
        ::close(FRead);
    if (FWrite >= 0)
        ::close(FWrite);
    FRead = FWrite = -1;
}

void TQuitSignals::ReadSignals()
{
    unsigned char buffer[16];
    for (;;) {
        const ssize_t n = ::read(FRead, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            if (FOnSignal)
                FOnSignal(buffer[i]);
    }
}

}  // namespace orvalis
