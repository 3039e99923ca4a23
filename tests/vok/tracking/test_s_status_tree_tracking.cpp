// Tracking of plain probes through tree maps.

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <random>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/tracking/s_status_tree.hpp"

namespace {

using namespace vok::c_tpsa;
using vok::s_status::matrix3;
using vok::tree_element_module::probe;
using vok::tree_element_module::tree_element;
using c_series_test::exps;

TEST(TreeEnergy, MomentumToEnergyAndBack) {
  const double b0 = 0.9994175488361;
  for (const double delta : {0.0, 1e-9, -3e-4, 0.01, -0.2, 0.7}) {
    const double pt = vok::s_status::delta_to_pt(delta, b0);
    // pt = (E - E0) / (p0 c): E / (p0 c) = sqrt((1 + delta)^2 + 1 / (b0 gamma0)^2).
    const double e0 = 1.0 / b0;
    const double want = std::sqrt((1.0 + delta) * (1.0 + delta) + e0 * e0 - 1.0) - e0;
    EXPECT_NEAR(pt, want, 1e-15) << delta;
    EXPECT_NEAR(vok::s_status::pt_to_delta(pt, b0), delta, 1e-15) << delta;
  }
}

// The orthogonal polar factor U V^T of a perturbed rotation, from GSL's SVD.
TEST(TreeSpin, OrthonormaliserGivesThePolarFactor) {
  std::mt19937 gen(8);
  std::uniform_real_distribution<double> u(-1e-3, 1e-3);
  const double a = 0.7, b = -0.4;
  matrix3 r{{{std::cos(a), -std::sin(a) * std::cos(b), std::sin(a) * std::sin(b)},
             {std::sin(a), std::cos(a) * std::cos(b), -std::cos(a) * std::sin(b)},
             {0.0, std::sin(b), std::cos(b)}}};
  for (auto& row : r)
    for (double& v : row) v += u(gen);
  gsl_matrix* m = gsl_matrix_alloc(3, 3);
  gsl_matrix* v = gsl_matrix_alloc(3, 3);
  gsl_vector* s = gsl_vector_alloc(3);
  gsl_vector* w = gsl_vector_alloc(3);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) gsl_matrix_set(m, i, j, r[i][j]);
  gsl_linalg_SV_decomp(m, v, s, w);
  vok::s_status::orthonormaliser(r);
  for (std::size_t i = 0; i < 3; ++i)
    for (std::size_t j = 0; j < 3; ++j) {
      double want = 0.0;
      for (std::size_t k = 0; k < 3; ++k) want += gsl_matrix_get(m, i, k) * gsl_matrix_get(v, j, k);
      EXPECT_NEAR(r[i][j], want, 1e-12) << i << j;
    }
  gsl_matrix_free(m);
  gsl_matrix_free(v);
  gsl_vector_free(s);
  gsl_vector_free(w);

