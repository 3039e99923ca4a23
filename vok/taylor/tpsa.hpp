#pragma once
// The series type `taylor` on the real DA engine: allocation, the scratch
// levels that give taylor expressions their temporaries, the assignment and
// the arithmetic operators.
//
// An operator returns a temporary owned by the scratch level above the
// caller's; the assignment (`equal`) that ends the statement copies it and
// resets that level's count. A temporary is never released by its user.

#include <array>
#include <complex>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "vok/taylor/scratch_ring.hpp"

namespace vok::tpsa {

struct taylor {
  int i = 0;  // engine handle, 0 = none
};

// The library sizes as the Taylor layer keeps them.
inline int no = 0;
inline int nd = 0;
inline int nd2 = 0;
inline int np = 0;
inline int ndpt = 0;
inline int nv = 0;
inline int old = 0;

inline bool real_warning = true;

// The ring records shared with the complex layer's pool (scratch_ring.hpp).
using dascratch = scratch_ring::dascratch;
using dalevel = scratch_ring::dalevel;

inline std::array<dalevel, 11> scratchda{};  // levels 1..10

void allocda(taylor& s);
// Elements 1..k, or all of them without k.
void allocdas(std::span<taylor> s, std::optional<int> k = std::nullopt);
void killda(taylor& s);
void killdas(std::span<taylor> s, std::optional<int> k = std::nullopt);
void a_opt(taylor& s1, taylor& s2, taylor* s3 = nullptr, taylor* s4 = nullptr, taylor* s5 = nullptr,
           taylor* s6 = nullptr, taylor* s7 = nullptr, taylor* s8 = nullptr, taylor* s9 = nullptr,
           taylor* s10 = nullptr);
void k_opt(taylor& s1, taylor& s2, taylor* s3 = nullptr, taylor* s4 = nullptr, taylor* s5 = nullptr,
           taylor* s6 = nullptr, taylor* s7 = nullptr, taylor* s8 = nullptr, taylor* s9 = nullptr,
           taylor* s10 = nullptr);
void set_in_tpsa(int no_in, int nd_in, int nd2_in, int np_in, int ndpt_in, int nv_in, int old_in);
// n = engine vectors, ns = vectors held by the levels, ne = n - ns.
void count_taylor(int& n, int& ns, int& ne);
void maketree(taylor s, taylor& t);
void insert_da(dalevel& L);
void append_da(dalevel& L);

// Scratch levels: creation and release, ring opening and closing, entry.
void assign();
void deassign();
void line_l(dalevel& L, bool& opened);
void ring_l(dalevel& L, bool& opened);
void ass0(taylor& R);
void asstaylor(taylor& R);
void check_snake();
// s2 = s1 (coefficients copied).
void equal(taylor& s2, const taylor& s1);
// s2 = the terms of s1 whose |coefficient| exceeds prec; s2 may be s1.
void clean_taylor(const taylor& s1, taylor& s2, double prec);
// Three warning lines and an answer from the terminal: it is asked once; any
// answer but 1 ends the run.
void real_stop();

// Frame of every operator: false while the stability flag is down (r stays
// 0, no level entered); else r is the next temporary of the level above the
// caller's and l0 the caller's level, which close_scratch restores.
bool open_scratch(taylor& r, int& l0);
void close_scratch(int l0);

taylor add(taylor x, taylor y);
taylor subs(taylor x, taylor y);
taylor mul(taylor x, taylor y);
taylor div(taylor x, taylor y);
taylor unarysub(taylor t);
taylor unaryadd(taylor t);

taylor daddsc(taylor t, double c);
taylor addsc(taylor t, float c);
taylor iaddsc(taylor t, int c);
taylor dscadd(double c, taylor t);
taylor scadd(float c, taylor t);
taylor iscadd(int c, taylor t);
taylor dsubsc(taylor t, double c);
taylor subsc(taylor t, float c);
taylor isubsc(taylor t, int c);
taylor dscsub(double c, taylor t);
taylor scsub(float c, taylor t);
taylor iscsub(int c, taylor t);
taylor dmulsc(taylor t, double c);
taylor mulsc(taylor t, float c);
taylor imulsc(taylor t, int c);
taylor dscmul(double c, taylor t);
taylor scmul(float c, taylor t);
taylor iscmul(int c, taylor t);
taylor ddivsc(taylor t, double c);
taylor divsc(taylor t, float c);
taylor idivsc(taylor t, int c);
taylor dscdiv(double c, taylor t);
taylor scdiv(float c, taylor t);
taylor iscdiv(int c, taylor t);

// t^n by |n| truncated products, inverted once for n < 0.
taylor pow(taylor t, int n);
// exp(r log t): needs a positive constant part.
taylor powr8(taylor t, double r);
taylor powr(taylor t, float r);

inline taylor operator+(taylor x, taylor y) { return add(x, y); }
inline taylor operator-(taylor x, taylor y) { return subs(x, y); }
inline taylor operator*(taylor x, taylor y) { return mul(x, y); }
inline taylor operator/(taylor x, taylor y) { return div(x, y); }
inline taylor operator-(taylor t) { return unarysub(t); }
inline taylor operator+(taylor t) { return unaryadd(t); }

inline taylor operator+(taylor t, double c) { return daddsc(t, c); }
inline taylor operator+(taylor t, float c) { return addsc(t, c); }
inline taylor operator+(taylor t, int c) { return iaddsc(t, c); }
inline taylor operator+(double c, taylor t) { return dscadd(c, t); }
inline taylor operator+(float c, taylor t) { return scadd(c, t); }
inline taylor operator+(int c, taylor t) { return iscadd(c, t); }
inline taylor operator-(taylor t, double c) { return dsubsc(t, c); }
inline taylor operator-(taylor t, float c) { return subsc(t, c); }
inline taylor operator-(taylor t, int c) { return isubsc(t, c); }
inline taylor operator-(double c, taylor t) { return dscsub(c, t); }
inline taylor operator-(float c, taylor t) { return scsub(c, t); }
inline taylor operator-(int c, taylor t) { return iscsub(c, t); }
inline taylor operator*(taylor t, double c) { return dmulsc(t, c); }
inline taylor operator*(taylor t, float c) { return mulsc(t, c); }
inline taylor operator*(taylor t, int c) { return imulsc(t, c); }
inline taylor operator*(double c, taylor t) { return dscmul(c, t); }
inline taylor operator*(float c, taylor t) { return scmul(c, t); }
inline taylor operator*(int c, taylor t) { return iscmul(c, t); }
inline taylor operator/(taylor t, double c) { return ddivsc(t, c); }
inline taylor operator/(taylor t, float c) { return divsc(t, c); }
inline taylor operator/(taylor t, int c) { return idivsc(t, c); }
inline taylor operator/(double c, taylor t) { return dscdiv(c, t); }
inline taylor operator/(float c, taylor t) { return scdiv(c, t); }
inline taylor operator/(int c, taylor t) { return iscdiv(c, t); }

// --- constants, measures and elementary functions --------------------------

// r = constant part of s.
void dequal(double& r, const taylor& s);
void requal(float& r, const taylor& s);
// s = the constant r.
void dequaldacon(taylor& s, double r);
void equaldacon(taylor& s, float r);
void iequaldacon(taylor& s, int n);
// |constant part| and the sum of |c| over the stored terms.
double daabsequal(const taylor& s);
double full_abst(const taylor& s);

taylor dexpt(taylor x);
taylor dlogt(taylor x);
taylor dsqrtt(taylor x);
taylor dsint(taylor x);
taylor dcost(taylor x);
taylor dsinht(taylor x);
taylor dcosht(taylor x);
taylor dtant(taylor x);
taylor dtanht(taylor x);
taylor datanht(taylor x);

// --- coefficients, monomials, truncation and derivatives -------------------
// Exponent arrays: entry k-1 is the exponent of variable k. Exponent strings:
// one character per variable, decoded by charint.

using coef_fun = double (*)(std::span<const int> e);

// Pattern of the parameter extractions, read by `filter`.
inline std::array<int, 100> jfil{};
inline int nd2par = 0;

// '0'-'9' and 'a'-'i'/'A'-'I' give their digit, blank/'o'/'O' 0, others -1.
void charint(char c, int& e);
// Coefficient of the monomial named by e ("0" is the constant part); 0 when
// it names no monomial of the series (an unknown character among them).
double getchar(const taylor& s, std::string_view e);
double getint(const taylor& f, std::span<const int> p);
// Guarded engine calls: nothing while the flag is down; a zero target handle
// is reported and the call goes on.
void pok000(const taylor& a, std::span<const int> e, double r);
void shift000(const taylor& a, const taylor& c, int k);
void cfu000(const taylor& a, coef_fun f, const taylor& c);
// 1 when e matches jfil in its first nd2par entries.
double filter(std::span<const int> e);

taylor dputint(double r, std::span<const int> e);
taylor dputchar(double r, std::string_view s);
taylor dputint0(double r, int i);
taylor getorder(taylor f, int n);
taylor cutorder(taylor f, int n);
taylor getdiff(taylor f, int i);
taylor getdatra(taylor f, int i);
taylor getintegrate(taylor f, int i);
taylor getintk(taylor f, int k);
taylor pbbra(taylor f, taylor g);
// The coefficient of a monomial in the leading variables, as a series in the
// others; the `s` forms move those others to the front.
taylor getcharnd2(taylor f, std::string_view s);
taylor getintnd2(taylor f, std::span<const int> p);
taylor getcharnd2s(taylor f, std::string_view s);
taylor getintnd2s(taylor f, std::span<const int> p);

// --- level upkeep, reports and the package choice -------------------------

// "ERROR IN :" and the tag, as two lines; the caller goes on.
void crap1(std::string_view tag);
// A broken level: one line, then an answer from the terminal; any answer but
// 0 ends the run.
void ndum_warning_user();
// Node count of each level; silent while the levels are not set up.
void report_level();
// 1 or 2; only before a package starts (stop 666 otherwise).
void change_default_tpsa(int i);
void set_up(dalevel& L);
void set_up_level();
void de_set_up(dalevel& L);
// Forgets the links without releasing anything.
void null_it(dalevel& L);
// The node gets a fresh engine vector and no links.
void alloc_da(dascratch& x);
// Gives back every node's vector, last node first, and empties the level.
void kill_dalevel(dalevel& L);

// --- variables, monomials and term access ----------------------------------

using complex_coef_fun = std::complex<double> (*)(std::span<const int> e);

// Exponents wanted in variables first..last (entry k-1: variable k).
struct part_selector {
  std::array<int, 100> exponents{};
  int first = 0;
  int last = 0;
};

// Pattern of `filter_part`, set by getintnd2t.
inline int nd2part = 0;
inline int nd2partt = 0;
inline std::array<int, 100> jfilt{};

// r + variable i; r alone for i above nv.
taylor varf(double r, int i);
// r0 + r1 * variable i; r0 + r1 for i above nv.
taylor varf001(double r0, double r1, int i);
void pek000(const taylor& s, std::span<const int> j, double& r);
// With i, value and j: the i-th stored term; else with size: the number of
// stored terms; with neither the run stops (888).
void taylor_cycle(const taylor& s, int* size = nullptr, std::optional<int> i = std::nullopt,
                  double* value = nullptr, std::span<int>* j = nullptr);
taylor getintnd2t(taylor s, const part_selector& p);
// 0 for a monomial the series can hold; its order when above no; else minus
// the last variable beyond nv that it names.
int check_j(std::span<const int> j);
double filter_part(std::span<const int> j);
// r2 is the generator state, carried over to the next call.
void taylor_ran(const taylor& s, double r1, double& r2);
void intd_taylor(std::span<const taylor> v, const taylor& h, double sca);
void difd_taylor(const taylor& h, std::span<const taylor> v, double sca);
void cfur(const taylor& s2, complex_coef_fun f, const taylor& s1);
void cfui(const taylor& s2, complex_coef_fun f, const taylor& s1);
// r >= 0 sets the engine's cut; r < 0 reads it.
void taylor_eps(double& r);

// out = in with the caller's time-like pair exchanged with the library's
// last plane (lielib_kolp_vimo::flip_i); out allocated by the caller.
void fliptaylor(const taylor& in, taylor& out, int i);

}  // namespace vok::tpsa
