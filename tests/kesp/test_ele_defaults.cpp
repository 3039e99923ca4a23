#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

constexpr double unset_real = -987654.3125;
const double pi = std::acos(-1.0);

ele_struct make(int key, bool do_allocate = true) {
  ele_struct e;
  e.key = key;
  set_ele_defaults(e, do_allocate);
  return e;
}

// The value of the attribute the key names `name`; the slot comes from the
// attribute table.
double value_of(const ele_struct& e, const std::string& name) {
  const int ix = attribute_index2(e.key, name, nullptr, false);
  EXPECT_GT(ix, 0) << key_name[static_cast<std::size_t>(e.key)] << " " << name;
  return ix > 0 ? e.value[static_cast<std::size_t>(ix)] : std::nan("");
}

std::vector<int> flags(const ele_struct& e) {
  const bookkeeping_state_struct& s = e.bookkeeping_state;
  return {s.attributes, s.control, s.floor_position, s.s_position, s.ref_energy, s.mat6, s.rad_int, s.vok};
}

using EleDefaults = test_support::MessageCapture;

}  // namespace

TEST(SetEleDefaults, ValuesOfTheKeysTable) {
  struct Case {
    int key;
    std::string attrib;
    double value;
  };
  const Case cases[] = {
      {quadrupole, "FRINGE_TYPE", 1},          {quadrupole, "FRINGE_AT", 3},
      {quadrupole, "SPIN_FRINGE_ON", 1},       {quadrupole, "VOK_CANONICAL_COORDS", 1},
      {sbend, "FRINGE_TYPE", 7},               {rbend, "HIGHER_ORDER_FRINGE_TYPE", 1},
      {sbend, "EXACT_MULTIPOLES", 1},          {sbend, "FINTX", unset_real},
      {rbend, "HGAPX", unset_real},            {sbend, "VOK_FRINGE_GEOMETRY", 1},
      {sbend, "VOK_FIELD_GEOMETRY", 1},        {sbend, "FRINGE_AT", 3},
      {rfcavity, "FRINGE_TYPE", 4},            {lcavity, "AUTOSCALE_AMPLITUDE", 1},
      {rfcavity, "AUTOSCALE_PHASE", 1},        {lcavity, "CAVITY_TYPE", 1},
      {rfcavity, "FIELD_AUTOSCALE", 1},        {lcavity, "N_CELL", 1},
      {rfcavity, "COUPLER_AT", 2},  // the slot of VOK_CANONICAL_COORDS elsewhere
      {beambeam, "CHARGE", -1},                {beambeam, "N_SLICE", 1},
      {wiggler, "POLARITY", 1},                {undulator, "POLARITY", 1},
      {def_mad_beam, "PARTICLE", 1},           {patch, "REF_COORDINATES", 2},
      {patch, "FLEXIBLE", 0},                  {patch, "UPSTREAM_ELE_DIR", 1},
      {patch, "DOWNSTREAM_ELE_DIR", 1},        {def_parameter, "DEFAULT_TRACKING_SPECIES", unset_real},
      {def_parameter, "LIVE_BRANCH", unset_real}, {def_parameter, "GEOMETRY", unset_real},
      {def_parameter, "PARTICLE", 1},          {line_ele, "PARTICLE", unset_real},
      {line_ele, "GEOMETRY", unset_real},      {line_ele, "P0C", -1},
      {line_ele, "E_TOT", -1},                 {beginning_ele, "P0C", -1},
      {beginning_ele, "E_TOT", -1},            {girder, "ORIGIN_ELE_REF_PT", 3},
      {fiducial, "ORIGIN_ELE_REF_PT", 3},      {floor_shift, "ORIGIN_ELE_REF_PT", 2},
      {floor_shift, "DOWNSTREAM_ELE_DIR", 1},  {fork_k, "DIRECTION", 1},
      {photon_fork, "DIRECTION", 1},           {crystal, "REF_ORBIT_FOLLOWS", 1},
      {e_gun, "FRINGE_AT", 2},                 {e_gun, "FRINGE_TYPE", 4},
      {e_gun, "AUTOSCALE_AMPLITUDE", 1},       {e_gun, "FIELD_AUTOSCALE", 1},
      {em_field, "CONSTANT_REF_ENERGY", 1},    {em_field, "FIELD_AUTOSCALE", 1},
      {diffraction_plate, "MODE", 2},          {mask, "MODE", 2},
      {sample, "MODE", 1},                     {photon_init, "E_CENTER_RELATIVE_TO_REF", 1},
      {photon_init, "SPATIAL_DISTRIBUTION", 2}, {photon_init, "VELOCITY_DISTRIBUTION", 2},
      {photon_init, "ENERGY_DISTRIBUTION", 2}, {photon_init, "TRANSVERSE_SIGMA_CUT", 3},
      {photon_init, "DS_SLICE", 0.009999999776482582},
      {sad_mult, "EPS_STEP_SCALE", 1},         {ac_kicker, "INTERPOLATION", 3},
      {group, "GANG", 1},                      {overlay, "GANG", 1},
  };
  for (const Case& c : cases) {
    const ele_struct e = make(c.key, false);
    EXPECT_EQ(value_of(e, c.attrib), c.value) << key_name[static_cast<std::size_t>(c.key)] << " " << c.attrib;
  }

  // Slots that carry no attribute name for the key.
  EXPECT_EQ(make(patch).value[6], 1.0);
  EXPECT_EQ(make(def_parameter).value[6], -1.0);
  EXPECT_EQ(make(line_ele).value[6], -1.0);
  EXPECT_EQ(make(fork_k).value[25], unset_real);
  EXPECT_EQ(make(photon_fork).value[25], unset_real);
}

