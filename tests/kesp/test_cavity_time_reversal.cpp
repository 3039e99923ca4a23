// A cavity with voltage tracked out and back. The way back meets the field at
// its own, later time, so it retraces the way out only through the field's
// time reversal: E(x, t) -> E(x, T - t), B -> -B(x, T - t). A standing wave
// E_z = A(s) cos(phi + w t), B_theta = C(s) sin(phi + w t) reversed so is the
// same wave with phi -> -phi - w T, both fields at once; with the charge
// flipped (the magnets' time reversal) it is -E, B, a half period more. The
// particle's RF clock, t = -z/(beta c) + (path from its entry face)/v_ref
// less the hard-edge drift, makes t_out(s) + t_back(s) the same at every s:
// 2 t_exit + l_hard_edge / v_ref. So the phase of the way back is fixed, and
// orbit, energy, lag and spin return. And charge conjugation: the opposite
// charge in the field of the opposite sign (a half period on) moves and turns
// its spin as the first.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>

#include "kesp/code/valid_methods.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;
using sim_utils::c_light;

// Each cell is half a wavelength, 0.2998 m, so the faces lie inside the ends.
constexpr const char* cavity_lattice = R"(
RF1: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2
RF2: rfcavity, l = 0.8, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2, n_cell = 2
RF3: rfcavity, l = 1.1, voltage = 2e6, rf_frequency = 500e6, phi0 = 0.1, n_cell = 3
LC1: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.05
LC2: lcavity, l = 0.8, voltage = 1e6, rf_frequency = 500e6, phi0 = -0.1, n_cell = 2
RF1_100: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2, num_steps = 100
RF1_1000: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2, num_steps = 1000
RF3_100: rfcavity, l = 1.1, voltage = 2e6, rf_frequency = 500e6, phi0 = 0.1, n_cell = 3, num_steps = 100
RF3_1000: rfcavity, l = 1.1, voltage = 2e6, rf_frequency = 500e6, phi0 = 0.1, n_cell = 3, num_steps = 1000
LC2_100: lcavity, l = 0.8, voltage = 1e6, rf_frequency = 500e6, phi0 = -0.1, n_cell = 2, num_steps = 100
LC2_1000: lcavity, l = 0.8, voltage = 1e6, rf_frequency = 500e6, phi0 = -0.1, n_cell = 2, num_steps = 1000
LC1_1000: lcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.05, num_steps = 1000
LCL_1000: lcavity, l = 1, voltage = 1e6, rf_frequency = 500e6, num_steps = 1000
RF0: rfcavity, l = 0.8, voltage = 0, rf_frequency = 500e6, n_cell = 2
LC0: lcavity, l = 0.8, voltage = 0, rf_frequency = 500e6, n_cell = 2
DR8: drift, l = 0.8
D: drift, l = 0.1
L: line = (RF0, D, LC0, D, DR8, D, RF1, D, RF2, D, RF3, D, LC1, D, LC2, D, RF1_100, D, RF1_1000, D, RF3_100, D, RF3_1000, D, LC2_100, D,
           LC2_1000, D, LC1_1000, D, LCL_1000, D, --RF1, D, --RF2, D, --LC1, D, --LC2)
use, L
)";

constexpr std::array<double, 3> start_spin = {0.48, 0.6, 0.64};
constexpr std::array<double, 6> start_vec = {3e-3, 1e-3, -2e-3, 5e-4, 0.01, 1e-3};

class CavityTimeReversal : public single_elements::fixture<CavityTimeReversal> {
 public:
  static constexpr const char* lattice_text = cavity_lattice;
  static constexpr const char* folder = "cavity_time_reversal";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
  static coord_struct run(ele_struct& e, int method, const coord_struct& in) {
    coord_struct out;
    const int own = e.tracking_method;
    e.tracking_method = method;
    e.spin_tracking_method = tracking;
    track1(in, e, param(), out);
    e.tracking_method = own;
    return out;
  }
};

constexpr std::array<const char*, 5> cavities = {"RF1", "RF2", "RF3", "LC1", "LC2"};
// And reversed, met from the exit face.
constexpr std::array<std::pair<const char*, int>, 9> oriented_cavities = {
    {{"RF1", 1}, {"RF2", 1}, {"RF3", 1}, {"LC1", 1}, {"LC2", 1}, {"RF1", -1}, {"RF2", -1}, {"LC1", -1}, {"LC2", -1}}};

// The methods whose way back meets the field at the particle's own time and
// whose steps are symmetric in time or held to 1e-12, or whose steps' error
// is bounded from their order (fixed Runge-Kutta steps are none of these:
// their error does not undo itself and no finer twin bounds it here).
constexpr std::array<int, 5> field_methods = {runge_kutta, time_runge_kutta, boris, kesp_standard, symp_lie_vok};

