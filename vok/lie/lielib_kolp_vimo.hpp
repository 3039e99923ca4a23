#pragma once
// The Lie algebra library on handles of the real DA engine: its sizes and
// normal-form settings, the start of the engine, and map-wide operations on
// arrays of DA vectors.
//
// A map is a list of handles from element 0 (x[0] is component 1). Per-plane
// arrays keep slot 0 unused (planes 1..4); `mx[i][j]` is the index of plane j
// in resonance i (1..100, 1..4, slot 0 unused on both).

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "vok/da/dabnew_access.hpp"

namespace vok::lielib_kolp_vimo {

inline int no = 0;
inline int nv = 0;
inline int nd = 0;
inline int nd2 = 0;
inline int ndc = 0;
inline int ndc2 = 0;
inline int ndpt = 0;
inline int ndt = 0;
inline int npt_pos = 0;
inline int nt_pos = 0;
inline int time_plane = 0;
inline std::array<int, 5> nplane{};
inline std::array<double, 5> sta{};
inline std::array<double, 5> dsta{};
inline std::array<int, 5> ista{};
inline std::array<int, 5> idsta{};
inline std::array<double, 5> angle{};
inline std::array<double, 5> rad{};
inline std::array<std::array<double, 5>, 101> mx{};
inline int nres = 0;
inline int iref = 0;
inline std::array<double, 5> ps{};
inline std::array<double, 5> rads{};
inline std::array<double, 5> stmem{};
inline std::array<double, 9> rr_eigen{};  // 1..8
inline std::array<double, 9> ri_eigen{};  // 1..8
inline int iflow = 0;
inline int jtune = 0;
inline std::array<double, 21> xintex{};  // 0..20
inline std::string line(120, ' ');

// A square matrix stored by columns, element (i, j) 1-based: the library's
// 8 by 8 matrices (active nd2 block) and the envelope's 6 by 6 ones.
template <int N>
struct lie_matrix {
  std::array<double, static_cast<std::size_t>(N * N)> a{};
  double& operator()(int i, int j) { return a[static_cast<std::size_t>((i - 1) + (j - 1) * N)]; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>((i - 1) + (j - 1) * N)]; }
};
using mat8 = lie_matrix<8>;
using mat6 = lie_matrix<6>;

inline const bool new_ndpt = true;
inline const bool gostuheader = true;
inline const bool check_krein = true;
inline const double size_krein = 1e-10;
inline const bool courant_snyder = true;

// Per-plane inputs and outputs below are spans from element 0 (plane 1).

// Sets the sizes and the time-like pair, starts the engine (unless
// init_engine is false) and, while the stability flag is set, empties the
// resonance table and resets the planes. A time-like position that cannot
// be placed ends the run.
void lieinit(int order, int nvar, int ndof, int ndpt_in, std::optional<int> time_pos = std::nullopt,
             std::optional<bool> init_engine = std::nullopt);
void initpert(std::span<const double> st, std::span<const double> ang, std::span<const double> ra);
// res_rows[i][j]: index of plane j+1 in resonance i+1.
void respoke(std::span<const std::array<int, 4>> res_rows, int res_count, int res_unit);
void inputres(std::span<const std::array<int, 4>> res_rows, int res_count);
void pertpeek(std::span<double> st, std::span<double> ang, std::span<double> ra);
// (no, nv, nd, nd2) and (ndc, ndc2, ndt, ndpt).
void liepeek(std::array<int, 4>& sizes, std::array<int, 4>& coast_sizes);
void flowpara(int iflow_in, int jtune_in);

// Allocation: |n| fresh vectors; n < 0 makes components nd2+1..|n| the
// identity in their own variable.
void etall(std::span<int> x, int n);
void etall1(int& x);
void etallnom(std::span<int> x, int n);

void etini(std::span<const int> x);
void dapek0(std::span<const int> x, std::span<double> values, int n);
void dapok0(std::span<const int> x, std::span<const double> values, int n);
void dapokzer(std::span<const int> x, int n);
void davar0(std::span<const int> x, std::span<const double> values, int n);
// ht = the terms of h of total order exactly m.
void take(int h, int m, int ht);
void taked(std::span<const int> h, int m, std::span<const int> ht);
// c = b (f1 + i f2) term by term, b and c pairs (real, imaginary).
void comcfu(std::span<const int> b, dabnew::real_coef_fun f1, dabnew::real_coef_fun f2, std::span<const int> c);

