// Symplectic repair of linear maps and beam moments through a probe map.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "numerical/nr_view.hpp"
#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "tests/vok/layouts/ring_case.hpp"
#include "tests/vok/layouts/tracking_fixture.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/layouts/vok_spin_trees.hpp"
#include "vok/tracking/s_status_tree.hpp"
#include <filesystem>

namespace {

namespace vs = vok::vok_spin;
using numerical::nr_matrix;
using sim_utils::mat6_t;

nr_matrix<double> jmat(int n) {
  nr_matrix<double> j(n, n);
  for (int k = 1; k + 1 <= n; k += 2) {
    j(k, k + 1) = 1;
    j(k + 1, k) = -1;
  }
  return j;
}

nr_matrix<double> mul(const nr_matrix<double>& a, const nr_matrix<double>& b) {
  nr_matrix<double> c(a.rows(), b.cols());
  for (int i = 1; i <= a.rows(); ++i)
    for (int j = 1; j <= b.cols(); ++j)
      for (int k = 1; k <= a.cols(); ++k) c(i, j) += a(i, k) * b(k, j);
  return c;
}

nr_matrix<double> transpose(const nr_matrix<double>& a) {
  nr_matrix<double> t(a.cols(), a.rows());
  for (int i = 1; i <= a.rows(); ++i)
    for (int j = 1; j <= a.cols(); ++j) t(j, i) = a(i, j);
  return t;
}

// A symplectic 6x6 matrix: a rotation, a drift and a longitudinal shear,
// mixed by a symplectic coupling x-y.
nr_matrix<double> symplectic6() {
  nr_matrix<double> m(6, 6);
  const double c = std::cos(0.7), s = std::sin(0.7);
  m(1, 1) = c, m(1, 2) = s, m(2, 1) = -s, m(2, 2) = c;
  m(3, 3) = 1, m(3, 4) = 2.5, m(4, 4) = 1;
  m(5, 5) = 1, m(6, 5) = 0.3, m(6, 6) = 1;
  // Coupling exp of a Hamiltonian x y: px -= k y, py -= k x.
  nr_matrix<double> k(6, 6);
  for (int i = 1; i <= 6; ++i) k(i, i) = 1;
  k(2, 3) = -0.2, k(4, 1) = -0.2;
  return mul(k, m);
}

double symplectic_error(const nr_matrix<double>& m) {
  const nr_matrix<double> j = jmat(m.rows());
  const nr_matrix<double> e = mul(mul(transpose(m), j), m);
  double worst = 0;
  for (int i = 1; i <= m.rows(); ++i)
    for (int c = 1; c <= m.rows(); ++c) worst = std::max(worst, std::fabs(e(i, c) - j(i, c)));
  return worst;
}

TEST(TesvolSymp, PerturbedSymplecticMatrixIsRepaired) {
  nr_matrix<double> m = symplectic6();
  ASSERT_LT(symplectic_error(m), 1e-15);
  const double noise[6] = {0.7, -1.3, 0.4, 1.1, -0.6, 0.9};
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) m(i, j) += 1e-4 * noise[(i * 5 + j) % 6];
  const nr_matrix<double> start = m;
  ASSERT_GT(symplectic_error(m), 1e-5);
  testing::internal::CaptureStdout();
  const int steps = vs::tesvol_symp(m);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_LT(steps, 50);
  EXPECT_LT(symplectic_error(m), 1e-8);
  // Nearby: the correction is of the size of the perturbation.
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) EXPECT_NEAR(m(i, j), start(i, j), 1e-3);
}

TEST(TesvolSymp, IdentityStopsAtStepTwo) {
  nr_matrix<double> m(6, 6);
  for (int i = 1; i <= 6; ++i) m(i, i) = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vs::tesvol_symp(m), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) EXPECT_EQ(m(i, j), i == j ? 1.0 : 0.0);
}

TEST(TesvolSymp, OddOrderNeverConvergesAndSaysSo) {
  nr_matrix<double> m(3, 3);
  for (int i = 1; i <= 3; ++i) m(i, i) = 1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(vs::tesvol_symp(m), 1001);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("1001"), std::string::npos);
  EXPECT_NE(out.find("did not converge in orthonormalisep"), std::string::npos);
}

