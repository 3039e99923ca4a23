#pragma once
// A standing-wave cavity on the test magnet's chart, with the defaults of a
// new kind-34 element (one harmonic, f(1) = 1, phase0 -pi); real_8 members are
// made ready and released with it.

#include <optional>
#include <vector>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"

namespace cav4_test {

using dkd2_test::ready;
using dkd2_test::release;

// The own members of a new kind-34 cavity: nf harmonics, f(1) = 1.
template <class T>
void own_defaults(vok::cav4_g<T>& el, int nf) {
  el.phase0 = -3.141592653589793;
  el.t = 0;
  el.nf = nf;
  for (auto* arr : {&el.f, &el.ph}) {
    arr->allocated = true;
    arr->v.resize(static_cast<std::size_t>(nf));
    for (auto& x : arr->v) ready(x, 0.0);
  }
  if (nf >= 1) ready(el.f(1), 1.0);
  el.a.emplace();
  el.r.emplace();
  ready(*el.a, 0.0);
  ready(*el.r, 1.0);
  el.n_bessel = 0;
  el.cavity_totalpath = 1;
  el.always_on = false;
}

template <class T>
struct cavity : dkd2_test::magnet<T> {
  T volt{}, freq{}, phas{};
  double delta_e = 0;
  std::optional<bool> thin = false;
  vok::cav4_g<T> el;

  // volt in MV/m at p0c in GeV; multipoles b, a as for the test magnet.
  cavity(double length, double v, double f, int method, int nst, bool exact, double beta = 1, int nf = 1,
         const std::vector<double>& b = {}, const std::vector<double>& a = {})
      : dkd2_test::magnet<T>(length, b, a, method, nst, exact, beta) {
    this->p.p0c = 1;
    ready(volt, v);
    ready(freq, f);
    ready(phas, 0.0);
    el.thin = &thin;
    el.p = &this->p;
    el.l = &this->l;
    el.an = &this->an;
    el.bn = &this->bn;
    el.volt = &volt;
    el.freq = &freq;
    el.phas = &phas;
    el.delta_e = &delta_e;
    own_defaults(el, nf);
  }
  ~cavity() {
    release(volt);
    release(freq);
    release(phas);
    if constexpr (std::is_same_v<T, double>) vok::s_def_kind::zero_cav4r(el, -1);
    else vok::s_def_kind::zero_cav4p(el, -1);
  }
};

}  // namespace cav4_test