TEST(SetEleDefaults, KeysWithoutTheSharedSlotsKeepThemEmpty) {
  for (int key : {drift, marker}) {
    const ele_struct e = make(key);
    for (std::size_t i = 1; i < e.value.size(); ++i) EXPECT_EQ(e.value[i], 0.0) << key << " slot " << i;
  }
}

TEST(SetEleDefaults, SwitchesOfTheElementRecord) {
  const ele_struct fresh;
  ele_struct e = make(quadrupole);
  EXPECT_EQ(e.tracking_method, fresh.tracking_method);
  EXPECT_TRUE(e.taylor_map_includes_offsets);
  EXPECT_EQ(e.aux_name, "");

  e = make(custom);
  EXPECT_EQ(e.mat6_calc_method, 7);
  EXPECT_EQ(e.tracking_method, 7);
  EXPECT_EQ(e.field_calc, 7);
  e = make(taylor, false);
  EXPECT_EQ(e.mat6_calc_method, 8);
  EXPECT_EQ(e.tracking_method, 8);
  EXPECT_FALSE(e.taylor_map_includes_offsets);
  e = make(wiggler);
  EXPECT_EQ(e.field_calc, -987654);
  e = make(multipole);
  EXPECT_FALSE(e.scale_multipoles);
  e = make(ecollimator);
  EXPECT_EQ(e.aperture_type, 3);
  EXPECT_TRUE(e.offset_moves_aperture);
  e = make(rcollimator);
  EXPECT_EQ(e.aperture_type, fresh.aperture_type);
  EXPECT_TRUE(e.offset_moves_aperture);
  e = make(bend_sol_quad);
  EXPECT_EQ(e.mat6_calc_method, 10);
  EXPECT_EQ(e.tracking_method, 10);
  e = make(e_gun);
  EXPECT_EQ(e.tracking_method, 15);
  EXPECT_EQ(e.mat6_calc_method, 5);
  e = make(em_field);
  EXPECT_EQ(e.tracking_method, 3);
  e = make(mask);
  EXPECT_EQ(e.aperture_at, 6);
  EXPECT_EQ(e.aperture_type, 1);
  e = make(sample);
  EXPECT_EQ(e.aperture_at, 6);
  EXPECT_FALSE(e.offset_moves_aperture);
  e = make(ac_kicker);
  EXPECT_EQ(e.mat6_calc_method, 5);
  for (int key : {group, overlay, girder, beginning_ele}) EXPECT_EQ(make(key).field_calc, 5) << key;
  EXPECT_EQ(make(fiducial).field_calc, fresh.field_calc);

  // The element's text and flags are rewritten on a live element.
  e = make(drift);
  e.aux_name = "CRYSTAL_A";
  e.bookkeeping_state.attributes = ok_status;
  set_ele_defaults(e);
  EXPECT_EQ(e.aux_name, "");
  EXPECT_EQ(e.bookkeeping_state.attributes, stale_status);
}