  matrix3 unit{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  const matrix3 keep = unit;
  EXPECT_TRUE(vok::s_status::orthonormalisep(unit));
  EXPECT_EQ(unit, keep);
}

TEST(TreeSpin, OrthonormaliserStopsWhenPassesRunOut) {
  const int saved = vok::tpsalie::nrmax;
  vok::tpsalie::nrmax = 11;  // one pass allowed
  matrix3 r{{{1.01, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  matrix3 q = r;
  EXPECT_FALSE(vok::s_status::orthonormalisep(q));
  EXPECT_EXIT(
      {
        dup2(2, 1);
        vok::s_status::orthonormaliser(r);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "did not converge in orthonormaliser");
  vok::tpsalie::nrmax = saved;
}

class TreeTracking : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    testing::internal::CaptureStdout();
    // The polymorphic package's variables are given back before the engine
    // restarts beneath them.
    vok::polymorphic_complextaylor::kill_tpsa();
    vok::tpsalie_analysis::init_map(2, 3, 0, 0, true);
    testing::internal::GetCapturedStdout();
    start(2, 3, 0);
    vok::precision_constants::check_stable = true;
  }
  void TearDown() override {
    vok::tree_element_module::kill_tree_n(t_);
    vok::precision_constants::check_stable = true;
    vok::precision_constants::use_quaternion = false;
    CMapForms::TearDown();
  }
  // Rotations in the three planes, x1 also kicked by 0.1 x1^2 into px1.
  c_damap& map() {
    c_damap& m = make();
    const double mu[] = {0.3, 0.7, 1.1};
    for (int p = 0; p < 3; ++p) {
      exps a(6, 0), b(6, 0);
      a[static_cast<std::size_t>(2 * p)] = 1;
      b[static_cast<std::size_t>(2 * p + 1)] = 1;
      set(m.v[2 * p + 1], {{a, std::cos(mu[p])}, {b, std::sin(mu[p])}});
      set(m.v[2 * p + 2], {{a, -std::sin(mu[p])}, {b, std::cos(mu[p])}});
    }
    return m;
  }
  std::array<tree_element, 3> t_{};
};

TEST_F(TreeTracking, EvaluatorMatchesTheModuleEvaluatorAndZeroesExtraSlots) {
  c_damap& m = map();
  set(m.v[2], {{{0, 1, 0, 0, 0, 0}, 1.0}, {{2, 0, 0, 0, 0, 0}, 0.3}, {{1, 0, 1, 0, 0, 0}, -0.2}});
  vok::s_status::set_tree_g_complex(t_, m);
  std::array<double, 10> a{1e-2, -2e-2, 3e-2, 1e-3, -5e-3, 2e-3, 7, 7, 7, 7};
  std::array<double, 10> b = a;
  vok::s_status::track_tree_g_complexr(t_[0], a);
  vok::tree_element_module::track_tree_g(t_[0], std::span<double>(b.data(), 6));
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(a[i], b[i]) << i;
  EXPECT_NEAR(a[1], -2e-2 + 0.3 * 1e-4 - 0.2 * 3e-4, 1e-17);
  for (std::size_t i = 6; i < 10; ++i) EXPECT_EQ(a[i], 0.0) << i;
}

// For a linear symplectic map the implicit step gives the explicit result,
// from either starting guess; the time flag leaves coordinates 5 and 6 alone.
TEST_F(TreeTracking, NewtonStepReproducesALinearMap) {
  c_damap& m = map();
  vok::s_status::set_tree_g_complex(t_, m);
  vok::s_status::internal_state state;
  state.time = true;
  const std::array<double, 6> x{1e-3, -2e-3, 0.5e-3, 1.5e-3, -1e-3, 2e-4};
  probe ref;
  ref.orbit = x;
  vok::s_status::track_tree_probe_complexr(t_, ref, false, false, state);
  t_[2].switch_1 = true;
  for (const bool guess : {false, true}) {
    t_[2].switch_2 = guess;
    probe p;
    p.orbit = x;
    vok::s_status::track_tree_probe_complexr(t_, p, false, false, state);
    EXPECT_FALSE(p.lost);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(p.orbit[i], ref.orbit[i], 1e-15) << guess << i;
  }
}

TEST_F(TreeTracking, SingularJacobianLosesTheProbeOnly) {
  c_damap& m = map();
  vok::s_status::set_tree_g_complex(t_, m);
  tree_element& e = t_[2];
  for (int i = 1; i <= e.entry_count; ++i)
    if ((i - 1) % e.series_count >= 6) e.coef(i) = 0.0;
  e.switch_1 = true;
  probe p;
  p.orbit = {1e-3, 0, 0, 0, 0, 0};
  vok::s_status::track_tree_probe_complexr(t_, p, false, false, vok::s_status::internal_state{}, true);
  EXPECT_TRUE(p.lost);
  EXPECT_FALSE(vok::precision_constants::check_stable);
}

TEST_F(TreeTracking, QuaternionProbeEndsUnit) {
  vok::precision_constants::use_quaternion = true;
  c_damap& m = map();
  equalq_r(m.q, 0.0);
  set(m.q.x[0], {{exps(6, 0), 1.2}});
  set(m.q.x[2], {{exps(6, 0), 1.6}});
  vok::s_status::set_tree_g_complex(t_, m);
  vok::s_status::internal_state state;
  state.spin = true;
  state.time = true;
  probe p;
  p.spin_as_quaternion = true;
  p.quat.x = {std::cos(0.2), std::sin(0.2), 0.0, 0.0};
  vok::s_status::track_tree_probe_complexr(t_, p, false, false, state);
  double n = 0.0;
  for (const double v : p.quat.x) n += v * v;
  EXPECT_NEAR(n, 1.0, 1e-15);
  // (0.6, 0, 0.8, 0) (cos, sin, 0, 0): the scalar is 0.6 cos.
  EXPECT_NEAR(p.quat.x[0], 0.6 * std::cos(0.2), 1e-15);
}

// Identity map; element 1 guesses x1 = 2^s from the origin, element 3's
// Jacobian is doubled, so each Newton pass halves x1 exactly until it
// underflows to the smallest denormal: the iteration stops in pass s + 1076.
TEST_F(TreeTracking, NewtonPassesBeyond990LoseTheProbe) {
  c_damap& m = make();
  c_identityequalmap(m, 1);
  struct row {
    int s;
    bool lost;
  };
  for (const row& r : {row{-86, false}, row{-85, true}}) {
    vok::s_status::set_tree_g_complex(t_, m);
    t_[0].coef(1) = std::ldexp(1.0, r.s);
    t_[2].coef(7) = 2.0;
    t_[2].switch_1 = true;
    t_[2].switch_2 = true;
    vok::precision_constants::check_stable = true;
    probe p;
    vok::s_status::internal_state state;
    state.time = true;
    vok::s_status::track_tree_probe_complexr(t_, p, false, false, state);
    EXPECT_EQ(p.lost, r.lost) << r.s;
    EXPECT_EQ(vok::precision_constants::check_stable, !r.lost) << r.s;
    EXPECT_EQ(p.orbit[0], std::ldexp(1.0, -1074)) << r.s;
    vok::tree_element_module::kill_tree_n(t_);
  }
}

class TreeSymplectic : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    testing::internal::CaptureStdout();
    // The polymorphic package's variables are given back before the engine
    // restarts beneath them.
    vok::polymorphic_complextaylor::kill_tpsa();
    vok::tpsalie_analysis::init_map(4, 3, 0, 0, true);
    testing::internal::GetCapturedStdout();
    start(4, 3, 0);
    vok::precision_constants::check_stable = true;
  }
  void TearDown() override {
    vok::tree_element_module::kill_tree_n(t_);
    CMapForms::TearDown();
  }
  std::array<tree_element, 3> t_{};
};

// Exact drift (x5 the momentum deviation, x6 its time-like partner) then a
// thin sextupole, cut at order 4: the cut explicit map is not symplectic;
// the implicit step solves a mixed-variable map that is the gradient of a
// cut generating function, so its Jacobian is.
TEST_F(TreeSymplectic, NewtonStepJacobianIsSymplectic) {
  const double len = 1.0, k2 = 5.0;
  c_damap& drift = make();
  c_identityequalmap(drift, 1);
  c_taylor& x2 = series({{{0, 1, 0, 0, 0, 0}, 1.0}});
  c_taylor& x4 = series({{{0, 0, 0, 1, 0, 0}, 1.0}});
  c_taylor& e = series({{{0, 0, 0, 0, 0, 0}, 1.0}, {{0, 0, 0, 0, 1, 0}, 1.0}});
  c_taylor& pz = series();
  equal(pz, sqrt(e * e - x2 * x2 - x4 * x4));
  equal(drift.v[1], drift.v[1] + dscmul(len, x2 / pz));
  equal(drift.v[3], drift.v[3] + dscmul(len, x4 / pz));
  equal(drift.v[6], drift.v[6] + dscmul(len, e / pz));
  c_damap& kick = make();
  c_identityequalmap(kick, 1);
  set(kick.v[2], {{{0, 1, 0, 0, 0, 0}, 1.0}, {{2, 0, 0, 0, 0, 0}, -k2}, {{0, 0, 2, 0, 0, 0}, k2}});
  set(kick.v[4], {{{0, 0, 0, 1, 0, 0}, 1.0}, {{1, 0, 1, 0, 0, 0}, 2.0 * k2}});
  c_damap& m = make();
  c_equalmap(m, c_concat(kick, drift));
  vok::s_status::set_tree_g_complex(t_, m);
  vok::s_status::internal_state state;
  state.time = true;
  const std::array<double, 6> x{0.03, -0.04, 0.02, 0.05, 0.01, 0.0};
  const auto error = [&](bool symplectic) {
    t_[2].switch_1 = symplectic;
    t_[2].switch_2 = true;
    std::array<std::array<double, 6>, 6> jac{};
    const double h = 1e-6;
    for (std::size_t j = 0; j < 6; ++j) {
      probe a, b;
      a.orbit = b.orbit = x;
      a.orbit[j] += h;
      b.orbit[j] -= h;
      vok::s_status::track_tree_probe_complexr(t_, a, false, false, state);
      vok::s_status::track_tree_probe_complexr(t_, b, false, false, state);
      EXPECT_FALSE(a.lost || b.lost);
      for (std::size_t i = 0; i < 6; ++i) jac[i][j] = (a.orbit[i] - b.orbit[i]) / (2.0 * h);
    }
    double worst = 0.0;
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t j = 0; j < 6; ++j) {
        double s = 0.0;
        for (std::size_t k = 0; k < 6; k += 2) s += jac[k][i] * jac[k + 1][j] - jac[k + 1][i] * jac[k][j];
        const double want = (j == i + 1 && i % 2 == 0) ? 1.0 : (i == j + 1 && j % 2 == 0) ? -1.0 : 0.0;
        worst = std::max(worst, std::abs(s - want));
      }
    return worst;
  };
  EXPECT_LT(error(true), 1e-9);
  EXPECT_GT(error(false), 1e-7);
}

