// Complex maps: assignment and identity, composition, inverse and powers,
// substitution and evaluation at rays, and the phasor basis.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <complex>
#include <deque>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "numerical/nr_view.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace {

namespace cdb = vok::c_dabnew;
namespace pc = vok::precision_constants;
namespace df = vok::definition;
using namespace vok::c_tpsa;
using C = std::complex<double>;
using exps = std::vector<int>;
using terms = std::vector<std::pair<exps, C>>;

const C I{0.0, 1.0};

exps unit(int j, int n = 100) {
  exps e(static_cast<std::size_t>(n), 0);
  e[static_cast<std::size_t>(j - 1)] = 1;
  return e;
}

C coef(const c_taylor& t, exps e) {
  e.resize(100, 0);
  C c{0.0, 0.0};
  cdb::c_dapek(t.i, e, c);
  return c;
}

void set(const c_taylor& t, const terms& ts) {
  cdb::c_dacon(t.i, C{0.0, 0.0});
  for (auto [e, c] : ts) {
    e.resize(100, 0);
    cdb::c_dapok(t.i, e, c);
  }
}

// Sum of the moduli of the coefficients of t minus the expected series.
double distance(const c_taylor& t, const terms& expected) {
  int w = 0;
  cdb::c_etall1(w);
  set(c_taylor{w}, expected);
  cdb::c_dasub(t.i, w, w);
  double d = 0.0;
  cdb::c_daabs(w, d);
  cdb::c_dadal1(w);
  return d;
}

// The linear part of m as a plain matrix, [i-1][j-1].
std::vector<std::vector<C>> linear_part(const c_damap& m, int n) {
  std::vector<std::vector<C>> a(static_cast<std::size_t>(n), std::vector<C>(static_cast<std::size_t>(n)));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) a[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] = coef(m.v[i], unit(j));
  return a;
}

// Every exponent row of nv variables with total order lo..hi.
std::vector<exps> monomials(int nv_, int lo, int hi) {
  std::vector<exps> all;
  exps e(static_cast<std::size_t>(nv_), 0);
  auto walk = [&](auto&& self, int v, int used) -> void {
    if (v == nv_) {
      if (used >= lo) all.push_back(e);
      return;
    }
    for (int k = 0; used + k <= hi; ++k) {
      e[static_cast<std::size_t>(v)] = k;
      self(self, v + 1, used + k);
    }
    e[static_cast<std::size_t>(v)] = 0;
  };
  walk(walk, 0, 0);
  return all;
}

class CMaps : public ::testing::Test {
protected:
  void SetUp() override {
    saved_switches_ = pc::c_;
    saved_quaternion_ = pc::use_quaternion;
    saved_tpsa_ = pc::use_tpsa;
    saved_n_cai_ = n_cai;
    saved_symp_ = symp;
    saved_add_constant_ = add_constant_part_concat;
    saved_similarity_ = c_similarity;
  }
  void TearDown() override {
    release_maps();
    pc::use_quaternion = saved_quaternion_;
    pc::use_tpsa = saved_tpsa_;
    n_cai = saved_n_cai_;
    symp = saved_symp_;
    add_constant_part_concat = saved_add_constant_;
    c_similarity = saved_similarity_;
    cdb::c_stable_da = true;
    pc::c_ = saved_switches_;
  }
  // A restart voids every series: the fixture's maps go first.
  void release_maps() {
    for (c_damap* m : maps_) kill_c_damap(*m);
    maps_.clear();
    owned_.clear();
  }
  // Map form.
  void start(int no_, int nd_, int np_ = 0, std::optional<int> ndpt_ = std::nullopt, std::optional<int> rf_ = std::nullopt,
             std::optional<bool> with_rf = std::nullopt) {
    release_maps();
    testing::internal::CaptureStdout();
    c_init(no_, nd_, np_, ndpt_, rf_, with_rf);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cdb::c_stable_da);
  }
  // Tpsa form: nv variables, maps of n components chosen by the test.
  void start_tpsa(int no_, int nv_) {
    release_maps();
    testing::internal::CaptureStdout();
    c_init(no_, nv_);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(cdb::c_stable_da);
  }
  // A map owned by the fixture, released after the test.
  c_damap& make(int n = 0) {
    owned_.emplace_back();
    c_damap& m = owned_.back();
    m.n = n;
    alloc_c_damap(m);
    maps_.push_back(&m);
    return m;
  }
  // Identity plus a random linear perturbation and random terms of orders
  // 2..no in every component (no constant part).
  c_damap& random_map(unsigned seed) {
    c_damap& m = make();
    c_identityequalmap(m, 1);
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    const auto orders = monomials(nv, 1, no);
    for (int i = 1; i <= m.n; ++i)
      for (exps e : orders) {
        e.resize(100, 0);
        C c{0.0, 0.0};
        cdb::c_dapek(m.v[i].i, e, c);
        cdb::c_dapok(m.v[i].i, e, c + C{u(gen), u(gen)});
      }
    return m;
  }

private:
  std::deque<c_damap> owned_;
  std::vector<c_damap*> maps_;
  pc::global_switches saved_switches_{};
  bool saved_quaternion_ = false;
  bool saved_tpsa_ = false;
  C saved_n_cai_{};
  bool saved_symp_ = false;
  bool saved_add_constant_ = true;
  bool saved_similarity_ = false;
};

// --- the phasor matrices of the start --------------------------------------------

TEST_F(CMaps, SymplecticFormSquaresToMinusIdentity) {
  start(2, 3);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      double s = 0.0;
      for (int k = 1; k <= 6; ++k) s += sj[i][k] * sj[k][j];
      EXPECT_EQ(s, i == j ? -1.0 : 0.0) << i << "," << j;
    }
}

TEST_F(CMaps, PhasorMatricesArePerPlaneInverses) {
  start(2, 3);
  // x = (h+ + h-)/2, p = (h+ - h-)/(2i); back: h+- = x +- i p.
  const std::array<std::array<C, 2>, 2> p{{{0.5, 0.5}, {-0.5 * I, 0.5 * I}}};
  const std::array<std::array<C, 2>, 2> pi{{{1.0, I}, {1.0, -I}}};
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      const bool same_plane = (i + 1) / 2 == (j + 1) / 2;
      const C want = same_plane ? p[(i + 1) % 2][(j + 1) % 2] : C{0.0, 0.0};
      const C want_i = same_plane ? pi[(i + 1) % 2][(j + 1) % 2] : C{0.0, 0.0};
      EXPECT_NEAR(std::abs(q_phasor.mat[i][j] - want), 0.0, 1e-15) << i << "," << j;
      EXPECT_NEAR(std::abs(qi_phasor.mat[i][j] - want_i), 0.0, 1e-15) << i << "," << j;
      C prod{0.0, 0.0};
      for (int k = 1; k <= 6; ++k) prod += q_phasor.mat[i][k] * qi_phasor.mat[k][j];
      EXPECT_NEAR(std::abs(prod - (i == j ? C{1.0, 0.0} : C{0.0, 0.0})), 0.0, 1e-15);
    }
  for (const q_linear* q : {&q_phasor, &qi_phasor}) {
    EXPECT_EQ(q->q[0][0], C(1.0, 0.0));
    for (int a = 0; a <= 3; ++a)
      for (int k = 0; k <= 6; ++k)
        if (a != 0 || k != 0) {
          EXPECT_EQ(q->q[a][k], C(0.0, 0.0)) << a << "," << k;
        }
  }
}

