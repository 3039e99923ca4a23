#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures_edit.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using kesp_test::add_edit_branch;
using kesp_test::add_lord;
using kesp_test::add_super_lord;
using kesp_test::attach;
using kesp_test::make_edit_line;

namespace {

// One bit per flag, so that a whole record compares at once.
enum : int { A = 1, C = 2, F = 4, S = 8, R = 16, M = 32, X = 64, V = 128 };

int stale_mask(const bookkeeping_state_struct& s) {
  int m = 0;
  if (s.attributes == stale_status) m |= A;
  if (s.control == stale_status) m |= C;
  if (s.floor_position == stale_status) m |= F;
  if (s.s_position == stale_status) m |= S;
  if (s.ref_energy == stale_status) m |= R;
  if (s.mat6 == stale_status) m |= M;
  if (s.rad_int == stale_status) m |= X;
  if (s.vok == stale_status) m |= V;
  return m;
}

void all_ok(bookkeeping_state_struct& s) {
  s = bookkeeping_state_struct{ok_status, ok_status, ok_status, ok_status,
                               ok_status, ok_status, ok_status, ok_status};
}

void all_ok(lat_struct& lat) {
  all_ok(lat.lord_state);
  for (branch_struct& b : lat.branch) {
    all_ok(b.param->bookkeeping_state);
    for (int i = 0; i <= b.ele.ubound(); ++i) all_ok(b.ele[i].bookkeeping_state);
  }
}

// Main line BEGINNING D1 Q2 Q3 D4 (1 m each) with lords
//   SQ  super lord over Q2, Q3        GRP  group over SQ
//   MP  multipass lord, passes D1, D4 OVL  overlay over D4
// and branch 1: BEGINNING B1 (drift) B2 (1 m each, key chosen per test).
class StatusLattice : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    make_edit_line(lat, {{"D1", drift, 1}, {"Q2", quadrupole, 1}, {"Q3", quadrupole, 1}, {"D4", drift, 1}});
    sq = add_super_lord(lat, "SQ", quadrupole, {2, 3});
    grp = add_lord(lat, "GRP", group, group_lord);
    attach(lat, grp, sq, free_k);
    mp = add_lord(lat, "MP", quadrupole, multipass_lord);
    attach(lat, mp, 1, multipass_slave);
    attach(lat, mp, 4, multipass_slave);
    ovl = add_lord(lat, "OVL", overlay, overlay_lord);
    attach(lat, ovl, 4, multipass_slave);
    add_edit_branch(lat, {{"B1", drift, 1}, {"B2", drift, 1}});
    all_ok(lat);
  }

 public:
  ele_struct& E(int i) { return lat.ele[static_cast<std::size_t>(i)]; }
  ele_struct& B(int i) { return lat.branch[1].ele[i]; }
  int main_mask() const { return stale_mask(lat.param.bookkeeping_state); }
  int b1_mask() { return stale_mask(lat.branch[1].param->bookkeeping_state); }
  int lords_mask() const { return stale_mask(lat.lord_state); }

  lat_struct lat;
  int sq = 0, grp = 0, mp = 0, ovl = 0;
};

}  // namespace

