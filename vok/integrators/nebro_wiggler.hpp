#pragma once
// The wiggler (kind 55): a field given as a sum of analytic terms, each a
// product of trigonometric and hyperbolic factors chosen by a form code 1..12.
// Records, their set-up and release, the magnetic and electric fields, the
// scalar and vector potentials; real and real_8 from one template each.

#include <array>
#include <memory>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "vok/integrators/s_def_kind_fwd.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_euclidean.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace vok {

struct pol_block;

// Term table. Groups present: magnetic while k is allocated, electric while
// ke is; the table is created while offset is held. ex, ey: eight triples
// (amplitude, wave number, phase) each, 1..24.
template <class T>
struct undu_g {
  sim_utils::array2d<T> k;  // (1..3, 1..n): kx, ky, kz
  sim_utils::bounded_array<T> a;
  sim_utils::bounded_array<T> f;
  sim_utils::bounded_array<T> x0;
  sim_utils::bounded_array<T> y0;
  sim_utils::array2d<T> ke;
  sim_utils::bounded_array<T> ae;
  sim_utils::bounded_array<T> fe;
  sim_utils::bounded_array<T> x0e;
  sim_utils::bounded_array<T> y0e;
  sim_utils::bounded_array<double> ex;
  sim_utils::bounded_array<double> ey;
  std::unique_ptr<T> offset;
  std::unique_ptr<int> n;
  std::unique_ptr<int> ne;
  sim_utils::bounded_array<int> form;
  sim_utils::bounded_array<int> forme;
};

using undu_r = undu_g<double>;
using undu_p = undu_g<polymorphic_taylor::real_8>;

// The wiggler object: p, l, an, bn point into the owning magnet; the rest is
// its own. internal: offset of the six coordinates at the exit (1..6).
template <class T>
struct nebro_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  std::unique_ptr<int> n_min_steps;
  sim_utils::bounded_array<T>* an = nullptr;
  sim_utils::bounded_array<T>* bn = nullptr;
  sim_utils::bounded_array<T> internal;
  std::unique_ptr<bool> xprime;
  std::unique_ptr<undu_g<T>> w;
};

}  // namespace vok

