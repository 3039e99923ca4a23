#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "kesp/code/valid_methods.hpp"
#include "lattice_fixtures_edit.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

constexpr int no_species = sim_utils::not_set_species;
constexpr int unset_int = -987654;

// Method names as the method tables spell them.
const std::map<std::string, int> method_code = {
    {"Kesp_Standard", 1}, {"Symp_Lie_VOK", 2}, {"Runge_Kutta", 3}, {"Linear", 4},  {"Tracking", 5},
    {"Symp_Map", 6},      {"Custom", 7},       {"Taylor", 8},      {"Symp_Lie_Kesp", 10},
    {"Static", 11},       {"Boris", 12},       {"MAD", 14},        {"Time_Runge_Kutta", 15}};

std::vector<int> codes(const std::string& names) {
  std::vector<int> out;
  std::istringstream in(names);
  std::string name;
  while (in >> name) out.push_back(method_code.at(name));
  return out;
}

ele_struct make_ele(int key, int field_calc = kesp_standard) {
  ele_struct e;
  e.key = key;
  e.field_calc = field_calc;
  return e;
}

struct method_row {
  std::vector<int> keys;
  int field_calc;
  int species;
  const char* valid;
};

// Every method code 0..15 against the row: the listed ones are valid, the
// rest are not.
template <class F>
void check_rows(const std::vector<method_row>& rows, F&& valid) {
  for (const method_row& row : rows) {
    const std::vector<int> listed = codes(row.valid);
    for (int key : row.keys) {
      const ele_struct e = make_ele(key, row.field_calc);
      for (int m = 0; m <= 15; ++m) {
        const bool expected = std::find(listed.begin(), listed.end(), m) != listed.end();
        EXPECT_EQ(valid(e, row.species, m), expected)
            << "key " << key << " field_calc " << row.field_calc << " species " << row.species << " method " << m;
      }
    }
  }
}

class ValidMethods : public test_support::MessageCapture {};

}  // namespace

