#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "calibration/CalKit.h"
#include "calibration/Calibr.h"
#include "calibration/IniFile.h"
#include "core/NumText.h"
#include "core/TextFile.h"
#include "support/SupportTempDir.h"

using namespace orvalis;

namespace {

using cd = std::complex<double>;
constexpr double Pi = std::numbers::pi;

// Standards as a real bench has them: an open with fringing capacitance at the end of a short
// connector, a short with some inductance, a load of 50.5 Ω with a little inductance.
TCalKit BenchKit()
{
    TCalKit k;
    k.Name = "Bench";
    k.OpenC0 = 80.0;
    k.OpenC1 = 200.0;
    k.OpenDelay = 35.0;
    k.ShortL0 = 1500.0;
    k.ShortDelay = 35.0;
    k.LoadR = 50.5;
    k.LoadL = 1000.0;
    return k;
}

// The device of the end-to-end figures: 150 Ω ∥ 33 pF in series with 180 nH.
cd Device(double AFreq)
{
    const double w = 2 * Pi * AFreq;
    const cd rc = 1.0 / (1.0 / 150.0 + cd(0, w * 33e-12));
    return rc + cd(0, w * 180e-9);
}

cd GammaOf(cd AZ)
{
    return (AZ - 50.0) / (AZ + 50.0);
}

// A board with directivity, source match and tracking errors that vary with frequency.
TComplex Reading(double AFreq, cd AGamma)
{
    const double x = AFreq / 61e6;
    const cd e00(0.05 + 0.02 * x, -0.03 * x);
    const cd e11(-0.08 * x, 0.06 + 0.01 * x);
    const cd e01e10 = std::polar(0.45 - 0.1 * x, -2.5 * x);
    const cd m = e00 + e01e10 * AGamma / (1.0 - e11 * AGamma);
    return TComplex(float(m.real()), float(m.imag()));
}

struct TErrors {
    double Median = 0;
    double Worst = 0;
};

// The device measured after a calibration with the bench standards, corrected with ADeclared.
TErrors MeasureDevice(const TCalKit& ADeclared, double AFreqB, double AFreqE, int APoints)
{
    const TCalKit actual = BenchKit();
    TCalibrationData c;
    c.Kit = ADeclared;
    TScanArray m;
    for (int i = 0; i < APoints; ++i) {
        const double f = AFreqB + (AFreqE - AFreqB) * i / (APoints - 1);
        const auto fi = std::int32_t(std::lround(f));
        c.DataO.push_back({fi, Reading(fi, actual.OpenGamma(fi)), 0});
        c.DataS.push_back({fi, Reading(fi, actual.ShortGamma(fi)), 0});
        c.DataL.push_back({fi, Reading(fi, actual.LoadGamma(fi)), 0});
        m.push_back({fi, Reading(fi, GammaOf(Device(fi))), 0});
    }
    const TScanArray z = c.CorrectReflectionData(m);
    std::vector<double> err;
    for (const TScanPoint& p : z)
        err.push_back(std::abs(cd(p.Value.Re, p.Value.Im) - Device(p.Freq)) / std::abs(Device(p.Freq)));
    std::sort(err.begin(), err.end());
    return {err[err.size() / 2], err.back()};
}

}  // namespace

