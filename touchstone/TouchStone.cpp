#include "touchstone/TouchStone.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <vector>

#include "core/Impedance.h"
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

namespace {

// Longer lines are refused: no Touchstone line needs more, and it bounds what one line costs.
constexpr std::size_t MaxLineLength = 65536;

enum class TDataFormat { dfMA, dfDB, dfRI };

std::complex<double> ToDouble(TComplex A)
{
    return {A.Re, A.Im};
}

// Turns lines into points. Every refusal names the file and the line.
class TTouchstoneParser {
public:
    explicit TTouchstoneParser(const std::string& AFileName) : FFileName(AFileName)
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
    void Record(const std::vector<std::string>& AFields);
    double Number(const std::string& AField) const;
    float Single(const std::string& AField) const;
    TComplex Pair(const std::string& AFirst, const std::string& ASecond) const;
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

// One parameter from its two fields in the file's format.
TComplex TTouchstoneParser::Pair(const std::string& AFirst, const std::string& ASecond) const
{
    if (FFormat == TDataFormat::dfRI)
        return TComplex(Single(AFirst), Single(ASecond));
    float mag = 0.0f;
    if (FFormat == TDataFormat::dfMA) {
        mag = Single(AFirst);
        if (mag < 0.0f)
            SyntaxError();
    } else {
        const double db = Number(AFirst);
        mag = static_cast<float>(std::pow(10.0, db / 20.0));
        if (!std::isfinite(mag))
            throw EMathError(TMathFault::mfOverflow, "'" + AFirst + "'" + Where());
    }
    const float deg = Single(ASecond);
    const float ang = ToSingle(double(deg) * DegToRad);
    return CPolar(mag, ang);
}

void TTouchstoneParser::Record(const std::vector<std::string>& AFields)
{
    const std::vector<std::string>& f = AFields;
    const double freqInFile = Number(f[0]);
    if (freqInFile < 0.0)
        SyntaxError();
    const double freq = std::nearbyint(freqInFile * FFactor);
    if (!(freq <= 2147483647.0))
        throw std::range_error("Frequency '" + f[0] + "' out of range" + Where());
    TScanPoint p;
    p.Freq = static_cast<std::int32_t>(freq);
    // In increasing order, as the format wants: the same data must never give a different
    // circuit because its rows came in another order.
    if (!FPoints.empty() && p.Freq <= FPoints.back().Freq)
        throw ETouchstoneError("Frequencies are not increasing in " + ExtractFileName(FFileName) + " on line " +
                               std::to_string(FLineNo));
    try {
        if (FRecordSize == 3) {
            p.Value = ImpedanceFromGamma(Pair(f[1], f[2]), static_cast<float>(FResistance));
        } else if (FResistance == 50.0) {
            p.Value = Pair(f[3], f[4]);  // S11, S12 and S22 are not needed
        } else {
            // S21 against 50 Ω from the four parameters against R:
            // S' = (S - rI)(I - rS)^-1 with r = (50 - R) / (50 + R).
            const std::complex<double> s11 = ToDouble(Pair(f[1], f[2])), s21 = ToDouble(Pair(f[3], f[4]));
            const std::complex<double> s12 = ToDouble(Pair(f[5], f[6])), s22 = ToDouble(Pair(f[7], f[8]));
            const double r = (50.0 - FResistance) / (50.0 + FResistance);
            const std::complex<double> den = (1.0 - r * s11) * (1.0 - r * s22) - r * r * s12 * s21;
            if (den == 0.0)
                RaiseMathError(TMathFault::mfZeroDivide);
            const std::complex<double> v = s21 * (1.0 - r * r) / den;
            p.Value = TComplex(ToSingle(v.real()), ToSingle(v.imag()));
        }
    } catch (const EMathError& e) {
        if (std::string_view(e.what()).find(" in ") != std::string_view::npos)
            throw;  // already names the field
        throw EMathError(e.Fault(), ExtractFileName(FFileName) + " on line " + std::to_string(FLineNo));
    }
    FPoints.push_back(p);
}

void TTouchstoneParser::Finish(TScanArray& AReflection, TScanArray& ATransmission)
{
    if (!FRecord.empty())
        SyntaxError(FRecordLine);  // a two-port row that never ended
    FPoints.shrink_to_fit();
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

void ReadTouchstoneFile(const std::string& AFileName, TScanArray& AReflection, TScanArray& ATransmission)
{
    // Read in pieces, so that memory stays near the size of the points kept whatever the file.
    std::error_code ec;
    if (std::filesystem::is_directory(AFileName, ec))
        throw EFileError("Cannot open file \"" + AFileName + "\". " + std::strerror(EISDIR));
    const int fd = ::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFileError("Cannot open file \"" + AFileName + "\". " + std::strerror(errno));
    struct TCloser {
        int Fd;
        ~TCloser() { ::close(Fd); }
    } closer{fd};
    TTouchstoneParser parser(AFileName);
    TLineSplitter lines(parser);
    std::vector<char> buf(65536);
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw EFileError("Cannot read file \"" + AFileName + "\". " + std::strerror(errno));
        }
        if (n == 0)
            break;
        lines.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    lines.End();
    parser.Finish(AReflection, ATransmission);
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
}  // namespace orvalis