void daclrd(std::span<const int> h);
void dacopd(std::span<const int> h, std::span<const int> ht);
void datruncd(std::span<const int> h, int io, std::span<const int> ht);
void dacmud(std::span<const int> h, double r, std::span<const int> ht);
// hr = rh h + rt ht; hr may be h or ht.
void dalind(std::span<const int> h, double rh, std::span<const int> ht, double rt, std::span<const int> hr);
void daread(std::span<const int> h, int n, int unit, double factor);
// Components first..last (1-based) on the unit; nothing for unit <= 0.
void daprid(std::span<const int> h, int first, int last, int unit);

// Composition and inversion complete a map of n components with the identity
// in variables n+1..nv, so parameters pass through unchanged; x o y applies y
// first. Outputs may name an input unless stated. A size n outside 0..nv (or
// nv above 100) is refused with a message.

// w = x o y.
void etcct(std::span<const int> x, std::span<const int> y, std::span<const int> w);
void getcct(std::span<const int> x, std::span<const int> y, std::span<const int> w, int n);
// rh = h o y.
void trx(int h, int rh, std::span<const int> y);
void gtrx(int h, int rh, std::span<const int> y, int n);
// y = a o x o ai.
void simil(std::span<const int> a, std::span<const int> x, std::span<const int> ai, std::span<const int> y);
// y = x^-1; the constant part of x is left out of the inversion.
void etinv(std::span<const int> x, std::span<const int> y);
void getinv(std::span<const int> x, std::span<const int> y, int n);
// Partial inverse; jj holds nv flags (jj[0] for variable 1).
void etpin(std::span<const int> x, std::span<const int> y, std::span<const int> jj);
// ht = the field h in the coordinates u with z = y(u); ht may be h, never y.
void trxflo(std::span<const int> h, std::span<const int> ht, std::span<const int> y);

// Vector fields (nd2 handles, component i the coefficient of d/dz_i) and
// generators (one handle). The field of :h: is difd(h, v, -1).

// y = L_f x.
void daflo(std::span<const int> f, int x, int y);
// y(i) = L_f x(i); y may be f or x.
void daflod(std::span<const int> f, std::span<const int> x, std::span<const int> y);
// v(2i-1) = e dh/dz_2i, v(2i) = dh/dz_2i-1; v may hold h.
void difd(int h, std::span<const int> v, double e);
// h = the generator of v; with sca = e = +-1 it inverts difd save the constant.
void intd(std::span<const int> v, int h, double sca);
// 1 / (1 + phase-space order of the exponents).
double dlie(std::span<const int> j);
// r = [h, g], so that [z_1, z_2] = 1.
void etpoi(int h, int g, int r);
// h = [x, y] = L_x y - L_y x; h may be x or y.
void etcom(std::span<const int> x, std::span<const int> y, std::span<const int> h);
// y = exp(L_f) x, summed until the term norm has fallen to eps and then stops
// falling (that term included), at most nmax terms.
void expflo(std::span<const int> f, int x, int y, double eps, int nmax);
// The stop rule of a Lie series (real and complex): first phase while the
// term norms exceed eps, then the first term whose norm does not fall below
// the one before is the last one summed.
class lie_series_stop {
 public:
  explicit lie_series_stop(double eps) : eps_(eps) {}
  // Whether the term of this norm ends the sum.
  bool last(double norm) {
    if (searching_) {
      searching_ = norm > eps_;
    } else if (norm >= previous_) {
      return true;
    }
    previous_ = norm;
    return false;
  }

 private:
  double eps_;
  double previous_ = 1e30;
  bool searching_ = true;
};
// " NORM ", eps, " NEVER REACHED IN EXPFLO " on standard output.
void report_expflo_not_reached(double eps);
void expflod(std::span<const int> f, std::span<const int> x, std::span<const int> w, double eps, int nmax);
// y = exp(:h:) x.
void exp1d(int h, int x, int y, double eps, int nmax);
void expnd2(int h, std::span<const int> x, std::span<const int> w, double eps, int nmax);
// w = x under the exponentials of the homogeneous parts of h of orders
// nrmin..nrmax, scaled by sca: highest order first when ifac = 1.
void fexpo(int h, std::span<const int> x, std::span<const int> w, int nrmin, int nrmax, double sca, int ifac);

// Resonance basis: in a stable plane a = x + i p, b = x - i p (unstable:
// x + p, x - p); DA variables 2k-1 and 2k hold a_k and b_k. A series there is
// held as its cosine (real) and sine (imaginary) parts.