// phi0 of the way back that reverses the field the way out met, for a
// particle that left at z_exit with speed beta_exit. The field's phase is
// pi/2 - 2 pi phi (rfcavity) or 2 pi phi (lcavity), phi = phi0 + phi0_autoscale,
// and the time reversal with the charge flipped asks phase_out + phase_back
// = pi + w T; with the charge kept, 0 + w T.
double reversed_phi0(const ele_struct& e, double z_exit, double beta_exit, bool flip_charge) {
  const auto& v = e.value;
  const double beta_ref = v[delta_ref_time] != 0 ? v[l] / (c_light * v[delta_ref_time]) : v[p0c] / v[e_tot];
  const double beta_start = v[p0c_start] / v[e_tot_start];
  const double l_h = hard_edge_model_length(e);
  const double t_sum =
      -2 * z_exit / (beta_exit * c_light) + v[l] / (c_light * beta_ref) - (v[l] - l_h) / (c_light * beta_start);
  const double ft = v[rf_frequency] * t_sum;
  const double half = flip_charge ? 0.0 : 0.5;
  if (e.key == rfcavity) return -v[phi0] - 2 * v[phi0_autoscale] + ft + half;
  return -v[phi0] - 2 * v[phi0_autoscale] - ft + 0.5 - half;
}

// The standard bodies give the gain at the RF phase of a particle that
// crosses the n_cell half waves at c, where the field's clock runs at v_ref:
// each way misses the field's phase by n_cell pi (1 / beta_ref - 1), and
// what the voltage does by that part of it.
double standard_phase_slip(const ele_struct& e) {
  const double beta_ref = e.value[p0c] / e.value[e_tot];
  return std::round(e.value[n_cell]) * std::numbers::pi * (1 / beta_ref - 1);
}

TEST_F(CavityTimeReversal, TheWayBackThroughTheReversedFieldRetracesTheWayOut) {
  for (const auto& [name, orientation] : oriented_cavities) {
    ele_struct& e = ele_of(name, orientation);
    const double own_phi0 = e.value[phi0];
    for (int method : field_methods) {
      if (!valid_tracking_method(e, species(), method)) continue;
      for (bool flip : {true, false}) {
        SCOPED_TRACE(std::string(name) + (orientation == -1 ? " reversed" : "") + " by " +
                     std::string(tracking_method_name[method]) + (flip ? ", charge flipped" : ", charge kept"));
        coord_struct in;
        init_coord(in, start_vec, &e, upstream_end, species());
        in.spin = start_spin;
        const coord_struct out = run(e, method, in);
        ASSERT_EQ(out.state, alive);
        const auto momentum = [](const coord_struct& o) { return o.p0c * (1 + o.vec[5]); };
        ASSERT_GT(std::abs(momentum(out) - momentum(in)), 5e-5 * in.p0c);

        coord_struct rev = out;
        rev.vec[1] = -rev.vec[1];
        rev.vec[3] = -rev.vec[3];
        rev.direction = -1;
        if (flip) rev.species = sim_utils::antiparticle[rev.species];
        e.value[phi0] = reversed_phi0(e, out.vec[4], out.beta, flip);
        const coord_struct back = run(e, method, rev);
        e.value[phi0] = own_phi0;
        ASSERT_EQ(back.state, alive);
        EXPECT_EQ(back.location, upstream_end);

        // The adaptive integrators hold 1e-12 of the orbit, boris and the
        // fixed steps are symmetric in time; the standard misses by its slip.
        double tol_pz = 1e-13, tol_px = 1e-13, tol_x = 1e-13, tol_spin = 1e-11;
        if (method == kesp_standard) {
          const double slip = standard_phase_slip(e);
          const double kick = std::abs(e.value[voltage]) / e.value[p0c];
          tol_pz = kick * slip;
          tol_px = 3e-3 * kick / hard_edge_model_length(e) * slip;
          tol_x = e.value[l] * tol_px;
          // Its spin integral stops at 1e-5 of the turn plus 1e-8.
          tol_spin = 1e-8;
        }
        if (method == symp_lie_vok) {
          // Its Runge-Kutta body steps are not symmetric in time: each way
          // misses by the steps' error, which ten times the steps cut by
          // their order (a hundredth and more), so the way out against that
          // finer run bounds one way; the way back is as far: twice that, and
          // the finer run's own share and a margin, three times.
          const double own_step = e.value[ds_step];
          e.value[ds_step] = own_step / 10;
          const coord_struct ref = run(e, method, in);
          e.value[ds_step] = own_step;
          ASSERT_EQ(ref.state, alive);
          double dx = 0, dp = 0, ds = 0;
          for (int i : {0, 2}) dx = std::max(dx, std::abs(out.vec[i] - ref.vec[i]));
          for (int i : {1, 3}) dp = std::max(dp, std::abs(out.vec[i] - ref.vec[i]));
          for (int i = 0; i < 3; ++i) ds = std::max(ds, std::abs(out.spin[i] - ref.spin[i]));
          tol_x = 3 * dx + 1e-13;
          tol_px = 3 * dp + 1e-13;
          tol_pz = 3 * std::abs(out.vec[5] - ref.vec[5]) + 1e-13;
          tol_spin = 3 * ds + 1e-11;
        }
        const std::array<double, 6> expected = {in.vec[0], -in.vec[1], in.vec[2], -in.vec[3], 0, in.vec[5]};
        for (int i : {0, 2}) EXPECT_NEAR(back.vec[i], expected[i], tol_x) << i;
        for (int i : {1, 3}) EXPECT_NEAR(back.vec[i], expected[i], tol_px) << i;
        EXPECT_NEAR(back.vec[5], expected[5], tol_pz);
        // The lag behind the reference returns: -z / (beta c) out and back.
        const auto lag = [](const coord_struct& o) { return -o.vec[4] / o.beta; };
        EXPECT_NEAR(lag(back) - lag(out), lag(out) - lag(in), std::max(1e-12, tol_x)) << "lag";
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.spin[i], start_spin[i], tol_spin) << "spin " << i;
      }
    }
  }
}

