#pragma once
// An exact sector bend of kind 40 with its own chart, parameters and kind
// object, on either number type, built by the element set-up's steps (arrays
// over the curved sets' monomials, driftkick true, coefficients computed,
// kick_spacing 1); real_8 values are made ready and released with it. The
// curved sets must be loaded first (`load_curved_sets`).

#include <cmath>
#include <type_traits>
#include <vector>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_coef.hpp"

namespace morlan_test {

using dkd2_test::ready;
using dkd2_test::release;

inline void load_curved_sets() {
  vok::s_status::set_s_b();
  vok::s_status::set_s_e();
}

template <class T>
void make_list(sim_utils::bounded_array<T>& a, const std::vector<double>& v, int n) {
  a.allocated = true;
  a.v.resize(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) ready(a.v[static_cast<std::size_t>(i)], i < static_cast<int>(v.size()) ? v[i] : 0.0);
}

template <class T>
struct bend {
  vok::magnet_chart p;
  double beta0 = 1;
  double charge = 1;
  int dir = 1;
  bool electric = false;
  T l{}, h1{}, h2{}, va{}, vs{};
  sim_utils::bounded_array<T> an, bn, fint, hgap;
  vok::morlan_g<T> el;

  // b0 the curvature, bn and an from order 1 on (nmul = sector_nmul_max
  // entries, or `nmul` when given).
  bend(double length, double b0, const std::vector<double>& b, const std::vector<double>& a, int method, int nst,
       bool exact = true, double beta = 1, int nmul = vok::precision_constants::sector_nmul_max) {
    beta0 = beta;
    p.beta0 = &beta0;
    p.charge = &charge;
    p.dir = &dir;
    p.ld = length;
    p.b0 = b0;
    p.lc = b0 == 0 ? length : 2.0 * std::sin(length * b0 / 2.0) / b0;
    p.method = method;
    p.nst = nst;
    p.exact = exact;
    p.nmul = nmul;
    p.p0c = 3.0;
    p.edge.allocated = true;
    p.edge.v = {0.0, 0.0};
    ready(l, length);
    for (T* v : {&h1, &h2, &va, &vs}) ready(*v, 0.0);
    make_list(bn, b, nmul);
    make_list(an, a, nmul);
    make_list(fint, {}, 2);
    make_list(hgap, {}, 2);
    el.p = &p;
    el.l = &l;
    el.an = &an;
    el.bn = &bn;
    el.fint = &fint;
    el.hgap = &hgap;
    el.h1 = &h1;
    el.h2 = &h2;
    el.va = &va;
    el.vs = &vs;
    el.electric = &electric;
    const int nt = vok::s_status::S_B_from_V.n_terms.value_or(0);
    for (auto* c : {&el.bx_coef, &el.by_coef, &el.bpot_coef, &el.ex_coef, &el.ey_coef, &el.epot_coef})
      make_list(*c, {}, nt);
    el.driftkick = true;
    make_list(el.ae, {}, vok::precision_constants::sector_nmul_max);
    make_list(el.be, {}, vok::precision_constants::sector_nmul_max);
    compute();
    el.kick_spacing = 1;
  }
  // Electric multipoles from order 1 on; the bend becomes electric.
  void set_electric(const std::vector<double>& be, const std::vector<double>& ae) {
    electric = true;
    for (int i = 0; i < el.be.size(); ++i) {
      ready(el.be.v[i], i < static_cast<int>(be.size()) ? be[i] : 0.0);
      ready(el.ae.v[i], i < static_cast<int>(ae.size()) ? ae[i] : 0.0);
    }
    compute();
  }
  void compute() {
    if constexpr (std::is_same_v<T, double>) vok::s_def_kind::getaeber(el);
    else vok::s_def_kind::getaebep(el);
  }
  ~bend() {
    if constexpr (std::is_same_v<T, double>) vok::s_def_kind::zeror_morlan(el, -1);
    else vok::s_def_kind::zerop_morlan(el, -1);
    for (T* v : {&l, &h1, &h2, &va, &vs}) release(*v);
    for (auto* a : {&an, &bn, &fint, &hgap})
      for (auto& v : a->v) release(v);
  }
  bend(const bend&) = delete;
  bend& operator=(const bend&) = delete;
};

}  // namespace morlan_test
