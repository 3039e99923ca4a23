#include <gtest/gtest.h>

#include <cmath>

#include "../support/message_capture.hpp"
#include "tracking_fixtures.hpp"
#include "kesp/low_level/track_a_patch.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/matrix/mat_symp.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double c_light = 299792458.0;
constexpr double p0c_p = 1e9;  // a proton at beta 0.73: velocity terms show

double e_tot_p(double pc) {
  const double m = sim_utils::mass_of(sim_utils::proton);
  return std::sqrt(pc * pc + m * m);
}

struct TrackAPatch : test_support::MessageCapture {
  ele_struct ele;
  void SetUp() override {
    MessageCapture::SetUp();
    ele.key = patch;
    ele.name = "PATCH1";
    ele.value[upstream_ele_dir] = 1;
    ele.value[downstream_ele_dir] = 1;
    ele.value[p0c] = ele.value[p0c_start] = p0c_p;
    ele.value[e_tot] = ele.value[e_tot_start] = e_tot_p(p0c_p);
  }
  void general() {
    ele.value[x_offset] = 1e-3;
    ele.value[y_offset] = -2e-3;
    ele.value[z_offset] = 0.5;
    ele.value[x_pitch] = 0.02;
    ele.value[y_pitch] = -0.03;
    ele.value[tilt] = 0.4;
    ele.value[t_offset] = 1e-10;
  }
  static coord_struct particle() {
    coord_struct o = make_particle(sim_utils::proton, p0c_p, {2e-3, 1e-3, -1e-3, 3e-3, 0.01, 0.02});
    o.t = 1e-8;
    o.s = 3;
    o.spin = {0.6, 0, 0.8};
    return o;
  }
};

TEST_F(TrackAPatch, EmptyPatchChangesNothing) {
  coord_struct o = particle();
  const coord_struct start = o;
  mat6_t m{};
  m[2][4] = 7;  // the matrix is set, not multiplied
  track_a_patch(ele, o, true, nullptr, nullptr, std::nullopt, &m, true);
  EXPECT_EQ(o, start);
  tracking_test::expect_mat_near(m, tracking_test::unit6(), 0);
}

TEST_F(TrackAPatch, PureOffsetsAndTimeDelay) {
  const coord_struct start = make_particle(sim_utils::proton, p0c_p, {0, 0, 0, 0, 0, 0.01});
  const double beta = start.beta;
  const double beta_ref = p0c_p / e_tot_p(p0c_p);

  ele.value[z_offset] = 1;
  coord_struct o = start;
  track_a_patch(ele, o);
  EXPECT_NEAR(o.vec[4], beta / beta_ref - 1, 1e-15);
  EXPECT_NEAR(o.t, 1 / (beta * c_light), 1e-22);
  EXPECT_EQ(o.s, 1.0);
  EXPECT_EQ(o.vec[0], 0.0);

  ele.value[z_offset] = 0;
  ele.value[x_offset] = 1e-3;
  o = start;
  track_a_patch(ele, o);
  EXPECT_EQ(o.vec[0], -1e-3);
  EXPECT_EQ(o.vec[4], 0.0);

  ele.value[x_offset] = 0;
  ele.value[t_offset] = 2e-9;
  o = start;
  track_a_patch(ele, o);
  EXPECT_NEAR(o.vec[4], beta * c_light * 2e-9, 1e-15);
  EXPECT_EQ(o.t, 0.0);
}

TEST_F(TrackAPatch, QuarterTurnTiltTurnsTheMomentum) {
  ele.value[tilt] = sim_utils::pi / 2;
  coord_struct o = make_particle(sim_utils::proton, p0c_p, {0, 0.01, 0, 0, 0, 0});
  track_a_patch(ele, o);
  // The frame turns by +90 degrees about z, so the momentum turns by -90.
  EXPECT_NEAR(o.vec[1], 0, 1e-17);
  EXPECT_NEAR(o.vec[3], -0.01, 1e-17);
}

TEST_F(TrackAPatch, WithoutDriftStaysOnTheEntrancePlane) {
  const double th = 0.1;
  ele.value[z_offset] = 1;
  ele.value[x_pitch] = th;
  coord_struct o = make_particle(sim_utils::proton, p0c_p, {0, 0, 0, 0, 0, 0});
  o.t = 1e-8;
  double s_ent = 0, ds_ref = 0;
  track_a_patch(ele, o, false, &s_ent, &ds_ref);
  // The entrance origin seen from the exit frame, whose z axis is
  // (sin th, 0, cos th) and x axis (cos th, 0, -sin th) in the entrance frame.
  EXPECT_NEAR(o.vec[0], std::sin(th), 1e-16);
  EXPECT_NEAR(o.vec[2], 0, 1e-16);
  EXPECT_NEAR(s_ent, -std::cos(th), 1e-16);
  EXPECT_NEAR(ds_ref, std::cos(th), 1e-16);
  EXPECT_EQ(o.t, 1e-8);
  EXPECT_EQ(o.s, 0.0);
  EXPECT_EQ(o.vec[4], 0.0);
}