TEST(CalKit, ReflectionCoefficientsOfTheStandards)
{
    const TCalKit ideal;
    EXPECT_TRUE(ideal.IsIdeal());
    EXPECT_FALSE(BenchKit().IsIdeal());
    const double f = 10e6, w = 2 * Pi * f;
    const auto near = [](cd A, cd B) { return std::abs(A - B) < 1e-12; };
    TCalKit named;
    named.Name = "Only a name";
    EXPECT_TRUE(named.IsIdeal());

    const struct {
        const char* What;
        TCalKit Kit;
        cd (TCalKit::*Gamma)(double) const;
        cd Want;
    } cases[] = {
        {"ideal open", ideal, &TCalKit::OpenGamma, 1.0},
        {"ideal short", ideal, &TCalKit::ShortGamma, -1.0},
        {"ideal load", ideal, &TCalKit::LoadGamma, 0.0},
        {"open 50 fF", [] { TCalKit k; k.OpenC0 = 50; return k; }(), &TCalKit::OpenGamma,
         (1.0 - cd(0, w * 50e-15 * 50)) / (1.0 + cd(0, w * 50e-15 * 50))},
        {"open C1 term", [] { TCalKit k; k.OpenC1 = 1000; return k; }(), &TCalKit::OpenGamma,
         (1.0 - cd(0, w * 1e-24 * f * 50)) / (1.0 + cd(0, w * 1e-24 * f * 50))},
        {"short 2 nH", [] { TCalKit k; k.ShortL0 = 2000; return k; }(), &TCalKit::ShortGamma,
         (cd(0, w * 2e-9) - 50.0) / (cd(0, w * 2e-9) + 50.0)},
        {"short L2 term", [] { TCalKit k; k.ShortL2 = 1e9; return k; }(), &TCalKit::ShortGamma,
         (cd(0, w * 1e-24 * f * f) - 50.0) / (cd(0, w * 1e-24 * f * f) + 50.0)},
        {"open behind 100 ps", [] { TCalKit k; k.OpenDelay = 100; return k; }(), &TCalKit::OpenGamma,
         std::polar(1.0, -2 * w * 100e-12)},
        {"short behind 100 ps", [] { TCalKit k; k.ShortDelay = 100; return k; }(), &TCalKit::ShortGamma,
         -std::polar(1.0, -2 * w * 100e-12)},
        {"load 50.5 ohm + 1 nH", [] { TCalKit k; k.LoadR = 50.5; k.LoadL = 1000; return k; }(), &TCalKit::LoadGamma,
         GammaOf(cd(50.5, w * 1e-9))},
        // A 75 Ω offset of zero length changes nothing; with length the short turns on the Smith chart's rim.
        {"short, 75 ohm offset, no length", [] { TCalKit k; k.ShortZ0 = 75; return k; }(), &TCalKit::ShortGamma, -1.0},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(near((c.Kit.*c.Gamma)(f), c.Want)) << c.What << ": " << (c.Kit.*c.Gamma)(f) << " not " << c.Want;

    // Loss in the offset: less than full reflection, more so with more loss.
    TCalKit lossy;
    lossy.OpenDelay = 50;
    lossy.OpenLoss = 2;
    const double r1 = std::abs(lossy.OpenGamma(50e6));
    lossy.OpenLoss = 8;
    const double r2 = std::abs(lossy.OpenGamma(50e6));
    EXPECT_LT(r1, 1.0);
    EXPECT_LT(r2, r1);
    TCalKit offset;
    offset.ShortZ0 = 75;
    offset.ShortDelay = 100;
    EXPECT_NEAR(std::abs(offset.ShortGamma(f)), 1.0, 1e-12);
    // The thru's delay as a phase.
    TCalKit thru;
    thru.ThruDelay = 250;
    EXPECT_TRUE(near(thru.ThruTransmission(f), std::polar(1.0, -w * 250e-12)));
}

TEST(CalKit, FileKeysMissingAndMalformed)
{
    const TCalKit k = BenchKit();
    const std::string text = KitText(k);
    EXPECT_EQ(text.rfind("[Kit]\r\nName=Bench\r\nOpenC0=80\r\nOpenC1=200\r\n", 0), 0u) << text;
    for (const char* key : KitKeys)
        EXPECT_NE(text.find(std::string("\r\n") + key + "="), std::string::npos) << key;
    EXPECT_EQ(ReadKit(TIniFile::FromText(text), "k.ini"), k);

    // Missing keys are ideal.
    const TCalKit partial = ReadKit(TIniFile::FromText("[Kit]\r\nShortL0=12.5\r\n"), "k.ini");
    TCalKit want;
    want.ShortL0 = 12.5;
    EXPECT_EQ(partial, want);
    EXPECT_TRUE(ReadKit(TIniFile::FromText("[Settings]\r\nFreqB=100000\r\n"), "k.ini").IsIdeal());

    const struct {
        const char* Text;
        const char* Key;
    } bad[] = {
        {"[Kit]\nOpenC0=4,5\n", "OpenC0="},
        {"[Kit]\nLoadR=\n", "LoadR="},
        {"[Kit]\nLoadR=0\n", "LoadR="},
        {"[Kit]\nOpenZ0=-50\n", "OpenZ0="},
        {"[Kit]\nShortDelay=-1\n", "ShortDelay="},
        {"[Kit]\nThruDelay=nan\n", "ThruDelay="},
        {"[Kit]\nOpenLoss=1e999\n", "OpenLoss="},
        // Numbers, but no standard of a kit: units mistaken, exponents mistyped.
        {"[Kit]\nLoadR=1e300\n", "LoadR=1e300 in [Kit] of kit.ini is outside 10 to 250 Ω"},
        {"[Kit]\nLoadR=1e-300\n", "LoadR=1e-300"},
        {"[Kit]\nOpenC0=1e308\n", "OpenC0=1e308"},
        {"[Kit]\nOpenC0=-1e6\n", "OpenC0=-1e6"},
        {"[Kit]\nShortL0=1e30\n", "ShortL0=1e30"},
        {"[Kit]\nOpenLoss=1e300\n", "OpenLoss=1e300"},
        {"[Kit]\nThruDelay=1e9\n", "ThruDelay=1e9"},
        // Keys no kit has: a mistyped one would leave its standard ideal without a word.
        {"[Kit]\nFoo=1\n", "'Foo' in [Kit] of kit.ini is not a key"},
        {"[Kit]\nOpenC0=50\nOpenCO=50\n", "'OpenCO'"},
    };
    for (const auto& b : bad) {
        try {
            ReadKit(TIniFile::FromText(b.Text), "dir/kit.ini");
            ADD_FAILURE() << b.Text << " was taken";
        } catch (const EConvertError& e) {
            EXPECT_NE(std::string(e.what()).find(b.Key), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("kit.ini"), std::string::npos) << e.what();
        }
    }

    test::TempHome home;
    const std::string name = home.File("bench.ini").toStdString();
    SaveKitFile(name, k);
    EXPECT_EQ(LoadKitFile(name), k);
    const std::string notKit = home.File("plain.ini").toStdString();
    WriteFileAtomic(notKit, "[Settings]\r\nFreqB=1\r\n");
    EXPECT_THROW(LoadKitFile(notKit), EConvertError);
    EXPECT_THROW(LoadKitFile(home.File("gone.ini").toStdString()), EFileError);
}

// Each value within its range, yet two standards alike somewhere in the board's band: the error
// terms would be left to the noise. Real kits, far apart everywhere, are taken.
TEST(CalKit, StandardsThatAreAlikeAreRefused)
{
    const struct {
        const char* Text;
        const char* Named;  // empty: taken
    } cases[] = {
        {"[Kit]\nOpenDelay=5000\n", "its open and its short are alike at "},  // half a turn at 50 MHz
        {"[Kit]\nShortDelay=9000\nShortZ0=50\n", "its open and its short are alike at "},
        {"[Kit]\nOpenZ0=20\nOpenDelay=10000\nOpenLoss=10\n", "its open and its load are alike at "},
        {"[Kit]\nOpenZ0=1\nOpenDelay=3000\n", "its open and its short are alike at "},  // a line that shorts it
        {"[Kit]\nOpenDelay=2000\nShortDelay=2000\nLoadDelay=2000\n", ""},  // one offset for all: apart
        {"[Kit]\nLoadR=250\n", ""},
        {"[Kit]\nLoadR=10\nLoadL=10000\n", ""},
        // A 3.5 mm kit's figures, as makers publish them.
        {"[Kit]\nOpenC0=49.4\nOpenC1=-310.1\nOpenC2=23.2\nOpenC3=-0.16\nOpenDelay=29.2\nOpenLoss=2.2\n"
         "ShortL0=2.08\nShortL1=-108.5\nShortL2=2.17\nShortL3=-0.01\nShortDelay=31.8\nShortLoss=2.36\n",
         ""},
    };
    for (const auto& c : cases) {
        std::string error;
        try {
            (void)ReadKit(TIniFile::FromText(c.Text), "dir/kit.ini");
        } catch (const EConvertError& e) {
            error = e.what();
        }
        if (*c.Named == 0) {
            EXPECT_EQ(error, "") << c.Text;
            continue;
        }
        EXPECT_NE(error.find(c.Named), std::string::npos) << c.Text << error;
        EXPECT_NE(error.find("the kit in [Kit] of kit.ini cannot calibrate"), std::string::npos) << error;
    }
    EXPECT_EQ(KitProblem(TCalKit{}), "");
    TCalKit far;
    far.OpenC0 = 2000;  // what the editor or a file may not give, said by the same check
    EXPECT_EQ(KitProblem(far), "OpenC0=2000 is outside -1000 to 1000 fF");
}

// The calibration file carries its kit; one without [Kit] is ideal and corrects exactly as the
// classic formula, bit for bit, whatever the kit's name.
TEST(CalKit, StoredInTheCalibrationFile)
{
    test::TempHome home;
    TCalibrationData c;
    c.SetParams(1000000, 2000000, 2, false);
    for (TScanArray* d : {&c.DataO, &c.DataS, &c.DataL})
        *d = {TScanPoint{1000000, TComplex(0.9f, 0.1f), 0}, TScanPoint{2000000, TComplex(-0.8f, 0.05f), 0}};
    c.DataS[0].Value = TComplex(-0.85f, 0.02f);
    c.DataL[0].Value = TComplex(0.02f, 0.01f);
    c.DataS[1].Value = TComplex(-0.9f, 0.1f);
    c.DataL[1].Value = TComplex(0.01f, -0.03f);
    const TScanArray m = {TScanPoint{1000000, TComplex(0.3f, -0.2f), 0}, TScanPoint{2000000, TComplex(-0.1f, 0.4f), 0}};
    const TScanArray classic = c.CorrectReflectionData(m);
    c.Kit.Name = "Ideal, named";
    const std::string named = c.ToText();
    EXPECT_NE(named.find("[Kit]\r\nName=Ideal, named\r\n"), std::string::npos);
    const TScanArray z = c.CorrectReflectionData(m);
    for (std::size_t i = 0; i < m.size(); ++i)
        EXPECT_TRUE(CEqual(z[i].Value, classic[i].Value)) << i;
    c.Kit = TCalKit{};
    EXPECT_EQ(c.ToText().find("[Kit]"), std::string::npos);

    c.Kit = BenchKit();
    const std::string name = home.File("cal.ini").toStdString();
    c.SaveToFile(name);
    ASSERT_TRUE(IsCalibrationText(ReadWholeFile(name)));
    TCalibrationData d;
    d.LoadFromFile(name);
    EXPECT_EQ(d.Kit, BenchKit());
    // A new plan keeps the kit: it belongs to the standards on the bench, not to the plan.
    d.SetParams(1000000, 3000000, 5, false);
    EXPECT_EQ(d.Kit, BenchKit());
    // A file without [Kit] loads as ideal.
    d.LoadFromText("[Settings]\r\nFreqB=1000000\r\nFreqE=2000000\r\nPointCnt=2\r\n", "old.ini");
    EXPECT_TRUE(d.Kit.IsIdeal());
    // A malformed kit value fails the load, names the key and leaves the set as it was.
    std::string bad = ReadWholeFile(name);
    bad.replace(bad.find("LoadR=50.5"), 10, "LoadR=fifty");  // NOLINT
    d.Kit = BenchKit();
    try {
        d.LoadFromText(bad, "bad.ini");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find("LoadR"), std::string::npos) << e.what();
    }
    EXPECT_EQ(d.FileName, "old.ini");
}

