#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <string>
#include <unistd.h>
#include <vector>

#include "kesp/modules/attribute_mod.hpp"
#include "tests/kesp/attribute_state.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

// Keys k with attrib_array(k, slot) named `name`.
std::vector<int> keys_with(int slot, std::string_view name) {
  init_attribute_name_array();
  std::vector<int> keys;
  for (int k = 1; k <= n_key; ++k)
    if (attrib_array[k][slot].name == name) keys.push_back(k);
  return keys;
}

using kesp_test::attribute_state;

class AttributeTable : public ::testing::Test {
private:
  attribute_state saved_;
};

class AttributeTableEdit : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    init_attribute_name_array();
  }

private:
  attribute_state saved_;
};

}  // namespace

TEST_F(AttributeTable, VisibleAttributeCountsPerKey) {
  init_attribute_name_array();
  const std::pair<int, int> cases[] = {{drift, 50},  {quadrupole, 167}, {sbend, 189},
                                       {rbend, 189}, {def_mad_beam, 4}, {overlay, 6}};
  for (const auto& [key, n] : cases) EXPECT_EQ(attrib_num[key], n) << key_name[key];
}

TEST_F(AttributeTable, NamesAreSharedByTheExpectedNumberOfKeys) {
  struct Case {
    int slot;
    std::string_view name;
    std::size_t n_keys;
  };
  const Case cases[] = {
      {1, "L", 48},           {2, "TILT", 43},           {36, "X_OFFSET", 45},       {34, "X_PITCH", 43},
      {55, "X_PITCH_TOT", 41}, {60, "TILT_TOT", 41},     {39, "HKICK", 20},          {41, "BL_HKICK", 19},
      {50, "DELTA_REF_TIME", 49}, {53, "P0C", 52},       {54, "E_TOT", 52},          {105, "IS_ON", 38},
      {117, "TYPE", 53},      {120, "SUPERIMPOSE", 50},  {127, "CREATE_JUMBO_SLAVE", 48},
      {10, "FRINGE_TYPE", 25}, {31, "L_HARD_EDGE", 25},  {66, "NUM_STEPS", 27},      {103, "SYMPLECTIFY", 28},
      {106, "FIELD_CALC", 28}, {107, "WALL", 44},        {91, "MAT6_CALC_METHOD", 49}, {123, "CARTESIAN_MAP", 19},
      {111, "FIELD_MASTER", 19}, {47, "VOK_CANONICAL_COORDS", 15}, {86, "MULTIPOLES_ON", 16},
      {113, "SCALE_MULTIPOLES", 15}, {80, "check_sum", 55}, {64, "ref_time_start", 51},
      {128, "Accordion_Edge", 35}, {51, "p0c_start", 29}, {52, "E_tot_start", 25}, {63, "R0_MAG", 13},
      {3, "X_GAIN_ERR", 5},   {81, "LR_WAKE_SPLINE", 26}, {88, "SURFACE", 6},     {71, "Scratch1", 59},
      {190, "A0_ELEC", 15},   {233, "B21_ELEC", 15},     {161, "A21", 17},          {164, "CURVATURE_X6_Y0", 6},
  };
  for (const Case& c : cases) EXPECT_EQ(keys_with(c.slot, c.name).size(), c.n_keys) << c.name;

  EXPECT_EQ(keys_with(2, "ROLL"), (std::vector<int>{sbend, rbend}));
  EXPECT_EQ(keys_with(60, "ROLL_TOT"), (std::vector<int>{sbend, rbend}));
  EXPECT_EQ(keys_with(3, "KICK"), (std::vector<int>{hkicker, vkicker}));
  EXPECT_EQ(keys_with(4, "K1"),
            (std::vector<int>{sbend, quadrupole, wiggler, sol_quad, rbend, bend_sol_quad, undulator}));
  EXPECT_EQ(keys_with(23, "BETA_A"), (std::vector<int>{beambeam}));
  EXPECT_EQ(keys_with(108, "BETA_A"), (std::vector<int>{beginning_ele, line_ele}));
  EXPECT_EQ(keys_with(20, "DIRECTION"), (std::vector<int>{def_beam_start}));
  EXPECT_EQ(keys_with(3, "DIRECTION"), (std::vector<int>{photon_fork, fork_k}));
  EXPECT_EQ(keys_with(140, "K0L"), (std::vector<int>{multipole}));
  EXPECT_EQ(keys_with(1, "l"), (std::vector<int>{beginning_ele, line_ele, diffraction_plate, mask}));
}

