// Elements tracked by vok's probe walker in kesp units against kesp's
// standard track1, one element's fibre as the walk, fringes off.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

#include "tests/kesp/vok_track1_fixture.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace {

namespace ml = vok::mad_like;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;
namespace vm = vok::vok_multiparticle;
namespace fb = vok::s_fibre_bundle;
using vok_track1::rho;

class ProbeAgainstTrack1 : public vok_track1::FibreAgainstTrack1 {
 protected:
  // The probe walked through a line holding a copy of the built fibre, in
  // kesp units, with or without its quaternion spin.
  vok::tree_element_module::probe walked(const std::array<double, 6>& v, bool spin) {
    vok::layout line;
    fb::set_up(line);
    fb::append_fibre(line, fibre_);
    line.closed = false;
    vm::make_node_layout(line);
    vok::tree_element_module::probe p;
    vok::tree_element_module::equal_probe_real6(p, v);
    p.spin_as_quaternion = spin;
    ss::internal_state k;
    k.time = true;
    k.spin = spin;
    vm::use_kesp_units = true;
    vok::vok_spin::track_node_layout_flag_pr_t12_r(p, k, line.start);
    vm::use_kesp_units = false;
    fb::kill_node_layout(line.nodes);
    fb::kill_layout(line);
    return p;
  }
  // The spin the walk's quaternion turns s0 into.
  std::array<double, 3> walked_spin(const std::array<double, 6>& v, const std::array<double, 3>& s0) {
    vok::tree_element_module::probe p = walked(v, true);
    vok::tree_element_module::probe_quaternion_to_matrixr(p);
    std::array<double, 3> s{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) s[static_cast<std::size_t>(i)] += p.spin[j + 1].v[i + 1] * s0[static_cast<std::size_t>(j)];
    return s;
  }
  // The largest orbit difference of the walk from track1.
  double walk_difference(kesp::ele_struct& e, const std::array<double, 6>& v) {
    const kesp::lat_param_struct param = vok_compare::muon_param();
    const kesp::coord_struct start = tracking_test::make_particle(sim_utils::antimuon, vok_compare::p0c, v);
    kesp::coord_struct end;
    kesp::track1(start, e, param, end);
    const vok::tree_element_module::probe p = walked(v, false);
    EXPECT_TRUE(pc::check_stable);
    EXPECT_FALSE(p.lost);
    double worst = 0;
    for (int i = 0; i < 6; ++i) worst = std::max(worst, std::fabs(p.orbit[i] - end.vec[i]));
    return worst;
  }
  // Element `which` (drift, quadrupole, the ring's bend without and with its
  // gradient, solenoid) as the vok fibre under test and its kesp twin.
  kesp::ele_struct build_pair(int which, std::optional<int> nst = std::nullopt) {
    const double len = 3.723834492, angle = std::numbers::pi / 6, k1 = -0.137 / (rho * rho);
    kesp::ele_struct e;
    if (which == 0) {
      build(ml::drft("D", 1.0));
      e = kesp_element(kesp::drift, 1.0);
    } else if (which == 1) {
      build(ml::quadtilt("Q", 0.5, 0.5));
      e = vok_compare::quadrupole(0.5, 0.5);
    } else if (which == 4) {
      build(ml::soltilt("S", 1.0, 0.1));
      e = kesp_element(kesp::solenoid, 1.0);
      e.value[kesp::ks] = 0.1;
    } else {
      const double g = which == 2 ? 0.0 : k1;
      // in the exact model, as the ring builds the bend (the expanded one
      // stands 2e-9 off track1 at this amplitude); the gradient integrated
      // in 60 steps by both unless told
      ss::exact_model = true;
      ml::el_desc d = ml::sbtilt("B", len, angle);
      d.k_normal[2] = g;
      if (nst) d.nst = *nst;
      else if (which == 3) d.nst = 60;
      build(d);
      e = kesp_bend(len, angle, g);
      if (which == 3) e.value[kesp::ds_step] = len / 60;
      ss::exact_model = true;
    }
    return e;
  }
};

TEST_F(ProbeAgainstTrack1, OrbitPerElement) {
  for (int which = 0; which < 5; ++which) {
    kesp::ele_struct e = build_pair(which);
    EXPECT_LT(walk_difference(e, {0, 0, 0, 0, 0, 0}), 1e-9) << which;
    EXPECT_LT(walk_difference(e, amplitude(1e-4)), 1e-9) << which;
    vok::s_fibre_bundle::zero_fibre(fibre_, -1);
    fibre_ = vok::fibre{};
  }
}