TEST_F(TrackAPatch, ReversedPatchUndoesTheForwardOne) {
  general();
  coord_struct o = particle();
  const coord_struct start = o;
  track_a_patch(ele, o, true, nullptr, nullptr, true);
  ele.orientation = -1;
  track_a_patch(ele, o, true, nullptr, nullptr, true);

  for (int i = 0; i < 6; ++i) EXPECT_NEAR(o.vec[i], start.vec[i], 1e-14) << i;
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(o.spin[i], start.spin[i], 1e-14) << i;
  EXPECT_NEAR(o.t, start.t, 1e-22);
  EXPECT_NEAR(o.s, start.s, 1e-14);
}

TEST_F(TrackAPatch, SpinStaysWhenNotTracked) {
  general();
  coord_struct o = particle();
  track_a_patch(ele, o, true, nullptr, nullptr, false);
  EXPECT_EQ(o.spin, particle().spin);
  ele.spin_tracking_method = symp_lie_vok;  // its default is off
  o = particle();
  track_a_patch(ele, o);
  EXPECT_EQ(o.spin, particle().spin);
  ele.spin_tracking_method = tracking;
  o = particle();
  track_a_patch(ele, o);
  EXPECT_NE(o.spin, particle().spin);
}

TEST_F(TrackAPatch, MatrixIsTheJacobianOfTheMap) {
  struct Case {
    int orientation, direction;
    bool drift;
    double p0c_in;
  };
  const Case cases[] = {{1, 1, true, p0c_p},       {-1, 1, true, p0c_p},      {1, -1, true, p0c_p},
                        {-1, -1, true, p0c_p},     {1, 1, false, p0c_p},      {-1, 1, false, p0c_p},
                        {1, 1, true, 1.1 * p0c_p}, {-1, -1, true, 0.9 * p0c_p}};
  for (const Case& c : cases) {
    general();
    ele.orientation = c.orientation;
    ele.value[p0c_start] = c.p0c_in;
    ele.value[e_tot_start] = e_tot_p(c.p0c_in);
    coord_struct o = particle();
    o.direction = c.direction;
    // Normalised to the momentum of the end it enters by.
    o.p0c = c.direction == 1 ? c.p0c_in : p0c_p;
    o.beta = make_particle(sim_utils::proton, o.p0c, o.vec).beta;
    const mat6_t jac = tracking_test::jacobian(o, [&](coord_struct& p) { track_a_patch(ele, p, c.drift); });
    mat6_t m{};
    track_a_patch(ele, o, c.drift, nullptr, nullptr, std::nullopt, &m, true);
    SCOPED_TRACE(::testing::Message() << c.orientation << " " << c.direction << " " << c.drift << " " << c.p0c_in);
    tracking_test::expect_mat_near(m, jac, 1e-9);
    if (c.drift && c.p0c_in == p0c_p) {
      EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
    }
  }
}

TEST_F(TrackAPatch, CustomFieldHasNoMatrix) {
  general();
  ele.field_calc = custom;
  coord_struct o = particle();
  coord_struct ref = particle();
  track_a_patch(ele, ref);
  mat6_t m{};
  m[0][0] = 5;
  track_a_patch(ele, o, true, nullptr, nullptr, std::nullopt, &m, true);
  EXPECT_EQ(o, ref);
  EXPECT_EQ(m[0][0], 5.0);
  EXPECT_EQ(m[1][1], 0.0);
  const std::string text = captured();
  EXPECT_NE(text.find("MAT6_CALC_METHOD=KESP_STANDARD CANNOT HANDLE FIELD_CALC=CUSTOM"), std::string::npos);
  EXPECT_NE(text.find("FOR PATCH ELEMENT: PATCH1"), std::string::npos);
}

TEST_F(TrackAPatch, NoLongitudinalMomentumIsLost) {
  general();
  coord_struct o = make_particle(sim_utils::proton, p0c_p, {1e-3, 0.8, 0, 0.7, 0, 0});
  const coord_struct start = o;
  track_a_patch(ele, o);
  EXPECT_EQ(o.state, lost_z_aperture);
  EXPECT_EQ(o.vec, start.vec);
}

}  // namespace
