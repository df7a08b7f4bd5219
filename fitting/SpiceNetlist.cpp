/*
 * Writes a fitted tank list as a SPICE subcircuit between terminals T1 and T2, with each element
 * value in SPICE's engineering notation. SpiceNetlist writes header comments, then places each
 * tank between two nodes and numbers C, R and L elements with separate running counters;
 * SpiceValue formats every value it writes.
 */
#include "fitting/SpiceNetlist.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/Arith.h"

namespace orvalis {

namespace {

// One comment line: no line break may end the comment and start a SPICE statement.
std::string CommentText(std::string AText)
{
    for (char& c : AText) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return AText;
}

std::string OhmText(double AOhm)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.4g", AOhm);
    std::string s = buf;
    for (char& c : s) {
        // %g follows the C locale's decimal point, which may be a comma; SPICE needs a dot.
        if (c == ',')
            c = '.';  // whatever the locale
    }
    return s;
}

}  // namespace

std::string SpiceValue(float AValue)
{
    std::array<char, 48> buf{};
    // Scientific form gives one digit before the point, so the exponent alone fixes where the
    // point moves.
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), AValue, std::chars_format::scientific);
    const std::string s(buf.data(), r.ptr);  // "4.7e-09", "-1.25e+03"
    const std::size_t e = s.find('e');
    std::string mantissa = s.substr(0, e);
    const int exponent = std::stoi(s.substr(e + 1));
    std::string sign;
    if (!mantissa.empty() && mantissa[0] == '-') {
        sign = "-";
        mantissa.erase(0, 1);
    }
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits += c;
    }
    // Rounds the exponent down to a multiple of 3, e.g. 4.7e-08: exponent -8, e3 -9, so point is 1
    // + (-8) + 9 = 2 and digits "47" become "47" with suffix "n".
    const int e3 = int(std::floor(exponent / 3.0)) * 3;
    static const char* const suffixes[] = {"f", "p", "n", "u", "m", "", "k", "meg", "g", "t"};
    // Zero has no meaningful exponent for a suffix, so it is written bare.
    if (AValue == 0.0f)
        return "0";
    // Outside femto to tera there is no suffix, so the plain scientific text is returned.
    if (e3 < -15 || e3 > 12)
        return s;
    // digits[0].digits[1..] x 10^exponent = (the first 1 + shift digits).(the rest) x 10^e3
    const std::size_t point = std::size_t(1 + exponent - e3);
    while (digits.size() < point)
        digits += '0';
    std::string text = digits.substr(0, point);
    if (digits.size() > point)
        text += "." + digits.substr(point);
    return sign + text + suffixes[(e3 + 15) / 3];
}

std::string SpiceNetlist(const TTankList& ATanks, const TSpiceHeader& AHeader)
{
    if (ATanks.empty())
        throw std::invalid_argument("there is no circuit to write");
    std::string text = "* RLC circuit fitted by Orvalis to " + CommentText(AHeader.Source) + "\n";
    text += "* band: " + AHeader.Band.Text() + "; order " + std::to_string(AHeader.Order) + "; RMS error " +
            (AHeader.RmsOhm ? OhmText(*AHeader.RmsOhm) + " ohm" : std::string("none")) + "\n";
    text += "* tanks in series between T1 and T2, each C || R || (L + R)\n";
    text += std::string(".subckt ") + SpiceSubcircuitName + " T1 T2\n";
    const TTank& first = ATanks.front();
    // The first tank alone decides whether the whole subcircuit is written as a short (a zero-volt
    // source) or an open (1e15 ohm).
    if (first.IsShortCircuit()) {
        text += "V1 T1 T2 DC 0\n";
    } else if (first.IsOpenCircuit()) {
        text += "R1 T1 T2 1e15\n";
    } else {
        int cntC = 1, cntR = 1, cntL = 1;
        for (std::size_t k = 0; k < ATanks.size(); ++k) {
            const TTank& t = ATanks[k];
            // Tank k lies between node N(k) and N(k+1), the ends being T1 and T2; three tanks give
            // T1-N1, N1-N2, N2-T2.
            const std::string a = k == 0 ? "T1" : "N" + std::to_string(k);
            const std::string b = k + 1 == ATanks.size() ? "T2" : "N" + std::to_string(k + 1);
            if (t.C != 0.0f)
                text += "C" + std::to_string(cntC++) + " " + a + " " + b + " " + SpiceValue(t.C) + "\n";
            if (t.G != 0.0f)
                text += "R" + std::to_string(cntR++) + " " + a + " " + b + " " + SpiceValue(DivS(1.0f, t.G)) + "\n";
            // An InfiniteValue L or R means the branch is open and is left out.
            if (t.L != InfiniteValue && t.R != InfiniteValue) {
                // A branch with resistance needs an inner node M(k+1) to put L and R in series.
                if (t.R != 0.0f) {
                    const std::string m = "M" + std::to_string(k + 1);
                    text += "L" + std::to_string(cntL++) + " " + a + " " + m + " " + SpiceValue(t.L) + "\n";
                    text += "R" + std::to_string(cntR++) + " " + m + " " + b + " " + SpiceValue(t.R) + "\n";
                } else {
                    text += "L" + std::to_string(cntL++) + " " + a + " " + b + " " + SpiceValue(t.L) + "\n";
                }
            }
        }
    }
    text += ".ends " + std::string(SpiceSubcircuitName) + "\n";
    return text;
}

}  // namespace orvalis
