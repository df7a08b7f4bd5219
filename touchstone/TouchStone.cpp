#include "touchstone/TouchStone.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <limits>
#include <numbers>
#include <vector>

#include "core/Impedance.h"
#include "core/NumText.h"
#include "core/PathGuard.h"
#include "core/TextFile.h"

namespace orvalis {

namespace {

constexpr double RadToDeg = 180.0 / std::numbers::pi;
constexpr double DegToRad = std::numbers::pi / 180.0;

// "<Freq div 10^9>.<Freq mod 10^9, nine digits>": GHz with the integer frequency's exact digits.
std::string FreqText(std::int64_t AFreq)
{
    const std::int64_t f = AFreq;
    // Files hold no negative frequencies; -f would overflow for the lowest int64.
    const std::uint64_t mag = f < 0 ? std::uint64_t(0) - std::uint64_t(f) : std::uint64_t(f);
    return (f < 0 ? "-" : "") + std::to_string(mag / 1000000000) + "." +
           FormatInt(std::int64_t(mag % 1000000000), 9);
}

// A non-negative magnitude (or a real or imaginary part) with 9 significant digits, which bring
// any Single back: fixed-point as today's files have it, in exponent form only far from 1.
std::string SigText(double AValue)
{
    const double a = std::fabs(AValue);
    char buf[64];
    std::to_chars_result r;
    if (a == 0.0)
        return "0.000000000";
    if (a >= 1e-4 && a < 1e9) {
        const int e = static_cast<int>(std::floor(std::log10(a)));
        r = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::fixed, std::max(6, 8 - e));
    } else {
        r = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::scientific, 8);
    }
    return std::string(buf, r.ptr);
}

// An angle in degrees or a level in dB: the absolute error matters, so at least 7 decimals
// (a 10^-7 step is far below a Single's resolution of the value it stands for).
std::string LevelText(double AValue)
{
    const double a = std::fabs(AValue);
    const int decimals = a >= 1.0 ? std::max(7, 8 - static_cast<int>(std::floor(std::log10(a)))) : 9;
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, AValue, std::chars_format::fixed, decimals);
    std::string text(buf, r.ptr);
    if (text[0] == '-' && text.find_first_of("123456789") == std::string::npos)
        text.erase(0, 1);  // no "-0.000000000"
    return text;
}

// A magnitude of 0 has no level in dB: this one reads back as 0 in Single.
constexpr double ZeroLevelDb = -999.0;

std::string Padded(std::string AText, std::size_t AWidth)
{
    if (AText.size() < AWidth)
        AText.insert(0, AWidth - AText.size(), ' ');
    return AText;
}

// The two columns of one parameter in the chosen form, computed from the Single parts in
// double, right-aligned as the columns of today's files are.
std::string PairText(TComplex AValue, TTouchstoneFormat AFormat)
{
    const double re = AValue.Re, im = AValue.Im;
    if (AFormat == TTouchstoneFormat::tfRI)
        return Padded(SigText(re), 12) + " " + Padded(SigText(im), 12);
    const double mag = std::hypot(re, im);
    // A magnitude beyond Single would not read back: refused as the program's |z| refuses it.
    if (mag > std::numeric_limits<float>::max())
        RaiseMathError(TMathFault::mfOverflow);
    const double deg = mag == 0.0 ? 0.0 : std::atan2(im, re) * RadToDeg;
    if (AFormat == TTouchstoneFormat::tfDB)
        return Padded(LevelText(mag == 0.0 ? ZeroLevelDb : 20.0 * std::log10(mag)), 12) + " " +
               Padded(LevelText(deg), 12);
    return Padded(SigText(mag), 11) + " " + Padded(LevelText(deg), 12);
}

const char* FormatName(TTouchstoneFormat AFormat)
{
    return AFormat == TTouchstoneFormat::tfDB ? "DB" : AFormat == TTouchstoneFormat::tfRI ? "RI" : "MA";
}

std::string TwoDigits(int AValue)
{
    return FormatInt(AValue, 2);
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

}  // namespace

TTouchstoneFormat ParseTouchstoneFormat(std::string_view AText)
{
    const std::string u = UpperCase(AText);
    if (u == "MA")
        return TTouchstoneFormat::tfMA;
    if (u == "DB")
        return TTouchstoneFormat::tfDB;
    if (u == "RI")
        return TTouchstoneFormat::tfRI;
    throw std::invalid_argument("'" + std::string(AText) + "' is not a Touchstone format (ma, db or ri)");
}

TTouchstoneVersion ParseTouchstoneVersion(std::string_view AText)
{
    const std::string_view t = TrimBlanks(AText);
    if (t == "1" || t == "1.0" || t == "1.1")
        return TTouchstoneVersion::tv1;
    if (t == "2" || t == "2.0")
        return TTouchstoneVersion::tv2;
    throw std::invalid_argument("'" + std::string(AText) + "' is not a Touchstone version (1 or 2)");
}

