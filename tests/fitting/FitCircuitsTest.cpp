// End-to-end fits of synthetic circuits with known element values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TankImpedance.h"
#include "fitting/RlcFit.h"

using namespace orvalis;

namespace {

using cplx = std::complex<double>;

using test::TankZ;

// The default sweep: 100 kHz to 60 MHz, 600 points.
TScanArray Sweep(const std::vector<TTank>& AChain, double ANoise = 0.0, unsigned ASeed = 1, int ACount = 600)
{
    std::mt19937 gen(ASeed);
    std::normal_distribution<double> nd(0.0, 1.0);
    TScanArray data(static_cast<std::size_t>(ACount));
    for (int i = 0; i < ACount; ++i) {
        const int f = int(std::lround(100e3 + i * (60e6 - 100e3) / (ACount - 1)));
        cplx z = 0.0;
        for (const TTank& t : AChain)
            z += TankZ(t, f);
        if (ANoise > 0.0)
            z += std::abs(z) * ANoise * cplx(nd(gen), nd(gen));
        data[std::size_t(i)].Freq = f;
        data[std::size_t(i)].Value = TComplex(float(z.real()), float(z.imag()));
    }
    return data;
}

TTank Tank(float C, float G, float L, float R)
{
    return TTank(C, G, L, R);
}

bool Near(float AGot, float AWant, double ARel)
{
    if (AWant == 0.0f || AWant == InfiniteValue)
        return AGot == AWant;
    return std::fabs(double(AGot) - AWant) <= std::fabs(AWant) * ARel;
}

bool TankNear(const TTank& AGot, const TTank& AWant, double ARel, double ALossRel)
{
    return Near(AGot.C, AWant.C, ARel) && Near(AGot.G, AWant.G, ALossRel) && Near(AGot.L, AWant.L, ARel) &&
           Near(AGot.R, AWant.R, ALossRel);
}

std::string Describe(const TTankList& AChain)
{
    std::ostringstream s;
    for (const TTank& t : AChain)
        s << "[C " << t.C << " G " << t.G << " L " << t.L << " R " << t.R << "] ";
    return s.str();
}

// ARel for the reactive elements C and L, ALossRel for the losses G and R. The tanks are
// compared as a multiset: their order follows the order in which the eigen solver returns the
// poles, which differs between LAPACK builds and processors.
void ExpectChain(const TTankList& AGot, const std::vector<TTank>& AWant, double ARel, double ALossRel)
{
    ASSERT_EQ(AGot.size(), AWant.size()) << "got " << Describe(AGot) << "want " << Describe(AWant);
    std::vector<std::size_t> perm(AGot.size());
    for (std::size_t k = 0; k < perm.size(); ++k)
        perm[k] = k;
    do {
        bool all = true;
        for (std::size_t k = 0; k < AWant.size() && all; ++k)
            all = TankNear(AGot[perm[k]], AWant[k], ARel, ALossRel);
        if (all)
            return;
    } while (std::next_permutation(perm.begin(), perm.end()));
    ADD_FAILURE() << "got " << Describe(AGot) << "want " << Describe(AWant);
}

struct CircuitCase {
    const char* Name;
    int Order;
    std::vector<TTank> Chain;  // as the fitter should report it
};

const std::vector<CircuitCase>& Circuits()
{
    static const std::vector<CircuitCase> cases = {
        // R-L in series with a capacitor: one real pole at the origin.
        {"series RLC", 1, {Tank(0, 0, 1e-6f, 10.0f), Tank(100e-12f, 0, InfiniteValue, InfiniteValue)}},
        // One full tank resonating at 15.9 MHz.
        {"parallel tank", 2, {Tank(100e-12f, 1e-3f, 1e-6f, 1.0f)}},
        // Two different tanks, resonating at 15.9 MHz and 49.5 MHz.
        {"two tanks", 4, {Tank(100e-12f, 1e-3f, 1e-6f, 1.0f), Tank(47e-12f, 0.5e-3f, 0.22e-6f, 0.5f)}},
    };
    return cases;
}

TEST(FitCircuits, MatchingOrderRecoversEveryElement)
{
    for (const CircuitCase& c : Circuits()) {
        SCOPED_TRACE(c.Name);
        const TScanArray data = Sweep(c.Chain);
        TRlcFitter fitter;
        fitter.Complexity = c.Order;
        fitter.Fit(data);
        ASSERT_EQ(fitter.FittedZ.size(), data.size());
        ExpectChain(fitter.Tanks, c.Chain, 0.01, 0.01);
        // Small compared with the impedance levels (tens to thousands of ohms).
        EXPECT_LT(fitter.Ft.Rms, 0.05f);
        for (std::size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(fitter.FittedZ[i].Freq, data[i].Freq);
            const float dz = std::hypot(fitter.FittedZ[i].Value.Re - data[i].Value.Re,
                                        fitter.FittedZ[i].Value.Im - data[i].Value.Im);
            EXPECT_LT(dz, 0.01f * std::hypot(data[i].Value.Re, data[i].Value.Im) + 0.05f) << "sample " << i;
        }
    }
}

TEST(FitCircuits, NoiseDegradesGracefully)
{
    for (const CircuitCase& c : Circuits()) {
        SCOPED_TRACE(c.Name);
        const TScanArray clean = Sweep(c.Chain);
        double lastRms = 0.0;
        for (const double noise : {1e-3, 1e-2}) {
            SCOPED_TRACE(noise);
            const TScanArray data = Sweep(c.Chain, noise, 7);
            TRlcFitter fitter;
            fitter.Complexity = c.Order;
            fitter.Fit(data);
            ASSERT_EQ(fitter.FittedZ.size(), data.size());
            // The reactive elements move by about the noise level. The losses are weakly
            // determined (the series R of a high-Q branch most of all) and move more. Noise
            // can add a small series resistance in front, nothing else.
            ASSERT_GE(fitter.Tanks.size(), c.Chain.size());
            ASSERT_LE(fitter.Tanks.size(), c.Chain.size() + 1);
            const TTankList tail(fitter.Tanks.end() - std::ptrdiff_t(c.Chain.size()), fitter.Tanks.end());
            if (noise < 5e-3)
                ExpectChain(tail, c.Chain, 0.01, 0.1);
            else
                ExpectChain(tail, c.Chain, 0.03, 0.6);
            if (fitter.Tanks.size() > c.Chain.size()) {
                EXPECT_LT(std::abs(TankZ(fitter.Tanks[0], 30e6)), 0.1);
            }
            // Averaged over many samples, the model stays closer to the truth than the noise.
            double err2 = 0.0, z2 = 0.0;
            for (std::size_t i = 0; i < data.size(); ++i) {
                if (data[i].Freq < 2000000 || data[i].Freq > 58000000)
                    continue;  // the fit weighs these samples little
                err2 += std::pow(fitter.FittedZ[i].Value.Re - clean[i].Value.Re, 2) +
                        std::pow(fitter.FittedZ[i].Value.Im - clean[i].Value.Im, 2);
                z2 += std::pow(clean[i].Value.Re, 2) + std::pow(clean[i].Value.Im, 2);
            }
            EXPECT_LT(std::sqrt(err2), 0.5 * noise * std::sqrt(z2));
            // The residual follows the noise.
            EXPECT_GT(fitter.Ft.Rms, lastRms);
            lastRms = fitter.Ft.Rms;
        }
    }
}

}  // namespace

