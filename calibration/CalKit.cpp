#include "calibration/CalKit.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <numbers>

#include "calibration/Calibr.h"
#include "calibration/IniFile.h"
#include "core/NumText.h"
#include "core/TextFile.h"

namespace orvalis {

namespace {

using cd = std::complex<double>;

constexpr double Reference = 50.0;
constexpr double Pico = 1e-12;

// Each key's range: wide enough for any real kit (coaxial to 110 GHz, waveguide-free), narrow
// enough that a value meant in other units (farads for femtofarads, a mistyped exponent) is
// refused rather than turned into a standard that is another one.
struct TKitField {
    const char* Key;
    double TCalKit::*Value;
    double Min;
    double Max;
    const char* Unit;
};

const TKitField KitFields[] = {
    {"OpenC0", &TCalKit::OpenC0, -1000.0, 1000.0, "fF"},
    {"OpenC1", &TCalKit::OpenC1, -100000.0, 100000.0, "1e-27 F/Hz"},
    {"OpenC2", &TCalKit::OpenC2, -100000.0, 100000.0, "1e-36 F/Hz²"},
    {"OpenC3", &TCalKit::OpenC3, -100000.0, 100000.0, "1e-45 F/Hz³"},
    {"OpenDelay", &TCalKit::OpenDelay, 0.0, 10000.0, "ps"},
    {"OpenLoss", &TCalKit::OpenLoss, 0.0, 100.0, "GΩ/s"},
    {"OpenZ0", &TCalKit::OpenZ0, 1.0, 1000.0, "Ω"},
    {"ShortL0", &TCalKit::ShortL0, -10000.0, 10000.0, "pH"},
    {"ShortL1", &TCalKit::ShortL1, -100000.0, 100000.0, "1e-24 H/Hz"},
    {"ShortL2", &TCalKit::ShortL2, -100000.0, 100000.0, "1e-33 H/Hz²"},
    {"ShortL3", &TCalKit::ShortL3, -100000.0, 100000.0, "1e-42 H/Hz³"},
    {"ShortDelay", &TCalKit::ShortDelay, 0.0, 10000.0, "ps"},
    {"ShortLoss", &TCalKit::ShortLoss, 0.0, 100.0, "GΩ/s"},
    {"ShortZ0", &TCalKit::ShortZ0, 1.0, 1000.0, "Ω"},
    {"LoadR", &TCalKit::LoadR, 10.0, 250.0, "Ω"},
    {"LoadL", &TCalKit::LoadL, -10000.0, 10000.0, "pH"},
    {"LoadDelay", &TCalKit::LoadDelay, 0.0, 10000.0, "ps"},
    {"ThruDelay", &TCalKit::ThruDelay, 0.0, 100000.0, "ps"},
};

// Two standards closer than this in reflection coefficient anywhere in the board's band leave
// the error terms to the noise (an ideal kit keeps them 1 or 2 apart).
constexpr double MinStandardDistance = 0.2;
constexpr int KitCheckPoints = 2001;

// Numbers in messages with '.', whatever the locale; shortest, or to APrecision digits.
std::string NumberText(double AValue, int APrecision = 0)
{
    char text[32];
    const std::to_chars_result r = APrecision > 0
                                       ? std::to_chars(text, text + sizeof text, AValue, std::chars_format::general, APrecision)
                                       : std::to_chars(text, text + sizeof text, AValue);
    return std::string(text, r.ptr);
}

std::string RangeText(const TKitField& AField)
{
    return " is outside " + NumberText(AField.Min) + " to " + NumberText(AField.Max) + " " + AField.Unit;
}

bool SameKey(std::string_view A, std::string_view B)
{
    if (A.size() != B.size())
        return false;
    for (std::size_t i = 0; i < A.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(A[i])) != std::tolower(static_cast<unsigned char>(B[i])))
            return false;
    return true;
}

std::string KitKeyList()
{
    std::string list;
    for (const char* k : KitKeys)
        list += (list.empty() ? "" : ", ") + std::string(k);
    return list;
}

// The reflection of a termination behind an offset line, against 50 Ω. The offset is the
// conventional one of kit definitions: its loss (Ω/s at 1 GHz, growing with √f as skin effect
// does) raises both the line's impedance and its attenuation. AGammaT is the termination's
// reflection against the line's own impedance, given as a function of that impedance so an
// open without capacitance stays exactly +1.
template <class TGammaT>
cd BehindOffset(double AFreq, double ADelayPs, double ALossGOhmPerS, double AZ0, TGammaT AGammaT)
{
    const double w = 2.0 * std::numbers::pi * AFreq;
    cd zc = AZ0;
    cd gl = 0.0;
    if (ADelayPs != 0.0 || ALossGOhmPerS != 0.0) {
        const double loss = ALossGOhmPerS * 1e9;  // Ω/s
        const double tau = ADelayPs * Pico;
        const double root = std::sqrt(AFreq / 1e9);
        if (w > 0.0)
            zc += cd(1.0, -1.0) * (loss / (2.0 * w) * root);
        const double alphaL = loss * tau / (2.0 * AZ0) * root;
        gl = cd(alphaL, w * tau + alphaL);
    }
    const cd gc = AGammaT(zc) * std::exp(-2.0 * gl);
    return (zc * (1.0 + gc) - Reference * (1.0 - gc)) / (zc * (1.0 + gc) + Reference * (1.0 - gc));
}

}  // namespace

bool TCalKit::IsIdeal() const
{
    TCalKit ideal;
    ideal.Name = Name;
    return *this == ideal;
}

