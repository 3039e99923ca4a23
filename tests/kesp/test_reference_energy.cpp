#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/lat_compute_reference_energy.hpp"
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
using kesp_test::ele_spec;
using kesp_test::make_edit_line;
using sim_utils::c_light;
using sim_utils::m_muon;

namespace {

// The momentum of the storage ring, where 1 / (beta c) is 3.3375849e-9 s/m.
constexpr double p_magic = 3094349662.748;
constexpr double dt_per_metre_magic = 3.3375849e-9;

double e_of(double pc, double mass = m_muon) { return std::sqrt(pc * pc + mass * mass); }
double p_of(double e, double mass = m_muon) { return std::sqrt(e * e - mass * mass); }

void set_ok(bookkeeping_state_struct& s) {
  s = bookkeeping_state_struct{ok_status, ok_status, ok_status, ok_status,
                               ok_status, ok_status, ok_status, ok_status};
}

// As a lattice looks after one full bookkeeping pass, once something made
// every reference energy stale again.
void mark_only_energy_stale(lat_struct& lat) {
  set_ok(lat.lord_state);
  lat.lord_state.ref_energy = stale_status;
  for (branch_struct& b : lat.branch) {
    set_ok(b.param->bookkeeping_state);
    b.param->bookkeeping_state.ref_energy = stale_status;
    for (int i = 0; i <= b.ele.ubound(); ++i) {
      set_ok(b.ele[i].bookkeeping_state);
      b.ele[i].bookkeeping_state.ref_energy = stale_status;
    }
  }
}

// Transit time per metre at momentum pc, for the values a previous pass left.
double booked_dt(double pc) { return e_of(pc) / (pc * c_light); }

// The values the previous pass left: unchanged results need no further
// bookkeeping of the element.
void booked(ele_struct& e, double pc, double dt) {
  e.value[p0c] = pc;
  e.value[e_tot] = e_of(pc);
  e.value[delta_ref_time] = dt;
}

class ReferenceEnergy : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_com_ = kesp_com;
  }
  void TearDown() override {
    kesp_com = saved_com_;
    MessageCapture::TearDown();
  }

  // Main line of antimuons from BEGINNING, starting at time t0.
  void line(const std::vector<ele_spec>& eles) {
    make_edit_line(lat, eles);
    lat.param.particle = sim_utils::antimuon;
    E(0).ref_time = t0;
  }
  void start_with(double pc) {
    E(0).value[p0c] = pc;
    E(0).value[e_tot] = e_of(pc);
  }

  ele_struct& E(int i) { return lat.ele[static_cast<std::size_t>(i)]; }

  lat_struct lat;
  double t0 = 1e-6;
  bool err = true;

 private:
  kesp_common_struct saved_com_;
};

// ------------------------------------------------------------------ walk

enum class start_style { exit_values, start_values };

class ReferenceEnergyStart : public ReferenceEnergy, public ::testing::WithParamInterface<start_style> {};

TEST_P(ReferenceEnergyStart, DriftsTakeLengthOverVelocityAndMarkersNoTime) {
  line({{"D1", drift, 2}, {"M", marker, 0}, {"D2", drift, 0.5}});
  if (GetParam() == start_style::exit_values) {
    start_with(p_magic);
  } else {
    E(0).value[p0c_start] = p_magic;
    E(0).value[e_tot_start] = e_of(p_magic);
  }
  const double k = dt_per_metre_magic;
  booked(E(1), p_magic, 2 * booked_dt(p_magic));
  booked(E(2), p_magic, 0);
  booked(E(3), p_magic, 0.5 * booked_dt(p_magic));
  mark_only_energy_stale(lat);

  lat_compute_ref_energy_and_time(lat, err);

  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(E(0).value[p0c], p_magic);
  EXPECT_EQ(E(0).value[p0c_start], p_magic);
  EXPECT_DOUBLE_EQ(E(0).value[e_tot], E(0).value[e_tot_start]);
  EXPECT_NEAR(E(1).ref_time, t0 + 2 * k, 1e-16);
  EXPECT_NEAR(E(1).value[delta_ref_time], 2 * k, 1e-16);
  EXPECT_EQ(E(2).ref_time, E(1).ref_time);
  EXPECT_EQ(E(2).value[delta_ref_time], 0);
  EXPECT_NEAR(E(3).ref_time, t0 + 2.5 * k, 1e-16);
  EXPECT_EQ(E(3).value[ref_time_start], E(2).ref_time);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(E(i).value[p0c], p_magic) << i;
    EXPECT_EQ(E(i).value[p0c_start], p_magic) << i;
    EXPECT_DOUBLE_EQ(E(i).value[e_tot_start], e_of(p_magic)) << i;
    EXPECT_EQ(E(i).bookkeeping_state.ref_energy, ok_status) << i;
  }
  EXPECT_EQ(lat.param.bookkeeping_state.ref_energy, ok_status);
  EXPECT_EQ(lat.lord_state.ref_energy, ok_status);
}