TEST(SetEleDefaults, StatusFlagsByKey) {
  constexpr int o = ok_status, s = stale_status;
  // attributes, control, floor_position, s_position, ref_energy, mat6, rad_int, vok
  EXPECT_EQ(flags(make(quadrupole)), (std::vector<int>{s, o, s, s, s, s, s, s}));
  EXPECT_EQ(flags(make(group)), (std::vector<int>{o, s, o, o, o, o, o, o}));
  EXPECT_EQ(flags(make(overlay)), (std::vector<int>{o, s, s, s, s, o, o, o}));
  EXPECT_EQ(flags(make(girder)), (std::vector<int>{o, s, s, s, o, o, o, o}));
  EXPECT_EQ(flags(make(beginning_ele)), (std::vector<int>{s, o, s, s, s, s, o, s}));
}

TEST(SetEleDefaults, AllocationSwitchDecidesOwnedParts) {
  ele_struct mp = make(multipole, false);
  EXPECT_FALSE(mp.a_pole || mp.b_pole);
  mp = make(sad_mult);
  ASSERT_TRUE(mp.a_pole && mp.b_pole);
  (*mp.b_pole)[3] = 2;
  set_ele_defaults(mp);
  EXPECT_EQ((*mp.b_pole)[3], 0.0);  // zeroed
  EXPECT_FALSE(mp.a_pole_elec);

  ele_struct cr = make(crystal, false);
  EXPECT_FALSE(cr.photon);
  cr.photon = std::make_unique<photon_element_struct>();
  cr.photon->surface.spherical_curvature = 0.5;
  set_ele_defaults(cr, false);
  ASSERT_TRUE(cr.photon);
  EXPECT_EQ(cr.photon->surface.spherical_curvature, 0.5);  // kept without allocation
  photon_element_struct* const same = cr.photon.get();
  cr.photon->surface.grid.pt.resize(1, 2, 1, 2);
  set_ele_defaults(cr);
  EXPECT_EQ(cr.photon.get(), same);  // reset in place
  EXPECT_EQ(cr.photon->surface.spherical_curvature, 0.0);
  EXPECT_FALSE(cr.photon->surface.grid.pt.allocated());

  for (int key : {multilayer_mirror, diffraction_plate, photon_init, sample, detector, mask}) {
    ele_struct e = make(key);
    ASSERT_TRUE(e.photon) << key;
    e.photon->material.ref_exit_shift[1] = 1;
    set_ele_defaults(e);
    EXPECT_EQ(e.photon->material.ref_exit_shift[1], 0.0) << key;
  }

  ele_struct mirror_ele = make(mirror);
  ASSERT_TRUE(mirror_ele.photon);
  EXPECT_EQ(mirror_ele.photon->surface.segment.ix, -987654);
  mirror_ele.photon->surface.spherical_curvature = 0.5;
  set_ele_defaults(mirror_ele);
  EXPECT_EQ(mirror_ele.photon->surface.spherical_curvature, 0.5);  // an existing record stays

  // An AC kicker always gets a fresh record.
  ele_struct ac = make(ac_kicker, false);
  ASSERT_TRUE(ac.ac_kick);
  ac.ac_kick->frequencies.allocated = true;
  ac.ac_kick->frequencies.v.resize(2);
  set_ele_defaults(ac, false);
  ASSERT_TRUE(ac.ac_kick);
  EXPECT_FALSE(ac.ac_kick->frequencies.allocated);
  EXPECT_FALSE(ac.ac_kick->amp_vs_time.allocated);

  ele_struct t = make(taylor, false);
  for (const taylor_struct& c : t.taylor) EXPECT_FALSE(c.term.allocated);
  for (const taylor_struct& c : t.spin_taylor) EXPECT_FALSE(c.term.allocated);
}