namespace {

// Everyday devices whose elements span the band (and whose capacitors and inductors stay
// within the rounding limits over 100 kHz to 60 MHz): both the circuit and its curve must come
// out right, also at higher orders than needed.
struct DeviceCase {
    const char* Name;
    int Order;                 // the lowest order that can describe the device
    std::vector<TTank> Chain;  // as the fitter reports it
    double NoisyError;         // bound of the relative RMS deviation from the truth, 0.1 % noise
};

TEST(FitCircuits, EverydayDevicesAtEveryOrder)
{
    const float inf = InfiniteValue;
    const DeviceCase cases[] = {
        // Noise-free data of a lone capacitor often ends with a sigma constant of exactly 0,
        // which is no fit (22, 33, 47 and 100 pF do); the noisy sweeps below are the real check.
        {"68 pF capacitor", 1, {Tank(68e-12f, 0, inf, inf)}, 1e-3},
        // A series resonance with a parallel one above it, as a short radiator with its feed.
        {"antenna-like", 3, {Tank(133.33333e-12f, 0, 0.5625e-6f, 11.25f), Tank(400e-12f, 0, inf, inf)}, 0.02},
        // 5 ohm, 10 uH, 25 pF in series with 50 pF across: 10.1 and 12.3 MHz.
        {"crystal-like", 3, {Tank(150e-12f, 0, 1.1111111e-6f, 0.5555556f), Tank(75e-12f, 0, inf, inf)}, 0.1},
        // 100 uH with 5 ohm and 20 pF of self-capacitance: resonant at 3.6 MHz.
        {"choke", 2, {Tank(20e-12f, 0, 100e-6f, 5.0f)}, 0.1},
    };
    for (const DeviceCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TScanArray clean = Sweep(c.Chain);
        {
            TRlcFitter fitter;
            fitter.Complexity = c.Order;
            fitter.Fit(clean);
            EXPECT_EQ(fitter.FittedZ.size(), clean.size());
            if (fitter.FittedZ.size() == clean.size())
                ExpectChain(fitter.Tanks, c.Chain, 0.01, 0.02);
        }
        const TScanArray noisy = Sweep(c.Chain, 1e-3, 3);
        for (int order = c.Order; order <= 10; ++order) {
            SCOPED_TRACE("order " + std::to_string(order));
            TRlcFitter fitter;
            fitter.Complexity = order;
            fitter.Fit(noisy);
            ASSERT_EQ(fitter.FittedZ.size(), noisy.size());
            // Every tank of the device is there, with its reactive elements.
            for (const TTank& want : c.Chain) {
                bool found = false;
                for (const TTank& got : fitter.Tanks)
                    found = found || (std::fabs(got.C - want.C) <= 0.02f * want.C &&
                                      (want.L == inf ? got.L == inf : std::fabs(got.L - want.L) <= 0.02f * want.L));
                EXPECT_TRUE(found) << "C " << want.C << " L " << want.L;
            }
            double err2 = 0.0, z2 = 0.0;
            for (std::size_t i = 0; i < clean.size(); ++i) {
                if (clean[i].Freq < 2000000 || clean[i].Freq > 58000000)
                    continue;
                err2 += std::pow(fitter.FittedZ[i].Value.Re - clean[i].Value.Re, 2) +
                        std::pow(fitter.FittedZ[i].Value.Im - clean[i].Value.Im, 2);
                z2 += std::pow(clean[i].Value.Re, 2) + std::pow(clean[i].Value.Im, 2);
            }
            EXPECT_LT(std::sqrt(err2 / z2), c.NoisyError);
        }
    }
}

}  // namespace

