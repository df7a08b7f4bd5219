// Files keep everything: the four parameters of a two-port file, the value each column held
// (in every form), and no file without data is taken for an empty measurement.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/Impedance.h"
#include "core/NumText.h"
#include "core/TextFile.h"
#include "support/SupportTempDir.h"
#include "touchstone/TouchStone.h"

using namespace orvalis;

namespace {

// Within two Single steps of the larger part: what rounding the polar form once can cost.
void ExpectSame(TComplex AHeld, TComplex ABack, const std::string& AWhat)
{
    const double scale = std::max(std::fabs(double(AHeld.Re)), std::fabs(double(AHeld.Im)));
    const double tol = 2.0 * std::numeric_limits<float>::epsilon() * scale;
    EXPECT_LE(std::fabs(double(ABack.Re) - AHeld.Re), tol) << AWhat << ": " << AHeld.Re << " back as " << ABack.Re;
    EXPECT_LE(std::fabs(double(ABack.Im) - AHeld.Im), tol) << AWhat << ": " << AHeld.Im << " back as " << ABack.Im;
}

const char* Name(TTouchstoneFormat AFormat)
{
    return AFormat == TTouchstoneFormat::tfMA ? "MA" : AFormat == TTouchstoneFormat::tfDB ? "DB" : "RI";
}

}  // namespace

// One-port and two-port, every form, opens and shorts, at both ends of the range: what was
// held comes back. An open (Γ = 1) and a short (Γ = -1) come back exactly, as does everything
// in RI; the polar forms within the rounding of one Single.
TEST(TouchstoneKeep, RoundTripsGiveBackWhatWasHeld)
{
    test::TempHome home;
    test::CommaLocale comma;
    // Impedances as a measurement holds them: an open, a short, a match, a small inductor at
    // 100 kHz (where six digits cost 0.22 % of |Z|), a capacitor, a near-open.
    const std::vector<TComplex> z = {SaturatedImpedanceAt(0.0), TComplex(0.0f, 0.0f),    TComplex(50.0f, 0.0f),
                                     TComplex(0.0473f, 0.3121f), TComplex(1.5f, -812.4f), TComplex(9876.5f, 1234.5f)};
    for (const std::int32_t freq : {100000, 61000000}) {
        TScanArray gamma, s21, s12, s22;
        for (std::size_t i = 0; i < z.size(); ++i) {
            const std::int32_t f = freq + static_cast<std::int32_t>(i);
            gamma.push_back(TScanPoint{f, GammaFromImpedance(z[i]), 0.0f});
            s21.push_back(TScanPoint{f, TComplex(0.7071068f * (1.0f - 0.1f * i), -0.25f + 0.01f * i), 0.0f});
            s12.push_back(TScanPoint{f, TComplex(-1.0f, 0.0f), 0.0f});  // a short through
            s22.push_back(TScanPoint{f, TComplex(1.0f, 0.0f), 0.0f});   // an open
        }
        for (const TTouchstoneFormat format :
             {TTouchstoneFormat::tfMA, TTouchstoneFormat::tfDB, TTouchstoneFormat::tfRI}) {
            const std::string what = std::string(Name(format)) + " at " + std::to_string(freq) + " Hz";
            const std::string one = home.File("one.s1p").toStdString();
            WriteTouchstoneFile(one, gamma, {}, format);
            const TTouchstoneData d1 = ReadTouchstoneData(one);
            ASSERT_EQ(d1.Reflection.size(), z.size()) << what;
            EXPECT_TRUE(d1.Transmission.empty() && d1.TwoPort.Empty());
            for (std::size_t i = 0; i < z.size(); ++i) {
                EXPECT_EQ(d1.Reflection[i].Freq, gamma[i].Freq);
                const TComplex back = GammaFromImpedance(d1.Reflection[i].Value);
                ExpectSame(gamma[i].Value, back, what + " one-port point " + std::to_string(i));
                // The impedance the program shows: within 10^-5 of what was measured.
                if (!IsSaturatedImpedance(z[i]))
                    EXPECT_LE(std::abs(std::complex<double>(d1.Reflection[i].Value.Re - z[i].Re,
                                                            d1.Reflection[i].Value.Im - z[i].Im)),
                              1e-5 * std::abs(std::complex<double>(z[i].Re, z[i].Im)) + 1e-6)
                        << what << " point " << i;
                else
                    EXPECT_TRUE(IsSaturatedImpedance(d1.Reflection[i].Value)) << what;
            }
            // Opens and shorts exactly, in every form.
            EXPECT_EQ(GammaFromImpedance(d1.Reflection[0].Value).Re, 1.0f) << what;
            EXPECT_EQ(GammaFromImpedance(d1.Reflection[1].Value).Re, -1.0f) << what;

            const TTwoPortData held{gamma, s21, s12, s22};
            const std::string two = home.File("two.s2p").toStdString();
            WriteTouchstoneTwoPort(two, held, format);
            const TTouchstoneData d2 = ReadTouchstoneData(two);
            ASSERT_TRUE(d2.Reflection.empty()) << what;
            ASSERT_TRUE(d2.TwoPort.Matches(d2.Transmission)) << what;
            ASSERT_EQ(d2.Transmission.size(), z.size());
            for (std::size_t i = 0; i < z.size(); ++i) {
                const std::string at = what + " two-port point " + std::to_string(i);
                ExpectSame(held.S11[i].Value, d2.TwoPort.S11[i].Value, at + " S11");
                ExpectSame(held.S21[i].Value, d2.TwoPort.S21[i].Value, at + " S21");
                ExpectSame(held.S21[i].Value, d2.Transmission[i].Value, at + " transmission");
                EXPECT_EQ(d2.TwoPort.S12[i].Value, held.S12[i].Value) << at;
                EXPECT_EQ(d2.TwoPort.S22[i].Value, held.S22[i].Value) << at;
                if (format == TTouchstoneFormat::tfRI) {
                    EXPECT_EQ(d2.TwoPort.S11[i].Value, held.S11[i].Value) << at;
                    EXPECT_EQ(d2.TwoPort.S21[i].Value, held.S21[i].Value) << at;
                }
            }
        }
    }
}