// --- the phasor basis -------------------------------------------------------------

// Expected linear part of from_phasor: per transformed plane the 2x2 block b.
void expect_basis(const c_damap& m, int n, const std::vector<bool>& transformed, const std::array<std::array<C, 2>, 2>& b) {
  const auto a = linear_part(m, n);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      const int pi_ = (i + 1) / 2;
      const int pj = (j + 1) / 2;
      C want{0.0, 0.0};
      if (pi_ == pj) want = transformed[static_cast<std::size_t>(pi_)] ? b[(i + 1) % 2][(j + 1) % 2] : C(i == j ? 1.0 : 0.0);
      EXPECT_NEAR(std::abs(a[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)] - want), 0.0, 1e-15)
          << i << "," << j;
    }
}

TEST_F(CMaps, FromPhasorScaleFollowsNCai) {
  start(3, 3);
  const double r = 1.0 / std::sqrt(2.0);
  struct row {
    C n_cai;
    double s;
  };
  for (const row& c : {row{{0.0, -2.0}, 1.0}, row{{0.0, -3.0}, 1.0}, row{{2.0, -1.0}, 1.0}, row{{0.0, -1.0}, 2.0 * r},
                       row{{0.5, -1.0}, 2.0 * r}}) {
    n_cai = c.n_cai;
    c_damap& p = make();
    c_equalmap(p, from_phasor());
    expect_basis(p, 6, {false, true, true, true}, {{{0.5 * c.s, 0.5 * c.s}, {-0.5 * I * c.s, 0.5 * I * c.s}}});
    // Nothing of order 2 or more, no constant part.
    for (int i = 1; i <= 6; ++i) {
      terms lin;
      for (int j = 1; j <= 6; ++j) lin.push_back({unit(j, 6), coef(p.v[i], unit(j))});
      EXPECT_EQ(distance(p.v[i], lin), 0.0);
    }
  }
}

TEST_F(CMaps, PhasorRoundTripIsIdentityAlsoWithCoastingAndModulatedPlanes) {
  struct setup {
    int nd_;
    std::optional<int> ndpt_;
    std::optional<int> rf_;
    std::optional<bool> with_rf;
    std::vector<bool> transformed;  // by plane, slot 0 unused
  };
  for (const setup& s : {setup{3, std::nullopt, std::nullopt, std::nullopt, {false, true, true, true}},
                         setup{3, 5, std::nullopt, std::nullopt, {false, true, true, false}},
                         setup{4, std::nullopt, 1, std::nullopt, {false, true, true, true, true}},
                         setup{4, 7, 1, true, {false, true, true, false, true}}}) {
    start(3, s.nd_, 0, s.ndpt_, s.rf_, s.with_rf);
    const int n = 2 * s.nd_;
    c_damap& from = make();
    c_damap& to = make();
    c_damap& round = make();
    c_equalmap(from, from_phasor());
    c_equalmap(to, to_phasor());
    expect_basis(from, n, s.transformed, {{{0.5, 0.5}, {-0.5 * I, 0.5 * I}}});
    expect_basis(to, n, s.transformed, {{{1.0, I}, {1.0, -I}}});
    c_equalmap(round, c_concat(from, to));
    for (int i = 1; i <= n; ++i) EXPECT_LT(distance(round.v[i], {{unit(i, n), 1.0}}), 1e-15) << i;
    c_equalmap(round, c_concat(to, from));
    for (int i = 1; i <= n; ++i) EXPECT_LT(distance(round.v[i], {{unit(i, n), 1.0}}), 1e-15) << i;
  }
}

TEST_F(CMaps, FromPhasorPowers) {
  start(3, 3);
  c_damap& p0 = make();
  c_damap& p2 = make();
  c_damap& pm = make();
  c_damap& to = make();
  c_equalmap(p0, from_phasor(0));
  c_equalmap(p2, from_phasor(2));
  c_equalmap(pm, from_phasor(-1));
  c_equalmap(to, to_phasor());
  expect_basis(p0, 6, {false, false, false, false}, {});
  // The square of [[1/2, 1/2], [-i/2, i/2]].
  expect_basis(p2, 6, {false, true, true, true}, {{{0.25 - 0.25 * I, 0.25 + 0.25 * I}, {0.25 - 0.25 * I, -0.25 - 0.25 * I}}});
  expect_basis(pm, 6, {false, true, true, true}, {{{1.0, I}, {1.0, -I}}});
}

TEST_F(CMaps, SymplecticPhasorBasisSetsNCaiToOne) {
  start(3, 3);
  symp = true;
  c_damap& p = make();
  c_equalmap(p, from_phasor());
  // Inverse of h+ = (x + i p)/sqrt2, h- = (i x + p)/sqrt2.
  const double r = 1.0 / std::sqrt(2.0);
  expect_basis(p, 6, {false, true, true, true}, {{{r, -I * r}, {-I * r, r}}});
  EXPECT_EQ(n_cai, C(1.0, 0.0));
  // A coasting plane stays the identity, and the basis is still invertible.
  start(3, 3, 0, 5);
  symp = true;
  c_damap& q = make();
  c_equalmap(q, from_phasor());
  EXPECT_TRUE(cdb::c_stable_da);
  expect_basis(q, 6, {false, true, true, false}, {{{r, -I * r}, {-I * r, r}}});
}

void phasor_with_bad_n_cai() {
  dup2(2, 1);
  testing::internal::CaptureStdout();
  c_init(2, 3, 0);
  testing::internal::GetCapturedStdout();
  dup2(2, 1);
  n_cai = C{1.0, 0.0};
  c_damap p;
  alloc_c_damap(p);
  c_equalmap(p, from_phasor());
}

TEST(CMapsDeath, OrdinaryPhasorBasisRejectsOtherNCai) {
  EXPECT_EXIT(phasor_with_bad_n_cai(), da_test::failed, "n_cai can only be -2i or -i");
}

// --- assignment and identity ---------------------------------------------------------