namespace {

// Relative RMS deviation of the drawn circuit from the truth over 2 to 58 MHz, where the fit
// weighs every sample fully.
double RelativeRms(const TScanArray& AFitted, const TScanArray& AClean)
{
    double err2 = 0.0, z2 = 0.0;
    for (std::size_t i = 0; i < AClean.size(); ++i) {
        if (AClean[i].Freq < 2000000 || AClean[i].Freq > 58000000)
            continue;
        err2 += std::pow(AFitted[i].Value.Re - AClean[i].Value.Re, 2) +
                std::pow(AFitted[i].Value.Im - AClean[i].Value.Im, 2);
        z2 += std::pow(AClean[i].Value.Re, 2) + std::pow(AClean[i].Value.Im, 2);
    }
    return std::sqrt(err2 / z2);
}

// The drawn circuit is never much worse than the model it was drawn from, in the model's own
// measure: where rounding would ruin the fit, the element stays as fitted.
void ExpectDrawingAsGoodAsTheModel(const TRlcFitter& AFitter)
{
    const TVectorFitter& ft = AFitter.Ft;
    double w = 0.0, e2 = 0.0, z2 = 0.0;
    for (std::size_t i = 0; i < AFitter.FittedZ.size(); ++i) {
        const cplx got(AFitter.FittedZ[i].Value.Re, AFitter.FittedZ[i].Value.Im);
        const cplx z(ft.MeasuredZ[i].Re, ft.MeasuredZ[i].Im);
        w += ft.Weights[i];
        e2 += std::norm(double(ft.Weights[i]) * (got - z));
        z2 += std::norm(double(ft.Weights[i]) * z);
    }
    EXPECT_LE(std::sqrt(e2 / w), 1.25 * ft.Rms + 2e-4 * std::sqrt(z2 / w)) << Describe(AFitter.Tanks);
}

struct TableDevice {
    std::string Name;
    int Order;                 // the lowest order that describes the device
    std::vector<TTank> Chain;  // as the fitter draws it
};

std::vector<TableDevice> DeviceTable()
{
    const float inf = InfiniteValue;
    std::vector<TableDevice> t;
    for (const float r : {1.0f, 50.0f, 1000.0f, 10000.0f})
        t.push_back({std::to_string(int(r)) + " ohm", 1, {Tank(0, 1.0f / r, 0, inf)}});
    for (const float c : {2.2e-12f, 10e-12f, 100e-12f, 1e-9f, 10e-9f})
        t.push_back({std::to_string(c * 1e12f) + " pF", 1, {Tank(c, 0, inf, inf)}});
    for (const float l : {22e-9f, 1e-6f, 33e-6f, 330e-6f, 1e-3f})
        t.push_back({std::to_string(l * 1e6f) + " uH", 1, {Tank(0, 0, l, 0)}});
    t.push_back({"series RLC 10 ohm, 2.2 uH, 47 pF", 1, {Tank(0, 0, 2.2e-6f, 10.0f), Tank(47e-12f, 0, inf, inf)}});
    t.push_back({"parallel tank 220 pF, 1 uH, 2 ohm", 2, {Tank(220e-12f, 0, 1e-6f, 2.0f)}});
    t.push_back({"R + L 50 ohm, 1 uH", 1, {Tank(0, 0, 1e-6f, 50.0f)}});
    t.push_back({"R || C 1 kohm, 100 pF", 1, {Tank(100e-12f, 1e-3f, inf, inf)}});
    // 5 ohm, 10 uH, 25 pF in series with 50 pF across, drawn as its series equivalent.
    t.push_back({"crystal-like", 3, {Tank(150e-12f, 0, 1.1111111e-6f, 0.5555556f), Tank(75e-12f, 0, inf, inf)}});
    t.push_back({"antenna-like", 3, {Tank(133.33333e-12f, 0, 0.5625e-6f, 11.25f), Tank(400e-12f, 0, inf, inf)}});
    t.push_back({"choke 1 mH, 5 ohm, 3 pF", 2, {Tank(3e-12f, 0, 1e-3f, 5.0f)}});
    return t;
}

// The devices users put on the bench, noise-free (as circuit simulators write them) and with
// 0.1 % noise, at every order from their own up to 6: the drawn circuit reproduces the
// device, and on noise-free data its elements are the device's.
TEST(FitCircuits, DeviceTableAtEveryOrder)
{
    for (const TableDevice& d : DeviceTable()) {
        SCOPED_TRACE(d.Name);
        const TScanArray clean = Sweep(d.Chain);
        const TScanArray noisy = Sweep(d.Chain, 1e-3, 11);
        for (int order = d.Order; order <= 6; ++order) {
            SCOPED_TRACE("order " + std::to_string(order));
            for (const bool withNoise : {false, true}) {
                SCOPED_TRACE(withNoise ? "0.1 % noise" : "noise-free");
                TRlcFitter fitter;
                fitter.Complexity = order;
                fitter.Fit(withNoise ? noisy : clean);
                if (fitter.FittedZ.size() != clean.size()) {
                    ADD_FAILURE() << "no fit";
                    continue;
                }
                EXPECT_LT(RelativeRms(fitter.FittedZ, clean), 0.02) << Describe(fitter.Tanks);
                ExpectDrawingAsGoodAsTheModel(fitter);
                if (!withNoise)
                    ExpectChain(fitter.Tanks, d.Chain, 0.01, 0.01);
            }
        }
    }
}

}  // namespace

