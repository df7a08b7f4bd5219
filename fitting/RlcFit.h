#pragma once
// RLC extraction: turns a measured one-port impedance into a chain of passive RLC tanks in
// series, by relaxed vector fitting with passivity constraints, and evaluates that circuit.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/SndTypes0.h"
#include "fitting/VectFitt.h"

namespace orvalis {

// An element value that stands for infinity. Every test against it (and against 0) is exact.
inline constexpr float InfiniteValue = 1.0e9f;

// One tank: a conductance G, a capacitance C and a series R-L branch, all in parallel:
//   Z = 1 / ((G + jwC) + 1 / (R + jwL)).
// C or G equal to InfiniteValue short the tank; L or R equal to InfiniteValue open the branch.
class TTank {
public:
    float C = 0.0f;  // farad
    float G = 0.0f;  // siemens
    float L = 0.0f;  // henry
    float R = 0.0f;  // ohm

    TTank() = default;  // all four 0: the full tank of a complex pole pair
    TTank(float AC, float AG, float AL, float AR) : C(AC), G(AG), L(AL), R(AR) {}

    static TTank CreateLR();     // C = G = 0: a series R-L element; the caller sets R and L
    static TTank CreateCG();     // the branch open: a parallel C-G element; the caller sets C and G
    static TTank CreateShort();  // L = R = 0, C = G = InfiniteValue
    static TTank CreateOpen();   // L = R = InfiniteValue, C = G = 0

    bool IsShortCircuit() const;
    bool IsOpenCircuit() const;
};

// The circuit, in series order. The list owns its tanks.
using TTankList = std::vector<TTank>;

// How the fit weighs its samples. Frequency: all alike inside the band (1 from 2 to 58 MHz,
// falling steeply outside, for the board's sweeps; 1 everywhere for a sweep that reaches above
// the board's band, such as a bench instrument's file up to 110 GHz). Noise: in addition, each by the inverse of its noise's standard
// deviation in ohms for noise equal in the reflection coefficient, 2 Z0 / |Z + Z0|^2 (the
// maximum-likelihood fit for that noise), scaled so that the largest weight is 1.
enum class TFitWeighting { Frequency, Noise };

class TRlcFitter {
public:
    TRlcFitter();
    virtual ~TRlcFitter();
    TRlcFitter(const TRlcFitter&) = delete;
    TRlcFitter& operator=(const TRlcFitter&) = delete;

    TVectorFitter Ft;    // the vector fitter, owned
    int Complexity = 2;  // number of poles of the next fit
    int IterCount = 6;   // vector-fitting iterations per fit
    TFitWeighting Weighting = TFitWeighting::Frequency;
    TTankList Tanks;     // the fitted circuit; empty after a failed fit
    TScanArray FittedZ;  // circuit impedance per sample; empty when there is no fit

    // Fits the impedance sweep AData (Freq in Hz, Value in ohms) and replaces Tanks and
    // FittedZ. Saturated impedances (core/Impedance.h) are left out of the fit; when too few
    // other points remain the circuit is an open. Never raises: any failure leaves both empty
    // (the no-fit state). Only running out of memory (std::bad_alloc) is passed on, after
    // leaving the no-fit state: the device may well have a circuit.
    void Fit(const TScanArray& AData);

    // Fits AData at orders 1, 2, ... up to AMaxOrder and keeps the lowest order whose drawn
    // circuit reaches the noise floor of the data, or after which two more orders bring no
    // clear improvement. Leaves Complexity at that order and Tanks and FittedZ as its fit
    // (as Fit does); returns the order, or 0 when no order fits (the no-fit state). Raises
    // only std::bad_alloc, as Fit does.
    int FitBestOrder(const TScanArray& AData, int AMaxOrder = DefaultMaxAutoOrder);
    static constexpr int DefaultMaxAutoOrder = 12;

    // RMS of the noise in AData (ohms, one complex sample), estimated from the second
    // differences of the samples the fit weighs fully; 0 when there are too few of them.
    static float NoiseFloor(const TScanArray& AData);

