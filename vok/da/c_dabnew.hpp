#pragma once
// The complex DA engine: set-up, handing out and taking back vectors of the
// store in c_da_arrays, monomial codes and vector checks.
//
// Handles are 1-based ints passed by reference, 0 = no vector; handles 1 to
// c_nomax+2 are the engine's own. Lists of handles and exponent arrays are
// spans from element 0: x[0] is x(1), jj[0] the exponent of variable 1.

#include <complex>
#include <span>
#include <string>
#include <string_view>

namespace vok::c_dabnew {

// The engine is usable; the caller sets it (and c_watch_user) before c_daini.
inline bool c_stable_da = false;
inline bool c_watch_user = false;
// Cleared with c_stable_da by the function and inversion kernels; read by nothing.
inline bool c_check_stable = false;
// Message buffer of the engine (120 characters, blank padded).
inline std::string line(120, ' ');
// Highest handle ever handed out; never reset.
inline int c_lda_max_used = 0;
// Coefficient cut and print threshold.
inline double eps = 1.0e-38;
inline double epsprint = 1.0e-38;
inline const std::complex<double> i_{0.0, 1.0};

// Sets the engine up for order no in nv variables; iunit != 0 also writes the
// table dump "c_daini.DAT".
void c_daini(int no, int nv, int iunit);
// Whether c_daini takes order no in nv variables (it refuses the others).
bool c_daini_takes(int no, int nv);
// The error exit: c_stable_da cleared, notice printed.
void dadeb();
// Handles in use (the unused twin of c_count_da).
void dalc_lsta(int& n);

// Public allocation: always a new full-size vector.
void c_etall1(int& x);
// A full-size vector with a blank base name, when x is not a handle already.
void c_daall0(int& x);
// A vector named `name` (10 characters) of order no in nv variables, when x is
// not a handle already.
void daall1(int& x, std::string_view name, int no, int nv);
// One named vector of the engine's order and variables.
void daalc_lno1(int& x, std::string_view name);
// l vectors in order, keeping each x[i] that is already a handle.
void daall(std::span<int> x, int l, std::string_view name, int no, int nv);
// Releases x and sets it to 0.
void c_dadal1(int& x);
// Releases x[l-1], ..., x[0], zeroing each.
void dadal(std::span<int> x, int l);
// Handles in use.
void c_count_da(int& n);

// Exponents <-> codes for the engine's order and variables.
void dadcd(std::span<const int> jj, int& ic1, int& ic2);
// Exponents of variables 1..c_nvmax; the rest of jj set to 0.
void dancd(int ic1, int ic2, std::span<int> jj);
// The same for an explicit order and variable count; dehash leaves jj beyond
// nv1 untouched.
void hash(int no1, int nv1, std::span<const int> jj, int& ic1, int& ic2);
void dehash(int no1, int nv1, int ic1, int ic2, std::span<int> jj);
// Fields of inc after the handle check; outputs untouched on a bad handle.
void dainf(int inc, int& inoc, int& invc, int& ipoc, int& ilmc, int& illc);
// Stops the run when the vectors iaa[0..ia-1] differ in order or variables.
void damch(std::span<const int> iaa, int ia);
// inc receives the entries of the work vector (handle 1) of modulus at least
// eps, in monomial order.
void dapac(int inc);
void dachk();

// The entry test of every engine operation: true when it may go on.
bool stability_guard();
// The handle check: false, with message 35 and the engine made unusable, for
// a handle outside 1..c_nda_dab.
bool handle_check(int h);

}  // namespace vok::c_dabnew
