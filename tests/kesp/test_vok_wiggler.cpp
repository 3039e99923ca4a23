// The vok wiggler against kesp's Cartesian-map wiggler: one term tracked by
// both integrators, and the averaged focusing of kesp's planar model.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "../support/message_capture.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/symp_lie_mod.hpp"
#include "tests/kesp/tracking_fixtures.hpp"
#include "tests/kesp/vok_compare_fixtures.hpp"
#include "tests/vok/integrators/wiggler_fixture.hpp"
#include "vok/base/precision_constants.hpp"

namespace {

using namespace kesp;
using vok_compare::c_light;
constexpr double p0c_ev = vok_compare::p0c;

class VokWiggler : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = kesp_com;
    param.particle = sim_utils::antimuon;
    vok::precision_constants::make_yoshida();
    vok::precision_constants::check_stable = true;
  }
  void TearDown() override {
    kesp_com = saved_;
    MessageCapture::TearDown();
  }
  static void setup(ele_struct& e, double len) {
    e.key = wiggler;
    set_ele_defaults(e);
    e.name = "W1";
    e.value[l] = len;
    e.value[kesp::p0c] = p0c_ev;
    const double e_tot_val = std::sqrt(p0c_ev * p0c_ev + vok_compare::muon_mass() * vok_compare::muon_mass());
    e.value[e_tot] = e_tot_val;
    e.value[delta_ref_time] = len / (c_light * vok_compare::beta0());
    e.value[fringe_type] = none;
    e.value[ds_step] = 1e-4;
    e.s = len;
  }
  lat_param_struct param;

 private:
  kesp_common_struct saved_;
};

// A vok planar wiggler: form 1, kx 0, ky = kz = k, field b (T) at the
// muon's reference momentum; method 6 in 200 steps, expanded chart.
struct vok_planar : wiggler_test::wiggler<double> {
  double beta0 = 1;
  vok_planar(double b, double k, double len) : wiggler(1, 0, p0c_ev * 1e-9, len) {
    set(1, {1, 0.299792458 * b / (p0c_ev * 1e-9), 0, k, k});
    p.beta0 = &beta0;
    p.method = 6;
    p.nst = 200;
    p.exact = false;
  }
};

TEST_F(VokWiggler, OneCartesianTermTracksAsInKesp) {
  const double len = 0.5, k = 2 * std::numbers::pi / 0.1;
  ele_struct w;
  setup(w, len);
  cartesian_map_term_struct rec;
  vok_compare::one_cartesian_term(w, rec, k);
  const std::array<double, 6> x0 = {1e-3, 1e-3, 1e-3, 1e-3, 0, 0};
  const coord_struct start = tracking_test::make_particle(sim_utils::antimuon, p0c_ev, x0);
  coord_struct end;
  symp_lie_kesp_k(w, param, start, end);

  vok_planar v(1.0, k, len);
  std::array<double, 6> x = x0;
  vok::nebro_wiggler::intr(v.o, x, vok::s_status::internal_state{});
  ASSERT_TRUE(vok::precision_constants::check_stable);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(x[i], end.vec[i], 1e-8) << i;
  EXPECT_GT(std::abs(end.vec[3] - x0[3]), 1e-6);  // focused by the term
}

TEST_F(VokWiggler, PlanarModelFocusesAsTheTermWiggler) {
  const double len = 1, l_pole_val = 0.05;
  ele_struct w;
  setup(w, len);
  w.field_calc = planar_model;
  w.value[n_pole] = len / l_pole_val;
  w.value[l_pole] = l_pole_val;
  w.value[b_max] = 1.0;
  w.value[ds_step] = 1e-3;
  mat6_t m{};
  coord_struct end;
  symp_lie_kesp_k(w, param, tracking_test::make_particle(sim_utils::antimuon, p0c_ev), end, nullptr, &m, true);

  vok_planar v(1.0, std::numbers::pi / l_pole_val, len);
  std::array<std::array<double, 6>, 2> out{};
  const double h = 1e-6;
  for (int s = 0; s < 2; ++s) {
    out[s][2] = s == 0 ? h : -h;
    vok::nebro_wiggler::intr(v.o, out[s], vok::s_status::internal_state{});
  }
  std::array<std::array<double, 6>, 2> outp{};
  for (int s = 0; s < 2; ++s) {
    outp[s][3] = s == 0 ? h : -h;
    vok::nebro_wiggler::intr(v.o, outp[s], vok::s_status::internal_state{});
  }
  const double m21 = (out[0][3] - out[1][3]) / (2 * h);
  const double m22 = (outp[0][3] - outp[1][3]) / (2 * h);
  EXPECT_NEAR(m[3][2] / m21, 1, 0.01);
  EXPECT_NEAR(m[3][3] / m22, 1, 0.01);
  EXPECT_LT(m21, -1e-4);
}

}  // namespace
