#pragma once
// Time-domain reflectometry from a one-port sweep: the impulse and step response of the
// reflection coefficient, and the step response as impedance, against time and distance.
//
// The sweep (which never reaches 0 Hz) is put onto a harmonic grid n * df, n = 0..N:
// - a sweep whose points already are harmonics of its step is used as it is; any other sweep is
//   resampled onto N = round(fmax / step) harmonics of fmax / N, interpolating magnitude and
//   unwrapped phase linearly between neighbouring points (exact for a delayed reflection);
// - below the first point, magnitude and phase continue along the straight lines through the two
//   lowest points (fitted by least squares to the points of the lowest octave when it holds more:
//   a band far above 0 Hz, such as a waveguide's). At 0 Hz the phase snaps to the nearest multiple
//   of pi, since a reflection at DC is real; the harmonics in between follow the line from there
//   to the first point.
// The grid is weighted by a Kaiser window (selectable beta), zero-padded and transformed with
// FFTW. The step response is the running sum of the impulse response.
//
// Resolution and range follow from the grid: the range (round trip) is 1 / df, the resolution
// is the -6 dB width of the windowed impulse. Distances are one-way: v * c * t / 2.
#include <array>
#include <complex>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/SndTypes0.h"
#include "results/VnaResults.h"

namespace orvalis {

inline constexpr double SpeedOfLight = 299792458.0;  // m/s
inline constexpr double DefaultVelocityFactor = 0.66;
// The usual cable dielectrics: solid polyethylene, foam, air-spaced, and free space.
inline constexpr std::array<double, 4> VelocityFactorPresets{0.66, 0.82, 0.85, 1.0};
inline constexpr double DefaultKaiserBeta = 6.0;
inline constexpr double MaxKaiserBeta = 50.0;
// A sweep whose step is fine against its highest frequency needs that many harmonics; more would
// take more memory than a response is worth (a file can hold any frequencies).
inline constexpr int MaxTdrHarmonics = 1000000;
inline constexpr int DefaultTdrPadding = 4;
inline constexpr int MaxTdrPadding = 16;
// The reflection coefficient the impedance conversion is limited to: an open reads 2e5 times
// the reference impedance instead of infinity.
inline constexpr double MaxStepReflection = 0.99999;

struct TTdrSettings {
    double VelocityFactor = DefaultVelocityFactor;  // 0 < v <= 1
    double KaiserBeta = DefaultKaiserBeta;          // 0 (rectangular) .. MaxKaiserBeta
    // Zero padding: the transform has at least Padding * 2N points, so the response is drawn
    // with about Padding samples per resolution cell. 1 .. MaxTdrPadding.
    int Padding = DefaultTdrPadding;
    double ReferenceImpedance = 50.0;  // ohm, for the impedance step response
};

// What the transform did with the sweep, and the response over one period of 1 / df, starting a
// little before t = 0 so that a reflection at the reference plane is drawn whole.
struct TTdrResult {
    TTdrSettings Settings;
    // The harmonic grid.
    double HarmonicStep = 0.0;      // df, Hz
    int Harmonics = 0;              // N: the highest harmonic, N * df = the sweep's last frequency
    int ExtrapolatedHarmonics = 0;  // 0 Hz and the harmonics below the sweep's first point
    bool Resampled = false;         // the sweep was not a harmonic grid and was interpolated
    float DcReflection = 0.0f;      // the extrapolated reflection coefficient at 0 Hz
    // The time axis: sample i is at StartTime + i * TimeStep.
    double TimeStep = 0.0;    // s
    double StartTime = 0.0;   // s, <= 0
    double Range = 0.0;       // s, round trip: 1 / df
    double Resolution = 0.0;  // s, -6 dB width of the windowed impulse
    // One value per sample.
    TSingleArray Impulse;        // reflection coefficient per reflection (the peak height)
    TSingleArray Step;           // reflection coefficient seen up to that time
    TSingleArray StepImpedance;  // ohm, from Step