TEST_F(AttributeTable, StatesFollowTheKey) {
  init_attribute_name_array();
  struct Case {
    int key, slot;
    std::string_view name;
    int state;
  };
  const Case cases[] = {
      {taylor, 50, "DELTA_REF_TIME", attrib_free},    {hybrid, 50, "DELTA_REF_TIME", attrib_free},
      {drift, 50, "DELTA_REF_TIME", attrib_dependent}, {beginning_ele, 50, "delta_ref_time", attrib_private},
      {line_ele, 50, "delta_ref_time", attrib_private}, {custom, 54, "E_TOT", attrib_dependent},
      {lcavity, 53, "P0C", attrib_dependent},         {em_field, 54, "E_TOT", attrib_dependent},
      {quadrupole, 54, "E_TOT", attrib_linked},       {def_parameter, 54, "E_TOT", attrib_free},
      {quadrupole, 190, "A0_ELEC", attrib_unset},     {quadrupole, 140, "A0", attrib_free},
      {multipole, 183, "T21", attrib_free},           {sbend, 60, "ROLL_TOT", attrib_dependent},
      {rfcavity, 6, "GRADIENT", attrib_dependent},    {lcavity, 6, "GRADIENT", attrib_free},
      {drift, 131, "S_Position", attrib_private},     {group, 131, "S_POSITION", attrib_free},
      {marker, 1, "L", attrib_dependent},             {sad_mult, 66, "NUM_STEPS", attrib_dependent},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(attrib_array[c.key][c.slot].name, c.name) << key_name[c.key] << " " << c.slot;
    EXPECT_EQ(attrib_array[c.key][c.slot].state, c.state) << key_name[c.key] << " " << c.slot;
  }
}

TEST_F(AttributeTable, EmptySlotsStayUnsetAndOutOfTheShortLists) {
  init_attribute_name_array();
  std::vector<int> empty = {114};
  for (int s = 132; s <= 139; ++s) empty.push_back(s);
  for (int s = 184; s <= 189; ++s) empty.push_back(s);
  for (int s = 234; s <= n_attrib_maxx; ++s) empty.push_back(s);
  for (int k = 1; k <= n_key; ++k) {
    for (int s : empty) {
      EXPECT_EQ(attrib_array[k][s].name, "!NULL") << k << " " << s;
      EXPECT_EQ(attrib_array[k][s].state, attrib_unset) << k << " " << s;
    }
  }
  EXPECT_EQ(attrib_array[group][1].name, "!NULL");
  // Multipole keys carry offsets and tilt but no pitches.
  for (int k : {multipole, ab_multipole}) {
    for (int s : {34, 35, 55, 56}) {
      EXPECT_EQ(attrib_array[k][s].name, "!NULL");
      EXPECT_EQ(attrib_array[k][s].state, attrib_unset);
    }
    for (int s : {36, 37, 38, 2, 57, 60}) EXPECT_NE(attrib_array[k][s].name, "!NULL");
  }
}

TEST_F(AttributeTable, ShortListsHoldEveryVisibleEntryInSlotOrder) {
  init_attribute_name_array();
  for (int k = 1; k <= n_key; ++k) {
    int i = 0;
    for (int s = 1; s <= n_attrib_maxx; ++s) {
      const attrib_entry_struct& e = attrib_array[k][s];
      if (e.name == "!NULL" || e.state == attrib_private) continue;
      ++i;
      ASSERT_LE(i, attrib_num[k]) << key_name[k];
      EXPECT_EQ(attrib_ix[k][i], s);
      EXPECT_EQ(short_attrib_array[k][i], e.name);
    }
    EXPECT_EQ(i, attrib_num[k]) << key_name[k];
  }
  // The electric multipoles have no state yet are listed.
  EXPECT_EQ(attrib_ix[quadrupole][attrib_num[quadrupole]], b21_elec);
}

