// The time domain of files from bench instruments far above the board's band: the end of a
// measured line must lie where a plain inverse DFT of the same points puts it.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

#include "analysis/Tdr.h"
#include "touchstone/TouchStone.h"

namespace orvalis {
namespace {

using TCmplx = std::complex<double>;

struct TBand {
    std::int64_t From, To;
    int Points;
};

// A line of known one-way delay with skin and dielectric loss, ending in ALoad (+1 open, -1
// short), behind a launch that reflects a little; as a VNA measures it, with noise of equal size
// in the reflection coefficient at every point (a fixed pseudo-random sequence).
TScanArray MeasuredLine(const TBand& ABand, double ADelay, double ALoad, double ASkin, double ADielectric)
{
    TScanArray s(std::size_t(ABand.Points));
    std::uint32_t seed = 12345;
    const auto noise = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) / double(1u << 24) - 0.5) * 2e-3;
    };
    for (int i = 0; i < ABand.Points; ++i) {
        // An instrument's frequencies: evenly spaced, rounded to the hertz, rarely harmonics.
        const std::int64_t f = ABand.From + std::llround(double(ABand.To - ABand.From) * i / (ABand.Points - 1));
        const double fd = double(f);
        const double loss = ASkin * std::sqrt(fd / 1e9) + ADielectric * fd / 1e9;  // nepers one way
        const TCmplx end = ALoad * std::exp(-2.0 * loss) * std::polar(1.0, -2.0 * M_PI * fd * 2.0 * ADelay);
        const TCmplx launch = 0.03 * std::polar(1.0, -2.0 * M_PI * fd * 20e-12);
        const TCmplx g = end + launch + TCmplx(noise(), noise());
        s[std::size_t(i)] = {f, CMake(float(g.real()), float(g.imag())), 0.0f};
    }
    return s;
}

// The envelope of the band's inverse DFT, Hann-windowed, at round-trip time AT.
double DftEnvelope(const TScanArray& AData, double AT)
{
    TCmplx sum;
    const std::size_t n = AData.size();
    for (std::size_t k = 0; k < n; ++k) {
        const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * (double(k) + 0.5) / double(n));
        sum += w * TCmplx(AData[k].Value.Re, AData[k].Value.Im) * std::polar(1.0, 2.0 * M_PI * double(AData[k].Freq) * AT);
    }
    return std::abs(sum);
}

// Where the DFT's envelope peaks between AFrom and ATo: a coarse search, then finer around it.
double DftPeakTime(const TScanArray& AData, double AFrom, double ATo)
{
    double best = AFrom, bestLevel = -1.0;
    double step = (ATo - AFrom) / 400.0;
    for (int pass = 0; pass < 3; ++pass) {
        const double centre = best;
        const double lo = pass == 0 ? AFrom : centre - 10.0 * step;
        const int count = pass == 0 ? 401 : 21;
        for (int i = 0; i < count; ++i) {
            const double t = lo + step * i;
            const double level = DftEnvelope(AData, t);
            if (level > bestLevel) {
                bestLevel = level;
                best = t;
            }
        }
        step /= 10.0;
    }
    return best;
}

struct TCase {
    const char* Name;
    TBand Band;
    double Delay;  // s, one way
    double Load;
    double Skin, Dielectric;
};

TEST(TdrFileBands, LineEndsLieWhereAnInverseDftPutsThem)
{
    const TCase cases[] = {
        // A microstrip line on a board: 1 MHz to 10 GHz in 10 000 points.
        {"microstrip open", {1000000, 10000000000, 10000}, 0.8e-9, 1.0, 0.02, 0.01},
        {"microstrip short", {1000000, 10000000000, 10000}, 0.8e-9, -1.0, 0.02, 0.01},
        // A W-band waveguide section, 75-110 GHz: the transform extrapolates down to 0 Hz.
        {"waveguide open", {75000000000, 110000000000, 1601}, 0.35e-9, 1.0, 0.01, 0.002},
        {"waveguide short", {75000000000, 110000000000, 1601}, 0.35e-9, -1.0, 0.01, 0.002},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const TScanArray data = MeasuredLine(c.Band, c.Delay, c.Load, c.Skin, c.Dielectric);
        // Through a file, as a user brings it.
        TTouchstoneData file;
        const std::tm t{};
        ASSERT_NO_THROW(file = ReadTouchstoneDataText(TouchstoneText(data, {}, t), "line.s1p"));
        const TScanArray read = ReflectionFromImpedance(file.Reflection);
        ASSERT_EQ(read.size(), data.size());
        EXPECT_EQ(read.back().Freq, c.Band.To);

        const TTdrResult res = ComputeTdr(read);
        const std::vector<TTdrPeak> peaks = LargestReflections(res, 3);
        ASSERT_FALSE(peaks.empty());
        // The end is the largest reflection; its sign tells an open from a short.
        const TTdrPeak& end = peaks.front();
        EXPECT_EQ(end.Impulse > 0.0f, c.Load > 0.0);
        const double dft = DftPeakTime(read, 0.5 * c.Delay, 4.0 * c.Delay);
        EXPECT_NEAR(dft, 2.0 * c.Delay, 0.05 * res.Resolution);  // the check's own check
        EXPECT_NEAR(end.Time, dft, 0.25 * res.Resolution) << "resolution " << res.Resolution;
    }
}

}  // namespace
}  // namespace orvalis
