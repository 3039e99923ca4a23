#pragma once
// A helical dipole with its own chart, length, amplitude, wave number and
// phase on either number type; fake_shift six zeros.

#include <type_traits>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_helical.hpp"

namespace helical_test {

template <class T>
struct helix {
  vok::magnet_chart p;
  double beta0 = 1;
  double charge = 1;
  int dir = 1;
  T l{}, freq{}, phas{};
  sim_utils::bounded_array<T> an, bn;
  vok::helical_dipole_g<T> el;

  helix(double length, double b0, double k, double ph, int method, int nst, bool exact) {
    vok::precision_constants::make_yoshida();
    p.beta0 = &beta0;
    p.charge = &charge;
    p.dir = &dir;
    p.ld = length;
    p.method = method;
    p.nst = nst;
    p.exact = exact;
    p.nmul = 1;
    dkd2_test::ready(l, length);
    dkd2_test::ready(freq, k);
    dkd2_test::ready(phas, ph);
    an.allocated = bn.allocated = true;
    an.v.resize(1);
    bn.v.resize(1);
    dkd2_test::ready(an.v[0], 0.0);
    dkd2_test::ready(bn.v[0], b0);
    el.p = &p;
    el.l = &l;
    el.an = &an;
    el.bn = &bn;
    el.freq = &freq;
    el.phas = &phas;
    el.fake_shift.emplace();
    for (auto& v : *el.fake_shift) dkd2_test::ready(v, 0.0);
    el.n_bessel = 0;
  }
  ~helix() {
    if constexpr (std::is_same_v<T, double>) vok::s_def_kind::zeror_he22(el, -1);
    else vok::s_def_kind::zerop_he22(el, -1);
    for (T* v : {&l, &freq, &phas, &an.v[0], &bn.v[0]}) dkd2_test::release(*v);
  }
  helix(const helix&) = delete;
  helix& operator=(const helix&) = delete;
};

}  // namespace helical_test