namespace {

// The automatic order: the device's own order on noisy data, and a drawing that reproduces it.
TEST(FitCircuits, BestOrderIsTheDevicesOwn)
{
    const float inf = InfiniteValue;
    const TableDevice cases[] = {
        {"50 ohm", 1, {Tank(0, 0.02f, 0, inf)}},
        {"series RLC", 1, {Tank(0, 0, 2.2e-6f, 10.0f), Tank(47e-12f, 0, inf, inf)}},
        {"parallel tank", 2, {Tank(220e-12f, 0, 1e-6f, 2.0f)}},
        {"crystal-like", 3, {Tank(150e-12f, 0, 1.1111111e-6f, 0.5555556f), Tank(75e-12f, 0, inf, inf)}},
    };
    for (const TableDevice& d : cases) {
        SCOPED_TRACE(d.Name);
        const TScanArray clean = Sweep(d.Chain);
        for (const double noise : {0.0, 1e-3}) {
            SCOPED_TRACE(noise);
            TRlcFitter fitter;
            fitter.Complexity = 7;
            const int order = fitter.FitBestOrder(noise > 0.0 ? Sweep(d.Chain, noise, 5) : clean);
            EXPECT_EQ(order, d.Order) << Describe(fitter.Tanks);
            EXPECT_EQ(fitter.Complexity, order);
            ASSERT_EQ(fitter.FittedZ.size(), clean.size());
            EXPECT_LT(RelativeRms(fitter.FittedZ, clean), 0.02) << Describe(fitter.Tanks);
        }
    }
    // Nothing to fit: the no-fit state, and 0.
    TRlcFitter fitter;
    EXPECT_EQ(fitter.FitBestOrder(TScanArray(100)), 0);
    EXPECT_TRUE(fitter.Tanks.empty());
    EXPECT_TRUE(fitter.FittedZ.empty());
}

TEST(FitCircuits, NoiseFloorFollowsTheNoise)
{
    // A tank with a sharp resonance plus noise of one level: the estimate follows the noise,
    // not the curve.
    const TScanArray clean = Sweep({Tank(220e-12f, 0, 1e-6f, 2.0f)});
    std::mt19937 gen(9);
    std::normal_distribution<double> nd(0.0, 1.0);
    for (const double sigma : {0.01, 0.3}) {
        SCOPED_TRACE(sigma);
        TScanArray noisy = clean;
        for (TScanPoint& p : noisy)
            p.Value = TComplex(float(p.Value.Re + sigma * nd(gen)), float(p.Value.Im + sigma * nd(gen)));
        const double truth = sigma * std::sqrt(2.0);  // RMS of one complex sample
        EXPECT_NEAR(TRlcFitter::NoiseFloor(noisy), truth, 0.2 * truth);
    }
    EXPECT_EQ(TRlcFitter::NoiseFloor(TScanArray(5)), 0.0f);
}

}  // namespace