TEST_F(CMaps, AssignmentCopiesCommonComponentsAndLiveSpinPart) {
  start(3, 3);
  c_damap& a6 = make(6);
  c_damap& b4 = make(4);
  for (int i = 1; i <= 6; ++i) set(a6.v[i], {{unit(i), C(i, 1)}, {{}, C(10.0 * i)}});
  for (int i = 1; i <= 4; ++i) set(b4.v[i], {{{}, C(-i)}});
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) set(a6.s.s[i][j], {{{}, C(3 * i + j)}});
  for (int k = 0; k <= 3; ++k) set(a6.q.x[k], {{{}, C(0.5 * k)}});
  a6.stochastic[2][4] = C{1.5, -2.0};
  a6.x0[7] = C{0.25, 0.0};
  a6.tpsa = true;

  pc::use_quaternion = false;
  c_equalmap(b4, a6);
  EXPECT_EQ(b4.n, 4);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(distance(b4.v[i], {{unit(i), C(i, 1)}, {{}, C(10.0 * i)}}), 0.0);
  EXPECT_EQ(distance(b4.s.s[2][3], {{{}, 9.0}}), 0.0);
  EXPECT_EQ(distance(b4.q.x[0], {{{}, 1.0}}), 0.0);  // quaternion untouched: still the unit
  EXPECT_EQ(distance(b4.q.x[2], {}), 0.0);
  EXPECT_EQ(b4.stochastic[2][4], C(1.5, -2.0));
  EXPECT_EQ(b4.x0[7], C(0.25, 0.0));
  EXPECT_TRUE(b4.tpsa);

  // The other way: components 5 and 6 of the longer target keep their series.
  c_damap& c6 = make(6);
  for (int i = 1; i <= 6; ++i) set(c6.v[i], {{{}, C(100.0 + i)}});
  pc::use_quaternion = true;
  c_equalmap(c6, b4);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(distance(c6.v[i], {{unit(i), C(i, 1)}, {{}, C(10.0 * i)}}), 0.0);
  EXPECT_EQ(distance(c6.v[5], {{{}, 105.0}}), 0.0);
  EXPECT_EQ(distance(c6.v[6], {{{}, 106.0}}), 0.0);
  EXPECT_EQ(distance(c6.s.s[2][3], {}), 0.0);  // spin matrix untouched: still zero
  EXPECT_EQ(distance(c6.q.x[0], {{{}, 1.0}}), 0.0);

  // Assigned to itself: unchanged.
  c_equalmap(c6, c6);
  EXPECT_EQ(distance(c6.v[5], {{{}, 105.0}}), 0.0);
}