bool TTwoPortData::Matches(const TScanArray& AS21) const
{
    if (S21.size() != AS21.size() || S11.size() != AS21.size() || S12.size() != AS21.size() ||
        S22.size() != AS21.size())
        return false;
    for (std::size_t i = 0; i < AS21.size(); ++i)
        if (S21[i].Freq != AS21[i].Freq || S11[i].Freq != AS21[i].Freq || S12[i].Freq != AS21[i].Freq ||
            S22[i].Freq != AS21[i].Freq)
            return false;
    return true;
}

namespace {

// AVersion 2: the keywords before the rows; APorts 1 or 2, ARows the number of frequencies.
std::string Header(const std::tm& ATime, TTouchstoneFormat AFormat, std::size_t APoints,
                   TTouchstoneVersion AVersion = TTouchstoneVersion::tv1, int APorts = 1, std::size_t ARows = 0)
{
    std::string out;
    out.reserve(80 * APoints + 128);
    out += "!Created with program: ";
    out += TouchstoneProgramTitle;
    out += "\r\n!Creation time: ";
    out += FormatInt(ATime.tm_year + 1900, 4) + "-" + TwoDigits(ATime.tm_mon + 1) + "-" + TwoDigits(ATime.tm_mday) +
           " " + TwoDigits(ATime.tm_hour) + ":" + TwoDigits(ATime.tm_min) + ":" + TwoDigits(ATime.tm_sec);
    if (AVersion == TTouchstoneVersion::tv2)
        out += "\r\n[Version] 2.0";
    out += "\r\n# GHz S ";
    out += FormatName(AFormat);
    out += " R 50\r\n";
    if (AVersion == TTouchstoneVersion::tv2) {
        out += "[Number of Ports] " + std::to_string(APorts) + "\r\n";
        if (APorts == 2)
            out += "[Two-Port Data Order] 21_12\r\n";  // the rows of version 1, unchanged
        out += "[Number of Frequencies] " + std::to_string(ARows) + "\r\n";
        out += "[Network Data]\r\n";
    }
    return out;
}

void TwoPortRow(std::string& AOut, std::int64_t AFreq, TComplex AS11, TComplex AS21, TComplex AS12, TComplex AS22,
                TTouchstoneFormat AFormat)
{
    AOut += FreqText(AFreq);
    for (const TComplex v : {AS11, AS21, AS12, AS22}) {
        AOut += "   ";
        AOut += PairText(v, AFormat);
    }
    AOut += "\r\n";
}

}  // namespace

std::string TouchstoneText(const TScanArray& AS11, const TScanArray& AS21, const std::tm& ATime,
                           TTouchstoneFormat AFormat, TTouchstoneVersion AVersion)
{
    const bool twoPort = !AS21.empty();
    std::string out = Header(ATime, AFormat, AS11.size() + AS21.size(), AVersion, twoPort ? 2 : 1,
                             twoPort ? AS21.size() : AS11.size());
    if (!AS21.empty()) {
        const TComplex zero(0.0f, 0.0f);
        for (std::size_t i = 0; i < AS21.size(); ++i) {
            const TComplex s11 = AS11.empty() ? zero : At(AS11, static_cast<std::int64_t>(i)).Value;
            TwoPortRow(out, AS21[i].Freq, s11, AS21[i].Value, zero, zero, AFormat);
        }
    } else {
        for (const TScanPoint& p : AS11) {
            out += FreqText(p.Freq);
            out += "   ";
            out += PairText(p.Value, AFormat);
            out += "\r\n";
        }
    }
    if (AVersion == TTouchstoneVersion::tv2)
        out += "[End]\r\n";
    return out;
}

std::string TouchstoneTwoPortText(const TTwoPortData& AData, const std::tm& ATime, TTouchstoneFormat AFormat,
                                  TTouchstoneVersion AVersion)
{
    std::string out = Header(ATime, AFormat, AData.S21.size(), AVersion, 2, AData.S21.size());
    for (std::size_t i = 0; i < AData.S21.size(); ++i) {
        const auto k = static_cast<std::int64_t>(i);
        TwoPortRow(out, AData.S21[i].Freq, At(AData.S11, k).Value, AData.S21[i].Value, At(AData.S12, k).Value,
                   At(AData.S22, k).Value, AFormat);
    }
    if (AVersion == TTouchstoneVersion::tv2)
        out += "[End]\r\n";
    return out;
}

namespace {
std::tm LocalNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local;
}
}  // namespace

void WriteTouchstoneFile(const std::string& AFileName, const TScanArray& AS11, const TScanArray& AS21,
                         TTouchstoneFormat AFormat, TTouchstoneVersion AVersion)
{
    // The whole text first: an error in the data leaves no file behind.
    WriteFileAtomic(AFileName, TouchstoneText(AS11, AS21, LocalNow(), AFormat, AVersion));
}

void WriteTouchstoneTwoPort(const std::string& AFileName, const TTwoPortData& AData, TTouchstoneFormat AFormat,
                            TTouchstoneVersion AVersion)
{
    WriteFileAtomic(AFileName, TouchstoneTwoPortText(AData, LocalNow(), AFormat, AVersion));
}

