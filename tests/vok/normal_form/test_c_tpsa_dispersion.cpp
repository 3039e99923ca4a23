// Dispersion, coupling and Ohmi maps; the Edwards-Teng split and the partial
// integral of a field.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "tests/vok/da/test_da_support.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace {

using namespace vok::c_tpsa;
using C = std::complex<double>;
using c_series_test::exps;
using m4 = std::array<std::array<double, 4>, 4>;

m4 mul(const m4& a, const m4& b) {
  m4 c{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// Coupling V = (mu I, H; -H^dagger, mu I), mu^2 + det H = 1, and
// unit-determinant plane blocks B1, B2.
struct edwards_teng {
  double h[2][2] = {{0.1, 0.2}, {-0.05, 0.15}};
  double mu = std::sqrt(1.0 - (0.1 * 0.15 + 0.2 * 0.05));
  m4 v{}, b{};
  edwards_teng() {
    const double hd[2][2] = {{h[1][1], -h[0][1]}, {-h[1][0], h[0][0]}};
    for (int i = 0; i < 4; ++i) v[i][i] = mu;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        v[i][j + 2] = h[i][j];
        v[i + 2][j] = -hd[i][j];
      }
    b[0][0] = 1.3;
    b[0][1] = 0.4;
    b[1][0] = -0.2;
    b[1][1] = (1.0 + 0.4 * -0.2) / 1.3;
    b[2][2] = 0.7;
    b[2][3] = -0.5;
    b[3][2] = 0.6;
    b[3][3] = (1.0 + -0.5 * 0.6) / 0.7;
  }
};

class Dispersion : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    saved_stable_ = vok::precision_constants::stable_da;
  }
  void TearDown() override {
    vok::precision_constants::stable_da = saved_stable_;
    CMapForms::TearDown();
  }
  // The identity with its first four components replaced by the matrix a.
  c_damap& linear4(const m4& a) {
    c_damap& m = make();
    c_identityequalmap(m, 1);
    const int n = nv;
    for (int i = 0; i < 4; ++i) {
      cpoly p;
      for (int j = 0; j < 4; ++j) {
        exps e(static_cast<std::size_t>(n), 0);
        e[static_cast<std::size_t>(j)] = 1;
        if (a[i][j] != 0.0) p[e] = a[i][j];
      }
      set(m.v[i + 1], p);
    }
    return m;
  }
  static double lin(const c_damap& m, int i, int j) {
    std::vector<int> e(static_cast<std::size_t>(nv), 0);
    e[static_cast<std::size_t>(j - 1)] = 1;
    return coef(m.v[i], e).real();
  }

private:
  bool saved_stable_ = true;
  using cpoly = c_series_test::cpoly;
};

TEST_F(Dispersion, IdentityHasOnlyLongitudinalDispersion) {
  start(2, 3, 0);
  c_damap& a = make();
  c_identityequalmap(a, 1);
  c_damap& s = make();
  get_6d_disp(a, s);
  for (int i = 1; i <= 6; ++i) {
    exps e(6, 0);
    if (i >= 5) e[static_cast<std::size_t>(i - 1)] = 1;
    EXPECT_LT(distance(s.v[i], i >= 5 ? series({{e, 1.0}}) : series()), 1e-15) << i;
  }
}

TEST_F(Dispersion, CouplingMatrixOfAnEdwardsTengMap) {
  start(2, 3, 0);
  const edwards_teng et;
  c_damap& a = linear4(mul(et.v, et.b));
  c_damap& v = make();
  bool ok = true;
  get_4d_disp0(a, v, ok);
  EXPECT_TRUE(ok);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(lin(v, i, j), et.v[i - 1][j - 1], 1e-14) << i << j;
  EXPECT_NEAR(lin(v, 5, 5), 1.0, 0.0);
  EXPECT_NEAR(lin(v, 6, 6), 1.0, 0.0);
}

TEST_F(Dispersion, CouplingRefusedWithoutPositiveVerticalDeterminant) {
  start(2, 3, 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double d : {-1.0, 0.0, nan}) {
    m4 a{};
    a[0][0] = a[1][1] = a[2][2] = 1.0;
    a[3][3] = d;
    c_damap& m = linear4(a);
    c_damap& v = make();
    c_identityequalmap(v, 1);
    set(v.v[1], {{{0, 0, 0, 0, 0, 0}, 7.0}});
    bool ok = true;
    get_4d_disp0(m, v, ok);
    EXPECT_FALSE(ok) << d;
    EXPECT_LT(distance(v.v[1], series({{{0, 0, 0, 0, 0, 0}, 7.0}})), 0.0 + 1e-300) << d;
  }
}

