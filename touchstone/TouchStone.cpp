#include "touchstone/TouchStone.h"

#include <cmath>
#include <cstdio>
#include <numbers>

#include "core/NumText.h"
#include "core/TextFile.h"

namespace orvalis {

namespace {

constexpr double RadToDeg = 180.0 / std::numbers::pi;
constexpr double DegToRad = std::numbers::pi / 180.0;

// "<Freq div 10^9>.<Freq mod 10^9, nine digits>": GHz with the integer frequency's exact digits.
std::string FreqText(std::int32_t AFreq)
{
    const std::int64_t f = AFreq;
    const std::int64_t mag = f < 0 ? -f : f;
    return (f < 0 ? "-" : "") + FormatInt(mag / 1000000000) + "." + FormatInt(mag % 1000000000, 9);
}

// "%8.6f %7.2f" of a value's magnitude and angle in degrees.
std::string MagAngText(TComplex AValue)
{
    return FormatFixed(CAbs(AValue), 8, 6) + " " + FormatFixed(double(CArg(AValue)) * RadToDeg, 7, 2);
}

std::string TwoDigits(int AValue)
{
    return FormatInt(AValue, 2);
}

[[noreturn]] void SyntaxError(const std::string& AFileName, int ALine)
{
    throw ETouchstoneError("Syntax error in " + ExtractFileName(AFileName) + " on line " + std::to_string(ALine));
}

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= ' ';
}

// Fields separated by commas and by runs of blanks or control characters; a field in double
// quotes may contain them (a doubled quote inside stands for one). Two commas in a row give an
// empty field, and so does a comma at the end.
std::vector<std::string> SplitFields(std::string_view ALine)
{
    std::vector<std::string> fields;
    std::size_t p = 0;
    const std::size_t n = ALine.size();
    while (p < n && IsBlank(ALine[p]))
        ++p;
    while (p < n) {
        std::string field;
        if (ALine[p] == '"') {
            ++p;
            while (p < n) {
                if (ALine[p] == '"') {
                    if (p + 1 < n && ALine[p + 1] == '"') {
                        field += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                field += ALine[p++];
            }
        } else {
            const std::size_t start = p;
            while (p < n && !IsBlank(ALine[p]) && ALine[p] != ',')
                ++p;
            field.assign(ALine.substr(start, p - start));
        }
        fields.push_back(std::move(field));
        while (p < n && IsBlank(ALine[p]))
            ++p;
        if (p < n && ALine[p] == ',') {
            if (p + 1 == n)
                fields.emplace_back();
            ++p;
            while (p < n && IsBlank(ALine[p]))
                ++p;
        }
    }
    return fields;
}

std::string UpperCase(std::string_view AText)
{
    std::string s(AText);
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// The one supported option set: S parameters, magnitude/angle, 50 Ω. The resistance is a
// number, so "R 50.0" is the same option as "R 50".
bool SupportedOptions(const std::vector<std::string>& AFields)
{
    if (AFields.size() != 4 || AFields[0] != "S" || AFields[1] != "MA" || AFields[2] != "R")
        return false;
    double r = 0.0;
    return TryStrToFloat(AFields[3], r) && r == 50.0;
}

enum class TReadState { rsNoOptions, rsOptions, rsOnePort, rsTwoPort };

}  // namespace

std::string TouchstoneText(const TScanArray& AS11, const TScanArray& AS21, const std::tm& ATime)
{
    std::string out;
    out.reserve(64 * (AS11.size() + AS21.size()) + 128);
    out += "!Created with program: ";
    out += TouchstoneProgramTitle;
    out += "\r\n!Creation time: ";
    out += FormatInt(ATime.tm_year + 1900, 4) + "-" + TwoDigits(ATime.tm_mon + 1) + "-" + TwoDigits(ATime.tm_mday) +
           " " + TwoDigits(ATime.tm_hour) + ":" + TwoDigits(ATime.tm_min) + ":" + TwoDigits(ATime.tm_sec);
    out += "\r\n# GHz S MA R 50\r\n";
    if (!AS21.empty()) {
        for (std::size_t i = 0; i < AS21.size(); ++i) {
            const TComplex s11 = AS11.empty() ? TComplex(0.0f, 0.0f) : At(AS11, static_cast<std::int64_t>(i)).Value;
            out += FreqText(AS21[i].Freq);
            out += "   ";
            out += MagAngText(s11);
            out += "   ";
            out += MagAngText(AS21[i].Value);
            out += "   0.000000    0.00   0.000000    0.00\r\n";
        }
    } else {
        for (const TScanPoint& p : AS11) {
            out += FreqText(p.Freq);
            out += "   ";
            out += MagAngText(p.Value);
            out += "\r\n";
        }
    }
    return out;
}

void WriteTouchstoneFile(const std::string& AFileName, const TScanArray& AS11, const TScanArray& AS21)
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // The whole text first: an error in the data leaves no file behind.
    WriteFileAtomic(AFileName, TouchstoneText(AS11, AS21, local));
}

void ReadTouchstoneFile(const std::string& AFileName, TScanArray& AReflection, TScanArray& ATransmission)
{
    ReadTouchstoneText(ReadWholeFile(AFileName), AFileName, AReflection, ATransmission);
}

void ReadTouchstoneText(std::string_view AText, const std::string& AFileName, TScanArray& AReflection,
                        TScanArray& ATransmission)
{
    TScanArray points;
    points.reserve(100);  // doubles as it fills
    TReadState state = TReadState::rsNoOptions;
    double factor = 1.0;
    std::size_t fieldCount = 0;
    int lineNo = 0;

    const auto where = [&] { return " in " + ExtractFileName(AFileName) + " on line " + std::to_string(lineNo); };
    const auto number = [&](const std::string& AField) {
        try {
            return StrToFloat(AField);
        } catch (const EConvertError& e) {
            throw EConvertError(e.what() + where());
        }
    };
    const auto single = [&](const std::string& AField) {
        const double v = number(AField);
        const float f = static_cast<float>(v);
        if (!std::isfinite(f))
            throw EMathError(TMathFault::mfOverflow, "'" + AField + "'" + where());
        return f;
    };

    std::size_t pos = 0;
    while (pos < AText.size()) {
        // Lines end at CR LF, LF or CR.
        std::size_t e = pos;
        while (e < AText.size() && AText[e] != '\r' && AText[e] != '\n')
            ++e;
        std::string_view line = AText.substr(pos, e - pos);
        if (e < AText.size() && AText[e] == '\r' && e + 1 < AText.size() && AText[e + 1] == '\n')
            ++e;
        pos = e + 1;
        ++lineNo;

        const std::size_t bang = line.find('!');
        if (bang != std::string_view::npos)
            line = line.substr(0, bang);
        if (TrimBlanks(line).empty())
            continue;

        if (line.front() == '#') {
            if (state != TReadState::rsNoOptions)
                SyntaxError(AFileName, lineNo);
            const std::string upper = UpperCase(line);
            const std::size_t hz = upper.find("HZ");
            if (hz == std::string::npos)
                SyntaxError(AFileName, lineNo);
            if (!SupportedOptions(SplitFields(std::string_view(upper).substr(hz + 2))))
                throw ETouchstoneError("Unsupported options in " + ExtractFileName(AFileName) +
                                       ", must be \"S MA R 50\"");
            switch (upper[hz - 1]) {
                case 'G':
                    factor = 1e9;
                    break;
                case 'M':
                    factor = 1e6;
                    break;
                case 'K':
                    factor = 1e3;
                    break;
                case ' ':
                case '#':
                    factor = 1.0;
                    break;
                default:
                    SyntaxError(AFileName, lineNo);
            }
            state = TReadState::rsOptions;
            continue;
        }

        const std::vector<std::string> fields = SplitFields(line);
        if (state == TReadState::rsNoOptions)
            SyntaxError(AFileName, lineNo);
        if (state == TReadState::rsOptions) {
            if (fields.size() == 3)
                state = TReadState::rsOnePort;
            else if (fields.size() == 9)
                state = TReadState::rsTwoPort;
            else
                SyntaxError(AFileName, lineNo);
            fieldCount = fields.size();
        } else if (fields.size() != fieldCount) {
            SyntaxError(AFileName, lineNo);
        }

        TScanPoint p;
        const double freq = std::nearbyint(number(fields[0]) * factor);
        if (!(freq >= -2147483648.0 && freq <= 2147483647.0))
            throw std::range_error("Frequency '" + fields[0] + "' out of range" + where());
        p.Freq = static_cast<std::int32_t>(freq);
        const bool onePort = state == TReadState::rsOnePort;
        const float mag = single(fields[onePort ? 1 : 3]);
        const float deg = single(fields[onePort ? 2 : 4]);
        try {
            const float ang = ToSingle(double(deg) * DegToRad);
            if (onePort) {
                // Z = 50 (1 + Γ) / (1 − Γ); Γ = 1 (an ideal open) has no impedance.
                const TComplex gamma = CPolar(mag, ang);
                p.Value = CMul(CDiv(CAdd(1.0f, gamma), CSub(1.0f, gamma)), 50.0f);
            } else {
                p.Value = CPolar(mag, ang);
            }
        } catch (const EMathError& e) {
            throw EMathError(e.Fault(), ExtractFileName(AFileName) + " on line " + std::to_string(lineNo));
        }
        points.push_back(p);
    }
    points.shrink_to_fit();
    if (state == TReadState::rsOnePort) {
        AReflection = std::move(points);
        ATransmission.clear();
    } else {
        ATransmission = std::move(points);
        AReflection.clear();
    }
}

}  // namespace orvalis
