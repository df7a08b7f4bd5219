/*
 * Drives the board for the CLI: parsing its address, connecting, sweeping once or as an averaged
 * series, and handling interrupts. Each blocking step runs a local QEventLoop. The loop is woken
 * by the client's callbacks or by a 100 ms poll of the interrupt flag, and the client's state is
 * checked each time it returns. The signal handler only sets an atomic flag while a
 * TBoardSession::TActive or TInterruptScope is open. The loops turn that flag into EInterrupted
 * after stopping the stream. A link that drops or refuses its points becomes ENoBoardError.
 */
#include "cli/CliBoard.h"

#include <QEventLoop>
#include <QHostInfo>
#include <QTimer>
#include <atomic>
#include <cmath>
#include <csignal>
#include <stdexcept>

#include "calibration/Calibr.h"
#include "vna/SweepAverage.h"
#include "vna/VnaCli.h"

namespace orvalis::cli {

namespace {

// The client's events point into a local event loop; they are detached when it goes away so a
// late datagram never calls into a finished loop.
class TEventGuard {
public:
    explicit TEventGuard(THermesVnaClient& AClient) : FBoardClient(AClient) {}
    ~TEventGuard()
    {
        FBoardClient.OnConnectionChange = nullptr;
        FBoardClient.OnBlock = nullptr;
        FBoardClient.OnScan = nullptr;
        FBoardClient.OnScanFailed = nullptr;
    }
    TEventGuard(const TEventGuard&) = delete;
    TEventGuard& operator=(const TEventGuard&) = delete;

private:
    THermesVnaClient& FBoardClient;
};

// Set by the signal handler or RequestInterrupt and read by the waiting loops; lock-free atomics
// are the kind of object a signal handler may touch.
std::atomic<bool> GInterrupt{false};
// Counts open TBoardSession::TActive and TInterruptScope objects; while it is zero a signal is not
// held back.
std::atomic<int> GOpenSessions{0};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

// Signals cannot touch Qt; the waiting loops look at the flag a few times a second instead.
constexpr int InterruptPollInterval = 100;  // ms

}  // namespace

void RequestInterrupt()
{
    GInterrupt.store(true);
}
void ClearInterrupt()
{
    GInterrupt.store(false);
}
bool InterruptRequested()
{
    return GInterrupt.load();
}

void HandleInterruptSignal(int ASignal)
{
    // With no session to stop, or on a second signal, the default action is restored and the
    // signal raised again, so the process ends at once.
    if (GOpenSessions.load() == 0 || GInterrupt.load()) {
        std::signal(ASignal, SIG_DFL);
        std::raise(ASignal);
        return;
    }
    GInterrupt.store(true);
}

TInterruptScope::TInterruptScope()
{
    ++GOpenSessions;
}
TInterruptScope::~TInterruptScope()
{
    --GOpenSessions;
}

TBoardSession::TActive::TActive()
{
    ++GOpenSessions;
}
TBoardSession::TActive::~TActive()
{
    --GOpenSessions;
}

QString TBoardAddress::Text() const
{
    return QString("%1:%2").arg(Address.toString()).arg(Port);
}

TBoardAddress ParseBoardAddress(const QString& AText)
{
    const QString text = AText.trimmed();
    QString host = text;
    TBoardAddress result;
    // Two or more colons can only be an IPv6 literal or a malformed string; neither is accepted.
    if (text.count(':') > 1)
        throw std::invalid_argument(
            QString("board address '%1': an IPv4 address or host name is expected").arg(AText).toStdString());
    if (const qsizetype colon = text.indexOf(':'); colon >= 0) {
        host = text.left(colon);
        bool ok = false;
        const uint port = text.mid(colon + 1).toUInt(&ok);
        if (!ok || port == 0 || port > 65535)
            throw std::invalid_argument(
                QString("board address '%1': the port must be 1 to 65535").arg(AText).toStdString());
        result.Port = quint16(port);
    }
    if (host.isEmpty())
        throw std::invalid_argument(QString("board address '%1': the address is missing").arg(AText).toStdString());
    QHostAddress address;
    // A literal address is used directly, but only if it is IPv4.
    if (address.setAddress(host)) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol)
            throw std::invalid_argument(
                QString("board address '%1': the board talks IPv4 only").arg(AText).toStdString());
        result.Address = address;
        return result;
    }
    // A name is resolved by a blocking lookup, and the first IPv4 address among the results is
    // used.
    const QHostInfo info = QHostInfo::fromName(host);
    for (const QHostAddress& a : info.addresses()) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol) {
            result.Address = a;
            return result;
        }
    }
    throw std::invalid_argument(QString("board address '%1': cannot resolve '%2'").arg(AText, host).toStdString());
}