// The whole point of a kit: with the standards declared as they are, the device reads right.
// Figures (median / worst relative error of |Z - Z true| over 1-60 MHz) are printed.
TEST(CalKit, DeviceMeasuredThroughNonIdealStandards)
{
    const TErrors declared = MeasureDevice(BenchKit(), 1e6, 60e6, 300);
    const TErrors ideal = MeasureDevice(TCalKit{}, 1e6, 60e6, 300);
    std::printf("kit declared: median %.5f %%, worst %.5f %%; ideal declared: median %.3f %%, worst %.3f %%\n",
                100 * declared.Median, 100 * declared.Worst, 100 * ideal.Median, 100 * ideal.Worst);
    EXPECT_LT(declared.Worst, 0.002);
    EXPECT_GT(ideal.Median, 0.005);
    EXPECT_GT(ideal.Worst, 5 * declared.Worst);

    // Standards that cannot be told apart give the failure value with one beep per point,
    // not a wrong number.
    int beeps = 0;
    TCalibrationData c([&] { ++beeps; });
    c.Kit = BenchKit();
    c.DataO = c.DataS = c.DataL = {TScanPoint{1000000, TComplex(0.5f, 0.5f), 0}};
    const TScanArray z = c.CorrectReflectionData({TScanPoint{1000000, TComplex(0.1f, 0.1f), 0}, TScanPoint{2000000, TComplex(0.1f, 0.1f), 0}});
    EXPECT_TRUE(CEqual(z[0].Value, TComplex(0, 0)));
    EXPECT_TRUE(CEqual(z[1].Value, TComplex(0, 0)));  // no standard at that index
    EXPECT_EQ(beeps, 2);
}

