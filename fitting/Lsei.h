#pragma once
// Least squares with linear inequality constraints behind the published LSEI calling
// convention (Fortran style, every argument by reference):
//
//   minimise ||A*X - B||  subject to  G*X >= H
//
// W is MDW x (N + 1), column-major with leading dimension MDW: rows 0..ME-1 would hold
// equality constraints, rows ME..ME+MA-1 hold [A | B], rows ME+MA..ME+MA+MG-1 hold [G | H].
// W is overwritten. PRGOPT[0] = 1 means "no options". WS and IP are work arrays whose
// lengths the caller states in IP[0] and IP[1]; they must be at least
//   (MG + 2)*(N + 7) + 2*ME + 2*N + max(MA + MG, N)   and   2*N + MG + 2.
//
// The method is the one of Lawson and Hanson: an orthogonal reduction of A turns the problem
// into a least-distance problem, which is solved through a non-negative least-squares problem.
// When no inequality is active the result is the plain least-squares solution.
//
// MODE on return: 0 solved; 2 the inequalities contradict each other (X then holds the
// unconstrained least-squares solution); 3 the active-set search reached its iteration cap
// before the optimum (X untouched, no solution); 4 a usage error (sizes, work arrays, options, or
// equality constraints, which this solver does not take), X untouched.
// RNORME is 0 (no equality constraints); RNORML is ||A*X - B||.

extern "C" void lsei_(float* W, int* MDW, int* ME, int* MA, int* MG, int* N, float* PRGOPT, float* X, float* RNORME,
                      float* RNORML, int* MODE, float* WS, int* IP);

namespace orvalis {

// Work-array lengths the solver requires, as stated above.
int LseiWorkLength(int AME, int AMA, int AMG, int AN);
int LseiIntWorkLength(int AMG, int AN);

namespace lsei_detail {
// lsei_ with the cap of outer active-set steps of its non-negative least-squares stage set by
// AMaxOuter (0: the usual 3*MG + 10), so that tests can reach the cap.
void Lsei(float* W, int* MDW, int* ME, int* MA, int* MG, int* N, float* PRGOPT, float* X, float* RNORME, float* RNORML,
          int* MODE, float* WS, int* IP, int AMaxOuter);
}  // namespace lsei_detail

}  // namespace orvalis