TEST(TesvolStep, WritesTheCorrectedMatrixAndItsForm) {
  // A symplectic matrix is a fixed point; d is then J.
  nr_matrix<double> m = symplectic6();
  const nr_matrix<double> start = m;
  nr_matrix<double> d(6, 6);
  vs::tesvol_step(m, m, d);
  const nr_matrix<double> j = jmat(6);
  for (int r = 1; r <= 6; ++r)
    for (int c = 1; c <= 6; ++c) {
      EXPECT_NEAR(m(r, c), start(r, c), 1e-14);
      EXPECT_NEAR(d(r, c), j(r, c), 1e-14);
    }
}

using namespace poly_test;
using coords = std::array<pt::real_8, 6>;

class Moments : public PolyReal {
protected:
  // The probe's coordinates: the linear map of `m` (0-based rows).
  void load(const nr_matrix<double>& m) {
    coords x;
    for (auto& v : x) pt::a_opt(v);
    pt::iequaldaconn(x, 6);
    for (auto& v : x) pt::dequaldacon(v, 0.0);
    for (int i = 0; i < 6; ++i) {
      pt::a_opt(p_.orbit[i]);
      pt::dequaldacon(p_.orbit[i], 0.0);
      for (int j = 0; j < 6; ++j) pt::equal(p_.orbit[i], p_.orbit[i] + x[j] * m(i + 1, j + 1));
    }
    for (auto& v : x) pt::k_opt(v);
  }
  void TearDown() override {
    for (auto& v : p_.orbit) pt::k_opt(v);
    PolyReal::TearDown();
  }
  vok::tree_element_module::probe_8 p_;
};

mat6_t sigma0() {
  mat6_t s{};
  for (int i = 0; i < 6; ++i) {
    s[i][i] = 1e-6 * (i + 1);
    if (i % 2 == 1) s[i][i - 1] = s[i - 1][i] = -3e-7 * i;
  }
  return s;
}

double det6(mat6_t a) {
  double det = 1;
  for (int c = 0; c < 6; ++c) {
    int p = c;
    for (int r = c + 1; r < 6; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[p][c])) p = r;
    if (p != c) std::swap(a[p], a[c]), det = -det;
    det *= a[c][c];
    for (int r = c + 1; r < 6; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < 6; ++k) a[r][k] -= f * a[c][k];
    }
  }
  return det;
}

TEST_F(Moments, SymplecticMapWithoutDiffusionKeepsTheVolume) {
  load(symplectic6());
  const mat6_t in = sigma0();
  mat6_t out{};
  vs::extract_moments(p_, in, out);
  EXPECT_NEAR(det6(out) / det6(in), 1.0, 1e-10);
  // x-px block of a pure rotation (before the coupling, which leaves
  // sigma_xx alone): sigma_xx = c^2 s11 + 2 c s s12 + s^2 s22.
  const double c = std::cos(0.7), s = std::sin(0.7);
  EXPECT_NEAR(out[0][0], c * c * in[0][0] + 2 * c * s * in[0][1] + s * s * in[1][1], 1e-18);
}

TEST_F(Moments, IdentityMapAddsTheDiffusion) {
  nr_matrix<double> one(6, 6);
  for (int i = 1; i <= 6; ++i) one(i, i) = 1;
  load(one);
  for (int i = 0; i < 6; ++i) p_.envelope[i][i] = 1e-9 * (i + 2);
  p_.envelope[4][5] = p_.envelope[5][4] = 2e-10;
  const mat6_t in = sigma0();
  mat6_t out{};
  vs::extract_moments(p_, in, out);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_DOUBLE_EQ(out[i][j], in[i][j] + p_.envelope[i][j]) << i << j;
}

TEST_F(Moments, DiffusionIsAddedBeforeTheTransport) {
  // A drift of length 2 in x: from D = diag(0, d) the moments become
  // (4 d, 2 d; 2 d, d), not (0, 0; 0, d).
  nr_matrix<double> drift(6, 6);
  for (int i = 1; i <= 6; ++i) drift(i, i) = 1;
  drift(1, 2) = 2;
  load(drift);
  p_.envelope[1][1] = 1e-9;
  mat6_t out{};
  vs::extract_moments(p_, mat6_t{}, out);
  EXPECT_DOUBLE_EQ(out[0][0], 4e-9);
  EXPECT_DOUBLE_EQ(out[0][1], 2e-9);
  EXPECT_DOUBLE_EQ(out[1][1], 1e-9);
}

}  // namespace

