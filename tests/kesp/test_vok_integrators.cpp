// The vok integrators against kesp's own tracking of the same element, one
// muon at the experiment's momentum, through the coordinate conversions.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/track_a_drift.hpp"
#include "tests/vok/integrators/cav4_fixture.hpp"
#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/integrators/morlan_fixture.hpp"
#include "tests/vok/integrators/straight_fixture.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tracking_fixtures.hpp"
#include "vok_compare_fixtures.hpp"
#include "vok/base/precision_constants.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"

namespace {

using vok_compare::beta0;
using vok_compare::p0c;

const std::array<std::array<double, 6>, 3> starts = {{{1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3},
                                                      {1e-3, 2e-4, -5e-4, 1e-4, 0, -1e-3},
                                                      {1e-3, 0.01, -5e-4, 1e-4, 0, 1e-3}}};

TEST(VokAgainstKesp, ExactTimeDriftIsTrackADrift) {
  vok::s_status::internal_state k;  // relative time
  for (const auto& v : starts) {
    kesp::coord_struct o = tracking_test::make_particle(sim_utils::antimuon, p0c, v);
    kesp::track_a_drift(o, 2.0);
    std::array<double, 6> x{};
    kesp::vec_kesp_to_vok(v, beta0(), x);
    vok::precision_constants::check_stable = true;
    vok::s_def_kind::driftr(2.0, 2.0, beta0(), k, true, true, x);
    EXPECT_TRUE(vok::precision_constants::check_stable);
    std::array<double, 6> back{};
    kesp::vec_vok_to_kesp(x, beta0(), back);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], o.vec[i], 1e-13) << v[1] << " " << v[5] << " " << i;
  }
}

TEST(VokAgainstKesp, SixthOrderQuadrupoleIsTrackAQuadrupole) {
  vok::precision_constants::make_yoshida();
  vok::s_status::internal_state k;
  k.time = true;
  for (double k1 : {0.5, -0.5}) {
    const kesp::ele_struct e = vok_compare::quadrupole(0.5, k1);
    const kesp::lat_param_struct param = vok_compare::muon_param();
    dkd2_test::magnet<double> q(0.5, {0, k1}, {}, 6, 10, false, beta0());
    for (const auto& v : starts) {
      kesp::coord_struct o = tracking_test::make_particle(sim_utils::antimuon, p0c, v);
      kesp::track_a_quadrupole(o, e, param);
      std::array<double, 6> x{};
      kesp::vec_kesp_to_vok(v, beta0(), x);
      vok::s_def_kind::inter(q.el, x, k);
      std::array<double, 6> back{};
      kesp::vec_vok_to_kesp(x, beta0(), back);
      const double tol[6] = {1e-13, 1e-13, 1e-13, 1e-13, 1e-11, 1e-13};
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], o.vec[i], tol[i]) << k1 << " " << v[1] << " " << i;
    }
  }
}

// An exact sector bend without fringes, with and without a field error,
// against kind 40 through its dipole (the kicks then cancel it).
TEST(VokAgainstKesp, SectorBendIsTrackABend) {
  morlan_test::load_curved_sets();
  vok::s_status::internal_state k;
  k.time = true;
  const double len = 1.0, g = 1 / 7.112;
  for (double g_err : {0.0, 1e-3 * g}) {
    kesp::ele_struct e = vok_compare::quadrupole(len, 0.0);
    e.key = kesp::sbend;
    kesp::set_ele_defaults(e);
    e.value[kesp::l] = len;
    e.value[kesp::g] = g;
    e.value[kesp::g_err] = g_err;
    e.value[kesp::angle] = g * len;
    e.value[kesp::rho] = 1 / g;
    e.value[kesp::fringe_type] = kesp::none;
    const kesp::lat_param_struct param = vok_compare::muon_param();
    morlan_test::bend<double> b(len, g, {g + g_err}, {}, 2, 4, true, beta0());
    b.el.driftkick = false;
    for (double pz : {3e-3, -3e-3}) {
      const std::array<double, 6> v = {1e-3, 2e-4, -5e-4, 1e-4, 0, pz};
      kesp::coord_struct o = tracking_test::make_particle(sim_utils::antimuon, p0c, v);
      kesp::track_a_bend(o, e, param);
      std::array<double, 6> x{};
      kesp::vec_kesp_to_vok(v, beta0(), x);
      vok::precision_constants::check_stable = true;
      vok::s_def_kind::ssympintr(b.el, x, k);
      EXPECT_TRUE(vok::precision_constants::check_stable);
      std::array<double, 6> back{};
      kesp::vec_vok_to_kesp(x, beta0(), back);
      const double tol[6] = {1e-13, 1e-13, 1e-13, 1e-13, 1e-12, 1e-13};
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], o.vec[i], tol[i]) << g_err << " " << pz << " " << i;
    }
  }
}

