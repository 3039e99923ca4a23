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

#include <array>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/polymorphic/complex_taylor.hpp"

namespace straight_test {

// The series package with the complex pair layer started too, as the
// library start leaves it: the arcsine of a series goes through it.
class Series : public poly_test::PolyReal {
protected:
  void SetUp() override {
    PolyReal::SetUp();
    namespace ct = vok::complex_taylor;
    saved_ = {ct::no, ct::nv, ct::nd, ct::nd2, ct::np, ct::ndpt};
    saved_old_ = ct::old;
    ct::set_in_complex(true);
    vok::precision_constants::make_yoshida();
  }
  void TearDown() override {
    namespace ct = vok::complex_taylor;
    std::tie(ct::no, ct::nv, ct::nd, ct::nd2, ct::np, ct::ndpt) =
        std::tie(saved_[0], saved_[1], saved_[2], saved_[3], saved_[4], saved_[5]);
    ct::old = saved_old_;
    PolyReal::TearDown();
  }

private:
  std::array<int, 6> saved_{};
  bool saved_old_ = false;
};

// Jacobian of a real map by central differences of step h.
template <class F>
void central_jacobian(F map, const std::array<double, 6>& x0, double (&m)[6][6], double h = 1e-6) {
  for (int j = 0; j < 6; ++j) {
    std::array<double, 6> a = x0, b = x0;
    a[j] += h;
    b[j] -= h;
    map(a);
    map(b);
    for (int i = 0; i < 6; ++i) m[i][j] = (a[i] - b[i]) / (2 * h);
  }
}

// Linear part of a map carried by six series of the first six variables;
// the series are released.
inline void linear_part(std::array<vok::polymorphic_taylor::real_8, 6>& x, double (&m)[6][6]) {
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      m[i][j] = x[i].kind == 2 ? poly_test::coef(x[i].t, {j == 0, j == 1, j == 2, j == 3, j == 4, j == 5}) : 0.0;
    }
    vok::polymorphic_taylor::k_opt(x[i]);
  }
}

}  // namespace straight_test