namespace {

// Longer lines are refused: no Touchstone line needs more, and it bounds what one line costs.
constexpr std::size_t MaxLineLength = 65536;

enum class TDataFormat { dfMA, dfDB, dfRI };

// Turns lines into points. Every refusal names the file and the line.
class TTouchstoneParser {
public:
    TTouchstoneParser(const std::string& AFileName, TTwoPortData* ATwoPort = nullptr,
                      std::vector<std::string>* ANotes = nullptr)
        : FFileName(AFileName), FTwoPort(ATwoPort), FNotes(ANotes)
    {
        FPoints.reserve(100);  // doubles as it fills
        const std::string upper = UpperCase(ExtractFileName(AFileName));
        FTwoPortByName = upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".S2P") == 0;
        FOnePortByName = upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".S1P") == 0;
    }

    void Line(std::string_view ALine);
    [[noreturn]] void LineTooLong()
    {
        ++FLineNo;
        throw ETouchstoneError(Where("Syntax error") + ": longer than " + std::to_string(MaxLineLength) +
                               " characters");
    }
    // Hands the points over: impedances of a one-port file, S21 of a two-port file.
    void Finish(TScanArray& AReflection, TScanArray& ATransmission);

private:
    const std::string& FFileName;
    TTwoPortData* FTwoPort;  // the four parameters of a two-port file, when wanted
    std::vector<std::string>* FNotes;  // what was skipped, when wanted
    TTwoPortData FFour;
    // Version 2.0: the keywords read so far, and where the lines stand.
    enum class TSection { sHeader, sInformation, sNetwork, sNoise, sEnded };
    enum class TMatrix { mFull, mLower, mUpper };
    bool FVersion2 = false;
    TSection FSection = TSection::sHeader;
    int FPorts = 0;
    int FTwoPortOrder = 0;  // 0 not given, 12 for 12_21, 21 for 21_12
    TMatrix FMatrix = TMatrix::mFull;
    std::int64_t FDeclaredFrequencies = -1;
    std::vector<double> FReferences;  // [Reference], possibly over several lines
    bool FReferencePending = false;
    std::size_t FTokensPerRow = 0;
    int FEndLine = 0;
    int FLineNo = 0;
    bool FOptionsSeen = false;
    bool FDataSeen = false;
    bool FTwoPortByName = false;
    bool FOnePortByName = false;
    // Defaults of a file without an option line: GHz, S parameters, magnitude/angle, 50 Ω.
    double FFactor = 1e9;
    TDataFormat FFormat = TDataFormat::dfMA;
    double FResistance = 50.0;
    std::size_t FRecordSize = 0;  // 3 (one-port) or 9 (two-port) once the first data line is seen
    std::vector<std::string> FRecord;
    int FRecordLine = 0;  // where the record being collected started
    TScanArray FPoints;

    std::string Where(const std::string& AWhat) const
    {
        return AWhat + " in " + ExtractFileName(FFileName) + " on line " + std::to_string(FLineNo);
    }
    std::string Where() const { return " in " + ExtractFileName(FFileName) + " on line " + std::to_string(FLineNo); }
    [[noreturn]] void SyntaxError() const { SyntaxError(FLineNo); }
    [[noreturn]] void SyntaxError(int ALine) const
    {
        throw ETouchstoneError("Syntax error in " + ExtractFileName(FFileName) + " on line " + std::to_string(ALine));
    }

    void Options(std::string_view ALine);
    void Keyword(std::string_view ALine);
    void Version2Line(std::string_view ALine);
    void ReferenceValues(const std::vector<std::string>& AFields);
    void NetworkRow(const std::vector<std::string>& AFields);
    void CheckFrequencyCount(int ALine) const;
    void Keep(std::int64_t AFreq, TComplex AS11, TComplex AS21, TComplex AS12, TComplex AS22)
    {
        FFour.S11.push_back(TScanPoint{AFreq, AS11, 0.0f});
        FFour.S21.push_back(TScanPoint{AFreq, AS21, 0.0f});
        FFour.S12.push_back(TScanPoint{AFreq, AS12, 0.0f});
        FFour.S22.push_back(TScanPoint{AFreq, AS22, 0.0f});
    }
    void Record(const std::vector<std::string>& AFields);
    double Number(const std::string& AField) const;
    float Single(const std::string& AField) const;
    std::complex<double> Pair(const std::string& AFirst, const std::string& ASecond) const;
    TComplex SinglePair(const std::string& AFirst, const std::string& ASecond) const;
};

