// The normal-form driver on rings with known tunes and spin tune: Courant-
// Snyder planes with sextupole and octupole kicks, and a constant spin
// rotation about y of 2 pi a gamma for muons at the magic momentum.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <deque>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "numerical/nr_view.hpp"
#include "tests/vok/da/test_da_support.hpp"
#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_kernel.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace {

namespace ct = vok::c_tpsa;
namespace pc = vok::precision_constants;
constexpr double twopi = 2 * std::numbers::pi;

// Muon anomaly and Lorentz factor at p0c = 3.094349662748 GeV.
constexpr double a_mu = 0.0011659208963;
constexpr double gamma_magic = 29.3034319906959;

struct plane {
  double beta, alpha, tune;
};

class CNormal : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    start(4, 3, 0);
    saved_verbose_ = ct::c_verbose;
    saved_def_ = ct::spin_def_tune;
    ct::c_verbose = false;
    pc::lielib_print[13] = 0;
    pc::lielib_print[4] = 0;
  }
  void TearDown() override {
    drop_forms();
    ct::c_verbose = saved_verbose_;
    ct::spin_def_tune = saved_def_;
    CMapForms::TearDown();
  }
  // Forms and maps of an engine about to be restarted: killed while it still owns them.
  void restart(int no, int nd, int np) {
    drop_forms();
    drop_maps();
    start(no, nd, np);
  }
  ct::c_normal_form& form() {
    forms_.push_back(&owned_forms_.emplace_back());
    ct::alloc_c_normal_form(*forms_.back());
    return *forms_.back();
  }
  // The one-turn map of three Courant-Snyder planes after a kick
  // px += k2 x^2 + k3 x^3.
  ct::c_damap& ring(const std::array<plane, 3>& p, double k2 = 0, double k3 = 0) {
    std::vector<double> m(36, 0.0);
    for (int k = 1; k <= 3; ++k) {
      const plane& q = p[static_cast<std::size_t>(k - 1)];
      const double mu = twopi * q.tune, c = std::cos(mu), s = std::sin(mu);
      const double g = (1 + q.alpha * q.alpha) / q.beta;
      auto at = [&m](int i, int j) -> double& { return m[static_cast<std::size_t>((i - 1) + (j - 1) * 6)]; };
      at(2 * k - 1, 2 * k - 1) = c + q.alpha * s;
      at(2 * k - 1, 2 * k) = q.beta * s;
      at(2 * k, 2 * k - 1) = -g * s;
      at(2 * k, 2 * k) = c - q.alpha * s;
    }
    ct::c_damap& lin = make();
    ct::c_identityequalmap(lin, 1);
    ct::r_mapmatrixr(lin, numerical::mat_view<const double>(m.data(), 6, 6));
    ct::c_damap& kick = make();
    ct::c_identityequalmap(kick, 1);
    const ct::c_taylor x = ct::c_dputint0r(1.0, 1);
    ct::equal(kick.v[2], kick.v[2] + k2 * (x * x) + k3 * (x * x * x));
    ct::c_damap& map = make();
    ct::c_equalmap(map, ct::c_concat(lin, kick));
    return map;
  }
  // Courant-Snyder planes with a kick in x and a coupling kick in y.
  ct::c_damap& coupled_ring() {
    ct::c_damap& lin_kick = ring({{{10, -1.5, 0.2137}, {3, 0.4, 0.1291}, {1, 0, 0.0231}}}, 0.03, -0.02);
    ct::c_damap& coupling = make();
    ct::c_identityequalmap(coupling, 1);
    const ct::c_taylor x = ct::c_dputint0r(1.0, 1), y = ct::c_dputint0r(1.0, 3);
    ct::equal(coupling.v[4], coupling.v[4] + 0.05 * (x * y) + 0.07 * (y * y * y) - 0.04 * (x * x * y));
    ct::c_damap& m = make();
    ct::c_equalmap(m, ct::c_concat(lin_kick, coupling));
    return m;
  }
  // Constant spin rotation by theta about the axis (0, cos tilt, sin tilt).
  static void spin_rotation(ct::c_damap& m, double theta, double tilt) {
    const std::array<double, 3> n{0.0, std::cos(tilt), std::sin(tilt)};
    if (pc::use_quaternion) {
      ct::equal(m.q.x[0], ct::c_dputint0r(std::cos(theta / 2), 0));
      for (std::size_t i = 1; i <= 3; ++i) ct::equal(m.q.x[i], ct::c_dputint0r(std::sin(theta / 2) * n[i - 1], 0));
      return;
    }
    const double c = std::cos(theta), s = std::sin(theta);
    std::array<std::array<double, 3>, 3> r{};
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) r[i][j] = (i == j ? c : 0.0) + (1 - c) * n[i] * n[j];
    r[0][1] -= s * n[2];
    r[1][0] += s * n[2];
    r[0][2] += s * n[1];
    r[2][0] -= s * n[1];
    r[1][2] -= s * n[0];
    r[2][1] += s * n[0];
    for (std::size_t i = 1; i <= 3; ++i)
      for (std::size_t j = 1; j <= 3; ++j) ct::equal(m.s.s[i][j], ct::c_dputint0r(r[i - 1][j - 1], 0));
  }

  const std::array<plane, 3> lattice{{{10, -1.5, 0.31}, {3, 0.4, 0.27}, {1, 0, 0.02}}};

