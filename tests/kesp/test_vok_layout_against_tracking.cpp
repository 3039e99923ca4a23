// The Taylor library's layouts read out in kesp coordinates against the
// elements tracked one by one by the same library method: a line whose
// reference energy changes (two lcavities, the second giving back what the
// first gained, and an rfcavity, with their hard-edge drifts and without), a
// line that turns back through a patch, and the spin through the ring. Its
// tracking, closed orbit, linear maps and one-turn maps, the matrices
// against central differences of that tracking.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/code/track1.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/interface/vok_normal.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/matrix/mat_product.hpp"
#include "tests/kesp/vok_bridge_ring_fixture.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace {

using namespace kesp;
using vok_bridge_ring::VokBridgeRing;

constexpr const char* method = ", tracking_method = symp_lie_vok";

std::string line_text() {
  const std::string m = method;
  return vok_bridge_ring::muon_line_text(
      "D: drift, l = 0.5" + m + "\nQ: quadrupole, l = 0.3, k1 = 0.4" + m +
      "\nQ2: quadrupole, l = 0.3, k1 = -0.3" + m +
      "\nLC1: lcavity, l = 1, voltage = 1e7, rf_frequency = 1e9, phi0 = 0.05" + m +
      "\nLC2: lcavity, l = 1, voltage = 1e7, rf_frequency = 1e9, phi0 = 0.45" + m +
      "\nRF: rfcavity, l = 0.4, voltage = 2e6, rf_frequency = 1e9" + m +
      "\nR: line = (D, Q, LC1, D, Q2, RF, LC2, D)\n");
}

// A line parsed and given its layouts, tracked element by element.
class VokLayoutLine : public VokBridgeRing {
 protected:
  void build(const std::string& file_name, const std::string& text) {
    ASSERT_TRUE(parse(file_name, text, acc)) << captured();
    lat_to_vok_layout(acc);
    built_ = true;
  }
  void TearDown() override {
    if (built_) kill_vok_layouts(acc);
    VokBridgeRing::TearDown();
  }
  branch_struct& line() { return acc.branch[0]; }
  bool is_cavity(int i) { return line().ele[i].key == lcavity; }

  // The element tracked alone, from its entrance at vec.
  std::array<double, 6> tracked(int i, const std::array<double, 6>& vec) {
    ele_struct& e = line().ele[i];
    coord_struct in, out;
    init_coord1(in, vec, &line().ele[i - 1], downstream_end);
    track1(in, e, *line().param, out);
    return out.vec;
  }
  // Its Jacobian by central differences of 1e-6 about vec: the truncation,
  // h^2 / 6 times third derivatives of order 1 here, and the rounding,
  // 1e-16 / h, each stay below 1e-10.
  mat6_t jacobian(int i, const std::array<double, 6>& vec, double h = 1e-6) {
    mat6_t m{};
    for (int j = 0; j < 6; ++j) {
      std::array<double, 6> plus = vec, minus = vec;
      plus[j] += h;
      minus[j] -= h;
      const std::array<double, 6> fp = tracked(i, plus), fm = tracked(i, minus);
      for (int k = 0; k < 6; ++k) m[k][j] = (fp[k] - fm[k]) / (2 * h);
    }
    return m;
  }

  // reference_stays: the line keeps the reference particle on its axis.
  void expect_track_all_meets_the_elements(double tolerance, bool reference_stays);
  // h: the differences' step.
  void expect_linear_maps_are_the_tracked_jacobians(double h = 1e-6);

  lat_struct acc;

 private:
  bool built_ = false;
};

class VokLayoutEnergyChange : public VokLayoutLine, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    VokLayoutLine::SetUp();
    kesp_com.use_hard_edge_drifts = GetParam();
    build("vok_layout_energy_change.lat", line_text());
  }
};

mat6_t unit() {
  mat6_t u{};
  for (int i = 0; i < 6; ++i) u[i][i] = 1;
  return u;
}