void TTouchstoneParser::Line(std::string_view ALine)
{
    ++FLineNo;
    // Some tools start the file with a UTF-8 byte-order mark.
    if (FLineNo == 1 && ALine.substr(0, 3) == "\xEF\xBB\xBF")
        ALine.remove_prefix(3);
    const std::size_t bang = ALine.find('!');
    if (bang != std::string_view::npos)
        ALine = ALine.substr(0, bang);
    if (TrimBlanks(ALine).empty())
        return;
    if (FVersion2) {
        Version2Line(ALine);
        return;
    }
    if (TrimBlanks(ALine).front() == '[') {
        Keyword(ALine);  // [Version] 2.0 switches to the keywords; any other is refused here
        return;
    }
    if (ALine.front() == '#') {
        Options(ALine.substr(1));
        return;
    }

    std::vector<std::string> fields = SplitFields(ALine);
    if (FRecordSize == 0) {
        // The first data line tells a one-port file from a two-port one, unless the name does;
        // only a two-port row may go on over further lines.
        if (FTwoPortByName)
            FRecordSize = 9;
        else if (fields.size() == 3)
            FRecordSize = 3;
        else if (fields.size() == 9 || !FOnePortByName)
            FRecordSize = 9;
        else
            SyntaxError();
    }
    if (FRecord.size() + fields.size() > FRecordSize || (FRecordSize == 3 && fields.size() != 3))
        SyntaxError();
    // A two-port row over several lines: the frequency and whole pairs on its first line, whole
    // pairs on the next. Rows of three fields (a one-port file named .s2p) would otherwise be
    // taken three by three as one two-port row.
    if (FRecordSize == 9 && (fields.size() % 2 == 0) == FRecord.empty())
        throw ETouchstoneError(Where("Syntax error") + ": " + std::to_string(fields.size()) +
                               " fields do not fit the rows of a two-port file (nine fields, a row may go on " +
                               "over lines of whole pairs); is it a one-port file?");
    FDataSeen = true;
    if (FRecord.empty() && fields.size() == FRecordSize) {
        Record(fields);  // the usual case: one row, one line
        return;
    }
    if (FRecord.empty())
        FRecordLine = FLineNo;
    for (std::string& f : fields)
        FRecord.push_back(std::move(f));
    if (FRecord.size() == FRecordSize) {
        Record(FRecord);
        FRecord.clear();
    }
}

// "# [unit] [parameter] [format] [R value]" in any order and any case; what is left out keeps
// its default. Only S parameters are read.
void TTouchstoneParser::Options(std::string_view ALine)
{
    if (FOptionsSeen || FDataSeen)
        SyntaxError();
    FOptionsSeen = true;
    const std::vector<std::string> tokens = SplitFields(UpperCase(ALine));
    bool unit = false, param = false, format = false, resistance = false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        bool* seen = nullptr;
        if (t == "HZ" || t == "KHZ" || t == "MHZ" || t == "GHZ") {
            seen = &unit;
            FFactor = t == "GHZ" ? 1e9 : t == "MHZ" ? 1e6 : t == "KHZ" ? 1e3 : 1.0;
        } else if (t == "S" || t == "Y" || t == "Z" || t == "H" || t == "G") {
            seen = &param;
            if (t != "S")
                throw ETouchstoneError("Unsupported options in " + ExtractFileName(FFileName) + " on line " +
                                       std::to_string(FLineNo) + ", must be S parameters");
        } else if (t == "MA" || t == "DB" || t == "RI") {
            seen = &format;
            FFormat = t == "MA" ? TDataFormat::dfMA : t == "DB" ? TDataFormat::dfDB : TDataFormat::dfRI;
        } else if (t == "R") {
            seen = &resistance;
            // Any positive resistance: the data are converted to the 50 Ω every result uses.
            double r = 0.0;
            if (i + 1 >= tokens.size() || !TryStrToFloat(tokens[i + 1], r) || !(r > 0.0) || r > 1e30)
                SyntaxError();
            FResistance = r;
            ++i;
        } else {
            SyntaxError();
        }
        if (*seen)
            SyntaxError();
        *seen = true;
    }
}

double TTouchstoneParser::Number(const std::string& AField) const
{
    try {
        return StrToFloat(AField);
    } catch (const EConvertError& e) {
        throw EConvertError(e.what() + Where());
    }
}

float TTouchstoneParser::Single(const std::string& AField) const
{
    const float f = static_cast<float>(Number(AField));
    if (!std::isfinite(f))
        throw EMathError(TMathFault::mfOverflow, "'" + AField + "'" + Where());
    return f;
}

// The quarter turns exactly: a short (-1 at 180°) reads back as -1 + j0, not with a 1e-16 left.
std::complex<double> PolarDegrees(double AMag, double ADeg)
{
    const double d = std::remainder(ADeg, 360.0);
    if (d == 0.0)
        return {AMag, 0.0};
    if (d == 90.0)
        return {0.0, AMag};
    if (d == -90.0)
        return {0.0, -AMag};
    if (d == 180.0 || d == -180.0)
        return {-AMag, 0.0};
    return std::polar(AMag, d * DegToRad);
}

// No instrument measures a parameter above +120 dB, and beyond about +140 dB a reflection no
// longer survives its impedance in Single (it reads as -50 Ω, an infinite reflection): refused
// here, where the file and the line can be named, rather than as a bare fault further on.
constexpr double MaxMagnitude = 1e6;
constexpr const char* TooLargeText = " is a magnitude above 1e6 (+120 dB), which no measurement has";