TEST_F(ValidMethods, TrackingMethodsByKey) {
  const int e = sim_utils::electron;
  const std::vector<method_row> rows = {
      {{drift, sextupole, rfcavity, elseparator}, kesp_standard, e,
       "Kesp_Standard Symp_Lie_VOK Runge_Kutta Linear Symp_Map Custom Taylor Boris MAD Time_Runge_Kutta"},
      {{sbend, rbend}, kesp_standard, e,
       "Kesp_Standard Symp_Lie_VOK Runge_Kutta Linear Symp_Map Custom Taylor MAD Time_Runge_Kutta"},
      {{quadrupole, solenoid}, kesp_standard, e,
       "Kesp_Standard Symp_Lie_VOK Runge_Kutta Linear Symp_Map Custom Taylor Symp_Lie_Kesp Boris MAD "
       "Time_Runge_Kutta"},
      {{sol_quad}, kesp_standard, e,
       "Kesp_Standard Symp_Lie_VOK Runge_Kutta Linear Symp_Map Custom Taylor Symp_Lie_Kesp Boris Time_Runge_Kutta"},
      {{kicker, octupole, lcavity, monitor, instrument, hkicker, vkicker, rcollimator, ecollimator, pipe_k},
       kesp_standard, e,
       "Kesp_Standard Symp_Lie_VOK Runge_Kutta Linear Symp_Map Custom Taylor Boris Time_Runge_Kutta"},
      {{marker, multipole, ab_multipole, detector, sad_mult}, kesp_standard, e,
       "Kesp_Standard Symp_Lie_VOK Linear Symp_Map Custom Taylor"},
      {{wiggler, undulator}, fieldmap, e,
       "Symp_Lie_VOK Runge_Kutta Linear Symp_Map Custom Taylor Symp_Lie_Kesp Boris Time_Runge_Kutta"},
      {{wiggler, undulator}, unset_int, e,
       "Symp_Lie_VOK Runge_Kutta Linear Symp_Map Custom Taylor Symp_Lie_Kesp Boris Time_Runge_Kutta"},
      {{wiggler, undulator}, planar_model, e,
       "Kesp_Standard Symp_Lie_VOK Runge_Kutta Linear Symp_Map Custom Taylor Symp_Lie_Kesp Time_Runge_Kutta"},
      {{wiggler, undulator}, helical_model, e,
       "Kesp_Standard Runge_Kutta Linear Custom Symp_Lie_Kesp Time_Runge_Kutta"},
      {{wiggler, undulator}, kesp_standard, e, ""},
      {{patch}, kesp_standard, e, "Kesp_Standard Symp_Lie_VOK Runge_Kutta Custom Taylor Time_Runge_Kutta"},
      {{em_field}, kesp_standard, e, "Symp_Lie_VOK Runge_Kutta Symp_Map Custom Taylor Boris Time_Runge_Kutta"},
      {{ac_kicker}, kesp_standard, e, "Kesp_Standard Runge_Kutta Linear Custom Boris Time_Runge_Kutta"},
      {{taylor}, kesp_standard, e, "Symp_Lie_VOK Linear Custom Taylor"},
      {{beambeam, photon_fork, fork_k}, kesp_standard, e, "Kesp_Standard Linear Custom"},
      {{match}, kesp_standard, e, "Kesp_Standard Custom Taylor"},
      {{floor_shift, mask}, kesp_standard, e, "Kesp_Standard Custom"},
      {{mirror, crystal, capillary, multilayer_mirror, fiducial}, kesp_standard, no_species, "Kesp_Standard Custom"},
      {{mirror, crystal, capillary, multilayer_mirror, fiducial}, kesp_standard, e, ""},
      // The standard body tracks photons alone through these.
      {{diffraction_plate, photon_init, sample}, kesp_standard, no_species, "Kesp_Standard Custom"},
      {{diffraction_plate, photon_init, sample}, kesp_standard, e, ""},
      {{hybrid}, kesp_standard, e, "Linear Taylor"},
      {{bend_sol_quad}, kesp_standard, e, "Custom Symp_Lie_Kesp"},
      {{e_gun}, kesp_standard, e, "Custom Time_Runge_Kutta"},
      {{custom}, kesp_standard, e, "Custom"},
      // Photons: a few keys with the standard or a custom method only.
      {{drift, photon_fork, fork_k, mirror, crystal, capillary, multilayer_mirror}, kesp_standard,
       sim_utils::photon, "Kesp_Standard Custom"},
      {{quadrupole, sbend, fiducial, group, lens}, kesp_standard, sim_utils::photon, ""},
  };
  check_rows(rows, [](const ele_struct& ele, int species, int m) {
    // A fixed-step variant is valid exactly where its base method is: here it
    // shows as valid only when the two disagree.
    if (m == fixed_step_runge_kutta || m == fixed_step_time_runge_kutta) {
      const int base = m == fixed_step_runge_kutta ? runge_kutta : time_runge_kutta;
      return valid_tracking_method(ele, species, m) != valid_tracking_method(ele, species, base);
    }
    return valid_tracking_method(ele, species, m);
  });
}

TEST_F(ValidMethods, FixedStepVariantsFollowTheirBaseMethod) {
  const int e = sim_utils::electron;
  EXPECT_TRUE(valid_tracking_method(make_ele(quadrupole), e, fixed_step_runge_kutta));
  EXPECT_TRUE(valid_tracking_method(make_ele(e_gun), e, fixed_step_time_runge_kutta));
  EXPECT_FALSE(valid_tracking_method(make_ele(e_gun), e, fixed_step_runge_kutta));
  EXPECT_FALSE(valid_tracking_method(make_ele(sbend), e, symp_lie_kesp));
  // A wiggler changes its methods with its field model.
  ele_struct w = make_ele(wiggler, planar_model);
  EXPECT_TRUE(valid_tracking_method(w, e, kesp_standard));
  w.field_calc = fieldmap;
  EXPECT_FALSE(valid_tracking_method(w, e, kesp_standard));
  // Codes no table knows are simply not valid.
  EXPECT_FALSE(valid_tracking_method(make_ele(drift), e, unset_int));
  EXPECT_FALSE(valid_mat6_calc_method(make_ele(drift), e, 99));
  EXPECT_FALSE(valid_spin_tracking_method(make_ele(drift), -1));
}