private:
  bool saved_verbose_ = true;
  int saved_def_ = 1;
  std::deque<ct::c_normal_form> owned_forms_;
  std::vector<ct::c_normal_form*> forms_;
  void drop_forms() {
    for (ct::c_normal_form* f : forms_) ct::kill_c_normal_form(*f);
    forms_.clear();
    owned_forms_.clear();
  }
};

TEST_F(CNormal, TunesOfCourantSnyderPlanes) {
  struct row {
    double third, expected;
  };
  for (const row t : {row{0.02, 0.02}, row{0.7, -0.3}}) {
    std::array<plane, 3> p = lattice;
    p[2].tune = t.third;
    ct::c_damap& m = ring(p, 0.3, -0.2);
    ct::c_normal_form& nf = form();
    ct::c_normal(m, nf);
    ASSERT_TRUE(vok::c_dabnew::c_stable_da);
    EXPECT_NEAR(nf.tune[1], 0.31, 1e-13);
    EXPECT_NEAR(nf.tune[2], 0.27, 1e-13);
    EXPECT_NEAR(nf.tune[3], t.expected, 1e-13);
    for (std::size_t k = 1; k <= 3; ++k) EXPECT_NEAR(nf.damping[k], 0.0, 1e-13);
  }
}

TEST_F(CNormal, NormalMapIsTheSimilarityOfTheMapAndKernelIsBalanced) {
  ct::c_damap& m = ring(lattice, 0.3, -0.2);
  ct::c_normal_form& nf = form();
  ct::c_normal(m, nf);
  // a_full o normal_map = map o a_full, order by order to 1e-12 of the
  // order's largest coefficient: the similarity without an inverse.
  {
    ct::c_damap& left = make();
    ct::c_damap& right = make();
    ct::c_equalmap(left, ct::c_concat(nf.total_transform, nf.normal_map));
    ct::c_equalmap(right, ct::c_concat(m, nf.total_transform));
    std::array<double, 5> size{}, error{};
    for (int i = 1; i <= 6; ++i) {
      auto diff = terms(left.v[static_cast<std::size_t>(i)]);
      for (const auto& [e, c] : diff) {
        const auto o = static_cast<std::size_t>(std::accumulate(e.begin(), e.end(), 0));
        size[o] = std::max(size[o], std::abs(c));
      }
      for (const auto& [e, c] : terms(right.v[static_cast<std::size_t>(i)])) diff[e] -= c;
      for (const auto& [e, c] : diff) {
        const auto o = static_cast<std::size_t>(std::accumulate(e.begin(), e.end(), 0));
        error[o] = std::max(error[o], std::abs(c));
      }
    }
    for (std::size_t o = 1; o <= 4; ++o) {
      ASSERT_GT(size[o], 0.0) << o;
      EXPECT_LE(error[o], 1e-12 * size[o]) << "order " << o;
    }
  }
  // With the inverse formed, a_full^-1 o map o a_full: the inverse's order-4
  // terms are about 25 times a_full's, and what cancels in the composition
  // is some 1e5 times the result, so round-off alone reaches a few 1e-12.
  ct::c_damap& r = make();
  ct::c_equalmap(r, ct::c_adjoint(nf.total_transform, m, -1));
  double scale = 0;
  for (int i = 1; i <= 6; ++i)
    for (const auto& [e, c] : terms(r.v[static_cast<std::size_t>(i)])) scale = std::max(scale, std::abs(c));
  for (int i = 1; i <= 6; ++i) {
    expect_poly(r.v[static_cast<std::size_t>(i)], terms(nf.normal_map.v[static_cast<std::size_t>(i)]), 1e-11 * scale);
  }
  // Every kernel term turns with no phase: balanced in every plane once its
  // own component's exponent is lowered.
  for (int o = 2; o < nf.kernel.n; ++o)
    for (int k = 1; k <= 6; ++k)
      for (const auto& [e, c] : terms(nf.kernel.f[static_cast<std::size_t>(o)].v[static_cast<std::size_t>(k)])) {
        std::vector<int> j = e;
        j[static_cast<std::size_t>(k - 1)] -= 1;
        for (int p = 1; p <= 3; ++p)
          EXPECT_EQ(j[static_cast<std::size_t>(2 * p - 2)], j[static_cast<std::size_t>(2 * p - 1)]) << o << ' ' << k;
      }
}