namespace {

using namespace vok::c_tpsa;
using c_series_test::exps;

class Symplectify : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    start(3, 3, 0);
    vok::precision_constants::use_quaternion = true;
  }
  static exps unit(int i, int power = 1) {
    exps e(static_cast<std::size_t>(nv), 0);
    e[static_cast<std::size_t>(i - 1)] = power;
    return e;
  }
  // Rotations in the planes, then the flow of a cubic generator.
  c_damap& symplectic_map() {
    work_field h(0), rot(0);
    c_taylor& g = series({{unit(1, 3), 0.02}, {exps{1, 1, 1, 0, 0, 0}, -0.03}, {exps{0, 1, 0, 2, 0, 0}, 0.01},
                          {exps{0, 0, 0, 0, 1, 2}, 0.015}});
    c_equalvec(h.f, getvectorfield(g));
    set(rot.f.v[1], {{unit(2), 0.3}});
    set(rot.f.v[2], {{unit(1), -0.3}});
    set(rot.f.v[3], {{unit(4), 0.2}});
    set(rot.f.v[4], {{unit(3), -0.2}});
    set(rot.f.v[5], {{unit(6), 0.1}});
    c_damap& m = make();
    c_equalmap(m, c_expflo_map(rot.f));
    c_equalmap(m, c_expflo_map(h.f, m));
    return m;
  }
  double map_distance(const c_damap& a, const c_damap& b) {
    double d = 0;
    for (int i = 1; i <= a.n; ++i) d = std::max(d, distance(a.v[i], b.v[i]));
    return d;
  }
  // The identity plus random terms, without constant parts.
  c_damap& random_da_map(unsigned seed) {
    c_damap& m = random_map(seed);
    for (int i = 1; i <= m.n; ++i)
      vok::c_dabnew::c_dapok(m.v[i].i, widen(exps(static_cast<std::size_t>(nv), 0)), c_series_test::C{0.0, 0.0});
    return m;
  }
  c_damap& identity() {
    c_damap& one = make();
    c_identityequalmap(one, 1);
    return one;
  }
  static double linear_symplectic_error(const c_damap& m) {
    nr_matrix<double> x(6, 6);
    r_matrixmapr(x, m);
    return symplectic_error(x);
  }
};

TEST_F(Symplectify, SymplecticMapSplitsIntoItself) {
  c_damap& m = symplectic_map();
  c_damap &nl = make(), &r = make(), &l = make(), &p = make();
  vok::vok_spin::symplectify_for_qev(m, nl, r, l, p);
  c_damap& one = identity();
  EXPECT_LT(map_distance(nl, one), 1e-12);
  EXPECT_LT(map_distance(r, one), 1e-10);
  c_damap& lp = make();
  c_equalmap(lp, c_concat(l, p));
  EXPECT_LT(map_distance(lp, m), 1e-10);
}

TEST_F(Symplectify, AnyMapIsTheProductOfItsFactors) {
  c_damap& m = random_da_map(11);
  c_damap &nl = make(), &r = make(), &l = make(), &p = make();
  vok::vok_spin::symplectify_for_qev(m, nl, r, l, p);
  c_damap& back = make();
  c_equalmap(back, c_concat(c_concat(c_concat(nl, r), l), p));
  EXPECT_LT(map_distance(back, m), 1e-10);
  EXPECT_LT(linear_symplectic_error(l), 1e-8);
  for (const c_damap* f : {&r, &p}) {
    nr_matrix<double> x(6, 6);
    r_matrixmapr(x, *f);
    for (int i = 1; i <= 6; ++i)
      for (int j = 1; j <= 6; ++j) EXPECT_NEAR(x(i, j), i == j ? 1.0 : 0.0, 1e-12);
  }
  for (int i = 1; i <= 6; ++i) EXPECT_LE(top_order(nl.v[i]), 1);
}