TEST_F(ValidMethods, TransferMatrixMethodsByKey) {
  const int e = sim_utils::positron;
  const std::vector<method_row> rows = {
      {{drift, sbend, rbend, sextupole, rfcavity, elseparator}, kesp_standard, e,
       "Kesp_Standard Symp_Lie_VOK Tracking Custom Taylor Static MAD"},
      {{quadrupole, solenoid}, kesp_standard, e,
       "Kesp_Standard Symp_Lie_VOK Tracking Custom Taylor Symp_Lie_Kesp Static MAD"},
      {{sol_quad}, kesp_standard, e, "Kesp_Standard Symp_Lie_VOK Tracking Custom Taylor Symp_Lie_Kesp Static"},
      {{marker, kicker, octupole, multipole, ab_multipole, lcavity, monitor, instrument, hkicker, vkicker,
        rcollimator, ecollimator, pipe_k, detector, sad_mult},
       kesp_standard, e, "Kesp_Standard Symp_Lie_VOK Tracking Custom Taylor Static"},
      {{wiggler, undulator}, fieldmap, e, "Symp_Lie_VOK Tracking Custom Taylor Symp_Lie_Kesp Static"},
      {{wiggler, undulator}, unset_int, e, "Symp_Lie_VOK Tracking Custom Taylor Symp_Lie_Kesp Static"},
      {{wiggler, undulator}, planar_model, e,
       "Kesp_Standard Symp_Lie_VOK Tracking Custom Taylor Symp_Lie_Kesp Static"},
      {{wiggler, undulator}, helical_model, e, "Kesp_Standard Tracking Custom Symp_Lie_Kesp Static"},
      {{wiggler, undulator}, no_field, e, ""},
      {{patch}, kesp_standard, e, "Kesp_Standard Symp_Lie_VOK Tracking Custom Static"},
      {{em_field}, kesp_standard, e, "Symp_Lie_VOK Tracking Custom Taylor Static"},
      {{taylor}, kesp_standard, e, "Symp_Lie_VOK Custom Taylor Static"},
      {{beambeam, match, photon_fork, fork_k, floor_shift, fiducial, diffraction_plate, photon_init, sample, mask},
       kesp_standard, e, "Kesp_Standard Tracking Custom Static"},
      {{mirror, crystal, capillary, multilayer_mirror}, kesp_standard, no_species,
       "Kesp_Standard Tracking Custom Static"},
      {{mirror, crystal, capillary, multilayer_mirror}, kesp_standard, e, ""},
      {{bend_sol_quad}, kesp_standard, e, "Tracking Custom Symp_Lie_Kesp Static"},
      {{custom, e_gun, ac_kicker}, kesp_standard, e, "Tracking Custom Static"},
      {{hybrid}, kesp_standard, e, "Taylor Static"},
      {{drift, photon_fork, fork_k, mirror, crystal, capillary, multilayer_mirror}, kesp_standard,
       sim_utils::photon, "Kesp_Standard Tracking Custom Static"},
      {{quadrupole, fiducial, overlay}, kesp_standard, sim_utils::photon, ""},
  };
  check_rows(rows, [](const ele_struct& ele, int species, int m) { return valid_mat6_calc_method(ele, species, m); });
}

TEST_F(ValidMethods, SpinTrackingMethodsByKey) {
  const std::vector<method_row> rows = {
      {{custom, ab_multipole, ac_kicker}, kesp_standard, 0, "Tracking Custom"},
      {{patch, sad_mult}, kesp_standard, 0, "Symp_Lie_VOK Custom"},
      {{taylor, hybrid, mirror, crystal, capillary, multilayer_mirror}, kesp_standard, 0, ""},
      {{drift, quadrupole, sbend, wiggler, em_field, group, lens}, kesp_standard, 0, "Symp_Lie_VOK Tracking Custom"},
      {{e_gun, bend_sol_quad, photon_fork, floor_shift}, kesp_standard, 0, "Symp_Lie_VOK Tracking Custom"},
      {{wiggler, undulator}, planar_model, 0, "Symp_Lie_VOK Tracking Custom"},
      // Kinds the Taylor library has no body of: their spin cannot be tracked there.
      {{beambeam, diffraction_plate, photon_init, sample, mask}, kesp_standard, 0, "Tracking Custom"},
      {{wiggler, undulator}, helical_model, 0, "Tracking Custom"},
  };
  check_rows(rows, [](const ele_struct& ele, int, int m) { return valid_spin_tracking_method(ele, m); });
}

TEST_F(ValidMethods, KeysThatAreNeverTrackedGiveFalseWithoutTheErrorStop) {
  for (int key : {group, overlay, bend_sol_, def_mad_beam, def_parameter, null_ele, beginning_ele, line_ele, girder,
                  def_beam_start, lens, 0, 60}) {
    EXPECT_FALSE(valid_tracking_method(make_ele(key), sim_utils::electron, kesp_standard)) << key;
    EXPECT_FALSE(valid_mat6_calc_method(make_ele(key), no_species, kesp_standard)) << key;
  }
  EXPECT_TRUE(lines().empty());
}