// The option line names the form; the columns stay those of today's files (a frequency and
// two numbers per parameter), so every reader still reads them.
TEST(TouchstoneKeep, FormsKeepTheLayout)
{
    std::tm t{};
    t.tm_year = 126;
    t.tm_mday = 1;
    const TScanArray g = {TScanPoint{14000000, TComplex(0.0f, 0.0f), 0}, TScanPoint{15000000, TComplex(0.1f, 0.2f), 0}};
    const std::string ma = TouchstoneText(g, {}, t, TTouchstoneFormat::tfMA);
    const std::string db = TouchstoneText(g, {}, t, TTouchstoneFormat::tfDB);
    const std::string ri = TouchstoneText(g, {}, t, TTouchstoneFormat::tfRI);
    EXPECT_NE(ma.find("\r\n# GHz S MA R 50\r\n0.014000000   0.000000000  0.000000000\r\n"
                      "0.015000000   0.223606801   63.4349488\r\n"),
              std::string::npos)
        << ma;
    // A zero magnitude in dB: a level far enough down to read back as 0.
    EXPECT_NE(db.find("\r\n# GHz S DB R 50\r\n0.014000000   -999.0000000  0.000000000\r\n"
                      "0.015000000    -13.0102998   63.4349488\r\n"),
              std::string::npos)
        << db;
    EXPECT_NE(ri.find("\r\n# GHz S RI R 50\r\n0.014000000    0.000000000  0.000000000\r\n"
                      "0.015000000    0.100000001  0.200000003\r\n"),
              std::string::npos)
        << ri;
    for (const std::string& text : {ma, db, ri}) {
        TScanArray refl, trans;
        ReadTouchstoneText(text, "f.s1p", refl, trans);
        ASSERT_EQ(refl.size(), 2u);
        EXPECT_EQ(refl[0].Value, TComplex(50.0f, 0.0f)) << text;
    }
    EXPECT_EQ(ParseTouchstoneFormat("Db"), TTouchstoneFormat::tfDB);
    EXPECT_EQ(ParseTouchstoneFormat("ri"), TTouchstoneFormat::tfRI);
    EXPECT_THROW(ParseTouchstoneFormat("mag"), std::invalid_argument);
}

