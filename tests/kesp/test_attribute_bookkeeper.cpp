#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/multipole_ele_to.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures_edit.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using kesp_test::add_edit_branch;
using kesp_test::add_lord;
using kesp_test::add_super_lord;
using kesp_test::attach;
using kesp_test::make_edit_line;

namespace {

constexpr double c = 299792458.0;
constexpr double pi = 3.141592653589793;

void all_ok(bookkeeping_state_struct& s) {
  s = bookkeeping_state_struct{ok_status, ok_status, ok_status, ok_status,
                               ok_status, ok_status, ok_status, ok_status};
}

// An element as a previous bookkeeping run left it: old values equal to the
// values, every flag ok.
void as_booked(ele_struct& e) {
  e.old_value = e.value;
  all_ok(e.bookkeeping_state);
}

// Restores the switches of kesp_com that the tests change.
class Bookkeeper : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = kesp_com;
  }
  void TearDown() override {
    kesp_com = saved_;
    MessageCapture::TearDown();
  }

 private:
  kesp_common_struct saved_;
};

// A loose element of the key, stepped by DS_STEP so that no step choice is
// needed.
ele_struct make(int key, double length, double p0c_value = 0) {
  ele_struct e;
  e.key = key;
  e.value[l] = length;
  e.value[p0c] = p0c_value;
  e.value[ds_step] = 0.1;
  return e;
}

}  // namespace

// ---------------------------------------------------------------- bends

TEST_F(Bookkeeper, SbendGeometryFromLengthAndCurvature) {
  ele_struct e = make(sbend, 2);
  e.value[g] = 0.1;
  attribute_bookkeeper(e);
  // 20 sin(0.1) and 10 (1 - cos(0.1)).
  EXPECT_NEAR(e.value[angle], 0.2, 1e-16);
  EXPECT_NEAR(e.value[rho], 10, 1e-14);
  EXPECT_NEAR(e.value[l_chord], 1.996668332936563, 2e-15);
  EXPECT_NEAR(e.value[l_sagitta], 0.049958347219741794, 1e-16);

  e.value[g] = 0;
  attribute_bookkeeper(e);
  EXPECT_EQ(e.value[angle], 0);
  EXPECT_EQ(e.value[rho], 0);
  EXPECT_EQ(e.value[l_chord], 2);
  EXPECT_EQ(e.value[l_sagitta], 0);
}

TEST_F(Bookkeeper, BendFloorIsStaleOnlyWhenItsCurvatureMoves) {
  ele_struct e = make(sbend, 2);
  e.value[g] = 0.1;
  attribute_bookkeeper(e);
  as_booked(e);

  e.value[hgap] = 0.02;  // no bearing on the geometry
  e.bookkeeping_state.attributes = stale_status;
  attribute_bookkeeper(e);
  EXPECT_EQ(e.bookkeeping_state.floor_position, ok_status);

  e.value[g] = 0.1 + 2e-10;
  attribute_bookkeeper(e);
  EXPECT_EQ(e.bookkeeping_state.floor_position, stale_status);
  EXPECT_EQ(e.bookkeeping_state.attributes, ok_status);
  EXPECT_EQ(e.old_value, e.value);
}

// ------------------------------------------------------ field and strength

// The magic momentum of the antimuon: K1 = c / P0C x B1_GRADIENT.
TEST_F(Bookkeeper, AntimuonFieldMasterRoundTrip) {
  lat_struct lat;
  make_edit_line(lat, {{"Q1", quadrupole, 1}});
  lat.param.particle = sim_utils::antimuon;
  ele_struct& q = lat.ele[1];
  q.value[p0c] = 3094349662.748;
  q.value[ds_step] = 0.1;
  q.field_master = true;
  q.value[b1_gradient] = 1.25;
  attribute_bookkeeper(q);
  EXPECT_NEAR(q.value[k1], 0.0968838337 * 1.25, 1e-10);
  EXPECT_NEAR(q.value[k1] / 1.25, c / 3094349662.748, 1e-17);

  q.field_master = false;
  q.value[b1_gradient] = 0;
  attribute_bookkeeper(q, true);
  EXPECT_NEAR(q.value[b1_gradient], 1.25, 1.25e-15);
}

