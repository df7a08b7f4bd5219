// Time-domain reflectometry against lossless lines computed in closed form at the sweep's points.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/Tdr.h"

namespace orvalis {
namespace {

using TCmplx = std::complex<double>;
// Inf marks an open end in the line cases and in LineInput.
constexpr double Inf = std::numeric_limits<double>::infinity();

struct TSweep {
    std::int32_t Start;
    std::int32_t Stop;
    int Points;
};
// (60e6 − 1e5)/599 is exactly 100 kHz, and the start equals that step, so every point is a whole
// harmonic of it.
constexpr TSweep HarmonicSweep{100000, 60000000, 600};  // 100 kHz steps from 100 kHz
// The step is 29e6/400 = 72.5 kHz, and 1 MHz is not a multiple of it, so the points are not
// harmonics of the step.
constexpr TSweep OddSweep{1000000, 30000000, 401};      // 72.5 kHz steps from 1 MHz: resampled

std::int32_t SweepFreq(const TSweep& ASweep, int AIndex)
{
    // The 64-bit product avoids overflow, since 59.9e6·599 is about 3.6e10, beyond int32. Division
    // truncates: OddSweep index 1 gives 1000000 + 72500.
    return ASweep.Start + std::int32_t(std::int64_t(ASweep.Stop - ASweep.Start) * AIndex / (ASweep.Points - 1));
}

// Input impedance of a lossless line of AZ0 ohm and ALength m ending in AZLoad (Inf: open).
TCmplx LineInput(double AFreq, double AZ0, double ALength, double AVelocity, TCmplx AZLoad)
{
    // t = tan(βl), where β = 2πf/(v·c) is the line's phase constant.
    const double t = std::tan(2.0 * M_PI * AFreq * ALength / (AVelocity * SpeedOfLight));
    if (std::isinf(AZLoad.real()))
        return AZ0 / TCmplx(0.0, t);
    const TCmplx j(0.0, 1.0);
    // This is the lossless line transform Z0·(ZL + jZ0 t)/(Z0 + jZL t).
    return AZ0 * (AZLoad + j * AZ0 * t) / (AZ0 + j * AZLoad * t);
}

template <class TZ>
TScanArray ImpedanceSweep(const TSweep& ASweep, TZ AZ)
{
    TScanArray a(std::size_t(ASweep.Points));
    for (int i = 0; i < ASweep.Points; ++i) {
        const std::int32_t f = SweepFreq(ASweep, i);
        const TCmplx z = AZ(double(f));
        a[std::size_t(i)] = {f, CMake(float(z.real()), float(z.imag())), 0.0f};
    }
    return a;
}

// A 50 ohm line of ALength m ending in AZLoad, as reflection coefficients.
TScanArray Line(const TSweep& ASweep, double ALength, double AVelocity, double AZLoad)
{
    return ReflectionFromImpedance(
        ImpedanceSweep(ASweep, [&](double f) { return LineInput(f, 50.0, ALength, AVelocity, AZLoad); }));
}

struct TLineCase {
    const char* Name;
    TSweep Sweep;
    double Load;  // ohm; Inf = open
    double Length;
    double Velocity;
    // Beta is the Kaiser window parameter given to ComputeTdr; the cases vary it from 2 to 9.
    double Beta;
    double Gamma;  // of the load
};

TEST(Tdr, LineEndsAreFoundAtTheirLength)
{
    const TLineCase cases[] = {
        {"open 25 m", HarmonicSweep, Inf, 25.0, 0.66, 6.0, 1.0},
        {"short 25 m", HarmonicSweep, 0.0, 25.0, 0.66, 6.0, -1.0},
        {"100 ohm 25 m", HarmonicSweep, 100.0, 25.0, 0.66, 6.0, 1.0 / 3.0},
        {"open 3.7 m, foam", HarmonicSweep, Inf, 3.7, 0.82, 6.0, 1.0},
        {"short 400 m, air, narrow window", HarmonicSweep, 0.0, 400.0, 0.85, 2.0, -1.0},
        {"open 60 m, resampled", OddSweep, Inf, 60.0, 0.66, 6.0, 1.0},
        {"short 12 m, resampled", OddSweep, 0.0, 12.0, 1.0, 9.0, -1.0},
        {"100 ohm 150 m, resampled", OddSweep, 100.0, 150.0, 0.66, 4.0, 1.0 / 3.0},
    };
    for (const TLineCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTdrSettings settings;
        // The velocity factor must be the line's own, or the distances would not come out in
        // metres of this line.
        settings.VelocityFactor = c.Velocity;
        settings.KaiserBeta = c.Beta;
        const TTdrResult r = ComputeTdr(Line(c.Sweep, c.Length, c.Velocity, c.Load), settings);
        // A lossless line is transparent at 0 Hz, so the extrapolated DC reflection is the load's
        // own: +1, −1 or (100−50)/150 = 1/3.
        EXPECT_NEAR(r.DcReflection, c.Gamma, 1e-3);

        const std::vector<TTdrPeak> peaks = LargestReflections(r, 3);
        ASSERT_FALSE(peaks.empty());
        EXPECT_NEAR(peaks[0].Distance, c.Length, r.DistanceResolution() / 2.0);
        // Placed between the samples, the peak is much closer than that.
        EXPECT_NEAR(peaks[0].Distance, c.Length, r.DistanceResolution() / 20.0);
        EXPECT_NEAR(peaks[0].Impulse, c.Gamma, 0.02 * std::fabs(c.Gamma));
        // A single discontinuity should leave every other peak below 0.05.
        for (std::size_t i = 1; i < peaks.size(); ++i)
            EXPECT_LT(std::fabs(peaks[i].Impulse), 0.05f) << "a second reflection at " << peaks[i].Distance << " m";

        // The step: nothing before the end, the load's reflection (and impedance) after it.
        const double cell = r.DistanceResolution();
        for (std::size_t i = 0; i < r.Size(); ++i) {
            const double d = r.Distance(i);
            // The ±2 cell margins leave out the step's rise, which the window spreads over a few
            // cells.
            if (d > -cell && d < c.Length - 2.0 * cell) {
                ASSERT_NEAR(r.Step[i], 0.0, 0.03) << "at " << d << " m";
                ASSERT_NEAR(r.StepImpedance[i], 50.0, 3.0) << "at " << d << " m";
            } else if (d > c.Length + 2.0 * cell && d < 2.0 * c.Length + 10.0 * cell) {
                ASSERT_NEAR(r.Step[i], c.Gamma, 0.03) << "at " << d << " m";
                // 100 Ω is 50·(1+1/3)/(1−1/3). For an open or a short the impedance has no finite
                // target, so only Step is checked.
                if (c.Load == 100.0) {
                    ASSERT_NEAR(r.StepImpedance[i], 100.0, 5.0) << "at " << d << " m";
                }
            }
        }
    }
}

TEST(Tdr, AMatchedLineShowsNoStep)
{
    for (const TSweep& sweep : {HarmonicSweep, OddSweep}) {
        // A 50 Ω load on a 50 Ω line reflects nothing at any frequency, so every curve must stay
        // flat.
        const TTdrResult r = ComputeTdr(Line(sweep, 30.0, 0.66, 50.0));
        EXPECT_NEAR(r.DcReflection, 0.0, 1e-6);
        EXPECT_TRUE(LargestReflections(r, 5, 0.001f).empty());
        for (std::size_t i = 0; i < r.Size(); ++i) {
            ASSERT_NEAR(r.Impulse[i], 0.0, 1e-4);
            ASSERT_NEAR(r.Step[i], 0.0, 1e-4);
            ASSERT_NEAR(r.StepImpedance[i], 50.0, 0.01);
        }
    }
}

// 10 m of 50 ohm line, 5 m of 100 ohm line, then a 50 ohm load: a rise into the 100 ohm section,
// a fall out of it, both found and told apart by sign.
TEST(Tdr, TwoDiscontinuitiesAreSeparated)
{
    const double v = 0.66;
    const TScanArray data = ReflectionFromImpedance(ImpedanceSweep(
        HarmonicSweep, [&](double f) { return LineInput(f, 50.0, 10.0, v, LineInput(f, 100.0, 5.0, v, 50.0)); }));
    TTdrSettings settings;
    settings.VelocityFactor = v;
    const TTdrResult r = ComputeTdr(data, settings);
    const std::vector<TTdrPeak> peaks = LargestReflections(r, 2);
    ASSERT_EQ(peaks.size(), 2u);
    EXPECT_NEAR(peaks[0].Distance, 10.0, r.DistanceResolution() / 2.0);
    EXPECT_NEAR(peaks[0].Impulse, 1.0 / 3.0, 0.03);
    EXPECT_NEAR(peaks[1].Distance, 15.0, r.DistanceResolution() / 2.0);
    // The reflection from 100 back to 50 Ω is −1/3. It is reduced by the transmission through the
    // first boundary in both directions, (1+1/3)(1−1/3) = 8/9.
    EXPECT_NEAR(peaks[1].Impulse, -1.0 / 3.0 * 8.0 / 9.0, 0.03);
    // Between the two the step reads the section's 100 ohm.
    for (std::size_t i = 0; i < r.Size(); ++i) {
        // 11.5 to 13.5 m lies inside the 10–15 m section and clear of both edges.
        if (r.Distance(i) > 11.5 && r.Distance(i) < 13.5) {
            ASSERT_NEAR(r.StepImpedance[i], 100.0, 5.0) << "at " << r.Distance(i) << " m";
        }
    }
}

// First-order loads at the reference plane: the step starts at their high-frequency reflection
// and settles exponentially (tau = Z0 C or L / Z0) at their DC reflection,
// which the extrapolation to 0 Hz must give.
TEST(Tdr, LumpedLoadsSettleAtTheirDcReflection)
{
    const struct {
        const char* Name;
        TCmplx (*Z)(double);
        double Hf;
        double Dc;
        double Tau;
    } cases[] = {
        {"10 nF in series", [](double f) { return 1.0 / (TCmplx(0.0, 1.0) * 2.0 * M_PI * f * 10e-9); }, -1.0, 1.0,
         50.0 * 10e-9},
        {"10 uH to ground", [](double f) { return TCmplx(0.0, 1.0) * 2.0 * M_PI * f * 10e-6; }, 1.0, -1.0,
         10e-6 / 50.0},
        {"25 ohm", [](double) { return TCmplx(25.0, 0.0); }, -1.0 / 3.0, -1.0 / 3.0, 1e-9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTdrResult r = ComputeTdr(ReflectionFromImpedance(ImpedanceSweep(HarmonicSweep, c.Z)));
        EXPECT_NEAR(r.DcReflection, c.Dc, 0.02);
        for (double t : {2.0 * r.Resolution, c.Tau, 3.0 * c.Tau, r.Range / 2.0}) {
            // Times within two cells of the start are skipped because the step's rise is spread
            // over them; this removes both 1 ns and 3 ns for the 25 Ω case.
            if (t < 2.0 * r.Resolution)
                continue;
            const double expected = c.Dc + (c.Hf - c.Dc) * std::exp(-t / c.Tau);
            // The sample index is the nearest grid point, (t − StartTime)/TimeStep.
            EXPECT_NEAR(r.Step[std::size_t(std::lround((t - r.StartTime) / r.TimeStep))], expected, 0.05)
                << "at " << t << " s";
        }
    }
}

TEST(Tdr, GridResolutionAndRangeFollowTheSweep)
{
    const TTdrResult h = ComputeTdr(Line(HarmonicSweep, 1.0, 0.66, 0.0));
    EXPECT_FALSE(h.Resampled);
    EXPECT_DOUBLE_EQ(h.HarmonicStep, 100000.0);
    EXPECT_EQ(h.Harmonics, 600);
    // The first point is already the first harmonic, so only 0 Hz is missing below it.
    EXPECT_EQ(h.ExtrapolatedHarmonics, 1);  // 0 Hz only
    // The time range is one period of the harmonic step, 1/100 kHz = 10 µs.
    EXPECT_DOUBLE_EQ(h.Range, 10e-6);
    // The distance range is halved because the time is a round trip.
    EXPECT_NEAR(h.DistanceRange(), 0.66 * SpeedOfLight * 10e-6 / 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(h.DistanceResolution(), TdrDistance(h.Resolution, 0.66));
    EXPECT_GE(h.Size(), std::size_t(2 * 600 * DefaultTdrPadding));
    EXPECT_LE(h.StartTime, -2.0 * h.Resolution);
    // The samples cover exactly one period: the last sample plus one step, minus the start, equals
    // Range.
    EXPECT_DOUBLE_EQ(h.Time(h.Size() - 1) + h.TimeStep - h.StartTime, h.Range);

    const TTdrResult o = ComputeTdr(Line(OddSweep, 1.0, 0.66, 0.0));
    EXPECT_TRUE(o.Resampled);
    // 30e6/72500 = 413.8, rounded to 414 harmonics, so the step 30e6/414 ≈ 72.46 kHz puts the top
    // harmonic on 30 MHz.
    EXPECT_EQ(o.Harmonics, 414);  // 30 MHz / 72.5 kHz
    EXPECT_DOUBLE_EQ(o.HarmonicStep, 30e6 / 414);
    // 1e6/72463 = 13.8, so harmonics 1 to 13 fall below 1 MHz, plus 0 Hz, giving 14.
    EXPECT_EQ(o.ExtrapolatedHarmonics, 14);  // 0 Hz and 13 harmonics below 1 MHz

    // A rectangular window gives the sinc's -6 dB width, 0.603 / fmax; the Kaiser widens it.
    TTdrSettings rect;
    rect.KaiserBeta = 0.0;
    const TTdrResult hr = ComputeTdr(Line(HarmonicSweep, 1.0, 0.66, 0.0), rect);
    // 0.6034/60e6 is about 10.06 ns.
    EXPECT_NEAR(hr.Resolution, 0.6034 / 60e6, 0.01 * 0.6034 / 60e6);
    EXPECT_GT(h.Resolution, 1.3 * hr.Resolution);
    // Half the band, twice the cell.
    const TTdrResult half = ComputeTdr(Line({100000, 30000000, 300}, 1.0, 0.66, 0.0));
    // Halving the top frequency to 30 MHz doubles the resolution cell.
    EXPECT_NEAR(half.Resolution / h.Resolution, 2.0, 0.01);
}

TEST(Tdr, CurvesForTheChart)
{
    const TTdrResult r = ComputeTdr(Line(HarmonicSweep, 25.0, 0.66, Inf));
    // With true the Arg axis is distance, and with false it is time.
    const TPlotArray byDistance = TdrCurve(r, TTdrQuantity::StepImpedance, true);
    const TPlotArray byTime = TdrCurve(r, TTdrQuantity::Impulse, false);
    ASSERT_EQ(byDistance.size(), r.Size());
    ASSERT_EQ(byTime.size(), r.Size());
    const std::size_t i = r.Size() / 3;
    EXPECT_FLOAT_EQ(byDistance[i].Arg, float(r.Distance(i)));
    EXPECT_EQ(byDistance[i].Value, r.StepImpedance[i]);
    EXPECT_FLOAT_EQ(byTime[i].Arg, float(r.Time(i)));
    EXPECT_EQ(byTime[i].Value, r.Impulse[i]);
    // An open reads a large but finite impedance.
    EXPECT_GT(r.StepImpedance[r.Size() / 2], 1e5f);
}

// A workspace kept by a view serves sweeps of any size and gives what a fresh one gives.
TEST(Tdr, AWorkspaceGivesTheSameResultsAcrossSizes)
{
    // a has 600 harmonics and b is resampled to 414, so the two grids differ in size.
    const TScanArray a = Line(HarmonicSweep, 25.0, 0.66, Inf);
    const TScanArray b = Line(OddSweep, 25.0, 0.66, 0.0);
    TTdrWorkspace ws;
    const TTdrResult first = ComputeTdr(a, {}, &ws);
    const TTdrResult other = ComputeTdr(b, {}, &ws);
    const TTdrResult again = ComputeTdr(a, {}, &ws);
    EXPECT_NE(other.Size(), first.Size());
    // Vector equality means the reused workspace gives bit-identical results.
    EXPECT_EQ(again.Impulse, first.Impulse);
    EXPECT_EQ(again.Step, first.Step);
    EXPECT_EQ(other.Step, ComputeTdr(b).Step);
    // Another window on the same grid.
    TTdrSettings rect;
    rect.KaiserBeta = 0.0;
    const TTdrResult wide = ComputeTdr(a, rect, &ws);
    const TTdrResult fresh = ComputeTdr(a, rect);
    EXPECT_EQ(wide.Resolution, fresh.Resolution);
    // The rectangular window on the same grid gives the narrower cell.
    EXPECT_LT(wide.Resolution, first.Resolution);
    EXPECT_EQ(wide.Impulse, fresh.Impulse);
}

TEST(Tdr, RefusesWhatItCannotTransform)
{
    const TScanArray good = Line(HarmonicSweep, 5.0, 0.66, Inf);
    TScanArray unordered = good;
    std::swap(unordered[3], unordered[4]);
    TScanArray twice = good;
    twice[5].Freq = twice[4].Freq;
    TScanArray zero = good;
    zero[0].Freq = 0;
    // 1 Hz apart at 60 MHz: sixty million harmonics.
    const TScanArray fine{{60000000, CMake(0.5f, 0.0f), 0.0f}, {60000001, CMake(0.5f, 0.0f), 0.0f}};
    // with() starts from default settings and applies one change to them.
    const auto with = [](auto AChange) {
        TTdrSettings s;
        AChange(s);
        return s;
    };
    const struct {
        const char* Name;
        TScanArray Data;
        TTdrSettings Settings;
    } cases[] = {
        {"no points", {}, {}},
        {"one point", {good[0]}, {}},
        {"unordered", unordered, {}},
        {"repeated frequency", twice, {}},
        {"0 Hz", zero, {}},
        {"step too fine", fine, {}},
        {"velocity 0", good, with([](TTdrSettings& s) { s.VelocityFactor = 0.0; })},
        {"velocity above 1", good, with([](TTdrSettings& s) { s.VelocityFactor = 1.01; })},
        {"negative beta", good, with([](TTdrSettings& s) { s.KaiserBeta = -1.0; })},
        {"huge beta", good, with([](TTdrSettings& s) { s.KaiserBeta = MaxKaiserBeta + 1.0; })},
        {"no padding", good, with([](TTdrSettings& s) { s.Padding = 0; })},
        {"too much padding", good, with([](TTdrSettings& s) { s.Padding = MaxTdrPadding + 1; })},
        {"reference 0 ohm", good, with([](TTdrSettings& s) { s.ReferenceImpedance = 0.0; })},
    };
    for (const auto& c : cases)
        EXPECT_THROW(ComputeTdr(c.Data, c.Settings), std::invalid_argument) << c.Name;
    // The smallest sweep that can be transformed.
    const TTdrResult r = ComputeTdr({good[0], good[1]});
    EXPECT_EQ(r.Harmonics, 2);
    EXPECT_GT(r.Size(), 0u);
}

// The response read sample by sample (the command-line tool's) is the arrays bit for bit: the
// rotation to the start of the period, the running sum and the peaks found in it.
TEST(Tdr, AResponseReadSampleBySampleIsTheArrays)
{
    const auto with = [](double ABeta, int APadding, double AReference) {
        TTdrSettings s;
        s.KaiserBeta = ABeta;
        s.Padding = APadding;
        s.ReferenceImpedance = AReference;
        return s;
    };
    const TScanArray open = Line(HarmonicSweep, 25.0, 0.66, Inf);
    const struct {
        const char* Name;
        TScanArray Data;
        TTdrSettings Settings;
    } cases[] = {
        {"harmonic, open", open, {}},
        {"resampled, 100 ohm", Line(OddSweep, 60.0, 0.66, 100.0), with(2.0, 1, 50.0)},
        {"resampled, short, 75 ohm", Line(OddSweep, 12.0, 1.0, 0.0), with(0.0, MaxTdrPadding, 75.0)},
        {"two points", {open[3], open[4]}, with(MaxKaiserBeta, 3, 50.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const TTdrResult whole = ComputeTdr(c.Data, c.Settings);
        const TTdrResponse response = ComputeTdrResponse(c.Data, c.Settings);
        // Axis carries the grid and scalars of the full result but no arrays.
        const TTdrResult& axis = response.Axis();
        EXPECT_EQ(axis.Harmonics, whole.Harmonics);
        EXPECT_EQ(axis.HarmonicStep, whole.HarmonicStep);
        EXPECT_EQ(axis.ExtrapolatedHarmonics, whole.ExtrapolatedHarmonics);
        EXPECT_EQ(axis.Resampled, whole.Resampled);
        EXPECT_EQ(axis.DcReflection, whole.DcReflection);
        EXPECT_EQ(axis.TimeStep, whole.TimeStep);
        EXPECT_EQ(axis.StartTime, whole.StartTime);
        EXPECT_EQ(axis.Range, whole.Range);
        EXPECT_EQ(axis.Resolution, whole.Resolution);
        EXPECT_EQ(axis.Settings.ReferenceImpedance, c.Settings.ReferenceImpedance);
        EXPECT_TRUE(axis.Impulse.empty());
        ASSERT_EQ(response.Size(), whole.Size());

        std::size_t next = 0;
        std::size_t mismatches = 0;
        // ForEach must visit the indices in order and give values equal, bit for bit, to the full
        // arrays and to Impulse(i).
        response.ForEach([&](std::size_t AIndex, float AImpulse, float AStep, float AImpedance) {
            EXPECT_EQ(AIndex, next++);
            if (AIndex >= whole.Size() || AImpulse != whole.Impulse[AIndex] || AStep != whole.Step[AIndex] ||
                AImpedance != whole.StepImpedance[AIndex] || response.Impulse(AIndex) != whole.Impulse[AIndex])
                ++mismatches;
        });
        EXPECT_EQ(next, whole.Size());
        EXPECT_EQ(mismatches, 0u);

        const std::vector<TTdrPeak> expected = LargestReflections(whole, 8, 0.001f);
        // Peaks found in the streamed response must match those found in the arrays in index, time
        // and size.
        const std::vector<TTdrPeak> found = LargestReflections(response, 8, 0.001f);
        ASSERT_EQ(found.size(), expected.size());
        ASSERT_FALSE(found.empty());
        for (std::size_t i = 0; i < found.size(); ++i) {
            EXPECT_EQ(found[i].Index, expected[i].Index);
            EXPECT_EQ(found[i].Time, expected[i].Time);
            EXPECT_EQ(found[i].Impulse, expected[i].Impulse);
        }
    }

    // It refuses what ComputeTdr refuses.
    TTdrSettings unpadded;
    unpadded.Padding = 0;
    const TScanArray fine{{60000000, CMake(0.5f, 0.0f), 0.0f}, {60000001, CMake(0.5f, 0.0f), 0.0f}};
    // A single point, reversed order, a step that is too fine and zero padding are all refused, as
    // they are by ComputeTdr.
    EXPECT_THROW(ComputeTdrResponse({open[0]}), std::invalid_argument);
    EXPECT_THROW(ComputeTdrResponse({open[4], open[3]}), std::invalid_argument);
    EXPECT_THROW(ComputeTdrResponse(fine), std::invalid_argument);
    EXPECT_THROW(ComputeTdrResponse(open, unpadded), std::invalid_argument);
}

}  // namespace
}  // namespace orvalis
