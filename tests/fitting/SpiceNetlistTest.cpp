// The circuit as a SPICE netlist: values in SPICE notation, and a netlist whose impedance,
// computed from its text alone, is the drawn circuit's.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>  // mkdtemp
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "fitting/FitBand.h"
#include "fitting/SpiceNetlist.h"

using namespace orvalis;

namespace {

using cplx = std::complex<double>;

// A SPICE number: mantissa and an optional scale suffix (case-insensitive; "meg" is 1e6,
// "m" 1e-3); anything after the suffix is ignored, as SPICE does.
double SpiceNumber(const std::string& AText)
{
    std::size_t used = 0;
    const double v = std::stod(AText, &used);
    std::string rest;
    for (char c : AText.substr(used))
        rest += char(std::tolower(static_cast<unsigned char>(c)));
    if (rest.rfind("meg", 0) == 0)
        return v * 1e6;
    static const std::map<char, double> scale = {{'f', 1e-15}, {'p', 1e-12}, {'n', 1e-9}, {'u', 1e-6},
                                                 {'m', 1e-3},  {'k', 1e3},   {'g', 1e9},  {'t', 1e12}};
    if (!rest.empty() && scale.count(rest[0]))
        return v * scale.at(rest[0]);
    return v;
}

// The impedance between T1 and T2 of the subcircuit in ANetlist at AFreq, by nodal analysis
// with T2 as the reference: 1 A into T1, Z = V(T1). Knows R, L, C and the 0 V source.
cplx NetlistImpedance(const std::string& ANetlist, double AFreq)
{
    struct TBranch {
        std::string A, B;
        cplx Y;
    };
    const cplx s(0.0, 2.0 * std::numbers::pi * AFreq);
    std::vector<TBranch> branches;
    std::map<std::string, int> nodes;
    std::istringstream in(ANetlist);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '*')
            continue;
        std::istringstream words(line);
        std::string name, a, b, value;
        words >> name >> a >> b >> value;
        if (name == ".subckt") {
            EXPECT_EQ(b, "T1");
            EXPECT_EQ(value, "T2");
            inside = true;
            continue;
        }
        if (name == ".ends") {
            inside = false;
            continue;
        }
        EXPECT_TRUE(inside) << line;
        cplx y;
        switch (std::toupper(static_cast<unsigned char>(name[0]))) {
            case 'R':
                y = 1.0 / SpiceNumber(value);
                break;
            case 'L':
                y = 1.0 / (s * SpiceNumber(value));
                break;
            case 'C':
                y = s * SpiceNumber(value);
                break;
            case 'V':
                y = 1e12;  // a 0 V source: a wire
                break;
            default:
                ADD_FAILURE() << "unknown element " << line;
        }
        branches.push_back({a, b, y});
        for (const std::string& n : {a, b}) {
            if (n != "T2" && !nodes.count(n))
                nodes[n] = int(nodes.size());
        }
    }
    const std::size_t n = nodes.size();
    std::vector<std::vector<cplx>> m(n, std::vector<cplx>(n + 1, 0.0));
    for (const TBranch& br : branches) {
        const int i = br.A == "T2" ? -1 : nodes[br.A];
        const int j = br.B == "T2" ? -1 : nodes[br.B];
        if (i >= 0)
            m[i][i] += br.Y;
        if (j >= 0)
            m[j][j] += br.Y;
        if (i >= 0 && j >= 0) {
            m[i][j] -= br.Y;
            m[j][i] -= br.Y;
        }
    }
    const int t1 = nodes.at("T1");
    m[t1][n] = 1.0;
    for (std::size_t c = 0; c < n; ++c) {  // Gauss-Jordan with partial pivoting
        std::size_t p = c;
        for (std::size_t r = c + 1; r < n; ++r) {
            if (std::abs(m[r][c]) > std::abs(m[p][c]))
                p = r;
        }
        std::swap(m[c], m[p]);
        for (std::size_t r = 0; r < n; ++r) {
            if (r == c)
                continue;
            const cplx f = m[r][c] / m[c][c];
            for (std::size_t k = c; k <= n; ++k)
                m[r][k] -= f * m[c][k];
        }
    }
    return m[t1][n] / m[t1][t1];
}