TEST_F(AttributeTable, CopiedRowsEqualTheirSource) {
  init_attribute_name_array();
  const std::pair<int, int> copies[] = {{instrument, monitor}, {pipe_k, monitor},     {vkicker, hkicker},
                                        {rbend, sbend},        {undulator, wiggler}, {fork_k, photon_fork},
                                        {line_ele, beginning_ele}};
  for (const auto& [copy, source] : copies) {
    for (int s = 1; s <= n_attrib_maxx; ++s) {
      const attrib_entry_struct& a = attrib_array[copy][s];
      const attrib_entry_struct& b = attrib_array[source][s];
      // Line_Ele adds a few of its own after the copy.
      if (copy == line_ele && (s == 6 || s == 20 || s == 24 || s == 25 || s == 26)) continue;
      EXPECT_EQ(a.name, b.name) << key_name[copy] << " " << s;
      EXPECT_EQ(a.state, b.state) << key_name[copy] << " " << s;
    }
  }
}

TEST_F(AttributeTable, PerKeyFlags) {
  init_attribute_name_array();
  const std::vector<int> without_orientation = {group,         overlay,  hybrid,         bend_sol_,   def_mad_beam,
                                                def_parameter, null_ele, beginning_ele,  line_ele,    match,
                                                def_beam_start, photon_fork, fork_k,     fiducial};
  const std::vector<int> hkick_keys = {sbend,       quadrupole,  sextupole,   rfcavity,      elseparator,
                                       wiggler,     sol_quad,    kicker,      octupole,      rbend,
                                       solenoid,    lcavity,     monitor,     instrument,    rcollimator,
                                       ecollimator, bend_sol_quad, pipe_k,    undulator,     ac_kicker};
  auto in = [](const std::vector<int>& v, int k) { return std::find(v.begin(), v.end(), k) != v.end(); };
  for (int k = 1; k <= n_key; ++k) {
    EXPECT_EQ(has_orientation_attributes_key[k], !in(without_orientation, k)) << key_name[k];
    EXPECT_EQ(has_kick_attributes[k], k == hkicker || k == vkicker) << key_name[k];
    EXPECT_EQ(has_hkick_attributes[k], in(hkick_keys, k)) << key_name[k];
  }
}

TEST_F(AttributeTable, LongestNameAndRebuildDoNothingNew) {
  EXPECT_EQ(n_attrib_string_max_len(), 27);
  const auto before = std::make_unique<attrib_table_t>(attrib_array);
  const auto num = attrib_num;
  init_attribute_name_array();
  EXPECT_TRUE(*before == attrib_array);
  EXPECT_EQ(num, attrib_num);
}

TEST_F(AttributeTableEdit, NewNameAfterTheBuildIsFoundAtOnce) {
  EXPECT_EQ(n_attrib_string_max_len(), 27);
  const int n = attrib_num[quadrupole];
  const std::string long_name(35, 'Q');
  init_attribute_name1(quadrupole, 234, long_name);
  EXPECT_EQ(attrib_num[quadrupole], n + 1);
  EXPECT_EQ(attribute_index2(quadrupole, long_name), 234);
  EXPECT_EQ(attrib_array[quadrupole][234].state, attrib_free);
  EXPECT_EQ(n_attrib_string_max_len(), 27);  // remembered from its first call
  EXPECT_TRUE(captured().empty()) << captured();

  // A private entry is not listed; a name past 40 characters is cut.
  init_attribute_name1(quadrupole, 235, std::string(45, 'P'), attrib_private);
  EXPECT_EQ(attrib_num[quadrupole], n + 1);
  EXPECT_EQ(attrib_array[quadrupole][235].name, std::string(40, 'P'));
}

