#pragma once
// The real DA engine: set-up, handing out and taking back vectors of the
// store in da_arrays, monomial codes and vector checks.
//
// Handles are 1-based ints passed by reference, 0 = no vector; handles 1 to
// nomax+2 are the engine's own. Lists of handles and exponent arrays are
// spans from element 0: x[0] is x(1), jj[0] the exponent of variable 1.

#include <span>
#include <string>
#include <string_view>

namespace vok::dabnew {

// Highest handle ever handed out; never reset.
inline int lda_max_used = 0;
// Message buffer of the engine (120 characters, blank padded).
inline std::string line(120, ' ');

// Sets the engine up for order no in nv variables; iunit != 0 also writes the
// table dump "DAINI.DAT".
void daini(int no, int nv, int iunit);
// Whether daini takes order no in nv variables (it refuses the others).
bool daini_takes(int no, int nv);
// 1 turns `tobrean_kolp` on, 2 off; anything else is refused with a message.
void change_package(int i);

// A vector named `name` (10 characters) of order no in nv variables, when h
// is not a handle already handed out.
void daall1(int& h, std::string_view name, int no, int nv);
// The same, blank name, the engine's order and variables.
void daall0(int& h);
// Releases h and sets it to 0.
void dadal1(int& h);
// l vectors in order, keeping each x[i] that is already a handle.
void daall(std::span<int> x, int l, std::string_view name, int no, int nv);
// Releases x[l-1], ..., x[0], zeroing each.
void dadal(std::span<int> x, int l);
// One named vector of the engine's order and variables.
void daallno1(int& h, std::string_view name);

// h becomes c + x_i.
void davar(int h, double c, int i);
// Every coefficient position of h becomes 0; its term count stays.
void daclr(int h);
// Truncation order of results.
void danot(int n);
// e >= 0 sets the coefficient cut, e < 0 receives it.
void daeps(double& e);
// Handles in use.
void count_da(int& n);
void dallsta(int& n);
// Clears `stable_da`.
void dadeb();

// Exponents <-> codes for the engine's order and variables (base nomax+1,
// split (nvmax+1)/2).
void dadcd(std::span<const int> jj, int& ic1, int& ic2);
// Exponents of variables 1..nvmax; the rest of jj set to 0.
void dancd(int ic1, int ic2, std::span<int> jj);
// The same for an explicit order and variable count; dehash leaves jj beyond
// nv1 untouched.
void hash(int no1, int nv1, std::span<const int> jj, int& ic1, int& ic2);
void dehash(int no1, int nv1, int ic1, int ic2, std::span<int> jj);
// Fields of inc after the handle check; outputs untouched on a bad handle.
void dainf(int inc, int& inoc, int& invc, int& ipoc, int& ilmc, int& illc);
// Stops the run when the vectors iaa[0..ia-1] differ in order or variables.
void damch(std::span<const int> iaa, int ia);
// inc receives the entries of the work vector (handle 1) of magnitude at
// least eps, in monomial order.
void dapac(int inc);
void dachk();

// The entry test of every engine operation: true when it may go on. While
// `stable_da` is clear it is false, and with `watch_user` set the run stops
// after "big problem in dabnew ".
bool stability_guard();
// The handle check: false, with message 35 and `stable_da` cleared, for a
// handle outside 1..nda_dab.
bool handle_check(int h);

}  // namespace vok::dabnew