// The fibres of element i in the layout: its entrance drift, body and exit
// drift, or its body alone.
std::vector<vok::fibre*> fibres_of(branch_struct& b, int i) {
  std::vector<vok::fibre*> out;
  const vok::fibre* end = pointer_to_vok_ref_fibre(b.ele[i]);
  vok::fibre* f = b.ele[i].vok_fibre;
  if (tracking_uses_end_drifts(b.ele[i], b.lat->vok_hard_edge_drifts)) f = f->previous;
  for (; f != end; f = f->next) out.push_back(f);
  return out;
}

// Element i's matrix in the layout (the product of its fibres') and the
// orbit at its entrance and exit.
mat6_t layout_matrix(branch_struct& b, int i, std::array<double, 6>& in, std::array<double, 6>& out) {
  const std::vector<vok::fibre*> fs = fibres_of(b, i);
  mat6_t layout = unit();
  for (const vok::fibre* f : fs) layout = sim_utils::mat_product(*f->info_block->matrix, layout);
  for (int k = 0; k < 6; ++k) {
    in[k] = fs.front()->info_block->vector_a[k];
    out[k] = fs.back()->info_block->vector_b[k];
  }
  return layout;
}

TEST_P(VokLayoutEnergyChange, TheLineChangesEnergyAndGivesItBack) {
  branch_struct& b = line();
  ASSERT_EQ(tracking_uses_end_drifts(b.ele[3], acc.vok_hard_edge_drifts), GetParam());
  EXPECT_GT(b.ele[3].value[p0c] - b.ele[3].value[p0c_start], 9e6);
  EXPECT_NEAR(b.ele[*b.n_ele_track].value[p0c], b.ele[0].value[p0c], 1e-7 * b.ele[0].value[p0c]);
  // The energy patches sit where the reference momentum changes: on the
  // cavities' bodies, not on their entrance drifts.
  for (int i = 1; i <= *b.n_ele_track; ++i)
    for (const vok::fibre* f : fibres_of(b, i)) {
      const bool changes = f->previous->mag->p->p0c != f->mag->p->p0c;
      EXPECT_EQ(f->patch->energy.value_or(0), changes ? 1 : 0) << b.ele[i].name << " " << f->mag->name;
      EXPECT_EQ(changes, is_cavity(i) && f == b.ele[i].vok_fibre) << b.ele[i].name << " " << f->mag->name;
    }
}

// The reference particle stays the reference (all zero) at every exit, but
// for the z and pz the rfcavity gives it: it crosses at the phase the
// bookkeeping found, not exactly at zero. A particle off it leaves every element where the elements take it, each
// element by the same integrator, to rounding: z against each element's own
// reference time, so that the second cavity meets it at the phase the
// elements give (6e-9 off in pz when timed as the straight pass).
void VokLayoutLine::expect_track_all_meets_the_elements(double tolerance, bool reference_stays) {
  branch_struct& b = line();
  for (const std::array<double, 6> vec :
       {std::array<double, 6>{}, std::array<double, 6>{1e-3, 2e-4, -5e-4, 1e-4, 1e-3, 1e-3}}) {
    std::vector<coord_struct> orbit, vok_orbit;
    reallocate_coord_n(orbit, *b.n_ele_max);
    init_coord1(orbit[0], vec, &b.ele[0], downstream_end);
    vok_orbit = orbit;
    int state = 0;
    bool err = true;
    track_all(acc, orbit, 0, &state, &err);
    ASSERT_FALSE(err);
    vok_track_all(b, vok_orbit, &state, &err);
    ASSERT_FALSE(err);
    bool rf_met = false;
    for (int i = 1; i <= *b.n_ele_track; ++i) {
      rf_met = rf_met || b.ele[i].key == rfcavity;
      ASSERT_EQ(vok_orbit[i].state, alive) << i;
      for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(vok_orbit[i].vec[k], orbit[i].vec[k], tolerance) << b.ele[i].name << " " << i << " " << k;
        if (reference_stays && vec[0] == 0 && (k < 4 || !rf_met)) {
          EXPECT_NEAR(vok_orbit[i].vec[k], 0, tolerance) << b.ele[i].name << " " << i << " " << k;
        }
      }
    }
  }
}