INSTANTIATE_TEST_SUITE_P(StartFrom, ReferenceEnergyStart,
                         ::testing::Values(start_style::exit_values, start_style::start_values));

TEST_F(ReferenceEnergy, CustomAddsItsEnergyAndTime) {
  line({{"C", custom, 1}, {"D", drift, 3}});
  start_with(p_magic);
  const double e1 = e_of(p_magic) + 5e7;
  const double p1 = p_of(e1);
  booked(E(1), p1, 7e-9);
  E(1).value[delta_e_ref] = 5e7;
  booked(E(2), p1, 3 * e1 / (p1 * c_light));
  mark_only_energy_stale(lat);

  lat_compute_ref_energy_and_time(lat, err);

  ASSERT_FALSE(err) << captured();
  EXPECT_DOUBLE_EQ(E(1).value[e_tot], e1);
  EXPECT_NEAR(E(1).value[p0c], p1, 1e-6);
  EXPECT_NEAR(E(1).ref_time, t0 + 7e-9, 1e-20);
  EXPECT_EQ(E(2).value[p0c_start], E(1).value[p0c]);
  EXPECT_NEAR(E(2).ref_time - E(1).ref_time, 3 * e1 / (p1 * c_light), 1e-21);
}

TEST_F(ReferenceEnergy, StartMomentumOfOneMicroElectronvoltIsTheLeastAccepted) {
  struct {
    double pc;
    bool fails;
  } cases[] = {{1e-6, false}, {0.999e-6, true}};
  for (const auto& c : cases) {
    lat = lat_struct();
    line({});
    E(0).value[p0c] = c.pc;
    E(0).value[e_tot] = m_muon;
    mark_only_energy_stale(lat);
    sim_utils::out_io_buffer_reset();

    lat_compute_ref_energy_and_time(lat, err);

    EXPECT_EQ(err, c.fails) << c.pc;
    EXPECT_EQ(captured().find("INITIAL REFERENCE MOMENTUM LESS THAN 1E-6 eV WHICH IS TOO LOW.") != std::string::npos,
              c.fails)
        << captured();
    EXPECT_EQ(lat.param.bookkeeping_state.ref_energy, c.fails ? stale_status : ok_status);
  }
}

TEST_F(ReferenceEnergy, BranchesAreSkippedUnlessStale) {
  line({{"D", drift, 1}});
  start_with(p_magic);
  mark_only_energy_stale(lat);
  lat.param.bookkeeping_state.ref_energy = ok_status;
  E(1).ref_time = 42;

  lat_compute_ref_energy_and_time(lat, err);

  EXPECT_FALSE(err);
  EXPECT_EQ(E(1).ref_time, 42);
  EXPECT_EQ(E(1).bookkeeping_state.ref_energy, stale_status);
  EXPECT_EQ(lat.lord_state.ref_energy, ok_status);
}

TEST_F(ReferenceEnergy, MovedTransitTimeStalesTheMatrixAndPlacesTheElementAgain) {
  line({{"D1", drift, 2}});
  start_with(p_magic);
  booked(E(1), p_magic, 0);  // the time of an earlier, shorter drift
  mark_only_energy_stale(lat);
  E(1).floor.r = {9, 9, 9};

  lat_compute_ref_energy_and_time(lat, err);

  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(E(1).bookkeeping_state.mat6, stale_status);
  // Placed 2 m downstream of the start, which sits at the floor origin.
  EXPECT_NEAR(E(1).floor.r[0], 0, 1e-15);
  EXPECT_NEAR(E(1).floor.r[1], 0, 1e-15);
  EXPECT_NEAR(E(1).floor.r[2], 2, 1e-15);
  EXPECT_EQ(E(1).bookkeeping_state.floor_position, ok_status);
  EXPECT_NEAR(E(1).value[delta_ref_time], 2 * dt_per_metre_magic, 1e-16);
}