TEST_F(AttributeTableEdit, OccupiedEntryIsReportedThenReplaced) {
  init_attribute_name1(quadrupole, 4, "K1_NEW", attrib_dependent);
  EXPECT_EQ(lines().size(), 4u) << captured();  // header and three lines
  EXPECT_NE(captured().find("ERROR IN INITIALIZING ATTRIB_ARRAY FOR: Quadrupole"), std::string::npos) << captured();
  EXPECT_NE(captured().find("IX_ATTRIB 4 ALREADY SET!"), std::string::npos);
  EXPECT_NE(captured().find("OLD/NEW NAMES: K1 : K1_NEW"), std::string::npos);
  EXPECT_EQ(attrib_array[quadrupole][4].name, "K1_NEW");
  EXPECT_EQ(attrib_array[quadrupole][4].state, attrib_dependent);

  sim_utils::out_io_buffer_reset();
  init_attribute_name1(quadrupole, 4, "K1", attrib_linked, true);
  EXPECT_TRUE(captured().empty()) << captured();
  EXPECT_EQ(attribute_index2(quadrupole, "K1"), 4);
}

TEST_F(AttributeTableEdit, KeyOrSlotOutOfRangeIsRefused) {
  const auto before = std::make_unique<attrib_table_t>(attrib_array);
  for (const auto& [key, slot] : {std::pair{0, 1}, std::pair{60, 1}, std::pair{1, 0}, std::pair{1, 274}}) {
    sim_utils::out_io_buffer_reset();
    init_attribute_name1(key, slot, "X");
    EXPECT_NE(captured().find("OUT OF RANGE"), std::string::npos) << key << " " << slot;
  }
  EXPECT_TRUE(*before == attrib_array);
}

TEST(AttributeTableDeath, OccupiedEntryStopsTheRun) {
  EXPECT_DEATH(
      {
        dup2(2, 1);
        init_attribute_name_array();
        init_attribute_name1(drift, 1, "LENGTH");
      },
      "IX_ATTRIB 1 ALREADY SET!");
}