// One parameter from its two fields in the file's format, in double: the Single it becomes is
// rounded once, so a file written with 9 digits gives back the value it was written from.
std::complex<double> TTouchstoneParser::Pair(const std::string& AFirst, const std::string& ASecond) const
{
    if (FFormat == TDataFormat::dfRI) {
        const std::complex<double> v(Single(AFirst), Single(ASecond));
        if (std::abs(v) > MaxMagnitude)
            throw ETouchstoneError("'" + AFirst + " " + ASecond + "'" + Where() + TooLargeText);
        return v;
    }
    double mag = 0.0;
    if (FFormat == TDataFormat::dfMA) {
        mag = Number(AFirst);
        if (!(mag >= 0.0))
            SyntaxError();
        if (!std::isfinite(static_cast<float>(mag)))
            throw EMathError(TMathFault::mfOverflow, "'" + AFirst + "'" + Where());
    } else {
        const double db = Number(AFirst);
        mag = std::pow(10.0, db / 20.0);
        if (!std::isfinite(static_cast<float>(mag)))
            throw EMathError(TMathFault::mfOverflow, "'" + AFirst + "'" + Where());
    }
    if (mag > MaxMagnitude)
        throw ETouchstoneError("'" + AFirst + "'" + Where() + TooLargeText);
    const double deg = Number(ASecond);
    if (!std::isfinite(static_cast<float>(deg)))
        throw EMathError(TMathFault::mfOverflow, "'" + ASecond + "'" + Where());
    return PolarDegrees(mag, deg);
}

TComplex TTouchstoneParser::SinglePair(const std::string& AFirst, const std::string& ASecond) const
{
    const std::complex<double> v = Pair(AFirst, ASecond);
    return TComplex(ToSingle(v.real()), ToSingle(v.imag()));
}

void TTouchstoneParser::Record(const std::vector<std::string>& AFields)
{
    const std::vector<std::string>& f = AFields;
    const double freqInFile = Number(f[0]);
    if (freqInFile < 0.0)
        SyntaxError();
    const double freq = std::nearbyint(freqInFile * FFactor);
    if (!(freq <= double(MaxFileFrequency)))
        throw std::range_error("Frequency '" + f[0] + "' out of range" + Where());
    TScanPoint p;
    p.Freq = static_cast<std::int64_t>(freq);
    // In increasing order, as the format wants: the same data must never give a different
    // circuit because its rows came in another order.
    if (!FPoints.empty() && p.Freq <= FPoints.back().Freq)
        throw ETouchstoneError("Frequencies are not increasing in " + ExtractFileName(FFileName) + " on line " +
                               std::to_string(FLineNo));
    try {
        if (FRecordSize == 3) {
            p.Value = ImpedanceFromGamma(SinglePair(f[1], f[2]), static_cast<float>(FResistance));
        } else if (FResistance == 50.0 && !FTwoPort) {
            p.Value = SinglePair(f[3], f[4]);  // S11, S12 and S22 are not wanted
        } else if (FResistance == 50.0) {
            p.Value = SinglePair(f[3], f[4]);
            Keep(p.Freq, SinglePair(f[1], f[2]), p.Value, SinglePair(f[5], f[6]), SinglePair(f[7], f[8]));
        } else {
            // The four parameters against 50 Ω from those against R:
            // S' = (S - rI)(I - rS)^-1 with r = (50 - R) / (50 + R).
            const std::complex<double> s11 = Pair(f[1], f[2]), s21 = Pair(f[3], f[4]);
            const std::complex<double> s12 = Pair(f[5], f[6]), s22 = Pair(f[7], f[8]);
            const double r = (50.0 - FResistance) / (50.0 + FResistance);
            const std::complex<double> den = (1.0 - r * s11) * (1.0 - r * s22) - r * r * s12 * s21;
            if (den == 0.0)
                RaiseMathError(TMathFault::mfZeroDivide);
            const auto single = [](std::complex<double> v) { return TComplex(ToSingle(v.real()), ToSingle(v.imag())); };
            p.Value = single(s21 * (1.0 - r * r) / den);
            if (FTwoPort)
                Keep(p.Freq, single(((s11 - r) * (1.0 - r * s22) + r * s12 * s21) / den), p.Value,
                     single(s12 * (1.0 - r * r) / den), single(((s22 - r) * (1.0 - r * s11) + r * s12 * s21) / den));
        }
    } catch (const EMathError& e) {
        if (std::string_view(e.what()).find(" in ") != std::string_view::npos)
            throw;  // already names the field
        throw EMathError(e.Fault(), ExtractFileName(FFileName) + " on line " + std::to_string(FLineNo));
    }
    FPoints.push_back(p);
}

namespace {

// A keyword line split: the name between the brackets in upper case with single blanks, and
// what follows it (comments already gone).
bool SplitKeyword(std::string_view ALine, std::string& AName, std::string_view& AArgument)
{
    const std::string_view t = TrimBlanks(ALine);
    const std::size_t close = t.find(']');
    if (t.empty() || t.front() != '[' || close == std::string_view::npos)
        return false;
    AName.clear();
    for (const char c : UpperCase(t.substr(1, close - 1))) {
        if (IsBlank(c)) {
            if (!AName.empty() && AName.back() != ' ')
                AName += ' ';
        } else {
            AName += c;
        }
    }
    if (!AName.empty() && AName.back() == ' ')
        AName.pop_back();
    AArgument = TrimBlanks(t.substr(close + 1));
    return true;
}

}  // namespace