TEST(SetEleDefaults, TaylorElementGetsAUnitMap) {
  const ele_struct t = make(taylor);
  for (std::size_t i = 0; i < 6; ++i) {
    ASSERT_EQ(t.taylor[i].term.size(), 1);
    EXPECT_EQ(t.taylor[i].term(1).coef, 1.0);
    EXPECT_EQ(t.taylor[i].term(1).exponent[i], 1);
  }
  for (const taylor_struct& c : t.spin_taylor) {
    EXPECT_TRUE(c.term.allocated);
    EXPECT_EQ(c.term.size(), 0);
  }
}

TEST(SetEleDefaults, InitEleAppliesTheKeyDefaults) {
  ele_struct e;
  e.ix_ele = 4;
  init_ele(e, rfcavity);
  EXPECT_EQ(e.key, rfcavity);
  EXPECT_EQ(e.ix_ele, 4);
  EXPECT_EQ(value_of(e, "N_CELL"), 1.0);
}

TEST(SetEleDefaults, NewLatticeStartsWithADefaultBeginningElement) {
  lat_struct lat;
  init_lat(lat, 5);
  const ele_struct& e0 = lat.ele[0];
  EXPECT_EQ(e0.key, beginning_ele);
  EXPECT_EQ(e0.name, "BEGINNING");
  EXPECT_EQ(value_of(e0, "P0C"), -1.0);
  EXPECT_EQ(value_of(e0, "E_TOT"), -1.0);
  EXPECT_EQ(e0.field_calc, 5);
  EXPECT_EQ(e0.bookkeeping_state.control, ok_status);
  EXPECT_EQ(e0.mat6[5][5], 1.0);
  deallocate_lat_pointers(lat);
}

TEST(MultipoleInit, KindsAndZeroing) {
  ele_struct e;
  multipole_init(e, magnetic_multipoles);
  ASSERT_TRUE(e.a_pole && e.b_pole);
  EXPECT_FALSE(e.a_pole_elec || e.b_pole_elec);
  EXPECT_EQ(e.a_pole->size(), 22u);
  for (std::size_t n = 0; n < 22; ++n) EXPECT_EQ((*e.a_pole)[n] + (*e.b_pole)[n], 0.0);

  (*e.a_pole)[21] = 3;
  multipole_init(e, magnetic_multipoles);
  EXPECT_EQ((*e.a_pole)[21], 3.0);  // kept without zero

  multipole_init(e, electric_multipoles);
  ASSERT_TRUE(e.a_pole_elec && e.b_pole_elec);
  (*e.b_pole_elec)[0] = 4;
  multipole_init(e, 7, true);  // not a kind: nothing
  EXPECT_EQ((*e.a_pole)[21], 3.0);
  EXPECT_EQ((*e.b_pole_elec)[0], 4.0);

  multipole_init(e, all_multipoles, true);
  EXPECT_EQ((*e.a_pole)[21], 0.0);
  EXPECT_EQ((*e.b_pole_elec)[0], 0.0);

  ele_struct both;
  multipole_init(both, all_multipoles);
  EXPECT_TRUE(both.a_pole && both.b_pole && both.a_pole_elec && both.b_pole_elec);
}

