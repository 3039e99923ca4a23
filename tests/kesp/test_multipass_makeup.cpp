#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>

#include "super_multipass_lattices.hpp"
#include "kesp/modules/bookkeeper_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"

using namespace kesp;
using k13_test::add_lord;
using k13_test::make_line;
using k13_test::ux;

namespace {

// Two passes through one element: pass 1 is element 1, pass 2 element 3,
// with a drift between; the multipass lord follows the tracking part.
class MultipassMakeup : public ::testing::Test {
protected:
  lat_struct lat;
  bool err = true;
  int ix_lord = 0;

  void make(int key) {
    make_line(lat, {{"P", key, 1}, {"D", drift, 1}, {"P", key, 1}});
    ix_lord = add_lord(lat, "P", key, multipass_lord, {1, 3}, multipass_slave);
  }
  ele_struct& lord() { return lat.ele[ux(ix_lord)]; }
  ele_struct& pass(int n) { return lat.ele[n == 1 ? 1 : 3]; }
  void make_up(int n) {
    err = true;
    makeup_multipass_slave(lat, pass(n), err);
  }
};

}  // namespace

TEST_F(MultipassMakeup, CavityPassesShareSettingsAndKeepTheirOwnReference) {
  for (const int key : {rfcavity, lcavity}) {
    SCOPED_TRACE(key);
    lat = lat_struct();
    make(key);
    lord().value[voltage] = 1e6;
    lord().value[phi0] = 0.1;
    lord().value[rf_frequency] = 5e8;
    lord().value[phi0_multipass] = 0.7;
    lord().value[p0c] = 1e9;
    lord().is_on = false;
    const std::array<int, 7> own = {p0c, e_tot, p0c_start, e_tot_start, delta_ref_time, ref_time_start,
                                    phi0_multipass};
    for (int n = 1; n <= 2; ++n) {
      for (std::size_t k = 0; k < own.size(); ++k) pass(n).value[ux(own[k])] = n * 10.0 + static_cast<double>(k);
      pass(n).value[n_ref_pass] = 1;
      pass(n).bookkeeping_state.control = stale_status;
      pass(n).bookkeeping_state.attributes = ok_status;
      make_up(n);
      EXPECT_FALSE(err);
      EXPECT_EQ(pass(n).value[voltage], 1e6);
      EXPECT_EQ(pass(n).value[phi0], 0.1);
      EXPECT_EQ(pass(n).value[rf_frequency], 5e8);
      for (std::size_t k = 0; k < own.size(); ++k) {
        EXPECT_EQ(pass(n).value[ux(own[k])], n * 10.0 + static_cast<double>(k)) << own[k];
      }
      EXPECT_EQ(pass(n).value[n_ref_pass], 0);
      EXPECT_FALSE(pass(n).is_on);
      EXPECT_EQ(pass(n).bookkeeping_state.control, ok_status);
      EXPECT_EQ(pass(n).bookkeeping_state.attributes, stale_status);
    }
  }
}

TEST_F(MultipassMakeup, BendPassSplitsTheLordsFieldAtItsOwnMomentum) {
  make(sbend);
  lord().value[p0c] = 1e9;
  lord().value[b_field] = 0.5;
  lord().value[b_field_err] = 0.01;
  lord().value[g] = 0.1;
  lord().value[g_err] = 0.002;
  pass(2).value[p0c] = 2e9;
  make_up(2);
  EXPECT_FALSE(err);
  EXPECT_DOUBLE_EQ(pass(2).value[b_field], 1.0);
  EXPECT_DOUBLE_EQ(pass(2).value[b_field] + pass(2).value[b_field_err], 0.51);
  EXPECT_EQ(pass(2).value[g], 0.1);
  EXPECT_DOUBLE_EQ(pass(2).value[g_err], 0.002);

  // Without a lord momentum the pass keeps the lord's split.
  lord().value[p0c] = 0;
  make_up(2);
  EXPECT_EQ(pass(2).value[b_field], 0.5);
  EXPECT_EQ(pass(2).value[b_field_err], 0.01);
  EXPECT_EQ(pass(2).value[g_err], 0.002);
}

TEST_F(MultipassMakeup, MultipolePassScalesStrengthsAndKeepsTheLordsTilts) {
  make(multipole);
  lord().value[p0c] = 2e9;
  lord().a_pole = pole_array{};
  lord().b_pole = pole_array{};
  (*lord().a_pole)[1] = 0.2;  // K1L
  (*lord().a_pole)[3] = -0.5;
  (*lord().b_pole)[1] = 0.3;  // T1
  (*lord().b_pole)[3] = 0.05;
  pass(1).value[p0c] = 1e9;
  pass(1).a_pole = pole_array{};
  pass(1).b_pole = pole_array{};
  (*pass(1).b_pole)[2] = 0.9;
  make_up(1);
  EXPECT_DOUBLE_EQ((*pass(1).a_pole)[1], 0.4);
  EXPECT_DOUBLE_EQ((*pass(1).a_pole)[3], -1.0);
  EXPECT_EQ(*pass(1).b_pole, *lord().b_pole);
}