namespace {

// Noise-free data that a lower order already describes leaves the constant of sigma without
// a value of its own (it came out as exactly 0, and the fit was lost): fixed at the tolerance,
// the fit goes on.
TEST(FitCircuits, NoiseFreeDataOfALowerOrderStillFits)
{
    const float inf = InfiniteValue;
    struct Case {
        const char* Name;
        std::vector<TTank> Chain;
        int Order, Points;
    };
    const Case cases[] = {
        {"50 ohm, order 2, 601 points", {Tank(0, 0.02f, 0, inf)}, 2, 601},
        {"22 pF", {Tank(22e-12f, 0, inf, inf)}, 1, 600},
        {"33 pF", {Tank(33e-12f, 0, inf, inf)}, 1, 600},
        {"47 pF", {Tank(47e-12f, 0, inf, inf)}, 1, 600},
        {"100 pF", {Tank(100e-12f, 0, inf, inf)}, 1, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const TScanArray data = Sweep(c.Chain, 0.0, 1, c.Points);
        TRlcFitter fitter;
        fitter.Complexity = c.Order;
        fitter.Fit(data);
        ASSERT_EQ(fitter.FittedZ.size(), data.size());
        ExpectChain(fitter.Tanks, c.Chain, 0.01, 0.01);
    }
}

// A series RLC measured through the simulated board: from an unlucky start, even orders once
// settled with one residue pinned at 0 and drew the part with twice the error of order 1.
// Every order is now as good as the lowest one that fits.
TEST(FitCircuits, EveryOrderOfABoardMeasurementIsAsGoodAsTheLowest)
{
    std::ifstream in(std::string(ORVALIS_TEST_DATA_DIR) + "/fitting/series_rlc_board.s1p");
    ASSERT_TRUE(in.good());
    TScanArray data;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '!' || line[0] == '#')
            continue;
        std::istringstream fields(line);
        double ghz = 0.0, mag = 0.0, deg = 0.0;
        fields >> ghz >> mag >> deg;
        const cplx g = std::polar(mag, deg * std::numbers::pi / 180.0);
        const cplx z = 50.0 * (1.0 + g) / (1.0 - g);
        data.push_back(TScanPoint{int(std::lround(ghz * 1e9)), TComplex(float(z.real()), float(z.imag()))});
    }
    ASSERT_EQ(data.size(), 201u);
    auto drawnRms = [&](int AOrder) {
        TRlcFitter fitter;
        fitter.Complexity = AOrder;
        fitter.Fit(data);
        EXPECT_EQ(fitter.FittedZ.size(), data.size()) << "order " << AOrder;
        if (fitter.FittedZ.size() != data.size())
            return 1e30;
        ExpectDrawingAsGoodAsTheModel(fitter);
        double e2 = 0.0;
        for (std::size_t i = 0; i < data.size(); ++i)
            e2 += std::norm(
                cplx(fitter.FittedZ[i].Value.Re - data[i].Value.Re, fitter.FittedZ[i].Value.Im - data[i].Value.Im));
        return std::sqrt(e2 / double(data.size()));
    };
    const double first = drawnRms(1);
    for (int order = 2; order <= 6; ++order)
        EXPECT_LT(drawnRms(order), 1.15 * first) << "order " << order;
}

}  // namespace