class VokOrderOneAgainstKesp : public poly_test::PolyReal {};

TEST_F(VokOrderOneAgainstKesp, WholeQuadrupoleIsMakeMat6) {
  // The order-1 map of the whole magnet in vok's coordinates, taken to
  // kesp's by the Jacobians of both conversions, is kesp's transfer matrix.
  namespace pt = vok::polymorphic_taylor;
  using pt::real_8;
  vok::precision_constants::make_yoshida();
  vok::s_status::internal_state k;
  k.time = true;
  for (double k1 : {0.5, -0.5}) {
    kesp::ele_struct e = vok_compare::quadrupole(0.5, k1);
    const kesp::lat_param_struct param = vok_compare::muon_param();
    // Ten steps would leave 3e-12 of integration error in the matrix.
    dkd2_test::magnet<real_8> q(0.5, {0, k1}, {}, 6, 20, false, beta0());
    for (const auto& v : starts) {
      const kesp::coord_struct o = tracking_test::make_particle(sim_utils::antimuon, p0c, v);
      make_mat6(e, param, &o);
      std::array<double, 6> x0{};
      sim_utils::mat6_t in{}, out{};
      kesp::vec_kesp_to_vok(v, beta0(), x0, &in);
      std::array<real_8, 6> x;
      for (int i = 0; i < 6; ++i) x[i] = series(x0[i], 1.0, i + 1);
      vok::s_def_kind::sympintp(q.el, x, k);
      std::array<double, 6> x1{};
      double m[6][6];
      for (int i = 0; i < 6; ++i) {
        x1[i] = poly_test::coef(x[i].t, {});
        for (int j = 0; j < 6; ++j) m[i][j] = poly_test::coef(x[i].t, {j == 0, j == 1, j == 2, j == 3, j == 4, j == 5});
        pt::k_opt(x[i]);
      }
      std::array<double, 6> back{};
      kesp::vec_vok_to_kesp(x1, beta0(), back, &out);
      for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) {
          double sum = 0;
          for (int a = 0; a < 6; ++a)
            for (int b = 0; b < 6; ++b) sum += out[i][a] * m[a][b] * in[b][j];
          // dz/dpz: the two models' path lengths part at second order in
          // pz (as the tracked z does, to 1e-11).
          const double tol = i == 4 && j == 5 ? 1e-11 : 1e-12;
          EXPECT_NEAR(sum, e.mat6[i][j], tol) << k1 << " " << v[1] << " " << i << j;
        }
      }
    }
  }
}

}  // namespace