// ------------------------------------------------------------------ patch

struct patch_case {
  const char* what;
  bool is_on;
  int orientation;
  double e_tot_offset;
  double e_tot_set;
  double p0c_set;
  double e_expected_minus_e0;  // used when the expected energy follows E0
  double e_expected;           // used when not 0
};

class PatchEnergy : public ReferenceEnergy, public ::testing::WithParamInterface<patch_case> {};

TEST_P(PatchEnergy, TakesOffsetThenSetEnergyThenSetMomentumThenIncoming) {
  const patch_case& c = GetParam();
  ele_struct front;
  front.value[p0c] = p_magic;
  front.value[e_tot] = e_of(p_magic);
  front.ref_time = t0;
  lat_param_struct param;
  param.particle = sim_utils::antimuon;

  const double e = c.e_expected != 0 ? c.e_expected : e_of(p_magic) + c.e_expected_minus_e0;
  const double p = p_of(e);
  ele_struct ptch;
  ptch.name = "P";
  ptch.key = patch;
  ptch.is_on = c.is_on;
  ptch.orientation = c.orientation;
  ptch.value[l] = 0.3;
  ptch.value[t_offset] = 2e-9;
  ptch.value[e_tot_offset] = c.e_tot_offset;
  ptch.value[e_tot_set] = c.e_tot_set;
  ptch.value[p0c_set] = c.p0c_set;
  // A reversed patch undoes its time offset, as it walks its length back.
  const double dt = c.orientation * 2e-9 + 0.3 * e / (p * c_light);
  booked(ptch, p, dt);
  set_ok(ptch.bookkeeping_state);

  ele_compute_ref_energy_and_time(front, ptch, param, err);

  ASSERT_FALSE(err) << captured();
  EXPECT_NEAR(ptch.value[e_tot], e, 1e-6) << c.what;
  EXPECT_NEAR(ptch.value[p0c], p, 1e-5) << c.what;
  EXPECT_NEAR(ptch.ref_time, t0 + dt, 1e-20) << c.what;
  EXPECT_NEAR(ptch.value[delta_ref_time], dt, 1e-20) << c.what;
  EXPECT_EQ(ptch.value[p0c_start], p_magic);
  EXPECT_EQ(ptch.value[ref_time_start], t0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PatchEnergy,
    ::testing::Values(patch_case{"offset forward", true, 1, 1e6, 5e9, 4e9, 1e6, 0},
                      patch_case{"offset reversed", true, -1, 1e6, 0, 0, -1e6, 0},
                      patch_case{"off: set energy", false, 1, 1e6, 5e9, 4e9, 0, 5e9},
                      patch_case{"off: set momentum", false, 1, 1e6, 0, 4e9, 0, e_of(4e9)},
                      patch_case{"off: incoming", false, 1, 1e6, 0, 0, 0, 0}));

TEST_F(ReferenceEnergy, PhotonOpticsKeepTheEnergyAndTakeTheWavelength) {
  // 12.4 keV X-rays: a wavelength of 1e-10 m (h c = 1.2398418743309972e-6 eV m).
  const double e_photon = 1.2398418743309972e4;
  ele_struct front;
  front.value[p0c] = e_photon;
  front.value[e_tot] = e_photon;
  front.ref_time = t0;
  lat_param_struct param;
  param.particle = sim_utils::photon;
  ele_struct mir;
  mir.key = mirror;
  mir.value[p0c] = e_photon;
  mir.value[e_tot] = e_photon;
  set_ok(mir.bookkeeping_state);

  ele_compute_ref_energy_and_time(front, mir, param, err);

  ASSERT_FALSE(err) << captured();
  EXPECT_DOUBLE_EQ(mir.value[ref_wavelength], 1e-10);
  EXPECT_EQ(mir.ref_time, t0);
  EXPECT_EQ(mir.value[delta_ref_time], 0);
  EXPECT_EQ(mir.value[e_tot], e_photon);
}

// ------------------------------------------------------------------ forks

TEST_F(ReferenceEnergy, ForkedBranchTakesTheForkEnergyOnlyForTheSameSpecies) {
  for (const int species : {sim_utils::antimuon, sim_utils::positron}) {
    lat = lat_struct();
    line({{"D1", drift, 1}});
    start_with(p_magic);
    booked(E(1), p_magic, booked_dt(p_magic));
    const int ib = add_edit_branch(lat, {});
    branch_struct& b = lat.branch[static_cast<std::size_t>(ib)];
    b.ix_from_branch = 0;
    b.ix_from_ele = 1;
    b.param->particle = species;
    ele_struct& b0 = b.ele[0];
    b0.value[e_tot] = 2e9;
    b0.value[p0c] = p_of(2e9, sim_utils::mass_of(species));
    b0.value[delta_ref_time] = 3e-9;
    b0.ref_time = 5e-9;
    mark_only_energy_stale(lat);

    lat_compute_ref_energy_and_time(lat, err);

    ASSERT_FALSE(err) << captured();
    if (species == sim_utils::antimuon) {
      EXPECT_EQ(b0.value[p0c], E(1).value[p0c]);
      EXPECT_EQ(b0.value[e_tot], E(1).value[e_tot]);
    } else {
      EXPECT_EQ(b0.value[e_tot], 2e9);
    }
    EXPECT_EQ(b0.value[delta_ref_time], 0) << species;
    EXPECT_EQ(b0.value[ref_time_start], 5e-9) << species;
    EXPECT_EQ(b0.ref_time, 5e-9) << species;
    EXPECT_EQ(b0.ref_orb_out.location, downstream_end);
    EXPECT_EQ(b0.ref_orb_out.p0c, b0.value[p0c]);
    EXPECT_EQ(b0.bookkeeping_state.ref_energy, ok_status);
  }
}

// ------------------------------------------------------------------ lords

// D1 (1 m), S2 and S3 (0.5 m each, the slaves of super lord SQA), D4 (1 m),
// S5 (1 m, the slave of super lord SQB); SQA and SQB are the two passes of
// the multipass lord MP.
class LordEnergy : public ReferenceEnergy {
 protected:
  void SetUp() override {
    ReferenceEnergy::SetUp();
    build();
  }
  void build() {
    lat = lat_struct();
    line({{"D1", drift, 1}, {"S2", quadrupole, 0.5}, {"S3", quadrupole, 0.5}, {"D4", drift, 1}, {"S5", quadrupole, 1}});
    start_with(p_magic);
    const double k = booked_dt(p_magic);
    for (const int i : {1, 4, 5}) booked(E(i), p_magic, k);
    for (const int i : {2, 3}) booked(E(i), p_magic, 0.5 * k);
    sqa = add_super_lord(lat, "SQA", quadrupole, {2, 3});
    sqb = add_super_lord(lat, "SQB", quadrupole, {5});
    for (const int i : {sqa, sqb}) booked(E(i), p_magic, k);
    mp = add_lord(lat, "MP", quadrupole, multipass_lord);
    attach(lat, mp, sqa, multipass_slave);
    attach(lat, mp, sqb, multipass_slave);
    E(mp).value[l] = 1;
    // Step sizes set, as bookkeeping would have left them.
    for (const int i : {2, 3, 5, sqa, sqb, mp}) E(i).value[ds_step] = 0.25;
  }
  int sqa = 0;
  int sqb = 0;
  int mp = 0;
};

TEST_F(LordEnergy, SuperLordSpansItsSlavesAndTheOrbitRunsOnThroughThem) {
  booked(E(mp), p_magic, booked_dt(p_magic));
  E(mp).value[n_ref_pass] = 1;
  mark_only_energy_stale(lat);

  lat_compute_ref_energy_and_time(lat, err);

  ASSERT_FALSE(err) << captured();
  const double k = dt_per_metre_magic;
  EXPECT_NEAR(E(sqa).ref_time, t0 + 2 * k, 1e-16);
  EXPECT_EQ(E(sqa).ref_time, E(3).ref_time);
  EXPECT_EQ(E(sqa).value[ref_time_start], E(1).ref_time);
  EXPECT_EQ(E(sqa).value[p0c_start], E(2).value[p0c_start]);
  EXPECT_EQ(E(sqa).bookkeeping_state.ref_energy, ok_status);
  EXPECT_EQ(E(sqa).bookkeeping_state.attributes, ok_status);
  // Into S3 the orbit goes on from where S2's began; after the lord it starts afresh.
  EXPECT_EQ(E(3).ref_orb_in.s, E(1).s);
  EXPECT_EQ(E(3).ref_orb_in.t, E(1).ref_time);
  EXPECT_EQ(E(3).ref_orb_in.location, upstream_end);
  EXPECT_EQ(E(4).ref_orb_in.s, E(3).s);
  EXPECT_EQ(E(4).ref_orb_in.t, E(3).ref_time);
  EXPECT_EQ(E(sqb).value[ref_time_start], E(4).ref_time);
  EXPECT_EQ(E(sqb).ref_time, E(5).ref_time);
  EXPECT_EQ(lat.lord_state.ref_energy, ok_status);
}

TEST_F(LordEnergy, MultipassLordIsSetAtItsFirstPass) {
  // N_REF_PASS 0: the lord's own momentum and time from 0; otherwise the
  // energy and time in front of the first pass.
  for (const double ref_pass : {0.0, 1.0}) {
    build();
    const double p_own = 2e9;
    const double pc = ref_pass == 0 ? p_own : p_magic;
    booked(E(mp), pc, e_of(pc) / (pc * c_light));
    E(mp).value[n_ref_pass] = ref_pass;
    mark_only_energy_stale(lat);

    lat_compute_ref_energy_and_time(lat, err);

    ASSERT_FALSE(err) << captured();
    const ele_struct& m = E(mp);
    EXPECT_EQ(m.value[p0c], pc) << ref_pass;
    EXPECT_EQ(m.value[p0c_start], pc) << ref_pass;
    EXPECT_DOUBLE_EQ(m.value[e_tot], e_of(pc)) << ref_pass;
    const double t_start = ref_pass == 0 ? 0 : E(1).ref_time;
    EXPECT_EQ(m.value[ref_time_start], t_start) << ref_pass;
    EXPECT_NEAR(m.ref_time - t_start, e_of(pc) / (pc * c_light), 1e-21) << ref_pass;
    EXPECT_EQ(m.bookkeeping_state.ref_energy, ok_status);
  }
}

// ------------------------------------------------------- through tracking

TEST_F(ReferenceEnergy, LcavityAtCrestGainsItsVoltageInOnePassWithTheStandardMethod) {
  line({{"CAV", lcavity, 2}});
  start_with(p_magic);
  ele_struct& cav = E(1);
  cav.value[gradient] = 5e6;
  cav.value[voltage] = 1e7;
  cav.value[field_autoscale] = 1;
  cav.value[rf_frequency] = 1e9;
  cav.tracking_method = kesp_standard;
  mark_only_energy_stale(lat);

  lat_compute_ref_energy_and_time(lat, err);

  ASSERT_FALSE(err) << captured();
  EXPECT_NEAR(cav.value[e_tot], e_of(p_magic) + 1e7, 1e-3);
  EXPECT_NEAR(cav.value[p0c], p_of(e_of(p_magic) + 1e7), 1e-3);
  EXPECT_GT(cav.value[delta_ref_time], 0);
}

TEST_F(ReferenceEnergy, ReferenceLostInACavityLeavesItAsItWas) {
  // A decelerating gap that stops the particle turns it back.
  line({{"CAV", lcavity, 1}});
  start_with(p_magic);
  ele_struct& cav = E(1);
  cav.value[gradient] = -2 * e_of(p_magic);
  cav.value[field_autoscale] = 1;
  cav.value[rf_frequency] = 1e9;
  cav.value[x_offset] = 1e-3;
  cav.value[x_offset_tot] = 1e-3;
  cav.is_on = false;
  cav.tracking_method = runge_kutta;
  mark_only_energy_stale(lat);
  const bool auto_bookkeeper = kesp_com.auto_bookkeeper;

  lat_compute_ref_energy_and_time(lat, err);

  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("PARTICLE LOST IN TRACKING: CAV"), std::string::npos) << captured();
  EXPECT_NE(captured().find("CANNOT COMPUTE REFERENCE TIME & ENERGY."), std::string::npos);
  EXPECT_FALSE(cav.is_on);
  EXPECT_EQ(cav.tracking_method, runge_kutta);
  EXPECT_EQ(cav.value[x_offset], 1e-3);
  EXPECT_EQ(cav.value[gradient], -2 * e_of(p_magic));
  EXPECT_EQ(kesp_com.auto_bookkeeper, auto_bookkeeper);
  EXPECT_EQ(cav.bookkeeping_state.ref_energy, stale_status);
}

}  // namespace