// x1 += eta z6, x2 += eta' z6, z5 += eta x2 - eta' x1: the flow of
// z6 (eta x2 - eta' x1), exactly symplectic.
TEST_F(Dispersion, OhmiFactorTakesTheTransverseDispersion) {
  start(3, 3, 0);
  const double eta = 0.8, etap = -0.3;
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.v[1], {{{1, 0, 0, 0, 0, 0}, 1.0}, {{0, 0, 0, 0, 0, 1}, eta}});
  set(m.v[2], {{{0, 1, 0, 0, 0, 0}, 1.0}, {{0, 0, 0, 0, 0, 1}, etap}});
  set(m.v[5], {{{0, 0, 0, 0, 1, 0}, 1.0}, {{0, 1, 0, 0, 0, 0}, eta}, {{1, 0, 0, 0, 0, 0}, -etap}});
  c_damap& a = make();
  bool ok = false;
  testing::internal::CaptureStdout();
  c_damap& d = make();
  get_6d_disp(m, d);
  get_6d_ohmi(m, d, a, 0, ok);
  const std::string quiet = testing::internal::GetCapturedStdout();
  EXPECT_EQ(quiet, "");
  ASSERT_TRUE(ok);
  c_damap& rest = make();
  c_equalmap(rest, c_concat(powmap(a, -1), m));
  c_damap& left = make();
  get_6d_disp(rest, left);
  for (int i = 1; i <= 4; ++i) EXPECT_LT(distance(left.v[i], series()), 1e-12) << i;
}

TEST_F(Dispersion, OhmiFactorOfAScaledLongitudinalPlane) {
  start(2, 3, 0);
  for (const double s2 : {1.0, 4.0, 0.0, -4.0}) {
    c_damap& d = make();
    c_identityequalmap(d, 1);
    set(d.v[1], {});
    set(d.v[2], {});
    set(d.v[3], {});
    set(d.v[4], {});
    set(d.v[5], {{{0, 0, 0, 0, 1, 0}, s2}});
    c_damap& m = make();
    c_identityequalmap(m, 1);
    c_damap& a = make();
    c_identityequalmap(a, 1);
    set(a.v[1], {{{0, 0, 0, 0, 0, 0}, 9.0}});
    bool ok = true;
    get_6d_ohmi(m, d, a, 0, ok);
    if (s2 <= 0.0) {
      EXPECT_FALSE(ok);
      EXPECT_LT(distance(a.v[1], series({{{0, 0, 0, 0, 0, 0}, 9.0}})), 1e-300);
      continue;
    }
    // The linear factor scales z5, z6 by sqrt(SIGMA); the corrections find
    // no transverse dispersion in the identity.
    ASSERT_TRUE(ok) << s2;
    for (int i = 1; i <= 6; ++i)
      for (int j = 1; j <= 6; ++j) {
        const double want = i != j ? 0.0 : i >= 5 ? std::sqrt(s2) : 1.0;
        EXPECT_NEAR(lin(a, i, j), want, 1e-14) << s2 << i << j;
      }
  }
}

TEST_F(Dispersion, OhmiDriverAsksForTheCoupling) {
  start(2, 3, 0);
  // The symplecticity check runs on the real package's map: started at the
  // same sizes, not left as an earlier test had it.
  testing::internal::CaptureStdout();
  // The polymorphic package's variables are given back before the engine
  // restarts beneath them.
  vok::polymorphic_complextaylor::kill_tpsa();
  vok::tpsalie_analysis::init_map(2, 3, 0, 0, true);
  testing::internal::GetCapturedStdout();
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.v[1], {{{1, 0, 0, 0, 0, 0}, 1.0}, {{0, 0, 1, 0, 0, 0}, 0.1}});
  set(m.v[4], {{{0, 0, 0, 1, 0, 0}, 1.0}, {{0, 1, 0, 0, 0, 0}, -0.1}});
  struct row {
    const char* answer;
    bool coupling, warned;
  };
  for (const row& r : {row{"", false, true}, row{"x\n", false, true}, row{"2\n", false, false},
                       row{"1\n", true, false}}) {
    da_test::feed_stdin(r.answer);
    c_damap& a = make();
    c_damap& b = make();
    bool ok = false;
    testing::internal::CaptureStdout();
    ohmi_factor(m, a, b, ok, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" norm 1"), std::string::npos);
    EXPECT_NE(out.find(" teng also"), std::string::npos);
    EXPECT_EQ(out.find("taken as 0") != std::string::npos, r.warned) << r.answer;
    EXPECT_TRUE(ok);
    EXPECT_EQ(std::abs(lin(b, 1, 3)) > 0.01, r.coupling) << r.answer;
  }
}