TEST_F(StatusLattice, GroupTableOnTheElementAndItsOwnSummaryOnly) {
  struct row {
    const char* what;
    ele_struct* (*pick)(StatusLattice&);
    std::array<int, 9> masks;  // element flags for groups 1..9
    int summary;               // 0 branch 1, 1 main branch, 2 lords
  };
  const row rows[] = {
      {"tracking element",
       [](StatusLattice& t) { return &t.B(2); },
       {A | V | M, 0, F | V | M, S | V | M, R | A | V | M, M, X, A | R | F | S | X | V | M, S | F | V | M},
       0},
      {"super slave (has a lord)",
       [](StatusLattice& t) { return &t.E(2); },
       {A | V | M, C, F | V | M, S | V | M, R | A | V | M, M, X, C | A | R | F | S | X | V | M, S | F | V | M},
       1},
      {"super lord",
       [](StatusLattice& t) { return &t.E(t.sq); },
       {A | V | M, C, F | V | M, S | V | M, R | A | V | M, M, X, C | A | R | F | S | X | V | M, S | F | V | M},
       2},
      {"multipass lord: no matrix",
       [](StatusLattice& t) { return &t.E(t.mp); },
       {A | V, C, F | V, S | V, R | A | V, 0, X, C | A | R | F | S | X | V, S | F | V},
       2},
      {"overlay: control only",
       [](StatusLattice& t) { return &t.E(t.ovl); },
       {0, C, 0, 0, 0, 0, 0, C, 0},
       2},
  };
  for (const row& r : rows) {
    for (int group = 1; group <= 9; ++group) {
      all_ok(lat);
      ele_struct& e = *r.pick(*this);
      set_ele_status_stale(e, group, false);
      const int want = r.masks[static_cast<std::size_t>(group - 1)];
      SCOPED_TRACE(std::string(r.what) + ", group " + std::to_string(group));
      EXPECT_EQ(stale_mask(e.bookkeeping_state), want);
      // The matrix flag belongs to the element alone.
      const int want_summary = want & ~M;
      EXPECT_EQ(b1_mask(), r.summary == 0 ? want_summary : 0);
      EXPECT_EQ(main_mask(), r.summary == 1 ? want_summary : 0);
      EXPECT_EQ(lords_mask(), r.summary == 2 ? want_summary : 0);
    }
  }
}

TEST_F(StatusLattice, UnsetFlagsAreLeftAlone) {
  B(2).bookkeeping_state.floor_position = 0;
  B(2).bookkeeping_state.mat6 = 0;
  lat.branch[1].param->bookkeeping_state.attributes = 0;
  set_ele_status_stale(B(2), all_groups);
  EXPECT_EQ(B(2).bookkeeping_state.floor_position, 0);
  EXPECT_EQ(B(2).bookkeeping_state.mat6, 0);
  EXPECT_EQ(B(2).bookkeeping_state.attributes, stale_status);
  EXPECT_EQ(lat.branch[1].param->bookkeeping_state.attributes, 0);
  EXPECT_EQ(lat.branch[1].param->bookkeeping_state.floor_position, stale_status);
}

TEST_F(StatusLattice, SlavesAreMarkedDownTheWholeTree) {
  // A group marks nothing on itself, but its slave and the slave's slaves.
  set_ele_status_stale(E(grp), floor_position_group);
  EXPECT_EQ(stale_mask(E(grp).bookkeeping_state), 0);
  EXPECT_EQ(stale_mask(E(sq).bookkeeping_state), F | V | M);
  EXPECT_EQ(stale_mask(E(2).bookkeeping_state), F | V | M);
  EXPECT_EQ(stale_mask(E(3).bookkeeping_state), F | V | M);
  EXPECT_EQ(lords_mask(), F | V);
  EXPECT_EQ(main_mask(), F | V);
  EXPECT_EQ(stale_mask(E(1).bookkeeping_state), 0);
  EXPECT_EQ(stale_mask(E(4).bookkeeping_state), 0);

  all_ok(lat);
  set_ele_status_stale(E(sq), s_position_group, false);
  EXPECT_EQ(stale_mask(E(sq).bookkeeping_state), S | V | M);
  EXPECT_EQ(stale_mask(E(2).bookkeeping_state), 0);
  EXPECT_EQ(main_mask(), 0);
}

TEST_F(StatusLattice, BadGroupMarksNothingWhenTheStopIsOff) {
  for (const int bad : {0, 10, -1}) {
    all_ok(lat);
    set_ele_status_stale(E(sq), bad);
    EXPECT_EQ(stale_mask(E(sq).bookkeeping_state), 0) << bad;
    EXPECT_EQ(stale_mask(E(2).bookkeeping_state), 0) << bad;
    EXPECT_EQ(lords_mask(), 0) << bad;
  }
  EXPECT_EQ(captured(), "");
}

TEST(StatusFlags, BadGroupStopsWhenTheStopIsOn) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        ele_struct e;
        set_ele_status_stale(e, 10);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "ERR_EXIT");
}