// At P0C = c a unit charge converts one to one.
TEST_F(Bookkeeper, FieldAndStrengthPairsOfEveryKey) {
  struct pair {
    int strength;
    int field;
  };
  struct row {
    int key;
    std::vector<pair> pairs;
  };
  const std::vector<row> rows = {
      {sbend, {{g, b_field}, {g_err, b_field_err}, {k1, b1_gradient}, {k2, b2_gradient}, {hkick, bl_hkick}}},
      {quadrupole, {{k1, b1_gradient}, {hkick, bl_hkick}, {vkick, bl_vkick}}},
      {sextupole, {{k2, b2_gradient}}},
      {octupole, {{k3, b3_gradient}}},
      {sol_quad, {{ks, bs_field}, {k1, b1_gradient}}},
      {solenoid, {{ks, bs_field}}},
      {sad_mult, {{ks, bs_field}}},
      {hkicker, {{kick, bl_kick}}},
      {vkicker, {{kick, bl_kick}}},
      {bend_sol_quad, {{g, b_field}, {k1, b1_gradient}, {ks, bs_field}}},
      {kicker, {{hkick, bl_hkick}, {vkick, bl_vkick}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("key " + std::to_string(r.key));
    ele_struct e = make(r.key, 1, c);
    e.value[num_steps] = 10;
    e.field_master = true;
    double f = 1;
    for (const pair& p : r.pairs) e.value[p.field] = f++;
    attribute_bookkeeper(e);
    f = 1;
    for (const pair& p : r.pairs) EXPECT_EQ(e.value[p.strength], f++) << p.strength;

    // Back from strengths at twice the momentum: fields double.
    e.field_master = false;
    e.value[p0c] = 2 * c;
    attribute_bookkeeper(e);
    f = 1;
    for (const pair& p : r.pairs) EXPECT_EQ(e.value[p.field], 2 * f++) << p.field;
  }
}

TEST_F(Bookkeeper, NoMomentumOrNoChargeGivesZero) {
  ele_struct e = make(quadrupole, 1);
  e.field_master = true;
  e.value[b1_gradient] = 3;
  e.value[k1] = 7;
  attribute_bookkeeper(e);
  EXPECT_EQ(e.value[k1], 0);

  lat_struct lat;
  make_edit_line(lat, {{"Q1", quadrupole, 1}});
  lat.param.particle = sim_utils::photon;
  ele_struct& q = lat.ele[1];
  q.value[p0c] = 1e9;
  q.value[ds_step] = 0.1;
  q.value[k1] = 2;
  q.value[b1_gradient] = 5;
  attribute_bookkeeper(q);
  EXPECT_EQ(q.value[b1_gradient], 0);
  EXPECT_EQ(q.value[k1], 2);
}

// Rbend has the same attributes as Sbend but nothing is converted.
TEST_F(Bookkeeper, RbendIsNotConverted) {
  ele_struct e = make(rbend, 1, c);
  e.field_master = true;
  e.value[b_field] = 0.5;
  attribute_bookkeeper(e);
  EXPECT_EQ(e.value[g], 0);
}

// ------------------------------------------------------ integration steps

TEST_F(Bookkeeper, StepCountsAndLengths) {
  struct row {
    const char* what;
    int key;
    double length;
    double p0c_value;
    double ds_step_in;
    double num_steps_in;
    double l_pole_in;
    double want_ds;
    double want_num;
  };
  const row rows[] = {
      {"quadrupole by step length", quadrupole, 0.5, 1e9, 0.1, 0, 0, 0.1, 5},
      {"quadrupole of no length", quadrupole, 0, 1e9, 0, 0, 0, 0.2, 1},
      {"quadrupole by step count", quadrupole, 2, 1e9, 0, 4, 0, 0.5, 4},
      {"negative step length", quadrupole, 2, 1e9, -1, 4, 0, 0.5, 4},
      {"drift: one step", drift, 3, 1e9, 0, 0, 0, 3, 1},
      {"backward drift", drift, -3, 1e9, 0, 0, 0, 3, 1},
      {"pipe: one step", pipe_k, 1.5, 1e9, 0, 0, 0, 1.5, 1},
      {"rf cavity: ten steps", rfcavity, 2, 1e9, 0, 0, 0, 0.2, 10},
      {"rf cavity of no length", rfcavity, 0, 1e9, 0, 0, 0, 0.2, 1},
      {"wiggler: a tenth of a pole", wiggler, 2, 1e9, 0, 0, 0.2, 0.02, 100},
      {"no reference momentum", quadrupole, 2, 0, 0, 0, 0, 0, 0},
      {"marker has no steps", marker, 0, 1e9, 0, 0, 0, 0, 0},
      {"sad multipole without eps scale", sad_mult, 2, 1e9, 0, 0, 0, 0.2, 10},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ele_struct e;
    e.key = r.key;
    e.value[l] = r.length;
    e.value[p0c] = r.p0c_value;
    e.value[ds_step] = r.ds_step_in;
    e.value[num_steps] = r.num_steps_in;
    e.value[l_pole] = r.l_pole_in;
    attribute_bookkeeper(e);
    EXPECT_NEAR(e.value[ds_step], r.want_ds, 1e-15);
    EXPECT_EQ(e.value[num_steps], r.want_num);
  }
}

TEST_F(Bookkeeper, StepChoiceFromTheOrbitTolerance) {
  ele_struct e;
  e.key = quadrupole;
  e.value[l] = 0.5;
  e.value[p0c] = 1e9;
  e.value[k1] = 2;
  attribute_bookkeeper(e);
  // The gradient's phase advance sqrt(2) 0.5 stands for the angle: the
  // sixth order's count a (0.017 / 1e-8)^(1/6) = 7.7 steps is the least
  // cost (7 of them a step; the fourth order's 3 x 45, the second's 2041).
  EXPECT_EQ(e.value[integrator_order], 6);
  EXPECT_EQ(e.value[num_steps], std::round(std::sqrt(2.0) * 0.5 * std::pow(0.017 / 1e-8, 1.0 / 6)));
  EXPECT_DOUBLE_EQ(e.value[ds_step], 0.5 / e.value[num_steps]);
}

TEST_F(Bookkeeper, SadMultipoleStepsFromItsKicks) {
  ele_struct e;
  e.key = sad_mult;
  e.value[l] = 1;
  e.value[p0c] = 1e9;
  e.value[eps_step_scale] = 1;
  e.a_pole.emplace();
  e.b_pole.emplace();
  (*e.b_pole)[2] = 1e4;
  multipole_array_t knl{}, tn{};
  int n_max = -1;
  multipole_ele_to_kt(e, true, n_max, knl, tn);
  attribute_bookkeeper(e);
  // eps = 6 * 0.005 = 0.03; the sextupole (n = 2) alone: floor(sqrt(|K2L| 0.05^(n-1) L / ((n-1)! eps))) + 1.
  const double want = std::min(std::floor(std::sqrt(std::abs(knl[2]) * 0.05 / 0.03)) + 1, 1000.0);
  EXPECT_EQ(e.value[num_steps], want);
  EXPECT_NEAR(e.value[ds_step], 1 / want, 1e-16);
}

// ------------------------------------------------------------- cavities

TEST_F(Bookkeeper, HardEdgeLengthOfStandingWaveCavities) {
  for (const int key : {lcavity, rfcavity}) {
    for (const double type : {1.0, 2.0}) {
      SCOPED_TRACE("key " + std::to_string(key) + ", type " + std::to_string(type));
      ele_struct e = make(key, 1.2);
      e.value[rf_frequency] = 1.3e9;
      e.value[cavity_type] = type;
      e.value[n_cell] = 9;
      attribute_bookkeeper(e);
      // Nine half wavelengths at 1.3 GHz; a travelling wave keeps its length.
      EXPECT_NEAR(e.value[l_hard_edge], type == 1 ? 9 * c / 2.6e9 : 1.2, 1e-15);
    }
  }
  ele_struct q = make(quadrupole, 0.7);
  attribute_bookkeeper(q);
  EXPECT_EQ(q.value[l_hard_edge], 0.7);
}

TEST_F(Bookkeeper, CavityVoltageAndGradient) {
  ele_struct lc = make(lcavity, 2);
  lc.value[gradient] = 1e7;
  lc.value[gradient_err] = 1e4;
  attribute_bookkeeper(lc);
  EXPECT_EQ(lc.value[voltage], 2e7);
  EXPECT_EQ(lc.value[voltage_err], 2e4);

  struct row {
    double length;
    double volt;
    double want;
  };
  for (const row& r : {row{2, 1e6, 5e5}, row{0, 1e6, 1e30}, row{2, 0, 0}}) {
    ele_struct rf = make(rfcavity, r.length);
    rf.value[voltage] = r.volt;
    rf.value[gradient] = 3;
    attribute_bookkeeper(rf);
    EXPECT_EQ(rf.value[gradient], r.want) << r.length << " " << r.volt;
  }
}

// A gun's voltage follows its gradient only when gradient or length moved.
TEST_F(Bookkeeper, CavityEnergySettingsMarkTheReferenceEnergy) {
  for (const int key : {lcavity, e_gun}) {
    ele_struct e = make(key, 2);
    e.value[gradient] = 1e6;
    attribute_bookkeeper(e);
    as_booked(e);
    e.value[gradient] = 2e6;
    attribute_bookkeeper(e);
    EXPECT_EQ(e.bookkeeping_state.ref_energy, stale_status) << key;
    EXPECT_EQ(e.value[voltage], 4e6) << key;

    as_booked(e);
    e.value[voltage] = 7;
    attribute_bookkeeper(e);
    EXPECT_EQ(e.value[voltage], key == e_gun ? 7 : 4e6) << key;
  }
}

TEST_F(Bookkeeper, RingCavityHarmonicFromTheRevolutionTime) {
  for (const bool closed_ring : {true, false}) {
    for (const bool master : {false, true}) {
      SCOPED_TRACE(std::string(closed_ring ? "closed" : "open") + (master ? ", field master" : ""));
      lat_struct lat;
      make_edit_line(lat, {{"RF", rfcavity, 1}, {"D", drift, 3}}, closed_ring ? closed : open_k);
      lat.ele[2].ref_time = 2e-6;
      ele_struct& rf = lat.ele[1];
      rf.value[p0c] = 1e9;
      rf.value[ds_step] = 0.1;
      rf.field_master = master;
      rf.value[rf_frequency] = 5e8;
      rf.value[harmon] = 400;
      attribute_bookkeeper(rf);
      if (!closed_ring) {
        EXPECT_EQ(rf.value[harmon], 400);
        EXPECT_EQ(rf.value[rf_frequency], 5e8);
      } else if (master) {
        EXPECT_DOUBLE_EQ(rf.value[rf_frequency], 2e8);
      } else {
        EXPECT_DOUBLE_EQ(rf.value[harmon], 1000);
      }
    }
  }
}

// ------------------------------------------------------- other keys

TEST_F(Bookkeeper, ElectrostaticSeparator) {
  ele_struct e = make(elseparator, 2, 1e9);
  e.field_master = true;
  e.value[e_field] = 1e6;
  e.value[gap] = 0.05;
  e.value[hkick] = 1;
  attribute_bookkeeper(e);
  EXPECT_EQ(e.value[hkick], 0);
  EXPECT_NEAR(e.value[vkick], 2e-3, 1e-18);
  EXPECT_DOUBLE_EQ(e.value[voltage], 5e4);

  e.field_master = false;
  e.value[hkick] = 3e-4;
  e.value[vkick] = 4e-4;
  attribute_bookkeeper(e);
  EXPECT_NEAR(e.value[e_field], 2.5e5, 1e-9);  // 5e-4 * 1e9 / 2
  EXPECT_NEAR(e.value[voltage], 1.25e4, 1e-10);

  e.value[l] = 0;
  attribute_bookkeeper(e);
  EXPECT_EQ(e.value[e_field], 0);
  EXPECT_EQ(e.value[voltage], 0);
}

TEST_F(Bookkeeper, BeamBeamStrength) {
  lat_struct lat;
  make_edit_line(lat, {{"BB", beambeam, 0}});
  lat.param.n_part = 1e10;
  ele_struct& bb = lat.ele[1];
  bb.value[p0c] = 5e9;
  bb.value[charge] = -1;
  bb.value[sig_x] = 1e-3;
  bb.value[sig_y] = 2e-3;
  attribute_bookkeeper(bb);
  EXPECT_EQ(bb.value[n_slice], 1);
  // 1e10 * 1.439964416e-9 / (2 pi 5e9 3e-3)
  EXPECT_NEAR(bb.value[bbi_constant], 14.39964416 / (2 * pi * 1.5e7), 1e-21);

  bb.value[charge] = 0;
  attribute_bookkeeper(bb);
  EXPECT_EQ(bb.value[bbi_constant], 0);
  EXPECT_EQ(captured(), "");
}

TEST(BookkeeperDeath, BeamBeamWithoutSizeStops) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        lat_struct lat;
        make_edit_line(lat, {{"BB", beambeam, 0}});
        lat.param.n_part = 1e10;
        ele_struct& bb = lat.ele[1];
        bb.value[p0c] = 5e9;
        bb.value[charge] = 1;
        bb.value[sig_x] = 1e-3;
        attribute_bookkeeper(bb);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "ZERO SIGMA IN BEAMBEAM ELEMENT!");
}

