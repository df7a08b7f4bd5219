#pragma once
// A calibration kit: what the open, short, load and thru really are, in the conventional terms
// of kit definitions (fringing capacitance and inductance polynomials behind a short offset
// line), so the correction can be solved against their actual reflection coefficients instead
// of +1, -1 and 0. Read from and written to the [Kit] section of an INI file.
#include <complex>
#include <string>
#include <string_view>

namespace orvalis {

class TIniFile;

struct TCalKit {
    std::string Name;  // shown to the user; empty for the ideal kit
    // Open: C(f) = C0 + C1 f + C2 f² + C3 f³, behind an offset line.
    double OpenC0 = 0.0;     // fF
    double OpenC1 = 0.0;     // 1e-27 F/Hz
    double OpenC2 = 0.0;     // 1e-36 F/Hz²
    double OpenC3 = 0.0;     // 1e-45 F/Hz³
    double OpenDelay = 0.0;  // ps, one way
    double OpenLoss = 0.0;   // GΩ/s
    double OpenZ0 = 50.0;    // Ω
    // Short: L(f) = L0 + L1 f + L2 f² + L3 f³, behind an offset line.
    double ShortL0 = 0.0;     // pH
    double ShortL1 = 0.0;     // 1e-24 H/Hz
    double ShortL2 = 0.0;     // 1e-33 H/Hz²
    double ShortL3 = 0.0;     // 1e-42 H/Hz³
    double ShortDelay = 0.0;  // ps, one way
    double ShortLoss = 0.0;   // GΩ/s
    double ShortZ0 = 50.0;    // Ω
    // Load: R + jωL behind a lossless 50 Ω offset.
    double LoadR = 50.0;     // Ω
    double LoadL = 0.0;      // pH
    double LoadDelay = 0.0;  // ps, one way
    double ThruDelay = 0.0;  // ps

    // Every value at its ideal default (the name does not count): the correction then is the
    // classic one with +1, -1 and 0, bit for bit.
    bool IsIdeal() const;
    bool operator==(const TCalKit&) const = default;

    // Reflection coefficients against 50 Ω at AFreq (Hz).
    std::complex<double> OpenGamma(double AFreq) const;
    std::complex<double> ShortGamma(double AFreq) const;
    std::complex<double> LoadGamma(double AFreq) const;
    // The thru's transmission at AFreq: its delay as a phase.
    std::complex<double> ThruTransmission(double AFreq) const;
};

// The keys of the [Kit] section, in the order they are written.
inline constexpr const char* KitSection = "Kit";
inline constexpr const char* KitKeys[] = {"Name",      "OpenC0",     "OpenC1",    "OpenC2",    "OpenC3",
                                          "OpenDelay", "OpenLoss",   "OpenZ0",    "ShortL0",   "ShortL1",
                                          "ShortL2",   "ShortL3",    "ShortDelay", "ShortLoss", "ShortZ0",
                                          "LoadR",     "LoadL",      "LoadDelay", "ThruDelay"};

// Why the kit cannot calibrate, or empty: a value outside its key's range (the README's kit
// table), or two standards whose reflection coefficients come closer than 0.2 somewhere in the
// board's band.
std::string KitProblem(const TCalKit& AKit);
// The kit in AIni's [Kit] section: a missing key keeps its ideal value; a key that is not one
// of KitKeys, a value that is not a number or lies outside its key's range, and a kit that
// KitProblem refuses raise EConvertError naming the key (or the standards) and AFileName. No
// [Kit] section gives the ideal kit.
TCalKit ReadKit(const TIniFile& AIni, const std::string& AFileName);
// Writes every key of the kit into AIni's [Kit] section.
void WriteKit(TIniFile& AIni, const TCalKit& AKit);
// A kit file: an INI file with a [Kit] section. A file that cannot be read raises EFileError;
// one without a [Kit] section raises EConvertError.
TCalKit LoadKitFile(const std::string& AFileName);
// The text of a kit file, as SaveKitFile writes it.
std::string KitText(const TCalKit& AKit);
// Writes a kit file atomically; EFileError naming the file on failure.
void SaveKitFile(const std::string& AFileName, const TCalKit& AKit);

}  // namespace orvalis