// The thru's delay is put back into transmission measured through it.
TEST(CalKit, ThruDelayTurnsTransmission)
{
    TCalibrationData c;
    c.Kit.ThruDelay = 500;
    c.DataT = {TScanPoint{10000000, TComplex(0.5f, 0), 0}};
    const TScanArray t = c.CorrectTransmissionData({TScanPoint{10000000, TComplex(0.25f, 0), 0}});
    const cd want = 0.5 * std::polar(1.0, -2 * Pi * 10e6 * 500e-12);
    EXPECT_NEAR(t[0].Value.Re, want.real(), 1e-6);
    EXPECT_NEAR(t[0].Value.Im, want.imag(), 1e-6);
    // With the short as the reference (an older set) the thru's delay means nothing.
    c.DataS = c.DataT;
    c.DataT.clear();
    EXPECT_TRUE(CEqual(c.CorrectTransmissionData({TScanPoint{10000000, TComplex(0.25f, 0), 0}})[0].Value,
                       TComplex(0.5f, 0)));
}

TEST(SweepPlan, FrequenciesAndMessages)
{
    const TSweepPlan lin{1000000, 2000000, 5};
    EXPECT_EQ(lin.Frequencies(), (std::vector<std::int32_t>{1000000, 1250000, 1500000, 1750000, 2000000}));
    EXPECT_EQ(lin.Frequencies(), PlanFrequencies(1000000, 2000000, 5));
    const TSweepPlan log{.FreqB = 100000, .FreqE = 10000000, .PointCnt = 3, .Log = true};
    EXPECT_EQ(log.Frequencies(), (std::vector<std::int32_t>{100000, 1000000, 10000000}));
    const TSweepPlan log5{.FreqB = 1000000, .FreqE = 16000000, .PointCnt = 5, .Log = true};
    EXPECT_EQ(log5.Frequencies(), (std::vector<std::int32_t>{1000000, 2000000, 4000000, 8000000, 16000000}));
    EXPECT_EQ(log5.Text(), "5 points, 1000.000 kHz to 16000.000 kHz, logarithmic");

    const struct {
        TSweepPlan Plan;
        const char* Message;
    } bad[] = {
        {{5000000, 5000000, 100}, "the stop frequency 5000.000 kHz is not above the start frequency 5000.000 kHz"},
        {{5000000, 1000000, 100}, "not above the start frequency"},
        {{50000, 1000000, 100}, "the start frequency 50.000 kHz is outside 100.000 kHz to 61000.000 kHz"},
        {{1000000, 2000000, 1}, "at least 2 points"},
        {{100000, 100010, 20}, "20 points do not fit between 100.000 kHz and 100.010 kHz (one point per hertz"},
        {{.FreqB = 100000, .FreqE = 200000, .PointCnt = 90000, .Log = true},
         "points do not fit between 100.000 kHz and 200.000 kHz (the first steps would be below one hertz"},
    };
    for (const auto& b : bad) {
        EXPECT_NE(b.Plan.Error().find(b.Message), std::string::npos) << b.Plan.Error();
        EXPECT_THROW((void)b.Plan.Frequencies(), std::invalid_argument);
    }
    EXPECT_TRUE((TSweepPlan{.FreqB = 100000, .FreqE = 61000000, .PointCnt = 2000, .Log = true}).Error().empty());
}