// Each element's matrix from the layout (the product of its fibres') is the
// Jacobian of the element's tracking about the layout's closed orbit, its
// entrance orbit taken in the entrance's reference, its exit's in the exit's;
// the exit orbit is the entrance orbit tracked. The one-turn matrix at each
// element's exit is the product of the elements' Jacobians round the line:
// the differences' error, below 1e-10 an entry, grows through the product
// of the nine matrices (entries up to 4) to below 1e-8.
void VokLayoutLine::expect_linear_maps_are_the_tracked_jacobians(double h) {
  branch_struct& b = line();
  const int n = *b.n_ele_track;
  vok_transfer_mat_and_closed_orbit_calc(b, true);
  ASSERT_EQ(captured().find("CLOSED ORBIT SEARCH FAILED."), std::string::npos) << captured();
  std::vector<mat6_t> element(static_cast<std::size_t>(n + 1), unit());
  for (int i = 1; i <= n; ++i) {
    SCOPED_TRACE(b.ele[i].name + " " + std::to_string(i));
    std::array<double, 6> in{}, out{};
    const mat6_t layout = layout_matrix(b, i, in, out);
    const std::array<double, 6> expected = tracked(i, in);
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(out[k], expected[k], 1e-14) << k;
    element[static_cast<std::size_t>(i)] = jacobian(i, in, h);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c)
        EXPECT_NEAR(layout[r][c], element[static_cast<std::size_t>(i)][r][c], 1e-9) << r << c;
  }

  // One turn from the exit of element i: the elements after it, then round.
  const auto turn_from = [&](int i) {
    mat6_t turn = unit();
    for (int k = 1; k <= n; ++k) turn = sim_utils::mat_product(element[static_cast<std::size_t>((i + k - 1) % n + 1)], turn);
    return turn;
  };
  vok_one_turn_mat_and_closed_orbit_calc(b, true);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(b.ele[i].name + " " + std::to_string(i));
    const mat6_t turn = turn_from(i);
    const mat6_t& m = *pointer_to_vok_ref_fibre(b.ele[i])->info_block->matrix;
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) EXPECT_NEAR(m[r][c], turn[r][c], 1e-8) << r << c;
  }

  // The one-turn Taylor map at each element, in kesp coordinates, begins
  // where the element ends, past its exit drift, in the reference the
  // particle arrives with: its linear part is the same product.
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE("map at " + b.ele[i].name + " " + std::to_string(i));
    const mat6_t turn = turn_from(i);
    std::array<taylor_struct, 6> map;
    vok_one_turn_map_at_ele(b.ele[i], map, nullptr, std::nullopt, 1);
    for (int r = 0; r < 6; ++r) {
      mat6_t::value_type row{};
      for (const taylor_term_struct& t : map[r].term.v)
        for (int c = 0; c < 6; ++c) {
          std::array<int, 6> e{};
          e[c] = 1;
          if (t.exponent == e) row[c] = t.coef;
        }
      for (int c = 0; c < 6; ++c) EXPECT_NEAR(row[c], turn[r][c], 1e-8) << r << c;
    }
  }
}

TEST_P(VokLayoutEnergyChange, TrackAllMeetsTheElementsAtEveryExit) { expect_track_all_meets_the_elements(1e-14, true); }

TEST_P(VokLayoutEnergyChange, LinearMapsAreTheTrackedJacobians) { expect_linear_maps_are_the_tracked_jacobians(); }