// Orders past a third of the truncation are removed on the residual map;
// a request for the spin stage on a map without spin keeps the similarity of
// the whole map at every order. Both give the same normal form.
TEST_F(CNormal, LateOrdersMatchTheSimilarityOfTheWholeMap) {
  for (const int order : {4, 5, 6, 7}) {
    restart(order, 3, 0);
    ct::c_damap& m = coupled_ring();
    for (const int kept : {0, 1}) {
      ct::c_normal_form& whole = form();
      ct::c_normal_form& late = form();
      // 3 Qx - Qy listed: its terms stay, and the kernel no longer commutes
      // with the linear map.
      for (ct::c_normal_form* f : {&whole, &late}) {
        f->nres = kept;
        f->resonances[1][1] = 3;
        f->resonances[2][1] = -1;
      }
      ct::c_normal(m, whole, true);
      ct::c_normal(m, late);
      const auto compare = [order, kept](const ct::c_damap& a, const ct::c_damap& b, const char* what) {
        SCOPED_TRACE(::testing::Message() << what << " at order " << order << ", resonances " << kept);
        double scale = 0;
        for (int i = 1; i <= 6; ++i)
          for (const auto& [e, c] : terms(a.v[static_cast<std::size_t>(i)])) scale = std::max(scale, std::abs(c));
        ASSERT_GT(scale, 0.0);
        for (int i = 1; i <= 6; ++i)
          expect_poly(b.v[static_cast<std::size_t>(i)], terms(a.v[static_cast<std::size_t>(i)]), 1e-12 * scale);
      };
      compare(whole.normal_map, late.normal_map, "normal_map");
      compare(whole.total_transform, late.total_transform, "total_transform");
      for (int p = 1; p <= 3; ++p) EXPECT_EQ(whole.tune[static_cast<std::size_t>(p)], late.tune[static_cast<std::size_t>(p)]);
    }
  }
}