class TreeProbe8 : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    saved_npara_ = vok::definition::npara_wuq;
    testing::internal::CaptureStdout();
    // The polymorphic package's variables are given back before the engine
    // restarts beneath them.
    vok::polymorphic_complextaylor::kill_tpsa();
    vok::tpsalie_analysis::init_map(2, 3, 0, 0, true);
    vok::polymorphic_taylor::set_in_polyp(true);
    testing::internal::GetCapturedStdout();
    start(2, 3, 0);
    vok::precision_constants::check_stable = true;
    vok::definition::npara_wuq = 6;
  }
  void TearDown() override {
    vok::tree_element_module::kill_tree_n(t_);
    vok::definition::npara_wuq = saved_npara_;
    vok::precision_constants::check_stable = true;
    CMapForms::TearDown();
  }
  std::array<tree_element, 3> t_{};

private:
  int saved_npara_ = 0;
};

// From the zero orbit the probe_8 follows the plain probe's orbit and picks
// up the map's linear part, explicit or through the implicit step.
TEST_F(TreeProbe8, OrbitOfThePlainProbeAndLinearPartOfTheMap) {
  namespace pt = vok::polymorphic_taylor;
  namespace te = vok::tree_element_module;
  c_damap& m = make();
  const double mu[] = {0.3, 0.7, 1.1};
  for (int p = 0; p < 3; ++p) {
    exps a(6, 0), b(6, 0);
    a[static_cast<std::size_t>(2 * p)] = 1;
    b[static_cast<std::size_t>(2 * p + 1)] = 1;
    set(m.v[2 * p + 1], {{a, std::cos(mu[p])}, {b, std::sin(mu[p])}});
    set(m.v[2 * p + 2], {{a, -std::sin(mu[p])}, {b, std::cos(mu[p])}});
  }
  // A constant kick and a quadratic term: the orbit leaves zero.
  set(m.v[2], {{{1, 0, 0, 0, 0, 0}, -std::sin(0.3)}, {{0, 1, 0, 0, 0, 0}, std::cos(0.3)},
               {{0, 0, 0, 0, 0, 0}, 1e-3}, {{2, 0, 0, 0, 0, 0}, 0.4}});
  vok::s_status::set_tree_g_complex(t_, m);
  vok::s_status::internal_state state;
  state.time = true;
  for (const bool symplectic : {false, true}) {
    t_[2].switch_1 = symplectic;
    t_[2].switch_2 = true;
    probe ref;
    vok::s_status::track_tree_probe_complexr(t_, ref, false, false, state);
    te::probe_8 q;
    te::alloc_probe_8(q);
    te::equal_identity_probe_8(q, 1);
    vok::s_status::track_tree_probe_complexp_new(t_, q, false, false, state);
    EXPECT_TRUE(vok::precision_constants::check_stable);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(pt::getint(q.orbit[i], std::vector<int>(6, 0)), ref.orbit[i], 1e-15) << symplectic << i;
      for (int j = 0; j < 6; ++j) {
        std::vector<int> e(6, 0);
        e[static_cast<std::size_t>(j)] = 1;
        double want = coef(m.v[i + 1], e).real();
        EXPECT_NEAR(pt::getint(q.orbit[i], e), want, 1e-14) << symplectic << i << j;
      }
    }
    te::kill_probe_8(q);
  }
}