void TTouchstoneParser::Keyword(std::string_view ALine)
{
    std::string name;
    std::string_view arg;
    if (!SplitKeyword(ALine, name, arg))
        SyntaxError();
    if (name != "VERSION")
        throw ETouchstoneError(Where("Syntax error") + ": [" + name + "] needs [Version] 2.0 before it");
    if (FDataSeen)
        throw ETouchstoneError(Where("Syntax error") + ": [Version] after the data");
    double version = 0.0;
    if (!TryStrToFloat(arg, version))
        SyntaxError();
    // 2.1 only adds keywords, which are refused by name when they come.
    if (!(version >= 2.0 && version < 3.0))
        throw ETouchstoneError(Where("Unsupported Touchstone version " + std::string(arg)) +
                               ": versions 1 and 2 are read");
    FVersion2 = true;
}

void TTouchstoneParser::ReferenceValues(const std::vector<std::string>& AFields)
{
    for (const std::string& f : AFields) {
        double r = 0.0;
        if (!TryStrToFloat(f, r) || !(r > 0.0) || r > 1e30)
            throw ETouchstoneError(Where("Syntax error") + ": '" + f + "' is not a reference resistance");
        if (FReferences.size() == std::size_t(FPorts))
            throw ETouchstoneError(Where("Syntax error") + ": [Reference] has more values than ports");
        FReferences.push_back(r);
    }
    FReferencePending = FReferences.size() < std::size_t(FPorts);
    if (FReferencePending)
        return;
    for (const double r : FReferences)
        if (r != FReferences.front()) {
            std::string values;
            for (const double v : FReferences) {
                char buf[32];
                const auto res = std::to_chars(buf, buf + sizeof buf, v);  // shortest form, '.' always
                values += (values.empty() ? "" : ", ") + std::string(buf, res.ptr);
            }
            throw ETouchstoneError("Unsupported [Reference] in " + ExtractFileName(FFileName) + " on line " +
                                   std::to_string(FLineNo) + ": ports with different references (" + values +
                                   " ohms) are not converted");
        }
    FResistance = FReferences.front();  // converted to 50 Ω as the option line's R is
}

void TTouchstoneParser::CheckFrequencyCount(int ALine) const
{
    if (FDeclaredFrequencies >= 0 && std::int64_t(FPoints.size()) != FDeclaredFrequencies)
        throw ETouchstoneError("[Number of Frequencies] " + std::to_string(FDeclaredFrequencies) + " but " +
                               std::to_string(FPoints.size()) + " in the data of " + ExtractFileName(FFileName) +
                               " on line " + std::to_string(ALine));
}