TEST_F(Bookkeeper, BeamBeamWithoutSizeGoesOnWithoutDividingByZero) {
  lat_struct lat;
  make_edit_line(lat, {{"BB", beambeam, 0}});
  lat.param.n_part = 1e10;
  ele_struct& bb = lat.ele[1];
  bb.value[p0c] = 5e9;
  bb.value[charge] = 1;
  bb.value[bbi_constant] = 7;
  attribute_bookkeeper(bb);
  EXPECT_EQ(bb.value[bbi_constant], 0);
  EXPECT_NE(captured().find("ZERO SIGMA IN BEAMBEAM ELEMENT!"), std::string::npos);
  // One sigma alone still gives a finite strength.
  bb.value[sig_y] = 3e-3;
  attribute_bookkeeper(bb);
  EXPECT_NEAR(bb.value[bbi_constant], -14.39964416 / (2 * pi * 1.5e7), 1e-21);
}

TEST_F(Bookkeeper, WigglerPolesAndStrength) {
  ele_struct w = make(wiggler, 2, c);
  w.value[l_pole] = 0.2;
  w.value[b_max] = 1.5;
  attribute_bookkeeper(w);
  EXPECT_NEAR(w.value[n_pole], 10, 1e-14);
  // One period is two poles: kz = 2 pi / (2 L_POLE) = pi N_POLE / L.
  EXPECT_NEAR(pi * w.value[n_pole] / w.value[l], 5 * pi, 1e-13);
  EXPECT_EQ(w.value[g_max], 1.5);
  EXPECT_EQ(w.value[k1], -1.125);

  w.value[p0c] = 0;
  w.value[l_pole] = 0;
  attribute_bookkeeper(w);
  EXPECT_EQ(w.value[g_max], 0);
  EXPECT_EQ(w.value[k1], 0);
  EXPECT_EQ(w.value[n_pole], 0);
}

