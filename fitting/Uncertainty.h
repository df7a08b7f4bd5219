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
// Sigma comes from the samples' own variances when every sample of the fit has one (in
// ohms squared: E|dZ|^2 of the complex sample, half of it per real part). Otherwise the
// noise is taken as equal at every sample and estimated from the fit's residuals:
//     sigma^2 = S(p) / (2 sum_i w_i^2 - P)    per real part, P the number of element values.
// Residuals hold the model's error as well as the noise, so this errs on the safe side.
//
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
    bool FromVariances = false;  // the noise came from the samples' variances
    double NoiseRms = 0.0;       // ohms per complex sample (from the residuals), or the mean from the variances
    std::size_t Points = 0;      // samples of weight > 0
    std::size_t Parameters = 0;  // element values estimated
    bool Empty() const { return Tanks.empty(); }
};

// True when an element of value AValue with uncertainty AUncertainty is determined by the
// data: its uncertainty does not exceed its magnitude.
bool IsDetermined(double AValue, double AUncertainty);

// The element uncertainties of the circuit ATanks fitted to AMeasured (ohms) at AFreq (Hz)
// with the sample weights AWeights (all three of one length; weight 0 leaves a sample out).
// AVariances is empty or holds E|dZ|^2 per sample in ohms squared; it is used when every
// sample of weight > 0 has a variance > 0. Raises EMathError on an arithmetic fault and
// std::invalid_argument on arrays of different lengths. Fewer samples than element values
// leave every element undetermined.
TCircuitUncertainty EstimateUncertainty(const TTankList& ATanks, const TSingleArray& AFreq,
                                        const TComplexArray& AMeasured, const TSingleArray& AWeights,
                                        const TSingleArray& AVariances = {});

// The same for the fitter's last fit (its samples and weights); empty when it has no circuit.
// Never raises: a failure leaves the result empty.
TCircuitUncertainty EstimateUncertainty(const TRlcFitter& AFitter, const TSingleArray& AVariances = {});

}  // namespace orvalis