// A file of another tool with S11 = 0.1 and S12 = S21: all four come back, and the same file
// against 75 Ω gives the four parameters against 50 Ω of the same device.
TEST(TouchstoneKeep, TwoPortFilesKeepAllFourParameters)
{
    const std::string at50 = "# MHz S RI R 50\n"
                             "1 0.1 0 0.5 -0.5 0.5 -0.5 0.2 0.1\n"
                             "2 0.1 0 0.4 -0.6 0.4 -0.6 0.3 0\n";
    const TTouchstoneData d = ReadTouchstoneDataText(at50, "other.s2p");
    ASSERT_EQ(d.TwoPort.S11.size(), 2u);
    EXPECT_EQ(d.TwoPort.S11[0].Value, TComplex(0.1f, 0.0f));
    EXPECT_EQ(d.TwoPort.S21[1].Value, TComplex(0.4f, -0.6f));
    EXPECT_EQ(d.TwoPort.S12[1].Value, TComplex(0.4f, -0.6f));
    EXPECT_EQ(d.TwoPort.S22[0].Value, TComplex(0.2f, 0.1f));
    ASSERT_EQ(d.Transmission.size(), 2u);
    EXPECT_EQ(d.Transmission[1].Value, d.TwoPort.S21[1].Value);

    // A matched 50 Ω attenuator (S11 = S22 = 0, S21 = S12 = 0.5) described against 75 Ω:
    // S' = (S - rI)(I - rS)^-1 with r = 0.2 gives S11 = S22 = -0.15 / 0.99, S21 = S12 = 0.48 / 0.99.
    const double s11 = -0.15 / 0.99, s21 = 0.48 / 0.99;
    const std::string at75 = "# MHz S RI R 75\n1 " + std::to_string(s11) + " 0 " + std::to_string(s21) + " 0 " +
                             std::to_string(s21) + " 0 " + std::to_string(s11) + " 0\n";
    const TTouchstoneData e = ReadTouchstoneDataText(at75, "att.s2p");
    ASSERT_EQ(e.TwoPort.S11.size(), 1u);
    EXPECT_NEAR(e.TwoPort.S11[0].Value.Re, 0.0, 1e-5);
    EXPECT_NEAR(e.TwoPort.S22[0].Value.Re, 0.0, 1e-5);
    EXPECT_NEAR(e.TwoPort.S21[0].Value.Re, 0.5, 1e-5);
    EXPECT_NEAR(e.TwoPort.S12[0].Value.Re, 0.5, 1e-5);
    EXPECT_EQ(e.Transmission[0].Value, e.TwoPort.S21[0].Value);

    // Kept parameters are read parameters: a field the S21-only reading reads past must be a
    // number when all four are kept.
    const std::string badS12 = "# MHz S MA R 50\n1 0.1 0 0.5 0 x 0 0.2 0\n";
    TScanArray refl, trans;
    ReadTouchstoneText(badS12, "bad.s2p", refl, trans);
    EXPECT_EQ(trans.size(), 1u);
    EXPECT_THROW((void)ReadTouchstoneDataText(badS12, "bad.s2p"), EConvertError);
}

// No data point: refused in the one reading every command uses, whatever there is besides.
TEST(TouchstoneKeep, FilesWithoutDataAreRefused)
{
    test::TempHome home;
    for (const char* text : {"", "! only a comment\r\n", "# GHz S MA R 50\r\n", "!a\n# MHz S RI R 50\n\n! b\n"}) {
        for (const char* name : {"e.s1p", "e.s2p"}) {
            const std::string file = home.File(name).toStdString();
            WriteFileAtomic(file, text);
            try {
                (void)ReadTouchstoneData(file);
                ADD_FAILURE() << "accepted '" << text << "' as " << name;
            } catch (const ETouchstoneError& e) {
                EXPECT_EQ(std::string(e.what()), std::string("The file ") + name + " holds no data");
            }
            EXPECT_THROW((void)ReadTouchstoneDataText(text, name), ETouchstoneError);
        }
    }
}

// A one-port file named .s2p is no two-port file: rows of three fields do not add up to rows
// of nine; the error names the line. Two-port rows over several lines of whole pairs still read.
TEST(TouchstoneKeep, RowsThatDoNotFitTheFileAreRefused)
{
    const std::string onePort = "# MHz S MA R 50\n1 0.5 0\n2 0.5 10\n3 0.5 20\n";
    TScanArray refl, trans;
    try {
        ReadTouchstoneText(onePort, "/x/dut.s2p", refl, trans);
        ADD_FAILURE() << "a one-port file named .s2p was read";
    } catch (const ETouchstoneError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Syntax error in dut.s2p on line 3: 3 fields", 0), 0u) << e.what();
    }
    EXPECT_TRUE(refl.empty() && trans.empty());
    // One or two rows fail too: one on its last line, the other on its second.
    EXPECT_THROW(ReadTouchstoneText("# MHz S MA R 50\n1 0.5 0\n", "d.s2p", refl, trans), ETouchstoneError);
    EXPECT_THROW(ReadTouchstoneText("# MHz S MA R 50\n1 0.5 0\n2 0.5 1\n", "d.s2p", refl, trans), ETouchstoneError);
    // A pair split between lines, or a continuation that starts a row, is refused.
    EXPECT_THROW(ReadTouchstoneText("# MHz S MA R 50\n1 0.1 0 0.5\n0 0.1 0 0.2 0\n", "d.s2p", refl, trans),
                 ETouchstoneError);
    // Rows over several lines of whole pairs are fine.
    ReadTouchstoneText("# MHz S MA R 50\n1 0.1 0\n 0.5 0 0.5 0\n 0.2 0\n2 0.1 0 0.5 0 0.5 0 0.2 0\n", "d.s2p", refl,
                       trans);
    EXPECT_EQ(trans.size(), 2u);
}