// Sign of a monomial: real plus imaginary part of (-i)^n, n the b-exponents
// of the stable planes; the coefficient function of the conversions.
double rext(std::span<const int> e);
// The linear substitutions of itoc, of ctoi, and the exchange a <-> b of the
// stable planes.
void etrtc(std::span<const int> x);
void etctr(std::span<const int> x);
void etcjg(std::span<const int> x);
// s = the summed (cosine plus sine) resonance form of f, and back.
void ctoi(int f, int s);
void itoc(int s, int f);
// f = the real series of cosine part r and sine part i, and back.
void rtoc(int r, int i, int f);
void ctor(int f, int r, int i);
void rtocd(std::span<const int> r, std::span<const int> i, std::span<const int> f);
void ctord(std::span<const int> f, std::span<const int> r, std::span<const int> i);
// ch = h weighted by rext.
void cpart(int h, int ch);
// Component mixing of resonance fields (c, ci) into per-component parts; the
// exact inverse of resvec, which works in place.
void reelflo(std::span<const int> c, std::span<const int> ci, std::span<const int> f, std::span<const int> fi);
void resvec(std::span<const int> dr, std::span<const int> di);
// Vector fields between the real basis and the resonance basis.
void ctorflo(std::span<const int> h, std::span<const int> dr, std::span<const int> di);
void rtocflo(std::span<const int> dr, std::span<const int> di, std::span<const int> h);
// Writes the linear field of phase advances ang and damping ra into h.
void h2pluflo(std::span<const int> h, std::span<const double> ang, std::span<const double> ra);
// The one-turn linear map of phase advances ang and damping ra, its inverse.
void rotflo(std::span<const int> ro, std::span<const double> ang, std::span<const double> ra);
void rotiflo(std::span<const int> ro, std::span<const double> ang, std::span<const double> ra);
void hyper(double a, double& ch, double& sh);

// Eigen-analysis of real matrices (orthes, ortran, hqr2 with relative
// precision 1e-17 and 200 iterations per eigenvalue). Matrices by columns
// with leading dimension nm, 1-based ranges low..igh.
void ety(int nm, int n, int low, int igh, std::span<double> a, std::span<double> ort);
void etyt(int nm, int n, int low, int igh, std::span<const double> a, std::span<double> ort, std::span<double> z);
void ety2(int nm, int n, int low, int igh, std::span<double> h, std::span<double> wr, std::span<double> wi,
          std::span<double> z, int& ierr);
// a + i b = (c + i d) / (e + i f).
void etdiv(double& a, double& b, double c, double d, double e, double f);
// Eigenvalues (pairs with the positive imaginary part first) and eigenvectors
// of the leading nd2 - ndc2 block: column 2k-1 the vector of eigenvalue 2k-1,
// column 2k its conjugate. A failure of the iteration is reported, pauses, and
// clears the stability flags.
void eig6(const mat8& fm, std::array<double, 8>& reval, std::array<double, 8>& aieval, mat8& revec, mat8& aievec);
void eig6s(const mat6& fm, std::array<double, 6>& reval, std::array<double, 6>& aieval, mat6& revec,
           mat6& aievec);
// Makes the rows of m a symplectic basis (Gram-Schmidt).
void sympl3(mat6& m);

// Linear normal form of the one-turn matrix cm: A in sa, A^-1 in sai, the
// normalised matrix A^-1 M A in cr, cm := A^-1 M; st(k) 1 for a stable plane.
// Real eigenvalues, Krein collisions, bad eigenvector choices, a zero
// symplectic norm and a singular A^-1 clear the stability flags, leaving a
// text in messagelost.
void mapflol(mat8& sa, mat8& sai, mat8& cr, mat8& cm, std::span<double> st);
// rtt := rt rtt on the nd2 block.
void mulnd2(const mat8& rt, mat8& rtt);
// rto := xy rt on the nd2 block; xr = the coupling outside the plane blocks.
void movemul(const mat8& rt, const mat8& xy, mat8& rto, double& xr);
// rt := P rt for the plane order P of least coupling.
void movearou(mat8& rt);
// The same at 6 by 6 with three planes, for the beam envelope.
void mapflol6s(mat6& sa, mat6& sai, mat6& cr, mat6& cm);
void movemuls(const mat6& rt, const mat6& xy, mat6& rto, double& xr);
void movearous(mat6& rt);
// Normalises the 6 by 6 envelope E through J E; theta(k) = sqrt of the
// plane's eigenvalue modulus. A zero envelope clears the stability flags.
void diagonalise_envelope_a(const mat6& e, mat6& cr, mat6& sa, mat6& sai, std::span<double> theta);
// Exact linear normalisation of the linear part of c: maps a2, a2i, phase
// advance q, damping a and stability st per plane.
void midbflo(std::span<const int> c, std::span<const int> a2, std::span<const int> a2i, std::span<double> q,
             std::span<double> a, std::span<double> st);

