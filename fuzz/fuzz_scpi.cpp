// Remote-control input as a client may send it: arbitrary bytes fed to a command session in
// pieces, run against an instrument that only records. Nothing may crash, hang or answer with
// anything but whole lines; the parser alone is also run on every line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "scpi/ScpiSession.h"

namespace {

using namespace orvalis;

class TRecorder : public TScpiInstrument {
public:
    TScpiPlan PlanValue;
    bool Sweeping = false;
    bool Cont = false;
    int Order = 2;
    double Marker = 1e6;
    TScanArray Data = {{1000000, {0.5f, 0.25f}, 0.0f}, {2000000, {-0.5f, 0.125f}, 0.0f}};

    TScpiIdentity Identity() const override { return {"Orvalis", "Orvalis VNA", "simulator", "0"}; }
    void Reset() override { PlanValue = TScpiPlan(); }
    TScpiPlan Plan() const override { return PlanValue; }
    void SetPlan(const TScpiPlan& APlan) override { PlanValue = APlan; }
    int AverageCount() const override { return 1; }
    void SetAverageCount(int) override {}
    bool Reflection() const override { return true; }
    void SetReflection(bool) override {}
    void StartSweep() override { Sweeping = true; }
    bool Busy() const override { return Sweeping; }
    void Abort() override { Sweeping = false; }
    bool Continuous() const override { return Cont; }
    void SetContinuous(bool AOn) override { Cont = AOn; }
    TScanArray SData() const override { return Data; }
    TPlotArray Curve(TVnaParam) const override { return {{1e6f, 1.0f}, {2e6f, 2.0f}}; }
    // The window's Unicode signs and a stray byte, which answers spell in ASCII.
    std::string FitText() const override { return "fit\nline \"two\" 50 \u03a9 1 \u00b5H \xce"; }
    int FitOrder() const override { return Order; }
    void SetFitOrder(int AOrder) override { Order = AOrder; }
    bool FitNoiseWeighted() const override { return false; }
    void SetFitNoiseWeighted(bool) override {}
    void SetMarker(int, double AFreq) override { Marker = AFreq; }
    double MarkerFreq(int) const override { return Marker; }
    std::pair<double, double> MarkerValue(int) const override { return {0.5, -0.5}; }
    std::string AnalysisText() const override { return "analysis"; }
    void LoadCalibration(const std::string&) override { std::abort(); }  // the guard refuses all
    void StoreTouchstone(const std::string&, TTouchstoneVersion) override { std::abort(); }
    void Connect() override {}
    void Disconnect() override {}
    std::string StatusText() const override { return "Stopped"; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize)
{
    const std::string_view input(reinterpret_cast<const char*>(AData), ASize);
    // The parser alone, line by line.
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos)
            end = input.size();
        try {
            for (const std::string& unit : SplitScpiLine(input.substr(start, end - start))) {
                try {
                    ParseScpiCommand(unit);
                } catch (const EScpiError&) {
                }
            }
        } catch (const EScpiError&) {
        }
        start = end + 1;
    }

    // The session, fed in pieces whose sizes come from the input; a sweep ends now and then.
    TRecorder inst;
    TScpiSession session(inst, TScpiFileGuard({}, false));
    std::size_t pos = 0;
    std::string out;
    while (pos < input.size()) {
        const std::size_t piece = std::min(input.size() - pos, 1 + std::size_t(AData[pos]) % 97);
        session.Feed(input.substr(pos, piece));
        pos += piece;
        out += session.Run(3);
        if (AData[pos - 1] & 1)
            inst.Sweeping = false;
    }
    session.Feed("\n");
    inst.Sweeping = false;
    out += session.Run();
    if (!out.empty() && out.back() != '\n')
        std::abort();
    if (session.HasWork() && !session.Waiting())
        std::abort();
    return 0;
}