TEST(StatusFlags, ElementOutsideALatticeHasNoSummary) {
  ele_struct e;
  all_ok(e.bookkeeping_state);
  set_ele_status_stale(e, ref_energy_group);
  EXPECT_EQ(stale_mask(e.bookkeeping_state), R | A | V | M);
}

// The floor of everything between a flexible patch and a changed element
// follows the element while only zero-length elements lie between them.
TEST(StatusFlags, FlexiblePatchWalk) {
  struct row {
    double flexible;
    double m4_length;
    bool upstream_marked;
  };
  for (const row r : {row{1, 0, true}, row{0, 0, false}, row{1, 0.5, false}}) {
    SCOPED_TRACE("flexible " + std::to_string(r.flexible) + ", M4 length " + std::to_string(r.m4_length));
    lat_struct lat;
    make_edit_line(lat, {{"D1", drift, 1},
                         {"P2", patch, 0},
                         {"M3", marker, 0},
                         {"M4", marker, r.m4_length},
                         {"D5", drift, 1}});
    lat.ele[2].value[flexible] = r.flexible;
    all_ok(lat);
    set_flags_for_changed_real_attribute(lat.ele[5], &lat.ele[5].value[l]);
    const int want = r.upstream_marked ? stale_status : ok_status;
    EXPECT_EQ(lat.ele[5].bookkeeping_state.floor_position, stale_status);
    EXPECT_EQ(lat.ele[4].bookkeeping_state.floor_position, r.m4_length == 0 ? want : ok_status);
    EXPECT_EQ(lat.ele[3].bookkeeping_state.floor_position, want);
    EXPECT_EQ(lat.ele[2].bookkeeping_state.floor_position, want);
    EXPECT_EQ(lat.ele[1].bookkeeping_state.floor_position, ok_status);
    // Only the floor moves with the patch.
    EXPECT_EQ(lat.ele[3].bookkeeping_state.s_position, ok_status);
  }
}

// Which groups a changed real attribute marks, on an element of branch 1.
TEST(ChangedRealAttribute, MarksTheGroupsOfTheAttribute) {
  struct row {
    int key;
    int slot;  // 0: no attribute named
    bool set_dep;
    int want;
  };
  const row rows[] = {
      {drift, x1_limit, true, A | V | M},
      {drift, y2_limit, false, M},
      {drift, 2, false, M},
      {drift, l, true, A | S | F | R | V | M},
      {drift, 0, true, A | R | F | S | X | V | M},
      {drift, delta_ref_time, true, A | R | V | M},
      {drift, p0c, true, A | R | V | M},
      {drift, num_steps, true, A | V | M},
      {patch, x1_limit, true, A | V | M},
      {patch, 2, true, A | R | F | V | M},
      {patch, 0, true, A | R | F | S | X | V | M},
      {floor_shift, 2, true, A | F | V | M},
      {fiducial, 2, false, F | V | M},
      {fork_k, 2, true, A | V | M},
      {mirror, graze_angle, true, A | F | V | M},
      {multilayer_mirror, 2, true, A | V | M},
      {crystal, graze_angle_out, true, A | F | V | M},
      {crystal, graze_angle, true, A | V | M},
      {sbend, angle, true, A | F | V | M},
      {sbend, rho, false, F | V | M},
      {sbend, 2, true, A | V | M},
      {lcavity, voltage, true, A | R | V | M},
      {lcavity, voltage_err, true, A | V | M},
      {lcavity, e_loss, true, A | R | V | M},
      {lcavity, rf_frequency, true, A | R | V | M},
      {e_gun, phi0, true, A | R | V | M},
      {e_gun, e_loss, true, A | V | M},
      {e_gun, phi0_multipass, true, A | V | M},
      {rfcavity, voltage, true, A | V | M},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("key " + std::to_string(r.key) + ", slot " + std::to_string(r.slot));
    lat_struct lat;
    make_edit_line(lat, {{"D1", drift, 1}});
    add_edit_branch(lat, {{"D1", drift, 1}, {"E2", r.key, 1}});
    all_ok(lat);
    ele_struct& e = lat.branch[1].ele[2];
    e.value[l] = 2;
    e.value[p0c] = e.value[p0c_start] = 1e9;
    e.value[voltage] = 1e6;
    set_flags_for_changed_real_attribute(e, r.slot ? &e.value[r.slot] : nullptr, r.set_dep);
    EXPECT_EQ(stale_mask(e.bookkeeping_state), r.want);
    EXPECT_EQ(stale_mask(lat.branch[1].param->bookkeeping_state), r.want & ~M);
    EXPECT_EQ(stale_mask(lat.param.bookkeeping_state), 0);
  }
}