// Noise-free parallel R-C devices fitted with many more poles than they have: a spare pole may
// settle beside the device's own and take a sliver of its residue, which rounding decides. The
// drawing is one tank whatever the order, with the device's values.
TEST(FitCircuits, ASparePoleBesideAParallelRCJoinsIt)
{
    const float inf = InfiniteValue;
    struct TCase {
        float C, G;
        int Points;
    };
    for (const TCase c : {TCase{100e-12f, 1e-3f, 600}, TCase{100e-12f, 1e-3f, 801}, TCase{1e-9f, 1e-2f, 600},
                          TCase{47e-12f, 2e-4f, 1001}}) {
        SCOPED_TRACE(std::to_string(c.C * 1e12f) + " pF, " + std::to_string(c.G * 1e3f) + " mS, " +
                     std::to_string(c.Points) + " points");
        const TScanArray data = Sweep({Tank(c.C, c.G, inf, inf)}, 0.0, 1, c.Points);
        for (int order = 1; order <= 12; ++order) {
            SCOPED_TRACE("order " + std::to_string(order));
            TRlcFitter fitter;
            fitter.Complexity = order;
            fitter.Fit(data);
            ExpectChain(fitter.Tanks, {Tank(c.C, c.G, inf, inf)}, 0.01, 0.01);
        }
    }
}