// The normalising map is fix o linear o phasor basis o the generators' flows
// in ascending order o back to the ordinary basis, whatever shortcut the
// driver takes for the flows of the late orders.
TEST_F(CNormal, NonlinearTransformIsTheProductOfTheGeneratorFlows) {
  for (const int order : {3, 5, 6, 7}) {
    restart(order, 3, 0);
    ct::c_damap& m = coupled_ring();
    ct::c_normal_form& nf = form();
    ct::c_normal(m, nf);
    ASSERT_EQ(nf.generators.dir, -1);
    ct::c_damap& want = make();
    ct::c_equalmap(want, ct::c_concat(ct::c_concat(nf.fix_transform, nf.linear_transform), ct::from_phasor()));
    ct::c_equalmap(want, ct::c_concat(ct::c_concat(want, ct::c_expflo_fac(nf.generators)), ct::to_phasor()));
    SCOPED_TRACE(::testing::Message() << "order " << order);
    double scale = 0;
    for (int i = 1; i <= 6; ++i)
      for (const auto& [e, c] : terms(want.v[static_cast<std::size_t>(i)])) scale = std::max(scale, std::abs(c));
    ASSERT_GT(scale, 0.0);
    for (int i = 1; i <= 6; ++i)
      expect_poly(nf.nonlinear_transform.v[static_cast<std::size_t>(i)], terms(want.v[static_cast<std::size_t>(i)]),
                  1e-12 * scale);
  }
}

TEST_F(CNormal, SpinTuneOfMuonsAtTheMagicMomentum) {
  const double agamma = a_mu * gamma_magic;
  EXPECT_NEAR(agamma, 0.0341654836913, 1e-13);
  struct row {
    bool quaternion;
    double tilt;
    int def;
    double sense;
  };
  for (const row t : {row{false, 0.0, 1, 1}, row{true, 0.0, 1, 1}, row{false, 0.3, 1, 1}, row{true, 0.3, 1, 1},
                      row{false, 0.0, -1, 1}, row{true, 0.0, -1, 1}, row{false, 0.0, 1, -1}}) {
    pc::use_quaternion = t.quaternion;
    ct::spin_def_tune = t.def;
    ct::c_damap& m = ring(lattice, 0.3, -0.2);
    spin_rotation(m, t.sense * twopi * agamma, t.tilt);
    ct::c_normal_form& nf = form();
    ct::c_normal(m, nf, true);
    ASSERT_TRUE(vok::c_dabnew::c_stable_da);
    EXPECT_NEAR(std::abs(nf.spin_tune), agamma, 1e-12) << t.quaternion << ' ' << t.tilt;
    EXPECT_NEAR(nf.tune[1], 0.31, 1e-13);
    if (t.tilt == 0.0) {
      static double reference = 0;
      if (t.def == 1 && t.sense == 1 && !t.quaternion) reference = nf.spin_tune;
      EXPECT_NEAR(nf.spin_tune, t.def * t.sense * reference, 1e-13) << t.quaternion << ' ' << t.def << ' ' << t.sense;
    }
  }
}

TEST_F(CNormal, MapWithoutSpinLeavesTheTune) {
  ct::c_damap& m = ring(lattice);
  ct::c_identityequalmap(m, 1);
  ct::c_equalmap(m, ring(lattice));
  ct::c_normal_form& nf = form();
  nf.spin_tune = 0.125;
  // No spin: the spin matrix of the map is the identity.
  ct::c_identityequalspin(m.s, 1);
  testing::internal::CaptureStdout();
  ct::c_normal(m, nf, true);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("no spin matrix in map: dospin command ignored"), std::string::npos) << out;
  EXPECT_EQ(nf.spin_tune, 0.125);
}

TEST_F(CNormal, ReusedRecordStartsClean) {
  pc::use_quaternion = false;
  ct::c_damap& spun = ring(lattice, 0.3, -0.2);
  spin_rotation(spun, twopi * 0.1, 0.4);
  ct::c_normal_form& nf = form();
  ct::c_normal(spun, nf, true);
  // The same record for a map without spin: total transform is the orbital one.
  ct::c_damap& m = ring(lattice, 0.1, 0.0);
  ct::c_identityequalspin(m.s, 1);
  ct::c_normal(m, nf, false, 2);
  ct::c_damap& d = make();
  ct::c_equalmap(d, ct::c_concat(ct::powmap(nf.nonlinear_transform, -1), nf.total_transform));
  for (std::size_t i = 1; i <= 3; ++i)
    for (std::size_t j = 1; j <= 3; ++j) EXPECT_NEAR(std::abs(ct::getintmat(d.s.s[i][j], 0)), i == j ? 1.0 : 0.0, 1e-14);
  for (int o = 3; o <= nf.generators.n; ++o)
    for (int k = 1; k <= 6; ++k)
      EXPECT_TRUE(terms(nf.generators.f[static_cast<std::size_t>(o)].v[static_cast<std::size_t>(k)]).empty()) << o;
}

