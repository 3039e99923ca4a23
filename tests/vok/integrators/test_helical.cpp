// Helical dipole: the field of both models on and off the axis, the
// field-free magnet as the expanded drift, the kick on the axis, agreement of
// the methods, fake_shift at the downstream end and the real_8 twin.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <type_traits>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_helical.hpp"

namespace {

using namespace vok::s_def_kind;
namespace pt = vok::polymorphic_taylor;
using v6 = vec6<double>;
using a3 = std::array<double, 3>;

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
    if constexpr (std::is_same_v<T, double>) zeror_he22(el, -1);
    else zerop_he22(el, -1);
    for (T* v : {&l, &freq, &phas, &an.v[0], &bn.v[0]}) dkd2_test::release(*v);
  }
  helix(const helix&) = delete;
  helix& operator=(const helix&) = delete;
};

a3 field_b(const vok::HELICAL_DIPOLE& el, double x, double y, double z, bool newer) {
  a3 b{};
  const v6 v = {x, 0, y, 0, 0, 0};
  he_field<double> out;
  out.b = &b;
  if (newer) compute_f4r(el, v, z, out);
  else compute_f4rold(el, v, z, out);
  return b;
}

TEST(HelicalField, OnTheAxisTheModelsTurnOppositeWays) {
  helix<double> h(1, 0.3, 2.0, 0.4, 2, 1, false);
  const double z = 0.7, th = 2.0 * z + 0.4;
  const a3 bn = field_b(h.el, 0, 0, z, true);
  EXPECT_NEAR(bn[0], -0.3 * std::sin(th), 1e-16);
  EXPECT_NEAR(bn[1], 0.3 * std::cos(th), 1e-16);
  EXPECT_EQ(bn[2], 0.0);
  const a3 bo = field_b(h.el, 0, 0, z, false);
  EXPECT_NEAR(bo[0], 0.3 * std::sin(th), 1e-16);
  EXPECT_NEAR(bo[1], 0.3 * std::cos(th), 1e-16);
  // The selector follows marvoth; a keeps its third component.
  a3 a = {9, 9, 9};
  a3 b{};
  he_field<double> out;
  out.a = &a;
  out.b = &b;
  compute_f4gr(h.el, v6{}, z, out);
  EXPECT_EQ(b, bn);
  EXPECT_EQ(a, (a3{0, 0, 9}));
  marvoth = false;
  compute_f4gr(h.el, v6{}, z, out);
  marvoth = true;
  EXPECT_EQ(b, bo);
}

TEST(HelicalField, NewModelIsDivergenceFreeAndMatchesItsPotential) {
  helix<double> h(1, 0.3, 2.5, 0.4, 2, 1, false);
  const double d = 1e-5;
  for (const a3 q : {a3{0.05, -0.03, 0.3}, a3{-0.12, 0.08, 1.1}}) {
    auto b = [&](double dx, double dy, double dz) { return field_b(h.el, q[0] + dx, q[1] + dy, q[2] + dz, true); };
    const double div = (b(d, 0, 0)[0] - b(-d, 0, 0)[0] + b(0, d, 0)[1] - b(0, -d, 0)[1] + b(0, 0, d)[2] -
                        b(0, 0, -d)[2]) / (2 * d);
    EXPECT_NEAR(div, 0, 1e-9);
    // da holds the derivatives of the transverse potential.
    std::array<std::array<double, 3>, 3> da{};
    he_field<double> out;
    out.da = &da;
    compute_f4r(h.el, v6{q[0], 0, q[1], 0, 0, 0}, q[2], out);
    auto a = [&](double dx, double dy, double dz) {
      a3 r{};
      he_field<double> o;
      o.a = &r;
      compute_f4r(h.el, v6{q[0] + dx, 0, q[1] + dy, 0, 0, 0}, q[2] + dz, o);
      return r;
    };
    for (std::size_t c = 0; c < 2; ++c) {
      EXPECT_NEAR(da[c][0], (a(d, 0, 0)[c] - a(-d, 0, 0)[c]) / (2 * d), 1e-9);
      EXPECT_NEAR(da[c][1], (a(0, d, 0)[c] - a(0, -d, 0)[c]) / (2 * d), 1e-9);
      EXPECT_NEAR(da[c][2], (a(0, 0, d)[c] - a(0, 0, -d)[c]) / (2 * d), 1e-9);
    }
  }
}