TEST_F(Symplectify, SecondMapGivesTheSymplecticFactors) {
  c_damap& ms = symplectic_map();
  c_damap& m = make();
  c_equalmap(m, ms);
  c_damap& noise = random_da_map(5);
  c_equalmap(m, c_concat(noise, ms));
  c_damap &nl = make(), &r = make(), &l = make(), &p = make();
  vok::vok_spin::symplectify_for_qev0(m, ms, nl, r, l, p);
  c_damap& lp = make();
  c_equalmap(lp, c_concat(l, p));
  EXPECT_LT(map_distance(lp, ms), 1e-10);
  c_damap& back = make();
  c_equalmap(back, c_concat(c_concat(nl, r), ms));
  EXPECT_LT(map_distance(back, m), 1e-10);
}

using SymplectifyDeathTest = c_map_forms_test::CMapForms;

TEST_F(SymplectifyDeathTest, ParametersStop) {
  start(2, 2, 1);
  c_damap& m = make();
  c_identityequalmap(m, 1);
  c_damap &nl = make(), &r = make(), &l = make(), &p = make();
  EXPECT_EXIT(
      {
        dup2(2, 1);
        vok::vok_spin::symplectify_for_qev(m, nl, r, l, p);
      },
      testing::ExitedWithCode(1), "this map should not have parameters or modulated magnets[ \n]*STOP 444");
}

}  // namespace