TEST_F(Bookkeeper, FieldMapWigglerPeakField) {
  // One planar term: on axis B_y = 1.2 T cos(kz s), so the peak is 1.2 T
  // wherever the scan starts.
  ele_struct w = make(undulator, 2, c);
  w.field_calc = fieldmap;
  w.value[num_steps] = 7;
  w.cartesian_map.allocated = true;
  w.cartesian_map.v.emplace_back();
  auto& cm = w.cartesian_map.v.back();
  cm.ptr.reset(new cartesian_map_term_struct);
  cm.ptr->term.allocated = true;
  const double k = 2 * M_PI / 0.3;
  cm.ptr->term.v = {cartesian_map_term1_struct{1.2, 0, k, k, 0, 0, 0.4, family_y, hyper_y}};
  attribute_bookkeeper(w);
  EXPECT_NEAR(w.value[b_max], 1.2, 1e-6);
  EXPECT_NEAR(w.value[g_max], sim_utils::c_light * 1.2 / c, 1e-6 * sim_utils::c_light / c);
  unlink_fieldmap(&w.cartesian_map);
}

// The exit lies along the downstream axis W e_z, and the length is the
// offset projected on it.
TEST_F(Bookkeeper, PatchLengthAlongTheExitAxis) {
  struct row {
    double x_pitch_in, y_pitch_in, tilt_in, dir;
    double want;
  };
  const row rows[] = {
      {0, 0, 0.7, 1, 2},
      {0.3, 0, 0, 1, std::sin(0.3) * 0.5 + std::cos(0.3) * 2},
      {0, 0.4, 0, 1, std::sin(0.4) * -0.25 + std::cos(0.4) * 2},
      {0.3, 0, 0, -1, -(std::sin(0.3) * 0.5 + std::cos(0.3) * 2)},
  };
  for (const row& r : rows) {
    ele_struct p;
    p.key = patch;
    p.value[x_offset] = 0.5;
    p.value[y_offset] = -0.25;
    p.value[z_offset] = 2;
    p.value[x_pitch] = r.x_pitch_in;
    p.value[y_pitch] = r.y_pitch_in;
    p.value[tilt] = r.tilt_in;
    p.value[downstream_ele_dir] = r.dir;
    attribute_bookkeeper(p);
    EXPECT_NEAR(p.value[l], r.want, 1e-15) << r.x_pitch_in << " " << r.y_pitch_in << " " << r.dir;
  }
}