// A version 2.0 line after [Version]: a keyword, the option line, or values.
void TTouchstoneParser::Version2Line(std::string_view ALine)
{
    if (FSection == TSection::sEnded)
        return;  // nothing after [End] belongs to the data
    std::string name;
    std::string_view arg;
    if (SplitKeyword(ALine, name, arg)) {
        if (FSection == TSection::sInformation) {
            if (name == "END INFORMATION")
                FSection = TSection::sHeader;
            return;
        }
        if (FReferencePending)
            throw ETouchstoneError(Where("Syntax error") + ": [Reference] needs one value per port");
        if (!FRecord.empty())
            SyntaxError(FRecordLine);  // a row that never ended
        const std::string upperArg = UpperCase(arg);
        const bool inHeader = FSection == TSection::sHeader;
        const auto wholeNumber = [&](std::int64_t AMin) {
            std::int64_t v = 0;
            const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), v);
            if (ec != std::errc() || end != arg.data() + arg.size() || v < AMin)
                throw ETouchstoneError(Where("Syntax error") + ": [" + name + "] needs a whole number");
            return v;
        };
        if (name == "VERSION") {
            throw ETouchstoneError(Where("Syntax error") + ": [Version] twice");
        } else if (name == "NUMBER OF PORTS" && inHeader && FPorts == 0) {
            const std::int64_t n = wholeNumber(1);
            if (n > 2)
                throw ETouchstoneError("Unsupported number of ports in " + ExtractFileName(FFileName) + " on line " +
                                       std::to_string(FLineNo) + ": " + std::to_string(n) +
                                       " ports (one- and two-port files are read)");
            FPorts = int(n);
        } else if (name == "TWO-PORT DATA ORDER" && inHeader) {
            if (upperArg == "12_21")
                FTwoPortOrder = 12;
            else if (upperArg == "21_12")
                FTwoPortOrder = 21;
            else
                throw ETouchstoneError(Where("Syntax error") + ": [Two-Port Data Order] is 12_21 or 21_12");
        } else if (name == "NUMBER OF FREQUENCIES" && inHeader) {
            FDeclaredFrequencies = wholeNumber(0);  // 0: a file of no data, as an empty sweep is written
        } else if (name == "NUMBER OF NOISE FREQUENCIES" && FSection != TSection::sNoise) {
            wholeNumber(1);
        } else if (name == "REFERENCE" && inHeader) {
            if (FPorts == 0)
                throw ETouchstoneError(Where("Syntax error") + ": [Reference] before [Number of Ports]");
            FReferences.clear();
            ReferenceValues(SplitFields(arg));
        } else if (name == "MATRIX FORMAT" && inHeader) {
            if (upperArg == "FULL")
                FMatrix = TMatrix::mFull;
            else if (upperArg == "LOWER")
                FMatrix = TMatrix::mLower;
            else if (upperArg == "UPPER")
                FMatrix = TMatrix::mUpper;
            else
                throw ETouchstoneError(Where("Syntax error") + ": [Matrix Format] is Full, Lower or Upper");
        } else if (name == "MIXED-MODE ORDER") {
            throw ETouchstoneError("Unsupported mixed-mode data in " + ExtractFileName(FFileName) + " on line " +
                                   std::to_string(FLineNo) + ": only single-ended S parameters are read");
        } else if (name == "BEGIN INFORMATION" && inHeader) {
            FSection = TSection::sInformation;
        } else if (name == "NETWORK DATA" && inHeader) {
            if (FPorts == 0)
                throw ETouchstoneError(Where("Syntax error") + ": [Network Data] without [Number of Ports]");
            if (FPorts == 2 && FTwoPortOrder == 0)
                throw ETouchstoneError(Where("Syntax error") + ": a two-port file needs [Two-Port Data Order]");
            if (FDeclaredFrequencies < 0)
                throw ETouchstoneError(Where("Syntax error") + ": [Network Data] without [Number of Frequencies]");
            FRecordSize = FPorts == 1 ? 3 : 9;
            FTokensPerRow = FPorts == 1 ? 3 : FMatrix == TMatrix::mFull ? 9 : 7;
            FSection = TSection::sNetwork;
        } else if (name == "NOISE DATA" && FSection == TSection::sNetwork) {
            CheckFrequencyCount(FLineNo);
            FSection = TSection::sNoise;
            if (FNotes)
                FNotes->push_back("The noise data of " + ExtractFileName(FFileName) + " (from line " +
                                  std::to_string(FLineNo) + ") were skipped: only S parameters are read");
        } else if (name == "END" && (FSection == TSection::sNetwork || FSection == TSection::sNoise)) {
            CheckFrequencyCount(FLineNo);
            FSection = TSection::sEnded;
        } else if (name == "END" || name == "NETWORK DATA" || name == "NOISE DATA" || name == "NUMBER OF PORTS" ||
                   name == "TWO-PORT DATA ORDER" || name == "NUMBER OF FREQUENCIES" || name == "REFERENCE" ||
                   name == "MATRIX FORMAT" || name == "BEGIN INFORMATION" || name == "NUMBER OF NOISE FREQUENCIES") {
            throw ETouchstoneError(Where("Syntax error") + ": [" + name + "] out of place");
        } else {
            throw ETouchstoneError(Where("Unsupported keyword [" + name + "]"));
        }
        return;
    }
    if (FSection == TSection::sInformation || FSection == TSection::sNoise)
        return;
    if (TrimBlanks(ALine).front() == '#') {
        if (FSection != TSection::sHeader)
            SyntaxError();
        Options(TrimBlanks(ALine).substr(1));
        return;
    }
    const std::vector<std::string> fields = SplitFields(ALine);
    if (FReferencePending) {
        ReferenceValues(fields);  // [Reference] goes on over this line
        return;
    }
    if (FSection != TSection::sNetwork)
        throw ETouchstoneError(Where("Syntax error") + ": values before [Network Data]");
    FDataSeen = true;
    // Values are taken one by one: a row may be split between lines anywhere.
    for (const std::string& f : fields) {
        if (FRecord.empty())
            FRecordLine = FLineNo;
        FRecord.push_back(f);
        if (FRecord.size() == FTokensPerRow) {
            NetworkRow(FRecord);
            FRecord.clear();
        }
    }
}

// One row of [Network Data] into the rows of version 1: the frequency and the pairs of S11, S21,
// S12 and S22.
void TTouchstoneParser::NetworkRow(const std::vector<std::string>& AFields)
{
    if (std::int64_t(FPoints.size()) == FDeclaredFrequencies)
        throw ETouchstoneError("More rows than [Number of Frequencies] " + std::to_string(FDeclaredFrequencies) +
                               " in " + ExtractFileName(FFileName) + " on line " + std::to_string(FRecordLine));
    if (FPorts == 1) {
        Record(AFields);
        return;
    }
    const std::vector<std::string>& f = AFields;
    // The pairs in the file's order: Full 12_21 is S11 S12 S21 S22, Full 21_12 S11 S21 S12 S22,
    // Lower S11 S21 S22 and Upper S11 S12 S22 (the other half mirrors them).
    std::size_t s21 = 3, s12 = 5, s22 = 7;
    if (FMatrix == TMatrix::mFull && FTwoPortOrder == 12)
        std::swap(s21, s12);
    else if (FMatrix != TMatrix::mFull)
        s21 = s12 = 3, s22 = 5;
    Record({f[0], f[1], f[2], f[s21], f[s21 + 1], f[s12], f[s12 + 1], f[s22], f[s22 + 1]});
}