TEST_F(EleDefaults, WigglerMapTermsFollowTheWaveNumber) {
  ele_struct w;
  w.key = wiggler;
  w.name = "W1";
  w.value[l] = 2;
  w.value[n_pole] = 10;
  w.value[b_max] = 1.5;
  w.field_calc = planar_model;

  cartesian_map_struct map;
  map.field_scale = 0.5;
  create_wiggler_cartesian_map(w, map);
  ASSERT_TRUE(map.ptr);
  EXPECT_EQ(map.ptr->n_link, 1);
  EXPECT_EQ(map.ptr->file, "");
  EXPECT_EQ(map.master_parameter, attribute_index2(wiggler, "POLARITY"));
  EXPECT_EQ(map.field_type, 1);
  EXPECT_EQ(map.field_scale, 0.5);  // left alone
  ASSERT_EQ(map.ptr->term.size(), 1);
  const double kz = 5 * pi;  // pi N_POLE / L
  const cartesian_map_term1_struct& t = map.ptr->term(1);
  EXPECT_EQ(t.coef, 1.5);
  EXPECT_EQ(t.kx, 0.0);
  EXPECT_NEAR(t.ky, kz, 1e-14);
  EXPECT_NEAR(t.kz, kz, 1e-14);
  EXPECT_NEAR(t.phi_z, -5 * pi, 1e-13);
  EXPECT_EQ(t.x0 + t.y0, 0.0);
  EXPECT_EQ(t.family, 1);
  EXPECT_EQ(t.form, 1);

  // The field at z: B_y ~ cos(kz z + phi_z) has one half period per pole.
  EXPECT_NEAR(std::cos(t.kz * 2 + t.phi_z), std::cos(t.phi_z + 10 * pi), 1e-12);

  w.field_calc = helical_model;
  cartesian_map_term_struct* const rec = map.ptr.get();
  create_wiggler_cartesian_map(w, map);
  EXPECT_EQ(map.ptr.get(), rec);  // the record is reused
  ASSERT_EQ(map.ptr->term.size(), 2);
  const cartesian_map_term1_struct& t2 = map.ptr->term(2);
  EXPECT_EQ(map.ptr->term(1).family, 1);
  EXPECT_EQ(t2.coef, 1.5);
  EXPECT_NEAR(t2.kx, kz, 1e-14);
  EXPECT_EQ(t2.ky, 0.0);
  EXPECT_NEAR(t2.kz, kz, 1e-14);
  EXPECT_NEAR(t2.phi_z, pi / 2 - 5 * pi, 1e-13);
  EXPECT_EQ(t2.family, 2);
  EXPECT_EQ(t2.form, 3);

  w.field_calc = planar_model;
  create_wiggler_cartesian_map(w, map);
  EXPECT_EQ(map.ptr->term.size(), 1);
  EXPECT_TRUE(captured().empty()) << captured();
  delete map.ptr.get();
}

TEST_F(EleDefaults, WigglerMapWithoutPolesOrLength) {
  ele_struct u;
  u.key = undulator;
  u.name = "U7";
  u.value[l] = 2;
  u.value[b_max] = 1;
  u.field_calc = planar_model;
  cartesian_map_struct map;
  create_wiggler_cartesian_map(u, map);
  ASSERT_EQ(map.ptr->term.size(), 1);
  EXPECT_NEAR(map.ptr->term(1).kz, pi, 1e-15);  // one period over the length
  EXPECT_NEAR(map.ptr->term(1).phi_z, -pi, 1e-15);
  ASSERT_EQ(lines().size(), 2u) << captured();
  EXPECT_NE(lines()[0].find("create_wiggler_cartesian_map"), std::string::npos);
  EXPECT_EQ(lines()[1], "    NUMBER OF POLES NOT SET FOR WIGGLER/UNDULATOR: U7");

  sim_utils::out_io_buffer_reset();
  u.value[l] = 0;
  create_wiggler_cartesian_map(u, map);
  EXPECT_EQ(map.ptr->term(1).kz, 0.0);
  EXPECT_TRUE(captured().empty()) << captured();

  // A field calculation without a model: reported, terms left as they were.
  u.field_calc = fieldmap;
  map.ptr->term(1).coef = 7;
  create_wiggler_cartesian_map(u, map);
  EXPECT_EQ(map.ptr->term(1).coef, 7.0);
  ASSERT_EQ(lines().size(), 2u) << captured();
  EXPECT_EQ(lines()[1], "    BOOKKEEPING PROBLEM. PLEASE GET HELP!");
  delete map.ptr.get();
}

TEST(EleDefaultsDeath, WigglerMapWithoutModelStops) {
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = true;
  ele_struct w;
  w.key = wiggler;
  cartesian_map_struct map;
  EXPECT_DEATH(create_wiggler_cartesian_map(w, map), "");
  sim_utils::global_com.stop_on_error = saved;
  delete map.ptr.get();
}

namespace {

// One Cartesian map entry per file name, each on a record of its own.
void give_maps(ele_struct& e, const std::vector<std::string>& files) {
  e.cartesian_map.allocated = true;
  e.cartesian_map.v.resize(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto* rec = new cartesian_map_term_struct{};
    rec->file = files[i];
    e.cartesian_map.v[i].ptr.reset(rec);
  }
}

}  // namespace