// Every key with a surface knows whether it is curved, so that none is
// tracked flat by mistake.
TEST_F(Bookkeeper, SurfaceCurvatureFlag) {
  for (const int key : {mirror, diffraction_plate, sample, detector}) {
    struct row {
      int which;  // 0 none, 1 polynomial, 2 spherical, 3 elliptical
      bool want;
    };
    for (const row& r : {row{0, false}, row{1, true}, row{2, true}, row{3, true}}) {
      ele_struct e;
      e.key = key;
      e.photon = std::make_unique<photon_element_struct>();
      e.photon->surface.has_curvature = !r.want;
      if (r.which == 1) e.photon->surface.curvature_xy[6][0] = 1e-3;
      if (r.which == 2) e.photon->surface.spherical_curvature = 0.5;
      if (r.which == 3) e.photon->surface.elliptical_curvature[2] = -0.5;
      attribute_bookkeeper(e);
      EXPECT_EQ(e.photon->surface.has_curvature, r.want) << key << " " << r.which;
    }
  }
}

TEST_F(Bookkeeper, CrystalAndMultilayerParameters) {
  for (const int key : {crystal, multilayer_mirror}) {
    ele_struct e;
    e.key = key;
    e.photon = std::make_unique<photon_element_struct>();
    e.photon->surface.curvature_xy[0][2] = 1e-3;
    attribute_bookkeeper(e);
    EXPECT_TRUE(e.photon->surface.has_curvature);
  }
}