namespace vok::nebro_wiggler {

using polymorphic_taylor::real_8;
using s_euclidean::vec6;

inline int wiggler_nebro = 6;
inline bool xprime_nebro = false;
inline std::array<int, 2> limit_neb = {4, 18};
inline bool get_out = false;

// --- records -----------------------------------------------------------------
// Codes: 0 empties, -1 releases the object's own parts (only when internal is
// allocated), anything else does nothing.
void zero_nebror(nebro& o, int code);
void zero_nebrop(nebrop& o, int code);
void pointers_nebror(nebro& o);
void pointers_nebrop(nebrop& o);
void alloc_nebro(nebrop& o);
void kill_nebro(nebrop& o);
void reset_wi(nebrop& o);

void zero_wr(undu_r& w, int code);
void zero_wp(undu_p& w, int code);
// (Re)creates the table for n magnetic and ne electric terms, all zero.
void pointers_wr(undu_r& w, int n, int ne);
void pointers_wp(undu_p& w, int n, int ne);
void alloc_wiggler(undu_p& w);
void kill_wiggler(undu_p& w);
void reset_wig(undu_p& w);

// --- copies (source first): the destination object is set up; its table is
// re-created when the source has terms; real_8 entries become plain reals ---
void copy_el_el(const nebro& a, nebro& b);
void copy_el_elp(const nebro& a, nebrop& b);
void copy_elp_el(const nebrop& a, nebro& b);
void copy_w_w(const undu_r& a, undu_r& b);
void copy_w_wp(const undu_r& a, undu_p& b);
void copy_wp_w(const undu_p& a, undu_r& b);

// --- listing, rescaling, knobs --------------------------------------------
// Count of magnetic terms, then one line a term (magnetic, then electric):
// a, k, phase, form. Offsets, offset, ex, ey and internal are not listed.
void print_(const nebro& o, int unit);
// Reads a listing of print_ into a new table of its magnetic terms only
// (a, k, phase, form; no electric group). A short or malformed listing
// stops the run naming the file and line.
void read_(nebro& o, int unit);
// Amplitudes (a, ae and the amplitudes of the ex, ey triples) times
// (p0c_old / p0c_new)^power.
void scale_nebror(nebro& o, double p0c_old, double p0c_new, int power);
void scale_nebrop(nebrop& o, double p0c_old, double p0c_new, int power);
// The recipe's wiggler knobs: internal(1..6), then a(1..10).
void elp_pol_nebro(nebrop& o, nebro& r, const pol_block& b, bool& done);

// --- fields and potentials ---------------------------------------------------
// The magnetic field (Bx, By, Bz) of the terms plus the uniform offset in By
// and the magnet's multipoles an, bn (when set);
// with_charge scales Bx, By by dir charge and Bz by charge. A form outside
// 1..12 ends the run.
template <class T>
void b_field(const nebro_g<T>& o, const T& z, const vec6<T>& x, std::array<T, 3>& b, bool with_charge = false);
void b_fieldr(const nebro& o, double z, const vec6<double>& x, std::array<double, 3>& b, bool with_charge = false);
void b_fieldp(const nebrop& o, const real_8& z, const vec6<real_8>& x, std::array<real_8, 3>& b,
              bool with_charge = false);

// The electric field over p0c (times volt_c) and its scalar potential, E =
// -grad phi before the charge scaling (E1, E2 by charge, E3 by dir charge).
template <class T>
void e_field(const nebro_g<T>& o, const T& z, const vec6<T>& x, std::array<T, 3>& e, bool with_charge = false);
template <class T>
void e_potential(const nebro_g<T>& o, const T& z, const vec6<T>& x, T& phi);
void e_fieldr(const nebro& o, double z, const vec6<double>& x, std::array<double, 3>& e, bool with_charge = false);
void e_fieldp(const nebrop& o, const real_8& z, const vec6<real_8>& x, std::array<real_8, 3>& e,
              bool with_charge = false);
void e_potentialr(const nebro& o, double z, const vec6<double>& x, double& phi);
void e_potentialp(const nebrop& o, const real_8& z, const vec6<real_8>& x, real_8& phi);

// Vector potential: compx gives (A_x, dF/dy) with dF/dx = A_x, compy (dF/dx,
// A_y) with dF/dy = A_y, compz the gradient of A_z (the offset's and the
// multipoles' parts included).
// Times charge; compz also times dir. Unknown forms add nothing.
template <class T>
void compx(const nebro_g<T>& o, const T& z, const vec6<T>& x, T& ax, T& gx);
template <class T>
void compy(const nebro_g<T>& o, const T& z, const vec6<T>& x, T& ay, T& gy);
template <class T>
void compz(const nebro_g<T>& o, const T& z, const vec6<T>& x, T& dx, T& dy);
void compx_r(const nebro& o, double z, const vec6<double>& x, double& ax, double& gx);
void compy_r(const nebro& o, double z, const vec6<double>& x, double& ay, double& gy);
void compz_r(const nebro& o, double z, const vec6<double>& x, double& dx, double& dy);
void compx_p(const nebrop& o, const real_8& z, const vec6<real_8>& x, real_8& ax, real_8& gx);
void compy_p(const nebrop& o, const real_8& z, const vec6<real_8>& x, real_8& ay, real_8& gy);
void compz_p(const nebrop& o, const real_8& z, const vec6<real_8>& x, real_8& dx, real_8& dy);

// --- kick integral and the split-operator integration ------------------------
// Kick per unit length of the eight (amplitude, wave number, phase) triples of
// ex and ey at x(1), x(3); mode 1 the full form, any other the reduced one.
template <class T>
void kick_integral(const nebro_g<T>& o, const vec6<T>& x, T& kx, T& ky, int mode);
void kick_integral_r(const nebro& o, const vec6<double>& x, double& kx, double& ky, int mode);
void kick_integral_p(const nebrop& o, const vec6<real_8>& x, real_8& kx, real_8& ky, int mode);
// Vector-potential kick of length h at z, then the kick integral while the
// chart's permfringe is positive.
template <class T>
void kick(const nebro_g<T>& o, const T& h, const T& z, vec6<T>& x);
void kickr(const nebro& o, double h, double z, vec6<double>& x);
void kickp(const nebrop& o, const real_8& h, const real_8& z, vec6<real_8>& x);

// Drift over d at z in plane 1 (horizontal) or any other (vertical), inside
// the transverse vector potential.
template <class T>
void driftnebro(const nebro_g<T>& o, const T& d, const T& z, int plane, vec6<T>& x, const s_status::internal_state& k);
void driftnebror(const nebro& o, double d, double z, int plane, vec6<double>& x, const s_status::internal_state& k);
void driftnebrop(const nebrop& o, const real_8& d, const real_8& z, int plane, vec6<real_8>& x,
                 const s_status::internal_state& k);
// Path-length part over d: totalpath d, and on an exact chart the exact less
// the expanded drift.
template <class T>
void kickpath(const nebro_g<T>& o, const T& d, vec6<T>& x, const s_status::internal_state& k);
void kickpathr(const nebro& o, double d, vec6<double>& x, const s_status::internal_state& k);
void kickpathp(const nebrop& o, const real_8& d, vec6<real_8>& x, const s_status::internal_state& k);
// z at which step i (1..nst) begins: (i-1) dh forward, L - (i-1) dh backward.
template <class T>
void get_z_wi(const nebro_g<T>& o, int i, T& z);
void get_z_wir(const nebro& o, int i, double& z);
void get_z_wip(const nebrop& o, int i, real_8& z);
// Exit offset: x less internal when (j 2, dir 1) or (j 1, dir -1).
template <class T>
void adjust_wi(const nebro_g<T>& o, vec6<T>& x, const s_status::internal_state& k, int j);
void adjust_wir(const nebro& o, vec6<double>& x, const s_status::internal_state& k, int j);
void adjustp_wi(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k, int j);
// Canonical momenta to slopes (xpr) and back (pxr) at z, with the transverse
// vector potential and the scalar potential there; at a face (j 1: z = 0,
// 2: z = L) the entering particle goes to slopes, the leaving one back, while
// xprime is set and get_out is not.
void conv_to_xprnebro(const nebro& o, vec6<double>& x, const s_status::internal_state& k, double z);
void conv_to_pxrnebro(const nebro& o, vec6<double>& x, const s_status::internal_state& k, double z);
void conv_to_xppnebro(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k, const real_8& z);
void conv_to_pxpnebro(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k, const real_8& z);
void adjust_like_tovinr(const nebro& o, vec6<double>& x, const s_status::internal_state& k, int j);
void adjust_like_tovinp(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k, int j);
// Runge-Kutta steps in slopes of length h from z (advanced to z + h) on the
// fields as the table gives them (no charge, no direction); feval leaves
// p0c (y(5) + phi) in global_e.
void feval_nebror(double z, const vec6<double>& y, const s_status::internal_state& k, vec6<double>& f,
                  const nebro& o);
void feval_nebrop(const real_8& z, const vec6<real_8>& y, const s_status::internal_state& k, vec6<real_8>& f,
                  const nebrop& o);
void rk2nebror(double& z, double h, const nebro& o, vec6<double>& y, const s_status::internal_state& k);
void rk4nebror(double& z, double h, const nebro& o, vec6<double>& y, const s_status::internal_state& k);
void rk6nebror(double& z, double h, const nebro& o, vec6<double>& y, const s_status::internal_state& k);
void rk2nebrop(real_8& z, const real_8& h, const nebrop& o, vec6<real_8>& y, const s_status::internal_state& k);
void rk4nebrop(real_8& z, const real_8& h, const nebrop& o, vec6<real_8>& y, const s_status::internal_state& k);
void rk6nebrop(real_8& z, const real_8& h, const nebrop& o, vec6<real_8>& y, const s_status::internal_state& k);

// One step i of the chart's method (2, 4, 6): split operator, or with xprime
// a Runge-Kutta step in slopes.
template <class T>
void int_nebro(const nebro_g<T>& o, vec6<T>& x, const s_status::internal_state& k, int i);
void int_nebror(const nebro& o, vec6<double>& x, const s_status::internal_state& k, int i);
void int_nebrop(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k, int i);
// The whole element: entrance conversion, nst steps, exit conversion and
// offset; with an orbit record the nodes instead of the conversions.
void intr(const nebro& o, vec6<double>& x, const s_status::internal_state& k, mid_orbit* mid = nullptr);
void intp(const nebrop& o, vec6<real_8>& x, const s_status::internal_state& k);

// Makes the dependent wave number of every term obey its form's relation,
// keeping its sign, in both tables (the twin gets plain reals).
void k_normal(nebro& mag, nebrop& magp);
// q: sum of (kx^2 + ky^2) a^2 / (2 kz); nst: n_min_steps.
void eval_thin_q(const nebro& o, double& q, int& nst);

}  // namespace vok::nebro_wiggler