const TTankList Circuit = {TTank(0.0f, 0.0f, 20e-9f, 50.0f), TTank(4.7e-9f, 1e-3f, 1e-6f, 0.25f),
                           TTank(33e-12f, 0.0f, 1.5e-6f, 0.0f), TTank(1e-9f, 2e-2f, InfiniteValue, InfiniteValue)};

}  // namespace

TEST(SpiceNetlist, ValuesInSpiceNotation)
{
    const std::vector<std::pair<float, std::string>> cases = {
        {4.7e-9f, "4.7n"}, {1e6f, "1meg"},    {50.0f, "50"},    {0.25f, "250m"},      {1e-15f, "1f"},
        {1.5e-6f, "1.5u"}, {2200.0f, "2.2k"}, {33e-12f, "33p"}, {123456.0f, "123.456k"}, {0.0f, "0"},
        {1e15f, "1e+15"},  {1e9f, "1g"},      {-2e-3f, "-2m"},
    };
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(SpiceValue(v), text) << v;
        EXPECT_EQ(float(SpiceNumber(SpiceValue(v))), v) << text;  // reads back as the same Single
    }
}

TEST(SpiceNetlist, TheNetlistsImpedanceIsTheDrawnCircuits)
{
    TSpiceHeader header{"antenna.s1p\n.end", {5000000, 15000000}, 4, 0.125};
    const std::string net = SpiceNetlist(Circuit, header);
    EXPECT_EQ(net.rfind("* RLC circuit fitted by Orvalis to antenna.s1p .end\n", 0), 0u) << net;
    EXPECT_NE(net.find("* band: 5 MHz to 15 MHz; order 4; RMS error 0.125 ohm\n"), std::string::npos);
    EXPECT_NE(net.find(".subckt ORVALIS_FIT T1 T2\n"), std::string::npos);
    EXPECT_NE(net.find("C1 N1 N2 4.7n\n"), std::string::npos) << net;
    for (double f : {1e5, 1e6, 7.3e6, 30e6, 60e6}) {
        const TComplex want = FittedCircuitImpedance(Circuit, f);
        const cplx got = NetlistImpedance(net, f);
        EXPECT_NEAR(got.real(), want.Re, 1e-5 * std::abs(got)) << f;
        EXPECT_NEAR(got.imag(), want.Im, 1e-5 * std::abs(got)) << f;
    }
    EXPECT_NEAR(std::abs(NetlistImpedance(SpiceNetlist({TTank::CreateShort()}, header), 1e6)), 0.0, 1e-9);
    EXPECT_GT(std::abs(NetlistImpedance(SpiceNetlist({TTank::CreateOpen()}, header), 1e6)), 1e14);
    EXPECT_THROW(SpiceNetlist({}, header), std::invalid_argument);
}

// The same netlist through ngspice's AC analysis, where ngspice is installed (a test-only
// dependency: scripts/deps.sh installs it for the test command).
TEST(SpiceNetlist, NgspiceAgrees)
{
    if (std::system("command -v ngspice >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ngspice is not installed";
    std::string pattern = (std::filesystem::temp_directory_path() / "orvalis-spice-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path dir = pattern;
    const std::string net = SpiceNetlist(Circuit, {"test", {}, 4, std::nullopt});
    // 1 A AC into the subcircuit: the node voltage is the impedance.
    std::ofstream(dir / "deck.cir") << "* impedance of the fitted circuit\n"
                                    << net << "X1 IN 0 ORVALIS_FIT\nI1 0 IN DC 0 AC 1\n"
                                    << ".control\nac lin 5 1e6 41e6\nwrdata " << (dir / "out.txt").string()
                                    << " v(in)\n.endc\n.end\n";
    const std::string cmd = "cd '" + dir.string() + "' && ngspice -b deck.cir >ngspice.log 2>&1";
    // ngspice's exit status in batch mode says nothing about the analysis (it is 1 after a
    // successful run whose deck has no .print line): the rows written are the proof.
    (void)std::system(cmd.c_str());
    std::ifstream out(dir / "out.txt");
    int rows = 0;
    double f = 0.0, re = 0.0, im = 0.0;
    while (out >> f >> re >> im) {
        const cplx got(re, im);
        const cplx want = NetlistImpedance(net, f);
        EXPECT_NEAR(std::abs(got - want) / std::abs(want), 0.0, 1e-4) << f;
        ++rows;
    }
    EXPECT_EQ(rows, 5);
    std::filesystem::remove_all(dir);
}