    std::size_t Size() const { return Impulse.size(); }
    double Time(std::size_t AIndex) const { return StartTime + double(AIndex) * TimeStep; }
    double Distance(std::size_t AIndex) const;  // m, one-way
    double DistanceRange() const;               // m, one-way
    double DistanceResolution() const;          // m
};

// The transform's plan and buffers and the window, kept between transforms of the same size
// and window: planning and the window cost as much as the transform itself, and a view
// transforms every new sweep. One workspace serves one thread at a time.
class TTdrWorkspace {
public:
    TTdrWorkspace();
    ~TTdrWorkspace();
    TTdrWorkspace(const TTdrWorkspace&) = delete;
    TTdrWorkspace& operator=(const TTdrWorkspace&) = delete;

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
    friend TTdrResult ComputeTdr(const TScanArray&, const TTdrSettings&, TTdrWorkspace*);
};

// The response of a sweep of reflection coefficients (Freq in Hz, strictly increasing and above
// 0; at least 2 points; at most MaxTdrHarmonics harmonics of its step up to its last frequency),
// in AWorkspace when given. Raises std::invalid_argument for another sweep or settings out of
// range, EMathError for an arithmetic fault.
TTdrResult ComputeTdr(const TScanArray& AReflection, const TTdrSettings& ASettings = {},
                      TTdrWorkspace* AWorkspace = nullptr);

// The response of ComputeTdr read sample by sample instead of held in three arrays, for a caller
// that goes through it once or twice (the command-line tool): it keeps only the transform's own
// samples, two thirds of what the arrays take, and no plan or window. The values are
// exactly those of ComputeTdr's arrays.
class TTdrResponse {
public:
    TTdrResponse(TTdrResponse&&) noexcept;
    TTdrResponse& operator=(TTdrResponse&&) noexcept;
    ~TTdrResponse();

    // The grid, the time axis, the resolution and range; its arrays are empty.
    const TTdrResult& Axis() const { return FAxis; }
    std::size_t Size() const;
    float Impulse(std::size_t AIndex) const;
    // Calls AVisit(index, impulse, step, step impedance) for every sample, in order (the step is
    // a running sum).
    void ForEach(const std::function<void(std::size_t, float, float, float)>& AVisit) const;

private:
    struct TSamples;
    TTdrResponse(TTdrResult&& AAxis, std::unique_ptr<TSamples>&& ASamples);
    TTdrResult FAxis;
    std::unique_ptr<TSamples> FSamples;
    friend TTdrResponse ComputeTdrResponse(TScanArray, const TTdrSettings&);
};

// The response as ComputeTdr gives it (same checks, same errors), read sample by sample. Takes
// the sweep to free it once it is on the harmonic grid, before the transform's plan takes as
// much memory again as the samples.
TTdrResponse ComputeTdrResponse(TScanArray AReflection, const TTdrSettings& ASettings = {});

// The sweep on the transform's harmonic grid (before the window), for a caller that works on the
// spectrum itself (time gating). Same checks and errors as ComputeTdr.
struct TTdrGrid {
    double HarmonicStep = 0.0;  // df, Hz
    int Harmonics = 0;          // N
    bool Resampled = false;
    std::vector<std::complex<double>> Values;  // harmonics 0..N
};
TTdrGrid TdrHarmonicGrid(const TScanArray& AReflection);

// FFTW's planner is not thread-safe: every plan in the program is made and destroyed under this.
std::mutex& FftwPlannerMutex();

// Reflection coefficients of a sweep of impedances against AReference ohms (variance dropped).
TScanArray ReflectionFromImpedance(const TScanArray& AImpedance, double AReference = 50.0);

// One-way distance of a round-trip time.
double TdrDistance(double ATime, double AVelocityFactor);

// A reflection found in the impulse response.
struct TTdrPeak {
    std::size_t Index = 0;  // the sample nearest the peak
    // Time, distance and height of the peak between the samples (a parabola through three).
    double Time = 0.0;      // s, round trip
    double Distance = 0.0;  // m, one-way
    float Impulse = 0.0f;   // signed: positive towards an open, negative towards a short
};

// The up to ACount largest peaks of |Impulse| at least AMinLevel high, largest first. Peaks
// within three resolution cells of a larger one are its window's sidelobes and not counted
// (two reflections closer than that are not told apart); nothing before
// t = -Resolution / 2 is counted (that part of the period is the end of the range wrapped round).
std::vector<TTdrPeak> LargestReflections(const TTdrResult& AResult, int ACount = 5, float AMinLevel = 0.02f);
std::vector<TTdrPeak> LargestReflections(const TTdrResponse& AResponse, int ACount = 5, float AMinLevel = 0.02f);

// A response as a chart curve: against distance in m or round-trip time in s.
enum class TTdrQuantity { Impulse, Step, StepImpedance };
TPlotArray TdrCurve(const TTdrResult& AResult, TTdrQuantity AQuantity, bool AAgainstDistance);

// The smallest 2^a 3^b 5^c at least AMin: the sizes FFTW transforms fastest.
std::size_t FastFftSize(std::size_t AMin);

}  // namespace orvalis