// The opposite charge a half period on, where the wave's E and B are both of
// the other sign, moves and turns its spin as the first: the same arithmetic
// but for signs, so to rounding. Either way through the cavity.
TEST_F(CavityTimeReversal, TheOppositeChargeInTheOppositeFieldTracksAlike) {
  const int anti = sim_utils::antiparticle[species()];
  for (const char* name : cavities) {
    ele_struct& e = ele(name);
    const double own_phi0 = e.value[phi0];
    for (int method : field_methods) {
      if (!valid_tracking_method(e, species(), method)) continue;
      for (int direction : {1, -1}) {
        SCOPED_TRACE(std::string(name) + " by " + std::string(tracking_method_name[method]) + ", direction " +
                     std::to_string(direction));
        coord_struct ends[2];
        for (int k = 0; k < 2; ++k) {
          coord_struct in;
          init_coord(in, start_vec, &e, direction == 1 ? upstream_end : downstream_end, k == 0 ? species() : anti);
          in.direction = direction;
          in.spin = start_spin;
          e.value[phi0] = own_phi0 + 0.5 * k;
          ends[k] = run(e, method, in);
          e.value[phi0] = own_phi0;
          ASSERT_EQ(ends[k].state, alive);
        }
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(ends[1].vec[i], ends[0].vec[i], 1e-14) << "coordinate " << i;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(ends[1].spin[i], ends[0].spin[i], 1e-13) << "spin " << i;
        EXPECT_GT(std::abs(ends[0].spin[0] - start_spin[0]), 1e-9);
      }
    }
  }
}

// symp_lie_vok turns the spin by half the step's precession at each end of a
// body step (the field where the step starts, then where it ends), and at
// each face by the face's own kick: a second-order push, whose error against
// refined runge_kutta falls a hundredfold for ten times the steps, and
// which meets it at the default steps within that order. Before, the faces
// did not turn the spin (2e-7 through one cell, more than the whole turn)
// and both halves took the field at the step's end (first order).
TEST_F(CavityTimeReversal, SympLieVokSpinIsSecondOrderInTheStep) {
  struct series {
    const char* steps[3];
  };
  for (const series& c : {series{{"RF1", "RF1_100", "RF1_1000"}}, series{{"RF3", "RF3_100", "RF3_1000"}},
                          series{{"LC2", "LC2_100", "LC2_1000"}}}) {
    double err[3] = {};
    double turn = 0;
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE(c.steps[n]);
      ele_struct& e = ele(c.steps[n]);
      coord_struct in;
      init_coord(in, start_vec, &e, upstream_end, species());
      in.spin = start_spin;
      const coord_struct ref = run(e, runge_kutta, in);
      const coord_struct vok = run(e, symp_lie_vok, in);
      ASSERT_EQ(vok.state, alive);
      for (int i = 0; i < 3; ++i) {
        err[n] = std::max(err[n], std::abs(vok.spin[i] - ref.spin[i]));
        turn = std::max(turn, std::abs(ref.spin[i] - start_spin[i]));
      }
    }
    SCOPED_TRACE(c.steps[0]);
    // Ten times the steps: a hundredth of the error, within a factor 4.
    EXPECT_GT(err[0], 25 * err[1]);
    EXPECT_LT(err[0], 400 * err[1]);
    // The finest meets runge_kutta (held to 1e-12) as the order predicts.
    EXPECT_LT(err[2], err[1] / 25 + 1e-12);
    // At the default steps the error is a small part of the turn itself.
    EXPECT_LT(err[0], 0.5 * turn);
  }
}