TEST(ValidMethodsDeath, KeysThatAreNeverTrackedStopTheRun) {
  EXPECT_DEATH(
      {
        dup2(2, 1);
        valid_tracking_method(make_ele(girder), sim_utils::electron, kesp_standard);
      },
      "ERR_EXIT");
  EXPECT_DEATH(
      {
        dup2(2, 1);
        valid_mat6_calc_method(make_ele(lens), sim_utils::electron, custom);
      },
      "ERR_EXIT");
}

// ------------------------------------------------------------- kicks and offsets

TEST_F(ValidMethods, ZeroEleKicksClearsTheKeysKickAttributes) {
  ele_struct q = make_ele(quadrupole);
  q.value[k1] = 0.5;
  for (int ix : {hkick, vkick, bl_hkick, bl_vkick}) q.value[ix] = 1e-3;
  EXPECT_TRUE(ele_has_nonzero_kick(q));
  zero_ele_kicks(q);
  for (int ix : {hkick, vkick, bl_hkick, bl_vkick}) EXPECT_EQ(q.value[ix], 0) << ix;
  EXPECT_EQ(q.value[k1], 0.5);
  EXPECT_FALSE(ele_has_nonzero_kick(q));

  ele_struct h = make_ele(hkicker);
  h.value[kick] = 2e-3;
  h.value[bl_kick] = 1e-3;
  h.value[l] = 0.2;
  EXPECT_TRUE(ele_has_nonzero_kick(h));
  zero_ele_kicks(h);
  EXPECT_EQ(h.value[kick], 0);
  EXPECT_EQ(h.value[bl_kick], 0);
  EXPECT_EQ(h.value[l], 0.2);
  EXPECT_FALSE(ele_has_nonzero_kick(h));

  ele_struct rf = make_ele(rfcavity);
  rf.value[coupler_strength] = 0.1;
  EXPECT_TRUE(ele_has_nonzero_kick(rf));
  zero_ele_kicks(rf);
  EXPECT_EQ(rf.value[coupler_strength], 0);
  EXPECT_FALSE(ele_has_nonzero_kick(rf));

  // Only the integrated kicks count; a Marker has none.
  ele_struct only_hkick = make_ele(sbend);
  only_hkick.value[hkick] = 1e-3;
  EXPECT_FALSE(ele_has_nonzero_kick(only_hkick));
  ele_struct marker_ele = make_ele(marker);
  marker_ele.value[bl_hkick] = 1;  // not a marker attribute
  EXPECT_FALSE(ele_has_nonzero_kick(marker_ele));
}

TEST_F(ValidMethods, ZeroEleOffsetsClearsMisalignmentsOfKeysThatHaveThem) {
  const std::vector<int> cleared = {x_pitch,     y_pitch,     x_offset,     y_offset,     z_offset,
                                    x_pitch_tot, y_pitch_tot, x_offset_tot, y_offset_tot, z_offset_tot,
                                    tilt,        tilt_tot};
  ele_struct b = make_ele(sbend);
  for (int ix : cleared) b.value[ix] = 0.01;
  b.value[ref_tilt] = 0.02;
  b.value[ref_tilt_tot] = 0.02;
  b.value[angle] = 0.1;
  EXPECT_TRUE(ele_has_offset(b));
  zero_ele_offsets(b);
  for (int ix : cleared) EXPECT_EQ(b.value[ix], 0) << ix;
  EXPECT_EQ(b.value[ref_tilt], 0);
  EXPECT_EQ(b.value[ref_tilt_tot], 0);
  EXPECT_EQ(b.value[angle], 0.1);
  EXPECT_FALSE(ele_has_offset(b));

  // A quadrupole has no reference tilt: its slot 3 is left alone.
  ele_struct q = make_ele(quadrupole);
  q.value[3] = 0.7;
  q.value[x_offset_tot] = 1e-3;
  zero_ele_offsets(q);
  EXPECT_EQ(q.value[3], 0.7);
  EXPECT_EQ(q.value[x_offset_tot], 0);

  // Match has no orientation attributes: nothing changes.
  ele_struct m = make_ele(match);
  for (int ix : cleared) m.value[ix] = 0.5;
  const auto before = m.value;
  zero_ele_offsets(m);
  EXPECT_EQ(m.value, before);
  EXPECT_FALSE(ele_has_offset(m));
}