TEST(AttributeTableFresh, BuildsOnTheFirstLookupAndSetsTheFlagsThen) {
  // A fresh process: the table must not have been read yet.
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        int fault = 0;
        if (!attribute_array_init_needed) fault = 1;
        for (int k = 1; k <= n_key; ++k)
          if (has_orientation_attributes_key[k] || has_kick_attributes[k] || has_hkick_attributes[k]) fault = 2;
        if (attribute_name1(drift, 1) != "L") fault = 3;
        if (!has_orientation_attributes_key[drift] || !has_kick_attributes[hkicker] || !has_hkick_attributes[sbend])
          fault = 4;
        // A long custom name defined before the first length query counts.
        init_attribute_name1(quadrupole, 234, std::string(35, 'C'));
        if (n_attrib_string_max_len() != 35) fault = 5;
        std::exit(fault);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

TEST_F(AttributeTable, SlotConstantsNameTheTableEntries) {
  init_attribute_name_array();
  struct Case {
    int slot, key;
    std::string_view name;
  };
  const Case cases[] = {
      {l, drift, "L"},                      {x, def_beam_start, "X"},           {tilt, quadrupole, "TILT"},
      {roll, sbend, "ROLL"},                {k1, quadrupole, "K1"},             {k2, sextupole, "K2"},
      {k3, octupole, "K3"},                 {g, sbend, "G"},                    {rho, sbend, "RHO"},
      {angle, sbend, "ANGLE"},              {voltage, rfcavity, "VOLTAGE"},     {gradient, lcavity, "GRADIENT"},
      {rf_frequency, lcavity, "RF_FREQUENCY"}, {harmon, rfcavity, "HARMON"},    {phi0, rfcavity, "PHI0"},
      {direction, fork_k, "DIRECTION"},     {direction_beam_start, def_beam_start, "DIRECTION"},
      {beta_a_beambeam, beambeam, "BETA_A"}, {beta_a_begin, beginning_ele, "BETA_A"},
      {cmat_22_beambeam, beambeam, "CMAT_22"}, {cmat_22_begin, line_ele, "CMAT_22"},
      {alpha_b_beambeam, beambeam, "ALPHA_B"}, {alpha_b_begin, beginning_ele, "ALPHA_B"},
      {surface_attrib, mirror, "SURFACE"},   {y0_k, match, "Y0"},               {y1_k, match, "Y1"},
      {term_k, wiggler, "TERM"},             {photon_type_k, def_parameter, "PHOTON_TYPE"},
      {default_tracking_species_k, def_parameter, "DEFAULT_TRACKING_SPECIES"},
      {x_offset, quadrupole, "X_OFFSET"},    {z_offset_tot, quadrupole, "Z_OFFSET_TOT"},
      {ref_tilt_tot, sbend, "REF_TILT_TOT"}, {hkick, quadrupole, "HKICK"},      {bl_vkick, quadrupole, "BL_VKICK"},
      {kick, hkicker, "KICK"},               {bl_kick, vkicker, "BL_KICK"},     {b_field, sbend, "B_FIELD"},
      {b1_gradient, quadrupole, "B1_GRADIENT"}, {e_tot, drift, "E_TOT"},        {p0c, drift, "P0C"},
      {e_tot_start, sbend, "E_tot_start"},   {p0c_start, patch, "P0C_START"},
      {delta_ref_time, drift, "DELTA_REF_TIME"},
      {ref_time_start, drift, "ref_time_start"}, {num_steps, quadrupole, "NUM_STEPS"}, {ds_step, quadrupole, "DS_STEP"},
      {integrator_order, sbend, "INTEGRATOR_ORDER"}, {l_hard_edge, quadrupole, "L_HARD_EDGE"},
      {fringe_type, sbend, "FRINGE_TYPE"},   {fringe_at, sbend, "FRINGE_AT"},   {check_sum, drift, "check_sum"},
      {scratch1, lens, "Scratch1"},          {x1_limit, drift, "X1_LIMIT"},     {is_on, quadrupole, "IS_ON"},
      {tracking_method, drift, "TRACKING_METHOD"}, {field_master, quadrupole, "FIELD_MASTER"},
      {aperture_at, drift, "APERTURE_AT"},   {descrip, drift, "DESCRIP"},       {origin_ele, girder, "ORIGIN_ELE"},
      {cartesian_map, quadrupole, "CARTESIAN_MAP"}, {taylor_field, quadrupole, "TAYLOR_FIELD"},
      {accordion_edge, group, "ACCORDION_EDGE"}, {s_position, group, "S_POSITION"},
      {sig_x, beambeam, "SIG_X"},            {bbi_constant, beambeam, "BBI_CONSTANT"}, {n_pole, wiggler, "N_POLE"},
      {l_chord, sbend, "L_CHORD"},           {l_sagitta, sbend, "L_SAGITTA"},   {delta_e_ref, custom, "DELTA_E_REF"},
      {upstream_ele_dir, patch, "UPSTREAM_ELE_DIR"}, {ix_to_branch, fork_k, "IX_TO_BRANCH"},
      {ix_to_element, fork_k, "IX_TO_ELEMENT"}, {p0c_ref_init, e_gun, "p0c_ref_init"},
      {e_tot_ref_init, marker, "e_tot_ref_init"}, {a0, quadrupole, "A0"},       {a21, quadrupole, "A21"},
      {b0, quadrupole, "B0"},                {b21, quadrupole, "B21"},          {k0l, multipole, "K0L"},
      {t21, multipole, "T21"},               {a0_elec, sbend, "A0_ELEC"},       {b21_elec, sbend, "B21_ELEC"},
      {curvature_x0_y2, crystal, "CURVATURE_X0_Y2"}, {curvature_x2_y0, crystal, "CURVATURE_X2_Y0"},
      {curvature_x6_y0, crystal, "CURVATURE_X6_Y0"},
  };
  for (const Case& c : cases) EXPECT_EQ(attrib_array[c.key][c.slot].name, c.name) << c.name;
}
