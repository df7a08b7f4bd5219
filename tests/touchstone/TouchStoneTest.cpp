/*
 * Tests the Touchstone writer and reader. TouchstoneText builds file text from an S11 and an S21
 * scan array plus a timestamp, and its output is compared byte for byte with fixture files.
 * ReadTouchstoneText parses text into a reflection array (one-port) or a transmission array
 * (two-port S21). The Read helper turns any exception into its message, so table-driven cases
 * compare errors as plain strings. File tests go through WriteTouchstoneFile and
 * ReadTouchstoneFile inside a temporary home, and files in other forms are checked against an
 * analytic series R-L-C device.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "core/Impedance.h"
#include "core/NumText.h"
#include "core/TextFile.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

using namespace orvalis;
using orvalis::test::ReadBytes;

namespace {

// tm_year counts from 1900 and tm_mon from zero, so this is 2026-03-01 14:05:09, the stamp
// expected in the header text below.
std::tm FixedTime()
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 1;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

// Five points from 100 kHz to 1.5 GHz: Γ = 0.5, -j, -0.3-0.4j (|Γ| = 0.5), a short (-1) and
// 0.6+0.8j on the unit circle (|Γ| = 1). Every variance is 0.
TScanArray FixtureS11()
{
    return {TScanPoint{100000, TComplex(0.5f, 0), 0}, TScanPoint{14000000, TComplex(0, -1), 0},
            TScanPoint{30000000, TComplex(-0.3f, -0.4f), 0}, TScanPoint{61000000, TComplex(-1, 0), 0},
            TScanPoint{1500000000, TComplex(0.6f, 0.8f), 0}};
}

// What the reader makes of a text, or the message it fails with.
struct TReadResult {
    // Refl receives one-port points and Trans receives two-port S21; a test checks that one of
    // them is empty.
    TScanArray Refl, Trans;
    // Empty when the read succeeded.
    std::string Error;
};

// The default name carries a directory, yet expected messages say only "dut.s1p", so every error
// case also checks that the directory is dropped. Catching std::exception lets file, syntax and
// range errors all be compared by their text.
TReadResult Read(const std::string& AText, const std::string& AName = "/data/dut.s1p")
{
    TReadResult r;
    try {
        ReadTouchstoneText(AText, AName, r.Refl, r.Trans);
    } catch (const std::exception& e) {
        r.Error = e.what();
    }
    return r;
}

}  // namespace

TEST(Touchstone, WrittenFilesMatchTheFixturesExactly)
{
    test::CommaLocale comma;  // '.' whatever the locale
    const std::string dir = ORVALIS_TEST_DATA_DIR "/touchstone/";
    // Exact equality also pins the CRLF line ends and every digit of each number.
    EXPECT_EQ(TouchstoneText(FixtureS11(), {}, FixedTime()), ReadBytes(dir + "written.s1p"));
    // Two-port: frequencies and S21 from AS21, S11 zero when none is given.
    EXPECT_EQ(TouchstoneText({}, FixtureS11(), FixedTime()), ReadBytes(dir + "written.s2p"));
    // With no points, only the two comment lines and the default option line remain.
    EXPECT_EQ(TouchstoneText({}, {}, FixedTime()),
              "!Created with program: Orvalis\r\n!Creation time: 2026-03-01 14:05:09\r\n# GHz S MA R 50\r\n");
}

TEST(Touchstone, TwoPortTakesS11ByIndexAndFrequenciesKeepTheirDigits)
{
    // The S11 frequencies of 1 and 2 Hz never appear in the output: rows take their frequency from
    // S21 and their S11 by index.
    const TScanArray s11 = {TScanPoint{1, TComplex(0.5f, 0), 0}, TScanPoint{2, TComplex(0, 0.25f), 0}};
    const TScanArray s21 = {TScanPoint{14000000, TComplex(0.1f, 0), 0}, TScanPoint{15000000, TComplex(0.2f, 0), 0}};
    const std::string text = TouchstoneText(s11, s21, FixedTime());
    // 0.25j is written as magnitude 0.25 at 90 degrees. 0.1f shows as 0.100000001 because nine
    // decimals expose the Single value. S12 and S22 are written as zero pairs.
    EXPECT_NE(text.find("0.014000000   0.500000000  0.000000000   0.100000001  0.000000000   0.000000000  0.000000000"
                        "   0.000000000  0.000000000\r\n"
                        "0.015000000   0.250000000   90.0000000   0.200000003  0.000000000   0.000000000  0.000000000"
                        "   0.000000000  0.000000000\r\n"),
              std::string::npos)
        << text;
    // A negative frequency keeps its sign in front; reading it back refuses the line.
    const std::string neg = TouchstoneText({TScanPoint{-1500000005, TComplex(0.5f, 0), 0}}, {}, FixedTime());
    // -1500000005 Hz becomes -1.500000005 GHz; nine decimals in GHz keep every hertz.
    EXPECT_NE(neg.find("\r\n-1.500000005   0.500000000  0.000000000\r\n"), std::string::npos) << neg;
    EXPECT_EQ(Read(neg).Error, "Syntax error in dut.s1p on line 4");
    // Fewer S11 points than S21 points is an error before anything is written.
    EXPECT_THROW(TouchstoneText({s11[0]}, s21, FixedTime()), std::out_of_range);
}

TEST(Touchstone, FileRoundTripGivesTheImpedances)
{
    test::TempHome home;
    test::CommaLocale comma;
    const std::string name = home.File("dut.s1p").toStdString();
    // Impedances over the chart, turned into reflection coefficients as the results export them.
    TScanArray z, gamma;
    // 7 resistances × 6 reactances give 42 points, at 100 kHz, 1.1 MHz, … 41.1 MHz.
    const float rs[] = {0.5f, 5, 25, 50, 75, 200, 1000};
    const float xs[] = {-300, -20, 0, 3, 40, 500};
    std::int32_t f = 100000;
    for (float r : rs)
        for (float x : xs) {
            const TComplex zz(r, x);
            z.push_back(TScanPoint{f, zz, 0});
            gamma.push_back(TScanPoint{f, CDiv(CSub(zz, 50.0f), CAdd(zz, 50.0f)), 0.5f});
            f += 1000000;
        }
    WriteTouchstoneFile(name, gamma, {});
    const std::string text = ReadBytes(name);
    // "!Creation time: yyyy-mm-dd hh:mm:ss", every part zero-padded.
    const std::string head = "!Created with program: Orvalis\r\n!Creation time: ";
    ASSERT_EQ(text.substr(0, head.size()), head);
    const std::string stamp = text.substr(head.size(), 19);
    for (std::size_t i = 0; i < stamp.size(); ++i) {
        // Separator positions in "yyyy-mm-dd hh:mm:ss": '-' at 4 and 7, ' ' at 10, ':' at 13 and
        // 16; every other character must be a digit.
        const char sep = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : 0;
        if (sep)
            EXPECT_EQ(stamp[i], sep) << stamp;
        else
            EXPECT_TRUE(stamp[i] >= '0' && stamp[i] <= '9') << stamp;
    }
    // 19 characters: CRLF, the 15-character option line, CRLF.
    EXPECT_EQ(text.substr(head.size() + 19, 19), "\r\n# GHz S MA R 50\r\n");

    // trans starts with one point so the read must be seen to clear it for a one-port file.
    TScanArray refl, trans = {TScanPoint{}};
    ReadTouchstoneFile(name, refl, trans);
    EXPECT_TRUE(trans.empty());
    ASSERT_EQ(refl.size(), z.size());
    for (std::size_t i = 0; i < z.size(); ++i) {
        EXPECT_EQ(refl[i].Freq, z[i].Freq);
        EXPECT_EQ(refl[i].Variance, 0.0f);
        // Within the file's precision: 0.5e-6 in magnitude and 0.005 degrees in angle of Γ.
        const TComplex g = gamma[i].Value;
        // The reader returns impedances; converting back to Γ lets the tolerance be set in Γ.
        const TComplex back = CDiv(CSub(refl[i].Value, 50.0f), CAdd(refl[i].Value, 50.0f));
        // Magnitude rounding, plus |Γ| times 0.005 degrees in radians, plus Single slack. For |Γ|
        // = 1: 0.5e-6 + 8.73e-5 + 2e-7 ≈ 8.8e-5.
        const double tol = 0.5e-6 + CAbs(g) * 0.005 * std::numbers::pi / 180 + 2e-7;
        EXPECT_LE(CAbs(CSub(back, g)), tol) << "point " << i;
    }
}

TEST(Touchstone, OptionLines)
{
    struct Case {
        const char* Text;
        std::int32_t Freq;  // of the one data point, or 0 for an expected error
        const char* Error;
    };
    // Among these: "#Hz … 2.5" gives 2 Hz (half to even); a leading space before '#' is refused; a
    // second option line, or one after data, is refused; Y parameters get their own message; an
    // option line with no data reads without error.
    const Case cases[] = {
        {"# MHz S MA R 50\n14.5 0.3 45\n", 14500000, ""},
        {"# kHz s ma r 50\n14.5 0.3 45\n", 14500, ""},
        {"# GHz S MA R 50.0\n0.0145 0.3 45\n", 14500000, ""},  // the resistance by value
        {"#GHZ S,MA,R,50\n0.0145 0.3 45\n", 14500000, ""},
        {"# Hz S MA R 50\n14500000.4 0.3 45\n", 14500000, ""},
        {"#Hz S MA R 50\n2.5 0.3 45\n", 2, ""},  // rounded, halves to even
        // What is left out keeps its default: GHz, S, MA, R 50.
        {"# S MA R 50\n0.0145 0.3 45\n", 14500000, ""},
        {"#\n0.0145 0.3 45\n", 14500000, ""},
        {"# GHz S MA\n0.0145 0.3 45\n", 14500000, ""},
        {"# R 75 ri MHz\n14.5 0.3 45\n", 14500000, ""},  // any order
        {"# GHz S RI R 50\n", 0, ""},
        {"# GHz S MA R 75\n", 0, ""},
        {"# THz S MA R 50\n14.5 0.3 45\n", 0, "Syntax error in dut.s1p on line 1"},
        {"\n # MHz S MA R 50\n14.5 0.3 45\n", 0, "Syntax error in dut.s1p on line 2"},
        {"# GHz S MA R 50 X\n", 0, "Syntax error in dut.s1p on line 1"},
        {"# GHz S MA R\n", 0, "Syntax error in dut.s1p on line 1"},
        {"# GHz S MA R 0\n", 0, "Syntax error in dut.s1p on line 1"},
        {"# GHz S MA R -50\n", 0, "Syntax error in dut.s1p on line 1"},
        {"# GHz MHz S MA\n", 0, "Syntax error in dut.s1p on line 1"},
        {"# GHz S MA DB\n", 0, "Syntax error in dut.s1p on line 1"},
        {"# GHz Y MA R 50\n", 0, "Unsupported options in dut.s1p on line 1, must be S parameters"},
        {"!\n# ri z\n", 0, "Unsupported options in dut.s1p on line 2, must be S parameters"},
        {"!c\n# GHz S MA R 50\n! again\n# GHz S MA R 50\n", 0, "Syntax error in dut.s1p on line 4"},
        {"0.01 0.5 -30\n# GHz S MA R 50\n", 0, "Syntax error in dut.s1p on line 2"},  // options after data
    };
    for (const Case& c : cases) {
        const TReadResult r = Read(c.Text);
        EXPECT_EQ(r.Error, c.Error) << c.Text;
        // Cases with Freq 0 are checked only by their error text, including those that hold no
        // data point.
        if (c.Freq != 0) {
            ASSERT_EQ(r.Refl.size(), 1u) << c.Text;
            EXPECT_EQ(r.Refl[0].Freq, c.Freq) << c.Text;
        }
    }
}

TEST(Touchstone, DataLineSplittingAndFieldCounts)
{
    const std::string head = "! header\r\n# GHz S MA R 50\r\n";
    // One data row written four ways: spaces with a trailing '!' comment, a tab and a comma, and
    // quoted fields. All must give the same point.
    const TReadResult spaced = Read(head + "0.014000000 0.5 -30 ! comment\r\n");
    const TReadResult tabs = Read(head + "0.014000000\t0.5,-30\r\n");
    const TReadResult quoted = Read(head + "\"0.014000000\" , 0.5 \"-30\"\r\n");
    ASSERT_EQ(spaced.Refl.size(), 1u) << spaced.Error;
    ASSERT_EQ(tabs.Refl.size(), 1u) << tabs.Error;
    ASSERT_EQ(quoted.Refl.size(), 1u) << quoted.Error;
    EXPECT_EQ(spaced.Refl[0].Freq, 14000000);
    for (const TReadResult* r : {&tabs, &quoted}) {
        EXPECT_EQ(r->Refl[0].Freq, spaced.Refl[0].Freq);
        EXPECT_TRUE(CEqual(r->Refl[0].Value, spaced.Refl[0].Value));
    }

    struct Case {
        std::string Text;
        const char* Error;
    };
    const Case cases[] = {
        {head + "0.01 0.5\n", "Syntax error in dut.s1p on line 3"},
        {head + "0.01 0.5 -30 1\n", "Syntax error in dut.s1p on line 3"},
        {head + "0.01 0.5 -30\n\n  \n0.02 0.5 -30 0.1 0 0 0 0 0\n", "Syntax error in dut.s1p on line 6"},
        {head + "0.01,,0.5,-30\n", "Syntax error in dut.s1p on line 3"},  // an empty field counts
        {head + "0.01 \"0.5 -30\"\n", "Syntax error in dut.s1p on line 3"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.Text).Error, c.Error) << c.Text;
}

TEST(Touchstone, TwoPortGivesOnlyS21)
{
    // The fields x, y and z sit in S11, S12 and S22; no error is expected, so only S21 is taken
    // from a two-port row.
    const TReadResult r = Read(
        "# MHz S MA R 50\n"
        "1.0 x 0 0.5 90 y 0 z 0\n"
        "2.0 0.9 10 0.25 180 0.9 10 0.9 10\n",
        "amp.s2p");
    ASSERT_EQ(r.Error, "");
    EXPECT_TRUE(r.Refl.empty());
    ASSERT_EQ(r.Trans.size(), 2u);
    EXPECT_EQ(r.Trans[0].Freq, 1000000);
    // 0.5 at 90 degrees: the cosine of 90 degrees in floating point is not exactly zero, hence
    // NEAR for the real part.
    EXPECT_NEAR(r.Trans[0].Value.Re, 0.0f, 1e-7);
    EXPECT_FLOAT_EQ(r.Trans[0].Value.Im, 0.5f);
    // 0.25 at 180 degrees gives -0.25.
    EXPECT_FLOAT_EQ(r.Trans[1].Value.Re, -0.25f);
    EXPECT_EQ(r.Trans[1].Variance, 0.0f);
}

TEST(Touchstone, ImpedanceCorners)
{
    const std::string head = "# GHz S MA R 50\n";
    // Γ = 0 gives exactly 50 Ω; 1 at 180 degrees (Γ = -1) gives a short, near 0 Ω.
    const TReadResult matched = Read(head + "0.001 0 0\n0.002 1 180\n");
    ASSERT_EQ(matched.Refl.size(), 2u) << matched.Error;
    EXPECT_EQ(matched.Refl[0].Value.Re, 50.0f);
    EXPECT_EQ(matched.Refl[0].Value.Im, 0.0f);
    EXPECT_LT(CAbs(matched.Refl[1].Value), 1e-5f);

    // An option line alone reads as no points and no error.
    const TReadResult header = Read(head);
    EXPECT_EQ(header.Error, "");
    EXPECT_TRUE(header.Refl.empty());
    EXPECT_TRUE(header.Trans.empty());

    // An ideal open is the saturated impedance, in every format.
    for (const char* text :
         {"# GHz S MA R 50\n0.002 1 0\n", "# GHz S RI R 75\n0.002 1 0\n", "# GHz S DB R 50\n0.002 0 0\n"}) {
        // MA 1∠0, RI 1+0j against 75 Ω, and 0 dB all mean |Γ| = 1 at 0 degrees, an open whatever
        // the reference resistance.
        const TReadResult open = Read(text);
        ASSERT_EQ(open.Refl.size(), 1u) << open.Error;
        EXPECT_TRUE(IsSaturatedImpedance(open.Refl[0].Value)) << text;
        EXPECT_EQ(open.Refl[0].Value.Re, SaturatedImpedance) << text;
        EXPECT_EQ(open.Refl[0].Value.Im, 0.0f) << text;
    }
}

TEST(Touchstone, BadNumbersAndRangesFailNamingTheText)
{
    const std::string head = "# GHz S MA R 50\n";
    struct Case {
        std::string Text;
        std::string Named;
    };
    // Worked values: 2.147483647 GHz is 2147483647 Hz, the largest std::int32_t, and is accepted.
    // 2.1474836475 GHz rounds to 2147483648 and is refused. 9007199.254741 GHz exceeds 2^53 =
    // 9007199254740992 Hz. "0,5" splits into four fields.
    const Case cases[] = {
        {head + "0.014 abc 5\n", "'abc'"},
        {head + "0.014 0,5 5\n", "Syntax error"},  // the comma splits the field
        {head + "0.014 0.5 1e99\n", "'1e99'"},     // outside Single
        {head + "2.147483647 0.5 0\n", "2147483647"},
        {head + "2.1474836475 0.5 0\n", "2147483648"},  // beyond 32 bits: bench instruments go there
        {head + "110.000000001 0.5 0\n", "110000000001"},
        {head + "9007199.254741 0.5 0\n", "'9007199.254741'"},  // above 2^53 Hz: not exact in a double
        {head + "-2.1474836485 0.5 0\n", "Syntax error"},   // no negative frequencies
        {head + "0.014 1e39 0\n", "'1e39'"},
        // Magnitudes no measurement has, whose impedance or square would fault further on.
        {head + "0.014 2e6 0\n", "'2e6'"},
        {"# GHz S DB R 50\n0.014 400 0\n", "'400'"},
        {"# GHz S DB R 50\n0.014 150 10\n", "'150'"},
        {"# GHz S RI R 50\n0.014 1e7 -1e7\n", "'1e7 -1e7'"},
    };
    for (const Case& c : cases) {
        // Prefilled so that a refusal can be shown to leave the caller's array as it was.
        TScanArray refl = {TScanPoint{7, TComplex(1, 2), 3}}, trans;
        try {
            ReadTouchstoneText(c.Text, "/x/dut.s1p", refl, trans);
            ASSERT_EQ(refl.size(), 1u);
            // An accepted case names the frequency in Hz that it reads as.
            EXPECT_EQ(FormatInt(refl[0].Freq), c.Named) << c.Text;
            continue;
        } catch (const std::range_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << e.what();
        } catch (const std::exception& e) {
            EXPECT_NE(std::string(e.what()).find(c.Named), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("line 2"), std::string::npos) << e.what();
        }
        ASSERT_EQ(refl.size(), 1u);  // the caller's data untouched
        EXPECT_EQ(refl[0].Freq, 7);
    }
}

// Down to the depths of any dynamic range and up to +120 dB, a level is a number like any other.
TEST(Touchstone, ExtremeLevelsWithinReachAreRead)
{
    const struct {
        const char* Text;
        const char* Name;
    } cases[] = {
        {"# GHz S DB R 50\n0.014 -400 0\n0.015 120 30\n", "/x/dut.s1p"},
        {"# GHz S MA R 50\n0.014 1e6 0\n", "/x/dut.s1p"},
        {"# GHz S DB R 50\n0.014 -3 0 -400 0 -60 0 -3 0\n0.015 -3 0 120 0 -60 0 -3 0\n", "/x/amp.s2p"},
    };
    for (const auto& c : cases) {
        const TReadResult r = Read(c.Text, c.Name);
        EXPECT_TRUE(r.Error.empty()) << c.Text << r.Error;
        EXPECT_FALSE(r.Refl.empty() && r.Trans.empty()) << c.Text;
    }
    // Beyond, in a two-port file too, the refusal names the field and the line.
    const TReadResult amp = Read("# GHz S DB R 50\n0.014 -3 0 -3 0 -60 0 -3 0\n0.015 -3 0 400 0 -60 0 -3 0\n", "/x/amp.s2p");
    EXPECT_NE(amp.Error.find("'400' in amp.s2p on line 3"), std::string::npos) << amp.Error;
}

TEST(Touchstone, NumbersUseDotsUnderACommaLocale)
{
    test::CommaLocale comma;
    // The check is meaningless without a comma-decimal locale, so the test is skipped rather than
    // passed.
    if (!comma.Active())
        GTEST_SKIP() << "no locale with ',' as decimal separator installed";
    const std::string text = TouchstoneText({TScanPoint{14000000, TComplex(0.5f, 0.5f), 0}}, {}, FixedTime());
    // 0.5+0.5j is |Γ| = 0.707106781 at 45 degrees, written with '.' even under the comma locale.
    EXPECT_NE(text.find("0.014000000   0.707106781   45.0000000\r\n"), std::string::npos) << text;
    const TReadResult r = Read(text);
    ASSERT_EQ(r.Refl.size(), 1u) << r.Error;
    EXPECT_EQ(r.Refl[0].Freq, 14000000);
}

TEST(Touchstone, FileErrors)
{
    test::TempHome home;
    TScanArray refl, trans;
    const std::string missing = home.File("none.s1p").toStdString();
    try {
        ReadTouchstoneFile(missing, refl, trans);
        ADD_FAILURE();
    } catch (const EFileError& e) {
        // The message of a missing file names its full path.
        EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
    }
    // A directory path cannot be read as a file.
    EXPECT_THROW(ReadTouchstoneFile(home.Path().toStdString(), refl, trans), EFileError);
    const std::string name = home.File("keep.s1p").toStdString();
    WriteTouchstoneFile(name, FixtureS11(), {});
    const std::string before = ReadBytes(name);
    // A bad point raises before the file is touched.
    EXPECT_THROW(WriteTouchstoneFile(name, {FixtureS11()[0]}, FixtureS11()), std::out_of_range);
    EXPECT_THROW(WriteTouchstoneFile(home.File("no/dir.s1p").toStdString(), FixtureS11(), {}), EFileError);
    // Bytes unchanged after both failed writes.
    EXPECT_EQ(ReadBytes(name), before);
}

namespace {

// The device of the fixtures in data/touchstone/forms: a series R-L-C of 20 ohm, 1 uH and
// 100 pF, one-port as it is, two-port as an element in series between the ports.
const double FormFreqs[] = {1e6, 7.5e6, 15.9e6, 30e6, 58e6};

std::complex<double> FormImpedance(double AFreq)
{
    // Z = 20 + j(ωL − 1/(ωC)) with L = 1 µH and C = 100 pF. At 15.9 MHz, ωL ≈ 99.90 and 1/(ωC) ≈
    // 100.10, so Z ≈ 20 − 0.2j, near resonance.
    const double w = 2 * std::numbers::pi * AFreq;
    return {20.0, w * 1e-6 - 1.0 / (w * 100e-12)};
}

bool CloseTo(TComplex AValue, std::complex<double> AExpected, double ARelative)
{
    // Relative test: the distance to the expected value as a fraction of the expected magnitude.
    return std::abs(std::complex<double>(AValue.Re, AValue.Im) - AExpected) <= ARelative * std::abs(AExpected);
}

}  // namespace

TEST(Touchstone, FormsOfOtherToolsGiveTheSameDevice)
{
    struct Case {
        const char* File;
        bool TwoPort;
    };
    const Case cases[] = {
        {"vna_ri_hz.s1p", false},  {"sim_db_mhz.s1p", false},      {"bom_crlf_ma_ghz.s1p", false},
        {"no_options.s1p", false}, {"ri_khz_r75.s1p", false},      {"comments_after_data.s1p", false},
        {"vna_ri_hz.s2p", true},   {"db_mhz_continued.s2p", true}, {"ma_ghz_r75.s2p", true},
    };
    const std::string dir = ORVALIS_TEST_DATA_DIR "/touchstone/forms/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        TScanArray refl, trans;
        ReadTouchstoneFile(dir + c.File, refl, trans);
        const TScanArray& got = c.TwoPort ? trans : refl;
        // A one-port file fills only refl and a two-port file only trans.
        EXPECT_TRUE((c.TwoPort ? refl : trans).empty());
        ASSERT_EQ(got.size(), std::size(FormFreqs));
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].Freq, std::int32_t(FormFreqs[i])) << i;
            const std::complex<double> z = FormImpedance(FormFreqs[i]);
            // One-port: the impedance; two-port: S21 of the series element against 50 ohm.
            const std::complex<double> expected = c.TwoPort ? 100.0 / (z + 100.0) : z;
            EXPECT_TRUE(CloseTo(got[i].Value, expected, 1e-5))
                << i << ": " << got[i].Value.Re << " " << got[i].Value.Im << " for " << expected;
        }
    }
}

TEST(Touchstone, OpenShortLoadAndMixedReadBackAsWritten)
{
    test::TempHome home;
    // Impedances as the results hold them, exported as the results export them (Γ).
    const TComplex open = SaturatedImpedanceAt(0.3);
    const TComplex mixed(30.0f, -20.0f);
    struct Case {
        const char* Name;
        std::vector<TComplex> Z;
    };
    const Case cases[] = {
        {"open.s1p", {open, open}},
        {"short.s1p", {TComplex(0, 0), TComplex(0, 0)}},
        {"load.s1p", {TComplex(50, 0), TComplex(50, 0)}},
        {"mixed.s1p", {open, TComplex(0, 0), TComplex(50, 0), mixed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TScanArray gamma;
        for (std::size_t i = 0; i < c.Z.size(); ++i)
            gamma.push_back(TScanPoint{std::int32_t(1000000 * (i + 1)), GammaFromImpedance(c.Z[i]), 0});
        const std::string name = home.File(c.Name).toStdString();
        WriteTouchstoneFile(name, gamma, {});
        TScanArray refl, trans;
        ReadTouchstoneFile(name, refl, trans);
        ASSERT_EQ(refl.size(), c.Z.size());
        for (std::size_t i = 0; i < c.Z.size(); ++i) {
            const TComplex z = c.Z[i], back = refl[i].Value;
            // A relative test cannot work against 0 Ω, so shorts use an absolute bound and other
            // loads a relative 1e-4.
            if (IsSaturatedImpedance(z))
                EXPECT_TRUE(IsSaturatedImpedance(back)) << i;  // an open stays open
            else if (z.Re == 0.0f)
                EXPECT_LT(CAbs(back), 1e-4f) << i;
            else
                EXPECT_TRUE(CloseTo(back, {z.Re, z.Im}, 1e-4)) << i << ": " << back.Re << " " << back.Im;
        }
    }
}

TEST(Touchstone, FrequenciesSignsAndRowsAreChecked)
{
    struct Case {
        std::string Text;
        const char* Name;
        const char* Error;
    };
    const std::string ma = "# MHz S MA R 50\n";
    const std::string row2 = " 0.5 0 0.5 0 0.5 0 0.5 0\n";
    const Case cases[] = {
        {ma + "1 0.5 0\n-2 0.5 0\n", "dut.s1p", "Syntax error in dut.s1p on line 3"},
        {ma + "1 0.5 0\n2 -0.5 0\n", "dut.s1p", "Syntax error in dut.s1p on line 3"},  // negative magnitude
        {"# MHz S DB\n1 -6 0\n2 -0.5 0\n", "dut.s1p", ""},                             // negative dB is fine
        {"# MHz S RI\n1 -0.5 -0.1\n2 0.5 0.5\n", "dut.s1p", ""},
        {ma + "1 0.5 0\n3 0.5 0\n\n2 0.5 0\n", "dut.s1p", "Frequencies are not increasing in dut.s1p on line 5"},
        {ma + "1 0.5 0\n1 0.5 0\n", "dut.s1p", "Frequencies are not increasing in dut.s1p on line 3"},
        {ma + "1" + row2 + "1" + row2 + "1" + row2, "amp.s2p", "Frequencies are not increasing in amp.s2p on line 3"},
        {ma + "1" + row2 + "1.0000001" + row2, "amp.s2p", "Frequencies are not increasing in amp.s2p on line 3"},
        // A two-port row may go on over lines, but not past its nine fields nor past the end.
        {ma + "1 0.5 0 0.5 0\n0.5 0 0.5 0\n2 0.5 0\n0.5 0 0.5 0 0.5 0\n", "amp.s2p", ""},
        {ma + "1 0.5 0 0.5 0\n0.5 0 0.5 0 0.5\n", "amp.s2p", "Syntax error in amp.s2p on line 3"},
        {ma + "1" + row2 + "2 0.5 0 0.5 0\n", "amp.s2p", "Syntax error in amp.s2p on line 3"},
        {ma + "1 0.5 0 0.5 0\n", "amp.txt", "Syntax error in amp.txt on line 2"},
        {ma + "1 0.5 0 0.5 0\n0.5 0 0.5 0\n", "amp.s1p", "Syntax error in amp.s1p on line 2"},
        {ma + "1 0.5 0\n", "amp.s2p", "Syntax error in amp.s2p on line 2"},
    };
    for (const Case& c : cases) {
        const TReadResult r = Read(c.Text, c.Name);
        EXPECT_EQ(r.Error, c.Error) << c.Text;
        // Every accepted case holds exactly two points, in whichever array the file kind fills.
        if (*c.Error == 0) {
            EXPECT_EQ(r.Refl.size() + r.Trans.size(), 2u) << c.Text;
        }
    }
}

TEST(Touchstone, ReadsLineByLineWithALengthLimit)
{
    test::TempHome home;
    // A file well past the reader's piece size with every kind of line end, some of them split
    // between pieces (a CR at the end of one and its LF at the start of the next among them):
    // read from disk it must give exactly what the same text gives in memory.
    std::string text = "\xEF\xBB\xBF! made by hand\r# kHz S MA R 50\r\n";
    text += "!" + std::string(65535 - text.size() - 1, 'x') + "\r\n";  // CR ends the first piece
    const char* ends[] = {"\r\n", "\n", "\r"};
    for (int i = 0; i < 9000; ++i)
        text += FormatInt(i + 1) + ".25 0." + FormatInt(i % 97 + 1, 3) + " " + FormatInt(i % 360 - 180) + ends[i % 3];
    ASSERT_GT(text.size(), 3u * 65536u);
    const std::string name = home.File("long.s1p").toStdString();
    {
        std::ofstream f(name, std::ios::binary);
        f << text;
    }
    const TReadResult inMemory = Read(text, name);
    ASSERT_EQ(inMemory.Error, "");
    ASSERT_EQ(inMemory.Refl.size(), 9000u);
    TScanArray refl, trans;
    ReadTouchstoneFile(name, refl, trans);
    ASSERT_EQ(refl.size(), inMemory.Refl.size());
    for (std::size_t i = 0; i < refl.size(); ++i) {
        ASSERT_EQ(refl[i].Freq, inMemory.Refl[i].Freq) << i;
        ASSERT_TRUE(CEqual(refl[i].Value, inMemory.Refl[i].Value)) << i;
    }
    // The last row, 9000.25 kHz, is 9000250 Hz.
    EXPECT_EQ(refl[8999].Freq, 9000250);

    // 65536 characters is the longest line, on disk and in memory alike.
    const std::string head = "# GHz S MA R 50\n";
    const std::string longest = "!" + std::string(65535, 'c');
    {
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        // '!' plus 65535 characters makes a comment line of exactly 65536, the limit that is still
        // accepted.
        f << head << longest << "\n0.01 0.5 0\n";
    }
    ReadTouchstoneFile(name, refl, trans);
    EXPECT_EQ(refl.size(), 1u);
    const std::string tooLong = "Syntax error in long.s1p on line 2: longer than 65536 characters";
    // One character more than the limit is refused, with the length in the message.
    EXPECT_EQ(Read(head + longest + "c\n0.01 0.5 0\n", name).Error, tooLong);
    {
        std::ofstream f(name, std::ios::binary | std::ios::trunc);
        // 1 MiB with no line end must fail with the same length error, not be buffered whole.
        f << head << std::string(1 << 20, ' ');  // no line end at all
    }
    try {
        ReadTouchstoneFile(name, refl, trans);
        ADD_FAILURE();
    } catch (const ETouchstoneError& e) {
        EXPECT_EQ(std::string(e.what()), tooLong);
    }
    // The failed read left the one point from the earlier read.
    EXPECT_EQ(refl.size(), 1u);  // untouched

    // The byte-order mark only at the very start.
    EXPECT_EQ(Read("\xEF\xBB\xBF# GHz S MA R 50\n0.01 0.5 0\n").Error, "");
    // After the first line, a byte-order mark is ordinary text and makes the option line invalid.
    EXPECT_NE(Read("\n\xEF\xBB\xBF# GHz S MA R 50\n0.01 0.5 0\n").Error, "");
}