// Six planes exceed the five the linear normal form has room for: the driver
// stops before anything else.
TEST_F(CNormal, MoreThanFivePlanesStop) {
  auto run = [] {
    dup2(2, 1);
    ct::c_init(1, 6, 0);
    ct::c_damap m;
    ct::alloc_c_damap(m);
    ct::c_identityequalmap(m, 1);
    ct::c_normal_form nf;
    ct::alloc_c_normal_form(nf);
    ct::c_normal(m, nf);
    std::_Exit(0);
  };
  EXPECT_EXIT(run(), da_test::failed, "more than five planes *12");
}

TEST_F(CNormal, ListedResonanceStaysInTheKernel) {
  ct::c_damap& m = ring(lattice, 0.3, 0.0);
  ct::c_normal_form& nf = form();
  nf.nres = 1;
  nf.resonances[1][1] = 3;  // 3 Qx
  ct::c_normal(m, nf, false, 3);
  // The sextupole drives 3 Qx at second order: those terms are kept, so a
  // kernel term turns by three times the phase of plane 1.
  bool unbalanced = false;
  for (int o = 2; o <= 3; ++o)
  for (int k = 1; k <= 2; ++k)
    for (const auto& [e, c] : terms(nf.kernel.f[static_cast<std::size_t>(o)].v[static_cast<std::size_t>(k)])) {
      std::vector<int> j = e;
      j[static_cast<std::size_t>(k - 1)] -= 1;
      if (std::abs(j[0] - j[1]) == 3) unbalanced = true;
    }
  EXPECT_TRUE(unbalanced);
}