// A line that goes out and comes back through a patch whose exit faces back
// (the elements after it reversed), with quadrupoles for a closed orbit,
// which the patch's offsets move off the axis. Without cavities the search
// closes the transverse orbit alone and z slips by its turn: the one-turn
// matrix's exit Jacobian is taken a turn later (R56 4.1e-6 off at the entry's).
class VokLayoutTurning : public VokLayoutLine {
 protected:
  void SetUp() override {
    VokLayoutLine::SetUp();
    const std::string m = method;
    build("vok_layout_turning.lat",
          vok_bridge_ring::muon_line_text(
              "D1: drift, l = 0.5" + m + "\nD2: drift, l = 0.3" + m + "\nQ: quadrupole, l = 0.3, k1 = 0.4" + m +
              "\nQ2: quadrupole, l = 0.3, k1 = -0.3" + m +
              "\nPT: patch, x_offset = 1e-3, y_offset = -7e-4, z_offset = 2e-3, x_pitch = 3.1, y_pitch = -1.5e-3, "
              "tilt = 0.3, t_offset = 1e-11" + m + "\nR: line = (Q, D1, PT, --D2, --Q2, --D1)\n"));
    vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  }
};

TEST_F(VokLayoutTurning, TrackAllMeetsTheElementsAtEveryExit) { expect_track_all_meets_the_elements(1e-14, false); }

TEST_F(VokLayoutTurning, LinearMapsAreTheTrackedJacobians) { expect_linear_maps_are_the_tracked_jacobians(); }

// A line of forward elements each followed by its reversed copy, no patch
// between: the layout walks each reversed fibre from its exit, as tracking
// meets the element.
class VokLayoutFolding : public VokLayoutLine {
 protected:
  void SetUp() override {
    VokLayoutLine::SetUp();
    const std::string m = method;
    build("vok_layout_folding.lat",
          vok_bridge_ring::muon_line_text(
              "D: drift, l = 0.7" + m + "\nQ: quadrupole, l = 0.3, k1 = 0.5" + m +
              "\nB: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fringe_type = full" + m +
              "\nS: solenoid, l = 1, ks = 0.2" + m + "\nR: line = (D, --D, Q, --Q, B, --B, S, --S)\n"));
    vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  }
};

TEST_F(VokLayoutFolding, TrackAllMeetsTheElementsAtEveryExit) { expect_track_all_meets_the_elements(1e-14, true); }

// The bend's faces round its tracking to 3e-15: differences of 1e-5, whose
// truncation there is 3e-10.
TEST_F(VokLayoutFolding, LinearMapsAreTheTrackedJacobians) { expect_linear_maps_are_the_tracked_jacobians(1e-5); }

// A line that begins with a cavity: its entrance drift begins where element
// 0 ends, and the track starts there.
TEST_F(VokLayoutLine, ALineThatBeginsWithACavityIsTrackedFromItsEntranceDrift) {
  kesp_com.use_hard_edge_drifts = true;
  const std::string m = method;
  build("vok_layout_cavity_first.lat",
        vok_bridge_ring::muon_line_text("D: drift, l = 0.5" + m +
                                        "\nLC1: lcavity, l = 1, voltage = 1e7, rf_frequency = 1e9, phi0 = 0.05" + m +
                                        "\nR: line = (LC1, D)\n"));
  ASSERT_TRUE(tracking_uses_end_drifts(line().ele[1], acc.vok_hard_edge_drifts));
  EXPECT_EQ(pointer_to_vok_ref_fibre(line().ele[0]), line().ele[1].vok_fibre->previous);
  expect_track_all_meets_the_elements(1e-14, true);
}