// A cavity's energy gain follows the phase and scale of its field maps and
// the attribute that scales a map.
TEST(ChangedRealAttribute, FieldMapSettingsOfCavitiesMarkEnergy) {
  for (const int key : {lcavity, e_gun, quadrupole}) {
    lat_struct lat;
    make_edit_line(lat, {{"D1", drift, 1}});
    add_edit_branch(lat, {{"D1", drift, 1}, {"E2", key, 1}});
    all_ok(lat);
    ele_struct& e = lat.branch[1].ele[2];
    e.cylindrical_map.v.resize(2);
    e.cylindrical_map.allocated = true;
    e.cylindrical_map.v[1].master_parameter = autoscale_amplitude;
    e.grid_field.v.resize(2);
    e.grid_field.allocated = true;
    e.grid_field.v[0].master_parameter = 150;  // beyond the value slots: names none of them
    e.grid_field.v[1].master_parameter = phi0_err;
    e.cartesian_map.v.resize(1);
    e.cartesian_map.allocated = true;
    e.cartesian_map.v[0].master_parameter = autoscale_phase;

    struct row {
      const char* what;
      double* attribute;
      bool marks;  // for a cavity
    };
    const row rows[] = {
        {"cylindrical phase", &e.cylindrical_map.v[0].phi0_fieldmap, true},
        {"cylindrical scale", &e.cylindrical_map.v[1].field_scale, true},
        {"cylindrical master", &e.value[autoscale_amplitude], true},
        {"grid phase", &e.grid_field.v[1].phi0_fieldmap, true},
        {"grid scale", &e.grid_field.v[0].field_scale, true},
        {"grid master", &e.value[phi0_err], true},
        {"cylindrical offset", &e.cylindrical_map.v[0].r0[0], false},
        {"cartesian scale", &e.cartesian_map.v[0].field_scale, false},
        {"cartesian master", &e.value[autoscale_phase], false},
        {"another slot", &e.value[field_autoscale], false},
    };
    for (const row& r : rows) {
      SCOPED_TRACE(std::string(r.what) + ", key " + std::to_string(key));
      all_ok(lat);
      set_flags_for_changed_real_attribute(e, r.attribute);
      EXPECT_EQ(stale_mask(e.bookkeeping_state), (r.marks && key != quadrupole) ? (A | R | V | M) : (A | V | M));
    }
  }
}

TEST_F(StatusLattice, LordOfAnyKindHasItsControlMarked) {
  set_flags_for_changed_real_attribute(E(sq), &E(sq).value[2]);
  EXPECT_EQ(stale_mask(E(sq).bookkeeping_state), C | A | V | M);
  EXPECT_EQ(stale_mask(E(2).bookkeeping_state), C | A | V | M);
  all_ok(lat);
  set_flags_for_changed_real_attribute(E(ovl), &E(ovl).value[2]);
  EXPECT_EQ(stale_mask(E(ovl).bookkeeping_state), C);
  EXPECT_EQ(stale_mask(E(4).bookkeeping_state), C);
}

// A controller's length marks reference energy only where the energy changes
// across the element.
TEST_F(StatusLattice, ControllerLengthMarksEnergyOnlyWithAnEnergyChange) {
  for (const double p_start : {1e9, 2e9}) {
    all_ok(lat);
    E(ovl).value[p0c] = 1e9;
    E(ovl).value[p0c_start] = p_start;
    set_flags_for_changed_real_attribute(E(ovl), &E(ovl).value[l]);
    const bool changes = p_start != 1e9;
    EXPECT_EQ(stale_mask(E(ovl).bookkeeping_state), C) << p_start;
    EXPECT_EQ(E(4).bookkeeping_state.ref_energy, changes ? stale_status : ok_status) << p_start;
    EXPECT_EQ(E(4).bookkeeping_state.floor_position, ok_status) << p_start;
  }
}