TEST_F(ValidMethods, EleHasOffsetReadsOnlyTheTotals) {
  struct offset_case {
    int key;
    int slot;
    bool has_offset;
  };
  const offset_case cases[] = {
      {quadrupole, x_offset, false},  // totals not yet computed
      {quadrupole, tilt, false},
      {quadrupole, x_offset_tot, true},
      {quadrupole, y_offset_tot, true},
      {quadrupole, z_offset_tot, true},
      {quadrupole, x_pitch_tot, true},
      {quadrupole, y_pitch_tot, true},
      {quadrupole, tilt_tot, true},
      {sbend, ref_tilt_tot, true},
      {crystal, ref_tilt_tot, true},
      {quadrupole, ref_tilt_tot, false},  // slot 61 is no reference tilt of a quadrupole
      {fiducial, x_offset_tot, false},    // no orientation attributes
  };
  for (const offset_case& c : cases) {
    ele_struct e = make_ele(c.key);
    e.value[c.slot] = 1e-4;
    EXPECT_EQ(ele_has_offset(e), c.has_offset) << "key " << c.key << " slot " << c.slot;
  }
  // An EM_Field super slave carries no orientation of its own.
  ele_struct f = make_ele(em_field);
  f.value[x_offset_tot] = 1e-4;
  EXPECT_TRUE(ele_has_offset(f));
  f.slave_status = super_slave;
  EXPECT_FALSE(ele_has_offset(f));
}

// ------------------------------------------------------------- reference velocity and species

TEST_F(ValidMethods, ConstantReferenceVelocity) {
  for (int key : {custom, rfcavity, wiggler, hybrid, lcavity, e_gun, undulator}) {
    EXPECT_FALSE(ele_has_constant_ds_dt_ref(make_ele(key))) << key;
  }
  for (int key : {drift, sbend, quadrupole, marker, patch, ac_kicker}) {
    EXPECT_TRUE(ele_has_constant_ds_dt_ref(make_ele(key))) << key;
  }
  ele_struct f = make_ele(em_field);
  EXPECT_FALSE(ele_has_constant_ds_dt_ref(f));
  f.value[constant_ref_energy] = 1;
  EXPECT_TRUE(ele_has_constant_ds_dt_ref(f));

  // A slice answers for its lord.
  ele_struct slice = make_ele(em_field);
  slice.slave_status = slice_slave;
  slice.value[constant_ref_energy] = 1;
  ele_struct lord = make_ele(em_field);
  slice.lord = &lord;
  EXPECT_FALSE(ele_has_constant_ds_dt_ref(slice));
  lord.value[constant_ref_energy] = 1;
  EXPECT_TRUE(ele_has_constant_ds_dt_ref(slice));

  // A super slave asks every one of its lords, not its own value.
  lat_struct lat;
  kesp_test::make_edit_line(lat, {{"F", em_field, 1.0}});
  const int l1 = kesp_test::add_super_lord(lat, "L1", em_field, {1});
  const int l2 = kesp_test::add_super_lord(lat, "L2", em_field, {1});
  ele_struct& super = lat.ele[kesp_test::ix(1)];
  super.value[constant_ref_energy] = 1;
  lat.ele[kesp_test::ix(l1)].value[constant_ref_energy] = 1;
  EXPECT_FALSE(ele_has_constant_ds_dt_ref(super));
  lat.ele[kesp_test::ix(l2)].value[constant_ref_energy] = 1;
  EXPECT_TRUE(ele_has_constant_ds_dt_ref(super));
  super.value[constant_ref_energy] = 0;
  EXPECT_TRUE(ele_has_constant_ds_dt_ref(super));
}

TEST_F(ValidMethods, DefaultTrackingSpecies) {
  struct species_case {
    int particle;
    int dflt;
    int expected;
  };
  const species_case cases[] = {
      {sim_utils::electron, sim_utils::anti_ref_particle, sim_utils::positron},
      {sim_utils::antimuon, sim_utils::anti_ref_particle, sim_utils::muon},
      {sim_utils::antimuon, sim_utils::ref_particle, sim_utils::antimuon},
      {sim_utils::antimuon, sim_utils::proton, sim_utils::proton},
      {sim_utils::pion_0, sim_utils::anti_ref_particle, sim_utils::pion_0},
      {sim_utils::deuteron, sim_utils::anti_ref_particle, sim_utils::anti_deuteron},
      {sim_utils::species_id("He+"), sim_utils::anti_ref_particle, no_species},  // no antiparticle tabulated
  };
  for (const species_case& c : cases) {
    lat_param_struct p;
    p.particle = c.particle;
    p.default_tracking_species = c.dflt;
    EXPECT_EQ(default_tracking_species(p), c.expected) << c.particle << " " << c.dflt;
  }
}