TEST(FindMatchingFieldmap, OnlyElementsEarlierInTheWalk) {
  lat_struct lat;
  kesp_nav_test::make_line(lat, 5);
  kesp_nav_test::add_branch(lat, {1, 1});
  give_maps(lat.ele[0], {"zero.dat"});  // index 0 is never searched
  give_maps(lat.ele[1], {"a.dat", "b.dat"});
  give_maps(lat.ele[3], {"c.dat"});
  give_maps(lat.ele[4], {"c.dat"});
  lat.ele[2].grid_field.allocated = true;
  lat.ele[2].grid_field.v.resize(1);
  auto* grid = new grid_field_pt_struct{};
  grid->file = "c.dat";
  lat.ele[2].grid_field.v[0].ptr.reset(grid);

  struct Case {
    int ix_branch, ix_ele;
    std::string file;
    int fm_type;
    int ix_match;  // -1: none
    int ix_field;
  };
  const Case cases[] = {
      {0, 5, "b.dat", cartesian_map, 1, 2},
      {0, 5, "b.dat   ", cartesian_map, 1, 2},  // blanks padding the name
      {0, 5, "c.dat", cartesian_map, 3, 1},     // the first in the walk
      {0, 5, "c.dat", grid_field, 2, 1},
      {0, 5, "c.dat", cylindrical_map, -1, -1},
      {0, 5, "c.dat", 127, -1, -1},
      {0, 3, "c.dat", cartesian_map, -1, -1},   // itself
      {0, 2, "c.dat", cartesian_map, -1, -1},   // only later ones hold it
      {0, 5, "zero.dat", cartesian_map, -1, -1},
      {1, 1, "a.dat", cartesian_map, 1, 1},     // earlier branches are searched whole
  };
  for (const Case& c : cases) {
    const ele_struct& ele = lat.branch[static_cast<std::size_t>(c.ix_branch)].ele[c.ix_ele];
    ele_struct* match = &lat.ele[0];
    int ix_field = 99;
    find_matching_fieldmap(c.file, ele, c.fm_type, match, ix_field);
    EXPECT_EQ(match, c.ix_match < 0 ? nullptr : &lat.ele[static_cast<std::size_t>(c.ix_match)])
        << c.ix_ele << " " << c.file << " " << c.fm_type;
    EXPECT_EQ(ix_field, c.ix_field) << c.ix_ele << " " << c.file << " " << c.fm_type;
  }

  // A free-standing element has no lattice to search.
  ele_struct free_ele;
  ele_struct* match = &lat.ele[0];
  int ix_field = 0;
  find_matching_fieldmap("a.dat", free_ele, cartesian_map, match, ix_field);
  EXPECT_EQ(match, nullptr);
  EXPECT_EQ(ix_field, -1);
  deallocate_lat_pointers(lat);
}

TEST(MasterParameterValue, ErrorSlotsAddToTheirMaster) {
  ele_struct any;
  any.key = quadrupole;
  any.value[1] = 5;
  EXPECT_EQ(master_parameter_value(0, any), 1.0);
  EXPECT_EQ(master_parameter_value(-4, any), 1.0);

  struct Case {
    int key;
    std::string master, err;
  };
  const Case cases[] = {
      {lcavity, "VOLTAGE", "VOLTAGE_ERR"}, {lcavity, "GRADIENT", "GRADIENT_ERR"},
      {sbend, "G", "G_ERR"},               {lcavity, "PHI0", "PHI0_ERR"},
      {sbend, "B_FIELD", "B_FIELD_ERR"},
  };
  for (const Case& c : cases) {
    ele_struct e;
    e.key = c.key;
    const int ix = attribute_index2(c.key, c.master, nullptr, false);
    const int ix_err = attribute_index2(c.key, c.err, nullptr, false);
    ASSERT_GT(ix * ix_err, 0) << c.master;
    e.value[static_cast<std::size_t>(ix)] = 0.75;
    e.value[static_cast<std::size_t>(ix_err)] = 0.125;
    EXPECT_EQ(master_parameter_value(ix, e), 0.875) << c.master;
  }

  ele_struct w;
  w.key = wiggler;
  const int ix_pol = attribute_index2(wiggler, "POLARITY");
  w.value[static_cast<std::size_t>(ix_pol)] = -1;
  w.value[static_cast<std::size_t>(ix_pol + 1)] = 9;
  EXPECT_EQ(master_parameter_value(ix_pol, w), -1.0);
}