void TTouchstoneParser::Finish(TScanArray& AReflection, TScanArray& ATransmission)
{
    if (!FRecord.empty())
        SyntaxError(FRecordLine);  // a two-port row that never ended
    if (FVersion2) {
        if (FSection == TSection::sInformation)
            throw ETouchstoneError(Where("[Begin Information] without [End Information]"));
        if (FSection == TSection::sNetwork || FSection == TSection::sNoise)
            CheckFrequencyCount(FLineNo);  // a file without [End]: its last line
    }
    FPoints.shrink_to_fit();
    if (FTwoPort) {
        for (TScanArray* a : {&FFour.S11, &FFour.S21, &FFour.S12, &FFour.S22})
            a->shrink_to_fit();
        *FTwoPort = std::move(FFour);
    }
    if (FRecordSize == 3) {
        AReflection = std::move(FPoints);
        ATransmission.clear();
    } else {
        ATransmission = std::move(FPoints);
        AReflection.clear();
    }
}

// Cuts text that arrives in pieces into lines ending at CR LF, LF or CR. A line within one
// piece is passed on where it lies; only a line split between pieces is copied.
class TLineSplitter {
public:
    explicit TLineSplitter(TTouchstoneParser& AParser) : FParser(AParser) {}

    void Feed(std::string_view AText)
    {
        std::size_t p = 0;
        if (FAfterCR && !AText.empty()) {
            FAfterCR = false;
            if (AText[0] == '\n')
                p = 1;
        }
        while (p < AText.size()) {
            std::size_t e = p;
            while (e < AText.size() && AText[e] != '\r' && AText[e] != '\n')
                ++e;
            if (e == AText.size())
                e = std::string_view::npos;
            const std::string_view part = AText.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p);
            if (FCarry.size() + part.size() > MaxLineLength)
                FParser.LineTooLong();
            if (e == std::string_view::npos) {
                FCarry.append(part);
                FPending = true;
                return;
            }
            if (FPending) {
                FCarry.append(part);
                FParser.Line(FCarry);
                FCarry.clear();
                FPending = false;
            } else {
                FParser.Line(part);
            }
            p = e + 1;
            if (AText[e] == '\r') {
                if (p == AText.size())
                    FAfterCR = true;
                else if (AText[p] == '\n')
                    ++p;
            }
        }
    }

    void End()
    {
        if (FPending)
            FParser.Line(FCarry);
        FCarry.clear();
        FPending = false;
    }

private:
    TTouchstoneParser& FParser;
    std::string FCarry;
    bool FPending = false;
    bool FAfterCR = false;
};

}  // namespace

namespace {

void ReadFile(const std::string& AFileName, TScanArray& AReflection, TScanArray& ATransmission,
              TTwoPortData* ATwoPort, std::vector<std::string>* ANotes = nullptr)
{
    // Read in pieces, so that memory stays near the size of the points kept whatever the file;
    // only a regular file, so that a FIFO or a device can neither block nor run without end.
    std::error_code ec;
    if (std::filesystem::is_directory(AFileName, ec))
        throw EFileError("Cannot open file \"" + AFileName + "\". " + std::strerror(EISDIR));
    TInputFile file(AFileName, MaxTouchstoneFileBytes);
    TTouchstoneParser parser(AFileName, ATwoPort, ANotes);
    TLineSplitter lines(parser);
    std::vector<char> buf(65536);
    while (const std::size_t n = file.Read(buf.data(), buf.size()))
        lines.Feed(std::string_view(buf.data(), n));
    lines.End();
    parser.Finish(AReflection, ATransmission);
}

TTouchstoneData Checked(TTouchstoneData AData, const std::string& AFileName)
{
    if (AData.Reflection.empty() && AData.Transmission.empty())
        throw ENoTouchstoneData("The file " + ExtractFileName(AFileName) + " holds no data");
    return AData;
}

}  // namespace

void ReadTouchstoneFile(const std::string& AFileName, TScanArray& AReflection, TScanArray& ATransmission)
{
    ReadFile(AFileName, AReflection, ATransmission, nullptr);
}

void ReadTouchstoneText(std::string_view AText, const std::string& AFileName, TScanArray& AReflection,
                        TScanArray& ATransmission)
{
    TTouchstoneParser parser(AFileName);
    TLineSplitter lines(parser);
    lines.Feed(AText);
    lines.End();
    parser.Finish(AReflection, ATransmission);
}

TTouchstoneData ReadTouchstoneData(const std::string& AFileName)
{
    TTouchstoneData d;
    ReadFile(AFileName, d.Reflection, d.Transmission, &d.TwoPort, &d.Notes);
    return Checked(std::move(d), AFileName);
}

TTouchstoneData ReadTouchstoneDataText(std::string_view AText, const std::string& AFileName)
{
    TTouchstoneData d;
    TTouchstoneParser parser(AFileName, &d.TwoPort, &d.Notes);
    TLineSplitter lines(parser);
    lines.Feed(AText);
    lines.End();
    parser.Finish(d.Reflection, d.Transmission);
    return Checked(std::move(d), AFileName);
}

}  // namespace orvalis