TEST_F(CNormal, TextFilesListOrdersAndComponents) {
  const std::filesystem::path dir = test_support::test_temp_dir();
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  pc::lielib_print[13] = 1;
  ct::c_damap& m = ring(lattice, 0.3, -0.2);
  ct::c_normal_form& nf = form();
  ct::c_normal(m, nf, false, 3);
  pc::lielib_print[13] = 0;
  std::filesystem::current_path(here);
  for (const char* name : {"kernel.txt", "distortion.txt"}) {
    std::ifstream f(dir / name);
    std::stringstream s;
    s << f.rdbuf();
    const std::string text = s.str();
    std::size_t orders = 0, components = 0;
    for (std::size_t p = text.find("Order"); p != std::string::npos; p = text.find("Order", p + 1)) ++orders;
    for (std::size_t p = text.find("field component"); p != std::string::npos; p = text.find("field component", p + 1))
      ++components;
    EXPECT_EQ(orders, 2u) << name;
    EXPECT_EQ(components, 12u) << name;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(CNormal, CanonisationSplitsTheRotationAndAccumulatesPhases) {
  ct::c_damap& m = ring(lattice, 0.3, -0.2);
  ct::c_normal_form& nf = form();
  ct::c_damap& rot = make();
  std::array<ct::c_taylor, 4> phase{};
  for (ct::c_taylor& p : phase) ct::c_allocda(p);
  ct::c_normal(m, nf, false, std::nullopt, &rot, phase);
  // The phases of one turn are the tunes (third plane in (-1/2, 1/2]).
  EXPECT_NEAR(ct::getintmat(phase[1], 0).real(), 0.31, 1e-12);
  EXPECT_NEAR(ct::getintmat(phase[2], 0).real(), 0.27, 1e-12);
  EXPECT_NEAR(ct::getintmat(phase[3], 0).real(), 0.02, 1e-12);
  // The normalising map is its canonised form after the rotation it lost.
  ct::c_damap& acs = make();
  ct::c_damap& r = make();
  std::array<ct::c_taylor, 4> again{};
  for (ct::c_taylor& p : again) ct::c_allocda(p);
  ct::c_full_canonise(nf.total_transform, acs, nullptr, nullptr, nullptr, nullptr, &r, again);
  ct::c_full_canonise(nf.total_transform, acs, nullptr, nullptr, nullptr, nullptr, nullptr, again);
  ct::c_damap& back = make();
  ct::c_equalmap(back, ct::c_concat(acs, r));
  double scale = 0;
  for (int i = 1; i <= 6; ++i)
    for (const auto& [e, c] : terms(nf.total_transform.v[static_cast<std::size_t>(i)])) scale = std::max(scale, std::abs(c));
  for (int i = 1; i <= 6; ++i)
    expect_poly(back.v[static_cast<std::size_t>(i)], terms(nf.total_transform.v[static_cast<std::size_t>(i)]),
                1e-11 * scale);
  // A second call adds the same phases again.
  const std::array<double, 3> rotation_phase{ct::getintmat(again[1], 0).real() / 2, ct::getintmat(again[2], 0).real() / 2,
                                             ct::getintmat(again[3], 0).real() / 2};
  ct::c_full_canonise(nf.total_transform, acs, nullptr, nullptr, nullptr, nullptr, nullptr, again);
  for (std::size_t q = 1; q <= 3; ++q)
    EXPECT_NEAR(ct::getintmat(again[q], 0).real(), 3 * rotation_phase[q - 1], 1e-12) << q;
  for (ct::c_taylor& p : phase) ct::c_killda(p);
  for (ct::c_taylor& p : again) ct::c_killda(p);
}

TEST_F(CNormal, FactorisationInBothOrders) {
  ct::c_damap& m = ring(lattice, 0.3, -0.2);
  ct::c_normal_form& nf = form();
  ct::c_normal(m, nf);
  const ct::c_damap& at = nf.total_transform;
  struct row {
    int dir;
  };
  double scale = 0;
  for (int i = 1; i <= 6; ++i)
    for (const auto& [e, c] : terms(at.v[static_cast<std::size_t>(i)])) scale = std::max(scale, std::abs(c));
  for (const row t : {row{1}, row{-1}}) {
    ct::c_damap& as = make();
    ct::c_damap& a0 = make();
    ct::c_damap& a1 = make();
    ct::c_damap& a2 = make();
    ct::c_full_factorise(at, &as, &a0, &a1, &a2, t.dir);
    ct::c_damap& back = make();
    if (t.dir == 1)
      ct::c_equalmap(back, ct::c_concat(ct::c_concat(ct::c_concat(a0, a1), a2), as));
    else
      ct::c_equalmap(back, ct::c_concat(ct::c_concat(ct::c_concat(as, a2), a1), a0));
    for (int i = 1; i <= 6; ++i)
      expect_poly(back.v[static_cast<std::size_t>(i)], terms(at.v[static_cast<std::size_t>(i)]), 1e-11 * scale);
  }
  // The linear factor of c_factor_map is at's linear part (the logarithm
  // works on quaternions).
  pc::use_quaternion = true;
  ct::c_damap& l = make();
  ct::c_vector_field v;
  ct::alloc_c_vector_field(v);
  ct::c_factor_map(at, l, v, 1);
  ct::c_damap& lin = make();
  ct::c_equalmap(lin, ct::getordermap(at, -1));
  for (int i = 1; i <= 6; ++i)
    expect_poly(l.v[static_cast<std::size_t>(i)], terms(lin.v[static_cast<std::size_t>(i)]), 1e-14 * scale);
  ct::kill_c_vector_field(v);
}

TEST_F(CNormal, YuWChainsOfALinearMapVanish) {
  ct::c_damap& m = ring(lattice);
  ct::c_normal_form& nf = form();
  ct::c_normal(m, nf);
  ct::c_yu_w yu;
  ct::get_c_yu_w(nf, yu);
  ASSERT_EQ(yu.n, (ct::no - 1) / 2);
  ASSERT_GE(yu.n, 1);
  for (int i = 1; i <= 6; ++i) {
    EXPECT_FALSE(terms(yu.w[static_cast<std::size_t>(i)][0]).empty());
    for (int k = 1; k <= yu.n; ++k)
      EXPECT_TRUE(terms(yu.w[static_cast<std::size_t>(i)][static_cast<std::size_t>(k)]).empty()) << i << ' ' << k;
  }
  // A second fill of the same record gives its series back first.
  const int live = live_vectors();
  ct::get_c_yu_w(nf, yu);
  EXPECT_EQ(live_vectors(), live);
  // With g: the chains start from g; the identity map changes nothing.
  ct::c_damap& g = make();
  ct::c_identityequalmap(g, 1);
  ct::get_c_yu_w(nf, yu, nullptr, nullptr, nullptr, &g);
  for (int i = 1; i <= 6; ++i) {
    std::vector<int> e(6, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    expect_poly(yu.w[static_cast<std::size_t>(i)][0], {{e, {1.0, 0.0}}}, 0.0);
  }
  ct::transform_c_yu_w(yu, g);
  for (int i = 1; i <= 6; ++i) {
    std::vector<int> e(6, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    expect_poly(yu.w[static_cast<std::size_t>(i)][0], {{e, {1.0, 0.0}}}, 0.0);
  }
  ct::kill_c_yu_w(yu);
}

}  // namespace

// A damped ring with diffusion: the equilibrium moments the driver returns, in
// the map's own coordinates, satisfy S = M S M^T + D, whatever the bases used
// on the way.
TEST_F(CNormal, RadiationMomentsAreTheEquilibriumOfTheOneTurnMap) {
  const std::array<double, 3> damp{0.95, 0.9, 0.97};
  std::array<std::array<double, 6>, 6> mm{};
  for (int k = 1; k <= 3; ++k) {
    const plane& q = lattice[static_cast<std::size_t>(k - 1)];
    const double mu = twopi * q.tune, c = std::cos(mu), s = std::sin(mu), r = damp[static_cast<std::size_t>(k - 1)];
    const double g = (1 + q.alpha * q.alpha) / q.beta;
    const auto i = static_cast<std::size_t>(2 * k - 2);
    mm[i][i] = r * (c + q.alpha * s);
    mm[i][i + 1] = r * q.beta * s;
    mm[i + 1][i] = -r * g * s;
    mm[i + 1][i + 1] = r * (c - q.alpha * s);
  }
  std::vector<double> colmajor(36);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) colmajor[i + 6 * j] = mm[i][j];
  ct::c_damap& m = make();
  ct::c_identityequalmap(m, 1);
  ct::r_mapmatrixr(m, numerical::mat_view<const double>(colmajor.data(), 6, 6));
  // A symmetric positive diffusion with some coupling.
  const std::array<std::array<double, 6>, 6> d{{{4e-6, 1e-6, 0, 0, 5e-7, 0},
                                                {1e-6, 2e-6, 0, 0, 0, 0},
                                                {0, 0, 3e-6, 5e-7, 0, 0},
                                                {0, 0, 5e-7, 1e-6, 0, 0},
                                                {5e-7, 0, 0, 0, 2e-6, 0},
                                                {0, 0, 0, 0, 0, 1e-6}}};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) m.stochastic[i][j] = d[i][j];
  ct::c_normal_form& nf = form();
  ct::c_normal(m, nf);
  ASSERT_TRUE(vok::c_dabnew::c_stable_da);
  const auto& s = nf.sigma_b;
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      double msm = 0;
      for (std::size_t k = 0; k < 6; ++k)
        for (std::size_t l = 0; l < 6; ++l) msm += mm[i][k] * s[k][l].real() * mm[j][l];
      EXPECT_NEAR(s[i][j].real(), msm + d[i][j], 1e-12) << i << "," << j;
      EXPECT_NEAR(s[i][j].imag(), 0.0, 1e-12) << i << "," << j;
    }
  for (std::size_t k = 1; k <= 3; ++k) EXPECT_GT(nf.emittance[k], 0.0) << k;
}