QString CheckPlan(const TSweepPlan& APlan)
{
    // An empty string means the plan is valid.
    return QString::fromStdString(orvalis::TSweepPlan{APlan.FreqB, APlan.FreqE, APlan.Points, APlan.Log}.Error());
}

TBoardSession::TBoardSession(const TBoardAddress& ABoard, int AWatchdogInterval, QTextStream* AProgress)
    : FBoard(ABoard),
      FBoardClient(std::make_unique<THermesVnaClient>(TBeepProc{}, ABoard.Address, ABoard.Port)),
      FProgress(AProgress)
{
    // Zero or less leaves the client's own watchdog interval.
    if (AWatchdogInterval > 0)
        FBoardClient->SetWatchdogInterval(AWatchdogInterval);
}

TBoardSession::~TBoardSession()
{
    // The callbacks are cleared before Stop, so stopping cannot call lambdas whose loop is gone.
    FBoardClient->OnConnectionChange = nullptr;
    FBoardClient->OnBlock = nullptr;
    FBoardClient->OnScan = nullptr;
    FBoardClient->OnScanFailed = nullptr;
    if (FBoardClient->State() != vsStopped)
        FBoardClient->Stop();
}

void TBoardSession::Fail()
{
    // The state is read before Stop changes it, so the message names the stage at which the link
    // failed.
    const THermesVnaState state = FBoardClient->State();
    FBoardClient->Stop();
    throw ENoBoardError(QString("%1 at %2").arg(StateText[state], FBoard.Text()).toStdString());
}

void TBoardSession::CheckInterrupt()
{
    if (!InterruptRequested())
        return;
    FBoardClient->Stop();
    throw EInterrupted("interrupted; the board's stream was stopped");
}

void TBoardSession::Connect()
{
    // Already running: a later sweep reuses the link.
    if (FBoardClient->State() == vsRunning)
        return;
    TEventGuard guard(*FBoardClient);
    QEventLoop loop;
    // Every change of the link wakes the loop; the state says what happened. The client's
    // watchdog ends the wait: a board that does not answer within its interval is a timeout.
    FBoardClient->OnConnectionChange = [&](void*) { loop.quit(); };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (InterruptRequested())
            loop.quit();
    });
    poll.start(InterruptPollInterval);
    FBoardClient->Start();
    for (;;) {
        // The interrupt is checked before the state, so Ctrl+C during discovery is reported as an
        // interruption, not as a failed link.
        CheckInterrupt();
        const THermesVnaState state = FBoardClient->State();
        if (state == vsRunning)
            return;
        // Only the two waiting states keep the loop going; any other state is a failure.
        if (state != vsDiscoverySent && state != vsStartSent)
            Fail();
        loop.exec();
    }
}