TEST_F(CMaps, IdentityAssignmentOfIntegers) {
  start(3, 3, 2);  // nv 8
  c_damap& m = make(6);
  m.x0[1] = 2.0;
  m.stochastic[0][0] = 1.0;
  c_identityequalmap(m, 1);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(distance(m.v[i], {{unit(i), 1.0}}), 0.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(distance(m.s.s[i][j], {{{}, i == j ? 1.0 : 0.0}}), 0.0);
  EXPECT_EQ(distance(m.q.x[0], {{{}, 1.0}}), 0.0);
  EXPECT_EQ(m.stochastic[0][0], C(0.0, 0.0));
  EXPECT_EQ(m.x0[1], C(2.0, 0.0));
  EXPECT_EQ(m.n, 6);

  m.stochastic[1][1] = 3.0;
  c_identityequalmap(m, 2);
  EXPECT_EQ(distance(m.v[3], {{unit(3), 1.0}}), 0.0);
  EXPECT_EQ(distance(m.s.s[1][1], {{{}, 1.0}}), 0.0);
  EXPECT_EQ(distance(m.q.x[0], {{{}, 2.0}}), 0.0);
  EXPECT_EQ(m.stochastic[1][1], C(0.0, 0.0));

  c_identityequalmap(m, 0);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(distance(m.v[i], {}), 0.0);
  EXPECT_EQ(distance(m.s.s[1][1], {}), 0.0);
  EXPECT_EQ(distance(m.q.x[0], {}), 0.0);
}

TEST_F(CMaps, IdentityBeyondTheVariablesIsZero) {
  start_tpsa(3, 4);
  c_damap& m = make(6);
  c_identityequalmap(m, 1);
  EXPECT_EQ(distance(m.v[4], {{unit(4), 1.0}}), 0.0);
  EXPECT_EQ(distance(m.v[5], {}), 0.0);
  EXPECT_EQ(distance(m.v[6], {}), 0.0);
}

TEST_F(CMaps, FactoredIdentityAndRayAssignment) {
  start(5, 3);
  c_factored_lie l;
  alloc_c_factored_lie(l, 5);
  set(l.f[4].v[2], {{unit(1), 3.0}});
  set(l.f[5].q.x[1], {{{}, 2.0}});
  c_identityequalfactored(l, 3);
  EXPECT_EQ(l.n, 3);
  for (int k = 1; k <= 5; ++k) {
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(distance(l.f[static_cast<std::size_t>(k)].v[i], {}), 0.0);
    for (int j = 0; j <= 3; ++j) EXPECT_EQ(distance(l.f[static_cast<std::size_t>(k)].q.x[j], {}), 0.0);
  }
  c_identityequalfactored(l, 0);
  EXPECT_EQ(l.n, no);
  kill_c_factored_lie(l);

  c_ray r;
  r.x[3] = 7.0;
  r.x0[2] = 1.0;
  r.n = 6;
  c_equalcray(r, 2);
  EXPECT_EQ(r.n, 0);
  EXPECT_EQ(r.x[3], C(0.0));
  EXPECT_EQ(r.x0[2], C(0.0));
  EXPECT_EQ(r.s1[1], C(1.0));
  EXPECT_EQ(r.s2[2], C(1.0));
  EXPECT_EQ(r.s3[3], C(1.0));
  EXPECT_EQ(r.s1[2], C(0.0));
  const std::array<C, 4> want2{0.0, 0.0, 1.0, 0.0};
  EXPECT_EQ(r.q.x, want2);
  c_equalcray(r, 0);
  const std::array<C, 4> want0{1.0, 0.0, 0.0, 0.0};
  EXPECT_EQ(r.q.x, want0);
}

// --- composition -----------------------------------------------------------------------

TEST_F(CMaps, ProductOfLinearMapsIsMatrixProduct) {
  start(3, 3);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  c_damap& a = make();
  c_damap& b = make();
  c_damap& ab = make();
  std::array<std::array<C, 6>, 6> ma{};
  std::array<std::array<C, 6>, 6> mb{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      ma[i][j] = {u(gen), u(gen)};
      mb[i][j] = {u(gen), u(gen)};
    }
  for (int i = 1; i <= 6; ++i) {
    terms ta;
    terms tb;
    for (int j = 1; j <= 6; ++j) {
      ta.push_back({unit(j), ma[i - 1][j - 1]});
      tb.push_back({unit(j), mb[i - 1][j - 1]});
    }
    set(a.v[i], ta);
    set(b.v[i], tb);
  }
  c_equalmap(ab, c_concat(a, b));
  for (int i = 1; i <= 6; ++i) {
    terms want;
    for (int j = 1; j <= 6; ++j) {
      C s{0.0, 0.0};
      for (int k = 0; k < 6; ++k) s += ma[i - 1][k] * mb[k][j - 1];
      want.push_back({unit(j), s});
    }
    EXPECT_LT(distance(ab.v[i], want), 1e-14) << i;
  }
}

TEST_F(CMaps, ProductOfOneVariableMapsSetsConstantsAside) {
  start_tpsa(4, 1);
  const C a{0.5, 0.25};
  const C c{-1.5, 2.0};
  c_damap& s1 = make(1);
  c_damap& s2 = make(1);
  c_damap& r = make(1);
  set(s1.v[1], {{{2}, 1.0}, {{0}, a}});
  set(s2.v[1], {{{1}, 1.0}, {{0}, c}});
  s2.x0[1] = 0.75;
  c_equalmap(r, c_concat(s1, s2));
  EXPECT_EQ(distance(r.v[1], {{{2}, 1.0}, {{0}, a}}), 0.0);
  EXPECT_EQ(r.x0[1], C(0.75));
  EXPECT_EQ(r.n, 1);
  add_constant_part_concat = false;
  c_equalmap(r, c_concat(s1, s2));
  EXPECT_EQ(distance(r.v[1], {{{2}, 1.0}}), 0.0);

  set(s1.v[1], {{{1}, 2.0}});
  set(s2.v[1], {{{1}, 1.0}, {{2}, 1.0}});
  pc::use_tpsa = true;
  c_equalmap(r, c_concat(s1, s2));
  EXPECT_EQ(distance(r.v[1], {{{1}, 2.0}, {{2}, 2.0}}), 0.0);
  EXPECT_TRUE(r.tpsa);
}

TEST_F(CMaps, ParametersPassThroughTheInnerMap) {
  start(3, 3, 2);  // x7, x8 are parameters
  c_damap& s1 = make();
  c_damap& s2 = make();
  c_damap& r = make();
  c_identityequalmap(s1, 1);
  set(s1.v[1], {{unit(1), 1.0}, {unit(7), 1.0}});
  c_identityequalmap(s2, 1);
  set(s2.v[1], {{unit(2), 3.0}, {unit(8), 0.5}, {{}, 4.0}});
  c_equalmap(r, c_concat(s1, s2));
  EXPECT_EQ(distance(r.v[1], {{unit(2), 3.0}, {unit(8), 0.5}, {unit(7), 1.0}}), 0.0);
}

TEST_F(CMaps, ConstantSpinPartsMultiplyFirstMapOnTheLeft) {
  start(3, 3);
  c_damap& s1 = make();
  c_damap& s2 = make();
  c_damap& r = make();
  c_identityequalmap(s1, 1);
  c_identityequalmap(s2, 1);
  // Rotations about z and about x by a quarter turn.
  const std::array<std::array<double, 3>, 3> rz{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  const std::array<std::array<double, 3>, 3> rx{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      set(s1.s.s[i][j], {{{}, rz[i - 1][j - 1]}});
      set(s2.s.s[i][j], {{{}, rx[i - 1][j - 1]}});
    }
  set(s1.q.x[0], {{{}, 0.0}});
  set(s1.q.x[1], {{{}, 1.0}});  // i
  set(s2.q.x[0], {{{}, 0.0}});
  set(s2.q.x[2], {{{}, 1.0}});  // j
  pc::use_quaternion = false;
  c_equalmap(r, c_concat(s1, s2));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      double p = 0.0;
      for (int k = 0; k < 3; ++k) p += rz[i - 1][k] * rx[k][j - 1];
      EXPECT_EQ(distance(r.s.s[i][j], {{{}, p}}), 0.0) << i << "," << j;
    }
  pc::use_quaternion = true;
  c_equalmap(r, c_concat(s1, s2));
  // i j = k.
  EXPECT_EQ(distance(r.q.x[3], {{{}, 1.0}}), 0.0);
  EXPECT_EQ(distance(r.q.x[0], {}) + distance(r.q.x[1], {}) + distance(r.q.x[2], {}), 0.0);
}

TEST_F(CMaps, StochasticMatrixOfProduct) {
  start(3, 3);
  c_damap& s1 = make();
  c_damap& s2 = make();
  c_damap& r = make();
  std::array<std::array<C, 6>, 6> e1{};
  std::array<std::array<C, 6>, 6> e2{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      e1[i][j] = {0.1 * i, 0.01 * j};
      e2[i][j] = {1.0 + i * j, -0.5 * i};
    }
  c_identityequalmap(s1, 1);
  c_identityequalmap(s2, 1);
  s1.stochastic = e1;
  s2.stochastic = e2;
  c_equalmap(r, c_concat(s1, s2));
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(r.stochastic[i][j], e1[i][j] + e2[i][j]);

  for (int i = 1; i <= 6; ++i) set(s1.v[i], {{unit(i), 2.0}});
  c_equalmap(r, c_concat(s1, s2));
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(r.stochastic[i][j], e1[i][j] + 4.0 * e2[i][j]);

  c_identityequalmap(s1, 0);
  set(s1.v[1], {{unit(1), I}});
  s1.stochastic = {};
  c_equalmap(r, c_concat(s1, s2));
  EXPECT_EQ(r.stochastic[0][0], -e2[0][0]);
  EXPECT_EQ(r.stochastic[1][1], C(0.0));

  // A shear x1 -> x1 + x2 spreads a kick in x2 over both coordinates.
  c_identityequalmap(s1, 1);
  set(s1.v[1], {{unit(1), 1.0}, {unit(2), 1.0}});
  s2.stochastic = {};
  s2.stochastic[1][1] = 1.0;
  c_equalmap(r, c_concat(s1, s2));
  EXPECT_EQ(r.stochastic[0][0], C(1.0));
  EXPECT_EQ(r.stochastic[0][1], C(1.0));
  EXPECT_EQ(r.stochastic[1][0], C(1.0));
  EXPECT_EQ(r.stochastic[1][1], C(1.0));

  c_similarity = true;
  c_equalmap(r, c_concat(s1, s2));
  EXPECT_EQ(r.stochastic[1][1], C(0.0));
}

TEST_F(CMaps, StochasticMatrixOnlyInSixDimensions) {
  start(3, 2);
  c_damap& s1 = make();
  c_damap& s2 = make();
  c_damap& r = make();
  c_identityequalmap(s1, 1);
  c_identityequalmap(s2, 1);
  s2.stochastic[0][0] = 1.0;
  c_equalmap(r, c_concat(s1, s2));
  EXPECT_EQ(r.stochastic[0][0], C(0.0));
}

// --- inverse and powers ----------------------------------------------------------------

TEST_F(CMaps, RandomMapTimesInverseIsIdentity) {
  start(4, 3);
  pc::use_quaternion = true;
  for (unsigned seed : {1u, 2u, 3u}) {
    c_damap& m = random_map(seed);
    // A constant unit quaternion.
    const double n2 = std::sqrt(0.3 * 0.3 + 0.4 * 0.4 + 0.5 * 0.5 + 0.7 * 0.7);
    const std::array<double, 4> q{0.3 / n2, 0.4 / n2, -0.5 / n2, 0.7 / n2};
    for (int k = 0; k <= 3; ++k) set(m.q.x[k], {{{}, q[k]}});
    c_damap& inv = make();
    c_damap& id = make();
    c_etinv(m, inv);
    c_equalmap(id, c_concat(m, inv));
    for (int i = 1; i <= 6; ++i) EXPECT_LT(distance(id.v[i], {{unit(i), 1.0}}), 1e-13) << seed << " " << i;
    EXPECT_LT(distance(id.q.x[0], {{{}, 1.0}}), 1e-13);
    for (int k = 1; k <= 3; ++k) EXPECT_LT(distance(id.q.x[k], {}), 1e-13);
    c_equalmap(id, c_concat(inv, m));
    for (int i = 1; i <= 6; ++i) EXPECT_LT(distance(id.v[i], {{unit(i), 1.0}}), 1e-13) << seed << " " << i;
  }
}

TEST_F(CMaps, InverseOfOneVariableMapAndInPlaceInverse) {
  start_tpsa(4, 1);
  const double a = 0.5;
  c_damap& m = make(1);
  c_damap& inv = make(1);
  set(m.v[1], {{{0}, 3.0}, {{1}, 1.0}, {{2}, a}});
  c_etinv(m, inv);
  // The reversion of y = x + a x^2 (constant set aside): Catalan numbers.
  EXPECT_LT(distance(inv.v[1], {{{1}, 1.0}, {{2}, -a}, {{3}, 2 * a * a}, {{4}, -5 * a * a * a}}), 1e-15);
  EXPECT_EQ(distance(m.v[1], {{{0}, 3.0}, {{1}, 1.0}, {{2}, a}}), 0.0);
  c_etinv(m, m);
  EXPECT_LT(distance(m.v[1], {{{1}, 1.0}, {{2}, -a}, {{3}, 2 * a * a}, {{4}, -5 * a * a * a}}), 1e-15);
}

TEST_F(CMaps, InverseTreatsParametersAsIdentityAndWritesOnlyLiveSpin) {
  start(3, 2, 1);  // x5 a parameter
  c_damap& m = make();
  c_damap& inv = make();
  c_identityequalmap(m, 1);
  set(m.v[1], {{unit(1), 2.0}, {unit(5), 1.0}});
  // A rotation about y by a quarter turn.
  const std::array<std::array<double, 3>, 3> ry{{{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) set(m.s.s[i][j], {{{}, ry[i - 1][j - 1]}});
  set(inv.q.x[2], {{{}, 9.0}});
  pc::use_quaternion = false;
  c_etinv(m, inv);
  // x1 = (y1 - x5)/2.
  EXPECT_EQ(distance(inv.v[1], {{unit(1), 0.5}, {unit(5), -0.5}}), 0.0);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(distance(inv.s.s[i][j], {{{}, ry[j - 1][i - 1]}}), 0.0);
  EXPECT_EQ(distance(inv.q.x[2], {{{}, 9.0}}), 0.0);
}

TEST_F(CMaps, PowersOfAMap) {
  start_tpsa(4, 1);
  const double a = 0.25;
  c_damap& m = make(1);
  c_damap& p = make(1);
  set(m.v[1], {{{1}, 1.0}, {{2}, a}});
  c_equalmap(p, powmap(m, 0));
  EXPECT_EQ(distance(p.v[1], {{{1}, 1.0}}), 0.0);
  EXPECT_EQ(distance(p.q.x[0], {{{}, 1.0}}), 0.0);
  EXPECT_EQ(distance(p.s.s[2][2], {{{}, 1.0}}), 0.0);
  // Iterates of x + a x^2: n a, n(n-1) a^2, n(n-1)(2n-3)/2 a^3.
  c_equalmap(p, powmap(m, 3));
  EXPECT_LT(distance(p.v[1], {{{1}, 1.0}, {{2}, 3 * a}, {{3}, 6 * a * a}, {{4}, 9 * a * a * a}}), 1e-15);
  c_equalmap(p, powmap(m, -1));
  EXPECT_LT(distance(p.v[1], {{{1}, 1.0}, {{2}, -a}, {{3}, 2 * a * a}, {{4}, -5 * a * a * a}}), 1e-15);
  // The inverse of the cube: n = -3 in the same formulas.
  c_equalmap(p, powmap(m, -3));
  EXPECT_LT(distance(p.v[1], {{{1}, 1.0}, {{2}, -3 * a}, {{3}, 12 * a * a}, {{4}, -54 * a * a * a}}), 1e-14);
}

TEST_F(CMaps, PowersOfASpinMatrix) {
  start(3, 3);
  c_spinmatrix s;
  c_spinmatrix r;
  alloc_c_spinmatrix(s);
  alloc_c_spinmatrix(r);
  const std::array<std::array<double, 3>, 3> rz{{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) set(s.s[i][j], {{{}, rz[i - 1][j - 1]}});
  auto expect = [&](const std::array<std::array<double, 3>, 3>& w) {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_EQ(distance(r.s[i][j], {{{}, w[i - 1][j - 1]}}), 0.0) << i << "," << j;
  };
  const std::array<std::array<double, 3>, 3> one{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const std::array<std::array<double, 3>, 3> rz2{{{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}}};
  const std::array<std::array<double, 3>, 3> rzt{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
  pc::use_quaternion = false;
  equalspinmatrix(r, powmaps(s, 0));
  expect(one);
  equalspinmatrix(r, powmaps(s, 1));
  expect(rz);
  equalspinmatrix(r, powmaps(s, 2));
  expect(rz2);
  equalspinmatrix(r, powmaps(s, -1));
  expect(rzt);
  pc::use_quaternion = true;
  equalspinmatrix(r, powmaps(s, 2));
  expect(one);
  kill_c_spinmatrix(s);
  kill_c_spinmatrix(r);
}

// --- substitution and evaluation -------------------------------------------------------

TEST_F(CMaps, SubstitutionWithAndWithoutConstantParts) {
  start_tpsa(4, 2);
  const C c{1.5, -0.5};
  c_damap& m = make(1);
  set(m.v[1], {{{1, 0}, 1.0}, {{0, 0}, c}});
  c_taylor t;
  c_taylor r;
  c_allocda(t);
  c_allocda(r);
  set(t, {{{2, 0}, 1.0}, {{0, 1}, 3.0}});
  equal(r, c_trxtaylor(t, m));
  EXPECT_EQ(distance(r, {{{2, 0}, 1.0}, {{0, 1}, 3.0}}), 0.0);
  equal(r, c_trxtaylor_da(t, m));
  EXPECT_LT(distance(r, {{{2, 0}, 1.0}, {{1, 0}, 2.0 * c}, {{0, 0}, c * c}, {{0, 1}, 3.0}}), 1e-15);
  c_killda(t);
  c_killda(r);
}

TEST_F(CMaps, ValuesAtARay) {
  start(3, 3);
  c_taylor t;
  c_allocda(t);
  set(t, {{{}, 1.0}, {unit(1), 1.0}});
  c_ray r;
  c_equalcray(r, 0);
  r.x[1] = 3.0;
  r.x0[1] = 1.0;
  EXPECT_EQ(c_concat_c_ray(t, r), C(3.0));
  r.x0[1] = 0.0;
  EXPECT_EQ(c_concat_c_ray(t, r), C(4.0));

  c_vector_field f;
  alloc_c_vector_field(f);
  for (int i = 1; i <= 6; ++i) set(f.v[i], {{unit(i), C(i)}, {{}, 1.0}});
  set(f.q.x[0], {{{}, 5.0}});
  r.x[2] = 2.0;
  const auto v = c_concat_vector_field_ray(f, r);
  EXPECT_EQ(v[1], C(3.0 + 1.0));
  EXPECT_EQ(v[2], C(4.0 + 1.0));
  EXPECT_EQ(v[3], C(1.0));
  for (int i = 7; i <= 100; ++i) EXPECT_EQ(v[i], C(0.0));
  kill_c_vector_field(f);
  c_killda(t);
}

TEST_F(CMaps, ImageOfARayInDaAndTpsaForms) {
  start(3, 3, 1);  // x7 a parameter
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.v[1], {{unit(1), 2.0}, {unit(7), 1.0}, {{}, 0.5}});
  c_ray r;
  c_equalcray(r, 0);
  r.n = 7;
  r.x = {};
  r.x[1] = 3.0;
  r.x[2] = -1.0;
  r.x[7] = 10.0;
  r.x0[1] = 1.0;
  r.x0[7] = 4.0;
  pc::use_quaternion = false;
  c_ray out = c_concat_map_ray(m, r);
  // x1 seen as 3 - 1; the parameter is not displaced.
  EXPECT_EQ(out.x[1], C(2.0 * 2.0 + 10.0 + 0.5));
  EXPECT_EQ(out.x[2], C(-1.0));
  EXPECT_EQ(out.x[7], C(10.0));
  EXPECT_EQ(out.x0[1], C(0.0));
  EXPECT_EQ(out.n, 7);
  EXPECT_EQ(out.s2[2], C(1.0));
  m.tpsa = true;
  out = c_concat_map_ray(m, r);
  EXPECT_EQ(out.x[1], C(2.0 * 3.0 + 10.0 + 0.5));
}

// --- work series ---------------------------------------------------------------------

TEST_F(CMaps, OperationsGiveBackTheirWorkSeries) {
  start(3, 3, 1);
  pc::use_quaternion = false;
  c_damap& m = random_map(11);
  c_damap& r = make();
  c_taylor t;
  c_allocda(t);
  c_ray ray;
  c_equalcray(ray, 0);
  ray.x[1] = 0.1;
  auto round = [&] {
    c_equalmap(r, c_concat(m, m));
    c_equalmap(r, powmap(m, -2));
    c_etinv(m, r);
    c_equalmap(r, from_phasor(2));
    c_equalmap(r, to_phasor());
    equal(t, c_trxtaylor(m.v[1], m));
    equal(t, c_trxtaylor_da(m.v[1], m));
    (void)c_concat_c_ray(m.v[2], ray);
    (void)c_concat_map_ray(m, ray);
  };
  round();  // the pool grows to what the round needs
  int before = 0;
  cdb::c_count_da(before);
  for (int k = 0; k < 3; ++k) round();
  int after = 0;
  cdb::c_count_da(after);
  EXPECT_EQ(after, before);
  c_killda(t);
}

// --- the engine stopped --------------------------------------------------------------

TEST_F(CMaps, NothingIsComputedWhileTheEngineIsStopped) {
  start(3, 3);
  c_damap& m = make();
  c_damap& s2 = make();
  c_identityequalmap(m, 1);
  set(s2.v[1], {{{}, 4.0}});
  cdb::c_stable_da = false;
  const c_damap r = c_concat(m, m);
  EXPECT_EQ(r.n, 0);
  EXPECT_EQ(r.v[1].i, 0);
  EXPECT_EQ(powmap(m, 2).v[1].i, 0);
  EXPECT_EQ(from_phasor().v[1].i, 0);
  c_etinv(m, s2);
  c_identityequalmap(s2, 0);
  cdb::c_stable_da = true;
  EXPECT_EQ(distance(s2.v[1], {{{}, 4.0}}), 0.0);
}

// --- orders of maps --------------------------------------------------------------------

// Orders lo..hi of a term list.
terms orders_of(const terms& t, int lo, int hi) {
  terms r;
  for (const auto& [e, c] : t) {
    int o = 0;
    for (int x : e) o += x;
    if (o >= lo && o <= hi) r.push_back({e, c});
  }
  return r;
}

TEST_F(CMaps, OrderCutsOfMapsTakeTheSpinPartOneOrderLowerForNegativeOrders) {
  start(6, 2);
  // Every component and spin entry carries orders 0..6.
  const auto full = [](double base) {
    terms t;
    for (int o = 0; o <= 6; ++o) t.push_back({{o, o == 0 ? 0 : 1}, base + o});
    t[0].first = {};
    return t;
  };
  for (bool quaternion : {false, true}) {
    SCOPED_TRACE(quaternion);
    pc::use_quaternion = quaternion;
    c_damap& m = make();
    for (int i = 1; i <= m.n; ++i) set(m.v[i], full(10.0 * i));
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b) set(m.s.s[a][b], full(a + 0.1 * b));
    for (int k = 0; k <= 3; ++k) set(m.q.x[k], full(0.5 * k));
    c_damap& r = make();

    struct order_case {
      int k;
      int orbit_lo, orbit_hi, spin_lo, spin_hi;
      bool cut;
    };
    for (const order_case& c : {order_case{-5, 0, 4, 0, 3, true}, order_case{5, 0, 4, 0, 4, true},
                                order_case{1, 0, 0, 0, 0, true}, order_case{0, 0, -1, 0, -1, true},
                                order_case{-1, 0, 0, 0, -1, true}, order_case{9, 0, 6, 0, 6, true},
                                order_case{-1, 1, 1, 0, 0, false}, order_case{2, 2, 2, 2, 2, false},
                                order_case{0, 0, 0, 0, 0, false}}) {
      SCOPED_TRACE(c.k);
      SCOPED_TRACE(c.cut ? "cutordermap" : "getordermap");
      c_equalmap(r, c.cut ? cutordermap(m, c.k) : getordermap(m, c.k));
      for (int i = 1; i <= m.n; ++i) EXPECT_EQ(distance(r.v[i], orders_of(full(10.0 * i), c.orbit_lo, c.orbit_hi)), 0.0) << i;
      if (quaternion) {
        for (int k = 0; k <= 3; ++k) EXPECT_EQ(distance(r.q.x[k], orders_of(full(0.5 * k), c.spin_lo, c.spin_hi)), 0.0) << k;
      } else {
        for (int a = 1; a <= 3; ++a)
          for (int b = 1; b <= 3; ++b)
            EXPECT_EQ(distance(r.s.s[a][b], orders_of(full(a + 0.1 * b), c.spin_lo, c.spin_hi)), 0.0) << a << b;
      }
    }
    // The argument is never changed, also as its own target.
    c_equalmap(m, cutordermap(m, 3));
    EXPECT_EQ(distance(m.v[1], orders_of(full(10.0), 0, 2)), 0.0);
  }
}

// --- map and field arithmetic -------------------------------------------------------------

// Every coefficient of r is f times a's (plus g times b's).
void expect_combination(const c_taylor& r, C f, const c_taylor& a, C g = 0.0, const c_taylor* b = nullptr) {
  for (exps e : monomials(nv, 0, no)) {
    e.resize(100, 0);
    const C want = f * coef(a, e) + (b != nullptr ? g * coef(*b, e) : C(0.0));
    EXPECT_NEAR(std::abs(coef(r, e) - want), 0.0, 1e-15);
  }
}

void copy_field(c_vector_field& h, const c_vector_field& t) {
  for (int i = 1; i <= h.n; ++i) equal(h.v[i], t.v[i]);
  for (int k = 0; k <= 3; ++k) equal(h.q.x[k], t.q.x[k]);
}

TEST_F(CMaps, SumsAndDifferencesOfMaps) {
  start(3, 3);
  c_damap& a = random_map(4);
  c_damap& b = random_map(5);
  set(a.v[2], {{{}, 2.0}, {{1, 1}, I}});
  for (int i = 0; i < 6; ++i) {
    a.stochastic[i][i] = 1.0 + i;
    b.stochastic[i][(i + 1) % 6] = I;
  }
  a.x0[1] = 3.0;
  a.tpsa = !pc::use_tpsa;
  set(a.s.s[1][3], {{{}, 4.0}, {{0, 1}, 2.0}});
  c_damap& r = make();
  c_damap& back = make();

  {
    // The temporary itself: its quaternion is not copied by the assignment.
    const c_damap t = a + a;
    for (int k = 0; k <= 3; ++k) EXPECT_EQ(distance(t.q.x[k], {}), 0.0);
    EXPECT_EQ(t.x0[1], C(0.0));
    EXPECT_EQ(t.tpsa, pc::use_tpsa);
    c_equalmap(r, t);
  }
  for (int i = 1; i <= 6; ++i) expect_combination(r.v[i], 2.0, a.v[i]);
  EXPECT_LT(distance(r.s.s[1][3], {{{}, 8.0}, {{0, 1}, 4.0}}), 1e-15);
  EXPECT_LT(distance(r.s.s[2][2], {{{}, 2.0}}), 1e-15);
  EXPECT_EQ(r.stochastic[2][2], C(6.0));
  EXPECT_EQ(r.stochastic[2][3], C(0.0));

  c_equalmap(r, a - b);
  for (int i = 1; i <= 6; ++i) expect_combination(r.v[i], 1.0, a.v[i], -1.0, &b.v[i]);
  EXPECT_EQ(r.stochastic[2][3], -I);
  c_equalmap(r, a - a);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(distance(r.v[i], {}), 0.0);
  for (int x = 1; x <= 3; ++x)
    for (int y = 1; y <= 3; ++y) EXPECT_EQ(distance(r.s.s[x][y], {}), 0.0);
  EXPECT_EQ(r.stochastic, (std::array<std::array<C, 6>, 6>{}));

  // A shorter second operand counts as zero beyond its components.
  c_damap& b4 = make(4);
  c_identityequalmap(b4, 1);
  c_equalmap(r, a - b4);
  for (int i = 1; i <= 4; ++i) expect_combination(r.v[i], 1.0, a.v[i], -1.0, &b4.v[i]);
  for (int i = 5; i <= 6; ++i) expect_combination(r.v[i], 1.0, a.v[i]);
  c_equalmap(r, a + b4);
  for (int i = 5; i <= 6; ++i) expect_combination(r.v[i], 1.0, a.v[i]);

  // r m: components and spin matrix scaled, quaternion and stoch_mat zero.
  {
    const c_damap t = 2.0 * a;
    EXPECT_EQ(distance(t.q.x[0], {}), 0.0);
    c_equalmap(r, t);
  }
  for (int i = 1; i <= 6; ++i) expect_combination(r.v[i], 2.0, a.v[i]);
  EXPECT_LT(distance(r.s.s[1][3], {{{}, 8.0}, {{0, 1}, 4.0}}), 1e-15);
  EXPECT_EQ(r.stochastic, (std::array<std::array<C, 6>, 6>{}));
  (void)back;
}

TEST_F(CMaps, MapMinusIdentityAndItsVectorField) {
  start(3, 3);
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.v[1], {{{1}, 1.0}, {{2}, 0.5}, {{}, 3.0}});
  c_damap& r = make();
  for (bool quaternion : {false, true}) {
    SCOPED_TRACE(quaternion);
    pc::use_quaternion = quaternion;
    const c_damap t = c_1_map(m);
    // The identity spin matrix becomes zero (copied) or minus the identity
    // (the pool's zero plus -1).
    for (int a = 1; a <= 3; ++a)
      for (int b = 1; b <= 3; ++b)
        EXPECT_EQ(distance(t.s.s[a][b], quaternion && a == b ? terms{{{}, -1.0}} : terms{}), 0.0) << a << b;
    c_equalmap(r, t);
    EXPECT_EQ(distance(r.v[1], {{{2}, 0.5}, {{}, 3.0}}), 0.0);
    EXPECT_EQ(distance(r.v[4], {}), 0.0);
    c_equalmap(r, c_1_map(m, 1));
    EXPECT_EQ(distance(r.v[2], {{unit(2), 2.0}}), 0.0);
  }
  pc::use_quaternion = false;

  // The field: components m - x_i, quaternion (0, vector part of m's).
  set(m.q.x[0], {{{}, 0.6}});
  set(m.q.x[2], {{{}, 0.8}, {{1}, 0.1}});
  c_vector_field f;
  f.n = 6;
  alloc_c_vector_field(f);
  copy_field(f, c_1_vf_q(m));
  EXPECT_EQ(distance(f.v[1], {{{2}, 0.5}, {{}, 3.0}}), 0.0);
  EXPECT_EQ(distance(f.v[3], {}), 0.0);
  EXPECT_EQ(distance(f.q.x[0], {}), 0.0);
  EXPECT_EQ(distance(f.q.x[2], {{{}, 0.8}, {{1}, 0.1}}), 0.0);
  copy_field(f, c_1_vf_q(m, 0));
  EXPECT_EQ(distance(f.v[3], {{unit(3), 1.0}}), 0.0);

  // Field arithmetic: r f + g - g, negation, nrmax and eps.
  c_vector_field g;
  g.n = 6;
  alloc_c_vector_field(g);
  copy_field(g, c_1_vf_q(m, 0));
  f.nrmax = 400;
  f.eps = 1e-9;
  g.nrmax = 10;
  g.eps = 1e-6;
  c_vector_field h;
  h.n = 6;
  alloc_c_vector_field(h);
  for (bool sum : {true, false}) {
    const c_vector_field t = sum ? f + g : f - g;
    EXPECT_EQ(t.nrmax, 400);
    EXPECT_EQ(t.eps, 1e-9);
    copy_field(h, t);
    EXPECT_EQ(distance(h.v[3], sum ? terms{{unit(3), 2.0}} : terms{}), 0.0);
    EXPECT_EQ(distance(h.q.x[2], sum ? terms{{{}, 1.6}, {{1}, 0.2}} : terms{}), 0.0);
  }
  const c_vector_field z = 0.0 * g;
  EXPECT_EQ(z.nrmax, 10);
  EXPECT_EQ(z.eps, 1e-6);
  copy_field(h, z);
  EXPECT_EQ(distance(h.v[3], {}), 0.0);
  EXPECT_EQ(distance(h.q.x[2], {}), 0.0);
  for (bool quaternion : {false, true}) {
    pc::use_quaternion = quaternion;
    copy_field(h, -g);
    EXPECT_EQ(distance(h.v[3], {{unit(3), -1.0}}), 0.0);
    EXPECT_EQ(distance(h.q.x[2], quaternion ? terms{{{}, -0.8}, {{1}, -0.1}} : terms{}), 0.0);
  }
  kill_c_vector_field(f);
  kill_c_vector_field(g);
  kill_c_vector_field(h);
}

// --- conversions ----------------------------------------------------------------------------

TEST_F(CMaps, ArraysCarryTheConstantParts) {
  start(3, 3);
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.v[1], {{{}, C(2.0, 3.0)}, {{1}, 1.0}});
  std::array<C, 10> c{};
  c.fill(C(9.0, 9.0));
  equal_complex8_map(c, m);
  EXPECT_EQ(c[0], C(2.0, 3.0));
  for (int i = 1; i < 6; ++i) EXPECT_EQ(c[static_cast<std::size_t>(i)], C(0.0)) << i;
  EXPECT_EQ(c[6], C(9.0, 9.0));
  std::array<double, 2> r{};
  equal_real8_map(r, m);
  EXPECT_EQ(r[0], 2.0);

  const std::array<double, 3> three{1.5, -2.0, 4.0};
  equal_map_real8(m, three);
  EXPECT_EQ(distance(m.v[2], {{{}, -2.0}}), 0.0);
  EXPECT_EQ(distance(m.v[4], {{unit(4), 1.0}}), 0.0);
  std::array<C, 10> ten{};
  for (int i = 0; i < 10; ++i) ten[static_cast<std::size_t>(i)] = C(i, -i);
  equal_map_complex8(m, ten);
  EXPECT_EQ(distance(m.v[6], {{{}, C(5.0, -5.0)}}), 0.0);
}

TEST_F(CMaps, MatrixFormsRoundTripAndClipToTheirExtents) {
  start(3, 3);
  c_damap& m = random_map(7);
  set(m.v[3], {{{}, 5.0}, {unit(2), C(0.5, 0.25)}, {{1, 1}, 2.0}});

  // Complex: matrix of the linear part, back to a map, back to a matrix.
  std::array<C, 36> a{};
  numerical::mat_view<C> av(a.data(), 6, 6);
  matrixmapr(av, m);
  EXPECT_EQ(av(3, 2), C(0.5, 0.25));
  EXPECT_EQ(av(3, 3), C(0.0));
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) EXPECT_EQ(av(i, j), coef(m.v[i], unit(j))) << i << j;
  c_damap& l = make();
  mapmatrixr(l, numerical::mat_view<const C>(av));
  EXPECT_EQ(distance(l.v[3], {{unit(2), C(0.5, 0.25)}}), 0.0);
  std::array<C, 36> a2{};
  matrixmapr(numerical::mat_view<C>(a2.data(), 6, 6), l);
  EXPECT_EQ(a2, a);

  // Real: the real parts, and the same round trip.
  sim_utils::mat6_t rm{};
  r_matrixmapr(sim_utils::mview(rm), m);
  EXPECT_EQ(rm[2][1], 0.5);
  r_mapmatrixr(l, sim_utils::mview(rm));
  EXPECT_EQ(distance(l.v[3], {{unit(2), 0.5}}), 0.0);
  sim_utils::mat6_t rm2{};
  r_matrixmapr(sim_utils::mview(rm2), l);
  EXPECT_EQ(rm2, rm);

  // A 2 x 3 matrix takes rows 1..2 and columns 1..3; a map of 4 components
  // writes only its 4 x 4 block of a 6 x 6 matrix.
  std::array<C, 6> small{};
  small.fill(C(-1.0));
  matrixmapr(numerical::mat_view<C>(small.data(), 2, 3), m);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(small[static_cast<std::size_t>((j - 1) * 2 + i - 1)], coef(m.v[i], unit(j)));
  c_damap& m4 = make(4);
  c_identityequalmap(m4, 1);
  std::array<C, 36> b{};
  b.fill(C(7.0));
  matrixmapr(numerical::mat_view<C>(b.data(), 6, 6), m4);
  EXPECT_EQ(b[0], C(1.0));
  EXPECT_EQ(b[4 * 6 + 4], C(7.0));
  // Building from a smaller matrix: only its entries are read.
  std::array<double, 4> two{1.0, 3.0, 2.0, 4.0};  // column-major [[1, 2], [3, 4]]
  r_mapmatrixr(l, numerical::mat_view<const double>(two.data(), 2, 2));
  EXPECT_EQ(distance(l.v[1], {{unit(1), 1.0}, {unit(2), 2.0}}), 0.0);
  EXPECT_EQ(distance(l.v[5], {}), 0.0);
}

TEST_F(CMaps, PhasorPowersAndComplexLogarithm) {
  start(3, 3);
  c_damap& t2 = make();
  c_damap& f2 = make();
  c_equalmap(t2, to_phasor(2));
  c_equalmap(f2, from_phasor(-2));
  for (int i = 1; i <= 6; ++i) {
    c_damap& d = make();
    c_equalmap(d, t2 - f2);
    EXPECT_LT(distance(d.v[i], {}), 1e-15) << i;
  }
  // With n_cai = -2i, component 1 of to_phasor is x1 + i x2.
  c_equalmap(t2, to_phasor());
  EXPECT_LT(distance(t2.v[1], {{unit(1), 1.0}, {unit(2), I}}), 1e-15);

  struct log_case {
    C z, expected;
  };
  for (const log_case& c : {log_case{-1.0, C(0.0, std::numbers::pi)}, log_case{I, C(0.0, std::numbers::pi / 2)},
                            log_case{std::numbers::e, 1.0}, log_case{C(3.0, 4.0), C(std::log(5.0), std::atan2(4.0, 3.0))}}) {
    const C l = c_logc(c.z);
    EXPECT_NEAR(std::abs(l - c.expected), 0.0, 1e-16) << c.z;
  }
  cdb::c_stable_da = false;
  EXPECT_EQ(c_logc(-1.0), C(0.0));
  cdb::c_stable_da = true;
}

}  // namespace