// An lcavity tracked by the Taylor library (symp_lie_vok, taylor) is timed
// against its reference: the drift before the hard edge at the entrance
// speed, the rest at the exit speed, as the fibre and its end drifts run. So
// the lag matches refined runge_kutta's to the steps' error (1e-13 m at
// 1000 steps, second order). Before, the whole length was timed at the exit
// speed: z was off by the entrance drift times 1/beta_in - 1/beta_out, 3.6e-8
// m through 0.1 m of drift and 1.3e-7 m through 0.35 m, at any step.
TEST_F(CavityTimeReversal, AnLcavityByTheTaylorLibraryKeepsItsReferenceTime) {
  for (const char* name : {"LC1_1000", "LC2_1000", "LCL_1000"}) {
    ele_struct& e = ele(name);
    const double drift = (e.value[l] - hard_edge_model_length(e)) / 2;
    ASSERT_GT(drift, 0.05) << name;
    for (const std::array<double, 6>& v : {std::array<double, 6>{}, std::array<double, 6>{0, 0, 0, 0, 0.01, 0},
                                           std::array<double, 6>{0, 0, 0, 0, 0, 1e-3}}) {
      coord_struct in;
      init_coord(in, v, &e, upstream_end, species());
      const coord_struct ref = run(e, runge_kutta, in);
      for (int method : {symp_lie_vok, taylor}) {
        SCOPED_TRACE(std::string(name) + " by " + std::string(tracking_method_name[method]));
        const coord_struct out = run(e, method, in);
        ASSERT_EQ(out.state, alive);
        // taylor's map is truncated: the phase's terms in z beyond its order
        EXPECT_NEAR(out.vec[4], ref.vec[4], method == taylor ? 1e-11 : 1e-12);
      }
    }
  }
}

// A cavity without voltage is a drift of its length by the Taylor library as
// by the standard: its body steps in the exact model, as the standard's
// drift. Before, the paraxial model moved x by L x' (x'^2 + y'^2) / 2 less,
// 3.7e-10 m through 0.6 m at x' = 1e-3, y' = 5e-4.
TEST_F(CavityTimeReversal, ACavityWithoutVoltageIsADriftByTheTaylorLibrary) {
  ele_struct& drift = ele("DR8");
  for (const char* name : {"RF0", "LC0"}) {
    ele_struct& e = ele(name);
    for (int method : {symp_lie_vok, taylor}) {
      SCOPED_TRACE(std::string(name) + " by " + std::string(tracking_method_name[method]));
      coord_struct in;
      init_coord(in, start_vec, &e, upstream_end, species());
      in.spin = start_spin;
      // taylor's own drift: the same truncation of the square root
      const coord_struct ref = run(drift, method == taylor ? taylor : kesp_standard, in);
      const coord_struct out = run(e, method, in);
      ASSERT_EQ(out.state, alive);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(out.vec[i], ref.vec[i], 1e-15) << i;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.spin[i], start_spin[i], 1e-15) << "spin " << i;
    }
  }
}

// A face of the field's hard edge, crossed at speed v off the axis, gives the
// energy r^2/(4 v) dE_s/dt of the jump: the off-axis field E_s - r^2/4
// d2E_s/ds^2 integrated along the path, less the work of E_r along the
// slope, which that term's own share cancels. The library's face carries it
// and the standard's (which runge_kutta takes) now does: the two, refined,
// gain the same. Before, the standard's face gave none, 1.8e-9 in pz at the
// start vector and 9e-9 at 30 mm.
TEST_F(CavityTimeReversal, ACavityFaceGivesTheEnergyOfItsFieldOffTheAxis) {
  for (const char* name : {"RF1_1000", "RF3_1000", "LC2_1000"}) {
    ele_struct& e = ele(name);
    for (const std::array<double, 6>& v : {start_vec, std::array<double, 6>{3e-3, 0, 0, 0, 0.01, 1e-3},
                                           std::array<double, 6>{3e-2, 0, -1e-2, 0, 0.01, 1e-3}}) {
      SCOPED_TRACE(std::string(name) + " at x " + std::to_string(v[0]));
      coord_struct in;
      init_coord(in, v, &e, upstream_end, species());
      const coord_struct ref = run(e, runge_kutta, in);
      const coord_struct vok = run(e, symp_lie_vok, in);
      ASSERT_EQ(vok.state, alive);
      // The library's 1000 steps are within 1e-12 on the axis (second
      // order: 1.5e-9 at 10 steps), runge_kutta within its 1e-12.
      EXPECT_NEAR(vok.vec[5], ref.vec[5], 1e-11);
    }
  }
}

}  // namespace