// The spin through the ring's layout, element by element: on the axis it
// turns against the orbit by a gamma theta at each bend's exit (theta the
// bends' angle so far), off it as the elements' own tracking turns it, the
// same bodies walked (rounding).
TEST_F(VokLayoutLine, TrackAllCarriesTheSpin) {
  kesp_com.spin_tracking_on = true;
  build("vok_layout_spin.lat",
        vok_bridge_ring::faced_ring_text("basic_bend", false,
                                         ", tracking_method = symp_lie_vok, spin_tracking_method = symp_lie_vok"));
  branch_struct& b = line();
  const double a_gamma = sim_utils::anomalous_moment_of(b.param->particle) * b.ele[0].value[e_tot] /
                         sim_utils::mass_of(b.param->particle);
  for (const double amp : {0.0, 1e-3}) {
    SCOPED_TRACE(amp);
    std::vector<coord_struct> orbit, vok_orbit;
    reallocate_coord_n(orbit, *b.n_ele_max);
    init_coord1(orbit[0], {amp, -0.1 * amp, amp, 0.05 * amp, 0, 1e-3 * amp}, &b.ele[0], downstream_end);
    orbit[0].spin = amp == 0 ? sim_utils::vec3_t{0, 0, 1} : sim_utils::vec3_t{0.6, 0, 0.8};
    vok_orbit = orbit;
    bool err = true;
    track_all(acc, orbit, 0, nullptr, &err);
    ASSERT_FALSE(err);
    vok_track_all(b, vok_orbit, nullptr, &err);
    ASSERT_FALSE(err);
    double theta = 0;
    for (int i = 1; i <= *b.n_ele_track; ++i) {
      theta += b.ele[i].value[angle];
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(vok_orbit[i].spin[k], orbit[i].spin[k], 1e-12) << i << " " << k;
      if (amp != 0) continue;
      const double turn = std::remainder(std::atan2(vok_orbit[i].spin[0], vok_orbit[i].spin[2]), 2 * std::numbers::pi);
      EXPECT_NEAR(std::fabs(turn), std::fabs(std::remainder(a_gamma * theta, 2 * std::numbers::pi)), 1e-12) << i;
      EXPECT_NEAR(vok_orbit[i].spin[1], 0, 1e-15) << i;
    }
  }
}

// Off momentum the ring's closed orbit runs 7.9 mm out in every bend, whose
// path, and so T, grows there by angle x, 3.1e-3 m a bend. The matrix's
// exit Jacobian, taken at the exit's T, moves its z row from the entrance's
// by that growth over gamma^2 (dz/dpz 3.6e-6 a bend): the element's matrix
// is its tracking's Jacobian at the exit orbit. The differences of 1e-5
// err by h^2 / 6 times third derivatives below 10 (1.7e-10) and by the
// tracking's rounding over h (5e-14 / 1e-5): within 1e-8.
TEST_F(VokLayoutLine, ElementMatricesOffMomentumTakeTheExitsJacobian) {
  build("vok_layout_off_momentum.lat",
        vok_bridge_ring::faced_ring_text("full", false, ", tracking_method = symp_lie_vok"));
  vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  branch_struct& b = line();
  const int n = *b.n_ele_track;
  vok_transfer_mat_and_closed_orbit_calc(b, true, 1e-3);
  ASSERT_EQ(captured().find("CLOSED ORBIT SEARCH FAILED."), std::string::npos) << captured();
  for (int i = 1; i <= n; ++i) {
    SCOPED_TRACE(b.ele[i].name + " " + std::to_string(i));
    std::array<double, 6> in{}, out{};
    const mat6_t layout = layout_matrix(b, i, in, out);
    EXPECT_NEAR(in[5], 1e-3, 1e-6);
    if (b.ele[i].key == sbend) {
      ASSERT_GT(std::fabs(in[0]), 7e-3);
      // The T the bend adds: the path's excess over its length.
      EXPECT_GT(in[4] - out[4], 3e-3);
    }
    const mat6_t element = jacobian(i, in, 1e-5);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c) EXPECT_NEAR(layout[r][c], element[r][c], 1e-8) << r << c;
  }
}

INSTANTIATE_TEST_SUITE_P(HardEdgeDrifts, VokLayoutEnergyChange, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("WithDrifts") : std::string("WithoutDrifts");
                         });

}  // namespace