namespace {

// A calibration over AFreqB..AFreqE with the bench standards read through the board's errors.
TCalibrationData BenchCalibration(const TSweepPlan& APlan, const TCalKit& ADeclared)
{
    const TCalKit actual = BenchKit();
    TCalibrationData c;
    c.SetPlan(APlan);
    c.Kit = ADeclared;
    for (std::int32_t f : APlan.Frequencies()) {
        c.DataO.push_back({f, Reading(f, actual.OpenGamma(f)), 0});
        c.DataS.push_back({f, Reading(f, actual.ShortGamma(f)), 0});
        c.DataL.push_back({f, Reading(f, actual.LoadGamma(f)), 0});
        c.DataT.push_back({f, Reading(f, 0.3), 0});
    }
    return c;
}

TErrors DeviceErrors(const TScanArray& AZ)
{
    std::vector<double> err;
    for (const TScanPoint& p : AZ)
        err.push_back(std::abs(cd(p.Value.Re, p.Value.Im) - Device(p.Freq)) / std::abs(Device(p.Freq)));
    std::sort(err.begin(), err.end());
    return {err[err.size() / 2], err.back()};
}

}  // namespace

// A measurement on another plan inside the calibrated range: error terms interpolated. The
// figures (kit declared and ideal, calibration plan and interpolated, linear and log) are printed.
TEST(SweepPlan, InterpolatedCorrection)
{
    for (const bool log : {false, true}) {
        const TSweepPlan calPlan{.FreqB = 1000000, .FreqE = 60000000, .PointCnt = 200, .Log = log};
        const TSweepPlan measPlan{.FreqB = 5000000, .FreqE = 25000000, .PointCnt = 333, .Log = !log};
        for (const bool declared : {true, false}) {
            const TCalibrationData c = BenchCalibration(calPlan, declared ? BenchKit() : TCalKit{});
            ASSERT_TRUE(c.MeasurementPlanError(measPlan).empty());
            EXPECT_FALSE(c.IsCalibrationPlan(measPlan));
            EXPECT_TRUE(c.IsCalibrationPlan(calPlan));
            const auto raw = [&](const TSweepPlan& P) {
                TScanArray m;
                for (std::int32_t f : P.Frequencies())
                    m.push_back({f, Reading(f, GammaOf(Device(f))), 0});
                return m;
            };
            const TErrors onPlan = DeviceErrors(c.CorrectReflectionData(raw(calPlan)));
            const TErrors interpolated = DeviceErrors(c.CorrectReflectionInterpolated(raw(measPlan)));
            std::printf("%s calibration, kit %s: on the plan median %.4f %% worst %.4f %%; interpolated (%s) median "
                        "%.4f %% worst %.4f %%\n",
                        log ? "log" : "linear", declared ? "declared" : "ideal", 100 * onPlan.Median,
                        100 * onPlan.Worst, measPlan.Log ? "log" : "linear", 100 * interpolated.Median,
                        100 * interpolated.Worst);
            if (declared) {
                EXPECT_LT(onPlan.Worst, 0.002);
                EXPECT_LT(interpolated.Worst, 0.005);
            } else {
                EXPECT_GT(interpolated.Worst, 0.005);
            }
            // At the calibrated frequencies the interpolated correction is the exact one.
            const TScanArray at = raw(calPlan);
            const TScanArray a = c.CorrectReflectionInterpolated(at);
            const TScanArray b = c.CorrectReflectionData(at);
            for (std::size_t i = 0; i < a.size(); i += 37)
                EXPECT_NEAR(std::abs(cd(a[i].Value.Re, a[i].Value.Im) - cd(b[i].Value.Re, b[i].Value.Im)),
                            0.0, 1e-4 * std::abs(cd(b[i].Value.Re, b[i].Value.Im)))
                    << a[i].Freq;
            // Transmission through the thru's reference.
            const TScanArray t = c.CorrectTransmissionInterpolated({TScanPoint{7777777, Reading(7777777, 0.3), 0}});
            EXPECT_NEAR(t[0].Value.Re, 1.0, 2e-3);
        }
    }

    // Outside the calibrated range: refused with a message, and the point fails if forced.
    int beeps = 0;
    TCalibrationData c([&] { ++beeps; });
    c = BenchCalibration(TSweepPlan{1000000, 30000000, 50}, TCalKit{});
    EXPECT_NE(c.MeasurementPlanError(TSweepPlan{500000, 20000000, 50}).find("the plan 500.000 kHz to 20000.000 kHz is outside the calibrated range 1000.000 kHz to 30000.000 kHz"),
              std::string::npos);
    EXPECT_NE(c.MeasurementPlanError(TSweepPlan{1000000, 31000000, 50}).find("outside the calibrated range"),
              std::string::npos);
    EXPECT_NE(c.MeasurementPlanError(TSweepPlan{2000000, 2000000, 50}).find("not above the start"), std::string::npos);
    EXPECT_THROW(c.CorrectTransmissionInterpolated({TScanPoint{30000001, TComplex(1, 0), 0}}), std::out_of_range);
}

// Log plans are stored in the file; files without the key are linear.
TEST(SweepPlan, LogPlanInTheFile)
{
    TCalibrationData c = BenchCalibration(TSweepPlan{.FreqB = 100000, .FreqE = 61000000, .PointCnt = 21, .Log = true},
                                          TCalKit{});
    const std::string text = c.ToText();
    EXPECT_NE(text.find("Attenuator=0\r\nLog=1\r\n"), std::string::npos);
    EXPECT_TRUE(IsCalibrationText(text));
    TCalibrationData d;
    d.LoadFromText(text, "log.ini");
    EXPECT_TRUE(d.Log);
    EXPECT_EQ(d.DataO[1].Freq, c.DataO[1].Freq);
    EXPECT_TRUE(d.MatchesPlan(c.DataO));
    // The same standards read as linear do not fit the plan: the load refuses them.
    std::string linear = text;
    linear.erase(linear.find("Log=1\r\n"), 7);
    EXPECT_THROW(d.LoadFromText(linear, "lin.ini"), std::out_of_range);
    d.SetParams(100000, 61000000, 21, false);
    EXPECT_FALSE(d.Log);
    EXPECT_EQ(d.ToText().find("Log="), std::string::npos);
}