namespace {

namespace tem = vok::tree_element_module;

// One turn of the ring compiled into trees.
class RingTrees : public ring_test::TwelveBendRing {
protected:
  void SetUp() override {
    TwelveBendRing::SetUp();
    saved_quaternion_ = vok::precision_constants::use_quaternion;
  }
  void TearDown() override {
    vok::precision_constants::use_quaternion = saved_quaternion_;
    TwelveBendRing::TearDown();
  }
  // The one-turn matrix by central differences of real probes.
  sim_utils::mat6_t turn_matrix() {
    sim_utils::mat6_t m{};
    const double h = 1e-7;
    for (int j = 0; j < 6; ++j) {
      std::array<std::array<double, 6>, 2> out{};
      for (int s = 0; s < 2; ++s) {
        std::array<double, 6> x{};
        x[j] = s == 0 ? h : -h;
        tem::probe p;
        tem::equal_probe_real6(p, x);
        vok::vok_spin::track_node_layout_flag_pr_t12_r(p, tracking_test::state(false), ring().start);
        out[s] = p.orbit;
      }
      for (int i = 0; i < 6; ++i) m[i][j] = (out[0][i] - out[1][i]) / (2 * h);
    }
    return m;
  }
  bool saved_quaternion_ = false;
};

TEST_F(RingTrees, OneTurnIntoTheCallersTrees) {
  vs::tree_triple t;
  const std::array<double, 6> x0{};
  testing::internal::CaptureStdout();
  const bool stored =
      vs::fill_tree_element_line_qev(tracking_test::state(false), *ring().start, *ring().start, 3, x0, {}, {}, &t);
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(stored);
  // A whole turn stands for the ring's length.
  EXPECT_NEAR(t[0].step_length, 12 * ring_test::bend_length, 1e-9);
  EXPECT_EQ(t[0].beta_ref, *ring().start->beta0);
  EXPECT_EQ(t[0].entry_orbit, x0);
  for (double v : t[0].exit_orbit_1) EXPECT_NEAR(v, 0.0, 1e-12);
  // The turn is symplectic: its non-symplectic part is the identity and the
  // symplectic linear factor is the turn's matrix.
  std::array<double, 6> x{1e-4, -2e-5, 3e-5, 1e-5, 0, 2e-5};
  std::array<double, 6> y = x;
  tem::track_tree_g(t[0], y);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(y[i], x[i], 1e-12) << i;
  const sim_utils::mat6_t m = turn_matrix();
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(t[2].linear_matrix[i][j], m[i][j], 1e-6) << i << j;
  // No spin in the state: the spin tree is the unit matrix.
  std::array<double, 9> sp{};
  tem::track_tree_g(t[1], sp);
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(sp[k], k % 4 == 0 ? 1.0 : 0.0, 1e-15) << k;
  // No kick asked: tree 2's matrix stays the unit one of a new tree.
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(t[1].linear_matrix[i][j], i == j ? 1.0 : 0.0);
  tem::kill_tree_n(t);
}

TEST_F(RingTrees, FileKeepsTheCallersTrees) {
  vs::tree_triple t;
  const std::filesystem::path path = std::filesystem::path(testing::TempDir()) / "ring_trees.txt";
  std::filesystem::remove(path);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(vs::fill_tree_element_line_qev(tracking_test::state(false), *ring().start, *ring().start->next, 2,
                                             {}, path.string(), 0.0, &t));
  testing::internal::GetCapturedStdout();
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  EXPECT_GT(t[0].entry_count, 0);
  EXPECT_GT(t[2].entry_count, 0);
  EXPECT_NEAR(t[0].step_length, ring_test::bend_length, 1e-12);
  tem::kill_tree_n(t);
  std::filesystem::remove(path);
}

TEST_F(RingTrees, LostProbeStoresNothing) {
  vs::tree_triple t;
  testing::internal::CaptureStdout();
  const bool stored = vs::fill_tree_element_line_qev(tracking_test::state(false), *ring().start, *ring().start, 2,
                                                     {5.0, 0, 0, 0, 0, 0}, {}, {}, &t);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(stored);
  EXPECT_NE(out.find("probe lost"), std::string::npos);
  EXPECT_EQ(t[0].entry_count, 0);
  EXPECT_EQ(t[0].step_length, 0.0);
  vok::precision_constants::check_stable = true;
  vok::precision_constants::stable_da = true;
}

TEST_F(RingTrees, BodyTreesTrackAsTheNodes) {
  vok::fibre& f = *ring().start;
  const std::array<double, 6> x0{};
  const std::array<double, 6> x{1e-4, -1e-4, 1e-4, 1e-4, 1e-4, 0};
  // The nodes first, then the trees that replace them.
  tem::probe by_nodes;
  tem::equal_probe_real6(by_nodes, x);
  vs::track_node_layout_flag_pr_t12_r(by_nodes, tracking_test::state(true), &f, f.next);
  testing::internal::CaptureStdout();
  ASSERT_TRUE(vs::fill_tree_element(f, 4, x0, true));
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(f.mag->usef);
  EXPECT_TRUE(f.mag->do1f);
  EXPECT_FALSE(f.mag->useb);
  ASSERT_TRUE(f.mag->forward.allocated);
  ASSERT_EQ(f.mag->forward.size(), 3);
  EXPECT_TRUE(f.magp->usef);
  EXPECT_TRUE(f.magp->do1f);
  EXPECT_EQ(f.magp->forward.v[0].entry_count, f.mag->forward.v[0].entry_count);
  EXPECT_NEAR(f.mag->forward.v[0].step_length, ring_test::bend_length, 1e-12);
  EXPECT_EQ(f.mag->forward.v[0].beta_ref, *f.beta0);
  tem::probe by_trees;
  tem::equal_probe_real6(by_trees, x);
  vs::track_node_layout_flag_pr_t12_r(by_trees, tracking_test::state(true), &f, f.next);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(by_trees.orbit[i], by_nodes.orbit[i], 1e-10) << i;
  // A refill keeps the arrays and replaces the trees.
  testing::internal::CaptureStdout();
  ASSERT_TRUE(vs::fill_tree_element(f, 2, x0, true));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(f.mag->forward.size(), 3);
  EXPECT_EQ(f.mag->forward.v[2].order, 2);
  f.mag->usef = f.magp->usef = false;
}

TEST_F(RingTrees, LineTreesOfAWholeTurn) {
  vok::fibre& f = *ring().start;
  testing::internal::CaptureStdout();
  ASSERT_TRUE(vs::fill_tree_element_line(f, f, *f.next, 2, {}));
  testing::internal::GetCapturedStdout();
  vok::element& m = *f.next->mag;
  EXPECT_TRUE(m.usef);
  EXPECT_FALSE(m.do1f);
  EXPECT_NEAR(m.forward.v[0].step_length, 12 * ring_test::bend_length, 1e-9);
  m.usef = f.next->magp->usef = false;
}

}  // namespace
