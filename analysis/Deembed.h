#pragma once
// Moving the reference plane of a one-port reflection through a two-port: de-embedding refers
// a reflection measured at the input of a fixture to the device at its far side; embedding
// gives the reflection a device would show through an added network. The two-port comes from
// a Touchstone file with its own frequencies; its parameters are interpolated onto the
// measurement's (magnitude and unwrapped phase, each by the local cubic of analysis/Interpolate),
// since a fixture is seldom measured on the same plan as the device.
#include <complex>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "analysis/Interpolate.h"
#include "core/SndTypes0.h"
#include "touchstone/TouchStone.h"

namespace orvalis {

// The four S parameters of a two-port at one frequency, against 50 Ω.
struct TSParams2 {
    std::complex<double> S11, S21, S12, S22;
};

// A two-port that does not cover the measurement (frequencies outside its range, fewer than
// two points, arrays of different lengths); the message names the network and the frequencies.
class EDeembedError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ΓL = (Γm - S11) / (S22 (Γm - S11) + S12 S21): the load at port 2 whose reflection at port 1
// is AGammaM. Raises EMathError where the denominator is 0 (a network that does not pass the
// load's reflection back, or the one reflection it can never show) or a result is not finite.
std::complex<double> DeembedGamma(std::complex<double> AGammaM, const TSParams2& AS);
// Γm = S11 + S12 S21 ΓL / (1 - S22 ΓL): what a load ΓL at port 2 shows at port 1. Raises
// EMathError where 1 - S22 ΓL is 0 (a lossless resonance of the network with the load).
std::complex<double> EmbedGamma(std::complex<double> AGammaL, const TSParams2& AS);

// A two-port's parameters at any frequency inside its sweep.
class TTwoPortInterp {
public:
    // AName (a file name) is used in messages. Raises EDeembedError for fewer than two points,
    // arrays of different lengths or frequencies that do not increase.
    TTwoPortInterp(const TTwoPortData& AData, std::string AName);
    const std::string& Name() const { return FName; }
    double Start() const;
    double Stop() const;
    // Raises EDeembedError for a frequency outside [Start(), Stop()].
    TSParams2 At(double AFreq) const;

private:
    struct TPart {
        std::vector<double> Mag, Phase;  // phase unwrapped along the sweep
    };
    std::vector<double> FFreq;
    TPart FParts[4];
    std::optional<TSweepAxis> FAxis;
    std::string FName;
};

// A reflection sweep (reflection coefficients against 50 Ω, as in an s1p file) moved through
// ANetwork, point by point. Freq and Variance are kept. Refuses (EDeembedError) a sweep that
// reaches outside the network's frequencies, before anything is computed.
TScanArray DeembedReflection(const TScanArray& AGamma, const TTwoPortInterp& ANetwork);
TScanArray EmbedReflection(const TScanArray& AGamma, const TTwoPortInterp& ANetwork);

// The same for impedances (Ω), as the results hold a corrected reflection: an open (saturated)
// is taken as Γ = 1, and a result at Γ = 1 saturates again.
TScanArray DeembedImpedance(const TScanArray& AImpedance, const TTwoPortInterp& ANetwork);
TScanArray EmbedImpedance(const TScanArray& AImpedance, const TTwoPortInterp& ANetwork);

// Raises EDeembedError, with the message the functions above give, when ALowHz to AHighHz
// reach outside the network's frequencies.
void CheckNetworkCovers(double ALowHz, double AHighHz, const TTwoPortInterp& ANetwork);

// The fixture a program removes from every corrected reflection sweep while it is switched on.
struct TFixtureStep {
    std::shared_ptr<const TTwoPortInterp> Network;  // none: no fixture chosen
    bool On = false;
    bool Active() const { return On && Network; }
    // Impedances (as the results hold them) de-embedded when active, else unchanged.
    TScanArray Apply(const TScanArray& AImpedance) const;
    // Why a sweep from ALowHz to AHighHz cannot be de-embedded; empty when it can or when the
    // step is not active.
    std::string PlanError(double ALowHz, double AHighHz) const;
};

}  // namespace orvalis