TScanArray TBoardSession::Sweep(const TSweepPlan& APlan, TSweepReport* AReport)
{
    // A bad plan is refused before connecting, so the board is not touched.
    if (const QString why = CheckPlan(APlan); !why.isEmpty())
        throw std::invalid_argument(why.toStdString());
    Connect();
    TEventGuard guard(*FBoardClient);
    QEventLoop loop;
    TScanArray result;
    bool done = false;
    TSweepReport report;
    FBoardClient->OnConnectionChange = [&](void*) { loop.quit(); };
    FBoardClient->OnBlock = [&](void*, const TIntComplexArray&) {
        // The flags are cleared at every point, so they are collected block by block.
        report.Clipping = report.Clipping || FBoardClient->Clipping;
        report.MissedPackets = report.MissedPackets || FBoardClient->MissedPackets;
        ShowProgress(FBoardClient->ScanProgress(), false);
    };
    FBoardClient->OnScan = [&](void*, const TScanArray& AData) {
        result = AData;
        done = true;
        loop.quit();
    };
    QString refused;
    FBoardClient->OnScanFailed = [&](void*, const QString& AMessage) {
        refused = AMessage;
        loop.quit();
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (InterruptRequested())
            loop.quit();
    });
    poll.start(InterruptPollInterval);
    // -1 differs from every percent, so the first call draws the bar.
    FShownPercent = -1;
    FBoardClient->SetAtten(APlan.Atten);
    // A log sweep sends its explicit list of frequencies; a linear one sends only its ends and
    // point count.
    if (APlan.Log)
        FBoardClient->ScanFrequencies(orvalis::TSweepPlan{APlan.FreqB, APlan.FreqE, APlan.Points, true}.Frequencies());
    else
        FBoardClient->Scan(APlan.FreqB, APlan.FreqE, APlan.Points);
    ShowProgress(0.0f, false);
    while (!done) {
        // The checks run in this order: a refusal first, then an interrupt, then a lost link; each
        // clears the bar before throwing.
        if (!refused.isEmpty()) {
            // The link is up, but its points could not be trusted: no measurement.
            ShowProgress(0.0f, true);
            FBoardClient->Stop();
            throw ENoBoardError(QString("%1 (board at %2)").arg(refused, FBoard.Text()).toStdString());
        }
        // While FFinishSweep is set, an interrupt does not stop the sweep; the flag stays set for
        // the next check after it.
        if (InterruptRequested() && !FFinishSweep) {
            ShowProgress(0.0f, true);
            CheckInterrupt();
        }
        if (FBoardClient->State() != vsRunning) {
            ShowProgress(0.0f, true);
            Fail();
        }
        loop.exec();
    }
    ShowProgress(1.0f, true);
    report.RoundTripMs = FBoardClient->RoundTripMs();
    if (AReport)
        *AReport = report;
    return result;
}

TScanArray TBoardSession::SweepAveraged(const TSweepPlan& APlan, int ACount, TSweepReport* AReport)
{
    if (ACount < MinAverageCount || ACount > MaxAverageCount)
        throw std::invalid_argument("the number of sweeps to average must lie within 1 to 16");
    struct TRoundsGuard {
        TBoardSession& S;
        ~TRoundsGuard()
        {
            // Restored even when a sweep throws, so a later single Sweep draws its own bar from 0
            // to 100%.
            S.FRound = 0;
            S.FRounds = 1;
        }
    } guard{*this};
    FRounds = ACount;
    TSweepAverager averager;
    TSweepReport total;
    for (FRound = 0; FRound < ACount; ++FRound) {
        TSweepReport report;
        // Each round connects if needed and runs the whole plan; the averager receives the sweeps
        // in order.
        averager.Add(Sweep(APlan, &report));
        total.Clipping = total.Clipping || report.Clipping;
        total.MissedPackets = total.MissedPackets || report.MissedPackets;
        // The last sweep's round trip stands for the series; a warning flag stays set if any sweep
        // raised it.
        total.RoundTripMs = report.RoundTripMs;
    }
    if (AReport)
        *AReport = total;
    return averager.Result();
}

void TBoardSession::Disconnect()
{
    if (FBoardClient->State() != vsStopped)
        FBoardClient->Stop();
}

void TBoardSession::ShowProgress(float AFraction, bool ADone)
{
    if (!FProgress)
        return;
    constexpr int BarWidth = 40;
    if (ADone) {
        // In an average of 4, the end of the first sweep (FRound 0) keeps the bar, which then
        // continues from 25%.
        if (AFraction >= 1.0f && FRound + 1 < FRounds)
            return;  // more sweeps of the average follow on the same bar
        // Leave the line empty for whatever is printed next.
        *FProgress << '\r' << QString(BarWidth + 20, ' ') << '\r';
        FProgress->flush();
        return;
    }
    // With FRounds 4, FRound 1 and AFraction 0.5 this gives 0.375, so 38% and 15 of the 40 marks.
    const float overall = (float(FRound) + AFraction) / float(FRounds);
    const int percent = std::clamp(int(std::lrint(overall * 100.0f)), 0, 100);
    // The bar is redrawn only when the whole percent changes, which keeps the stream quiet during
    // long sweeps.
    if (percent == FShownPercent)
        return;
    FShownPercent = percent;
    const int filled = percent * BarWidth / 100;
    *FProgress << "\rSweeping [" << QString(filled, '#') << QString(BarWidth - filled, ' ') << "] "
               << QString::number(percent).rightJustified(3) << '%';
    FProgress->flush();
}

}  // namespace orvalis::cli
