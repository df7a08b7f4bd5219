#include "calibration/Calibr.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <iterator>
#include <limits>
#include <optional>
#include <stdexcept>

#include "calibration/IniFile.h"
#include "core/Impedance.h"
#include "core/NumText.h"
#include "core/PathGuard.h"
#include "core/TextFile.h"

namespace orvalis {

namespace {

const char* const SettingsSection = "Settings";
struct TDataSection {
    const char* Name;
    TScanArray TCalibrationData::*Data;
};
const TDataSection DataSections[] = {
    {"Open", &TCalibrationData::DataO},
    {"Short", &TCalibrationData::DataS},
    {"Load", &TCalibrationData::DataL},
    {"Thru", &TCalibrationData::DataT},
};

// The fields of one data line: the text K=V with every '|' and then the first '=' taken as a
// line break. A break at the very end does not start another field.
std::vector<std::string_view> SplitPoint(std::string_view AText)
{
    std::vector<std::string_view> fields;
    fields.reserve(5);
    bool equalSeen = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < AText.size(); ++i) {
        const char c = AText[i];
        const bool brk = c == '|' || (c == '=' && !equalSeen);
        if (c == '=' && !equalSeen)
            equalSeen = true;
        if (brk) {
            fields.push_back(AText.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < AText.size())
        fields.push_back(AText.substr(start));
    return fields;
}

// A piece of a file quoted in a message: at most the first 80 characters, and control bytes
// shown as '?' (a NUL would end the message there, a line break would split it).
std::string Quote(std::string_view AText)
{
    constexpr std::size_t MaxChars = 80;
    std::string out = "'";
    std::size_t chars = 0;
    std::size_t i = 0;
    for (; i < AText.size(); ++i) {
        const auto c = static_cast<unsigned char>(AText[i]);
        const bool continuation = (c & 0xC0) == 0x80;  // of a UTF-8 character already counted
        if (!continuation && chars == MaxChars)
            break;
        if (!continuation)
            ++chars;
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    if (i < AText.size())
        out += "...";
    out += '\'';
    return out;
}

TScanPoint ParsePoint(const std::string& AKey, const std::string& AValue, const char* ASection,
                      const std::string& AFileName)
{
    std::string text;
    text.reserve(AKey.size() + 1 + AValue.size());
    text += AKey;
    text += '=';
    text += AValue;
    const std::vector<std::string_view> fields = SplitPoint(text);
    const auto where = [&] { return " (section " + std::string(ASection) + " of " + ExtractFileName(AFileName) + ")"; };
    if (fields.size() < 4)
        throw std::out_of_range("Line " + Quote(text) + " has " + std::to_string(fields.size()) +
                                " fields, four are needed" + where());
    TScanPoint p;
    std::int32_t freq = 0;  // a calibration holds the board's frequencies, within 32 bits
    if (!TryStrToInt(fields[0], freq))
        throw EConvertError(Quote(fields[0]) + " is not a valid integer value" + where());
    p.Freq = freq;
    double v[3];
    for (std::size_t k = 0; k < 3; ++k)
        if (!TryStrToFloat(fields[k + 1], v[k]))
            throw EConvertError(Quote(fields[k + 1]) + " is not a valid floating point value" + where());
    try {
        p.Value.Re = ToSingle(v[0]);
        p.Value.Im = ToSingle(v[1]);
        // The square of the deviation as written, rounded to Single once: "0.00001" is a
        // variance of 1e-10, not the square of the Single nearest 1e-5.
        p.Variance = ToSingle(v[2] * v[2]);
        return p;
    } catch (const EMathError& e) {
        throw EMathError(e.Fault(), Quote(text) + where());
    }
}

// A [Settings] value: a missing key keeps ADefault, anything present must be a whole number.
std::int32_t ReadSetting(const TIniFile& AIni, const char* AKey, std::int32_t ADefault, const std::string& AFileName)
{
    if (!AIni.ValueExists(SettingsSection, AKey))
        return ADefault;
    const std::string text = AIni.ReadString(SettingsSection, AKey);
    std::int32_t value = 0;
    if (!TryStrToInt(text, value))
        throw EConvertError(std::string(AKey) + "=" + Quote(text) + " in [Settings] of " + ExtractFileName(AFileName) +
                            " is not a whole number within 32 bits");
    return value;
}

void CheckSettingRange(const char* AKey, std::int32_t AValue, std::int32_t AMin, std::int32_t AMax, const char* AUnit,
                       const std::string& AFileName)
{
    if (AValue < AMin || AValue > AMax)
        throw std::out_of_range(std::string(AKey) + "=" + std::to_string(AValue) + " in [Settings] of " +
                                ExtractFileName(AFileName) + " is outside " + std::to_string(AMin) + " to " +
                                std::to_string(AMax) + AUnit);
}

// A standard belongs to the calibration only with the plan's points, all of them. The count is
// checked first: it needs no frequencies computed.
std::string StandardWhere(const char* ASection, const std::string& AFileName)
{
    return "[" + std::string(ASection) + "] of " + ExtractFileName(AFileName);
}

void CheckPointCount(const TScanArray& AData, std::int32_t APointCnt, const char* ASection,
                     const std::string& AFileName)
{
    if (AData.size() != static_cast<std::size_t>(APointCnt))
        throw std::out_of_range("The standard in " + StandardWhere(ASection, AFileName) + " has " +
                                std::to_string(AData.size()) + " points, the sweep plan (PointCnt) " +
                                std::to_string(APointCnt) + "; measure it again");
}

void CheckFrequencies(const TScanArray& AData, const std::vector<std::int32_t>& AFreqs, const char* ASection,
                      const std::string& AFileName)
{
    for (std::size_t i = 0; i < AData.size(); ++i) {
        if (AData[i].Freq != AFreqs[i])
            throw std::out_of_range("Point " + std::to_string(i + 1) + " of the standard in " +
                                    StandardWhere(ASection, AFileName) + " is at " + std::to_string(AData[i].Freq) +
                                    " Hz, the sweep plan puts it at " + std::to_string(AFreqs[i]) +
                                    " Hz; measure it again");
    }
}

bool SameName(std::string_view A, std::string_view B)
{
    return A.size() == B.size() && std::equal(A.begin(), A.end(), B.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::string PlanError(std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APointCnt)
{
    const auto range = " is outside " + PlanFreqText(MinPlanFreq) + " to " + PlanFreqText(MaxPlanFreq);
    if (AFreqB < MinPlanFreq || AFreqB > MaxPlanFreq)
        return "the start frequency " + PlanFreqText(AFreqB) + range;
    if (AFreqE < MinPlanFreq || AFreqE > MaxPlanFreq)
        return "the stop frequency " + PlanFreqText(AFreqE) + range;
    if (AFreqE <= AFreqB)
        return "the stop frequency " + PlanFreqText(AFreqE) + " is not above the start frequency " +
               PlanFreqText(AFreqB);
    if (APointCnt < MinPlanPoints)
        return "a sweep needs at least " + std::to_string(MinPlanPoints) + " points, not " + std::to_string(APointCnt);
    if (APointCnt > MaxPlanPoints)
        return "a sweep has at most " + std::to_string(MaxPlanPoints) + " points, not " + std::to_string(APointCnt);
    if (std::int64_t(APointCnt) > std::int64_t(AFreqE) - AFreqB + 1)
        return std::to_string(APointCnt) + " points do not fit between " + PlanFreqText(AFreqB) + " and " +
               PlanFreqText(AFreqE) + " (one point per hertz at most)";
    return {};
}

std::vector<std::int32_t> PlanFrequencies(std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APointCnt)
{
    if (const std::string why = PlanError(AFreqB, AFreqE, APointCnt); !why.empty())
        throw std::invalid_argument(why);
    // The engine's arithmetic exactly: extended precision, nearest hertz with halves to even.
    const long double step = static_cast<long double>(AFreqE - AFreqB) / static_cast<long double>(APointCnt - 1);
    std::vector<std::int32_t> freqs(static_cast<std::size_t>(APointCnt));
    for (std::int32_t i = 0; i < APointCnt; ++i)
        freqs[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(
            std::nearbyintl(static_cast<long double>(AFreqB) + step * static_cast<long double>(i)));
    return freqs;
}

bool IsCalibrationText(std::string_view AText)
{
    // Whatever precedes the first section would be lost when the file is written again.
    if (AText.substr(0, 3) == "\xEF\xBB\xBF")
        AText.remove_prefix(3);
    for (std::size_t pos = 0; pos < AText.size();) {
        std::size_t end = AText.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            end = AText.size();
        const std::string_view line = TrimBlanks(AText.substr(pos, end - pos));
        if (!line.empty() && line.front() == '[')
            break;
        if (!line.empty() && line.front() != ';')
            return false;
        pos = end + 1;
    }
    const TIniFile ini = TIniFile::FromText(AText);
    const std::vector<std::string> sections = ini.ReadSections();
    if (sections.empty())
        return false;
    for (const std::string& name : sections) {
        const bool known = SameName(name, SettingsSection) || SameName(name, KitSection) ||
                           std::any_of(std::begin(DataSections), std::end(DataSections),
                                       [&](const TDataSection& d) { return SameName(name, d.Name); });
        if (!known)
            return false;
    }
    for (const std::string& key : ini.ReadSectionKeys(SettingsSection)) {
        if (!SameName(key, "FreqB") && !SameName(key, "FreqE") && !SameName(key, "PointCnt") &&
            !SameName(key, "Attenuator") && !SameName(key, "Log"))
            return false;
    }
    return true;
}

TCalibrationData::TCalibrationData(TBeepProc ABeep) : FBeep(std::move(ABeep)) {}

void TCalibrationData::SetParams(std::int32_t AFreqB, std::int32_t AFreqE, std::int32_t APointCnt, bool AAtten)
{
    FreqB = AFreqB;
    FreqE = AFreqE;
    PointCnt = APointCnt;
    Atten = AAtten;
    Log = false;
    DataO.clear();
    DataS.clear();
    DataL.clear();
    DataT.clear();
    FileName.clear();
    Changed = false;
}

bool TCalibrationData::HasReflectionData() const
{
    return !DataO.empty() && !DataS.empty() && !DataL.empty();
}

bool TCalibrationData::HasTransmissionData() const
{
    return !TransmissionReference().empty();
}

bool TCalibrationData::MatchesPlan(const TScanArray& AData) const
{
    if (!Plan().Error().empty() || AData.size() != static_cast<std::size_t>(PointCnt))
        return false;
    const std::vector<std::int32_t> freqs = Plan().Frequencies();
    for (std::size_t i = 0; i < AData.size(); ++i)
        if (AData[i].Freq != freqs[i])
            return false;
    return true;
}

namespace {

using cd = std::complex<double>;

cd ToCd(TComplex A)
{
    return {A.Re, A.Im};
}

// The one-port error terms from three standards of known reflection: each reading obeys
// M = e00 + Γ M e11 - Γ Δ (Δ = e00 e11 - e01 e10), three linear equations in e00, e11 and Δ,
// solved by Cramer's rule in double.
struct TErrorTerms {
    cd E00, E11, Delta;
};

TErrorTerms SolveTerms(const cd (&AGamma)[3], const cd (&AReading)[3])
{
    cd a[3][3];
    cd b[3];
    for (int k = 0; k < 3; ++k) {
        a[k][0] = 1.0;
        a[k][1] = AGamma[k] * AReading[k];
        a[k][2] = -AGamma[k];
        b[k] = AReading[k];
    }
    const auto det = [](const cd(&m)[3][3]) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    };
    // Singular also when only rounding keeps it off zero: standards that read the same.
    double scale = 1.0;
    for (const auto& row : a)
        scale *= std::abs(row[0]) + std::abs(row[1]) + std::abs(row[2]);
    const cd d = det(a);
    if (!(std::abs(d) > 1e-9 * scale) || !std::isfinite(std::abs(d)))
        throw EMathError(TMathFault::mfInvalidOp, "standards that cannot be told apart");
    cd x[3];
    for (int c = 0; c < 3; ++c) {
        cd m[3][3];
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                m[r][k] = k == c ? b[r] : a[r][k];
        x[c] = det(m) / d;
    }
    return {x[0], x[1], x[2]};
}

// Γ = (M - e00) / (M e11 - Δ), returned as the impedance 50 (1 + Γ) / (1 - Γ) without forming
// Γ, so an open saturates instead of failing.
TComplex ImpedanceFromTerms(cd AM, const TErrorTerms& ATerms)
{
    const cd num = AM - ATerms.E00;
    const cd den = AM * ATerms.E11 - ATerms.Delta;
    return ImpedanceQuotient(double(ReferenceImpedance) * (den + num), den - num);
}

TComplex KitImpedance(cd AM, const cd (&AGamma)[3], const cd (&AReading)[3])
{
    return ImpedanceFromTerms(AM, SolveTerms(AGamma, AReading));
}

// The interval of calibrated frequencies holding AFreq: the index of its lower end and the
// fraction of the way to the upper one. std::out_of_range outside the calibrated range.
std::pair<std::size_t, double> Bracket(const TScanArray& ACalibrated, std::int64_t AFreq)
{
    if (ACalibrated.empty() || AFreq < ACalibrated.front().Freq || AFreq > ACalibrated.back().Freq)
        throw std::out_of_range(PlanFreqText(AFreq) + " is outside the calibrated range");
    const auto it = std::upper_bound(ACalibrated.begin(), ACalibrated.end(), AFreq,
                                     [](std::int64_t F, const TScanPoint& P) { return F < P.Freq; });
    const std::size_t hi =
        std::min<std::size_t>(static_cast<std::size_t>(it - ACalibrated.begin()), ACalibrated.size() - 1);
    const std::size_t lo = hi == 0 ? 0 : hi - 1;
    if (lo == hi || ACalibrated[hi].Freq == ACalibrated[lo].Freq)
        return {hi, 0.0};
    return {lo, double(AFreq - ACalibrated[lo].Freq) / double(ACalibrated[hi].Freq - ACalibrated[lo].Freq)};
}

// Corrects point by point: a point that cannot be corrected (an arithmetic fault, a standard
// without that point) reads 0 with a beep, and the others go on.
template <class TFunc>
void CorrectEachPoint(TScanArray& AData, const TBeepProc& ABeep, TFunc ACorrect)
{
    for (std::size_t i = 0; i < AData.size(); ++i) {
        try {
            ACorrect(i);
        } catch (const EMathError&) {
            AData[i].Value = TComplex(0.0f, 0.0f);
            Beep(ABeep);
        } catch (const std::out_of_range&) {
            AData[i].Value = TComplex(0.0f, 0.0f);
            Beep(ABeep);
        }
    }
}

}  // namespace

TScanArray TCalibrationData::CorrectReflectionData(const TScanArray& AData) const
{
    if (!Kit.IsIdeal())
        return CorrectWithKit(AData);
    TScanArray result(AData);
    CorrectEachPoint(result, FBeep, [&](std::size_t i) {
        const TComplex M = result[i].Value;
        const TComplex O = At(DataO, static_cast<std::int64_t>(i)).Value;
        const TComplex S = At(DataS, static_cast<std::int64_t>(i)).Value;
        const TComplex L = At(DataL, static_cast<std::int64_t>(i)).Value;
        try {
            // Z = 50 (O - L)(M - S) / ((L - S)(O - M)), every step rounded to Single in this order.
            const TComplex t1 = CSub(O, M);
            const TComplex t2 = CSub(L, S);
            const TComplex den = CMul(t2, t1);
            const TComplex t3 = CSub(M, S);
            const TComplex t4 = CMul(ReferenceImpedance, CSub(O, L));
            const TComplex num = CMul(t4, t3);
            result[i].Value = LimitImpedance(CDiv(num, den));
        } catch (const EMathError&) {
            // Too large for Single on the way (an open, O = M): the exact quotient, which
            // saturates, so an open stays an open. Only 0/0 has no impedance at all.
            const auto c = [](TComplex A) { return std::complex<double>(A.Re, A.Im); };
            result[i].Value = ImpedanceQuotient(double(ReferenceImpedance) * (c(O) - c(L)) * (c(M) - c(S)),
                                                (c(L) - c(S)) * (c(O) - c(M)));
        }
    });
    return result;
}

TScanArray TCalibrationData::CorrectWithKit(const TScanArray& AData) const
{
    TScanArray result(AData);
    CorrectEachPoint(result, FBeep, [&](std::size_t i) {
        const auto at = static_cast<std::int64_t>(i);
        const TScanPoint& o = At(DataO, at);
        const double f = o.Freq;
        const cd gamma[3] = {Kit.OpenGamma(f), Kit.ShortGamma(f), Kit.LoadGamma(f)};
        const cd reading[3] = {ToCd(o.Value), ToCd(At(DataS, at).Value), ToCd(At(DataL, at).Value)};
        result[i].Value = KitImpedance(ToCd(result[i].Value), gamma, reading);
    });
    return result;
}

TSweepPlan TCalibrationData::Plan() const
{
    return TSweepPlan{FreqB, FreqE, PointCnt, Log, Atten};
}

void TCalibrationData::SetPlan(const TSweepPlan& APlan)
{
    SetParams(APlan.FreqB, APlan.FreqE, APlan.PointCnt, APlan.Atten);
    Log = APlan.Log;
}

bool TCalibrationData::IsCalibrationPlan(const TSweepPlan& APlan) const
{
    return APlan.FreqB == FreqB && APlan.FreqE == FreqE && APlan.PointCnt == PointCnt && APlan.Log == Log;
}

std::string TCalibrationData::MeasurementPlanError(const TSweepPlan& APlan) const
{
    if (std::string why = APlan.Error(); !why.empty())
        return why;
    if (APlan.FreqB < FreqB || APlan.FreqE > FreqE)
        return "the plan " + PlanFreqText(APlan.FreqB) + " to " + PlanFreqText(APlan.FreqE) +
               " is outside the calibrated range " + PlanFreqText(FreqB) + " to " + PlanFreqText(FreqE) +
               "; calibrate over it, or choose a plan inside";
    return {};
}

namespace {

constexpr double TwoPi = 2.0 * 3.14159265358979323846;

// The electrical delay of a term given at increasing frequencies: the slope of its unwrapped
// phase, weighted by its magnitude (where it is small its phase says little). Unwrapped step by
// step against the delay found so far, so steps that grow along a logarithmic plan may turn
// by more than half a turn once the low, fine steps have told the delay.
double TermDelay(const std::vector<double>& AFreq, const std::vector<cd>& AValue)
{
    double sumWdf2 = 0.0, sumWdfTau = 0.0, tau = 0.0;
    for (std::size_t k = 1; k < AValue.size(); ++k) {
        const double df = AFreq[k] - AFreq[k - 1];
        const double w = std::abs(AValue[k]) * std::abs(AValue[k - 1]);
        if (!(df > 0.0) || !(w > 0.0) || !std::isfinite(w))
            continue;
        const double predicted = -TwoPi * df * tau;
        const double turn = predicted + std::arg(AValue[k] * std::conj(AValue[k - 1]) * std::polar(1.0, -predicted));
        sumWdf2 += w * df * df;
        sumWdfTau += w * df * (-turn / TwoPi);
        tau = sumWdfTau / sumWdf2;
    }
    return std::isfinite(tau) ? tau : 0.0;
}

// A term sampled at the calibrated frequencies and read between them: its own delay taken out,
// a cubic through the four samples around (fewer at short ends) in the real and imaginary
// parts, the delay put back. The cables between the bridge and the device turn the tracking and
// match terms by tens of degrees per step of a coarse (logarithmic) plan; without their delay
// the terms change slowly, and a straight line or a cubic stays near the smooth rest, which
// may pass near zero where a magnitude and phase reading would have no phase to follow.
class TTermCurve {
public:
    // AValid: false for a point without the term (its interval fails); the cubic of its
    // neighbours does without it.
    TTermCurve(const std::vector<double>& AFreq, const std::vector<cd>& AValue, std::vector<bool> AValid)
        : FFreq(AFreq), FTau(TermDelay(AFreq, AValue)), FFlat(AValue.size()), FValid(std::move(AValid))
    {
        for (std::size_t k = 0; k < AValue.size(); ++k)
            FFlat[k] = AValue[k] * std::polar(1.0, TwoPi * FFreq[k] * FTau);
    }
    // The term at AFreq inside interval AK (AT the fraction of the way), by the cubic and by the
    // straight line between the interval's ends, both with the delay put back.
    std::pair<cd, cd> At(std::size_t AK, double AT, double AFreq) const
    {
        const std::size_t n = FFlat.size();
        // A neighbour joins only with a frequency of its own: two points on one frequency (a
        // set built in memory) would divide by zero.
        const auto distinct = [&](std::size_t AI) {
            return FFreq[AI] != FFreq[AK] && FFreq[AI] != FFreq[AK + 1];
        };
        const std::size_t first = AK > 0 && FValid[AK - 1] && distinct(AK - 1) ? AK - 1 : AK;
        const std::size_t last = AK + 2 < n && FValid[AK + 2] && distinct(AK + 2) &&
                                         (first == AK || FFreq[AK + 2] != FFreq[first])
                                     ? AK + 2
                                     : AK + 1;
        cd cubic = 0.0;
        for (std::size_t i = first; i <= last; ++i) {
            double w = 1.0;
            for (std::size_t j = first; j <= last; ++j)
                if (j != i)
                    w *= (AFreq - FFreq[j]) / (FFreq[i] - FFreq[j]);
            cubic += w * FFlat[i];
        }
        const cd line = FFlat[AK] + AT * (FFlat[AK + 1] - FFlat[AK]);
        const cd turn = std::polar(1.0, -TwoPi * AFreq * FTau);
        return {cubic * turn, line * turn};
    }

private:
    std::vector<double> FFreq;
    double FTau;
    std::vector<cd> FFlat;
    std::vector<bool> FValid;
};

// Where the interpolated terms cannot be trusted: the cubic and the straight line between two
// calibrated points (both after the delay) differ by more than this many of a full reflection
// in the corrected reading; the terms then bend too much between the calibrated points.
constexpr double CoarseStepLimit = 1e-3;

// The error of a corrected |Γ| <= 1 from errors in the directivity, the tracking and the
// match: |dE00| (1 + |E11|)² / |T| + |dT| / |T| + |dE11|, to first order.
double ReflectionError(cd AE11, cd AT, cd ADE00, cd ADE11, cd ADT)
{
    const double t = std::abs(AT);
    if (!(t > 0.0))
        return std::numeric_limits<double>::infinity();
    const double m = 1.0 + std::abs(AE11);
    return std::abs(ADE00) * m * m / t + std::abs(ADT) / t + std::abs(ADE11);
}

// The reflection terms at every calibrated point, ready to be read between them. E00, E11 and
// the tracking T = E00 E11 - Delta are interpolated (T rather than Delta: it is the product of
// the paths to the device, whose delay is the cable's).
struct TReflectionTerms {
    std::vector<double> Freq;
    std::vector<cd> E00, E11, T, Delta;
    std::vector<std::string> Errors;  // why a point has no terms; empty where it has

    std::vector<bool> Valid() const
    {
        std::vector<bool> valid(Errors.size());
        for (std::size_t i = 0; i < Errors.size(); ++i)
            valid[i] = Errors[i].empty();
        return valid;
    }
};

std::vector<bool> NonZero(const std::vector<cd>& AValue)
{
    std::vector<bool> valid(AValue.size());
    for (std::size_t i = 0; i < AValue.size(); ++i)
        valid[i] = AValue[i] != 0.0;
    return valid;
}

TReflectionTerms ReflectionTermsOf(const TCalibrationData& AClb)
{
    TReflectionTerms terms;
    const std::size_t n = std::min({AClb.DataO.size(), AClb.DataS.size(), AClb.DataL.size()});
    for (std::size_t i = 0; i < n; ++i) {
        const double f = AClb.DataO[i].Freq;
        terms.Freq.push_back(f);
        try {
            const cd gamma[3] = {AClb.Kit.OpenGamma(f), AClb.Kit.ShortGamma(f), AClb.Kit.LoadGamma(f)};
            const cd reading[3] = {ToCd(AClb.DataO[i].Value), ToCd(AClb.DataS[i].Value), ToCd(AClb.DataL[i].Value)};
            const TErrorTerms e = SolveTerms(gamma, reading);
            terms.E00.push_back(e.E00);
            terms.E11.push_back(e.E11);
            terms.T.push_back(e.E00 * e.E11 - e.Delta);
            terms.Delta.push_back(e.Delta);
            terms.Errors.emplace_back();
        } catch (const EMathError& x) {
            // The neighbours interpolate through this point as through a zero; a measurement
            // in its intervals fails as the point itself does.
            terms.E00.push_back(0.0);
            terms.E11.push_back(0.0);
            terms.T.push_back(0.0);
            terms.Delta.push_back(0.0);
            terms.Errors.emplace_back(x.what());
        }
    }
    return terms;
}

}  // namespace

// Another plan inside the calibrated range uses error terms interpolated between the
// calibrated points around each frequency. The terms, not the raw standards nor the corrected
// results, are interpolated: they describe the board and its cables, which change smoothly with
// frequency, and at a calibrated frequency they give that point's correction exactly.
TScanArray TCalibrationData::CorrectReflectionInterpolated(const TScanArray& AData) const
{
    TScanArray result(AData);
    const TReflectionTerms terms = ReflectionTermsOf(*this);
    const TTermCurve e00(terms.Freq, terms.E00, terms.Valid()), e11(terms.Freq, terms.E11, terms.Valid()),
        t(terms.Freq, terms.T, terms.Valid());
    CorrectEachPoint(result, FBeep, [&](std::size_t i) {
        TScanPoint& p = result[i];
        const auto [k, u] = Bracket(DataO, p.Freq);
        if (k >= terms.Freq.size() || (u > 0.0 && k + 1 >= terms.Freq.size()))
            throw std::out_of_range("no standard at " + PlanFreqText(p.Freq));
        const auto fail = [&](std::size_t j) {
            if (!terms.Errors[j].empty())
                throw EMathError(TMathFault::mfInvalidOp, terms.Errors[j]);
        };
        fail(k);
        TErrorTerms e{terms.E00[k], terms.E11[k], terms.Delta[k]};
        if (u > 0.0) {
            fail(k + 1);
            const double f = p.Freq;
            e.E00 = e00.At(k, u, f).first;
            e.E11 = e11.At(k, u, f).first;
            e.Delta = e.E00 * e.E11 - t.At(k, u, f).first;
        }
        p.Value = ImpedanceFromTerms(ToCd(p.Value), e);
    });
    return result;
}

std::string TCalibrationData::InterpolationWarning(const TSweepPlan& APlan, bool AReflection) const
{
    if (IsCalibrationPlan(APlan) || !APlan.Error().empty())
        return {};
    const bool reflection = AReflection && HasReflectionData();
    if (!reflection && (AReflection || !HasTransmissionData()))
        return {};
    const TScanArray& nodes = reflection ? DataO : TransmissionReference();
    std::vector<double> freq(nodes.size());
    std::vector<cd> ref(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        freq[i] = nodes[i].Freq;
        ref[i] = ToCd(nodes[i].Value);
    }
    std::optional<TReflectionTerms> terms;
    std::optional<TTermCurve> e00, e11, t, r;
    if (reflection) {
        terms = ReflectionTermsOf(*this);
        e00.emplace(terms->Freq, terms->E00, terms->Valid());
        e11.emplace(terms->Freq, terms->E11, terms->Valid());
        t.emplace(terms->Freq, terms->T, terms->Valid());
    } else {
        r.emplace(freq, ref, NonZero(ref));
    }
    double worst = 0.0;
    std::optional<std::int32_t> from, to;
    for (const std::int32_t f : APlan.Frequencies()) {
        if (nodes.empty() || f < nodes.front().Freq || f > nodes.back().Freq)
            continue;
        const auto [k, u] = Bracket(nodes, f);
        if (!(u > 0.0) || k + 1 >= freq.size())
            continue;
        double err = 0.0;
        if (reflection) {
            if (k + 1 >= terms->Freq.size() || !terms->Errors[k].empty() || !terms->Errors[k + 1].empty())
                continue;
            const auto [a0, a1] = e00->At(k, u, f);
            const auto [b0, b1] = e11->At(k, u, f);
            const auto [c0, c1] = t->At(k, u, f);
            err = ReflectionError(b0, c0, a0 - a1, b0 - b1, c0 - c1);
        } else {
            const auto [c0, c1] = r->At(k, u, f);
            err = std::abs(c0) > 0.0 ? std::abs(c0 - c1) / std::abs(c0) : std::numeric_limits<double>::infinity();
        }
        if (err > CoarseStepLimit) {
            if (!from)
                from = f;
            to = f;
            worst = std::max(worst, err);
        }
    }
    if (!from)
        return {};
    const std::string pct = std::isfinite(worst) ? FormatFixed(100.0 * worst, 1) : std::string("100");
    return "calibration steps too coarse to interpolate from " + PlanFreqText(*from) + " to " + PlanFreqText(*to) +
           " (the error terms bend by up to " + pct + " % between calibrated points; calibrate this plan)";
}

TScanArray TCalibrationData::CorrectTransmissionInterpolated(const TScanArray& AData) const
{
    TScanArray result(AData);
    const TScanArray& reference = TransmissionReference();
    const bool turn = !DataT.empty() && Kit.ThruDelay != 0.0;
    std::vector<double> freq(reference.size());
    std::vector<cd> ref(reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
        freq[i] = reference[i].Freq;
        ref[i] = ToCd(reference[i].Value);
    }
    const TTermCurve curve(freq, ref, NonZero(ref));
    for (TScanPoint& p : result) {
        // The reference is the transmission tracking term itself.
        const auto [k, t] = Bracket(reference, p.Freq);
        const cd r = t > 0.0 ? curve.At(k, t, p.Freq).first : ref[k];
        if (r == 0.0)
            throw EMathError(TMathFault::mfZeroDivide, "a zero transmission reference");
        cd v = ToCd(p.Value) / r;
        if (turn)
            v *= Kit.ThruTransmission(p.Freq);
        p.Value = TComplex(ToSingle(v.real()), ToSingle(v.imag()));
    }
    return result;
}

TScanArray TCalibrationData::CorrectTransmissionData(const TScanArray& AData) const
{
    TScanArray result(AData);
    const TScanArray& reference = TransmissionReference();
    // The thru's own delay is put back: the reference then stands for a zero-length thru.
    const bool turn = !DataT.empty() && Kit.ThruDelay != 0.0;
    for (std::size_t i = 0; i < result.size(); ++i) {
        const TScanPoint& r = At(reference, static_cast<std::int64_t>(i));
        result[i].Value = CDiv(AData[i].Value, r.Value);
        if (turn) {
            const cd t = ToCd(result[i].Value) * Kit.ThruTransmission(r.Freq);
            result[i].Value = TComplex(ToSingle(t.real()), ToSingle(t.imag()));
        }
    }
    return result;
}

void TCalibrationData::LoadFromFile(const std::string& AFileName)
{
    // Only a regular file within a bound: a device or a FIFO named as the calibration (by hand,
    // in the settings) must neither block the program nor fill its memory.
    CheckInputPath(AFileName, MaxCalibrationFileBytes);
    // A file that does not exist or cannot be read has no keys.
    const TIniFile ini(AFileName);
    if (ini.Loaded())
        RequireCalibration(ini, AFileName);
    LoadFromIni(ini, AFileName);
}

void TCalibrationData::LoadFromText(std::string_view AText, const std::string& AFileName)
{
    const TIniFile ini = TIniFile::FromText(AText, AFileName);
    RequireCalibration(ini, AFileName);
    LoadFromIni(ini, AFileName);
}

void TCalibrationData::RequireCalibration(const TIniFile& AIni, const std::string& AFileName)
{
    // An existing file without any of the sections (empty, comments only) would replace the
    // working calibration by nothing.
    if (AIni.SectionExists(SettingsSection))
        return;
    for (const TDataSection& section : DataSections)
        if (AIni.SectionExists(section.Name))
            return;
    throw EEmptyCalibration("The file " + ExtractFileName(AFileName) + " holds no calibration");
}

void TCalibrationData::LoadFromIni(const TIniFile& AIni, const std::string& AFileName)
{
    // Everything is read and checked aside first: a file that fails part-way leaves this
    // calibration exactly as it was, so the user keeps a working one.
    TScanArray data[std::size(DataSections)];
    for (std::size_t k = 0; k < std::size(DataSections); ++k) {
        const auto values = AIni.ReadSectionValues(DataSections[k].Name);
        data[k].reserve(values.size());
        for (const auto& [key, value] : values)
            data[k].push_back(ParsePoint(key, value, DataSections[k].Name, AFileName));
    }
    // Only a missing key takes its default: a damaged value must not quietly swap the plan the
    // standards were measured with for another one.
    const std::int32_t freqB = ReadSetting(AIni, "FreqB", FreqB, AFileName);
    const std::int32_t freqE = ReadSetting(AIni, "FreqE", FreqE, AFileName);
    const std::int32_t pointCnt = ReadSetting(AIni, "PointCnt", PointCnt, AFileName);
    const bool atten = ReadSetting(AIni, "Attenuator", Atten ? 1 : 0, AFileName) != 0;
    // Files from before logarithmic plans have no Log key: they are linear.
    const bool log = ReadSetting(AIni, "Log", 0, AFileName) != 0;
    CheckSettingRange("FreqB", freqB, MinPlanFreq, MaxPlanFreq, " Hz", AFileName);
    CheckSettingRange("FreqE", freqE, MinPlanFreq, MaxPlanFreq, " Hz", AFileName);
    CheckSettingRange("PointCnt", pointCnt, MinPlanPoints, MaxPlanPoints, " points", AFileName);
    const TSweepPlan plan{freqB, freqE, pointCnt, log, atten};
    if (const std::string why = plan.Error(); !why.empty())
        throw std::out_of_range("The sweep plan in [Settings] of " + ExtractFileName(AFileName) +
                                " cannot be swept: " + why);
    bool anyStandard = false;
    for (std::size_t k = 0; k < std::size(DataSections); ++k) {
        if (!data[k].empty()) {
            CheckPointCount(data[k], pointCnt, DataSections[k].Name, AFileName);
            anyStandard = true;
        }
    }
    if (anyStandard) {
        const std::vector<std::int32_t> freqs = plan.Frequencies();
        for (std::size_t k = 0; k < std::size(DataSections); ++k)
            if (!data[k].empty())
                CheckFrequencies(data[k], freqs, DataSections[k].Name, AFileName);
    }
    TCalKit kit = ReadKit(AIni, AFileName);
    FreqB = freqB;
    FreqE = freqE;
    PointCnt = pointCnt;
    Atten = atten;
    Log = log;
    Kit = std::move(kit);
    for (std::size_t k = 0; k < std::size(DataSections); ++k)
        this->*DataSections[k].Data = std::move(data[k]);
    FileName = AFileName;
    Changed = false;
}

std::string TCalibrationData::ToText() const
{
    // A fresh file: nothing of an earlier file survives. Written key by key, so two points with
    // the same frequency share one key, at the place of the first, holding the last's values.
    TIniFile ini;
    ini.WriteInteger(SettingsSection, "FreqB", FreqB);
    ini.WriteInteger(SettingsSection, "FreqE", FreqE);
    ini.WriteInteger(SettingsSection, "PointCnt", PointCnt);
    ini.WriteBool(SettingsSection, "Attenuator", Atten);
    if (Log)
        ini.WriteBool(SettingsSection, "Log", true);  // absent: linear, as in every older file
    if (!Kit.IsIdeal() || !Kit.Name.empty())
        WriteKit(ini, Kit);  // a set without [Kit] is ideal, as every older file is
    for (const TDataSection& section : DataSections) {
        for (const TScanPoint& p : this->*section.Data) {
            const double sd = CheckFinite(std::sqrt(static_cast<double>(p.Variance)));
            ini.WriteString(section.Name, FormatInt(p.Freq, 8),
                            FormatFixed(p.Value.Re, 13, 10) + "|" + FormatFixed(p.Value.Im, 13, 10) + "|" +
                                FormatFixed(sd, 13, 10));
        }
    }
    return ini.Text();
}

void TCalibrationData::SaveToFile(const std::string& AFileName)
{
    // Not in the middle of a `calibrate` run's read-modify-write of the same file.
    const TFileLock lock(AFileName);
    WriteFileAtomic(AFileName, ToText());
    FileName = AFileName;
    Changed = false;
}

}  // namespace orvalis
