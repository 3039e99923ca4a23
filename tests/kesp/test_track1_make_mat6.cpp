// The transfer matrix of one element by its matrix method, and of the
// elements of a branch.

#include <gtest/gtest.h>

#include <cmath>

#include "../support/message_capture.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "lattice_fixtures_edit.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tracking_fixtures.hpp"

using namespace kesp;

namespace {

constexpr double magic_p0c = 3.0943497e9;

class MakeMat6 : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_kesp_com_ = kesp_com;
    kesp_com.auto_bookkeeper = false;
    param.particle = sim_utils::antimuon;
    ele.name = "D1";
    ele.key = drift;
    ele.value[l] = 2.5;
    ele.value[p0c] = ele.value[p0c_start] = magic_p0c;
    convert_pc_to(magic_p0c, sim_utils::antimuon, &ele.value[e_tot], &gamma0);
    ele.value[e_tot_start] = ele.value[e_tot];
    ele.s_start = 1;
    ele.s = 3.5;
  }
  void TearDown() override {
    kesp_com = saved_kesp_com_;
    MessageCapture::TearDown();
  }

  ele_struct ele;
  lat_param_struct param;
  double gamma0 = 0;

 private:
  kesp_common_struct saved_kesp_com_;
};

}  // namespace

TEST_F(MakeMat6, DriftAboutTheZeroOrbit) {
  ele.bookkeeping_state.mat6 = stale_status;
  bool err = true;
  coord_struct end;
  make_mat6(ele, param, nullptr, &end, &err);
  EXPECT_FALSE(err);
  mat6_t expect = tracking_test::unit6();
  expect[0][1] = expect[2][3] = 2.5;
  expect[4][5] = 2.5 / (gamma0 * gamma0);
  tracking_test::expect_mat_near(ele.mat6, expect, 1e-12);
  for (double v : ele.vec0) EXPECT_NEAR(v, 0, 1e-18);
  EXPECT_EQ(ele.bookkeeping_state.mat6, ok_status);
  EXPECT_EQ(ele.mat6_orb_in.species, sim_utils::antimuon);
  EXPECT_EQ(ele.mat6_orb_in.state, alive);
  EXPECT_EQ(ele.mat6_orb_out.s, 3.5);
  EXPECT_EQ(end.location, downstream_end);
}

TEST_F(MakeMat6, TrackingMethodAgreesWithStandard) {
  coord_struct start =
      tracking_test::make_particle(sim_utils::antimuon, magic_p0c, {2e-3, 3e-3, -1e-3, 2e-3, 1e-4, 5e-3});
  start.s = ele.s_start;
  make_mat6(ele, param, &start);
  const mat6_t standard = ele.mat6;
  const auto standard_vec0 = ele.vec0;
  ele.mat6_calc_method = tracking;
  bool err = true;
  make_mat6(ele, param, &start, nullptr, &err);
  EXPECT_FALSE(err);
  tracking_test::expect_mat_near(ele.mat6, standard, 1e-8);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(ele.vec0[i], standard_vec0[i], 1e-8) << i;
  // One-sided steps of 1e-5 leave errors of L d/2 in the second-order terms.
  kesp_com.mat6_track_symmetric = false;
  make_mat6(ele, param, &start, nullptr, &err);
  tracking_test::expect_mat_near(ele.mat6, standard, 2.5 * 1e-5);
}

TEST_F(MakeMat6, MismatchedStartMomentumIsReinitialised) {
  coord_struct start =
      tracking_test::make_particle(sim_utils::antimuon, magic_p0c * (1 + 3e-14), {1e-3, 0, 0, 0, 0, 0});
  make_mat6(ele, param, &start);
  EXPECT_EQ(ele.mat6_orb_in.p0c, magic_p0c);
  start.p0c = magic_p0c * (1 + 0.5e-14);
  make_mat6(ele, param, &start);
  EXPECT_EQ(ele.mat6_orb_in.p0c, start.p0c);
}

TEST_F(MakeMat6, RefusedCallsRestoreTheSwitches) {
  kesp_com.radiation_fluctuations_on = true;
  ele.mat6[0][0] = 7;
  struct refusal {
    int method;
    int key;
    const char* message;
  };
  for (const refusal& r : {refusal{custom, drift, "THIS DUMMY ROUTINE SHOULD NOT HAVE BEEN CALLED"},
                           refusal{linear, drift, "UNKNOWN MAT6_CALC_METHOD: Linear"},
                           refusal{symp_map, drift, "UNKNOWN MAT6_CALC_METHOD: Symp_Map"},
                           refusal{kesp_standard, rbend, "RBEND ELEMENTS NOT ALLOWED INTERNALLY!"},
                           refusal{kesp_standard, custom, "IS NOT ALLOWED FOR A CUSTOM ELEMENT: D1"}}) {
    SCOPED_TRACE(r.message);
    sim_utils::out_io_buffer_reset();
    ele.mat6_calc_method = r.method;
    ele.key = r.key;
    ele.tracking_method = linear;
    bool err = false;
    make_mat6(ele, param, nullptr, nullptr, &err);
    EXPECT_TRUE(err);
    EXPECT_NE(captured().find(r.message), std::string::npos) << captured();
    EXPECT_TRUE(kesp_com.radiation_fluctuations_on);
    EXPECT_EQ(ele.tracking_method, linear);
  }
}