// ------------------------------------------------- orientation and lords

TEST_F(Bookkeeper, TotalOrientationFollowsTheElementsOwn) {
  lat_struct lat;
  make_edit_line(lat, {{"B1", sbend, 1}, {"Q2", quadrupole, 1}, {"Q3", quadrupole, 1}});
  const int gird = add_lord(lat, "GIRD", girder, girder_lord);
  attach(lat, gird, 3, free_k);
  const int mp = add_lord(lat, "MP", quadrupole, multipass_lord);
  attach(lat, mp, 2, multipass_slave);
  const std::array<int, 7> own = {x_offset, y_offset, z_offset, x_pitch, y_pitch, roll, ref_tilt};
  const std::array<int, 7> tot = {x_offset_tot, y_offset_tot, z_offset_tot, x_pitch_tot,
                                  y_pitch_tot,  roll_tot,     ref_tilt_tot};
  const std::array<double, 7> vals = {1e-3, 2e-3, 3e-3, 4e-3, 5e-3, 6e-3, 7e-3};
  for (int i = 1; i <= 3; ++i) {
    ele_struct& e = lat.ele[static_cast<std::size_t>(i)];
    for (std::size_t k = 0; k < own.size(); ++k) e.value[own[k]] = vals[k];
    attribute_bookkeeper(e);
  }
  const ele_struct& b1 = lat.ele[1];
  for (std::size_t k = 0; k < tot.size(); ++k) EXPECT_EQ(b1.value[tot[k]], vals[k]) << tot[k];
  // A quadrupole has no reference tilt; the girder's slave and the pass get
  // theirs from their lords.
  EXPECT_EQ(lat.ele[2].value[x_offset_tot], 0);
  EXPECT_EQ(lat.ele[3].value[x_offset_tot], 0);
  EXPECT_EQ(lat.ele[3].value[tilt_tot], 0);
}

// A change of a super lord's length lands in its last slave; another lord
// over that slave grows with it.
TEST_F(Bookkeeper, SuperLordLengthGoesToItsLastSlave) {
  lat_struct lat;
  make_edit_line(lat, {{"D1", drift, 1}, {"Q2", quadrupole, 1}, {"Q3", quadrupole, 1}});
  const int sq = add_super_lord(lat, "SQ", quadrupole, {2, 3});
  const int s3 = add_super_lord(lat, "S3", solenoid, {3});
  ele_struct& lord = lat.ele[static_cast<std::size_t>(sq)];
  as_booked(lord);
  lord.value[l] = 2.5;
  lord.value[lord_pad1] = 0.25;
  lord.value[lord_pad2] = 0.5;
  attribute_bookkeeper(lord);
  EXPECT_EQ(lat.ele[3].value[l], 2.25);  // 2.5 + 0.75 - 1
  EXPECT_EQ(lat.ele[static_cast<std::size_t>(s3)].value[l], 2.25);
  EXPECT_EQ(lat.ele[2].value[l], 1);
  EXPECT_EQ(lord.value[l], 2.5);
}

TEST_F(Bookkeeper, ControllersAreOnlyMarkedDone) {
  for (const int key : {group, overlay, hybrid}) {
    ele_struct e;
    e.key = key;
    all_ok(e.bookkeeping_state);
    e.bookkeeping_state.attributes = stale_status;
    e.value[l] = 3;
    attribute_bookkeeper(e, true);
    EXPECT_EQ(e.bookkeeping_state.attributes, ok_status);
    EXPECT_EQ(e.bookkeeping_state.vok, ok_status);
    EXPECT_EQ(e.old_value[l], 0);
  }
}

TEST_F(Bookkeeper, TaylorElementOnlyStoresItsValues) {
  ele_struct e;
  e.key = taylor;
  e.value[l] = 3;
  e.value[num_steps] = 0;
  e.value[p0c] = 1e9;
  attribute_bookkeeper(e);
  EXPECT_EQ(e.old_value, e.value);
  EXPECT_EQ(e.value[num_steps], 0);
  EXPECT_EQ(e.bookkeeping_state.attributes, ok_status);
}

// ---------------------------------------------------- change detection

TEST_F(Bookkeeper, UnchangedElementReturnsAtOnce) {
  ele_struct e = make(quadrupole, 1, 1e9);
  attribute_bookkeeper(e);
  EXPECT_EQ(e.old_value, e.value);
  all_ok(e.bookkeeping_state);
  attribute_bookkeeper(e);
  EXPECT_EQ(e.bookkeeping_state.vok, ok_status);

  // Forced: the run goes through but nothing changed, so nothing is marked.
  attribute_bookkeeper(e, true);
  EXPECT_EQ(e.bookkeeping_state.vok, stale_status);
  EXPECT_EQ(e.bookkeeping_state.mat6, ok_status);

  // A changed aperture needs no bookkeeping.
  all_ok(e.bookkeeping_state);
  e.value[x1_limit] = 0.05;
  attribute_bookkeeper(e);
  EXPECT_EQ(e.bookkeeping_state.vok, ok_status);
  EXPECT_EQ(e.old_value[x1_limit], 0);
}