TEST_F(TreeProbe8, QuaternionProbeEndsUnit) {
  namespace pt = vok::polymorphic_taylor;
  namespace te = vok::tree_element_module;
  vok::precision_constants::use_quaternion = true;
  c_damap& m = make();
  c_identityequalmap(m, 1);
  equalq_r(m.q, 0.0);
  set(m.q.x[0], {{exps(6, 0), 1.2}, {{1, 0, 0, 0, 0, 0}, 0.3}});
  set(m.q.x[2], {{exps(6, 0), 1.6}});
  vok::s_status::set_tree_g_complex(t_, m);
  vok::s_status::internal_state state;
  state.spin = true;
  state.time = true;
  te::probe_8 q;
  te::alloc_probe_8(q);
  te::equal_identity_probe_8(q, 1);
  q.spin_as_quaternion = true;
  vok::s_status::track_tree_probe_complexp_new(t_, q, false, false, state);
  const std::vector<int> zero(6, 0);
  double n = 0.0;
  for (const pt::real_8& c : q.quat.x) n += pt::getint(c, zero) * pt::getint(c, zero);
  EXPECT_NEAR(n, 1.0, 1e-15);
  // (0.6, 0, 0.8, 0) at the origin: the scalar part.
  EXPECT_NEAR(pt::getint(q.quat.x[0], zero), 0.6, 1e-15);
  te::kill_probe_8(q);
  vok::precision_constants::use_quaternion = false;
}

}  // namespace
