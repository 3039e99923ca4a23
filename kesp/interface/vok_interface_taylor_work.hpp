#pragma once
// Inside the bridge's Taylor-map files: the longitudinal pair between kesp
// (z, pz) and vok (pt, T) written once for numbers and series (ib = 1/beta,
// the roots as differences without cancellation), and work records of the
// vok library released on every path.

#include <array>
#include <cstddef>

#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/tracking/s_num.hpp"

namespace kesp::vok_taylor_work {

using vok::polymorphic_taylor::real_8;

// pt = sqrt(1/b^2 + 2 pz + pz^2) - 1/b.
template <class T>
T pt_of_pz(const T& pz, double ib) {
  return (2 + pz) * pz / (vok::num_forms::num<T>::plain_root(ib * ib + (2 + pz) * pz) + ib);
}
// T = -z/beta of the particle.
template <class T>
T time_of_z(const T& z, const T& pt, const T& pz, double ib) {
  return (pt + ib) * z / (-1 - pz);
}
// pz = sqrt(1 + 2 pt/b + pt^2) - 1; the root's argument must be positive.
template <class T>
T pz_of_pt(const T& pt, double ib) {
  return (pt * pt + 2 * pt * ib) / (vok::num_forms::num<T>::plain_root(1 + pt * pt + 2 * pt * ib) + 1);
}
// z = -beta of the particle times T.
template <class T>
T z_of_time(const T& time, const T& pz, const T& pt, double ib) {
  return (1 + pz) * time / -(pt + ib);
}

template <std::size_t N>
struct real_8s {
  std::array<real_8, N> v{};
  real_8s() {
    for (real_8& x : v) vok::polymorphic_taylor::a_opt(x);
  }
  ~real_8s() {
    for (real_8& x : v) vok::polymorphic_taylor::k_opt(x);
  }
  real_8s(const real_8s&) = delete;
  real_8s& operator=(const real_8s&) = delete;
  real_8& operator[](std::size_t i) { return v[i]; }
};

struct damap_work {
  vok::tpsalie::damap m{};
  damap_work() { vok::tpsalie::allocmap(m); }
  ~damap_work() { vok::tpsalie::killmap(m); }
  damap_work(const damap_work&) = delete;
  damap_work& operator=(const damap_work&) = delete;
};

}  // namespace kesp::vok_taylor_work
