// Remote control: the round trip of a query over the loopback interface, from the client's
// write to the last byte of the answer, through the real server and command session. The
// instrument is a stand-in holding a sweep of the given size, so only the remote path counts.
#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <cmath>

#include "scpi/ScpiServer.h"
#include "scpi/ScpiSession.h"

namespace {

using namespace orvalis;

class TBenchInstrument : public TScpiInstrument {
public:
    TScanArray Data;

    TScpiIdentity Identity() const override { return {"Orvalis", "Orvalis VNA", "simulator", "0.1.0"}; }
    void Reset() override {}
    TScpiPlan Plan() const override { return {}; }
    void SetPlan(const TScpiPlan&) override {}
    int AverageCount() const override { return 1; }
    void SetAverageCount(int) override {}
    bool Reflection() const override { return true; }
    void SetReflection(bool) override {}
    void StartSweep() override {}
    bool Busy() const override { return false; }
    void Abort() override {}
    bool Continuous() const override { return false; }
    void SetContinuous(bool) override {}
    TScanArray SData() const override { return Data; }
    TPlotArray Curve(TVnaParam) const override { return {}; }
    std::string FitText() const override { return {}; }
    int FitOrder() const override { return 2; }
    void SetFitOrder(int) override {}
    bool FitNoiseWeighted() const override { return false; }
    void SetFitNoiseWeighted(bool) override {}
    void SetMarker(int, double) override {}
    double MarkerFreq(int) const override { return 0; }
    std::pair<double, double> MarkerValue(int) const override { return {0, 0}; }
    std::string AnalysisText() const override { return {}; }
    void LoadCalibration(const std::string&) override {}
    void StoreTouchstone(const std::string&, TTouchstoneVersion) override {}
    void Connect() override {}
    void Disconnect() override {}
    std::string StatusText() const override { return "Connected"; }
};

// The whole size of an answer that starts with a binary block (#<n><length><bytes>, then the
// line end), once its header has arrived; 0 while it has not, or for a text answer.
qsizetype BlockAnswerSize(const QByteArray& AAnswer)
{
    if (AAnswer.size() < 2 || AAnswer[0] != '#')
        return 0;
    const int digits = AAnswer[1] - '0';
    if (AAnswer.size() < 2 + digits)
        return 0;
    return 2 + digits + AAnswer.mid(2, digits).toLongLong() + 1;
}

// One query and its whole answer line, read as a script reads it: whatever has arrived, until
// the line end; a binary block by its header, then exactly its bytes and the line end.
void RoundTrip(QTcpSocket& AClient, const QByteArray& AQuery)
{
    AClient.write(AQuery);
    QByteArray answer;
    while (true) {
        const qsizetype block = BlockAnswerSize(answer);
        if (block > 0 ? answer.size() >= block : !answer.isEmpty() && answer.back() == '\n')
            break;
        if (!AClient.waitForReadyRead(0))
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        answer += AClient.readAll();
    }
    benchmark::DoNotOptimize(answer);
}

// Args: the number of points (0: *IDN?) and the data format (0: text, 32 or 64: REAL blocks).
void BM_ScpiQuery(benchmark::State& AState)
{
    const int points = int(AState.range(0));
    const int bits = int(AState.range(1));
    TBenchInstrument inst;
    // A resonance-like curve: numbers with full float precision, as measured data has.
    for (int i = 0; i < points; ++i) {
        const double a = 0.001 * i;
        inst.Data.push_back({100000 + i * 600, {float(0.7 * std::cos(a)), float(-0.7 * std::sin(a))}, 0.0f});
    }
    TScpiServer server(inst, TScpiFileGuard({}, false));
    if (!server.Listen(QHostAddress(QHostAddress::LocalHost), 0)) {
        AState.SkipWithError("cannot listen");
        return;
    }
    QTcpSocket client;
    client.connectToHost(QHostAddress(QHostAddress::LocalHost), server.Port());
    while (!server.HasClient())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (bits != 0)
        client.write(QByteArray("FORM REAL,") + QByteArray::number(bits) + "\n");
    const QByteArray query = points == 0 ? QByteArray("*IDN?\n") : QByteArray("CALC:DATA:SDAT?\n");
    for (auto _ : AState)
        RoundTrip(client, query);
    AState.SetLabel(points == 0 ? "*IDN?"
                                : "CALC:DATA:SDAT? " + std::to_string(points) + " points" +
                                      (bits == 0 ? ", text" : ", REAL," + std::to_string(bits)));
}
BENCHMARK(BM_ScpiQuery)
    ->Args({0, 0})
    ->Args({600, 0})
    ->Args({100000, 0})
    ->Args({600, 32})
    ->Args({100000, 32})
    ->Args({100000, 64})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