// The spin a probe's quaternion gives s0 beside kesp's own spin tracking.
TEST_F(ProbeAgainstTrack1, SpinPerElement) {
  const bool saved_spin = kesp::kesp_com.spin_tracking_on;
  kesp::kesp_com.spin_tracking_on = true;
  pc::a_particle = sim_utils::anomalous_moment_of(sim_utils::antimuon);
  const std::array<double, 3> s0 = {0.6, 0, 0.8};
  for (int which = 0; which < 5; ++which) {
    kesp::ele_struct e = build_pair(which);
    for (double amp : {0.0, 1e-4}) {
      const kesp::lat_param_struct param = vok_compare::muon_param();
      kesp::coord_struct start = tracking_test::make_particle(sim_utils::antimuon, vok_compare::p0c, amplitude(amp));
      start.spin = s0;
      kesp::coord_struct end;
      kesp::track1(start, e, param, end);
      const std::array<double, 3> s = walked_spin(amplitude(amp), s0);
      // kesp's standard spin through the 3.7 m focusing bend stands 3e-8 off
      // in y at this amplitude; the walk follows the Runge-Kutta reference
      // (GradientBendSpinFollowsRungeKutta), so the difference is kesp's.
      const double tol = amp == 0 ? 1e-10 : which == 3 ? 5e-8 : 1e-8;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(s[static_cast<std::size_t>(i)], end.spin[i], tol) << which << " " << amp << " " << i;
    }
    vok::s_fibre_bundle::zero_fibre(fibre_, -1);
    fibre_ = vok::fibre{};
  }
  kesp::kesp_com.spin_tracking_on = saved_spin;
}

// A third reference for the focusing bend at amplitude: kesp's adaptive
// Runge-Kutta spin integration at tight tolerances, at 10 steps and at 40.
TEST_F(ProbeAgainstTrack1, GradientBendSpinFollowsRungeKutta) {
  const bool saved_spin = kesp::kesp_com.spin_tracking_on;
  const double rel = kesp::kesp_com.rel_tol_adaptive_tracking, abs = kesp::kesp_com.abs_tol_adaptive_tracking;
  kesp::kesp_com.spin_tracking_on = true;
  kesp::kesp_com.rel_tol_adaptive_tracking = 1e-13;
  kesp::kesp_com.abs_tol_adaptive_tracking = 1e-15;
  pc::a_particle = sim_utils::anomalous_moment_of(sim_utils::antimuon);
  const std::array<double, 3> s0 = {0.6, 0, 0.8};
  for (int n : {10, 40}) {
    kesp::ele_struct e = build_pair(3, n);
    e.tracking_method = kesp::runge_kutta;
    e.spin_tracking_method = kesp::tracking;
    const kesp::lat_param_struct param = vok_compare::muon_param();
    kesp::coord_struct start = tracking_test::make_particle(sim_utils::antimuon, vok_compare::p0c, amplitude(1e-4));
    start.spin = s0;
    kesp::coord_struct rk;
    kesp::track1(start, e, param, rk);
    const std::array<double, 3> s = walked_spin(amplitude(1e-4), s0);
    const vok::tree_element_module::probe orbit = walked(amplitude(1e-4), false);
    // The walk turns the spin through the vertical field exactly from its
    // own orbit, the rest of the field (0.1 mm off the midplane) by half
    // pushes at the steps' ends: the spin is off the reference by the orbit's
    // own angle, (1 + a gamma) times, and the reference's 1e-11.
    const double a_gamma = pc::a_particle * start.p0c / sim_utils::mass_of(sim_utils::antimuon);
    const double angle = std::max(std::fabs(orbit.orbit[1] - rk.vec[1]), std::fabs(orbit.orbit[3] - rk.vec[3]));
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(s[static_cast<std::size_t>(i)], rk.spin[i], 2e-11 + (1 + a_gamma) * angle) << n << " steps, " << i;
    EXPECT_LT(std::fabs(s[0] - rk.spin[0]) + std::fabs(s[1] - rk.spin[1]) + std::fabs(s[2] - rk.spin[2]), 1e-9) << n;
    vok::s_fibre_bundle::zero_fibre(fibre_, -1);
    fibre_ = vok::fibre{};
  }
  kesp::kesp_com.rel_tol_adaptive_tracking = rel;
  kesp::kesp_com.abs_tol_adaptive_tracking = abs;
  kesp::kesp_com.spin_tracking_on = saved_spin;
}

}  // namespace