// Factored fields: the homogeneous part of order k of h is the k-th factor.
// w = the product of exp(sca L_{h_k}) for k = nrmin..nrmax applied to x,
// highest order first when ifac = 1; w may be x.
void facflo(std::span<const int> h, int x, int w, int nrmin, int nrmax, double sca, int ifac);
void facflod(std::span<const int> h, std::span<const int> x, std::span<const int> w, int nrmin, int nrmax, double sca,
             int ifac);
// Dragt-Finn factorisation: x = the part of order 0 and 1 of xy, h the
// factors of orders 2..no of xy o x^-1.
void flofac(std::span<const int> xy, std::span<const int> x, std::span<const int> h);
// The same with the factors as one Hamiltonian.
void liefact(std::span<const int> xy, std::span<const int> x, int h);
// h (start value in, result out) with exp(L_h) id = xy, by iteration;
// epsone <= 0 runs nint(|epsone|) - 1 plain passes. A zero map leaves h.
// A search that does not converge in its passes (or whose residual stops
// being finite) clears stable_da and says so in messagelost.
void flofacg(std::span<const int> xy, std::span<const int> h, double epsone);

// Resonance filters, handed to dacfu with iflow (1..nd2) set to the field
// component: 1 for a term kept in the normal form (and its complement), and
// the real and imaginary parts of 1 / (1 - exp(ad + i an)). A zero small
// denominator ends the run.
double filt(std::span<const int> e);
double dfilt(std::span<const int> e);
double xgam(std::span<const int> e);
double xgbm(std::span<const int> e);
// h := the part of h kept in the normal form; ft := the generator removing
// the rest. Both in the real basis.
void nuanaflo(std::span<const int> h, std::span<const int> ft);
// t(k) and t(nd+k): the tune of plane k as a series in x_j^2 + p_j^2 and in
// a_j b_j.
void dhdjflo(std::span<const int> h, std::span<const int> t);

// Normal form of x: a1 to the fixed point (fixed-point order nord), a2 the
// linear normalisation, ft the nonlinear generator, h the normal-form field
// (linear rotation included), xy the normal-form map; isi the tune switch.
void mapnormf(std::span<const int> x, std::span<const int> ft, std::span<const int> a2, std::span<const int> a1,
              std::span<const int> xy, std::span<const int> h, int nord, int isi);
// The same with ft and h as Hamiltonians.
void mapnorm(std::span<const int> x, int ft, std::span<const int> a2, std::span<const int> a1,
             std::span<const int> xy, int h, int nord);
// Order-by-order normalisation of the linearly normalised map x.
void orderflo(std::span<const int> h, std::span<const int> ft, std::span<const int> x, std::span<const double> ang,
              std::span<const double> ra);
// a1 moves the origin to the fixed point of xy; a1i is its inverse.
void gofix(std::span<const int> xy, std::span<const int> a1, std::span<const int> a1i, int nord);
// Tunes and damping of the last normal form in the caller's plane order.
void gettura(std::span<double> psq, std::span<double> radsq);
// Eigenplane identifiers (from element 0, plane 1).
void setidpr(std::span<const int> idpr);

// The exchange of the caller's time-like pair (npt_pos, nt_pos) with the
// library's last plane, its own inverse. Nothing is written when no exchange
// is needed or no position was given. i = 1 picks the inverse map.
void get_flip_info(int& nt, int& npt);
void flip(std::span<const int> in, std::span<const int> out);
void flipflo(std::span<const int> in, std::span<const int> out, int i);
void flip_i(int in, int out, int i);
void flip_real_array(std::span<const double> in, std::span<double> out, int i);
// Tables [resonance][plane], 100 resonances.
void flip_resonance(std::span<const std::array<int, 4>> in, std::span<std::array<int, 4>> out, int i);

}  // namespace vok::lielib_kolp_vimo
