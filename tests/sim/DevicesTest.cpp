// The simulator's measuring model: calibration with ideal open/short/load standards must recover
// every device exactly, transmission tracking must divide out, and the raw readings must be
// visibly wrong without correction.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <stdexcept>

#include "core/ComplMath.h"
#include "sim/BoardSim.h"
#include "sim/Devices.h"

namespace orvalis {
namespace {

const double kFreqs[] = {100e3, 1.0e6, 7.1e6, 14.2e6, 29.7e6, 45e6, 61e6};

// The open/short/load correction in double precision.
TSimComplex Correct(TSimComplex AM, TSimComplex AO, TSimComplex AS, TSimComplex AL)
{
    return 50.0 * (AO - AL) * (AM - AS) / ((AL - AS) * (AO - AM));
}

// The same correction in single precision with the checked operations, step by step as the
// application does it.
TComplex CorrectSingle(TComplex M, TComplex O, TComplex S, TComplex L)
{
    const TComplex den = CMul(CSub(L, S), CSub(O, M));
    const TComplex num = CMul(CMul(50.0f, CSub(O, L)), CSub(M, S));
    return CDiv(num, den);
}

TComplex ToSingle(TSimComplex A)
{
    return TComplex(float(A.real()), float(A.imag()));
}

TEST(SimModel, OpenShortLoadCalibrationRecoversEveryOnePort)
{
    const TSimDevice devices[] = {
        TSimDevice::SeriesRlc(10.0, 2.2e-6, 220e-12),
        TSimDevice::ParallelRlc(1000.0, 1.0e-6, 100e-12),
        TSimDevice::Antenna(),
        TSimDevice::SeriesRlc(5.0, 0.0, 0.0),
        TSimDevice::SeriesRlc(200.0, 1e-6, 0.0),
        TSimDevice::ParallelRlc(0.0, 0.0, 47e-12),
        TSimDevice::FromImpedance({1e6, 60e6}, {TSimComplex(20, -30), TSimComplex(120, 80)}),
    };
    for (double level : {1.0, 0.37}) {
        for (bool atten : {false, true}) {
            for (const TSimDevice& d : devices) {
                for (double f : kFreqs) {
                    SCOPED_TRACE(d.Describe().toStdString() + " at " + std::to_string(f));
                    const TSimComplex O = ExpectedReading(TSimDevice::Open(), f, atten, level);
                    const TSimComplex S = ExpectedReading(TSimDevice::Short(), f, atten, level);
                    const TSimComplex L = ExpectedReading(TSimDevice::Load(), f, atten, level);
                    const TSimComplex M = ExpectedReading(d, f, atten, level);
                    const TSimComplex z = d.Impedance(f);
                    const TSimComplex got = Correct(M, O, S, L);
                    EXPECT_NEAR(std::abs(got - z), 0.0, 1e-9 * (1.0 + std::abs(z)));
                    // Single precision, as the application corrects: good to a few parts in 10^4
                    // for impedances near 50 ohm, less far away from it.
                    const TComplex zs = CorrectSingle(ToSingle(M), ToSingle(O), ToSingle(S), ToSingle(L));
                    const double gz = std::abs((z - 50.0) / (z + 50.0));
                    if (gz < 0.9) {
                        EXPECT_LT(std::abs(TSimComplex(zs.Re, zs.Im) - z), 2e-3 * (50.0 + std::abs(z)));
                    }
                }
            }
        }
    }
}

TEST(SimModel, RawReadingsAreVisiblyWrong)
{
    for (double f : kFreqs) {
        const TSimComplex load = ExpectedReading(TSimDevice::Load(), f, false, 1.0);
        const TSimComplex open = ExpectedReading(TSimDevice::Open(), f, false, 1.0);
        const TSimComplex shrt = ExpectedReading(TSimDevice::Short(), f, false, 1.0);
        EXPECT_GT(std::abs(load), 0.01) << f;  // directivity: a load does not read zero
        // Open and short are not mirror images around zero: source match and directivity.
        EXPECT_GT(std::abs(open + shrt), 0.02) << f;
        // Everything stays well inside full scale at the nominal level.
        EXPECT_LT(std::abs(open), 0.5) << f;
        EXPECT_LT(std::abs(shrt), 0.5) << f;
    }
    // The errors turn with frequency.
    const double a1 = std::arg(BridgeErrors(1e6).Tracking);
    const double a2 = std::arg(BridgeErrors(40e6).Tracking);
    EXPECT_GT(std::abs(std::remainder(a1 - a2, 2 * M_PI)), 0.5);
}

TEST(SimModel, AttenuatorIsTwentyDecibels)
{
    for (const TSimDevice& d : {TSimDevice::Open(), TSimDevice::Antenna(), TSimDevice::LowPass(5e6)}) {
        const TSimComplex off = ExpectedReading(d, 3.5e6, false, 1.0);
        const TSimComplex on = ExpectedReading(d, 3.5e6, true, 1.0);
        EXPECT_NEAR(std::abs(on - 0.1 * off), 0.0, 1e-15);
    }
}

TEST(SimModel, TransmissionTrackingDividesOut)
{
    const TSimDevice lp = TSimDevice::LowPass(10e6);
    for (double f : kFreqs) {
        const TSimComplex thru = ExpectedReading(TSimDevice::Thru(), f, false, 1.0);
        const TSimComplex m = ExpectedReading(lp, f, false, 1.0);
        EXPECT_NEAR(std::abs(m / thru - lp.Transmission(f)), 0.0, 1e-12) << f;
        EXPECT_GT(std::abs(thru - 1.0), 0.5);  // the raw thru is far from 1
    }
    // Butterworth: -3 dB at the cut-off, flat well below, steep above.
    EXPECT_NEAR(std::abs(lp.Transmission(10e6)), std::sqrt(0.5), 1e-4);
    EXPECT_NEAR(std::abs(lp.Transmission(1e6)), 1.0, 1e-6);
    EXPECT_NEAR(std::abs(lp.Transmission(30e6)), std::pow(3.0, -5), 2e-4);
    // A one-port on the transmission path passes nothing; a two-port on the bridge is an open.
    EXPECT_EQ(TSimDevice::Load().Transmission(5e6), TSimComplex(0.0, 0.0));
    EXPECT_EQ(TSimDevice::LowPass().Impedance(5e6), TSimDevice::Open().Impedance(5e6));
}

TEST(SimModel, ElementValues)
{
    // Series RLC at resonance is R; parallel RLC at resonance is R.
    const double L = 1e-6, C = 100e-12;
    const double f0 = 1.0 / (2 * M_PI * std::sqrt(L * C));
    EXPECT_NEAR(std::abs(TSimDevice::SeriesRlc(12.0, L, C).Impedance(f0) - 12.0), 0.0, 1e-6);
    EXPECT_NEAR(std::abs(TSimDevice::ParallelRlc(800.0, L, C).Impedance(f0) - 800.0), 0.0, 1e-6);
    // The antenna resonates near 14.2 MHz with a resistance in the tens of ohms.
    const TSimComplex za = TSimDevice::Antenna().Impedance(14.2e6);
    EXPECT_GT(za.real(), 30.0);
    EXPECT_LT(za.real(), 60.0);
    EXPECT_LT(std::abs(za.imag()), 20.0);
    // Standards.
    EXPECT_EQ(TSimDevice::Open().Reflection(5e6), TSimComplex(1.0, 0.0));
    EXPECT_EQ(TSimDevice::Short().Reflection(5e6), TSimComplex(-1.0, 0.0));
    EXPECT_EQ(TSimDevice::Load().Reflection(5e6), TSimComplex(0.0, 0.0));
    // No infinities at DC.
    for (const TSimDevice& d :
         {TSimDevice::SeriesRlc(10, L, C), TSimDevice::ParallelRlc(100, L, C), TSimDevice::Antenna()}) {
        const TSimComplex r = ExpectedReading(d, 0.0, false, 1.0);
        EXPECT_TRUE(std::isfinite(r.real()) && std::isfinite(r.imag()));
    }
    EXPECT_THROW(TSimDevice::SeriesRlc(-1, 0, 0), std::invalid_argument);
    EXPECT_THROW(TSimDevice::LowPass(0), std::invalid_argument);
}

TEST(SimModel, TablesInterpolateAndHoldTheirEnds)
{
    const TSimDevice d = TSimDevice::FromImpedance({1e6, 3e6}, {TSimComplex(10, 0), TSimComplex(30, 20)});
    EXPECT_EQ(d.Impedance(2e6), TSimComplex(20, 10));
    EXPECT_EQ(d.Impedance(0.5e6), TSimComplex(10, 0));
    EXPECT_EQ(d.Impedance(9e6), TSimComplex(30, 20));
    const TSimDevice t = TSimDevice::FromTransmission({1e6, 2e6}, {TSimComplex(1, 0), TSimComplex(0, 1)});
    EXPECT_TRUE(t.IsTransmission());
    EXPECT_EQ(t.Transmission(1.5e6), TSimComplex(0.5, 0.5));
    EXPECT_THROW(TSimDevice::FromImpedance({}, {}), std::invalid_argument);
    EXPECT_THROW(TSimDevice::FromImpedance({1e6}, {}), std::invalid_argument);
    EXPECT_THROW(TSimDevice::FromImpedance({2e6, 1e6}, {1.0, 2.0}), std::invalid_argument);
    EXPECT_THROW(TSimDevice::FromImpedance({1e6, 1e6}, {1.0, 2.0}), std::invalid_argument);
    EXPECT_THROW(TSimDevice::FromImpedance({1e6}, {TSimComplex(NAN, 0)}), std::invalid_argument);
}

TEST(SimModel, DeviceDescriptions)
{
    struct TCase {
        const char* Text;
        TSimDeviceKind Kind;
    } good[] = {
        {"open", sdOpen},
        {"SHORT", sdShort},
        {" load ", sdLoad},
        {"thru", sdThru},
        {"antenna", sdAntenna},
        {"lowpass", sdLowPass},
        {"lowpass:5e6", sdLowPass},
        {"series:10,1e-6,1e-10", sdSeriesRlc},
        {"parallel:1000,1e-6,0", sdParallelRlc},
    };
    for (const TCase& c : good)
        EXPECT_EQ(ParseSimDevice(c.Text).Kind, c.Kind) << c.Text;
    EXPECT_DOUBLE_EQ(ParseSimDevice("lowpass:5e6").Cutoff, 5e6);
    EXPECT_DOUBLE_EQ(ParseSimDevice("series:10,1e-6,1e-10").L, 1e-6);
    for (const char* bad : {"", "resistor", "series:10,1e-6", "series:a,b,c", "parallel:1,2,3,4", "lowpass:x",
                            "table:", "table:/nonexistent/file", "series:-1,0,0"})
        EXPECT_THROW(ParseSimDevice(bad), std::invalid_argument) << bad;

    QTemporaryDir dir;
    const QString file = dir.filePath("z.txt");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# freq re im\n1e6 25 -10\n\n2e6 75 10\n");
    f.close();
    const TSimDevice t = ParseSimDevice("table:" + file);
    EXPECT_EQ(t.Kind, sdImpedanceTable);
    EXPECT_EQ(t.Impedance(1.5e6), TSimComplex(50, 0));
    EXPECT_EQ(ParseSimDevice("s21table:" + file).Kind, sdTransmissionTable);
    QFile g(dir.filePath("bad.txt"));
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write("1e6 25\n");
    g.close();
    try {
        ParseSimDevice("table:" + g.fileName());
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("line 1"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace orvalis