TEST_F(Dispersion, EdwardsTengSplitGivesBlocksAndCoupling) {
  const edwards_teng et;
  for (const bool coasting : {false, true}) {
    if (coasting) {
      drop_maps();
      testing::internal::CaptureStdout();
      c_init(2, 3, 0, 5);
      testing::internal::GetCapturedStdout();
      vok::c_dabnew::c_watch_user = false;
    } else {
      start(2, 2, 0);
    }
    c_damap& a1 = linear4(mul(et.v, et.b));
    c_damap& r = make();
    c_damap& b = make();
    bool nonneg = false, ok = false;
    testing::internal::CaptureStdout();
    teng_edwards_a1(a1, r, b, nonneg, ok);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(nonneg);  // det H > 0
    for (int i = 1; i <= 4; ++i)
      for (int j = 1; j <= 4; ++j) {
        EXPECT_NEAR(lin(b, i, j), et.b[i - 1][j - 1], 1e-14) << coasting << i << j;
        EXPECT_NEAR(lin(r, i, j), et.v[i - 1][j - 1], 1e-14) << coasting << i << j;
      }
    c_damap& back = make();
    c_equalmap(back, c_concat(r, b));
    for (int i = 1; i <= nd2; ++i) EXPECT_LT(distance(back.v[i], a1.v[i]), 1e-14) << coasting << i;
  }
}

TEST_F(Dispersion, EdwardsTengNeedsTwoTransversePlanes) {
  start(2, 3, 0);
  c_damap& a1 = make();
  c_identityequalmap(a1, 1);
  c_damap& r = make();
  c_identityequalmap(r, 1);
  c_damap& b = make();
  c_identityequalmap(b, 1);
  bool nonneg = false, ok = true;
  testing::internal::CaptureStdout();
  teng_edwards_a1(a1, r, b, nonneg, ok);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("must be 4"), std::string::npos);
  EXPECT_FALSE(ok);
  EXPECT_NEAR(lin(b, 1, 1), 1.0, 0.0);
}

TEST_F(Dispersion, TooMuchCouplingLeavesZeroMapsAndAStableEngine) {
  start(2, 2, 0);
  // A singular horizontal block: no inverse.
  m4 a{};
  a[0][0] = 1.0;
  a[2][2] = a[3][3] = 1.0;
  c_damap& a1 = linear4(a);
  c_damap& r = make();
  c_damap& b = make();
  bool nonneg = false, ok = true;
  testing::internal::CaptureStdout();
  teng_edwards_a1(a1, r, b, nonneg, ok);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Too much coupling"), std::string::npos);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(vok::precision_constants::stable_da);
  EXPECT_TRUE(vok::c_dabnew::c_stable_da);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_LT(distance(r.v[i], series()), 1e-300);
    EXPECT_LT(distance(b.v[i], series()), 1e-300);
  }
}

TEST_F(Dispersion, PartialIntegralAndItsWeight) {
  start(3, 2, 0);
  c_vector_field f;
  alloc_c_vector_field(f);
  c_identityequalvec(f, 0);
  set(f.v[1], {{{0, 1, 0, 0}, 1.0}});
  set(f.v[2], {{{1, 0, 0, 0}, -1.0}});
  c_taylor& h = series();
  c_int_partial(f, h, 1);
  EXPECT_LT(distance(h, series({{{2, 0, 0, 0}, -0.5}, {{0, 2, 0, 0}, -0.5}})), 1e-15);
  kill_c_vector_field(f);
  struct row {
    int used;
    double want;
  };
  for (const row& r : {row{2, 0.2}, row{1, 0.5}}) {
    nd_used = r.used;
    EXPECT_EQ(dlie(std::vector<int>{1, 0, 2, 1}), C(r.want)) << r.used;
  }
}

}  // namespace