cd TCalKit::OpenGamma(double AFreq) const
{
    const double w = 2.0 * std::numbers::pi * AFreq;
    const double c = (OpenC0 * 1e-15) + (OpenC1 * 1e-27) * AFreq + (OpenC2 * 1e-36) * AFreq * AFreq +
                     (OpenC3 * 1e-45) * AFreq * AFreq * AFreq;
    return BehindOffset(AFreq, OpenDelay, OpenLoss, OpenZ0, [&](cd AZc) {
        const cd y = cd(0.0, w * c) * AZc;  // Zc / Z of the capacitance
        return (1.0 - y) / (1.0 + y);
    });
}

cd TCalKit::ShortGamma(double AFreq) const
{
    const double w = 2.0 * std::numbers::pi * AFreq;
    const double l = (ShortL0 * 1e-12) + (ShortL1 * 1e-24) * AFreq + (ShortL2 * 1e-33) * AFreq * AFreq +
                     (ShortL3 * 1e-42) * AFreq * AFreq * AFreq;
    return BehindOffset(AFreq, ShortDelay, ShortLoss, ShortZ0, [&](cd AZc) {
        const cd z = cd(0.0, w * l);
        return (z - AZc) / (z + AZc);
    });
}

cd TCalKit::LoadGamma(double AFreq) const
{
    const double w = 2.0 * std::numbers::pi * AFreq;
    const cd z(LoadR, w * LoadL * Pico);
    return BehindOffset(AFreq, LoadDelay, 0.0, Reference, [&](cd AZc) { return (z - AZc) / (z + AZc); });
}

cd TCalKit::ThruTransmission(double AFreq) const
{
    return std::polar(1.0, -2.0 * std::numbers::pi * AFreq * ThruDelay * Pico);
}

std::string KitProblem(const TCalKit& AKit)
{
    for (const TKitField& f : KitFields) {
        const double v = AKit.*f.Value;
        if (!(v >= f.Min && v <= f.Max))
            return std::string(f.Key) + "=" + NumberText(v) + RangeText(f);
    }
    static constexpr const char* names[] = {"open", "short", "load"};
    const auto gamma = [&AKit](std::size_t AStandard, double AFreq) {
        return AStandard == 0 ? AKit.OpenGamma(AFreq) : AStandard == 1 ? AKit.ShortGamma(AFreq) : AKit.LoadGamma(AFreq);
    };
    // Linear steps of 30 kHz: a delay within range turns the phase by well under a radian between them.
    for (int i = 0; i < KitCheckPoints; ++i) {
        const double f = MinPlanFreq + double(MaxPlanFreq - MinPlanFreq) * i / (KitCheckPoints - 1);
        for (std::size_t a = 0; a < 3; ++a) {
            for (std::size_t b = a + 1; b < 3; ++b) {
                const double distance = std::abs(gamma(a, f) - gamma(b, f));
                if (!(distance >= MinStandardDistance))
                    return std::string("its ") + names[a] + " and its " + names[b] +
                           " are alike at " + NumberText(std::round(f)) + " Hz (reflection coefficients " +
                           NumberText(distance, 3) + " apart, at least " + NumberText(MinStandardDistance) +
                           " needed)";
            }
        }
    }
    return {};
}

TCalKit ReadKit(const TIniFile& AIni, const std::string& AFileName)
{
    TCalKit kit;
    if (!AIni.SectionExists(KitSection))
        return kit;
    const auto where = [&] { return " in [Kit] of " + ExtractFileName(AFileName); };
    // A mistyped key (OpenCO for OpenC0) would otherwise leave its standard ideal without a word.
    for (const std::string& key : AIni.ReadSectionKeys(KitSection)) {
        bool known = false;
        for (const char* k : KitKeys)
            known = known || SameKey(key, k);
        if (!known)
            throw EConvertError("'" + key + "'" + where() + " is not a key of a calibration kit (keys: " +
                                KitKeyList() + ")");
    }
    kit.Name = std::string(TrimBlanks(AIni.ReadString(KitSection, "Name")));
    for (const TKitField& f : KitFields) {
        if (!AIni.ValueExists(KitSection, f.Key))
            continue;
        const std::string text = AIni.ReadString(KitSection, f.Key);
        double v = 0.0;
        if (!TryStrToFloat(text, v) || !std::isfinite(v))
            throw EConvertError(std::string(f.Key) + "='" + text + "'" + where() + " is not a number");
        if (!(v >= f.Min && v <= f.Max))
            throw EConvertError(std::string(f.Key) + "=" + text + where() + RangeText(f));
        kit.*f.Value = v;
    }
    if (const std::string why = KitProblem(kit); !why.empty())
        throw EConvertError("the kit" + where() + " cannot calibrate: " + why);
    return kit;
}

void WriteKit(TIniFile& AIni, const TCalKit& AKit)
{
    AIni.WriteString(KitSection, "Name", AKit.Name);
    for (const TKitField& f : KitFields)
        AIni.WriteFloat(KitSection, f.Key, AKit.*f.Value);
}

TCalKit LoadKitFile(const std::string& AFileName)
{
    const TIniFile ini = TIniFile::FromText(ReadWholeFile(AFileName), AFileName);
    if (!ini.SectionExists(KitSection))
        throw EConvertError(ExtractFileName(AFileName) + " has no [Kit] section; it is not a calibration kit file");
    TCalKit kit = ReadKit(ini, AFileName);
    return kit;
}

std::string KitText(const TCalKit& AKit)
{
    TIniFile ini;
    WriteKit(ini, AKit);
    return ini.Text();
}

void SaveKitFile(const std::string& AFileName, const TCalKit& AKit)
{
    WriteFileAtomic(AFileName, KitText(AKit));
}

}  // namespace orvalis
