// Radiation integrals of one element: constant integrands integrate to
// length times integrand, the level limits by element type, the zero-length
// element, and the tracked path near the element's exit.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/rad_int_support.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "lattice_fixtures_nav.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double len = 2;
constexpr double g0 = 0.1;
constexpr double gamma_rel = 29.3034331;

// Element 1 of the main line (length len) after a start element with
// beta_a = 10, gamma_a = 0.1, eta_a = 1.5 and beta_b = 5, uncoupled.
class RadIntElement : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = kesp_com;
    kesp_com.auto_bookkeeper = false;
    kesp_nav_test::make_line(lat, 1);
    param().particle = sim_utils::antimuon;
    const double m = sim_utils::mass_of(sim_utils::antimuon);
    for (int i = 0; i <= 1; ++i) {
      ele_struct& e = lat.ele[i];
      e.value[e_tot] = e.value[e_tot_start] = m * gamma_rel;
      e.value[p0c] = e.value[p0c_start] = m * std::sqrt(gamma_rel * gamma_rel - 1);
    }
    lat.ele[1].value[l] = len;
    ele_struct& e0 = lat.ele[0];
    e0.a.beta = 10;
    e0.a.gamma = 0.1;
    e0.a.eta = e0.x.eta = 1.5;
    e0.b.beta = 5;
    e0.b.gamma = 0.2;
    orbit.resize(2);
    init_coord(orbit[0], std::array<double, 6>{}, &lat.ele[0], downstream_end);

    // Unit maps and a constant curvature g_x = g0 at s = 0, 1, 2.
    cache.ds_step = 1;
    for (int k = 0; k <= 2; ++k) {
      rad_int_track_point_struct p;
      p.s = k;
      for (int i = 0; i < 6; ++i) p.mat6[i][i] = 1;
      p.g_x0 = g0;
      cache.pt.push_back(p);
    }
    info.branch = &lat.branch[0];
    info.ele = &lat.ele[1];
    info.orbit = &orbit;
    info.cache = &cache;
  }
  void TearDown() override {
    kesp_com = saved_;
    MessageCapture::TearDown();
  }
  lat_param_struct& param() { return *lat.branch[0].param; }

  lat_struct lat;
  std::vector<coord_struct> orbit;
  rad_int_track_point_cache_struct cache;
  rad_int_info_struct info;
  rad_int_track_point_struct pt;
  kesp_common_struct saved_;
};

}  // namespace

// g constant along the element: every integral is L times its integrand,
// reached at the first level tried.
TEST_F(RadIntElement, ConstantIntegrandsGiveLengthTimesIntegrand) {
  lat.ele[1].key = sbend;
  rad_int1_struct tot, one;
  tot.i2 = 1;
  std::array<bool, 9> all{};
  all.fill(true);
  qromb_rad_int(param(), all, pt, info, tot, one);
  const double g2 = g0 * g0, g3 = g2 * g0;
  EXPECT_NEAR(one.i1, 1.5 * g0 * len, 1e-14);
  EXPECT_NEAR(one.i2, g2 * len, 1e-15);
  EXPECT_NEAR(one.i3, g3 * len, 1e-16);
  EXPECT_NEAR(one.i4a, 1.5 * g0 * g2 * len, 1e-16);
  EXPECT_NEAR(one.i4b, 0, 1e-18);
  // curly H of mode a = gamma eta^2 = 0.225.
  EXPECT_NEAR(one.i5a, 0.225 * g3 * len, 1e-16);
  EXPECT_NEAR(one.i5b, 0, 1e-18);
  EXPECT_NEAR(one.i0, gamma_rel * g0 * len, 1e-11);
  EXPECT_NEAR(one.i6b, 5 * g3 * len, 1e-15);
  EXPECT_EQ(one.n_steps, 3);
  EXPECT_NEAR(tot.i2, 1 + g2 * len, 1e-15);
  EXPECT_NEAR(tot.i1, one.i1, 0);
  EXPECT_TRUE(captured().empty()) << captured();
}

// With nothing selected the element record keeps its integrals, n_steps is
// the first level tried (by element type), and the totals are the start
// totals plus the element's record.
TEST_F(RadIntElement, UnselectedIntegralsStopAtTheFirstLevel) {
  struct Case {
    int key, field, n_pole_val, j_min;
  };
  // ln 40 / ln 2 = 5.32: 5 + 3.
  const Case cases[] = {{sbend, kesp_standard, 0, 3}, {wiggler, planar_model, 40, 8},
                        {undulator, helical_model, 1, 3}, {wiggler, kesp_standard, 40, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.j_min);
    ele_struct& e = lat.ele[1];
    e.key = c.key;
    e.field_calc = c.field;
    e.value[n_pole] = c.n_pole_val;
    rad_int1_struct tot, one;
    tot.i1 = 1;
    one.i1 = 0.5;
    qromb_rad_int(param(), std::array<bool, 9>{}, pt, info, tot, one);
    EXPECT_EQ(one.n_steps, c.j_min);
    EXPECT_EQ(one.i1, 0.5);
    EXPECT_EQ(one.i2, 0);
    EXPECT_EQ(tot.i1, 1.5);
  }
}

// A zero-length element integrates to zero (no 0/0 from its difference
// step), on the tracked path.
TEST_F(RadIntElement, ZeroLengthElementIntegratesToZero) {
  lat.ele[1].key = drift;
  lat.ele[1].value[l] = 0;
  info.cache = nullptr;
  rad_int1_struct tot, one;
  std::array<bool, 9> all{};
  all.fill(true);
  qromb_rad_int(param(), all, pt, info, tot, one);
  for (double v : {one.i0, one.i1, one.i2, one.i3, one.i4a, one.i4b, one.i5a, one.i5b, one.i6b}) EXPECT_EQ(v, 0);
  EXPECT_EQ(one.n_steps, 3);
}

// At the exit the tracked path steps back by 1 mm for its difference step;
// through a drift beta = beta0 + gamma0 s^2 and there is no curvature.
TEST_F(RadIntElement, TrackedPathAtTheExitStepsBack) {
  lat.ele[1].key = drift;
  info.cache = nullptr;
  double s = len;
  propagate_part_way(orbit[0], param(), pt, info, s);
  EXPECT_DOUBLE_EQ(s, len - 0.001);
  EXPECT_NEAR(info.a.beta, 10 + 0.1 * s * s, 1e-9);
  EXPECT_NEAR(info.b.beta, 5 + 0.2 * s * s, 1e-9);
  EXPECT_NEAR(info.eta_a[0], 1.5, 1e-12);
  EXPECT_EQ(info.g, 0);
}

// Cached curvature is turned by the element's tilt, plus its reference tilt
// for a bend only.
TEST_F(RadIntElement, CachedCurvatureFollowsTheTilt) {
  struct Case {
    int key;
    double angle;
  };
  for (const Case& c : {Case{sbend, 0.5}, Case{quadrupole, 0.3}}) {
    SCOPED_TRACE(c.key);
    ele_struct& e = lat.ele[1];
    e.key = c.key;
    e.value[tilt_tot] = 0.3;
    e.value[ref_tilt_tot] = 0.2;
    double s = 0.7;
    propagate_part_way(orbit[0], param(), pt, info, s);
    EXPECT_EQ(s, 0.7);
    EXPECT_NEAR(info.g_x, g0 * std::cos(c.angle), 1e-15);
    EXPECT_NEAR(info.g_y, g0 * std::sin(c.angle), 1e-15);
    EXPECT_NEAR(info.g, g0, 1e-15);
  }
}