// Two parallel R-C tanks joined: their sum near the poles' common place, and the rules of the
// joining (residues added, the pole at their weighted mean).
TEST(FitCircuits, JoiningParallelRCTanks)
{
    struct TOpen : TRlcFitter {
        using TRlcFitter::IsParallelRC;
        using TRlcFitter::JoinParallelRC;
    };
    const float inf = InfiniteValue;
    // Equal time constants: exactly one tank (C in series, R added).
    const TTank a = Tank(100e-12f, 1e-3f, inf, inf), b = Tank(300e-12f, 3e-3f, inf, inf);
    const TTank j = TOpen::JoinParallelRC(a, b);
    EXPECT_NEAR(j.C, 75e-12f, 75e-12f * 1e-6);
    EXPECT_NEAR(1.0 / j.G, 1000.0 + 1000.0 / 3.0, 1e-3);
    EXPECT_EQ(j.L, inf);
    EXPECT_EQ(j.R, inf);
    // A sliver beside a large term: the large one barely moves.
    const TTank big = Tank(1e-10f, 1e-3f, inf, inf), sliver = Tank(1e-6f, 10.0f, inf, inf);
    const TTank k = TOpen::JoinParallelRC(big, sliver);
    EXPECT_NEAR(k.C, 1e-10f, 1e-10 * 1e-3);
    EXPECT_NEAR(k.G, 1e-3f, 1e-3 * 1e-3);
    for (const auto& [t, want] : {std::pair{a, true}, std::pair{Tank(0, 1e-3f, inf, inf), false},
                                  std::pair{Tank(1e-10f, 1e-3f, 1e-6f, inf), false},
                                  std::pair{Tank(inf, inf, inf, inf), false}, std::pair{Tank(1e-10f, 0, inf, inf), true}})
        EXPECT_EQ(TOpen::IsParallelRC(t), want) << t.C << " " << t.G << " " << t.L;
}

// A pole far above the band is a resistor within it: two such tanks (or one and a plain
// resistor) in series are one resistor, whose reactance to first order the joined capacitance
// keeps.
TEST(FitCircuits, JoiningResistorTanks)
{
    struct TOpen : TRlcFitter {
        using TRlcFitter::IsResistorInBand;
        using TRlcFitter::JoinResistors;
    };
    const float inf = InfiniteValue;
    const double wHi = 2.0 * 3.141592653589793 * 61e6;
    const TTank plain = Tank(0, 2.0f, 0, inf), far = Tank(1.2e-12f, 2.0f, inf, inf);
    const TTank joined = TOpen::JoinResistors(plain, far, false);
    EXPECT_NEAR(joined.G, 1.0f, 1e-6f);
    EXPECT_EQ(joined.C, 0.0f);
    EXPECT_EQ(joined.L, 0.0f);  // drawn as the plain resistor is
    EXPECT_EQ(joined.R, inf);
    const TTank withC = TOpen::JoinResistors(plain, far, true);
    EXPECT_NEAR(withC.C, 0.3e-12, 1e-18);
    // The pair and the joined tank at the top of the band: equal to (wRC)^2 of the impedance.
    auto z = [](const TTank& T, double W) { return 1.0 / std::complex<double>(T.G, W * T.C); };
    const std::complex<double> pair = z(plain, wHi) + z(far, wHi);
    EXPECT_LT(std::abs(z(withC, wHi) - pair), 1e-6 * std::abs(pair));
    EXPECT_GT(std::abs(z(joined, wHi) - pair), 1e-5 * std::abs(pair));

    for (const auto& [t, want] : {std::pair{plain, true}, std::pair{far, true},
                                  std::pair{Tank(1e-10f, 2.0f, inf, inf), false},  // the C matters at the top
                                  std::pair{Tank(0, 2.0f, 1e-6f, 3.0f), false},    // a branch
                                  std::pair{Tank(0, 0, 0, inf), false}, std::pair{Tank(inf, inf, 0, 0), false},
                                  std::pair{Tank(0, inf, 0, inf), false}})
        EXPECT_EQ(TOpen::IsResistorInBand(t, wHi, 1e-2), want) << t.C << " " << t.G << " " << t.L << " " << t.R;
}
