#pragma once
// A thick straight (or gently curved) magnet with its own chart, length,
// multipoles and face data on either number type, and the set-up steps that
// aim a kind object of kinds 36, 37, 46/50 at it.

#include <vector>

#include "sim_utils/misc/re_allocate_mod.hpp"
#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace straight_test {

using dkd2_test::ready;
using dkd2_test::release;

template <class T>
struct magnet {
  vok::magnet_chart p;
  double beta0 = 1;
  double charge = 1;
  int dir = 1;
  T l{}, h1{}, h2{}, va{}, vs{};
  sim_utils::bounded_array<T> an, bn, fint, hgap;

  // bn and an per unit length from order 1 on; a shorter an is padded with 0.
  magnet(double length, const std::vector<double>& b, const std::vector<double>& a, int method, int nst, bool exact,
         double beta = 1) {
    beta0 = beta;
    p.beta0 = &beta0;
    p.charge = &charge;
    p.dir = &dir;
    p.ld = length;
    p.lc = length;
    p.method = method;
    p.nst = nst;
    p.exact = exact;
    p.nmul = static_cast<int>(b.size());
    p.edge.allocated = true;
    p.edge.v = {0.0, 0.0};
    ready(l, length);
    for (T* v : {&h1, &h2, &va, &vs}) ready(*v, 0.0);
    fill(an, b.size(), a);
    fill(bn, b.size(), b);
    fill(fint, 2, {});
    fill(hgap, 2, {});
  }
  ~magnet() {
    for (T* v : {&l, &h1, &h2, &va, &vs}) release(*v);
    for (auto* arr : {&an, &bn, &fint, &hgap})
      for (auto& v : arr->v) release(v);
  }
  magnet(const magnet&) = delete;
  magnet& operator=(const magnet&) = delete;

  // The references every kind of these families aims at the magnet.
  template <class K>
  void aim(K& el) {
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
  }

private:
  static void fill(sim_utils::bounded_array<T>& arr, std::size_t n, const std::vector<double>& values) {
    arr.allocated = true;
    arr.v.resize(n);
    for (std::size_t i = 0; i < n; ++i) ready(arr.v[i], i < values.size() ? values[i] : 0.0);
  }
};

}  // namespace straight_test