TEST_F(StatusLattice, EnergyChangeReachesTheSlavesOfCavitiesOnly) {
  for (const int key : {quadrupole, rfcavity, lcavity, e_gun, em_field, sbend}) {
    all_ok(lat);
    E(sq).key = key;
    E(sq).value[e_tot] = 2e9;
    set_flags_for_changed_real_attribute(E(sq), &E(sq).value[e_tot]);
    const bool cavity = key != quadrupole && key != sbend;
    EXPECT_EQ(E(sq).bookkeeping_state.ref_energy, stale_status) << key;
    EXPECT_EQ(E(2).bookkeeping_state.ref_energy, cavity ? stale_status : ok_status) << key;
    EXPECT_EQ(E(3).bookkeeping_state.ref_energy, cavity ? stale_status : ok_status) << key;
  }
}

// A 3-4-5 triangle: E = 5k, pc = 4k for a mass of 3k.
TEST(ChangedRealAttribute, EnergyPairsFollowAtOnce) {
  const double m = sim_utils::m_electron;  // the default reference particle is a positron
  const double e5 = m * 5 / 3;
  const double p4 = m * 4 / 3;
  lat_struct lat;
  make_edit_line(lat, {{"D1", drift, 1}});
  ele_struct& b0 = lat.ele[0];
  ele_struct& d1 = lat.ele[1];

  b0.value[e_tot] = e5;
  set_flags_for_changed_real_attribute(b0, &b0.value[e_tot]);
  EXPECT_NEAR(b0.value[p0c], p4, 1e-9 * p4);
  EXPECT_EQ(b0.value[e_tot_start], e5);
  EXPECT_EQ(b0.value[p0c_start], b0.value[p0c]);

  b0.value[p0c] = p4 * 3;
  set_flags_for_changed_real_attribute(b0, &b0.value[p0c]);
  EXPECT_NEAR(b0.value[e_tot], std::sqrt(16 * 9 + 9.0) * m / 3, 1e-9 * m);
  EXPECT_EQ(b0.value[e_tot_start], b0.value[e_tot]);
  EXPECT_EQ(b0.value[p0c_start], p4 * 3);

  // An element other than the beginning keeps its entrance values.
  d1.value[p0c] = p4;
  set_flags_for_changed_real_attribute(d1, &d1.value[p0c]);
  EXPECT_NEAR(d1.value[e_tot], e5, 1e-9 * e5);
  EXPECT_EQ(d1.value[e_tot_start], 0);
  d1.value[p0c_start] = p4;
  set_flags_for_changed_real_attribute(d1, &d1.value[p0c_start]);
  EXPECT_NEAR(d1.value[e_tot_start], e5, 1e-9 * e5);
  d1.value[e_tot_start] = 5 * m;
  set_flags_for_changed_real_attribute(d1, &d1.value[e_tot_start]);
  EXPECT_NEAR(d1.value[p0c_start], std::sqrt(24.0) * m, 1e-9 * m);

  // Without set_dependent only the flags move.
  d1.value[p0c] = 7;
  all_ok(d1.bookkeeping_state);
  set_flags_for_changed_real_attribute(d1, &d1.value[p0c], false);
  EXPECT_NEAR(d1.value[e_tot], e5, 1e-9 * e5);
  EXPECT_EQ(d1.bookkeeping_state.ref_energy, stale_status);

  // Outside a lattice there is no reference particle: nothing is recomputed.
  ele_struct loose;
  loose.key = beginning_ele;
  loose.value[e_tot] = e5;
  set_flags_for_changed_real_attribute(loose, &loose.value[e_tot]);
  EXPECT_EQ(loose.value[p0c], 0);
  EXPECT_EQ(loose.value[p0c_start], 0);
}

