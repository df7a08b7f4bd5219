#pragma once
// How far to trust the fitted circuit: the standard uncertainty (one standard deviation) of
// every element value, propagated from the measurement's noise through the fit.
//
// The fit is, at its solution, a weighted least-squares problem in the element values p:
// it minimises S(p) = sum_i w_i^2 |Z(f_i; p) - Z_i|^2 over the samples, with the fitter's
// sample weights w_i (the vector fitter is a reparametrisation of the same problem: D, E,
// poles and residues map one to one onto the elements the circuit keeps). Linearised at the
// solution, with J the Jacobian of the circuit's impedance with respect to p (its real and
// imaginary parts as two rows per sample), W = diag(w_i^2) and Sigma the covariance of the
// samples' noise, the estimate's covariance is the sandwich
//     Cov(p) = (J^T W J)^-1 (J^T W Sigma W J) (J^T W J)^-1,
// which for W = Sigma^-1 is the familiar Gauss-Newton form (J^T Sigma^-1 J)^-1, and for
// equal weights and equal noise sigma^2 (J^T J)^-1 (G. A. F. Seber and C. J. Wild,
// "Nonlinear Regression", Wiley 1989, sections 2.1 and 5.1; W. H. Press et al., "Numerical
// Recipes", 3rd ed., section 15.5).
//
// Sigma is diagonal (the samples' noise is independent) and lives in the reflection
// coefficient Gamma, where a receiver's noise is: the noise on the measured voltage is about
// the same at every frequency, so in ohms it grows with |dZ/dGamma|^2 = |Z + Z0|^4/(4 Z0^2),
// by a factor of thousands between a tank's skirts and its resonance. Per sample and real part
//     Sigma_i = |dZ/dGamma|^2 v_i / 2,
// v_i = E|dGamma|^2 from the sweep's own point variances when every sample of the fit has
// one (propagated through the calibration's correction), else one common v estimated from
// the residuals mapped back into Gamma by the moments E|r_i|^2 = v |dZ/dGamma_i|^2:
//     v / 2 = sum_i w_i^2 |r_i|^2 / sum_i w_i^2 |dZ/dGamma_i|^2 * N / (2 N - P)
// over the N samples of the fit (P element values). Weighted so, the few samples whose ohms
// the fit follows least (a tank's skirts, where the noise in ohms is smallest) do not pass
// their model error off as noise; for the noise weighting this is the mean of the residuals
// in Gamma. Residuals hold the model's error as well as the noise: this errs on the safe side. The
// sandwich stays right whatever the fit's weights: they need not be the noise's inverse.
// The elements are taken relative to their values (columns of J scaled by p), which keeps
// the normal matrix well conditioned whatever the units; it is inverted through its
// eigenvalues, so that a direction the data do not constrain gives an infinite uncertainty
// to exactly the elements it moves.
#include <cstddef>
#include <vector>

#include "core/SndTypes0.h"
#include "fitting/RlcFit.h"

namespace orvalis {

// Standard uncertainties of one tank's values, in the values' own units (F, S, H, Ω). 0 for a
// value that is not an element of the circuit (0, InfiniteValue, or a short or open tank);
// infinity when the data leave it undetermined.
struct TTankUncertainty {
    double C = 0.0;
    double G = 0.0;
    double L = 0.0;
    double R = 0.0;
};
using TTankUncertaintyList = std::vector<TTankUncertainty>;

struct TCircuitUncertainty {
    TTankUncertaintyList Tanks;  // one per tank of the circuit; empty when not computed
    bool FromVariances = false;  // the noise came from the samples' variances, not the residuals
    double NoiseRms = 0.0;       // of Gamma per complex sample: from the residuals, or the variances' mean
    std::size_t Points = 0;      // samples of weight > 0
    std::size_t Parameters = 0;  // element values estimated
    bool Empty() const { return Tanks.empty(); }
};

// True when an element of value AValue with uncertainty AUncertainty is determined by the
// data: its uncertainty does not exceed its magnitude.
bool IsDetermined(double AValue, double AUncertainty);

// The element uncertainties of the circuit ATanks fitted to AMeasured (ohms) at AFreq (Hz)
// with the sample weights AWeights (all three of one length; weight 0 leaves a sample out).
// AVariances is empty or holds E|dGamma|^2 per sample (the reflection coefficient's variance
// against 50 ohms); it is used when every sample of weight > 0 has a variance > 0. Raises EMathError on an arithmetic fault and
// std::invalid_argument on arrays of different lengths. Fewer samples than element values
// leave every element undetermined.
TCircuitUncertainty EstimateUncertainty(const TTankList& ATanks, const TSingleArray& AFreq,
                                        const TComplexArray& AMeasured, const TSingleArray& AWeights,
                                        const TSingleArray& AVariances = {});

// The same for the fitter's last fit (its samples and weights); empty when it has no circuit.
// Never raises: a failure leaves the result empty.
TCircuitUncertainty EstimateUncertainty(const TRlcFitter& AFitter, const TSingleArray& AVariances = {});

// A drawing that holds and does not follow the noise. First the drawn values move to the
// least squares of the fit's own weights: the model's rounding and the drawing's rules leave
// them off it, and there the uncertainties would not hold. Then the elements the data do not
// determine go, one at a time. Candidates are the elements whose value is below five
// uncertainties (an element alone in its tank is in series: without it, the tank is a wire); one goes when the circuit without it, its values fitted again, fits as well
// within the noise: an F-test of the nested circuits on the noise-weighted residuals (the
// rise of chi^2, in units of the noise's variance, below 6.63, the 99 % point for one value
// fewer). The noise is AVariances' (E|dGamma|^2 per sample, as for EstimateUncertainty), or
// the residuals' but at most what the second differences of the samples' Gamma show (so that
// a circuit of too low an order, whose residuals are far above the noise, keeps its elements). After a removal the circuit takes its plain form (a tank of a resistor
// alone joins the first tank's series resistance, a branch of R alone the tank's
// conductance) and its values are fitted again under the fit's own weights. FittedZ follows.
// Returns the number of elements removed. AUncertainty, when given, receives what
// EstimateUncertainty(AFitter, AVariances) then gives, or is left empty when the settling did
// not get that far (too large a circuit, a failure): the caller estimates it itself then.
// Raises only std::bad_alloc; any other failure leaves the circuit as it was.
int SettleCircuit(TRlcFitter& AFitter, const TSingleArray& AVariances = {}, TCircuitUncertainty* AUncertainty = nullptr);

}  // namespace orvalis