namespace {

// Quadrupole K1 2, L 0.5, no fringes, muon at the reference momentum with
// the momentum deviations below.
const double quad_pz[] = {-1e-3, 0.0, 2e-3};

template <class Track>
void against_track_a_quadrupole(Track track, double tol_xy, double tol_z) {
  vok::s_status::internal_state k;
  k.time = true;
  const kesp::ele_struct e = vok_compare::quadrupole(0.5, 2.0);
  const kesp::lat_param_struct param = vok_compare::muon_param();
  for (double pz : quad_pz) {
    const std::array<double, 6> v = {1e-3, 2e-4, -5e-4, 1e-4, 0, pz};
    kesp::coord_struct o = tracking_test::make_particle(sim_utils::antimuon, p0c, v);
    kesp::track_a_quadrupole(o, e, param);
    std::array<double, 6> x{};
    kesp::vec_kesp_to_vok(v, beta0(), x);
    vok::precision_constants::check_stable = true;
    track(x, k);
    EXPECT_TRUE(vok::precision_constants::check_stable);
    std::array<double, 6> back{};
    kesp::vec_vok_to_kesp(x, beta0(), back);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(back[i], o.vec[i], i == 4 ? tol_z : tol_xy) << pz << " " << i;
  }
}

TEST(VokAgainstKesp, MatrixKickQuadrupoleIsTrackAQuadrupole) {
  straight_test::magnet<double> q(0.5, {0, 2.0}, {}, 2, 1, false, beta0());
  vok::KTK el;
  q.aim(el);
  against_track_a_quadrupole(
      [&](std::array<double, 6>& x, const vok::s_status::internal_state& k) { vok::s_def_kind::intktkr(el, x, k); },
      1e-13, 1e-12);
}

TEST(VokAgainstKesp, FastMatrixKickQuadrupoleIsTrackAQuadrupole) {
  straight_test::magnet<double> q(0.5, {0, 2.0}, {}, 6, 20, false, beta0());
  vok::TKTF el;
  q.aim(el);
  el.kick_spacing = 1;
  vok::s_def_kind::getmat7r(el);
  against_track_a_quadrupole(
      [&](std::array<double, 6>& x, const vok::s_status::internal_state& k) { vok::s_def_kind::inttkt7r(el, x, k); },
      1e-9, 1e-9);
}

TEST(VokAgainstKesp, ExactStraightQuadrupoleIsTrackAQuadrupole) {
  vok::precision_constants::make_yoshida();
  straight_test::magnet<double> q(0.5, {0, 2.0}, {}, 6, 20, false, beta0());
  vok::STREX el;
  q.aim(el);
  el.driftkick = true;
  el.likemad = true;
  el.kick_spacing = 1;
  against_track_a_quadrupole(
      [&](std::array<double, 6>& x, const vok::s_status::internal_state& k) { vok::s_def_kind::sympintexr(el, x, k); },
      1e-9, 1e-9);
}

}  // namespace

// The standing-wave cavity (drift-kick body, no radial series) against kesp's
// RF cavity body without coupler: phas = pi - 2 pi PHI0 puts the crest at
// z = 0 for both, volt is the voltage per metre in MV/m at p0c in GeV.
TEST(VokAgainstKesp, StandingWaveCavityIsTrackARfcavity) {
  const double len = 0.5, voltage = 1e6, freq = 100e6, phi0 = 0.25;
  kesp::ele_struct e;
  e.key = kesp::rfcavity;
  kesp::set_ele_defaults(e);
  auto& v = e.value;
  const double e0 = std::sqrt(p0c * p0c + vok_compare::muon_mass() * vok_compare::muon_mass());
  v[kesp::l] = len;
  v[kesp::voltage] = voltage;
  v[kesp::rf_frequency] = freq;
  v[kesp::phi0] = phi0;
  v[kesp::ds_step] = 0.05;
  v[kesp::coupler_at] = kesp::no_end;
  v[kesp::fringe_type] = kesp::none;
  v[kesp::p0c] = v[kesp::p0c_start] = p0c;
  v[kesp::e_tot] = v[kesp::e_tot_start] = e0;
  v[kesp::delta_ref_time] = len * e0 / (p0c * vok_compare::c_light);
  vok::s_status::internal_state k;
  k.time = true;
  for (const double z : {0.0, 0.01, -0.01}) {
    const std::array<double, 6> start = {0, 0, 0, 0, z, 0};
    kesp::coord_struct o = tracking_test::make_particle(sim_utils::antimuon, p0c, start);
    kesp::track_a_rfcavity(o, e, vok_compare::muon_param());
    ASSERT_EQ(o.state, kesp::alive);
    cav4_test::cavity<double> c(len, voltage / len * 1e-6, freq, 2, 10, true, beta0());
    c.p.p0c = p0c * 1e-9;
    *c.el.phas = std::numbers::pi - 2 * std::numbers::pi * phi0;
    c.el.cavity_totalpath = 0;
    std::array<double, 6> x{};
    kesp::vec_kesp_to_vok(start, beta0(), x);
    vok::s_def_kind::caver(c.el, x, k);
    const double pt_kesp = ((1 + o.vec[5]) * p0c / o.beta - e0) / p0c;
    if (z == 0) {
      EXPECT_NEAR(x[4] * p0c, voltage, 1e-12 * voltage);
      EXPECT_NEAR(pt_kesp * p0c, voltage, 1e-12 * voltage);
    }
    EXPECT_NEAR(x[4], pt_kesp, 1e-10 * std::abs(pt_kesp)) << z;
    std::array<double, 6> back{};
    kesp::vec_vok_to_kesp(x, beta0(), back);
    EXPECT_NEAR(back[4], o.vec[4], 1e-12) << z;
  }
}