TEST(ChangedRealAttribute, DependentValuesAreRecomputed) {
  struct row {
    int key;
    double length;
    int slot;
    double set_to;
    int result_slot;
    double want;  // by hand
  };
  const row rows[] = {
      {drift, -3, num_steps, 4, ds_step, 0.75},
      {drift, 3, num_steps, 0, ds_step, 9},  // no steps: left alone
      {sbend, 2, angle, 0.5, g, 0.25},
      {sbend, 0, angle, 0.5, g, 9},
      {sbend, 2, rho, 4, g, 0.25},
      {sbend, 2, rho, 0, g, 9},
      {lcavity, 2, voltage, 1e6, gradient, 5e5},
      {lcavity, 2, voltage_err, 100, gradient_err, 50},
      {lcavity, 0, voltage, 1e6, gradient, 9},
      {e_gun, 4, voltage, 1e6, gradient, 2.5e5},
      {rfcavity, 2, voltage, 3e6, gradient, 1.5e6},
      {rfcavity, 0, voltage, 3e6, gradient, 9},
      {rfcavity, 2, voltage_err, 100, gradient_err, 9},
  };
  for (const row& r : rows) {
    for (const bool set_dep : {true, false}) {
      SCOPED_TRACE("key " + std::to_string(r.key) + ", slot " + std::to_string(r.slot) + ", set_dep " +
                   std::to_string(set_dep));
      ele_struct e;
      e.key = r.key;
      e.value[l] = r.length;
      e.value[r.slot] = r.set_to;
      e.value[r.result_slot] = 9;
      set_flags_for_changed_real_attribute(e, &e.value[r.slot], set_dep);
      EXPECT_EQ(e.value[r.result_slot], set_dep ? r.want : 9);
    }
  }
}

TEST(ChangedRealAttribute, BeginningTwissGammaAndFloor) {
  lat_struct lat;
  make_edit_line(lat, {{"D1", drift, 1}});
  ele_struct& b0 = lat.ele[0];
  b0.a.beta = 2;
  b0.a.alpha = 1;
  set_flags_for_changed_real_attribute(b0, &b0.a.alpha);
  EXPECT_DOUBLE_EQ(b0.a.gamma, 1);  // (1 + 1) / 2
  b0.b.beta = 4;
  b0.b.alpha = -1;
  set_flags_for_changed_real_attribute(b0, &b0.b.beta);
  EXPECT_DOUBLE_EQ(b0.b.gamma, 0.5);
  EXPECT_EQ(b0.a.gamma, 1);
  b0.b.beta = 0;
  set_flags_for_changed_real_attribute(b0, &b0.b.beta);
  EXPECT_EQ(b0.b.gamma, 0.5);
  b0.a.alpha = 3;
  set_flags_for_changed_real_attribute(b0, &b0.a.alpha, false);
  EXPECT_EQ(b0.a.gamma, 1);

  // A moved start moves the whole floor, whether or not dependent values are set.
  for (const bool set_dep : {true, false}) {
    for (double* moved : {&b0.floor.r[1], &b0.floor.theta, &b0.floor.psi}) {
      all_ok(lat);
      *moved = 0.5;
      set_flags_for_changed_real_attribute(b0, moved, set_dep);
      EXPECT_EQ(b0.bookkeeping_state.floor_position, stale_status) << set_dep;
      EXPECT_EQ(lat.param.bookkeeping_state.floor_position, stale_status) << set_dep;
    }
  }
  all_ok(lat);
  set_flags_for_changed_real_attribute(b0, &b0.a.beta);
  EXPECT_EQ(b0.bookkeeping_state.floor_position, ok_status);
}

