/*
 * Tests the calibration set in three areas: turning reflection readings into impedances through
 * the open, short and load standards; dividing transmission readings by the thru or the short; and
 * the text file with its settings and standard sections. Helpers build sweeps at fixed frequency
 * steps, ideal standards and exact point comparisons. A Counted wrapper counts the callback the
 * set calls for each point it cannot correct. Loading is checked to succeed whole or to leave the
 * set exactly as it was, using Before() as a known complete set. Plan tests check the allowed
 * range and where the integer frequencies fall.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>

#include "calibration/Calibr.h"
#include "core/Impedance.h"
#include "core/NumText.h"
#include "core/TextFile.h"
#include "support/SupportTempDir.h"

using namespace orvalis;
using orvalis::test::ReadBytes;

namespace {

// Builds one point per value, starting at AFreq0 and stepping AStep Hz, each point with variance
// 1e-10. Three values with the defaults land on 100000, 101000 and 102000 Hz.
TScanArray Sweep(std::initializer_list<TComplex> AValues, std::int32_t AFreq0 = 100000, std::int32_t AStep = 1000)
{
    TScanArray a;
    for (TComplex v : AValues) {
        a.push_back(TScanPoint{AFreq0, v, 1e-10f});
        AFreq0 += AStep;
    }
    return a;
}

// Makes ACount points of one value at 100000 + 1000 i Hz with zero variance. These are the default
// frequencies of Sweep, so arrays from the two helpers line up index by index.
TScanArray Constant(std::size_t ACount, TComplex AValue)
{
    TScanArray a(ACount);
    for (std::size_t i = 0; i < ACount; ++i)
        a[i] = TScanPoint{static_cast<std::int32_t>(100000 + 1000 * i), AValue, 0.0f};
    return a;
}

// A calibration with ideal standards: the correction is then Z = 50 (1 + M) / (1 - M).
struct Counted {
    int Beeps = 0;
    // The lambda captures this, so Beeps counts every call the set makes to its callback. The
    // tests expect one call per point that could not be corrected.
    TCalibrationData Clb{[this] { ++Beeps; }};
};

// With open 1, short -1 and load 0 the reflection formula reduces to 50 (1 + M) / (1 - M). A
// reading of 0.5 gives 50 · 1.5 / 0.5 = 150 Ω.
void MakeIdeal(TCalibrationData& AClb, std::size_t ACount)
{
    AClb.DataO = Constant(ACount, TComplex(1, 0));
    AClb.DataS = Constant(ACount, TComplex(-1, 0));
    AClb.DataL = Constant(ACount, TComplex(0, 0));
}

// Requires equal size and, at every index, equal frequency, value (through CEqual) and variance.
// It is exact, so it can prove an input or a refused load was left untouched.
bool SamePoints(const TScanArray& A, const TScanArray& B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (A[i].Freq != B[i].Freq || !CEqual(A[i].Value, B[i].Value) || A[i].Variance != B[i].Variance)
            return false;
    return true;
}

}  // namespace

TEST(Calibration, DefaultsParamsAndPresence)
{
    TCalibrationData c;
    EXPECT_EQ(c.FreqB, 100000);
    EXPECT_EQ(c.FreqE, 60000000);
    EXPECT_EQ(c.PointCnt, 600);
    EXPECT_FALSE(c.Atten);
    EXPECT_FALSE(c.HasReflectionData());
    EXPECT_FALSE(c.HasTransmissionData());

    // A short alone counts as transmission data, because without a thru it serves as the
    // transmission reference. Reflection needs all three standards.
    c.DataS = Sweep({TComplex(1, 0)});
    EXPECT_TRUE(c.HasTransmissionData());
    EXPECT_FALSE(c.HasReflectionData());
    MakeIdeal(c, 3);
    EXPECT_TRUE(c.HasReflectionData());
    EXPECT_TRUE(c.HasTransmissionData());

    c.FileName = "x.ini";
    c.Changed = true;
    c.SetParams(100000, 60000000, 600, false);  // the same plan still empties the set
    EXPECT_FALSE(c.HasReflectionData());
    EXPECT_FALSE(c.HasTransmissionData());
    // SetParams also clears the file name and the Changed flag, not only the standards.
    EXPECT_TRUE(c.FileName.empty());
    EXPECT_FALSE(c.Changed);
    c.SetParams(1, 2, 3, true);
    EXPECT_EQ(c.FreqB, 1);
    EXPECT_EQ(c.FreqE, 2);
    EXPECT_EQ(c.PointCnt, 3);
    EXPECT_TRUE(c.Atten);
}

TEST(Calibration, ReflectionCorrectionMapsTheStandards)
{
    Counted t;
    TCalibrationData& c = t.Clb;
    c.DataO = Sweep({TComplex(0.9f, 0.1f), TComplex(0.8f, -0.2f), TComplex(0.7f, 0.3f), TComplex(1, 0)});
    c.DataS = Sweep({TComplex(-0.8f, 0.05f), TComplex(-0.9f, 0.1f), TComplex(-0.7f, -0.1f), TComplex(-1, 0)});
    c.DataL = Sweep({TComplex(0.02f, 0.01f), TComplex(0.01f, -0.03f), TComplex(0.0f, 0.02f), TComplex(0, 0)});
    // M = short reading, load reading, something, and 0.5 on ideal standards.
    TScanArray m = Sweep({c.DataS[0].Value, c.DataL[1].Value, TComplex(0.3f, -0.4f), TComplex(0.5f, 0)});
    m[2].Variance = 0.125f;
    const TScanArray before = m;
    // Each point is corrected with the standards at its own index as 50 (O−L)(M−S) / ((L−S)(O−M)).
    // A reading equal to the short makes M−S = 0, giving 0 Ω. A reading equal to the load makes
    // the quotient (O−L)(L−S) / ((L−S)(O−L)) = 1, giving 50 Ω.
    const TScanArray z = c.CorrectReflectionData(m);

    ASSERT_EQ(z.size(), 4u);
    EXPECT_TRUE(SamePoints(m, before));  // input untouched
    // No callback, because every reading has standards at its index.
    EXPECT_EQ(t.Beeps, 0);
    EXPECT_EQ(z[0].Value.Re, 0.0f);
    EXPECT_EQ(z[0].Value.Im, 0.0f);
    EXPECT_NEAR(z[1].Value.Re, 50.0f, 1e-4);
    EXPECT_NEAR(z[1].Value.Im, 0.0f, 1e-4);
    EXPECT_NEAR(z[3].Value.Re, 150.0f, 1e-4);  // 50 (1 + 0.5) / (1 - 0.5)
    EXPECT_EQ(z[3].Value.Im, 0.0f);
    // Point 2 against the formula in double precision.
    const std::complex<double> O(0.7, 0.3), S(-0.7, -0.1), L(0.0, 0.02), M(0.3, -0.4);
    const std::complex<double> ref = 50.0 * (O - L) * (M - S) / ((L - S) * (O - M));
    EXPECT_NEAR(z[2].Value.Re, ref.real(), 1e-4 * std::abs(ref));
    EXPECT_NEAR(z[2].Value.Im, ref.imag(), 1e-4 * std::abs(ref));
    for (std::size_t i = 0; i < z.size(); ++i) {
        EXPECT_EQ(z[i].Freq, m[i].Freq);
        EXPECT_EQ(z[i].Variance, m[i].Variance);  // passes through although Value changes meaning
    }
}

TEST(Calibration, ReflectionCorrectionIntermediatesAreSingles)
{
    // The exact sequence of Single operations, step by step.
    TCalibrationData c;
    c.DataO = Sweep({TComplex(0.912345f, 0.1234567f)});
    c.DataS = Sweep({TComplex(-0.8765432f, 0.0543219f)});
    c.DataL = Sweep({TComplex(0.0123457f, -0.0098765f)});
    const TComplex M(0.3333333f, -0.4444444f);
    const TComplex O = c.DataO[0].Value, S = c.DataS[0].Value, L = c.DataL[0].Value;
    // The expected value repeats the float operations in the same grouping: 50·(O−L) first, then
    // times (M−S), then divided by (L−S)(O−M). The exact equality below holds only while the
    // correction keeps this order and stays in single precision.
    const TComplex expected = CDiv(CMul(CMul(50.0f, CSub(O, L)), CSub(M, S)), CMul(CSub(L, S), CSub(O, M)));
    const TScanArray z = c.CorrectReflectionData(Sweep({M}));
    EXPECT_EQ(z[0].Value.Re, expected.Re);
    EXPECT_EQ(z[0].Value.Im, expected.Im);
}

TEST(Calibration, OpensSaturateAndUncorrectablePointsBecomeShortsWithOneBeepEach)
{
    Counted t;
    // 600 standard points against 601 readings, so the last reading has no standard at its index.
    MakeIdeal(t.Clb, 600);
    TScanArray m = Constant(601, TComplex(0.5f, 0));
    m[10].Value = TComplex(1, 0);      // equals the open reading: den = 0, an open
    m[20].Value = TComplex(3e38f, 0);  // overflows on the way, but Z itself is near -50
    t.Clb.DataS[40].Value = TComplex(-3, 0);
    m[40].Value = TComplex(3e38f, 0);      // the denominator (L - S)(O - M) overflows: Z = 50 / -3
    m[30].Value = TComplex(1.0f, 1e-38f);  // an open a hair off: too large, at +90 degrees
    const TScanArray z = t.Clb.CorrectReflectionData(m);
    ASSERT_EQ(z.size(), 601u);
    EXPECT_EQ(t.Beeps, 1);  // point 600 only (no standard at that index)
    EXPECT_EQ(z[600].Value.Re, 0.0f);
    EXPECT_EQ(z[600].Value.Im, 0.0f);
    // An open stays an open, with the phase of the quotient.
    EXPECT_EQ(z[10].Value.Re, SaturatedImpedance);
    EXPECT_EQ(z[10].Value.Im, 0.0f);
    // With ideal standards, M = 1 + 1e-38 i gives 50·2 / (−1e-38 i), which is about +1e40 i. That
    // is beyond float range, so the result saturates while keeping the +90° phase of the quotient.
    EXPECT_TRUE(IsSaturatedImpedance(z[30].Value));
    EXPECT_NEAR(CArg(z[30].Value), std::numbers::pi / 2, 1e-6);
    // For M = 3e38 the value is 50(3e38 + 1) / (1 − 3e38), which is about −50. The overflow of the
    // intermediate products must not reach the result.
    EXPECT_NEAR(z[20].Value.Re, -50.0f, 1e-4);
    // With the short at −3, L−S = 3, and the quotient tends to 50 / −3 for a huge reading, even
    // though the product in the denominator overflows.
    EXPECT_NEAR(z[40].Value.Re, -50.0f / 3, 1e-4);
    EXPECT_EQ(z[20].Value.Im, 0.0f);
    EXPECT_EQ(z[40].Value.Im, 0.0f);
    // The neighbours of the special points still read 150 Ω, so a saturated or overflowing point
    // does not disturb the points around it.
    EXPECT_NEAR(z[9].Value.Re, 150.0f, 1e-4);
    EXPECT_NEAR(z[11].Value.Re, 150.0f, 1e-4);
    EXPECT_NEAR(z[599].Value.Re, 150.0f, 1e-4);

    // Load reading equal to the short reading: every impedance is beyond measure.
    Counted u;
    // The load equals the short, so L−S = 0 while the numerator stays nonzero. The point saturates
    // as an open rather than failing, and no callback is made.
    u.Clb.DataO = Constant(2, TComplex(1, 0));
    u.Clb.DataS = Constant(2, TComplex(0.1f, 0.1f));
    u.Clb.DataL = Constant(2, TComplex(0.1f, 0.1f));
    const TScanArray w = u.Clb.CorrectReflectionData(Constant(2, TComplex(0.5f, 0)));
    EXPECT_EQ(u.Beeps, 0);
    EXPECT_TRUE(IsSaturatedImpedance(w[1].Value));

    // Nothing to divide at all (0/0): no impedance, so a failed point.
    Counted v;
    // The load equals the open and the reading equals both, so O−L and O−M are both zero, giving
    // 0/0. The point fails to 0 Ω with one callback.
    MakeIdeal(v.Clb, 1);
    v.Clb.DataL = v.Clb.DataO;
    const TScanArray x = v.Clb.CorrectReflectionData(Constant(1, TComplex(1, 0)));
    EXPECT_EQ(v.Beeps, 1);
    EXPECT_EQ(CAbs(x[0].Value), 0.0f);
}

TEST(Calibration, EmptyMeasurementGivesEmptyResults)
{
    Counted t;
    // An empty sweep gives an empty result whether or not standards are present, and no callback
    // is made.
    EXPECT_TRUE(t.Clb.CorrectReflectionData({}).empty());
    EXPECT_TRUE(t.Clb.CorrectTransmissionData({}).empty());
    MakeIdeal(t.Clb, 5);
    EXPECT_TRUE(t.Clb.CorrectReflectionData({}).empty());
    EXPECT_TRUE(t.Clb.CorrectTransmissionData({}).empty());
    EXPECT_EQ(t.Beeps, 0);
}

TEST(Calibration, TransmissionCorrectionDividesByTheShortOrFailsWhole)
{
    Counted t;
    TCalibrationData& c = t.Clb;
    c.DataS = Sweep({TComplex(2, 0), TComplex(0, 1), TComplex(0, 0)});
    TScanArray m = Sweep({TComplex(1, 1), TComplex(1, 0)});
    m[1].Variance = 3.0f;
    // Each reading is divided by the short at its index: (1+i)/2 = 0.5+0.5i and 1/i = −i. Having
    // fewer readings than standards is allowed. Frequency and variance pass through.
    const TScanArray r = c.CorrectTransmissionData(m);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FLOAT_EQ(r[0].Value.Re, 0.5f);
    EXPECT_FLOAT_EQ(r[0].Value.Im, 0.5f);
    EXPECT_FLOAT_EQ(r[1].Value.Re, 0.0f);
    EXPECT_FLOAT_EQ(r[1].Value.Im, -1.0f);
    EXPECT_EQ(r[1].Variance, 3.0f);
    EXPECT_EQ(r[1].Freq, m[1].Freq);

    // A zero short at the third index fails the whole sweep with EMathError instead of marking one
    // point.
    EXPECT_THROW(c.CorrectTransmissionData(Sweep({TComplex(1, 0), TComplex(1, 0), TComplex(1, 0)})), EMathError);
    c.DataS.pop_back();
    // Two shorts against three readings raise out_of_range, with no partial result.
    EXPECT_THROW(c.CorrectTransmissionData(Constant(3, TComplex(1, 0))), std::out_of_range);
    EXPECT_EQ(t.Beeps, 0);
}

TEST(CalibrationFile, WrittenTextIsExact)
{
    test::CommaLocale comma;  // '.' whatever the locale
    TCalibrationData c;
    c.SetParams(100000, 61000000, 3, true);
    c.DataO = {TScanPoint{100000, TComplex(0.5f, -0.25f), 1e-10f}, TScanPoint{150000000, TComplex(-12.5f, 0), 4.0f}};
    c.DataL = {TScanPoint{100000, TComplex(0, 0), 0.0f}};
    // Keys are zero-padded to eight digits; 150000000 is longer and is written whole. Values use
    // width 13 with 10 decimals. The third field is the standard deviation, the square root of the
    // variance: sqrt(1e-10) = 0.00001 and sqrt(4) = 2. The empty [Short] section is left out. The
    // text does not check the 2 open points against PointCnt 3.
    EXPECT_EQ(c.ToText(),
              "[Settings]\r\n"
              "FreqB=100000\r\n"
              "FreqE=61000000\r\n"
              "PointCnt=3\r\n"
              "Attenuator=1\r\n"
              "[Open]\r\n"
              "00100000= 0.5000000000|-0.2500000000| 0.0000100000\r\n"
              "150000000=-12.5000000000| 0.0000000000| 2.0000000000\r\n"
              "[Load]\r\n"
              "00100000= 0.0000000000| 0.0000000000| 0.0000000000\r\n");
}

TEST(CalibrationFile, SaveAndLoadRestorePlanAndPoints)
{
    test::TempHome home;
    test::CommaLocale comma;
    const std::string name = home.File("cal.ini").toStdString();

    std::mt19937 gen(7);
    std::uniform_real_distribution<float> val(-1.5f, 1.5f);
    std::uniform_real_distribution<float> var(0.0f, 1e-6f);
    TCalibrationData c;
    c.SetParams(123000, 45441000, 250, true);  // a step of 182000 Hz
    for (TScanArray* data : {&c.DataO, &c.DataS, &c.DataL})
        for (int i = 0; i < 250; ++i)
            data->push_back(TScanPoint{123000 + i * 182000, TComplex(val(gen), val(gen)), var(gen)});
    c.DataL.back().Variance = 2e-21f;  // standard deviation below half the last decimal
    c.Changed = true;
    // Saving sets FileName and clears Changed. The loaded copy below must show the same.
    c.SaveToFile(name);
    EXPECT_EQ(c.FileName, name);
    EXPECT_FALSE(c.Changed);

    TCalibrationData d;
    d.Changed = true;
    d.LoadFromFile(name);
    EXPECT_EQ(d.FreqB, 123000);
    EXPECT_EQ(d.FreqE, 45441000);
    EXPECT_EQ(d.PointCnt, 250);
    EXPECT_TRUE(d.Atten);
    EXPECT_EQ(d.FileName, name);
    EXPECT_FALSE(d.Changed);
    // Models the round trip: a value written to 10 decimals and read back, then rounded to float
    // once.
    const auto nearest = [](double x) { return static_cast<float>(StrToFloat(FormatFixed(x, 13, 10))); };
    for (auto [a, b] : {std::pair{&c.DataO, &d.DataO}, std::pair{&c.DataS, &d.DataS}, std::pair{&c.DataL, &d.DataL}}) {
        ASSERT_EQ(a->size(), b->size());
        for (std::size_t i = 0; i < a->size(); ++i) {
            const TScanPoint& p = (*a)[i];
            const TScanPoint& q = (*b)[i];
            EXPECT_EQ(q.Freq, p.Freq);
            EXPECT_EQ(q.Value.Re, nearest(p.Value.Re));
            EXPECT_EQ(q.Value.Im, nearest(p.Value.Im));
            // The variance is the square of the written deviation, rounded to Single once.
            const double sd = StrToFloat(FormatFixed(std::sqrt(double(p.Variance)), 13, 10));
            EXPECT_EQ(q.Variance, static_cast<float>(sd * sd));
            // With 10 decimals the stored value stays within 1e-7 of the original.
            EXPECT_NEAR(q.Value.Re, p.Value.Re, 1e-7);
        }
    }
    // A variance of 2e-21 is a deviation of about 4.5e-11. That is written as 0.0000000000 and
    // reads back as 0.
    EXPECT_EQ(d.DataL.back().Variance, 0.0f);
}

TEST(CalibrationFile, ReferenceOnlyAndHandWrittenLines)
{
    TCalibrationData c;
    c.SetParams(100000, 101000, 2, false);
    c.DataS = Sweep({TComplex(0.5f, 0.5f), TComplex(0.25f, 0.5f)});
    // With only a short, the text has no [Open] or [Load] section, and loading it back gives
    // transmission data only.
    const std::string text = c.ToText();
    EXPECT_EQ(text.find("[Open]"), std::string::npos);
    EXPECT_EQ(text.find("[Load]"), std::string::npos);
    EXPECT_NE(text.find("[Short]"), std::string::npos);
    TCalibrationData d;
    d.LoadFromText(text, "ref.ini");
    EXPECT_TRUE(d.HasTransmissionData());
    EXPECT_FALSE(d.HasReflectionData());

    // No Settings section: the plan stays. Hand-written lines, a fifth field, odd blanks.
    TCalibrationData e;
    e.SetParams(100000, 200000, 2, false);
    e.LoadFromText(
        "[short]\n"
        "00100000=0.5|-0.25|0.00001\n"
        "200000 =  1e-1 |  -2.5| 0 | extra\n",
        "hand.ini");
    EXPECT_EQ(e.FreqB, 100000);
    EXPECT_EQ(e.PointCnt, 2);
    ASSERT_EQ(e.DataS.size(), 2u);
    EXPECT_EQ(e.DataS[0].Freq, 100000);
    EXPECT_EQ(e.DataS[0].Value.Re, 0.5f);
    EXPECT_EQ(e.DataS[0].Value.Im, -0.25f);
    EXPECT_EQ(e.DataS[0].Variance, 1e-10f);  // 0.00001 squared, not the square of its nearest Single
    EXPECT_EQ(e.DataS[1].Freq, 200000);
    // "1e-1" is read with its exponent. The fifth field "extra" is ignored, and blanks around keys
    // and fields are tolerated.
    EXPECT_EQ(e.DataS[1].Value.Re, 0.1f);
    EXPECT_TRUE(e.DataO.empty());
    EXPECT_EQ(e.FileName, "hand.ini");

    // A missing setting keeps the current value; any non-zero attenuator is on.
    e.LoadFromText("[Settings]\nFreqE=500000\nAttenuator=-3\n", "s.ini");
    EXPECT_EQ(e.FreqB, 100000);
    EXPECT_EQ(e.FreqE, 500000);
    EXPECT_TRUE(e.Atten);
    // A settings-only text clears the standards loaded earlier, while settings missing from it
    // keep their values.
    EXPECT_TRUE(e.DataS.empty());
}

TEST(CalibrationFile, SameFrequencyTwiceSharesOneLine)
{
    TCalibrationData c;
    c.SetParams(100000, 200000, 2, false);
    c.DataO = {TScanPoint{100000, TComplex(0.1f, 0), 0}, TScanPoint{200000, TComplex(0.2f, 0), 0},
               TScanPoint{100000, TComplex(0.3f, 0), 0}};
    const std::string text = c.ToText();
    // The later point at 100000 Hz (0.3) replaces the earlier one but keeps the first position.
    // The frequency is written once. 0.3f appears as 0.3000000119 because the float's exact value
    // is written to 10 decimals.
    EXPECT_NE(text.find("[Open]\r\n00100000= 0.3000000119| 0.0000000000| 0.0000000000\r\n00200000= 0.2000000030|"),
              std::string::npos)
        << text;
    TCalibrationData d;
    d.LoadFromText(text, "dup.ini");
    ASSERT_EQ(d.DataO.size(), 2u);
    EXPECT_EQ(d.DataO[0].Value.Re, 0.3f);
    EXPECT_EQ(d.DataO[1].Freq, 200000);
}

TEST(CalibrationFile, MalformedLinesFailNamingTheTextAndChangeNothing)
{
    struct Case {
        const char* Text;
        const char* Named;
        bool IndexError;
    };
    // Each bad line follows a good one in its section.
    const Case cases[] = {
        {"[Open]\n00100000=0|0|0\n00200000=0.5|-0.25\n", "00200000=0.5|-0.25", true},  // three fields
        {"[Open]\n00100000=0|0|0\n0010000x=0.5|-0.25|0\n", "'0010000x'", false},       // key not an integer
        {"[Load]\n00100000=0|0|0\n00200000=0,5|-0.25|0\n", "'0,5'", false},            // comma separator
        {"[Short]\n00100000=0|0|0\n00200000=0.5|abc|0\n", "'abc'", false},
        {"[Short]\n00100000=0|0|0\n00200000=0.5|0|\n", "00200000=0.5|0|", true},  // trailing '|'
        {"[Open]\n00100000=0|0|0\n00200000=1e39|0|0\n", "1e39", false},           // outside Single
    };
    for (const Case& k : cases) {
        TCalibrationData c;
        c.SetParams(1000000, 2000000, 7, false);
        MakeIdeal(c, 7);
        c.FileName = "before.ini";
        c.Changed = true;
        const TScanArray o = c.DataO;
        // The settings would change FreqB and PointCnt if applied. The checks after the failure
        // show that neither was applied.
        const std::string text = std::string("[Settings]\nFreqB=5\nPointCnt=9\n") + k.Text;
        try {
            c.LoadFromText(text, "/some/folder/bad.ini");
            ADD_FAILURE() << "no error for " << k.Text;
        } catch (const std::out_of_range& e) {
            EXPECT_TRUE(k.IndexError) << e.what();
            EXPECT_NE(std::string(e.what()).find(k.Named), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("bad.ini"), std::string::npos) << e.what();
        } catch (const std::exception& e) {
            EXPECT_FALSE(k.IndexError) << e.what();
            EXPECT_NE(std::string(e.what()).find(k.Named), std::string::npos) << e.what();
        }
        // Exactly as before: plan, standards, file name and flag.
        EXPECT_EQ(c.FreqB, 1000000);
        EXPECT_EQ(c.PointCnt, 7);
        EXPECT_TRUE(SamePoints(c.DataO, o));
        EXPECT_EQ(c.DataS.size(), 7u);
        EXPECT_EQ(c.FileName, "before.ini");
        EXPECT_TRUE(c.Changed);
    }
}

TEST(CalibrationFile, MissingFileLoadsAsEmptyStandards)
{
    test::TempHome home;
    const std::string name = home.File("gone.ini").toStdString();
    TCalibrationData c;
    c.SetParams(300000, 400000, 11, true);
    MakeIdeal(c, 11);
    c.Changed = true;
    // A missing file clears the standards and the Changed flag and sets the file name, but keeps
    // the plan and attenuator.
    c.LoadFromFile(name);
    EXPECT_EQ(c.FreqB, 300000);
    EXPECT_EQ(c.PointCnt, 11);
    EXPECT_TRUE(c.Atten);
    EXPECT_TRUE(c.DataO.empty());
    EXPECT_TRUE(c.DataS.empty());
    EXPECT_TRUE(c.DataL.empty());
    EXPECT_EQ(c.FileName, name);
    EXPECT_FALSE(c.Changed);
}

TEST(CalibrationFile, FailedSaveNamesTheFileAndKeepsState)
{
    test::TempHome home;
    const std::string good = home.File("good.ini").toStdString();
    TCalibrationData c;
    MakeIdeal(c, 3);
    c.SaveToFile(good);
    const std::string before = ReadBytes(good);
    c.Changed = true;

    // The folder does not exist, so the save fails. The error must name the full path, and
    // FileName and Changed stay as they were.
    const std::string bad = home.File("missing-folder/cal.ini").toStdString();
    try {
        c.SaveToFile(bad);
        ADD_FAILURE();
    } catch (const EFileError& e) {
        EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
    EXPECT_EQ(c.FileName, good);
    EXPECT_TRUE(c.Changed);

    // Saving over an existing file replaces it whole: nothing of the old one survives.
    TCalibrationData small;
    // A default set with no standards writes only its settings.
    small.SaveToFile(good);
    EXPECT_EQ(ReadBytes(good), "[Settings]\r\nFreqB=100000\r\nFreqE=60000000\r\nPointCnt=600\r\nAttenuator=0\r\n");
    EXPECT_NE(before, ReadBytes(good));
}

TEST(CalibrationFile, FixtureWrittenByTheProgramLoadsAndIsReproduced)
{
    const std::string name = ORVALIS_TEST_DATA_DIR "/calibration/written.ini";
    TCalibrationData c;
    c.LoadFromFile(name);
    EXPECT_EQ(c.FreqE, 61000000);
    EXPECT_EQ(c.PointCnt, 2);
    ASSERT_TRUE(c.HasReflectionData());
    EXPECT_EQ(c.DataO[1].Freq, 61000000);
    EXPECT_EQ(c.DataO[0].Value.Re, 0.9f);
    EXPECT_EQ(c.DataL[1].Value.Im, -0.03f);
    EXPECT_NEAR(c.DataS[1].Variance, 1e-9f, 2e-15);  // the deviation had 10 decimals
    // Writing a loaded fixture back gives the same bytes, so format and rounding are stable across
    // a round trip.
    EXPECT_EQ(c.ToText(), ReadBytes(name));          // the same text comes out again

    // With the calibration made from these standards, the standards themselves correct to
    // short, load and (for the open) the failure value.
    int beeps = 0;
    TCalibrationData d([&] { ++beeps; });
    d.LoadFromFile(name);
    // Correction works by index. The short reading at index 0 gives 0 Ω and the load at index 1
    // gives 50 Ω. The plan has only 2 points, so the third reading has no standards at index 2; it
    // fails to 0 with one callback.
    const TScanArray z = d.CorrectReflectionData({d.DataS[0], d.DataL[1], d.DataO[0]});
    EXPECT_EQ(CAbs(z[0].Value), 0.0f);
    EXPECT_NEAR(z[1].Value.Re, 50.0f, 1e-3);
    EXPECT_EQ(CAbs(z[2].Value), 0.0f);
    EXPECT_EQ(beeps, 1);
}

namespace {

// A complete calibration of 3 points from 1 to 2 MHz, as a failed load must leave it.
TCalibrationData Before()
{
    TCalibrationData c;
    c.SetParams(1000000, 2000000, 3, false);
    // The three values sit at 1, 1.5 and 2 MHz, which is exactly the 3-point plan from 1 to 2 MHz,
    // so the set is complete and on its plan.
    for (TScanArray* data : {&c.DataO, &c.DataS, &c.DataL})
        *data = Sweep({TComplex(0.5f, 0), TComplex(0.25f, 0), TComplex(0.125f, 0)}, 1000000, 500000);
    c.FileName = "before.ini";
    c.Changed = true;
    return c;
}

void ExpectAsBefore(const TCalibrationData& c)
{
    const TCalibrationData b = Before();
    EXPECT_EQ(c.FreqB, b.FreqB);
    EXPECT_EQ(c.FreqE, b.FreqE);
    EXPECT_EQ(c.PointCnt, b.PointCnt);
    EXPECT_EQ(c.Atten, b.Atten);
    EXPECT_TRUE(SamePoints(c.DataO, b.DataO));
    EXPECT_TRUE(SamePoints(c.DataS, b.DataS));
    EXPECT_TRUE(SamePoints(c.DataL, b.DataL));
    EXPECT_EQ(c.FileName, "before.ini");
    EXPECT_TRUE(c.Changed);
}

// Loads AText into the calibration of Before(): it must fail with a message holding every
// one of ANamed, and change nothing.
void ExpectRefused(const std::string& AText, std::initializer_list<const char*> ANamed)
{
    // The trace is cut to 200 characters because some texts are thousands of characters long.
    SCOPED_TRACE(AText.substr(0, 200));
    TCalibrationData c = Before();
    try {
        c.LoadFromText(AText, "/some/folder/bad.ini");
        ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
        const std::string what = e.what();
        for (const char* named : ANamed)
            EXPECT_NE(what.find(named), std::string::npos) << "'" << named << "' not in: " << what;
    }
    ExpectAsBefore(c);
}

}  // namespace

TEST(CalibrationFile, PresentButBadSettingsAreErrorsNamingFileAndKey)
{
    struct Case {
        const char* Settings;
        const char* Named;
    };
    const Case cases[] = {
        // Not a whole number within 32 bits.
        {"FreqE=5000000000", "FreqE='5000000000'"},
        {"FreqE=nan", "FreqE='nan'"},
        {"FreqB=4294967296", "FreqB='4294967296'"},
        {"PointCnt=abc", "PointCnt='abc'"},
        {"PointCnt=", "PointCnt=''"},
        {"PointCnt=2.5", "PointCnt='2.5'"},
        {"Attenuator=yes", "Attenuator='yes'"},
        // Outside what the board and the calibration dialog take.
        {"FreqE=2000000000", "FreqE=2000000000"},
        {"FreqB=50000", "FreqB=50000"},
        {"FreqB=-1000000", "FreqB=-1000000"},
        {"PointCnt=100001", "PointCnt=100001"},
        {"PointCnt=1", "PointCnt=1"},
        // Each value within its range, the plan not sweepable.
        {"FreqB=30000000\nFreqE=1000000", "is not above the start frequency"},
        {"FreqB=1000000\nFreqE=1000010\nPointCnt=12", "12 points do not fit"},
    };
    for (const Case& k : cases)
        ExpectRefused(std::string("[Settings]\n") + k.Settings + "\n", {k.Named, "[Settings] of bad.ini"});

    // Only a missing key takes its default (the value held before).
    TCalibrationData c = Before();
    // A valid settings text replaces only FreqE, keeps FreqB and PointCnt, and still clears the
    // standards.
    c.LoadFromText("[Settings]\nFreqE=3000000\n", "ok.ini");
    EXPECT_EQ(c.FreqB, 1000000);
    EXPECT_EQ(c.FreqE, 3000000);
    EXPECT_EQ(c.PointCnt, 3);
    EXPECT_FALSE(c.HasTransmissionData());
}

TEST(CalibrationFile, StandardsOffThePlanAreRefused)
{
    // A file written from a good calibration of 5 points, then damaged.
    TCalibrationData good;
    good.SetParams(1000000, 3000000, 5, false);
    for (TScanArray* data : {&good.DataO, &good.DataS, &good.DataL})
        *data = Sweep({TComplex(0.1f, 0), TComplex(0.2f, 0), TComplex(0.3f, 0), TComplex(0.4f, 0), TComplex(0.5f, 0)},
                      1000000, 500000);
    const std::string text = good.ToText();
    TCalibrationData loaded;
    loaded.LoadFromText(text, "good.ini");
    EXPECT_TRUE(loaded.HasReflectionData());

    const auto replaced = [&](const std::string& AFrom, const std::string& ATo) {
        std::string t = text;
        const std::size_t at = t.find(AFrom);
        EXPECT_NE(at, std::string::npos) << AFrom;
        return t.replace(at, AFrom.size(), ATo);
    };
    const std::string lastLoadLine = "03000000= 0.5000000000| 0.0000000000| 0.0000100000\r\n";
    ASSERT_NE(text.rfind(lastLoadLine), std::string::npos);
    // [Load] is the last section, so cutting its last line leaves it with 4 of the plan's 5
    // points.
    const std::string cut = text.substr(0, text.rfind(lastLoadLine));  // [Load] is the last section
    ExpectRefused(cut, {"[Load] of bad.ini", "has 4 points", "5"});
    // With PointCnt set to 4, the first section checked, [Open], is the one named for having 5
    // points.
    ExpectRefused(replaced("PointCnt=5", "PointCnt=4"), {"[Open] of bad.ini", "has 5 points", "4"});
    ExpectRefused(replaced("[Short]\r\n", "[Short]\r\n00900000=0|0|0\r\n"), {"[Short] of bad.ini", "6 points"});
    // The right count at the wrong frequencies: one hertz off, or another plan's points.
    ExpectRefused(replaced("[Short]\r\n01000000=", "[Short]\r\n01000001="),
                  {"Point 1", "[Short] of bad.ini", "1000001 Hz", "1000000 Hz"});
    // FreqE 3000004 makes the step 500001 Hz. The second planned frequency becomes 1500001 Hz, but
    // the file holds 1500000 Hz, so "Point 2" of [Open] is named.
    ExpectRefused(replaced("FreqE=3000000", "FreqE=3000004"), {"Point 2", "[Open] of bad.ini"});
    // The same file is good again with a complete [Load] section removed entirely.
    TCalibrationData partial;
    // Without a [Load] section, the open and short still load as a partial set.
    partial.LoadFromText(cut.substr(0, cut.find("[Load]")), "partial.ini");
    EXPECT_TRUE(partial.HasTransmissionData());
    EXPECT_TRUE(partial.DataL.empty());
}

TEST(CalibrationFile, ErrorsQuoteAtMost80CharactersAndSurviveNulBytes)
{
    // A NUL byte inside the field, followed by 5000 digits. The message must neither stop at the
    // NUL nor quote all of it.
    const std::string longField = std::string("1.5") + std::string(1, '\0') + std::string(5000, '7');
    const std::string nulKey = std::string("0010\0", 5) + std::string(300, '9');
    const std::string cases[] = {
        "[Open]\n01000000=0|" + longField + "|0\n",           // a bad number
        "[Open]\n01000000=" + std::string(4000, 'x') + "\n",  // too few fields
        "[Open]\n" + nulKey + "=0|0|0\n",                     // a bad frequency
        "[Settings]\nPointCnt=" + std::string(2000, '\0') + "5x\n",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 30));
        TCalibrationData c = Before();
        try {
            c.LoadFromText(text, "/x/bad.ini");
            ADD_FAILURE() << "no error";
        } catch (const std::exception& e) {
            const std::string what = e.what();
            // Quotes are cut, so the message stays short even for fields thousands of characters
            // long.
            EXPECT_LT(what.size(), 200u) << what;
            EXPECT_NE(what.find("bad.ini"), std::string::npos) << what;  // the NUL did not end the message
            EXPECT_NE(what.find("...'"), std::string::npos) << what;
            // The newline ending the bad line must not appear in the message.
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;
        }
        ExpectAsBefore(c);
    }
    // A quote is cut after 80 characters, not in the middle of one.
    TCalibrationData c;
    try {
        c.LoadFromText("[Open]\n01000000=" + std::string(100, 'a') + "\xC3\xA9" + "\n", "u.ini");
    } catch (const std::exception&) {
    }
    try {
        // 78 ones plus two two-byte characters make exactly 80 characters, so the field is quoted
        // whole without "...".
        c.LoadFromText("[Open]\n01000000=0|" + std::string(78, '1') + "\xC3\xA9\xC3\xA9" + "|0|0\n", "u.ini");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find(std::string(78, '1') + "\xC3\xA9\xC3\xA9'"), std::string::npos)
            << e.what();
    }
    try {
        // 79 ones plus one é make 80 characters. The quote stops before the second é, not between
        // its two bytes, so the cut counts UTF-8 characters rather than bytes.
        c.LoadFromText("[Open]\n01000000=0|" + std::string(79, '1') + "\xC3\xA9\xC3\xA9" + "|0|0\n", "u.ini");
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_NE(std::string(e.what()).find(std::string(79, '1') + "\xC3\xA9...'"), std::string::npos) << e.what();
    }
}

TEST(CalibrationPlan, RangeAndPointPlacement)
{
    // The range runs from 100 kHz to 61 MHz: 99999 Hz and 61000001 Hz are refused.
    EXPECT_EQ(PlanError(100000, 61000000, 100000), "");
    EXPECT_EQ(PlanError(100000, 100001, 2), "");
    EXPECT_NE(PlanError(99999, 61000000, 600), "");
    EXPECT_NE(PlanError(100000, 61000001, 600), "");
    EXPECT_NE(PlanError(1000000, 2000000000, 600), "");
    // From 100000 to 100002 Hz there are 3 integer frequencies, too few for 4 points.
    EXPECT_NE(PlanError(100000, 100002, 4), "");
    // The default plan and the dialog's extremes can be swept.
    TCalibrationData d;
    EXPECT_EQ(PlanError(d.FreqB, d.FreqE, d.PointCnt), "");

    // The step is 1.5 Hz, so the middle point is 100001.5 Hz, rounded to the even 100002. In the
    // next line the step is 2.5 Hz, so 100002.5 Hz also rounds to the even 100002.
    EXPECT_EQ(PlanFrequencies(100000, 100003, 3), (std::vector<std::int32_t>{100000, 100002, 100003}));  // 1.5 to even
    EXPECT_EQ(PlanFrequencies(100000, 100005, 3), (std::vector<std::int32_t>{100000, 100002, 100005}));  // 2.5 to even
    const std::vector<std::int32_t> f = PlanFrequencies(1000000, 30000000, 7);
    EXPECT_EQ(f.front(), 1000000);
    // The step is 29000000 / 6 ≈ 4833333.33 Hz. That gives 5833333.33 → 5833333 and 10666666.67 →
    // 10666667.
    EXPECT_EQ(f[1], 5833333);
    EXPECT_EQ(f[2], 10666667);
    EXPECT_EQ(f.back(), 30000000);
    EXPECT_THROW(PlanFrequencies(100000, 100000, 2), std::invalid_argument);

    TCalibrationData c;
    c.SetParams(100000, 100003, 3, false);
    // Sweep with step 2 ends at 100004 Hz instead of the plan's 100003 Hz, so the points do not
    // match.
    EXPECT_TRUE(c.MatchesPlan(Sweep({TComplex(1, 0), TComplex(1, 0), TComplex(1, 0)}, 100000, 2)) == false);
    TScanArray s = Sweep({TComplex(1, 0), TComplex(1, 0), TComplex(1, 0)}, 100000, 2);
    s.back().Freq = 100003;
    EXPECT_TRUE(c.MatchesPlan(s));
    s.pop_back();
    EXPECT_FALSE(c.MatchesPlan(s));
    // After a plan change the same points no longer match.
    c.SetParams(1, 2, 3, false);
    EXPECT_FALSE(c.MatchesPlan(s));
}

TEST(CalibrationFile, WhatCountsAsACalibrationFile)
{
    TCalibrationData c;
    c.SetParams(100000, 101000, 2, false);
    c.DataO = Sweep({TComplex(1, 0), TComplex(1, 0)});
    struct Case {
        std::string Text;
        bool Calibration;
    };
    // A byte-order mark, blank lines, comments, lowercase section names and a lone section header
    // are all accepted. Any key outside the calibration's own sections or settings, or any key
    // before the first section, makes the text something else.
    const Case cases[] = {
        {c.ToText(), true},
        {TCalibrationData().ToText(), true},
        {"\xEF\xBB\xBF; made by hand\n\n[open]\n00100000=1|0|0\n", true},
        {"[Short]\n", true},
        {"", false},
        {"\n\n", false},
        {"! Touchstone\n# Hz S RI R 50\n1000000 0.5 0.1\n", false},
        {"just some text\n", false},
        {"[Settings]\nMode=1\nCalibrationFile=/x/cal.ini\n", false},  // the program's settings file
        {"[Settings]\nFreqB=100000\n[Sweep]\nX=1\n", false},
        {"note=kept\n[Settings]\nFreqB=100000\n", false},
    };
    for (const Case& k : cases)
        EXPECT_EQ(IsCalibrationText(k.Text), k.Calibration) << k.Text;
}

// The thru has a slot of its own: measuring it leaves the reflection standards alone, and a set
// without one (every file written before the slot) divides by its short as it always did.
TEST(CalibrationThru, OwnSlotAndOldFilesDivideByTheShort)
{
    const std::string old = ORVALIS_TEST_DATA_DIR "/calibration/written.ini";
    TCalibrationData c;
    c.LoadFromFile(old);
    EXPECT_TRUE(c.DataT.empty());
    EXPECT_TRUE(c.ShortIsTransmissionReference());
    EXPECT_TRUE(c.HasTransmissionData());
    // A step of 60900000 Hz puts the two readings at 100000 and 61000000 Hz, the fixture's two
    // frequencies.
    const TScanArray m = Sweep({TComplex(0.25f, -0.5f), TComplex(0.125f, 0.5f)}, 100000, 60900000);
    const TScanArray byShort = c.CorrectTransmissionData(m);
    for (std::size_t i = 0; i < m.size(); ++i)
        EXPECT_TRUE(CEqual(byShort[i].Value, CDiv(m[i].Value, c.DataS[i].Value))) << i;
    const TScanArray zBefore = c.CorrectReflectionData(m);

    const TScanArray shortBefore = c.DataS;
    c.DataT = Sweep({TComplex(0.5f, 0), TComplex(0, 0.25f)}, 100000, 60900000);
    EXPECT_FALSE(c.ShortIsTransmissionReference());
    const TScanArray byThru = c.CorrectTransmissionData(m);
    // (0.25 − 0.5i) / 0.5 = 0.5 − i, now taken from the thru rather than the short.
    EXPECT_TRUE(CEqual(byThru[0].Value, TComplex(0.5f, -1.0f)));
    EXPECT_TRUE(CEqual(byThru[1].Value, CDiv(m[1].Value, TComplex(0, 0.25f))));
    // Reflection is untouched by the thru.
    EXPECT_TRUE(SamePoints(c.DataS, shortBefore));
    EXPECT_TRUE(SamePoints(c.CorrectReflectionData(m), zBefore));

    // [Thru] goes to the file after the reflection standards and comes back; the old sections
    // are written as before.
    test::TempHome home;
    const std::string name = home.File("thru.ini").toStdString();
    c.SaveToFile(name);
    const std::string text = ReadBytes(name);
    // The file begins with the old fixture's bytes unchanged; [Thru] is only appended after them.
    EXPECT_EQ(text.substr(0, ReadBytes(old).size()), ReadBytes(old));
    EXPECT_NE(text.find("\r\n[Thru]\r\n00100000= 0.5000000000| 0.0000000000|"), std::string::npos);
    EXPECT_TRUE(IsCalibrationText(text));
    TCalibrationData d;
    d.LoadFromFile(name);
    EXPECT_TRUE(SamePoints(d.DataT, c.DataT));
    EXPECT_TRUE(d.HasReflectionData());

    // Only a thru: transmission, no reflection. A new plan drops it with the rest.
    TCalibrationData t;
    t.SetParams(100000, 61000000, 2, false);
    t.DataT = c.DataT;
    EXPECT_TRUE(t.HasTransmissionData());
    EXPECT_FALSE(t.HasReflectionData());
    EXPECT_FALSE(t.ShortIsTransmissionReference());
    // A new point count drops the thru together with the other standards.
    t.SetParams(100000, 61000000, 3, false);
    EXPECT_FALSE(t.HasTransmissionData());

    // A thru whose points are not the plan's is refused like any other standard.
    std::string bad = text;
    // The first thru key moves one hertz off the plan, and the load is refused with out_of_range.
    bad.replace(bad.find("[Thru]\r\n00100000"), 16, "[Thru]\r\n00100001");
    TCalibrationData e;
    EXPECT_THROW(e.LoadFromText(bad, "bad.ini"), std::out_of_range);
}
