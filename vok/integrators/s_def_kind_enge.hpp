#pragma once
// Kind 47, the Enge-function object (the fall-off 1/(1 + exp P(u)) as a
// one-variable series at a point), and the field of a potential in elliptic
// coordinates with foci at x = +-a.

#include <array>
#include <optional>

#include "vok/base/my_own_1d_tpsa.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace vok {

// Pointers into the element; d, a(0..5), n and f are its own.
template <class T>
struct enge_g {
  magnet_chart* p = nullptr;
  T* l = nullptr;
  std::optional<double> d;
  sim_utils::bounded_array<T>* an = nullptr;
  sim_utils::bounded_array<T>* bn = nullptr;
  std::optional<std::array<double, 6>> a;
  std::optional<int> n;
  std::optional<my_own_1d_tpsa::my_1d_taylor> f;
};

}  // namespace vok

namespace vok::s_def_kind {

// Code 0 forgets d, a, n, f; -1 releases them when d is there; others nothing.
void zeror_enge(ENGE& el, int code);
void zerop_enge(ENGEP& el, int code);
// f = 1/(1 + exp(sum a(i) u^i)) at u = (z + t - l/2)/d, t the series variable.
void enge_f(ENGE& el, double z);

// bx = w dPhi/dy, by = -w dPhi/dx at (x(1), x(3)); zero for |a| <= eps. On the
// x axis beyond a focus the y -> 0 limit (bx = 0); at a focus a loss with
// zero field. The real_8 form fills val_del on first use.
template <class T>
void elliptical_b(const T& w, const T& a, const vec6<T>& x, T& bx, T& by);
void elliptical_b_r(double w, double a, const vec6<double>& x, double& bx, double& by);
void elliptical_b_p(const real_8& w, const real_8& a, const vec6<real_8>& x, real_8& bx, real_8& by);

}  // namespace vok::s_def_kind