TEST_F(StatusLattice, MultipassLordHandsItsSwitchesToEveryPass) {
  using int_member = int ele_struct::*;
  const int_member handed[] = {&ele_struct::aperture_at,     &ele_struct::aperture_type,
                               &ele_struct::mat6_calc_method, &ele_struct::tracking_method,
                               &ele_struct::spin_tracking_method, &ele_struct::field_calc};
  for (int_member m : handed) {
    E(mp).*m = 13;
    set_flags_for_changed_integer_attribute(E(mp), E(mp).*m);
    EXPECT_EQ(E(1).*m, 13);
    EXPECT_EQ(E(4).*m, 13);
    EXPECT_NE(E(2).*m, 13);
  }
  E(mp).ix_user = 13;
  set_flags_for_changed_integer_attribute(E(mp), E(mp).ix_user);
  EXPECT_EQ(E(1).ix_user, 0);

  // Not a multipass lord: nothing is handed on.
  E(sq).tracking_method = 11;
  set_flags_for_changed_integer_attribute(E(sq), E(sq).tracking_method);
  EXPECT_NE(E(2).tracking_method, 11);

  E(mp).offset_moves_aperture = true;
  set_flags_for_changed_logical_attribute(E(mp), E(mp).offset_moves_aperture);
  EXPECT_TRUE(E(1).offset_moves_aperture);
  EXPECT_TRUE(E(4).offset_moves_aperture);
  E(mp).is_on = false;
  set_flags_for_changed_logical_attribute(E(mp), E(mp).is_on);
  EXPECT_TRUE(E(1).is_on);
}

TEST_F(StatusLattice, CavityMethodChangeMarksEnergyOnLordAndPasses) {
  for (const int key : {lcavity, rfcavity, e_gun, quadrupole}) {
    all_ok(lat);
    E(mp).key = key;
    E(mp).tracking_method = 4;
    set_flags_for_changed_integer_attribute(E(mp), E(mp).tracking_method);
    const int want = key == quadrupole ? ok_status : stale_status;
    EXPECT_EQ(E(mp).bookkeeping_state.ref_energy, want) << key;
    EXPECT_EQ(E(1).bookkeeping_state.ref_energy, want) << key;
    EXPECT_EQ(E(4).bookkeeping_state.ref_energy, want) << key;
    EXPECT_EQ(E(1).tracking_method, 4) << key;
    // An integer that is no method marks no energy.
    all_ok(lat);
    set_flags_for_changed_integer_attribute(E(mp), E(mp).aperture_at);
    EXPECT_EQ(E(mp).bookkeeping_state.ref_energy, ok_status) << key;
  }
}

TEST_F(StatusLattice, AnyKindOfReferenceIsDispatched) {
  sim_utils::all_pointer_struct to_int;
  E(mp).field_calc = 5;
  to_int.int_ptr = &E(mp).field_calc;
  set_flags_for_changed_all_attribute(E(mp), to_int);
  EXPECT_EQ(E(1).field_calc, 5);

  sim_utils::all_pointer_struct to_logic;
  E(mp).offset_moves_aperture = true;
  to_logic.logic_ptr = &E(mp).offset_moves_aperture;
  set_flags_for_changed_all_attribute(E(mp), to_logic);
  EXPECT_TRUE(E(4).offset_moves_aperture);

  all_ok(lat);
  sim_utils::all_pointer_struct to_real;
  B(2).value[l] = 3;
  to_real.real_ptr = &B(2).value[l];
  set_flags_for_changed_all_attribute(B(2), to_real);
  EXPECT_EQ(stale_mask(B(2).bookkeeping_state), A | S | F | R | V | M);
}

TEST_F(StatusLattice, LatticeChangeMarksEveryRecordButTheLords) {
  for (branch_struct& b : lat.branch) {
    for (int i = 0; i <= b.ele.ubound(); ++i) b.ele[i].bookkeeping_state.control = 0;
  }
  set_flags_for_changed_lat_attribute(lat);
  const int every = A | C | F | S | R | M | X | V;
  for (const branch_struct& b : lat.branch) {
    EXPECT_EQ(stale_mask(b.param->bookkeeping_state), every) << b.ix_branch;
    for (int i = 0; i <= b.ele.ubound(); ++i) {
      EXPECT_EQ(stale_mask(b.ele[i].bookkeeping_state), every) << b.ix_branch << " " << i;
    }
  }
  EXPECT_EQ(stale_mask(E(grp).bookkeeping_state), every);
  EXPECT_EQ(lords_mask(), 0);
}

