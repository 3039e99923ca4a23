#pragma once
// Kind 56, the pancake: a stack of compiled field slices (bx, by, bz and the
// vector-potential terms over the rigidity), its object, the canonical and
// slope equations, the implicit symplectic step (method 1), the fourth-order
// Runge-Kutta step (method 4), the faces and the whole element. One template
// over the number type each.

#include <array>
#include <optional>

#include "vok/integrators/s_def_kind.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace vok {

// Pointers into the element; the slices (1..2 nst + 1) and the scalars are
// its own, the slices deep-copied, never shared.
template <class T>
struct pancake_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  sim_utils::bounded_array<tree_element_module::tree_element> b;
  std::optional<T> scale;
  std::optional<double> angc;
  std::optional<double> dc;
  std::optional<double> hc;
  std::optional<double> xc;
  std::optional<double> vc;
  std::optional<bool> xprime;
};

}  // namespace vok

namespace vok::s_def_kind {

using tree_element_module::tree_element;

// Code 0 empties the record; -1 releases slices and scalars when the slices
// are there; other codes nothing.
void zeror_pancake(pancake& el, int code);
void zerop_pancake(pancakep& el, int code);
// Own copies of t(1..2 nst + 1) (t 0-based here; missing ones empty), scale 1,
// geometry 0, xprime true.
void pointers_pancaker(pancake& el, std::span<const tree_element> t);
void pointers_pancakep(pancakep& el, std::span<const tree_element> t);
void copypancake_el_el(const pancake& s, pancake& d);
void copypancake_el_elp(const pancake& s, pancakep& d);
void copypancake_elp_el(const pancakep& s, pancake& d);
void reset_pa(pancakep& el);

// Slope equations with the field b (bx, by, bz scaled); f6 is r / beta of the particle.
template <class T>
void fx_pancake(vec6<T>& f, const vec6<T>& x, const internal_state& k, const std::array<T, 3>& b,
                const pancake_g<T>& el, double hc);
void fxr(vec6<double>& f, const vec6<double>& x, const internal_state& k, const std::array<double, 3>& b,
         const pancake& el, double hc);
void fxp(vec6<real_8>& f, const vec6<real_8>& x, const internal_state& k, const std::array<real_8, 3>& b,
         const pancakep& el, double hc);
// Canonical equations from the scaled slice outputs b(1..8) (b[0..7]); e the
// Jacobian of (f2, f4) in (px, py), v = -e transposed.
template <class T>
void fx_canonical(vec6<T>& f, const vec6<T>& x, const internal_state& k, const std::array<T, 8>& b,
                  const pancake_g<T>& el, double hc, std::array<std::array<T, 2>, 2>* e = nullptr,
                  std::array<std::array<T, 2>, 2>* v = nullptr);
void fxr_canonical(vec6<double>& f, const vec6<double>& x, const internal_state& k, const std::array<double, 8>& b,
                   const pancake& el, double hc, std::array<std::array<double, 2>, 2>* e = nullptr,
                   std::array<std::array<double, 2>, 2>* v = nullptr);
void fxp_canonical(vec6<real_8>& f, const vec6<real_8>& x, const internal_state& k, const std::array<real_8, 8>& b,
                   const pancakep& el, double hc, std::array<std::array<real_8, 2>, 2>* e = nullptr,
                   std::array<std::array<real_8, 2>, 2>* v = nullptr);
// Whether the body's x2, x4 are slopes (xprime, but for the implicit method);
// the eight scaled outputs of slice pos at (x1, x3), b[3] the body's A_x.
bool body_slopes_pancake(const pancake& el);
bool body_slopes_pancake(const pancakep& el);
void slice_pancake(const pancake& el, int pos, const vec6<double>& x, std::array<double, 8>& b);
void slice_pancake(const pancakep& el, int pos, const vec6<real_8>& x, std::array<real_8, 8>& b);
// dx/ds at slice pos, in the body's coordinates (slopes or canonical).
void feval_pancaker(int pos, const vec6<double>& x, const internal_state& k, vec6<double>& f, const pancake& el);
void feval_pancakep(int pos, const vec6<real_8>& x, const internal_state& k, vec6<real_8>& f, const pancakep& el);
// Implicit half step h at slice pos (Newton on the momenta with the true
// Jacobian); no convergence clears check_stable.
void step_symp_p_pancaker(double h, int pos, vec6<double>& x, const internal_state& k, const pancake& el);
void step_symp_p_pancakep(const real_8& h, int pos, vec6<real_8>& x, const internal_state& k, const pancakep& el);
// Body steps from slice pos (advanced by 2 dir), the reference share of x6 taken off.
void rks_pancaker(int& pos, double h, const pancake& el, vec6<double>& x, const internal_state& k);
void rks_pancakep(int& pos, const real_8& h, const pancakep& el, vec6<real_8>& x, const internal_state& k);
void rk4_pancaker(int& pos, double h, const pancake& el, vec6<double>& x, const internal_state& k);
void rk4_pancakep(int& pos, const real_8& h, const pancakep& el, vec6<real_8>& x, const internal_state& k);
// Momenta to slopes and back at a face.
void conv_to_xpr(const pancake& el, vec6<double>& x, const internal_state& k);
void conv_to_xpp(const pancakep& el, vec6<real_8>& x, const internal_state& k);
void conv_to_pxr(const pancake& el, vec6<double>& x, const internal_state& k);
void conv_to_pxp(const pancakep& el, vec6<real_8>& x, const internal_state& k);
// Face j; a backward pancake converts to slopes at face 2 and back at face 1.
void adjust_pancaker(const pancake& el, vec6<double>& x, const internal_state& k, int j);
void adjust_pancakep(const pancakep& el, vec6<real_8>& x, const internal_state& k, int j);
// Body node i (1..nst) and the whole element.
void inter_pancake(const pancake& el, vec6<double>& x, const internal_state& k, int i);
void intep_pancake(const pancakep& el, vec6<real_8>& x, const internal_state& k, int i);
void intpancaker(const pancake& el, vec6<double>& x, const internal_state& k, mid_orbit* mid = nullptr);
void intpancakep(const pancakep& el, vec6<real_8>& x, const internal_state& k);

}  // namespace vok::s_def_kind
