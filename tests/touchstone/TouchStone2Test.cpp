/*
 * Tests that Touchstone 2.0 text is read the way version 1 rows are, that errors name the cause
 * and the text's line, and that written 2.0 files read back exactly. Each text goes through Read,
 * which turns any thrown exception into its message, so accepted texts and exact error texts are
 * compared the same way. Head builds the keyword header of a two-port GHz RI file. Four distinct S
 * values and the Members table let one loop check every parameter, so a swap of columns shows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/NumText.h"
#include "touchstone/TouchStone.h"

using namespace orvalis;

namespace {

// Gives writers a fixed time so the "Creation time" line can be compared byte for byte; tm_year
// counts from 1900 and tm_mon from 0, so 11 is the twelfth month.
std::tm FixedTime()
{
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = 9;
    return t;
}

struct TRead {
    TTouchstoneData Data;
    std::string Error;
};

// Any std::exception from the reader is kept as its message and leaves Data default-built; the
// default name amp.ts is the one the expected messages quote.
TRead Read(const std::string& AText, const std::string& AName = "/data/amp.ts")
{
    TRead r;
    try {
        r.Data = ReadTouchstoneDataText(AText, AName);
    } catch (const std::exception& e) {
        r.Error = e.what();
    }
    return r;
}

// The four parameters' members, to compare them in one loop.
using TMember = TScanArray TTwoPortData::*;
// Pointers to members let one loop reach S11, S21, S12 and S22 of any TTwoPortData, as (d.*p)[i].
const TMember Members[] = {&TTwoPortData::S11, &TTwoPortData::S21, &TTwoPortData::S12, &TTwoPortData::S22};

// A two-port whose four parameters differ, so that any mix-up of the columns shows.
const TComplex S11(0.1f, 0.01f), S21(0.2f, 0.02f), S12(0.3f, 0.03f), S22(0.4f, 0.04f);

// An empty order or matrix leaves that keyword out. The result always begins with "[Version]
// 2.0\n" (14 characters) and "# GHz S RI R 50\n" (16 more), so substr(14) and substr(30) drop
// those lines for cases that place them elsewhere.
std::string Head(const std::string& AOrder, const std::string& AMatrix, int AFrequencies = 2)
{
    return "[Version] 2.0\n# GHz S RI R 50\n[Number of Ports] 2\n" +
           (AOrder.empty() ? std::string() : "[Two-Port Data Order] " + AOrder + "\n") +
           (AMatrix.empty() ? std::string() : "[Matrix Format] " + AMatrix + "\n") +
           "[Number of Frequencies] " + std::to_string(AFrequencies) + "\n[Network Data]\n";
}

}  // namespace

// Every form of a two-port 2.0 file gives the same four parameters; a symmetric matrix given by
// one half mirrors it.
TEST(Touchstone2, TwoPortFormsGiveTheSameParameters)
{
    // Both layouts hold the same numbers with the second and third pairs swapped, so 21_12 over
    // full2112 and 12_21 over full1221 must both give S21 = 0.2+0.02j and S12 = 0.3+0.03j.
    const std::string full2112 = "1 0.1 0.01 0.2 0.02 0.3 0.03 0.4 0.04\n2 0.1 0.01 0.2 0.02 0.3 0.03 0.4 0.04\n";
    const std::string full1221 = "1 0.1 0.01 0.3 0.03 0.2 0.02 0.4 0.04\n2 0.1 0.01 0.3 0.03 0.2 0.02 0.4 0.04\n";
    struct Case {
        std::string Text;
        // The expected off-diagonal values; with Lower or Upper the file gives one of them, and
        // both must equal it.
        TComplex S21, S12;  // as the file means them
    };
    // Every case holds two frequencies, 1 and 2 in GHz, with identical values at both.
    const Case cases[] = {
        {Head("21_12", "") + full2112 + "[End]\n", S21, S12},
        {Head("12_21", "") + full1221 + "[End]\n", S21, S12},
        {Head("12_21", "Full") + full1221 + "[End]\n", S21, S12},
        // Lower: S11, then S21 S22; Upper: S11 S12, then S22. The order keyword has no say there.
        {Head("12_21", "Lower") + "1 0.1 0.01\n 0.2 0.02 0.4 0.04\n2 0.1 0.01 0.2 0.02 0.4 0.04\n[End]\n", S21, S21},
        {Head("21_12", "Upper") + "1 0.1 0.01 0.3 0.03\n 0.4 0.04\n2 0.1 0.01 0.3 0.03 0.4 0.04\n[End]\n", S12, S12},
        // Values split anywhere, even inside a pair; comments on any line; keywords in any case
        // and spacing; no [End].
        {"! made by hand\n[VERSION] 2.0 ! the version\n#  ghz  s  ri  r  50\n[number of  ports]  2\n"
         "[two-port data order] 12_21\n[NUMBER OF FREQUENCIES] 2 ! two\n[network data]\n1 0.1\n0.01 0.3 0.03 "
         "! S12\n0.2 0.02 0.4 0.04 2\n0.1 0.01 0.3 0.03 0.2 0.02 0.4\n0.04\n! the end comes without [End]\n",
         S21, S12},
        // An information block and anything after [End] are not data.
        {"[Version] 2.0\n[Begin Information]\nanything 1 2 3\n[Anything]\n[End Information]\n" +
             Head("21_12", "").substr(14) + full2112 + "[End]\n1 2 3\nnot data\n",
         S21, S12},
        // The option line may come before [Version].
        {"# GHz S RI R 50\n[Version] 2.0\n" + Head("21_12", "").substr(30) + full2112 + "[End]\n", S21, S12},
    };
    for (const Case& c : cases) {
        const TRead r = Read(c.Text);
        ASSERT_EQ(r.Error, "") << c.Text;
        const TTwoPortData& d = r.Data.TwoPort;
        ASSERT_EQ(d.S21.size(), 2u) << c.Text;
        // A two-port file fills TwoPort and Transmission and leaves Reflection empty.
        EXPECT_TRUE(r.Data.Reflection.empty());
        // The second frequency, 2 in the file, reads as 2 000 000 000 Hz, so the GHz unit of the
        // option line was applied.
        EXPECT_EQ(d.S21[1].Freq, 2000000000) << c.Text;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(CEqual(d.S11[i].Value, S11)) << c.Text;
            EXPECT_TRUE(CEqual(d.S21[i].Value, c.S21)) << c.Text;
            EXPECT_TRUE(CEqual(d.S12[i].Value, c.S12)) << c.Text;
            EXPECT_TRUE(CEqual(d.S22[i].Value, S22)) << c.Text;
            // Transmission carries S21 as the file means it, whichever column order or half was
            // given.
            EXPECT_TRUE(CEqual(r.Data.Transmission[i].Value, c.S21)) << c.Text;
        }
    }
}

// A 2.0 file means what the same rows in version 1 mean: one-port impedances, and a reference
// other than 50 ohms converted as the option line's R is, wherever it is given.
TEST(Touchstone2, ReadsAsTheSameRowsInVersionOne)
{
    // rows1 holds one-port magnitude and angle pairs, rows2 eight values per row for a two-port,
    // both at 1 and 2.5 GHz.
    const std::string rows1 = "1 0.5 30\n2.5 0.9 -170\n";
    const std::string rows2 = "1 0.5 30 0.8 -20 0.7 -25 0.3 60\n2.5 0.9 -170 0.6 10 0.5 15 0.2 -80\n";
    struct Case {
        std::string Version2, Version1, Name1;
    };
    // Each 2.0 text is paired with version 1 text whose option line carries the reference the 2.0
    // file sets by R or by [Reference]; the version 1 texts are read under the names dut.s1p and
    // amp.s2p.
    const Case cases[] = {
        {"[Version] 2.0\n# GHz S MA R 50\n[Number of Ports] 1\n[Number of Frequencies] 2\n[Network Data]\n" + rows1 +
             "[End]\n",
         "# GHz S MA R 50\n" + rows1, "dut.s1p"},
        {"[Version] 2.0\n# GHz S MA\n[Number of Ports] 1\n[Reference] 75\n[Number of Frequencies] 2\n"
         "[Network Data]\n" +
             rows1 + "[End]\n",
         "# GHz S MA R 75\n" + rows1, "dut.s1p"},
        {"[Version] 2.0\n# GHz S MA R 50\n[Number of Ports] 2\n[Two-Port Data Order] 21_12\n[Reference] 75 75\n"
         "[Number of Frequencies] 2\n[Network Data]\n" +
             rows2 + "[End]\n",
         "# GHz S MA R 75\n" + rows2, "amp.s2p"},
        // The values of [Reference] may go on over the next lines; the option line's R gives way.
        {"[Version] 2.0\n# GHz S MA R 50\n[Number of Ports] 2\n[Two-Port Data Order] 21_12\n[Reference]\n75\n75\n"
         "[Number of Frequencies] 2\n[Network Data]\n" +
             rows2 + "[End]\n",
         "# GHz S MA R 75\n" + rows2, "amp.s2p"},
    };
    // Both reads must succeed; then the reflection points and all four two-port parameters must
    // agree at every frequency.
    for (const Case& c : cases) {
        const TRead two = Read(c.Version2);
        const TRead one = Read(c.Version1, c.Name1);
        ASSERT_EQ(two.Error, "") << c.Version2;
        ASSERT_EQ(one.Error, "") << c.Version1;
        // Sizes are asserted first so the indexing below stays inside both arrays.
        ASSERT_EQ(two.Data.Reflection.size(), one.Data.Reflection.size()) << c.Version2;
        ASSERT_EQ(two.Data.Transmission.size(), one.Data.Transmission.size()) << c.Version2;
        for (std::size_t i = 0; i < one.Data.Reflection.size(); ++i)
            EXPECT_TRUE(CEqual(two.Data.Reflection[i].Value, one.Data.Reflection[i].Value)) << c.Version2;
        const TTwoPortData &a = two.Data.TwoPort, &b = one.Data.TwoPort;
        ASSERT_EQ(a.S21.size(), b.S21.size());
        for (std::size_t i = 0; i < b.S21.size(); ++i) {
            EXPECT_EQ(a.S21[i].Freq, b.S21[i].Freq);
            for (const TMember p : Members)
                EXPECT_TRUE(CEqual((a.*p)[i].Value, (b.*p)[i].Value)) << c.Version2 << " point " << i;
        }
    }
}

TEST(Touchstone2, NoiseDataAreSkippedWithANote)
{
    // One frequency of network data followed by a noise block, which the reader must skip while
    // keeping the S parameters.
    const TRead r = Read(Head("21_12", "", 1) +
                         "1 0.1 0.01 0.2 0.02 0.3 0.03 0.4 0.04\n[Number of Noise Frequencies] 1\n[Noise Data]\n"
                         "1 2.5 0.5 30 0.4\n[End]\n");
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Data.Transmission.size(), 1u);
    ASSERT_EQ(r.Data.Notes.size(), 1u);
    // Head gives six lines and the row is the seventh, so [Noise Data], where the noise part is
    // counted from, is the text's ninth line.
    EXPECT_EQ(r.Data.Notes[0], "The noise data of amp.ts (from line 9) were skipped: only S parameters are read");
}

TEST(Touchstone2, WhatIsNotReadIsRefusedNamingItAndTheLine)
{
    // One two-port row at 1 GHz; one is a one-port header of four lines, so a row after it is the
    // text's fifth line.
    const std::string row = "1 0.1 0.01 0.2 0.02 0.3 0.03 0.4 0.04\n";
    const std::string one = "[Version] 2.0\n[Number of Ports] 1\n[Number of Frequencies] 1\n[Network Data]\n";
    struct Case {
        std::string Text;
        std::string Error;
    };
    // In the first four cases Head fills six lines and the row is the seventh. With 3 frequencies
    // and two rows, [End] on the ninth line is where the count fails; with 1 frequency the split
    // second row starts on the eighth; with 3 frequencies and one row, the text ends after a blank
    // line and a comment on the ninth; a row cut to four values is refused on the eighth.
    const Case cases[] = {
        // [Number of Frequencies] against the rows: the line where they part.
        {Head("21_12", "", 3) + row + "2" + row.substr(1) + "[End]\n",
         "[Number of Frequencies] 3 but 2 in the data of amp.ts on line 9"},
        {Head("21_12", "", 1) + row + "2 0.1 0.01 0.2 0.02\n0.3 0.03 0.4 0.04\n[End]\n",
         "More rows than [Number of Frequencies] 1 in amp.ts on line 8"},
        {Head("21_12", "", 3) + row + "\n! no [End]\n", "[Number of Frequencies] 3 but 1 in the data of amp.ts on line 9"},
        {Head("21_12", "", 2) + row + "2 0.1 0.01 0.2\n[End]\n", "Syntax error in amp.ts on line 8"},
        // What the program does not read.
        {"[Version] 2.0\n[Number of Ports] 4\n", "Unsupported number of ports in amp.ts on line 2: 4 ports "
                                                "(one- and two-port files are read)"},
        {"[Version] 2.0\n[Number of Ports] 2\n[Two-Port Data Order] 12_21\n[Mixed-Mode Order] D2,1 C2,1 D1,1 C1,1\n",
         "Unsupported mixed-mode data in amp.ts on line 4: only single-ended S parameters are read"},
        {"[Version] 2.0\n[Number of Ports] 2\n[Reference] 50 75\n",
         "Unsupported [Reference] in amp.ts on line 3: ports with different references (50, 75 ohms) are not "
         "converted"},
        {"[Version] 2.0\n# GHz Z MA R 50\n", "Unsupported options in amp.ts on line 2, must be S parameters"},
        {"[Version] 3.0\n", "Unsupported Touchstone version 3.0 in amp.ts on line 1: versions 1 and 2 are read"},
        {"[Version] 2.0\n[Number of Ports] 1\n[Foo] 1\n", "Unsupported keyword [FOO] in amp.ts on line 3"},
        // Keywords out of their place, missing or malformed.
        {"# GHz S MA R 50\n[Network Data]\n", "Syntax error in amp.ts on line 2: [NETWORK DATA] needs [Version] 2.0 "
                                              "before it"},
        {"1 0.5 0\n[Version] 2.0\n", "Syntax error in amp.ts on line 2: [Version] after the data"},
        {"[Version] 2.0\n[Version] 2.0\n", "Syntax error in amp.ts on line 2: [Version] twice"},
        {"[Version] 2.0\n[Number of Ports] 2\n[Number of Frequencies] 1\n[Network Data]\n",
         "Syntax error in amp.ts on line 4: a two-port file needs [Two-Port Data Order]"},
        {"[Version] 2.0\n[Number of Ports] 1\n[Network Data]\n",
         "Syntax error in amp.ts on line 3: [Network Data] without [Number of Frequencies]"},
        {"[Version] 2.0\n[Number of Frequencies] 1\n[Network Data]\n",
         "Syntax error in amp.ts on line 3: [Network Data] without [Number of Ports]"},
        {"[Version] 2.0\n[Number of Ports] 2\n[Two-Port Data Order] 12-21\n",
         "Syntax error in amp.ts on line 3: [Two-Port Data Order] is 12_21 or 21_12"},
        {"[Version] 2.0\n[Number of Ports] 2\n[Matrix Format] Diagonal\n",
         "Syntax error in amp.ts on line 3: [Matrix Format] is Full, Lower or Upper"},
        {"[Version] 2.0\n[Number of Ports] 1\n[Number of Frequencies] -1\n",
         "Syntax error in amp.ts on line 3: [NUMBER OF FREQUENCIES] needs a whole number"},
        {"[Version] 2.0\n[Number of Ports] 2\n[Reference] 50\n[Number of Frequencies] 1\n",
         "Syntax error in amp.ts on line 4: [Reference] needs one value per port"},
        {"[Version] 2.0\n[Number of Ports] 1\n[Reference] 50 50\n",
         "Syntax error in amp.ts on line 3: [Reference] has more values than ports"},
        {"[Version] 2.0\n[Number of Ports] 1\n1 0.5 0\n", "Syntax error in amp.ts on line 3: values before [Network Data]"},
        {one + "1 0.5 0\n# GHz S MA R 50\n", "Syntax error in amp.ts on line 6"},
        {one + "1 0.5 0\n[Number of Ports] 1\n", "Syntax error in amp.ts on line 6: [NUMBER OF PORTS] out of place"},
        {"[Version] 2.0\n[Begin Information]\n[Number of Ports] 1\n", "[Begin Information] without [End Information] "
                                                                      "in amp.ts on line 3"},
        // The rows themselves are checked as in version 1.
        {"[Version] 2.0\n[Number of Ports] 1\n[Number of Frequencies] 2\n[Network Data]\n2 0.5 0 1 0.5 0\n",
         "Frequencies are not increasing in amp.ts on line 5"},
        {one + "1 0.5 abc\n", "'abc' is not a valid floating point value in amp.ts on line 5"},
    };
    // Each text must fail with exactly this message; an accepted text gives an empty Error and
    // fails the comparison. Where a message quotes a keyword as written, it appears upper-cased,
    // as [FOO] or [NETWORK DATA] show.
    for (const Case& c : cases)
        EXPECT_EQ(Read(c.Text).Error, c.Error) << c.Text;
}

// Written as 2.0 on request: the keywords around the rows of version 1, read back to the same
// data, at the frequencies of a bench instrument far above 32 bits.
TEST(Touchstone2, WrittenFilesReadBackExactly)
{
    // Frequencies 75000000000, 92500000001 and 110000000002 Hz lie above 2^32 and need nine
    // decimals of GHz to keep the last hertz.
    TScanArray s11;
    for (std::int64_t i = 0; i < 3; ++i)
        s11.push_back(TScanPoint{75000000000 + i * 17500000001, TComplex(0.25f * float(i), -0.125f), 0});
    // Version 2 wraps the version 1 rows in keywords and [End]; every line ends in "\r\n".
    const std::string text = TouchstoneText(s11, {}, FixedTime(), TTouchstoneFormat::tfRI, TTouchstoneVersion::tv2);
    EXPECT_EQ(text,
              "!Created with program: Orvalis\r\n!Creation time: 2026-12-17 09:00:00\r\n[Version] 2.0\r\n"
              "# GHz S RI R 50\r\n[Number of Ports] 1\r\n[Number of Frequencies] 3\r\n[Network Data]\r\n"
              "75.000000000    0.000000000 -0.125000000\r\n"
              "92.500000001    0.250000000 -0.125000000\r\n"
              "110.000000002    0.500000000 -0.125000000\r\n[End]\r\n");
    // Reading under a .s1p name must give back the third frequency to the hertz.
    const TRead one = Read(text, "w.s1p");
    ASSERT_EQ(one.Error, "");
    ASSERT_EQ(one.Data.Reflection.size(), 3u);
    EXPECT_EQ(one.Data.Reflection[2].Freq, 110000000002);

    // Two points, at 1 MHz and at 1 MHz + 9 999 000 000 Hz = 10 GHz, with the four distinct
    // parameter values.
    TTwoPortData four;
    for (std::int64_t i = 0; i < 2; ++i) {
        const std::int64_t f = 1000000 + i * 9999000000;
        four.S11.push_back(TScanPoint{f, S11, 0});
        four.S21.push_back(TScanPoint{f, S21, 0});
        four.S12.push_back(TScanPoint{f, S12, 0});
        four.S22.push_back(TScanPoint{f, S22, 0});
    }
    // Each format is written and read back; the four parameters must come within 2e-7 of what was
    // written.
    for (const TTouchstoneFormat form : {TTouchstoneFormat::tfMA, TTouchstoneFormat::tfDB, TTouchstoneFormat::tfRI}) {
        const std::string two = TouchstoneTwoPortText(four, FixedTime(), form, TTouchstoneVersion::tv2);
        // The writer always declares order 21_12 ahead of the frequency count for a two-port.
        EXPECT_NE(two.find("[Number of Ports] 2\r\n[Two-Port Data Order] 21_12\r\n[Number of Frequencies] 2\r\n"),
                  std::string::npos);
        // Named .s2p or not, the keywords say what it holds.
        for (const char* name : {"w.s2p", "w.ts"}) {
            // The same text is read under a .s2p and a .ts name, and both must give the two-port
            // data.
            const TRead r = Read(two, name);
            ASSERT_EQ(r.Error, "") << two;
            const TTwoPortData& d = r.Data.TwoPort;
            ASSERT_EQ(d.S21.size(), 2u);
            EXPECT_EQ(d.S21[1].Freq, 10000000000);
            for (std::size_t i = 0; i < 2; ++i)
                for (const TMember p : Members)
                    EXPECT_NEAR(CAbs(CSub((d.*p)[i].Value, (four.*p)[i].Value)), 0.0f, 2e-7f) << two;
        }
    }
    // An empty sweep gives a file without data, refused as that and not as a malformed file.
    EXPECT_EQ(Read(TouchstoneText({}, {}, FixedTime(), TTouchstoneFormat::tfMA, TTouchstoneVersion::tv2)).Error,
              "The file amp.ts holds no data");
    // A leading space is accepted and 1.1 maps to version 1, while a version outside 1 and 2
    // throws std::invalid_argument.
    EXPECT_EQ(ParseTouchstoneVersion("2"), TTouchstoneVersion::tv2);
    EXPECT_EQ(ParseTouchstoneVersion(" 1.1"), TTouchstoneVersion::tv1);
    EXPECT_THROW(ParseTouchstoneVersion("3"), std::invalid_argument);
}

// A bench file of 10 000 points from 1 MHz to 10 GHz, and one of a W-band waveguide
// (75-110 GHz): every frequency read back to the hertz, in both versions.
TEST(Touchstone2, InstrumentBandsReadToTheHertz)
{
    struct Band {
        std::int64_t From, To;
        int Points;
    };
    // The first band has 10 000 points from 1 MHz to 10 GHz, the second 1601 points from 75 to 110
    // GHz.
    for (const Band band : {Band{1000000, 10000000000, 10000}, Band{75000000000, 110000000000, 1601}}) {
        TScanArray s11(std::size_t(band.Points));
        // Each frequency is rounded to the hertz by adding 0.5 before the cast; in the second band
        // i = 1 gives 75000000000 + 35000000000 / 1600 = 75021875000.
        for (int i = 0; i < band.Points; ++i) {
            // A sweep's frequencies as an instrument rounds them: not a multiple of anything.
            s11[std::size_t(i)].Freq =
                band.From + std::int64_t(double(band.To - band.From) * i / (band.Points - 1) + 0.5);
            s11[std::size_t(i)].Value = TComplex(0.5f, 0.25f);
        }
        // Both versions are written in MA and read back as b.s1p; the first frequency that differs
        // stops the test at its index.
        for (const TTouchstoneVersion v : {TTouchstoneVersion::tv1, TTouchstoneVersion::tv2}) {
            const TRead r = Read(TouchstoneText(s11, {}, FixedTime(), TTouchstoneFormat::tfMA, v), "b.s1p");
            ASSERT_EQ(r.Error, "");
            ASSERT_EQ(r.Data.Reflection.size(), s11.size());
            for (std::size_t i = 0; i < s11.size(); ++i)
                ASSERT_EQ(r.Data.Reflection[i].Freq, s11[i].Freq) << i;
        }
    }
}