TEST_F(MultipassMakeup, QuadrupoleMultipolesScaleUnlessTheFieldIsMaster) {
  for (const bool field_master : {true, false}) {
    SCOPED_TRACE(field_master);
    lat = lat_struct();
    make(quadrupole);
    lord().field_master = field_master;
    lord().value[p0c] = 1e9;
    lord().scale_multipoles = false;
    lord().a_pole = pole_array{};
    lord().b_pole = pole_array{};
    (*lord().a_pole)[2] = 0.3;
    (*lord().b_pole)[4] = -0.6;
    pass(2).value[p0c] = 3e9;
    pass(2).a_pole = pole_array{};
    pass(2).b_pole = pole_array{};
    make_up(2);
    const double factor = field_master ? 1.0 : 1.0 / 3.0;
    EXPECT_DOUBLE_EQ((*pass(2).a_pole)[2], 0.3 * factor);
    EXPECT_DOUBLE_EQ((*pass(2).b_pole)[4], -0.6 * factor);
    EXPECT_FALSE(pass(2).scale_multipoles);
    // The pass's field values are its set values.
    EXPECT_TRUE(pass(2).field_master);
  }
}

TEST_F(MultipassMakeup, PassWithoutMomentumKeepsItsMagneticMultipoles) {
  make(quadrupole);
  lord().value[p0c] = 1e9;
  lord().multipoles_on = false;
  lord().scale_multipoles = false;
  lord().a_pole = pole_array{};
  lord().b_pole = pole_array{};
  (*lord().a_pole)[1] = 1;
  lord().a_pole_elec = pole_array{};
  lord().b_pole_elec = pole_array{};
  (*lord().b_pole_elec)[2] = 4;
  ele_struct& p = pass(1);
  p.value[p0c] = 0;
  p.a_pole = pole_array{};
  p.b_pole = pole_array{};
  (*p.a_pole)[1] = 7;
  p.a_pole_elec = pole_array{};
  p.b_pole_elec = pole_array{};
  make_up(1);
  EXPECT_EQ((*p.a_pole)[1], 7);
  EXPECT_TRUE(p.scale_multipoles);
  EXPECT_EQ((*p.b_pole_elec)[2], 4);
  EXPECT_FALSE(p.multipoles_on);
}

TEST_F(MultipassMakeup, MatchPassKeepsWhatTheLordMatchesAtItsEnd) {
  struct Case {
    bool match_end;
    bool match_end_orbit;
  };
  for (const Case c : {Case{false, true}, Case{true, false}}) {
    SCOPED_TRACE(c.match_end);
    lat = lat_struct();
    make(match);
    lord().value[match_end] = c.match_end ? 1 : 0;
    lord().value[match_end_orbit] = c.match_end_orbit ? 1 : 0;
    for (const int ix : {beta_a0, alpha_b0, c22_mat1, x0, pz0}) {
      lord().value[ux(ix)] = 1;
      pass(1).value[ux(ix)] = 2;
    }
    make_up(1);
    const double twiss_want = c.match_end ? 2 : 1;
    const double orbit_want = c.match_end_orbit ? 2 : 1;
    for (const int ix : {beta_a0, alpha_b0, c22_mat1}) EXPECT_EQ(pass(1).value[ux(ix)], twiss_want) << ix;
    for (const int ix : {x0, pz0}) EXPECT_EQ(pass(1).value[ux(ix)], orbit_want) << ix;
  }
}

TEST_F(MultipassMakeup, WakeIsTheLordsWithTimesFromThePass) {
  make(lcavity);
  pass(2).wake = std::make_unique<wake_struct>();
  make_up(2);
  EXPECT_FALSE(pass(2).wake);

  lord().wake = std::make_unique<wake_struct>();
  sim_utils::bounded_array<wake_lr_mode_struct>& modes = lord().wake->lr;
  modes.allocated = true;
  modes.v.resize(2);
  modes(1).freq = 1e9;
  modes(1).t_ref = 1e-6;
  modes(2).t_ref = 2e-6;
  pass(2).ref_time = 3e-7;
  make_up(2);
  ASSERT_TRUE(pass(2).wake);
  ASSERT_EQ(pass(2).wake->lr.size(), 2);
  EXPECT_EQ(pass(2).wake->lr(1).freq, 1e9);
  EXPECT_DOUBLE_EQ(pass(2).wake->lr(1).t_ref, 7e-7);
  EXPECT_DOUBLE_EQ(pass(2).wake->lr(2).t_ref, 1.7e-6);
  // The lord's own modes are untouched.
  EXPECT_EQ(modes(1).t_ref, 1e-6);
}

TEST_F(MultipassMakeup, CustomValuesComeFromTheLordAndFieldMasterOnlyWhereTheKeyHasIt) {
  make(drift);
  lord().custom.allocated = true;
  lord().custom.v = {5, 6, 9};
  pass(1).custom.allocated = true;
  pass(1).custom.v = {0, 0};
  make_up(1);
  ASSERT_EQ(pass(1).custom.size(), 2);
  EXPECT_EQ(pass(1).custom(1), 5);
  EXPECT_EQ(pass(1).custom(2), 6);
  EXPECT_FALSE(pass(1).field_master);
}