// The element's values are compared with those its last attribute bookkeeping
// stored.
TEST(AttributesNeedBookkeeping, OnlyCountedSlotsAndTheCheckSumMatter) {
  struct row {
    const char* what;
    void (*change)(ele_struct&);
    int key;
    int want;
    int dval_slot;
    double dval;
  };
  const row rows[] = {
      {"nothing", [](ele_struct&) {}, quadrupole, ok_status, l, 0},
      {"aperture limit", [](ele_struct& e) { e.value[y2_limit] = 0.02; }, quadrupole, ok_status, y2_limit, 0},
      {"scratch slot", [](ele_struct& e) { e.value[scratch1] = 3; }, quadrupole, ok_status, scratch1, 0},
      {"length", [](ele_struct& e) { e.value[l] = 1.25; }, quadrupole, stale_status, l, 0.25},
      {"energy", [](ele_struct& e) { e.value[e_tot] = -4; }, quadrupole, stale_status, e_tot, 4},
      {"switched off", [](ele_struct& e) { e.is_on = false; }, quadrupole, stale_status, check_sum, 1},
      {"method", [](ele_struct& e) { e.tracking_method += 2; }, quadrupole, stale_status, check_sum, 2},
      {"capillary", [](ele_struct&) {}, capillary, stale_status, l, 0},
      {"overlay", [](ele_struct& e) { e.value[l] = 1.25; }, overlay, ok_status, l, -1},
      {"group", [](ele_struct& e) { e.is_on = false; }, group, ok_status, l, -1},
      {"hybrid", [](ele_struct& e) { e.value[l] = 1.25; }, hybrid, ok_status, l, -1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    ele_struct e;
    e.key = r.key;
    e.value[l] = 1;
    e.value[x1_limit] = 0.01;
    attributes_need_bookkeeping(e);
    e.old_value = e.value;  // as the attribute bookkeeping stores them
    e.bookkeeping_state.attributes = r.want == ok_status ? stale_status : ok_status;
    r.change(e);
    std::array<double, num_ele_attrib + 1> dval;
    dval.fill(-1);
    attributes_need_bookkeeping(e, &dval);
    EXPECT_EQ(e.bookkeeping_state.attributes, r.want);
    EXPECT_EQ(dval[static_cast<std::size_t>(r.dval_slot)], r.dval);
  }
}

TEST(AttributesNeedBookkeeping, CheckSumOfAnOrdinaryElementIsMethodAndSwitch) {
  ele_struct e;
  e.key = quadrupole;
  e.tracking_method = 7;
  attributes_need_bookkeeping(e);
  EXPECT_EQ(e.value[check_sum], 8);
  e.is_on = false;
  attributes_need_bookkeeping(e);
  EXPECT_EQ(e.value[check_sum], 7);
}

// Per order: mantissa (in [0.5, 1)) of a and b, plus their base-2 exponents
// summed and divided by 10 toward zero.
TEST_F(StatusLattice, SadMultCheckSumFollowsTheMultipoles) {
  const auto fill = [](ele_struct& e) {
    e.a_pole.emplace();
    e.b_pole.emplace();
    e.a_pole->fill(0);
    e.b_pole->fill(0);
  };
  ele_struct& lord = E(sq);
  lord.key = sad_mult;
  fill(lord);
  (*lord.a_pole)[0] = 1024;                   // 0.5 * 2^11
  (*lord.b_pole)[0] = std::ldexp(1.0, -20);   // 0.5 * 2^-19: (11 - 19) / 10 = 0, not -1
  (*lord.a_pole)[3] = 3 * std::ldexp(1.0, 20);  // 0.75 * 2^22: 22 / 10 = 2
  (*lord.b_pole)[5] = -3;                      // -0.75 * 2^2
  attributes_need_bookkeeping(lord);
  EXPECT_EQ(lord.value[check_sum], 1.0 + 2.75 - 0.75);

  // A super slave counts its lord's multipoles over its own range.
  ele_struct& slave = E(2);
  slave.key = sad_mult;
  attributes_need_bookkeeping(slave);
  EXPECT_EQ(slave.value[check_sum], 0);  // no multipole array of its own
  fill(slave);
  attributes_need_bookkeeping(slave);
  EXPECT_EQ(slave.value[check_sum], 3.0);

  // A lord without multipoles counts as zero.
  lord.a_pole.reset();
  lord.b_pole.reset();
  attributes_need_bookkeeping(slave);
  EXPECT_EQ(slave.value[check_sum], 0);
}
