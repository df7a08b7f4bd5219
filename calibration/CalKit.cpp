#include "calibration/CalKit.h"

#include <cmath>
#include <numbers>

#include "calibration/IniFile.h"
#include "core/NumText.h"
#include "core/TextFile.h"

namespace orvalis {

namespace {

using cd = std::complex<double>;

constexpr double Reference = 50.0;
constexpr double Pico = 1e-12;

struct TKitField {
    const char* Key;
    double TCalKit::*Value;
    bool Positive;     // a line impedance or a resistance: above 0
    bool NonNegative;  // a delay or a loss
};

const TKitField KitFields[] = {
    {"OpenC0", &TCalKit::OpenC0, false, false},         {"OpenC1", &TCalKit::OpenC1, false, false},
    {"OpenC2", &TCalKit::OpenC2, false, false},         {"OpenC3", &TCalKit::OpenC3, false, false},
    {"OpenDelay", &TCalKit::OpenDelay, false, true},    {"OpenLoss", &TCalKit::OpenLoss, false, true},
    {"OpenZ0", &TCalKit::OpenZ0, true, false},          {"ShortL0", &TCalKit::ShortL0, false, false},
    {"ShortL1", &TCalKit::ShortL1, false, false},       {"ShortL2", &TCalKit::ShortL2, false, false},
    {"ShortL3", &TCalKit::ShortL3, false, false},       {"ShortDelay", &TCalKit::ShortDelay, false, true},
    {"ShortLoss", &TCalKit::ShortLoss, false, true},    {"ShortZ0", &TCalKit::ShortZ0, true, false},
    {"LoadR", &TCalKit::LoadR, true, false},            {"LoadL", &TCalKit::LoadL, false, false},
    {"LoadDelay", &TCalKit::LoadDelay, false, true},    {"ThruDelay", &TCalKit::ThruDelay, false, true},
};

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

TCalKit ReadKit(const TIniFile& AIni, const std::string& AFileName)
{
    TCalKit kit;
    if (!AIni.SectionExists(KitSection))
        return kit;
    kit.Name = std::string(TrimBlanks(AIni.ReadString(KitSection, "Name")));
    for (const TKitField& f : KitFields) {
        if (!AIni.ValueExists(KitSection, f.Key))
            continue;
        const std::string text = AIni.ReadString(KitSection, f.Key);
        const auto where = [&] { return " in [Kit] of " + ExtractFileName(AFileName); };
        double v = 0.0;
        if (!TryStrToFloat(text, v) || !std::isfinite(v))
            throw EConvertError(std::string(f.Key) + "='" + text + "'" + where() + " is not a number");
        if (f.Positive && !(v > 0.0))
            throw EConvertError(std::string(f.Key) + "=" + text + where() + " must be above 0");
        if (f.NonNegative && v < 0.0)
            throw EConvertError(std::string(f.Key) + "=" + text + where() + " must not be negative");
        kit.*f.Value = v;
    }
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