    // The board sweeps up to this frequency (Hz); a sweep that reaches above it was measured
    // by another instrument, whose whole band is good.
    static constexpr std::int64_t BoardTopHz = 61000000;
    // The weight of a sample at AFreq Hz in a sweep reaching up to ATopFreq Hz: FrequencyWeight
    // within the board's band, 1 for a sweep above it.
    static float SweepWeight(std::int64_t AFreq, std::int64_t ATopFreq);
    // The highest frequency of AData (Hz; 0 when empty).
    static std::int64_t TopFrequency(const TScanArray& AData);

protected:
    // A model as one iteration left it.
    struct TModelState {
        TComplexArray Poles, Residues;
        TPoleTypeArray PoleTypes;
        TComplexArray FittedZ;
        float D = 0.0f, E = 0.0f, Rms = 0.0f;
    };
    // An earlier iteration's model replaces the last one when its RMS error is below this
    // fraction of the last one's.
    static constexpr float BetterModelFactor = 0.98f;
    // The drawn circuit may be worse than the model by this factor of the model's RMS error
    // plus this fraction of the RMS impedance before a rounding is undone.
    static constexpr double RoundingCostFactor = 1.1;
    static constexpr double RoundingCostLevel = 1e-4;
    // A tank below this fraction of the RMS impedance at every fully weighted sample is a
    // candidate for removal.
    static constexpr float NegligibleShare = 1e-2f;
    // Two parallel R-C tanks whose poles differ by at most this fraction are one element drawn
    // twice when joining them keeps the drawing as close to the data.
    static constexpr double ClosePoles = 0.05;
    // The automatic order: a higher order must bring the RMS error below this fraction of
    // the best so far; an error within this factor of the noise floor is good enough.
    static constexpr float AutoImprovement = 0.67f;
    static constexpr float AutoFloorMargin = 1.1f;
    static constexpr double AutoLevelFloor = 1e-4;

    // Sample weight for frequency AFreq in Hz: 1 from 2 to 58 MHz, falling steeply outside.
    static float FrequencyWeight(float AFreq);
    // Multiplies Ft.Weights by the noise weights of TFitWeighting::Noise.
    void WeighByNoise();
    // Maps Ft's model onto Tanks, rounds negligible and huge values, prunes shorts and opens.
    void BuildTanks();
    // Fills FittedZ with the impedance of Tanks at every sample of Ft.
    void EvaluateCircuit();
    // Weighted RMS error of FittedZ against the measurement, as Ft.Rms is for the model.
    float CircuitRms() const;
    float DrawnRmsLimit() const;
    // Undoes roundings of BuildTanks while the drawn circuit is much worse than the model.
    void KeepWhatRoundingWouldRuin();
    // Removes tanks whose impedance is negligible against the whole circuit's.
    void PruneNegligibleTanks();
    // A tank of C and G alone (its branch open), both finite.
    static bool IsParallelRC(const TTank& ATank);
    // The one parallel R-C tank two such tanks in series come closest to when their poles are
    // close: the residues added, the pole at their weighted mean.
    static TTank JoinParallelRC(const TTank& A, const TTank& B);
    // Joins pairs of tanks that are one element of the device drawn twice (see the definition).
    void JoinSplitTanks();
    // A tank of G and perhaps C alone whose capacitor carries at most ANegligible of its
    // current even at AOmegaHigh: a resistor over the whole band.
    static bool IsResistorInBand(const TTank& ATank, double AOmegaHigh, double ANegligible);
    // Two such tanks in series as one: the resistances added, and the capacitance that keeps
    // the reactance of the pair to first order in frequency (none when AWithC is false).
    static TTank JoinResistors(const TTank& A, const TTank& B, bool AWithC);
    TModelState SaveModel() const;
    void RestoreModel(const TModelState& AState);

private:
    bool KeepAsFitted(std::size_t ATank, int AElement) const;
    // The impedance of one tank at every sample, kept from the last two evaluations of the
    // circuit: the rounding rules evaluate it again and again with one value changed.
    struct TTankTerms {
        TTank Tank;
        TComplexArray Z;
        std::uint64_t Used = 0;  // the evaluation that last read it
    };
    std::vector<TTankTerms> FTerms;
    std::uint64_t FTermData = 0;  // the fingerprint of the data they were computed from
    std::vector<float> FTermOmega;        // per sample, the angular frequency they are taken at
    std::vector<std::int64_t> FTermHz;    // per sample, the frequency in whole hertz
    std::uint64_t FEvaluations = 0;
    const TComplexArray& TankTerms(const TTank& ATank);
    void ForgetTankTerms();
    std::vector<bool> FKeepAsFitted;  // per tank C, G, L, R: skip the rounding rules
    std::vector<bool> FRounded;       // per tank C, G, L, R: a rounding rule changed it
};

}  // namespace orvalis