// The radiation kick's cached curvature factors go stale with any change,
// and only then.
TEST_F(Bookkeeper, ChangeMarksTheRadiationCacheStale) {
  ele_struct e = make(quadrupole, 1, 1e9);
  attribute_bookkeeper(e);
  e.rad_int_cache = std::make_unique<rad_int_ele_cache_struct>();
  e.rad_int_cache->stale = false;
  attribute_bookkeeper(e, true);
  EXPECT_FALSE(e.rad_int_cache->stale);
  e.value[k1] = 0.3;
  e.bookkeeping_state.attributes = stale_status;
  attribute_bookkeeper(e);
  EXPECT_TRUE(e.rad_int_cache->stale);
}

TEST_F(Bookkeeper, ChangedValuesMarkTheirGroups) {
  ele_struct e = make(quadrupole, 1, 1e9);
  attribute_bookkeeper(e);
  all_ok(e.bookkeeping_state);
  e.value[l] = 1.5;
  e.bookkeeping_state.attributes = stale_status;
  attribute_bookkeeper(e);
  const bookkeeping_state_struct& s = e.bookkeeping_state;
  EXPECT_EQ(s.attributes, ok_status);
  EXPECT_EQ(s.s_position, stale_status);
  EXPECT_EQ(s.floor_position, stale_status);
  EXPECT_EQ(s.ref_energy, stale_status);
  EXPECT_EQ(s.mat6, stale_status);
  EXPECT_EQ(s.rad_int, stale_status);
  EXPECT_EQ(e.value[num_steps], 15);
  EXPECT_EQ(e.value[l_hard_edge], 1.5);
  EXPECT_EQ(e.old_value, e.value);

  // A new tracking method changes the check sum.
  all_ok(e.bookkeeping_state);
  e.tracking_method = runge_kutta;
  attribute_bookkeeper(e);
  EXPECT_EQ(s.mat6, stale_status);
  EXPECT_EQ(s.floor_position, ok_status);
  EXPECT_EQ(e.old_value[check_sum], runge_kutta + 1);
}

// The reference momentum counts as changed only beyond the tracking
// tolerance plus a milli-electronvolt.
TEST_F(Bookkeeper, SmallMomentumChangeIsNoChange) {
  for (const double dp : {5e-4, 0.05}) {
    lat_struct lat;
    make_edit_line(lat, {{"D1", drift, 1}});
    ele_struct& d = lat.ele[1];
    d.value[p0c] = 1e3;
    attribute_bookkeeper(d);
    as_booked(d);
    d.value[p0c] = 1e3 + dp;
    attribute_bookkeeper(d);
    EXPECT_EQ(d.bookkeeping_state.ref_energy, dp > 0.01 ? stale_status : ok_status) << dp;
    EXPECT_EQ(d.old_value[p0c], 1e3 + dp);
  }
}

TEST_F(Bookkeeper, WithoutAutoBookkeepingOnlyStaleElementsRun) {
  kesp_com.auto_bookkeeper = false;
  ele_struct e = make(sbend, 2);
  e.value[g] = 0.1;
  attribute_bookkeeper(e);
  EXPECT_NEAR(e.value[angle], 0.2, 1e-16);
  all_ok(e.bookkeeping_state);

  e.value[l] = 3;
  attribute_bookkeeper(e);
  EXPECT_NEAR(e.value[angle], 0.2, 1e-16);

  e.bookkeeping_state.attributes = stale_status;
  attribute_bookkeeper(e);
  EXPECT_NEAR(e.value[angle], 0.3, 1e-15);
  EXPECT_EQ(e.bookkeeping_state.s_position, stale_status);
  EXPECT_EQ(e.bookkeeping_state.attributes, ok_status);
}