TEST_F(MakeMat6, StaticKeepsTheMatrixAndMarksItOk) {
  ele.mat6_calc_method = static_k;
  ele.mat6[0][1] = 42;
  ele.bookkeeping_state.mat6 = stale_status;
  coord_struct end;
  end.vec[0] = 9;
  bool err = true;
  make_mat6(ele, param, nullptr, &end, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(ele.mat6[0][1], 42.0);
  EXPECT_EQ(end.vec[0], 9.0);
  EXPECT_EQ(ele.bookkeeping_state.mat6, ok_status);
}

TEST_F(MakeMat6, SwitchedOffCustomElementIsADrift) {
  ele.key = custom;
  ele.is_on = false;
  ele.mat6_calc_method = tracking;
  bool err = true;
  make_mat6(ele, param, nullptr, nullptr, &err);
  EXPECT_FALSE(err);
  EXPECT_NEAR(ele.mat6[0][1], 2.5, 1e-12);
  EXPECT_EQ(captured(), "");
}

TEST_F(MakeMat6, BackwardStartIsRefused) {
  coord_struct start = tracking_test::make_particle(sim_utils::antimuon, magic_p0c);
  start.direction = -1;
  ele.mat6[0][0] = 3;
  bool err = false;
  make_mat6(ele, param, &start, nullptr, &err);
  EXPECT_TRUE(err);
  EXPECT_EQ(ele.mat6[0][0], 3.0);
  EXPECT_NE(captured().find("TRANSFER MATRIX CALCULATION NOT ALLOWED WITH BACKWARD TRACKING."), std::string::npos);
}

namespace {

// D1 (1 m), S1 (0.5 m), S2 (1.5 m), D2 (1 m), with a super lord Q over S1, S2.
class LatMakeMat6 : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_kesp_com_ = kesp_com;
    kesp_com.auto_bookkeeper = false;
    kesp_test::make_edit_line(lat, {{"D1", drift, 1}, {"S1", drift, 0.5}, {"S2", drift, 1.5}, {"D2", drift, 1}});
    ix_lord = kesp_test::add_super_lord(lat, "Q", quadrupole, {2, 3});
    lat.param.particle = sim_utils::antimuon;
    double e = 0;
    convert_pc_to(magic_p0c, sim_utils::antimuon, &e);
    for (int i = 0; i <= lat.n_ele_max; ++i) {
      ele_struct& el = lat.ele[static_cast<std::size_t>(i)];
      el.value[p0c] = el.value[p0c_start] = magic_p0c;
      el.value[e_tot] = el.value[e_tot_start] = e;
    }
    lord().is_on = false;  // its body is tracked as a drift
  }
  void TearDown() override {
    kesp_com = saved_kesp_com_;
    MessageCapture::TearDown();
  }
  ele_struct& lord() { return lat.ele[static_cast<std::size_t>(ix_lord)]; }

  lat_struct lat;
  int ix_lord = 0;

 private:
  kesp_common_struct saved_kesp_com_;
};

}  // namespace

TEST_F(LatMakeMat6, SuperLordIsTheProductOfItsSlaves) {
  ele_struct& s1 = lat.ele[2];
  ele_struct& s2 = lat.ele[3];
  s1.mat6_calc_method = s2.mat6_calc_method = static_k;
  s1.mat6 = s2.mat6 = tracking_test::unit6();
  s1.mat6[0][1] = 1;
  s2.mat6[1][0] = -0.5;
  s1.vec0 = {1e-3, 0, 0, 0, 0, 0};
  s2.vec0 = {0, 2e-3, 0, 0, 0, 0};
  bool err = true;
  lat_make_mat6(lat, ix_lord, nullptr, 0, &err);
  EXPECT_FALSE(err);
  mat6_t expect = tracking_test::unit6();
  expect[0][0] = 1, expect[0][1] = 1, expect[1][0] = -0.5, expect[1][1] = 0.5;
  tracking_test::expect_mat_near(lord().mat6, expect, 0);
  EXPECT_EQ(lord().vec0, (std::array<double, 6>{1e-3, 1.5e-3, 0, 0, 0, 0}));
}

TEST_F(LatMakeMat6, WholeBranchThenNothingToRedo) {
  bool err = true;
  lat_make_mat6(lat, -1, nullptr, 0, &err);
  EXPECT_FALSE(err);
  EXPECT_NEAR(lat.ele[1].mat6[0][1], 1.0, 1e-12);
  EXPECT_NEAR(lat.ele[3].mat6[0][1], 1.5, 1e-12);
  EXPECT_NEAR(lord().mat6[0][1], 2.0, 1e-12);  // the lord as a whole element
  EXPECT_EQ(lat.ele[4].bookkeeping_state.mat6, ok_status);
  EXPECT_EQ(lat.lord_state.mat6, ok_status);
  // Up to date about the zero orbit: a second pass leaves the matrices be.
  lat.ele[1].mat6[0][1] = 99;
  lat_make_mat6(lat, -1, nullptr, 0, &err);
  EXPECT_EQ(lat.ele[1].mat6[0][1], 99.0);
}

TEST_F(LatMakeMat6, LostReferenceOrbitGivesAZeroMatrix) {
  std::vector<coord_struct> ref(5);
  for (int i = 0; i <= 4; ++i) {
    ref[static_cast<std::size_t>(i)] =
        tracking_test::make_particle(sim_utils::antimuon, magic_p0c, {1e-3, 0, 0, 0, 0, 0});
    ref[static_cast<std::size_t>(i)].s = lat.ele[static_cast<std::size_t>(i)].s;
  }
  ref[2].state = lost;
  bool err = true;
  lat_make_mat6(lat, -1, &ref, 0, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(lat.ele[2].mat6, mat6_t{});
  EXPECT_EQ(lat.ele[2].vec0, (std::array<double, 6>{}));
  EXPECT_NEAR(lat.ele[1].mat6[0][1], 1.0, 1e-12);
}

TEST_F(LatMakeMat6, ElementZeroIsRefused) {
  bool err = false;
  lat_make_mat6(lat, 0, nullptr, 0, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("ELEMENT INDEX OUT OF BOUNDS: 0"), std::string::npos);
}