TEST(HelicalStep, NoFieldIsTheExpandedDrift) {
  for (const int method : {2, 4, 6}) {
    helix<double> h(1.3, 0.0, 2.0, 0.1, method, 3, false);
    (*h.el.fake_shift)[0] = 1e-3;
    (*h.el.fake_shift)[5] = 0.5;
    const v6 x0 = {1e-3, 2e-3, -1e-3, 3e-3, 0.01, 0.2};
    v6 x = x0;
    intr_he_tot(h.el, x, dkd2_test::state(false, 1));
    const double l = 1.3, d = 1 + x0[4];
    EXPECT_NEAR(x[0], x0[0] + l * x0[1] / d - 1e-3, 1e-15) << method;
    EXPECT_NEAR(x[2], x0[2] + l * x0[3] / d, 1e-15);
    EXPECT_NEAR(x[5], x0[5] + l + l * (x0[1] * x0[1] + x0[3] * x0[3]) / (2 * d * d) - 0.5, 1e-14);
    EXPECT_EQ(x[1], x0[1]);
    EXPECT_EQ(x[4], x0[4]);
  }
}

TEST(HelicalStep, KickOnTheAxis) {
  helix<double> h(1, 0.2, 3.0, 0.5, 2, 1, false);
  h.dir = -1;
  h.charge = 2;
  v6 x{};
  kickr_he(h.el, 0.1, 0.4, x);
  const double th = 3.0 * 0.4 + 0.5;
  EXPECT_NEAR(x[1], -0.1 * 2 * -1 * 0.2 * std::cos(th), 1e-16);
  EXPECT_NEAR(x[3], -0.1 * 2 * -1 * 0.2 * std::sin(th), 1e-16);
}

TEST(HelicalStep, MethodsAgreeInBothModels) {
  for (const bool exact : {false, true}) {
    v6 r[2];
    int n = 0;
    for (const auto& [method, nst] : {std::pair{6, 16}, std::pair{4, 200}}) {
      helix<double> h(2.0, 0.05, 3.0, 0.3, method, nst, exact);
      v6 x = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0};
      intr_he_tot(h.el, x, dkd2_test::state(false, 0));
      r[n++] = x;
    }
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(r[0][i], r[1][i], 1e-9) << exact << " " << i;
  }
}

TEST(HelicalTwins, WholeMagnetOnPlainRealEight) {
  for (const bool exact : {false, true}) {
    for (const bool time : {false, true}) {
      helix<double> h(1.5, 0.1, 2.0, 0.3, 4, 3, exact);
      helix<real_8> g(1.5, 0.1, 2.0, 0.3, 4, 3, exact);
      h.beta0 = g.beta0 = 0.8;
      (*h.el.fake_shift)[2] = 1e-4;
      pt::dequaldacon((*g.el.fake_shift)[2], 1e-4);
      v6 x = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0};
      vec6<real_8> xp;
      for (std::size_t i = 0; i < 6; ++i) dkd2_test::ready(xp[i], x[i]);
      intr_he_tot(h.el, x, dkd2_test::state(time, 1));
      intp_he_tot(g.el, xp, dkd2_test::state(time, 1));
      for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(x[i], xp[i].r, 1e-15 * (1 + std::abs(x[i])));
      v6 y = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0};
      vec6<real_8> yp;
      for (std::size_t i = 0; i < 6; ++i) dkd2_test::ready(yp[i], y[i]);
      real_8 hh, zz;
      dkd2_test::ready(hh, 0.1);
      dkd2_test::ready(zz, 0.3);
      kickpathr_he_exact_nonsymp(h.el, 0.1, 0.3, y, dkd2_test::state(time, 0));
      kickpathp_he_exact_nonsymp(g.el, hh, zz, yp, dkd2_test::state(time, 0));
      for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(y[i], yp[i].r, 1e-15 * (1 + std::abs(y[i])));
      dkd2_test::release(hh);
      dkd2_test::release(zz);
      for (auto& v : xp) dkd2_test::release(v);
      for (auto& v : yp) dkd2_test::release(v);
    }
  }
}

}  // namespace