// An offset of an element whose map includes none keeps the map: from now
// on the map excludes offsets, on the element and on its multipass lord.
TEST_F(Bookkeeper, OffsetAloneKeepsTheTaylorMap) {
  lat_struct lat;
  make_edit_line(lat, {{"Q1", quadrupole, 1}});
  const int mp = add_lord(lat, "MP", quadrupole, multipass_lord);
  attach(lat, mp, 1, multipass_slave);
  ele_struct& q = lat.ele[1];
  q.value[ds_step] = 0.1;
  attribute_bookkeeper(q);
  as_booked(q);
  q.taylor[0].term.v.resize(1);
  q.taylor[0].term.allocated = true;

  q.value[x_offset] = 1e-3;
  attribute_bookkeeper(q);
  EXPECT_TRUE(q.taylor[0].term.allocated);
  EXPECT_FALSE(q.taylor_map_includes_offsets);
  EXPECT_FALSE(lat.ele[static_cast<std::size_t>(mp)].taylor_map_includes_offsets);
  const std::vector<std::string> want = {
      "[INFO] attribute_bookkeeper:",
      "    Note: kesp_com%conserve_taylor_maps = True (this is the default)",
      "    But: Element has just been offset: Q1",
      "    To conserve the element's Taylor map, I will set ele%taylor_map_includes_offsets = False."};
  EXPECT_EQ(lines(), want);
}

TEST_F(Bookkeeper, OffsetOfAnOffsetElementFreesTheTaylorMap) {
  ele_struct q = make(quadrupole, 1);
  q.value[y_offset] = 1e-3;
  attribute_bookkeeper(q);
  as_booked(q);
  q.taylor[0].term.v.resize(1);
  q.taylor[0].term.allocated = true;
  q.value[x_offset] = 1e-3;
  attribute_bookkeeper(q);
  EXPECT_FALSE(q.taylor[0].term.allocated);
}

// --------------------------------------------------- the two predicates

TEST(EleValueHasChanged, TolerancePerSlotAndEveryOldValueUpdated) {
  ele_struct e;
  e.value[k1] = 1 + 1e-9;
  e.old_value[k1] = 1;
  e.value[k2] = 5;
  e.old_value[k2] = 4;
  const std::array<int, 2> list = {k1, k2};
  EXPECT_FALSE(ele_value_has_changed(e, std::array<int, 1>{k1}, std::array<double, 1>{2e-9}, false));
  EXPECT_TRUE(ele_value_has_changed(e, std::array<int, 1>{k1}, std::array<double, 1>{5e-10}, false));
  // The relative part: 1e-14 (|a| + |b|).
  e.value[k3] = 1e6 + 1e-8;
  e.old_value[k3] = 1e6;
  EXPECT_FALSE(ele_value_has_changed(e, std::array<int, 1>{k3}, std::array<double, 1>{0}, false));

  EXPECT_TRUE(ele_value_has_changed(e, list, std::array<double, 2>{0, 0}, true));
  EXPECT_EQ(e.old_value[k1], e.value[k1]);
  EXPECT_EQ(e.old_value[k2], 5);
  EXPECT_FALSE(ele_value_has_changed(e, list, std::array<double, 2>{0, 0}, false));
}

TEST(EquivalentTaylorAttributes, WhatAMapDependsOn) {
  const auto quad = [] {
    ele_struct e;
    e.key = quadrupole;
    e.value[l] = 1;
    e.value[k1] = 0.5;
    return e;
  };
  ele_struct a = quad();
  ele_struct b = quad();
  EXPECT_TRUE(equivalent_taylor_attributes(a, b));

  b.value[x_offset] = 1e-3;
  EXPECT_FALSE(equivalent_taylor_attributes(a, b));
  a.taylor_map_includes_offsets = false;
  b.taylor_map_includes_offsets = false;
  EXPECT_TRUE(equivalent_taylor_attributes(a, b));

  b.value[delta_ref_time] = 1e-9;
  b.value[ref_time_start] = 1e-9;
  EXPECT_TRUE(equivalent_taylor_attributes(a, b));
  b.value[k1] = 0.6;
  EXPECT_FALSE(equivalent_taylor_attributes(a, b));

  ele_struct c = quad();
  c.value[integrator_order] = 4;
  EXPECT_FALSE(equivalent_taylor_attributes(quad(), c));
  ele_struct d = quad();
  d.sub_key = 1;
  EXPECT_FALSE(equivalent_taylor_attributes(quad(), d));
  ele_struct t = quad();
  t.key = taylor;
  ele_struct t2 = quad();
  t2.key = taylor;
  EXPECT_FALSE(equivalent_taylor_attributes(t, t2));
  ele_struct m = quad();
  m.cartesian_map.allocated = true;
  EXPECT_FALSE(equivalent_taylor_attributes(quad(), m));
}

TEST(EquivalentTaylorAttributes, FieldMapWigglerIgnoresItsPeakField) {
  for (const int calc : {fieldmap, planar_model}) {
    ele_struct a;
    a.key = wiggler;
    a.field_calc = calc;
    ele_struct b;
    b.key = wiggler;
    b.field_calc = calc;
    b.value[b_max] = 1;
    b.value[g_max] = 2;
    b.value[k1] = -2;
    EXPECT_EQ(equivalent_taylor_attributes(a, b), calc == fieldmap);
  }
}
